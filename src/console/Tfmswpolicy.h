#pragma once

#include "Database.h"

#include <QDialog>
#include <QLineEdit>

#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarnwick::console {

class Tfmtarnwick;

// A text box that holds a number: its value is the text read as a decimal
// number, or 0 when the text is not a number; a value is written in its
// shortest decimal form.
class NumberBox : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberBox(QWidget* parent = nullptr);
    double value() const;
    void setValue(std::int64_t value);
    // The value rounded to the nearest whole number, a half to the even
    // neighbour; 0 when it does not fit a 64-bit integer.
    std::int64_t roundedValue() const;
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
    void couple(QCheckBox* lockPort, QCheckBox* mail);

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
