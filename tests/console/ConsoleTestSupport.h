#pragma once

#include <filesystem>

#include "Database.h"

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QHeaderView;
class QListWidget;
class QTableView;

namespace tarnwick::testutils {

// What a modal box showed before a test answered it.
struct ModalSeen {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Arms a timer that waits (at most five seconds) for the next modal box,
// records it and closes it with the given button (or Escape when
// escape is true). Arm it before the action that opens the box.
std::shared_ptr<ModalSeen> answerNextModal(QMessageBox::StandardButton button = QMessageBox::Ok, bool escape = false);

// Mouse clicks as the user makes them.
// Before the QApplication is made: offscreen unless QT_QPA_PLATFORM says
// otherwise, and runtimeFolder as a private XDG_RUNTIME_DIR unless one is set.
void prepareOffscreenRun(const std::filesystem::path& runtimeFolder);

void clickListRow(QListWidget* list, int row);
void clickGridRow(QTableView* grid, int row);
void clickTitle(QTableView* grid, int column);

// Rows written straight into the tables, as the service writes them.
void addSwitch(store::Database& db, const std::string& ip, const std::optional<std::string>& name,
               const std::string& storedWriteCommunity = "private");
void addPort(store::Database& db, const std::string& ip, const std::string& portId, const std::string& portInt,
             const std::string& status = "UP", const std::string& isblock = "N", std::int64_t txc = 0,
             std::int64_t rxc = 0);
void addBinding(store::Database& db, const std::string& ip, const std::string& mac, const std::string& portId);
void addListMac(store::Database& db, const std::string& ip, const std::string& mac, const std::string& devip,
                const std::optional<std::string>& devhost);
void addLog(store::Database& db, const std::string& ip, const std::string& date, const std::string& time,
            const std::string& mac, const std::string& status);
void addRx(store::Database& db, const std::string& ip, const std::string& portId, const std::string& datetime,
           std::int64_t rate);
void addTx(store::Database& db, const std::string& ip, const std::string& portId, const std::string& dattime,
           std::int64_t rate);

// "2026/03/01 10:07" style texts for the n-th minute after a fixed start.
std::string sampleMinute(int n);

}  // namespace tarnwick::testutils
