// The switch settings window, driven offscreen over a fresh database per test.

#include "ConsoleTestSupport.h"

#include "ConsoleLook.h"
#include "Credentials.h"
#include "SwitchDefaults.h"
#include "Tfmswitchip.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QPointer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::testutils;
using console::Tfmswitchip;
using State = Tfmswitchip::State;

namespace {

QStringList items(QListWidget* list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

// Which navigator buttons are enabled, in the bar's order: insert, delete, edit, save, cancel.
QString navigator(const ConsoleUnderTest& c, Tfmswitchip& w)
{
    QString result;
    for (const char* name : {"nav_insert", "nav_delete", "nav_edit", "nav_post", "nav_cancel"})
        result += c.find<QPushButton>(name, &w)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return result;
}

}  // namespace

class TestSwitchWindow : public QObject {
    Q_OBJECT

private slots:
    void menuOpensTheWindow();
    void browseShowsTheRowsAndFields();
    void insertWithOnlyAnAddress();
    void emptiedReadCommunityIsNotSaved();
    void deleteAsks_data();
    void deleteAsks();
    void changingAnAddress();
    void typingStartsEditingAndCancelRestores();
    void closingWhileInserting();
    void closingWithNoSwitchLeftEmptiesTheViews();
    void credentialsShownPlainStoredProtected();
    void unreadableCredentialIsKept();
    void saveOnReadOnlyFileLosesNothing();
    void registeredAddressIsRefused_data();
    void registeredAddressIsRefused();
    void removalFailingHalfWayChangesNothing();
    void escapeKeepsTypedWork_data();
    void escapeKeepsTypedWork();
    void editingASwitchKeepsItsPolicy();
    void addressesAreStoredAndReadWithoutBlanks();
};

void TestSwitchWindow::menuOpensTheWindow()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    auto& main = c.start();
    QString title;
    bool isSwitchWindow = false;
    auto seen = inNextModalWindow([&](QDialog* w) {
        title = w->windowTitle();
        isSwitchWindow = qobject_cast<Tfmswitchip*>(w) != nullptr;
        w->close();
    });
    main.findChild<QAction*>("SWitch1")->trigger();
    QVERIFY(*seen);
    QCOMPARE(title, QStringLiteral("Switch IP資訊"));
    QVERIFY(isSwitchWindow);
}

void TestSwitchWindow::browseShowsTheRowsAndFields()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("核心"));
    addSwitch(*c.db, "10.0.0.2", std::nullopt);
    c.db->exec("update mv_switchip_tbl set switch_settype=1, switch_telport='2323', switch_queryip='Y', "
               "switch_teldisport='line 1\nline 2', switch_swtype='CSICO' where switch_ip='10.0.0.2'");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    auto* grid = c.find<QTableWidget>("wwDBGrid1", &w);
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Switch IP位址"));
    QCOMPARE(grid->horizontalHeaderItem(1)->text(), QStringLiteral("Switch 名稱"));
    QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("核心"));
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(w.state(), State::Browse);
    QCOMPARE(navigator(c, w), QStringLiteral("11100"));
    QCOMPARE(c.find<QLineEdit>("ed_ip", &w)->text(), QStringLiteral("10.0.0.1"));
    QCOMPARE(c.find<QLineEdit>("ed_snmplogin", &w)->text(), QStringLiteral("public"));
    QCOMPARE(c.find<QLineEdit>("ed_snmplogin", &w)->displayText(), QStringLiteral("******"));

    // Selecting a line makes it the current row.
    grid->setCurrentCell(1, 0);
    QCOMPARE(w.currentRow(), 1);
    QCOMPARE(c.find<QLineEdit>("ed_ip", &w)->text(), QStringLiteral("10.0.0.2"));
    QCOMPARE(c.find<QLineEdit>("ed_name", &w)->text(), QString());
    QVERIFY(c.find<QRadioButton>("rb_telnet", &w)->isChecked());
    QVERIFY(!c.find<QRadioButton>("rb_snmp", &w)->isChecked());
    QCOMPARE(c.find<QLineEdit>("ed_telport", &w)->text(), QStringLiteral("2323"));
    QVERIFY(c.find<QCheckBox>("chk_queryip", &w)->isChecked());
    QCOMPARE(c.find<QPlainTextEdit>("mm_teldisport", &w)->toPlainText(), QStringLiteral("line 1\nline 2"));
    QCOMPARE(c.find<QComboBox>("cb_swtype", &w)->currentText(), QStringLiteral("CSICO"));
    QCOMPARE(w.state(), State::Browse);
    w.close();
}

void TestSwitchWindow::insertWithOnlyAnAddress()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    addPort(*c.db, "10.0.0.1", "5", "5");
    const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")).toStdString();
    addLog(*c.db, "10.0.0.1", today, "10:00:00", "00:00:00:00:00:01", "UP");
    addLog(*c.db, "10.0.0.1", "2020/01/01", "10:00:00", "00:00:00:00:00:02", "UP");
    auto& main = c.start();
    QCOMPARE(main.findChild<QTableView*>("wwDBGrid2")->model()->rowCount(), 2);

    auto* w = new Tfmswitchip(main);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    QTest::mouseClick(c.find<QPushButton>("nav_insert", w), Qt::LeftButton);
    QCOMPARE(w->state(), State::Insert);
    QCOMPARE(navigator(c, *w), QStringLiteral("00011"));
    QCOMPARE(c.find<QTableWidget>("wwDBGrid1", w)->currentRow(), 1);  // the new row is current
    // The defaults, before anything is typed.
    QCOMPARE(c.find<QLineEdit>("ed_snmplogin", w)->text(), QString::fromLatin1(console::kDefaultReadCommunity));
    QCOMPARE(c.find<QLineEdit>("ed_snmpset", w)->text(), QString::fromLatin1(console::kDefaultWriteCommunity));
    QCOMPARE(c.find<QLineEdit>("ed_snmpset", w)->displayText(), QStringLiteral("*******"));
    QCOMPARE(c.find<QLineEdit>("ed_telport", w)->text(), QStringLiteral("23"));
    QVERIFY(c.find<QRadioButton>("rb_snmp", w)->isChecked());
    QVERIFY(!c.find<QCheckBox>("chk_queryip", w)->isChecked());
    QCOMPARE(c.find<QLineEdit>("ed_ip", w)->text(), QString());

    QTest::keyClicks(c.find<QLineEdit>("ed_ip", w), QStringLiteral("10.0.0.7"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", w), Qt::LeftButton);
    QCOMPARE(w->state(), State::Browse);
    QCOMPARE(navigator(c, *w), QStringLiteral("11100"));
    const auto row = c.switchRow("10.0.0.7");
    QVERIFY(row);
    QVERIFY(row->isNull("switch_name"));
    QVERIFY(store::Credentials::isProtected(row->text("switch_snmplogin")));
    QVERIFY(store::Credentials::isProtected(row->text("switch_snmpset")));
    QCOMPARE(c.reveal(row->text("switch_snmplogin")), std::string("public"));
    QCOMPARE(c.reveal(row->text("switch_snmpset")), std::string("private"));
    for (const char* flag : {"switch_isport", "switch_ismail", "switch_isfport", "switch_isfmail", "switch_queryip"})
        QCOMPARE(row->text(flag), std::string("N"));
    QCOMPARE(row->integer("switch_rx"), 0);
    QCOMPARE(row->integer("switch_tx"), 0);
    QCOMPARE(row->integer("switch_settype"), 0);
    QCOMPARE(row->text("switch_telport"), std::string("23"));
    for (const char* empty : {"switch_telaccount", "switch_telpass", "switch_teldisport", "switch_telenport",
                              "switch_export", "switch_swtype"})
        QCOMPARE(row->text(empty), std::string());
    QCOMPARE(c.find<QTableWidget>("wwDBGrid1", w)->item(w->currentRow(), 0)->text(), QStringLiteral("10.0.0.7"));

    // Closing rebuilds the main window's lists: the first switch, its MAC log of today only.
    w->close();
    auto* names = c.find<QListWidget>("listname_ip");
    QCOMPARE(items(names), QStringList({"10.0.0.1(a)", "10.0.0.7()"}));
    QCOMPARE(items(c.find<QListWidget>("list_ip")), QStringList({"10.0.0.1", "10.0.0.7"}));
    QCOMPARE(names->currentRow(), 0);
    QCOMPARE(c.find<QListWidget>("list_ip")->currentRow(), 0);
    QTableView* log = c.find<QTableView>("wwDBGrid2");
    QCOMPARE(log->model()->rowCount(), 1);
    QCOMPARE(log->model()->index(0, 1).data().toString(), QString::fromStdString(today));
    // The filter controls show the filter in force.
    QVERIFY(c.find<QCheckBox>("chk_date")->isChecked());
    QCOMPARE(c.find<QDateEdit>("dt_date")->date(), QDate::currentDate());
    QVERIFY(!c.find<QCheckBox>("chk_mac")->isChecked());
    // "查詢" with them as shown gives the same rows.
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);
    QCOMPARE(log->model()->rowCount(), 1);
    QCOMPARE(c.find<QTableView>("wwDBGrid3")->model()->rowCount(), 1);
}

void TestSwitchWindow::emptiedReadCommunityIsNotSaved()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    // A new registration.
    QTest::mouseClick(c.find<QPushButton>("nav_insert", &w), Qt::LeftButton);
    QTest::keyClicks(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.8"));
    retype(c.find<QLineEdit>("ed_snmplogin", &w), QString());
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Insert);
    QCOMPARE(navigator(c, w), QStringLiteral("00011"));
    QCOMPARE(c.count("mv_switchip_tbl"), 1);
    QCOMPARE(c.find<QLineEdit>("ed_ip", &w)->text(), QStringLiteral("10.0.0.8"));
    // A community typed afterwards saves.
    QTest::keyClicks(c.find<QLineEdit>("ed_snmplogin", &w), QStringLiteral("rd"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    QCOMPARE(c.reveal(c.switchRow("10.0.0.8")->text("switch_snmplogin")), std::string("rd"));

    // A registered switch edited the same way.
    c.find<QTableWidget>("wwDBGrid1", &w)->setCurrentCell(0, 0);
    QTest::mouseClick(c.find<QPushButton>("nav_edit", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Edit);
    retype(c.find<QLineEdit>("ed_name", &w), QStringLiteral("renamed"));
    retype(c.find<QLineEdit>("ed_snmplogin", &w), QString());
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Edit);
    QCOMPARE(c.switchRow("10.0.0.1")->text("switch_name"), std::string("a"));
    QCOMPARE(c.switchRow("10.0.0.1")->text("switch_snmplogin"), std::string("public"));
    w.close();
}

void TestSwitchWindow::deleteAsks_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void TestSwitchWindow::deleteAsks()
{
    QFETCH(bool, yes);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("keep"));
    addSwitch(*c.db, "10.0.0.2", std::string("remove"));
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    recordSwitch(*c.db, "10.0.0.2", "00:00:00:00:00:02");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    c.find<QTableWidget>("wwDBGrid1", &w)->setCurrentCell(1, 0);
    auto question = answerNextModal(yes ? QMessageBox::Yes : QMessageBox::No);
    QTest::mouseClick(c.find<QPushButton>("nav_delete", &w), Qt::LeftButton);
    QVERIFY(question->seen);
    QCOMPARE(question->title, QStringLiteral("確認"));
    QCOMPARE(question->text, QStringLiteral("此刪除會將其他相關資料刪除是否確定刪除?"));
    QCOMPARE(question->buttons.size(), 2);

    const struct {
        const char* table;
        const char* column;
    } recorded[] = {{"mv_maclog_tbl", "swt_ip"},   {"sww_tmpmac_tbl", "swt_ip"},
                    {"mv_swip_tbl", "swi_ip"},     {"mv_swid_tbl", "sww_ip"},
                    {"mv_listmac_tbl", "list_switchip"}, {"mv_swbridge_tbl", "swb_ip"},
                    {"mv_swshut_tbl", "sws_ip"}};
    for (const auto& r : recorded) {
        QVERIFY2(c.count(r.table, r.column, "10.0.0.2") == (yes ? 0 : 1), r.table);
        QVERIFY2(c.count(r.table, r.column, "10.0.0.1") == 1, r.table);
    }
    QCOMPARE(c.switchRow("10.0.0.2").has_value(), !yes);
    QVERIFY(c.switchRow("10.0.0.1"));
    // The traffic samples stay.
    QCOMPARE(c.count("mv_swrx_tbl", "rx_ip", "10.0.0.2"), 1);
    QCOMPARE(c.count("mv_swtx_tbl", "tx_ip", "10.0.0.2"), 1);
    QCOMPARE(c.find<QTableWidget>("wwDBGrid1", &w)->rowCount(), yes ? 1 : 2);
    w.close();
    QCOMPARE(items(c.find<QListWidget>("listname_ip")),
             yes ? QStringList({"10.0.0.1(keep)"}) : QStringList({"10.0.0.1(keep)", "10.0.0.2(remove)"}));
}

void TestSwitchWindow::changingAnAddress()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    retype(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.9"));
    QCOMPARE(w.state(), State::Edit);
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    QVERIFY(!c.switchRow("10.0.0.1"));
    const auto row = c.switchRow("10.0.0.9");
    QVERIFY(row);
    QCOMPARE(row->text("switch_name"), std::string("a"));
    // What was recorded under the old address stays there.
    QCOMPARE(c.count("mv_swid_tbl", "sww_ip", "10.0.0.1"), 1);
    QCOMPARE(c.count("mv_maclog_tbl", "swt_ip", "10.0.0.1"), 1);
    QCOMPARE(c.count("mv_swid_tbl", "sww_ip", "10.0.0.9"), 0);
    w.close();
    QCOMPARE(items(c.find<QListWidget>("listname_ip")), QStringList({"10.0.0.9(a)"}));
    QCOMPARE(c.find<QTableView>("wwDBGrid3")->model()->rowCount(), 0);
}

void TestSwitchWindow::typingStartsEditingAndCancelRestores()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    addSwitch(*c.db, "10.0.0.2", std::string("b"));
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    auto* grid = c.find<QTableWidget>("wwDBGrid1", &w);
    QTest::keyClicks(c.find<QLineEdit>("ed_name", &w), QStringLiteral("x"));
    QCOMPARE(w.state(), State::Edit);
    QCOMPARE(navigator(c, w), QStringLiteral("00011"));
    // The grid stays on the row being edited.
    QVERIFY(!grid->isEnabled());
    QTest::mouseClick(c.find<QPushButton>("nav_cancel", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    QVERIFY(grid->isEnabled());
    QCOMPARE(c.find<QLineEdit>("ed_name", &w)->text(), QStringLiteral("a"));
    QCOMPARE(c.switchRow("10.0.0.1")->text("switch_name"), std::string("a"));
    // An inserted row that is cancelled leaves the grid as it was.
    QTest::mouseClick(c.find<QPushButton>("nav_insert", &w), Qt::LeftButton);
    QCOMPARE(grid->rowCount(), 3);
    QTest::mouseClick(c.find<QPushButton>("nav_cancel", &w), Qt::LeftButton);
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(c.count("mv_switchip_tbl"), 2);
    w.close();
}

void TestSwitchWindow::closingWhileInserting()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    auto& main = c.start();
    auto* w = new Tfmswitchip(main);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    QTest::mouseClick(c.find<QPushButton>("nav_insert", w), Qt::LeftButton);
    QTest::keyClicks(c.find<QLineEdit>("ed_ip", w), QStringLiteral("10.0.0.5"));
    w->close();
    QCOMPARE(c.count("mv_switchip_tbl"), 1);
    QCOMPARE(items(c.find<QListWidget>("listname_ip")), QStringList({"10.0.0.1(a)"}));
}

void TestSwitchWindow::closingWithNoSwitchLeftEmptiesTheViews()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    auto& main = c.start();
    QCOMPARE(c.find<QTableView>("wwDBGrid3")->model()->rowCount(), 1);
    Tfmswitchip w(main);
    w.show();
    answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("nav_delete", &w), Qt::LeftButton);
    QCOMPARE(c.count("mv_switchip_tbl"), 0);
    QCOMPARE(navigator(c, w), QStringLiteral("10000"));
    w.close();
    QCOMPARE(c.find<QListWidget>("listname_ip")->count(), 0);
    for (const char* grid : {"wwDBGrid3", "wwDBGrid1", "wwDBGrid2"})
        QCOMPARE(c.find<QTableView>(grid)->model()->rowCount(), 0);
}

void TestSwitchWindow::credentialsShownPlainStoredProtected()
{
    ConsoleUnderTest c;
    const store::Credentials credentials(c.box.keyPath());
    // Read community plain (an older file), write community and telnet password protected.
    addSwitch(*c.db, "10.0.0.1", std::string("a"), credentials.protect("wr-secret"));
    c.db->exec("update mv_switchip_tbl set switch_telpass=:p", {{":p", credentials.protect("tel pass")}});
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    QCOMPARE(c.find<QLineEdit>("ed_snmplogin", &w)->text(), QStringLiteral("public"));
    QCOMPARE(c.find<QLineEdit>("ed_snmpset", &w)->text(), QStringLiteral("wr-secret"));
    QCOMPARE(c.find<QLineEdit>("ed_telpass", &w)->text(), QStringLiteral("tel pass"));
    for (const char* name : {"ed_snmplogin", "ed_snmpset", "ed_telpass"}) {
        auto* box = c.find<QLineEdit>(name, &w);
        QCOMPARE(box->echoMode(), QLineEdit::Password);
        QCOMPARE(box->displayText(), QString(box->text().size(), QLatin1Char('*')));
    }
    // Saving stores the plain value protected, and the others still protected.
    QTest::mouseClick(c.find<QPushButton>("nav_edit", &w), Qt::LeftButton);
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    const auto row = c.switchRow("10.0.0.1");
    for (const char* column : {"switch_snmplogin", "switch_snmpset", "switch_telpass"})
        QVERIFY2(store::Credentials::isProtected(row->text(column)), column);
    QCOMPARE(c.reveal(row->text("switch_snmplogin")), std::string("public"));
    QCOMPARE(c.reveal(row->text("switch_snmpset")), std::string("wr-secret"));
    QCOMPARE(c.reveal(row->text("switch_telpass")), std::string("tel pass"));
    w.close();
}

void TestSwitchWindow::unreadableCredentialIsKept()
{
    ConsoleUnderTest c;
    Sandbox other;
    other.makeDatabase();
    const std::string foreign = store::Credentials(other.keyPath()).protect("theirs");
    addSwitch(*c.db, "10.0.0.1", std::string("a"), foreign);
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    QCOMPARE(c.find<QLineEdit>("ed_snmpset", &w)->text(), QString());
    retype(c.find<QLineEdit>("ed_name", &w), QStringLiteral("b"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    QCOMPARE(c.switchRow("10.0.0.1")->text("switch_snmpset"), foreign);  // not lost
    QCOMPARE(c.switchRow("10.0.0.1")->text("switch_name"), std::string("b"));
    // A value typed over it is stored.
    retype(c.find<QLineEdit>("ed_snmpset", &w), QStringLiteral("new"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(c.reveal(c.switchRow("10.0.0.1")->text("switch_snmpset")), std::string("new"));
    w.close();
}

void TestSwitchWindow::saveOnReadOnlyFileLosesNothing()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("saved"));
    ReadOnlyFiles readOnly({c.box.databasePath()});
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    retype(c.find<QLineEdit>("ed_name", &w), QStringLiteral("typed"));
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QVERIFY(error->seen);
    QCOMPARE(error->icon, QMessageBox::Critical);
    QVERIFY2(error->text.contains(QStringLiteral("readonly database")), qPrintable(error->text));
    QCOMPARE(error->buttons, QStringList({QStringLiteral("確定")}));
    // The row stays in editing with what was typed; the stored row is as it was.
    QCOMPARE(w.state(), State::Edit);
    QCOMPARE(c.find<QLineEdit>("ed_name", &w)->text(), QStringLiteral("typed"));
    QCOMPARE(c.switchRow("10.0.0.1")->text("switch_name"), std::string("saved"));
    // Deleting fails the same way and removes nothing.
    QTest::mouseClick(c.find<QPushButton>("nav_cancel", &w), Qt::LeftButton);
    answerNextModal(QMessageBox::Yes);
    auto deleteError = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("nav_delete", &w), Qt::LeftButton);
    QTRY_VERIFY(deleteError->seen);
    QVERIFY(c.switchRow("10.0.0.1"));
    w.close();
}

void TestSwitchWindow::registeredAddressIsRefused_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<QString>("typed");
    QTest::newRow("a new registration") << true << "10.0.0.1";
    QTest::newRow("a new registration, blanks around") << true << " 10.0.0.1 ";
    QTest::newRow("an address changed to another's") << false << "10.0.0.1";
}

void TestSwitchWindow::registeredAddressIsRefused()
{
    QFETCH(bool, insert);
    QFETCH(QString, typed);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("first"));
    addSwitch(*c.db, "10.0.0.2", std::string("second"));
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    const store::Rows before = c.db->query("select * from mv_switchip_tbl order by switch_id");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    if (insert) {
        QTest::mouseClick(c.find<QPushButton>("nav_insert", &w), Qt::LeftButton);
    } else {
        c.find<QTableWidget>("wwDBGrid1", &w)->setCurrentCell(1, 0);
        QTest::mouseClick(c.find<QPushButton>("nav_edit", &w), Qt::LeftButton);
    }
    retype(c.find<QLineEdit>("ed_ip", &w), typed);
    retype(c.find<QLineEdit>("ed_name", &w), QStringLiteral("typed"));
    auto refused = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QVERIFY(refused->seen);
    QVERIFY2(refused->text.contains(QStringLiteral("10.0.0.1")) && refused->text.contains(QStringLiteral("已經登錄")),
             qPrintable(refused->text));
    QCOMPARE(refused->buttons, QStringList({QStringLiteral("確定")}));
    // Nothing written; the row stays in editing with what was typed.
    QCOMPARE(w.state(), insert ? State::Insert : State::Edit);
    QCOMPARE(c.find<QLineEdit>("ed_ip", &w)->text(), typed);
    QCOMPARE(c.find<QLineEdit>("ed_name", &w)->text(), QStringLiteral("typed"));
    const store::Rows after = c.db->query("select * from mv_switchip_tbl order by switch_id");
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        QVERIFY(after[i].values() == before[i].values());
    // Another address is taken.
    retype(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.3"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    QCOMPARE(c.switchRow("10.0.0.3")->text("switch_name"), std::string("typed"));
    QCOMPARE(c.count("mv_switchip_tbl"), insert ? 3 : 2);
    w.close();
}

void TestSwitchWindow::removalFailingHalfWayChangesNothing()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("keep"));
    addSwitch(*c.db, "10.0.0.2", std::string("remove"));
    recordSwitch(*c.db, "10.0.0.1", "00:00:00:00:00:01");
    recordSwitch(*c.db, "10.0.0.2", "00:00:00:00:00:02");
    // The fourth of the removal's statements fails.
    c.db->exec("create trigger fail_port_delete before delete on mv_swid_tbl "
               "begin select raise(abort, 'injected failure'); end");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    c.find<QTableWidget>("wwDBGrid1", &w)->setCurrentCell(1, 0);
    answerNextModal(QMessageBox::Yes);
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("nav_delete", &w), Qt::LeftButton);
    QTRY_VERIFY(error->seen);
    QCOMPARE(error->icon, QMessageBox::Critical);
    QVERIFY2(error->text.contains(QStringLiteral("injected failure")), qPrintable(error->text));
    QVERIFY2(error->text.contains(QStringLiteral("未刪除")), qPrintable(error->text));
    // Nothing has changed: the switch is still there to retry from.
    QVERIFY(c.switchRow("10.0.0.2"));
    for (const char* table : {"mv_maclog_tbl", "sww_tmpmac_tbl", "mv_swip_tbl", "mv_swid_tbl", "mv_listmac_tbl",
                              "mv_swrx_tbl", "mv_swtx_tbl", "mv_swbridge_tbl", "mv_swshut_tbl"})
        QVERIFY2(c.count(table) == 2, table);
    QCOMPARE(c.find<QTableWidget>("wwDBGrid1", &w)->rowCount(), 2);

    // Once the cause is gone, the removal goes through.
    c.db->exec("drop trigger fail_port_delete");
    c.find<QTableWidget>("wwDBGrid1", &w)->setCurrentCell(1, 0);
    answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("nav_delete", &w), Qt::LeftButton);
    QVERIFY(!c.switchRow("10.0.0.2"));
    QCOMPARE(c.count("mv_swid_tbl", "sww_ip", "10.0.0.2"), 0);
    QCOMPARE(c.count("mv_listmac_tbl", "list_switchip", "10.0.0.2"), 0);
    QCOMPARE(c.count("mv_swid_tbl", "sww_ip", "10.0.0.1"), 1);
    w.close();
}

void TestSwitchWindow::escapeKeepsTypedWork_data()
{
    QTest::addColumn<bool>("insert");
    QTest::newRow("a registration being typed") << true;
    QTest::newRow("an edit in progress") << false;
}

void TestSwitchWindow::escapeKeepsTypedWork()
{
    QFETCH(bool, insert);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    auto& main = c.start();
    auto* w = new Tfmswitchip(main);
    w->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Tfmswitchip> alive(w);
    w->show();
    if (insert)
        QTest::mouseClick(c.find<QPushButton>("nav_insert", w), Qt::LeftButton);
    auto* address = c.find<QLineEdit>("ed_ip", w);
    retype(address, QStringLiteral("10.0.0.5"));
    QCOMPARE(w->state(), insert ? State::Insert : State::Edit);
    for (const char* name : {"ed_ip", "ed_name", "mm_teldisport", "nav_post"}) {
        auto* control = c.find<QWidget>(name, w);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY2(alive && w->isVisible(), name);
    }
    QCOMPARE(w->state(), insert ? State::Insert : State::Edit);
    QCOMPARE(address->text(), QStringLiteral("10.0.0.5"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", w), Qt::LeftButton);
    QVERIFY(c.switchRow("10.0.0.5"));
    QCOMPARE(c.count("mv_switchip_tbl"), insert ? 2 : 1);
    w->close();
}

void TestSwitchWindow::editingASwitchKeepsItsPolicy()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("old name"));
    c.db->exec("update mv_switchip_tbl set switch_isport='Y', switch_ismail='Y', switch_isfport='Y', "
               "switch_isfmail='Y', switch_rx=2500000, switch_tx=1250000, switch_export='1,2'");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    retype(c.find<QLineEdit>("ed_name", &w), QStringLiteral("new name"));
    retype(c.find<QLineEdit>("ed_telport", &w), QStringLiteral("2323"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    const auto row = c.switchRow("10.0.0.1");
    QVERIFY(row);
    QCOMPARE(row->text("switch_name"), std::string("new name"));
    QCOMPARE(row->text("switch_telport"), std::string("2323"));
    for (const char* flag : {"switch_isport", "switch_ismail", "switch_isfport", "switch_isfmail"})
        QVERIFY2(row->text(flag) == "Y", flag);
    QCOMPARE(row->integer("switch_rx"), 2500000);
    QCOMPARE(row->integer("switch_tx"), 1250000);
    QCOMPARE(row->text("switch_export"), std::string("1,2"));
    w.close();
}

int main(int argc, char* argv[])
{
    Sandbox runtime;
    prepareOffscreenRun(runtime.path());
    QApplication app(argc, argv);
    console::setUpConsoleApplication(app);
    TestSwitchWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestSwitchWindow.moc"

void TestSwitchWindow::addressesAreStoredAndReadWithoutBlanks()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, " 10.0.0.1  ", std::string("a"));  // as an older release saved it
    auto& main = c.start();
    QCOMPARE(items(c.find<QListWidget>("listname_ip")), QStringList({"10.0.0.1(a)"}));
    QCOMPARE(items(c.find<QListWidget>("list_ip")), QStringList({"10.0.0.1"}));
    Tfmswitchip w(main);
    w.show();
    QTest::mouseClick(c.find<QPushButton>("nav_insert", &w), Qt::LeftButton);
    QTest::keyClicks(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("  10.0.0.7 "));
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    QVERIFY(c.switchRow("10.0.0.7"));
    // The older row, edited for its name, is stored without its blanks too.
    c.find<QTableWidget>("wwDBGrid1", &w)->setCurrentCell(0, 0);
    QTest::mouseClick(c.find<QPushButton>("nav_edit", &w), Qt::LeftButton);
    retype(c.find<QLineEdit>("ed_name", &w), QStringLiteral("renamed"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    const auto row = c.switchRow("10.0.0.1");
    QVERIFY(row);
    QCOMPARE(row->text("switch_name"), std::string("renamed"));
}
