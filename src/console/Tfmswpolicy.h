#pragma once

#include "Database.h"

#include <QDialog>
#include <QLineEdit>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarnwick::console {

class Tfmtarnwick;

// A threshold as typed: a non-negative decimal number ("0", "1500",
// "12.5", ".5"; blanks around it are allowed) rounded to the nearest whole number, a
// half to the even neighbour. Nothing when the text is anything else (empty,
// negative, grouped, hexadecimal, an exponent, "inf") or the rounded number
// does not fit a signed 64-bit integer.
std::optional<std::int64_t> parseThreshold(const QString& text);

// A text box that holds a threshold; a value is written in its shortest
// decimal form.
class NumberBox : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberBox(QWidget* parent = nullptr);
    void setValue(std::int64_t value);
    // The typed threshold, rounded; nothing when the text is not one.
    std::optional<std::int64_t> threshold() const { return parseThreshold(text()); }
};

// The policy settings window ("規則設定") of one switch: the traffic and the
// unlisted-MAC policies, the exception ports and the allowed MAC list.
class Tfmswpolicy : public QDialog {
    Q_OBJECT
public:
    explicit Tfmswpolicy(Tfmtarnwick& main);

    // Fills every control for the switch at this address.
    void Load(const std::string& ip);

    // The grid's columns.
    enum Column { kJoin = 0, kMac = 1, kIp = 2, kHost = 3 };

public slots:
    void bt_applyClick();
    void bt_okClick();

private:
    // Saves; false when a statement failed (the rows written before it stay written).
    bool Save();
    // Writes one changed row of the list: the columns the administrator
    // changed, the others as they are stored now.
    void saveListRow(int row);
    void couple(QCheckBox* lockPort, QCheckBox* mail);

    // A list row's cells as they were loaded, to tell what the administrator changed.
    struct LoadedEntry {
        bool join = false;
        QString ip;
        QString host;
    };
    std::vector<LoadedEntry> loaded_;

    store::Database* db_;
    std::string ip_;
    std::optional<std::int64_t> switchId_;

    QLabel* st_switch_ = nullptr;
    NumberBox* IE_ftx_ = nullptr;
    NumberBox* IE_frx_ = nullptr;
    QCheckBox* chk_isfport_ = nullptr;
    QCheckBox* chk_isfmail_ = nullptr;
    QCheckBox* chk_swisport_ = nullptr;
    QCheckBox* chk_swismail_ = nullptr;
    QTableWidget* grid_listmac_ = nullptr;
    QLineEdit* ed_export_ = nullptr;
};

}  // namespace tarnwick::console
