/*
 * Fills the boxes from the mail settings row when the window opens and writes them back on Apply
 * or OK. Both buttons go through save(), whose result decides whether OK may close the window. The
 * password takes its own path: CredentialBox and Credentials turn the stored value into what the
 * box holds and back again, while the other fields are passed as they stand.
 */
#include "Tfmmailset.h"

#include "Credentials.h"
#include "Database.h"
#include "DialogButtons.h"
#include "PopupMessage.h"
#include "SettingsStatements.h"
#include "Tfmtarnwick.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::console {

Tfmmailset::Tfmmailset(Tfmtarnwick& main)
    : QDialog(&main),
      db_(main.connection()),
      credentials_(std::make_unique<store::Credentials>(main.credentialKeyPath()))
{
    setObjectName(QStringLiteral("fmmailset"));
    setWindowTitle(QStringLiteral("Mail 設定"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout();
    int line = 0;
    // Adds a labelled row and moves line on, so the call order is the order on screen. The server
    // and port take rows 0 and 1, the checkbox row 2, and the user name, password and sender rows
    // 3 to 5.
    auto edit = [&](const char* name, const QString& label) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QString::fromLatin1(name));
        form->addWidget(new QLabel(label, this), line, 0, Qt::AlignRight);
        form->addWidget(box, line, 1);
        ++line;
        return box;
    };
    ed_smtpserver_ = edit("ed_smtpserver", QStringLiteral("SMTP Server:"));
    ed_smtpport_ = edit("ed_smtpport", QStringLiteral("Port:"));
    chk_smtpauth_ = new QCheckBox(QStringLiteral("是否需要驗證"), this);
    chk_smtpauth_->setObjectName(QStringLiteral("chk_smtpauth"));
    form->addWidget(chk_smtpauth_, line++, 1);
    ed_smtpuser_ = edit("ed_smtpuser", QStringLiteral("使用者名稱:"));
    ed_smtppassword_ = edit("ed_smtppassword", QStringLiteral("密碼:"));
    ed_mailaddress_ = edit("ed_mailaddress", QStringLiteral("寄件者:"));
    layout->addLayout(form);

    auto* recipients = new QLabel(QStringLiteral("管理者(收件者):"), this);
    QPalette palette = recipients->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    recipients->setPalette(palette);
    layout->addWidget(recipients);
    ed_mailrecever_ = new QLineEdit(this);
    ed_mailrecever_->setObjectName(QStringLiteral("ed_mailrecever"));
    layout->addWidget(ed_mailrecever_);
    layout->addStretch(1);

    const ApplyOkCancel buttons = addApplyOkCancel(*this, *layout);

    // Wraps the password edit, so it must be made after that edit and before load(), which uses
    // it.
    password_ = std::make_unique<CredentialBox>(ed_smtppassword_);
    connect(buttons.apply, &QPushButton::clicked, this, &Tfmmailset::bt_applyClick);
    connect(buttons.ok, &QPushButton::clicked, this, &Tfmmailset::bt_okClick);
    resize(420, 300);
    // Comes last because it needs all the boxes and password_ in place.
    load();
}

// Defined here rather than in the header, where Credentials is only forward declared: unique_ptr
// needs the complete type to delete it.
Tfmmailset::~Tfmmailset() = default;

void Tfmmailset::load()
{
    // Without a connection the window still opens, with empty boxes.
    if (!db_)
        return;
    try {
        const auto row = db_->queryOne(kMailQry);
        if (!row)
            return;  // every box stays empty
        ed_smtpserver_->setText(QString::fromStdString(row->text("mail_server")));
        ed_smtpport_->setText(QString::fromStdString(row->text("mail_port")));
        chk_smtpauth_->setChecked(row->flag("mail_isauth"));
        ed_smtpuser_->setText(QString::fromStdString(row->text("mail_account")));
        // The raw column value is handed over rather than its text, as the password box reads the
        // stored form itself with the credentials.
        password_->load(*credentials_, row->value("mail_pass"));
        ed_mailaddress_->setText(QString::fromStdString(row->text("mail_mailer")));
        ed_mailrecever_->setText(QString::fromStdString(row->text("mail_recever")));
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
    }
}

// Returns true only when the update ran without an error. With no connection it returns false
// without a message, so OK leaves the window open.
bool Tfmmailset::save()
{
    if (!db_)
        return false;
    store::Param pass;
    try {
        // The password is prepared before the database is touched, so if encryption fails none of
        // the other fields are written either.
        pass = password_->toStore(*credentials_);
    } catch (const store::CredentialError& e) {
        PopupMessage(QStringLiteral("無法加密儲存密碼，未儲存：\n%1").arg(QString::fromUtf8(e.what())), kPopupError);
        return false;
    }
    try {
        // The statement has no where clause because the table is meant to hold a single row. One
        // update carries all the fields, so a failure cannot leave only some of them changed. The
        // port is stored as typed, without a number check.
        db_->exec(kMailUpdateSql, {{":server", ed_smtpserver_->text().toStdString()},
                                   {":port", ed_smtpport_->text().toStdString()},
                                   {":auth", store::Flag{chk_smtpauth_->isChecked()}},
                                   {":account", ed_smtpuser_->text().toStdString()},
                                   {":pass", pass},
                                   {":mailer", ed_mailaddress_->text().toStdString()},
                                   {":recever", ed_mailrecever_->text().toStdString()}});
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
        return false;  // the window stays open
    }
    return true;
}

// The result is not needed, as the window stays open either way and save() has already shown any
// error it caught.
void Tfmmailset::bt_applyClick() { save(); }

void Tfmmailset::bt_okClick()
{
    // Closing only after a successful save keeps what was typed on screen for another try.
    if (save())
        accept();
}

}  // namespace tarnwick::console
