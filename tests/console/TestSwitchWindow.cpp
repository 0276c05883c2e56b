// The switch settings window, driven offscreen over a fresh database per test.

#include "ConsoleTestSupport.h"

#include "ConsoleLook.h"
#include "Credentials.h"
#include "OldDatabase.h"
#include "SwitchDefaults.h"
#include "SwitchSecurity.h"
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

QString valueText(const store::Value& value)
{
    if (std::holds_alternative<std::monostate>(value))
        return QStringLiteral("NULL");
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return QString::number(*i);
    if (const auto* d = std::get_if<double>(&value))
        return QString::number(*d);
    return QLatin1Char('\'') + QString::fromStdString(std::get<std::string>(value)) + QLatin1Char('\'');
}

// Every row of a table, one text each (the columns, or those the query
// selects), in rowid order; none when the file lacks the table.
QStringList tableText(const ConsoleUnderTest& c, const std::string& table, const std::string& query = {})
{
    QStringList rows;
    if (!c.db->queryOne("select name from sqlite_master where type='table' and name=:t", {{":t", table}}))
        return rows;
    for (const store::Row& row : c.db->query(query.empty() ? "select * from " + table + " order by rowid" : query)) {
        QString text = QString::fromStdString(table);
        for (const store::Value& value : row.values())
            text += QLatin1Char(' ') + valueText(value);
        rows << text;
    }
    return rows;
}

// What is recorded about the switches, sorted: every row of the tables that
// hold rows by switch address; of the SNMPv3 users who they are (a save of
// the switch window writes its switch's users anew).
QStringList recordedRows(const ConsoleUnderTest& c)
{
    QStringList rows;
    for (const char* table : {"mv_swid_tbl", "mv_swip_tbl", "sww_tmpmac_tbl", "mv_maclog_tbl", "mv_listmac_tbl",
                              "mv_swrx_tbl", "mv_swtx_tbl", "mv_swbridge_tbl", "mv_swshut_tbl"})
        rows += tableText(c, table);
    rows += tableText(c, "mv_swusm_tbl", "select swu_ip, swu_role, swu_user, swu_level from mv_swusm_tbl");
    rows.sort();
    return rows;
}

// Everything recorded about a switch, with its SNMPv3 user where the file has the newer tables.
void recordService(store::Database& db, const std::string& ip, const std::string& mac, bool newerTables)
{
    if (newerTables) {
        recordSwitch(db, ip, mac);
        db.exec("insert into mv_swusm_tbl values (:ip, 'read', 'ops', 'noAuthNoPriv', '', '', '', '', '')",
                {{":ip", ip}});
        return;
    }
    addPort(db, ip, "1", "1");
    addBinding(db, ip, mac, "1");
    addListMac(db, ip, mac, "", std::string("pc"));
    addLog(db, ip, "2026/03/01", "10:00:00", mac, "UP");
    db.exec("insert into sww_tmpmac_tbl values( :swt_ip, :swt_devmac)", {{":swt_ip", ip}, {":swt_devmac", mac}});
    addRx(db, ip, "1", sampleMinute(0), 5);
    addTx(db, ip, "1", sampleMinute(0) + ":00", 6);
}

// Replaces the text of a box as a paste does, control characters and all.
void paste(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    edit->insert(text);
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
    void removingOneOfTwoRegistrations_data();
    void removingOneOfTwoRegistrations();
    void changingAnAddress_data();
    void changingAnAddress();
    void changingTheAddressOfATwin();
    void movingFailingHalfWayChangesNothing();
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
    void v3FieldsShowWhatApplies();
    void v3UserFieldsAreChecked_data();
    void v3UserFieldsAreChecked();
    void v3PassphraseThatCannotReachTheToolsIsRefused_data();
    void v3PassphraseThatCannotReachTheToolsIsRefused();
    void v3UsersStoredProtectedShownMaskedAndCleared();
    void v3UsersFollowTheAddress();
    void v3NeedsTheUpgradedFile();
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
    for (const char* ip : {"10.0.0.1", "10.0.0.2"})
        c.db->exec("insert into mv_swusm_tbl values (:ip, 'read', 'ops', 'noAuthNoPriv', '', '', '', '', '')",
                   {{":ip", std::string(ip)}});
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
                    {"mv_swshut_tbl", "sws_ip"}, {"mv_swusm_tbl", "swu_ip"}};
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

void TestSwitchWindow::removingOneOfTwoRegistrations_data()
{
    QTest::addColumn<int>("removed");
    QTest::newRow("the first") << 0;
    QTest::newRow("the second") << 1;
}

// Of two registrations of one address, removing one takes its row only: the
// other still uses what is recorded under the address. Removing that one
// then removes them as ever.
void TestSwitchWindow::removingOneOfTwoRegistrations()
{
    QFETCH(int, removed);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("first"));
    addSwitch(*c.db, "10.0.0.1\r\n", std::string("second"));  // as an older release let it in
    recordService(*c.db, "10.0.0.1", "00:00:00:00:00:01", true);
    const QStringList rowsBefore = recordedRows(c);
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    c.find<QTableWidget>("wwDBGrid1", &w)->setCurrentCell(removed, 0);
    auto question = answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("nav_delete", &w), Qt::LeftButton);
    QVERIFY(question->seen);
    QCOMPARE(question->title, QStringLiteral("確認"));
    QCOMPARE(question->text, QStringLiteral("另一筆登錄也使用 Switch IP 10.0.0.1：只刪除這一筆登錄，"
                                            "這個位址的資料都留給另一筆。是否確定刪除?"));
    QCOMPARE(c.count("mv_switchip_tbl"), 1);
    QCOMPARE(c.db->queryOne("select switch_name from mv_switchip_tbl")->text("switch_name"),
             std::string(removed == 0 ? "second" : "first"));
    QCOMPARE(recordedRows(c), rowsBefore);

    auto last = answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("nav_delete", &w), Qt::LeftButton);
    QVERIFY(last->seen);
    QCOMPARE(last->text, QStringLiteral("此刪除會將其他相關資料刪除是否確定刪除?"));
    QCOMPARE(c.count("mv_switchip_tbl"), 0);
    for (const char* table : {"mv_swid_tbl", "mv_listmac_tbl", "mv_maclog_tbl", "mv_swshut_tbl", "mv_swusm_tbl"})
        QVERIFY2(c.count(table) == 0, table);
    QCOMPARE(c.count("mv_swrx_tbl"), 1);  // the traffic samples stay
    w.close();
}

void TestSwitchWindow::changingAnAddress_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("newerTables");
    QTest::newRow("No") << false << true;
    QTest::newRow("Yes") << true << true;
    QTest::newRow("Yes, a file without the service's records and the users") << true << false;
}

// A registered switch given another address takes everything recorded under
// the old one along, its history and its blocked port included, in one go
// with its row; asked first, No by default, and No writes nothing.
void TestSwitchWindow::changingAnAddress()
{
    QFETCH(bool, yes);
    QFETCH(bool, newerTables);
    ConsoleUnderTest c;
    if (!newerTables)
        c.db->execScript("DROP TABLE mv_swbridge_tbl; DROP TABLE mv_swshut_tbl; DROP TABLE mv_swusm_tbl;");
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    addSwitch(*c.db, "10.0.0.2", std::string("b"));
    for (const auto& [ip, mac] : {std::pair{"10.0.0.1", "00:00:00:00:00:01"}, {"10.0.0.2", "00:00:00:00:00:02"}})
        recordService(*c.db, ip, mac, newerTables);
    // One allowed device, one that is not, a port the service shut, and a log
    // row of today under the address as an older release wrote it.
    c.db->exec("update mv_listmac_tbl set list_isjoin='Y' where list_switchip='10.0.0.1'");
    addListMac(*c.db, "10.0.0.1", "00:00:00:00:00:03", "", std::nullopt);
    c.db->exec("update mv_swid_tbl set sww_port_isblock='Y' where sww_ip='10.0.0.1'");
    const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")).toStdString();
    addLog(*c.db, " 10.0.0.1\t", today, "10:00:00", "00:00:00:00:00:01", "UP");
    const QStringList rowsBefore = recordedRows(c);
    const QStringList switchesBefore = tableText(c, "mv_switchip_tbl");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    retype(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.9 "));
    QCOMPARE(w.state(), State::Edit);
    auto question = answerNextModal(yes ? QMessageBox::Yes : QMessageBox::No);
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QVERIFY(question->seen);
    QCOMPARE(question->title, QStringLiteral("確認"));
    QCOMPARE(question->text, QStringLiteral("Switch IP 將由 10.0.0.1 改為 10.0.0.9。這台 Switch 的資料會一起移到新位址："
                                            "允許清單 1 筆（已知 MAC 共 2 筆）、連接埠 1 個、MAC 記錄 2 筆、"
                                            "流量樣本 2 筆。是否確定變更?"));
    QCOMPARE(question->buttons.size(), 2);
    QCOMPARE(question->defaultButton, QMessageBox::No);
    if (!yes) {
        // Nothing written; the row stays in editing with what was typed.
        QCOMPARE(w.state(), State::Edit);
        QCOMPARE(c.find<QLineEdit>("ed_ip", &w)->text(), QStringLiteral("10.0.0.9 "));
        QCOMPARE(tableText(c, "mv_switchip_tbl"), switchesBefore);
        QCOMPARE(recordedRows(c), rowsBefore);
        return;
    }
    QCOMPARE(w.state(), State::Browse);
    QVERIFY(!c.switchRow("10.0.0.1"));
    QCOMPARE(c.switchRow("10.0.0.9")->text("switch_name"), std::string("a"));
    // Every row of the switch is under the new address, trimmed, and nothing else changed.
    QStringList moved = rowsBefore;
    moved.replaceInStrings(QStringLiteral("' 10.0.0.1\t'"), QStringLiteral("'10.0.0.9'"));
    moved.replaceInStrings(QStringLiteral("'10.0.0.1'"), QStringLiteral("'10.0.0.9'"));
    moved.sort();
    QCOMPARE(recordedRows(c), moved);
    QVERIFY(!recordedRows(c).join(QLatin1Char(' ')).contains(QStringLiteral("10.0.0.1")));
    w.close();
    // The main window shows the switch with its ports, bindings and log of today.
    QCOMPARE(items(c.find<QListWidget>("listname_ip")), QStringList({"10.0.0.9(a)", "10.0.0.2(b)"}));
    for (const char* grid : {"wwDBGrid3", "wwDBGrid1", "wwDBGrid2"})
        QVERIFY2(c.find<QTableView>(grid)->model()->rowCount() == 1, grid);
}

// Another registration of the old address keeps what is recorded under it:
// the moved one changes its row only, and says so.
void TestSwitchWindow::changingTheAddressOfATwin()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("first"));
    addSwitch(*c.db, " 10.0.0.1\t", std::string("again"));  // as an older release let it in
    recordService(*c.db, "10.0.0.1", "00:00:00:00:00:01", true);
    const QStringList rowsBefore = recordedRows(c);
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    c.find<QTableWidget>("wwDBGrid1", &w)->setCurrentCell(1, 0);
    retype(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.9"));
    auto question = answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QVERIFY(question->seen);
    QCOMPARE(question->text, QStringLiteral("Switch IP 將由 10.0.0.1 改為 10.0.0.9。另一筆登錄也使用 10.0.0.1，"
                                            "它的允許清單、連接埠、MAC 記錄與流量樣本都留在 10.0.0.1，"
                                            "只變更這一筆登錄的位址。是否確定變更?"));
    QCOMPARE(question->defaultButton, QMessageBox::No);
    QCOMPARE(w.state(), State::Browse);
    QCOMPARE(c.switchRow("10.0.0.1")->text("switch_name"), std::string("first"));
    QCOMPARE(c.switchRow("10.0.0.9")->text("switch_name"), std::string("again"));
    // The moved registration's users, which the window showed, are saved under its new address.
    QStringList after = rowsBefore;
    after << QStringLiteral("mv_swusm_tbl '10.0.0.9' 'read' 'ops' 'noAuthNoPriv'");
    after.sort();
    QCOMPARE(recordedRows(c), after);
    w.close();
}

// The switch row and its rows move together or not at all.
void TestSwitchWindow::movingFailingHalfWayChangesNothing()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    recordService(*c.db, "10.0.0.1", "00:00:00:00:00:01", true);
    // The move of the traffic samples, after the switch row and most of its rows, fails.
    c.db->exec("create trigger fail_sample_move before update on mv_swtx_tbl "
               "begin select raise(abort, 'injected failure'); end");
    const QStringList rowsBefore = recordedRows(c);
    const QStringList switchesBefore = tableText(c, "mv_switchip_tbl");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    retype(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.9"));
    answerNextModal(QMessageBox::Yes);
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QTRY_VERIFY(error->seen);
    QCOMPARE(error->icon, QMessageBox::Critical);
    QVERIFY2(error->text.contains(QStringLiteral("injected failure")), qPrintable(error->text));
    QVERIFY2(error->text.contains(QStringLiteral("Switch 10.0.0.1 未變更，所有資料維持不變。")), qPrintable(error->text));
    QCOMPARE(w.state(), State::Edit);
    QCOMPARE(c.find<QLineEdit>("ed_ip", &w)->text(), QStringLiteral("10.0.0.9"));
    QCOMPARE(tableText(c, "mv_switchip_tbl"), switchesBefore);
    QCOMPARE(recordedRows(c), rowsBefore);

    // Once the cause is gone, the same save goes through.
    c.db->exec("drop trigger fail_sample_move");
    answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    QVERIFY(c.switchRow("10.0.0.9"));
    QCOMPARE(c.count("mv_swtx_tbl", "tx_ip", "10.0.0.9"), 1);
    QCOMPARE(c.count("mv_swid_tbl", "sww_ip", "10.0.0.9"), 1);
    w.close();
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
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    // Blanks, tabs and line breaks around an address do not make another one,
    // neither typed nor stored by an older release.
    QTest::newRow("a new registration") << true << "10.0.0.1" << "10.0.0.1";
    QTest::newRow("a new registration, blanks around") << true << "10.0.0.1" << " 10.0.0.1 ";
    QTest::newRow("a new registration, a tab after") << true << "10.0.0.1" << "10.0.0.1\t";
    QTest::newRow("a new registration, line breaks, vertical tab, form feed")
        << true << "10.0.0.1" << "\r\n10.0.0.1\v\f";
    QTest::newRow("stored with a blank and a tab") << true << " 10.0.0.1\t" << "10.0.0.1";
    QTest::newRow("stored with line breaks") << true << "\n10.0.0.1\r" << "10.0.0.1 ";
    QTest::newRow("an address changed to another's") << false << "10.0.0.1" << "10.0.0.1";
    QTest::newRow("an address changed to another's, each with its blanks") << false << "10.0.0.1\v" << "\f10.0.0.1";
}

void TestSwitchWindow::registeredAddressIsRefused()
{
    QFETCH(bool, insert);
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    ConsoleUnderTest c;
    addSwitch(*c.db, stored.toStdString(), std::string("first"));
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
    paste(c.find<QLineEdit>("ed_ip", &w), typed);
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
    // Another address is taken (a registered switch's after the question).
    if (!insert)
        answerNextModal(QMessageBox::Yes);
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
    if (!insert)
        answerNextModal(QMessageBox::Yes);  // the switch moves to the new address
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


namespace {

// Picks an entry of a choice as the user does (the window hears "activated").
void choose(QComboBox* box, const QString& text)
{
    const int at = box->findText(text);
    if (at < 0)
        qFatal("no entry %s", qPrintable(text));
    box->setCurrentIndex(at);
    emit box->activated(at);
}

// Fills one SNMPv3 user's fields ("" the read user, "w" the write user).
void typeUser(ConsoleUnderTest& c, Tfmswitchip& w, const char* tag, const QString& name, const QString& level,
              const QString& auth, const QString& authPass, const QString& priv, const QString& privPass,
              const QString& context = {})
{
    auto field = [&](const char* kind, const char* what) {
        return QStringLiteral("%1_v3%2%3").arg(QLatin1String(kind), QLatin1String(tag), QLatin1String(what));
    };
    retype(c.find<QLineEdit>(qPrintable(field("ed", "user")), &w), name);
    choose(c.find<QComboBox>(qPrintable(field("cb", "level")), &w), level);
    choose(c.find<QComboBox>(qPrintable(field("cb", "auth")), &w), auth);
    retype(c.find<QLineEdit>(qPrintable(field("ed", "authpass")), &w), authPass);
    choose(c.find<QComboBox>(qPrintable(field("cb", "priv")), &w), priv);
    retype(c.find<QLineEdit>(qPrintable(field("ed", "privpass")), &w), privPass);
    retype(c.find<QLineEdit>(qPrintable(field("ed", "context")), &w), context);
}

QStringList storedUsers(ConsoleUnderTest& c, const std::string& ip)
{
    QStringList users;
    for (const auto& row : c.db->query("select * from mv_swusm_tbl where swu_ip=:ip order by swu_role", {{":ip", ip}})) {
        auto secret = [&](const char* column) {
            const std::string stored = row.text(column);
            if (stored.empty())
                return std::string("-");
            return (store::Credentials::isProtected(stored) ? "protected " : "PLAIN ") + c.reveal(stored);
        };
        users << QString::fromStdString(row.text("swu_role") + " " + row.text("swu_user") + " " +
                                        row.text("swu_level") + " " + row.text("swu_auth") + " " +
                                        secret("swu_authpass") + " " + row.text("swu_priv") + " " +
                                        secret("swu_privpass") + " '" + row.text("swu_context") + "'");
    }
    return users;
}

}  // namespace

// The version choice shows the communities or the SNMPv3 user; the level shows
// the protocols and passphrases it uses; the write user shows when asked for.
void TestSwitchWindow::v3FieldsShowWhatApplies()
{
    ConsoleUnderTest c;
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    QTest::mouseClick(c.find<QPushButton>("nav_insert", &w), Qt::LeftButton);
    auto shown = [&](const char* name) { return c.find<QWidget>(name, &w)->isVisibleTo(&w); };
    QVERIFY(c.find<QRadioButton>("rb_snmpv2", &w)->isChecked());
    QVERIFY(shown("ed_snmplogin") && shown("ed_snmpset"));
    QVERIFY(!shown("gb_v3user") && !shown("chk_v3write") && !shown("gb_v3wuser"));

    c.find<QRadioButton>("rb_snmpv3", &w)->click();
    QVERIFY(!shown("ed_snmplogin") && !shown("ed_snmpset"));
    QVERIFY(shown("gb_v3user") && shown("chk_v3write") && !shown("gb_v3wuser"));
    // A new user: authPriv with SHA-256 and AES, every field shown, passphrases masked.
    QCOMPARE(c.find<QComboBox>("cb_v3level", &w)->currentText(), QStringLiteral("authPriv"));
    QCOMPARE(c.find<QComboBox>("cb_v3auth", &w)->currentText(), QStringLiteral("SHA-256"));
    QCOMPARE(c.find<QComboBox>("cb_v3priv", &w)->currentText(), QStringLiteral("AES"));
    for (const char* name : {"cb_v3auth", "ed_v3authpass", "cb_v3priv", "ed_v3privpass", "ed_v3context"})
        QVERIFY2(shown(name), name);
    for (const char* name : {"ed_v3authpass", "ed_v3privpass", "ed_v3wauthpass", "ed_v3wprivpass"})
        QCOMPARE(c.find<QLineEdit>(name, &w)->echoMode(), QLineEdit::Password);
    choose(c.find<QComboBox>("cb_v3level", &w), QStringLiteral("authNoPriv"));
    QVERIFY(shown("ed_v3authpass") && !shown("ed_v3privpass") && !shown("cb_v3priv"));
    choose(c.find<QComboBox>("cb_v3level", &w), QStringLiteral("noAuthNoPriv"));
    QVERIFY(!shown("ed_v3authpass") && !shown("cb_v3auth") && !shown("ed_v3privpass"));
    QVERIFY(shown("ed_v3user") && shown("ed_v3context"));

    c.find<QCheckBox>("chk_v3write", &w)->click();
    QVERIFY(shown("gb_v3wuser") && shown("ed_v3wprivpass"));
    c.find<QRadioButton>("rb_snmpv2", &w)->click();
    QVERIFY(shown("ed_snmplogin") && !shown("gb_v3user") && !shown("gb_v3wuser"));
    w.close();
}

void TestSwitchWindow::v3UserFieldsAreChecked_data()
{
    QTest::addColumn<QString>("readName");
    QTest::addColumn<QString>("readAuth");
    QTest::addColumn<QString>("readPriv");
    QTest::addColumn<QString>("writeName");
    QTest::addColumn<QString>("writeAuth");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focused");
    const QString good = QStringLiteral("12345678");
    QTest::newRow("no read user name") << "" << good << good << "admin" << good
                                       << "請輸入 SNMPv3 讀取使用者的「使用者名稱」，未儲存。"
                                       << "ed_v3user";
    QTest::newRow("short authentication passphrase")
        << "ops" << "1234567" << good << "admin" << good << "SNMPv3 讀取使用者的「認證密碼」至少需要 8 個字元，未儲存。"
        << "ed_v3authpass";
    QTest::newRow("short privacy passphrase")
        << "ops" << good << "" << "admin" << good << "SNMPv3 讀取使用者的「加密密碼」至少需要 8 個字元，未儲存。"
        << "ed_v3privpass";
    QTest::newRow("no write user name") << "ops" << good << good << "" << good
                                        << "請輸入 SNMPv3 寫入使用者的「使用者名稱」，未儲存。"
                                        << "ed_v3wuser";
    QTest::newRow("short write passphrase")
        << "ops" << good << good << "admin" << "short" << "SNMPv3 寫入使用者的「認證密碼」至少需要 8 個字元，未儲存。"
        << "ed_v3wauthpass";
}

// A user without a name or with a passphrase shorter than SNMPv3 takes is
// refused, the field named; nothing is written and the row stays in editing.
void TestSwitchWindow::v3UserFieldsAreChecked()
{
    QFETCH(QString, readName);
    QFETCH(QString, readAuth);
    QFETCH(QString, readPriv);
    QFETCH(QString, writeName);
    QFETCH(QString, writeAuth);
    QFETCH(QString, message);
    QFETCH(QString, focused);
    ConsoleUnderTest c;
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    QTest::mouseClick(c.find<QPushButton>("nav_insert", &w), Qt::LeftButton);
    QTest::keyClicks(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.5"));
    c.find<QRadioButton>("rb_snmpv3", &w)->click();
    typeUser(c, w, "", readName, "authPriv", "SHA-256", readAuth, "AES", readPriv);
    c.find<QCheckBox>("chk_v3write", &w)->click();
    typeUser(c, w, "w", writeName, "authNoPriv", "SHA", writeAuth, "AES", QString());
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QVERIFY(error->seen);
    QCOMPARE(error->title, QStringLiteral("錯誤"));
    QCOMPARE(error->text, message);
    QCOMPARE(w.state(), State::Insert);
    QCOMPARE(w.focusWidget() ? w.focusWidget()->objectName() : QString(), focused);
    QCOMPARE(c.count("mv_switchip_tbl"), 0);
    QCOMPARE(c.count("mv_swusm_tbl"), 0);
    w.close();
}

void TestSwitchWindow::v3PassphraseThatCannotReachTheToolsIsRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("message");
    const QString auth = QStringLiteral("SNMPv3 讀取使用者的「認證密碼」含有 NUL 或換行字元，無法交給 SNMP 工具使用，未儲存。");
    const QString priv = QStringLiteral("SNMPv3 讀取使用者的「加密密碼」含有 NUL 或換行字元，無法交給 SNMP 工具使用，未儲存。");
    QTest::newRow("NUL in the authentication passphrase")
        << "ed_v3authpass" << QString::fromUtf8("Auth-\0Phrase", 12) << auth;
    QTest::newRow("line feed in the privacy passphrase") << "ed_v3privpass" << "Priv-Phrase\nsecond line" << priv;
    QTest::newRow("carriage return in the privacy passphrase") << "ed_v3privpass" << "Priv-Phrase\r" << priv;
}

// A passphrase pasted with a NUL or a line end could not reach the walk and
// set tools whole: refused, the field named, nothing written.
void TestSwitchWindow::v3PassphraseThatCannotReachTheToolsIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, message);
    ConsoleUnderTest c;
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    QTest::mouseClick(c.find<QPushButton>("nav_insert", &w), Qt::LeftButton);
    QTest::keyClicks(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.5"));
    c.find<QRadioButton>("rb_snmpv3", &w)->click();
    typeUser(c, w, "", "ops", "authPriv", "SHA-256", "Auth-Phrase", "AES", "Priv-Phrase");
    c.find<QLineEdit>(qPrintable(field), &w)->setText(pasted);
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QVERIFY(error->seen);
    QCOMPARE(error->text, message);
    QCOMPARE(w.state(), State::Insert);
    QCOMPARE(w.focusWidget() ? w.focusWidget()->objectName() : QString(), field);
    QCOMPARE(c.count("mv_switchip_tbl"), 0);
    QCOMPARE(c.count("mv_swusm_tbl"), 0);
    w.close();
}

// Saved users: passphrases protected (never plain in the file), shown masked
// when the switch is shown again; back to communities clears them and the
// switch's communities are used again.
void TestSwitchWindow::v3UsersStoredProtectedShownMaskedAndCleared()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    auto& main = c.start();
    {
        Tfmswitchip w(main);
        w.show();
        c.find<QRadioButton>("rb_snmpv3", &w)->click();
        QCOMPARE(w.state(), State::Edit);
        typeUser(c, w, "", "ops", "authPriv", "SHA-256", "Auth-Phrase-1", "AES-256", "Priv-Phrase-2", "vlan20");
        c.find<QCheckBox>("chk_v3write", &w)->click();
        typeUser(c, w, "w", "admin", "authNoPriv", "SHA", "Write-Phrase-3", "AES", QString());
        QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
        QCOMPARE(w.state(), State::Browse);
    }
    QCOMPARE(storedUsers(c, "10.0.0.1"),
             QStringList({"read ops authPriv SHA-256 protected Auth-Phrase-1 AES-256 protected Priv-Phrase-2 'vlan20'",
                          "write admin authNoPriv SHA protected Write-Phrase-3 AES - ''"}));
    // The community stays stored as it was, for a return to it.
    QCOMPARE(c.reveal(c.switchRow("10.0.0.1")->text("switch_snmplogin")), std::string("public"));
    const store::Credentials credentials(c.box.keyPath());
    snmp::UsmUser ops{"ops", snmp::SecurityLevel::authPriv, snmp::AuthProtocol::sha256, "Auth-Phrase-1",
                      snmp::PrivProtocol::aes256, "Priv-Phrase-2", "vlan20"};
    QVERIFY(store::readSecurity(*c.db, credentials, *c.switchRow("10.0.0.1")) == snmp::SnmpSecurity(ops));

    {
        Tfmswitchip w(main);
        w.show();
        QVERIFY(c.find<QRadioButton>("rb_snmpv3", &w)->isChecked());
        QVERIFY(c.find<QCheckBox>("chk_v3write", &w)->isChecked());
        QCOMPARE(c.find<QLineEdit>("ed_v3user", &w)->text(), QStringLiteral("ops"));
        QCOMPARE(c.find<QComboBox>("cb_v3priv", &w)->currentText(), QStringLiteral("AES-256"));
        QCOMPARE(c.find<QLineEdit>("ed_v3context", &w)->text(), QStringLiteral("vlan20"));
        QCOMPARE(c.find<QLineEdit>("ed_v3authpass", &w)->text(), QStringLiteral("Auth-Phrase-1"));
        QCOMPARE(c.find<QLineEdit>("ed_v3authpass", &w)->displayText(), QString(13, QLatin1Char('*')));
        QCOMPARE(c.find<QLineEdit>("ed_v3privpass", &w)->displayText(), QString(13, QLatin1Char('*')));
        QCOMPARE(c.find<QLineEdit>("ed_v3wuser", &w)->text(), QStringLiteral("admin"));
        QCOMPARE(c.find<QComboBox>("cb_v3wlevel", &w)->currentText(), QStringLiteral("authNoPriv"));
        QVERIFY(!c.find<QLineEdit>("ed_v3wprivpass", &w)->isVisibleTo(&w));
        QCOMPARE(w.state(), State::Browse);

        // Without the write user, then back to the communities.
        c.find<QCheckBox>("chk_v3write", &w)->click();
        QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
        QCOMPARE(storedUsers(c, "10.0.0.1").size(), 1);
        QVERIFY(store::writeSecurity(*c.db, credentials, *c.switchRow("10.0.0.1")) == snmp::SnmpSecurity(ops));
        c.find<QRadioButton>("rb_snmpv2", &w)->click();
        QCOMPARE(c.find<QLineEdit>("ed_snmplogin", &w)->text(), QStringLiteral("public"));
        QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
        QCOMPARE(w.state(), State::Browse);
    }
    QCOMPARE(c.count("mv_swusm_tbl"), 0);
    QVERIFY(store::readSecurity(*c.db, credentials, *c.switchRow("10.0.0.1")) == snmp::SnmpSecurity("public"));
    QVERIFY(store::writeSecurity(*c.db, credentials, *c.switchRow("10.0.0.1")) == snmp::SnmpSecurity("private"));
    // The passphrases are in neither the file nor its log.
    c.db.reset();
    for (const std::string& file : {c.box.databasePath(), c.box.databasePath() + "-wal"}) {
        const std::string bytes = fileBytes(file);
        for (const char* secret : {"Auth-Phrase-1", "Priv-Phrase-2", "Write-Phrase-3"})
            QVERIFY2(bytes.find(secret) == std::string::npos, (file + " holds " + secret).c_str());
    }
}

// The users belong to the switch: a new address takes them along, none stay
// under the old one.
void TestSwitchWindow::v3UsersFollowTheAddress()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    const store::Credentials credentials(c.box.keyPath());
    snmp::UsmUser ops;
    ops.name = "ops";
    ops.level = snmp::SecurityLevel::noAuthNoPriv;
    store::saveSwitchUsers(*c.db, credentials, "10.0.0.1", {ops, std::nullopt});
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    retype(c.find<QLineEdit>("ed_ip", &w), QStringLiteral("10.0.0.9"));
    auto question = answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QVERIFY(question->seen);
    QCOMPARE(w.state(), State::Browse);
    QCOMPARE(storedUsers(c, "10.0.0.1"), QStringList());
    QCOMPARE(storedUsers(c, "10.0.0.9"), QStringList({"read ops noAuthNoPriv SHA-256 - AES - ''"}));
    w.close();
}

// A file of the last release that the service has not upgraded yet has no
// user table: SNMPv3 is refused with a message, communities are saved as ever.
void TestSwitchWindow::v3NeedsTheUpgradedFile()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    c.db->execScript("DROP TABLE mv_swusm_tbl");
    auto& main = c.start();
    Tfmswitchip w(main);
    w.show();
    QVERIFY(c.find<QRadioButton>("rb_snmpv2", &w)->isChecked());
    c.find<QRadioButton>("rb_snmpv3", &w)->click();
    typeUser(c, w, "", "ops", "noAuthNoPriv", "SHA", QString(), "AES", QString());
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QVERIFY(error->seen);
    QVERIFY2(error->text.startsWith(QStringLiteral("資料庫的結構版本較舊，還不能儲存 SNMPv3 使用者，未儲存。")),
             qPrintable(error->text));
    QCOMPARE(w.state(), State::Edit);
    c.find<QRadioButton>("rb_snmpv2", &w)->click();
    retype(c.find<QLineEdit>("ed_name", &w), QStringLiteral("b"));
    QTest::mouseClick(c.find<QPushButton>("nav_post", &w), Qt::LeftButton);
    QCOMPARE(w.state(), State::Browse);
    QCOMPARE(c.switchRow("10.0.0.1")->text("switch_name"), std::string("b"));
    // Removing the switch still works without the table.
    answerNextModal(QMessageBox::Yes);
    QTest::mouseClick(c.find<QPushButton>("nav_delete", &w), Qt::LeftButton);
    QCOMPARE(c.count("mv_switchip_tbl"), 0);
    w.close();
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
