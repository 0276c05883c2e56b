#pragma once

#include "CredentialBox.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QLineEdit;

namespace tarnwick::store {
class Credentials;
class Database;
}

namespace tarnwick::console {

class Tfmtarnwick;

// The mail settings window ("Mail 設定"): the one row of mv_mailset_tbl, from
// which the service sends its alert mails. Nothing typed is refused.
class Tfmmailset : public QDialog {
    Q_OBJECT
public:
    explicit Tfmmailset(Tfmtarnwick& main);
    ~Tfmmailset() override;

public slots:
    void bt_applyClick();
    void bt_okClick();

private:
    void load();
    bool save();

    store::Database* db_;
    std::unique_ptr<store::Credentials> credentials_;
    QLineEdit* ed_smtpserver_ = nullptr;
    QLineEdit* ed_smtpport_ = nullptr;
    QCheckBox* chk_smtpauth_ = nullptr;
    QLineEdit* ed_smtpuser_ = nullptr;
    QLineEdit* ed_smtppassword_ = nullptr;
    QLineEdit* ed_mailaddress_ = nullptr;
    QLineEdit* ed_mailrecever_ = nullptr;
    std::unique_ptr<CredentialBox> password_;
};

}  // namespace tarnwick::console
