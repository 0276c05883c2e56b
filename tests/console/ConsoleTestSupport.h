#pragma once

#include <filesystem>

#include "Database.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "Tfmtarnwick.h"

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

class QDialog;
class QHeaderView;
class QListWidget;
class QTableView;

class QLineEdit;

namespace tarnwick::testutils {

// One console over its own sandbox database.
struct ConsoleUnderTest {
    Sandbox box;
    std::unique_ptr<store::Database> db = box.makeDatabase();
    snmp::ProcessToolRunner tools;
    std::unique_ptr<console::Tfmtarnwick> window;

    // Creates and shows the main window (start-up runs).
    console::Tfmtarnwick& start();
    template <class T>
    T* find(const char* name, QObject* in = nullptr) const
    {
        T* widget = (in ? in : static_cast<QObject*>(window.get()))->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no control named %s", name);
        return widget;
    }
    // The stored row of a switch, by its address.
    std::optional<store::Row> switchRow(const std::string& ip) const;
    // Rows of a table whose column holds the value.
    std::int64_t count(const std::string& table, const std::string& column = {}, const std::string& value = {}) const;
    // A stored credential turned back into plain text with the sandbox's key.
    std::string reveal(const std::string& stored) const;
};

// What a modal box showed before a test answered it.
struct ModalSeen {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;  // the one Enter presses
};

// Arms a timer that waits (at most five seconds) for the next modal box,
// records it and closes it with the given button (or Escape when
// escape is true). A box that lacks that button is left to another timer.
// Arm it before the action that opens the box. The watch ends with the test
// function or data row that armed it.
std::shared_ptr<ModalSeen> answerNextModal(QMessageBox::StandardButton button = QMessageBox::Ok, bool escape = false);

// Mouse clicks as the user makes them.
// Before the QApplication is made: offscreen unless QT_QPA_PLATFORM says
// otherwise, and runtimeFolder as a private XDG_RUNTIME_DIR unless one is set.
void prepareOffscreenRun(const std::filesystem::path& runtimeFolder);

void clickListRow(QListWidget* list, int row);
void clickGridRow(QTableView* grid, int row);
void clickTitle(QTableView* grid, int column);

// Replaces the text of a box as a user does: focus, select all, erase, type.
void retype(QLineEdit* edit, const QString& text);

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
// Everything recorded about a switch, one row in each of the seven tables of
// recorded data.
void recordSwitch(store::Database& db, const std::string& ip, const std::string& mac);

// Arms a timer that waits (at most five seconds) for the next modal window
// that is not a message box and runs inside(window) on it; a window that is
// still open afterwards is closed. Arm it before the action that opens the window.
// The watch ends with the test function or data row that armed it.
std::shared_ptr<bool> inNextModalWindow(std::function<void(QDialog*)> inside);

// Makes files read-only for the calling thread's process, also when it runs
// as root (the capabilities that override file modes are set aside), and
// undoes both when it goes.
class ReadOnlyFiles {
public:
    explicit ReadOnlyFiles(std::vector<std::string> paths);
    ~ReadOnlyFiles();
    ReadOnlyFiles(const ReadOnlyFiles&) = delete;
    ReadOnlyFiles& operator=(const ReadOnlyFiles&) = delete;

private:
    std::vector<std::string> paths_;
    std::uint32_t savedEffective_[2] = {0, 0};
    bool capsChanged_ = false;
};

// "2026/03/01 10:07" style texts for the n-th minute after a fixed start.
std::string sampleMinute(int n);

}  // namespace tarnwick::testutils
