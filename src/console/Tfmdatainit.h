#pragma once

#include <QDialog>

namespace tarnwick::store {
class Database;
}

namespace tarnwick::console {

class Tfmtarnwick;

// The data reset window ("資料初始"): erases everything recorded about the
// switches, keeping the registered switches, their policies and the mail
// settings. When it closes, the main window shows its selected switch afresh.
class Tfmdatainit : public QDialog {
    Q_OBJECT
public:
    explicit Tfmdatainit(Tfmtarnwick& main);

public slots:
    void bt_clearClick();
    void done(int result) override;

private:
    Tfmtarnwick& main_;
    store::Database* db_;
};

}  // namespace tarnwick::console
