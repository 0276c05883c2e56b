// The mail settings, data reset and About windows, driven offscreen over a
// fresh database per test.

#include "ConsoleTestSupport.h"

#include "ConsoleLook.h"
#include "Credentials.h"
#include "Tfmabout.h"
#include "Tfmdatainit.h"
#include "Tfmmailset.h"

#include <QAction>
#include <QCheckBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::testutils;

namespace {

// A click on a check box's indicator (the box may be wider than its text).
void clickBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

std::optional<store::Row> mailRow(store::Database& db) { return db.queryOne("select * from mv_mailset_tbl"); }

// A column of the mail settings row; a missing row reads as a text no column holds, so the check fails cleanly.
std::string mailText(store::Database& db, const char* column)
{
    const auto row = mailRow(db);
    return row ? row->text(column) : std::string("(the mail settings row is gone)");
}

// The seven tables of recorded data, in the order the reset empties them.
const char* const kRecorded[] = {"sww_tmpmac_tbl", "mv_listmac_tbl", "mv_maclog_tbl", "mv_swip_tbl",
                                 "mv_swid_tbl",    "mv_swrx_tbl",    "mv_swtx_tbl",   "mv_swbridge_tbl",
                                 "mv_swshut_tbl"};

}  // namespace

class TestSmallWindows : public QObject {
    Q_OBJECT

private slots:
    void mailRoundTrip();
    void mailWithoutAuthKeepsUserAndPassword();
    void mailPlainPasswordIsStoredProtected();
    void mailWithoutRowChangesNothing();
    void mailSaveOnReadOnlyFileLosesNothing();
    void dataReset_data();
    void dataReset();
    void dataResetWithoutSwitches();
    void dataResetOnReadOnlyFile();
    void dataResetFailingHalfWayChangesNothing();
    void aboutShowsLogoNameAndVersion();
    void menuCommandsOpenTheirWindows_data();
    void menuCommandsOpenTheirWindows();
};

void TestSmallWindows::mailRoundTrip()
{
    ConsoleUnderTest c;
    auto& main = c.start();
    {
        console::Tfmmailset w(main);
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("Mail 設定"));
        QCOMPARE(c.find<QLineEdit>("ed_smtpport", &w)->text(), QStringLiteral("25"));  // the installed row
        retype(c.find<QLineEdit>("ed_smtpserver", &w), QStringLiteral("mail.example.net"));
        retype(c.find<QLineEdit>("ed_smtpport", &w), QStringLiteral("2525"));
        clickBox(c.find<QCheckBox>("chk_smtpauth", &w));
        retype(c.find<QLineEdit>("ed_smtpuser", &w), QStringLiteral("alerts"));
        retype(c.find<QLineEdit>("ed_smtppassword", &w), QStringLiteral("p@ss word"));
        retype(c.find<QLineEdit>("ed_mailaddress", &w), QStringLiteral("tarnwick@example.net"));
        retype(c.find<QLineEdit>("ed_mailrecever", &w), QStringLiteral("a@example.net,b@example.net"));
        QCOMPARE(c.find<QLineEdit>("ed_smtppassword", &w)->displayText(), QStringLiteral("*********"));
        QTest::mouseClick(c.find<QPushButton>("bt_apply", &w), Qt::LeftButton);
        QVERIFY(w.isVisible());
        // Cancel after Apply: what was applied stays.
        retype(c.find<QLineEdit>("ed_smtpserver", &w), QStringLiteral("not saved"));
        QTest::mouseClick(c.find<QPushButton>("bt_cancel", &w), Qt::LeftButton);
        QVERIFY(!w.isVisible());
    }
    const auto row = mailRow(*c.db);
    QVERIFY2(row, "the mail settings row is gone");
    QCOMPARE(row->text("mail_server"), std::string("mail.example.net"));
    QCOMPARE(row->text("mail_port"), std::string("2525"));
    QCOMPARE(row->text("mail_isauth"), std::string("Y"));
    QCOMPARE(row->text("mail_account"), std::string("alerts"));
    QVERIFY(store::Credentials::isProtected(row->text("mail_pass")));
    QCOMPARE(c.reveal(row->text("mail_pass")), std::string("p@ss word"));
    QCOMPARE(row->text("mail_mailer"), std::string("tarnwick@example.net"));
    QCOMPARE(row->text("mail_recever"), std::string("a@example.net,b@example.net"));

    // Reopened, it shows what was saved, the password masked.
    console::Tfmmailset again(main);
    again.show();
    QCOMPARE(c.find<QLineEdit>("ed_smtpserver", &again)->text(), QStringLiteral("mail.example.net"));
    QCOMPARE(c.find<QLineEdit>("ed_smtpport", &again)->text(), QStringLiteral("2525"));
    QVERIFY(c.find<QCheckBox>("chk_smtpauth", &again)->isChecked());
    auto* password = c.find<QLineEdit>("ed_smtppassword", &again);
    QCOMPARE(password->text(), QStringLiteral("p@ss word"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->displayText(), QString(9, QLatin1Char('*')));
    QCOMPARE(c.find<QLineEdit>("ed_mailrecever", &again)->text(), QStringLiteral("a@example.net,b@example.net"));
    // Nothing typed is refused: blanks, a port that is no number, an empty server.
    retype(c.find<QLineEdit>("ed_smtpserver", &again), QString());
    retype(c.find<QLineEdit>("ed_smtpport", &again), QStringLiteral(" twenty five "));
    QTest::mouseClick(c.find<QPushButton>("bt_ok", &again), Qt::LeftButton);
    QVERIFY(!again.isVisible());
    QCOMPARE(mailText(*c.db, "mail_server"), std::string());
    QCOMPARE(mailText(*c.db, "mail_port"), std::string(" twenty five "));
}

void TestSmallWindows::mailWithoutAuthKeepsUserAndPassword()
{
    ConsoleUnderTest c;
    const store::Credentials credentials(c.box.keyPath());
    c.db->exec("update mv_mailset_tbl set mail_isauth='Y', mail_account='u', mail_pass=:p",
               {{":p", credentials.protect("secret")}});
    auto& main = c.start();
    console::Tfmmailset w(main);
    w.show();
    QVERIFY(c.find<QCheckBox>("chk_smtpauth", &w)->isChecked());
    clickBox(c.find<QCheckBox>("chk_smtpauth", &w));
    QTest::mouseClick(c.find<QPushButton>("bt_ok", &w), Qt::LeftButton);
    const auto row = mailRow(*c.db);
    QVERIFY2(row, "the mail settings row is gone");
    QCOMPARE(row->text("mail_isauth"), std::string("N"));
    QCOMPARE(row->text("mail_account"), std::string("u"));
    QCOMPARE(c.reveal(row->text("mail_pass")), std::string("secret"));
}

void TestSmallWindows::mailPlainPasswordIsStoredProtected()
{
    ConsoleUnderTest c;
    c.db->exec("update mv_mailset_tbl set mail_pass='older plain'");
    auto& main = c.start();
    console::Tfmmailset w(main);
    w.show();
    QCOMPARE(c.find<QLineEdit>("ed_smtppassword", &w)->text(), QStringLiteral("older plain"));
    QTest::mouseClick(c.find<QPushButton>("bt_apply", &w), Qt::LeftButton);
    const std::string stored = mailText(*c.db, "mail_pass");
    QVERIFY(store::Credentials::isProtected(stored));
    QCOMPARE(c.reveal(stored), std::string("older plain"));
}

void TestSmallWindows::mailWithoutRowChangesNothing()
{
    ConsoleUnderTest c;
    c.db->exec("delete from mv_mailset_tbl");
    auto& main = c.start();
    console::Tfmmailset w(main);
    w.show();
    for (const char* name : {"ed_smtpserver", "ed_smtpport", "ed_smtpuser", "ed_smtppassword", "ed_mailaddress",
                             "ed_mailrecever"})
        QCOMPARE(c.find<QLineEdit>(name, &w)->text(), QString());
    QVERIFY(!c.find<QCheckBox>("chk_smtpauth", &w)->isChecked());
    retype(c.find<QLineEdit>("ed_smtpserver", &w), QStringLiteral("mail"));
    QTest::mouseClick(c.find<QPushButton>("bt_ok", &w), Qt::LeftButton);  // no message would be answered
    QVERIFY(!w.isVisible());
    QCOMPARE(c.count("mv_mailset_tbl"), 0);
}

void TestSmallWindows::mailSaveOnReadOnlyFileLosesNothing()
{
    ConsoleUnderTest c;
    c.db->exec("update mv_mailset_tbl set mail_server='saved'");
    ReadOnlyFiles readOnly({c.box.databasePath()});
    auto& main = c.start();
    console::Tfmmailset w(main);
    w.show();
    retype(c.find<QLineEdit>("ed_smtpserver", &w), QStringLiteral("typed"));
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("bt_ok", &w), Qt::LeftButton);
    QVERIFY(error->seen);
    QVERIFY2(error->text.contains(QStringLiteral("readonly database")), qPrintable(error->text));
    QVERIFY(w.isVisible());
    QCOMPARE(c.find<QLineEdit>("ed_smtpserver", &w)->text(), QStringLiteral("typed"));
    QCOMPARE(mailText(*c.db, "mail_server"), std::string("saved"));
}

void TestSmallWindows::dataReset_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void TestSmallWindows::dataReset()
{
    QFETCH(bool, yes);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    addSwitch(*c.db, "10.0.0.2", std::string("b"));
    c.db->exec("update mv_switchip_tbl set switch_isport='Y', switch_tx=500, switch_export='3'");
    c.db->exec("update mv_mailset_tbl set mail_server='mail.example.net'");
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    recordSwitch(*c.db, "10.0.0.2", "00:00:00:00:00:02");
    const store::Rows switchesBefore = c.db->query("select * from mv_switchip_tbl order by switch_id");
    auto& main = c.start();
    clickListRow(c.find<QListWidget>("listname_ip"), 1);
    QCOMPARE(c.find<QTableView>("wwDBGrid3")->model()->rowCount(), 1);

    auto* w = new console::Tfmdatainit(main);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    QCOMPARE(w->windowTitle(), QStringLiteral("資料初始"));
    auto question = answerNextModal(yes ? QMessageBox::Yes : QMessageBox::No);
    QTest::mouseClick(c.find<QPushButton>("bt_clear", w), Qt::LeftButton);
    QVERIFY(question->seen);
    QCOMPARE(question->title, QStringLiteral("確認"));
    QCOMPARE(question->text, QStringLiteral("是否清除所有資料?"));
    QCOMPARE(question->icon, QMessageBox::Question);
    QVERIFY(w->isVisible());
    for (const char* table : kRecorded)
        QCOMPARE(c.count(table), yes ? 0 : 2);
    const store::Rows switchesAfter = c.db->query("select * from mv_switchip_tbl order by switch_id");
    QCOMPARE(switchesAfter.size(), switchesBefore.size());
    for (std::size_t i = 0; i < switchesAfter.size(); ++i)
        QVERIFY(switchesAfter[i].values() == switchesBefore[i].values());
    QCOMPARE(mailText(*c.db, "mail_server"), std::string("mail.example.net"));

    // Closing shows the selected switch afresh: empty after the reset.
    QCOMPARE(c.find<QTableView>("wwDBGrid3")->model()->rowCount(), 1);
    QTest::mouseClick(c.find<QPushButton>("bt_close", w), Qt::LeftButton);
    QCOMPARE(c.find<QListWidget>("list_ip")->currentRow(), 1);
    for (const char* grid : {"wwDBGrid3", "wwDBGrid1", "wwDBGrid2"})
        QCOMPARE(c.find<QTableView>(grid)->model()->rowCount(), yes ? 0 : 1);
}

void TestSmallWindows::dataResetWithoutSwitches()
{
    ConsoleUnderTest c;
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    auto& main = c.start();
    {
        console::Tfmdatainit w(main);
        w.show();
        answerNextModal(QMessageBox::Yes);
        QTest::mouseClick(c.find<QPushButton>("bt_clear", &w), Qt::LeftButton);
        w.close();
    }
    for (const char* table : kRecorded)
        QCOMPARE(c.count(table), 0);
    QCOMPARE(c.count("mv_mailset_tbl"), 1);
    QCOMPARE(c.find<QListWidget>("listname_ip")->count(), 0);
}

void TestSmallWindows::dataResetOnReadOnlyFile()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    ReadOnlyFiles readOnly({c.box.databasePath()});
    auto& main = c.start();
    console::Tfmdatainit w(main);
    w.show();
    answerNextModal(QMessageBox::Yes);
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("bt_clear", &w), Qt::LeftButton);
    QTRY_VERIFY(error->seen);
    QVERIFY2(error->text.contains(QStringLiteral("readonly database")), qPrintable(error->text));
    for (const char* table : kRecorded)
        QCOMPARE(c.count(table), 1);
    w.close();
}

void TestSmallWindows::dataResetFailingHalfWayChangesNothing()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:02");
    // The fifth of the seven statements fails.
    c.db->exec("create trigger fail_port_delete before delete on mv_swid_tbl "
               "begin select raise(abort, 'injected failure'); end");
    auto& main = c.start();
    console::Tfmdatainit w(main);
    w.show();
    answerNextModal(QMessageBox::Yes);
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("bt_clear", &w), Qt::LeftButton);
    QTRY_VERIFY(error->seen);
    QCOMPARE(error->icon, QMessageBox::Critical);
    QVERIFY2(error->text.contains(QStringLiteral("injected failure")), qPrintable(error->text));
    QVERIFY2(error->text.contains(QStringLiteral("未清除")), qPrintable(error->text));
    for (const char* table : kRecorded)
        QVERIFY2(c.count(table) == 2, table);
    // Once the cause is gone, the reset goes through.
    c.db->exec("drop trigger fail_port_delete");
    answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("bt_clear", &w), Qt::LeftButton);
    for (const char* table : kRecorded)
        QVERIFY2(c.count(table) == 0, table);
    w.close();
}

void TestSmallWindows::aboutShowsLogoNameAndVersion()
{
    ConsoleUnderTest c;
    auto& main = c.start();
    console::Tfmabout w(&main);
    w.show();
    QCOMPARE(w.windowTitle(), QStringLiteral("關於"));
    // The logo is a JPEG picture, decoded by the JPEG reader.
    QImageReader reader(QString::fromLatin1(console::kLogoResource));
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QVERIFY2(!reader.read().isNull(), qPrintable(reader.errorString()));
    auto* logo = c.find<QLabel>("Image1", &w);
    QVERIFY(!logo->pixmap().isNull());
    QVERIFY(logo->hasScaledContents());
    QStringList texts;
    for (QLabel* label : w.findChildren<QLabel*>())
        texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("Tarnwick")));
    QVERIFY(texts.contains(QStringLiteral("v1.10")));
    QTest::mouseClick(c.find<QPushButton>("bt_close", &w), Qt::LeftButton);
    QVERIFY(!w.isVisible());
}

void TestSmallWindows::menuCommandsOpenTheirWindows_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("objectName");
    QTest::newRow("SWitch IP") << "SWitch1" << "Switch IP資訊" << "fmswitchip";
    QTest::newRow("Mail 設定") << "Mail1" << "Mail 設定" << "fmmailset";
    QTest::newRow("規則設定") << "N3" << "規則設定" << "fmswpolicy";
    QTest::newRow("資料初始") << "datamenu" << "資料初始" << "fmdatainit";
    QTest::newRow("關於") << "N2" << "關於" << "fmabout";
}

void TestSmallWindows::menuCommandsOpenTheirWindows()
{
    QFETCH(QString, command);
    QFETCH(QString, caption);
    QFETCH(QString, objectName);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    auto& main = c.start();
    QString title, name;
    QWidget* parent = nullptr;
    auto seen = inNextModalWindow([&](QDialog* w) {
        title = w->windowTitle();
        name = w->objectName();
        parent = w->parentWidget();
        w->close();
    });
    main.findChild<QAction*>(command)->trigger();
    QVERIFY(*seen);
    QCOMPARE(title, caption);
    QCOMPARE(name, objectName);
    QCOMPARE(parent, static_cast<QWidget*>(&main));
    // The window was freed when it closed.
    QTRY_VERIFY(!main.findChild<QDialog*>(objectName));
}

int main(int argc, char* argv[])
{
    Sandbox runtime;
    prepareOffscreenRun(runtime.path());
    QApplication app(argc, argv);
    console::setUpConsoleApplication(app);
    TestSmallWindows test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestSmallWindows.moc"
