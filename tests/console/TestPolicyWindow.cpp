// The policy settings window, driven offscreen over a fresh database per test.

#include "ConsoleTestSupport.h"

#include "ConsoleLook.h"
#include "Tfmswpolicy.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <limits>

using namespace tarnwick;
using namespace tarnwick::testutils;
using console::Tfmswpolicy;

namespace {

// Each test builds one of these on its stack, fills c.db with rows and then calls open(). Members
// are destroyed in reverse order, so the policy window goes before the main window it was
// constructed with.
struct Policy {
    ConsoleUnderTest c;
    std::unique_ptr<Tfmswpolicy> window;

    // Starts the main window on the first call only, so rows added before that call are already in
    // the database when it comes up. A further call builds a new policy window and destroys the
    // earlier one. The reference returned before, and every widget pointer taken from the old
    // window, are dead from then on.
    Tfmswpolicy& open(const std::string& ip)
    {
        if (!c.window)
            c.start();
        window = std::make_unique<Tfmswpolicy>(*c.window);
        window->Load(ip);
        window->show();
        return *window;
    }
    // The lookup is given the current policy window each time, so a find() after a second open()
    // reaches the new window's widgets.
    template <class T>
    T* find(const char* name) const
    {
        return c.find<T>(name, window.get());
    }
    QTableWidget* grid() const { return find<QTableWidget>("grid_listmac"); }
    // Works for push buttons and check boxes alike, since both are QAbstractButton. A click that
    // opens a modal box returns only once that box is closed, so the answer to it has to be
    // prepared before the click.
    void click(const char* name) const { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    // Both keys are needed because the same MAC may be listed under several switches. The row must
    // exist: the query result is dereferenced at once.
    store::Row listRow(const std::string& ip, const std::string& mac) const
    {
        return *c.db->queryOne("select * from mv_listmac_tbl where list_switchip=:ip and list_devmac=:mac",
                               {{":ip", ip}, {":mac", mac}});
    }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is no test
// of its own; it fills the table for the slot of the same name, which then runs once per row. Each
// run makes its own database, so no slot depends on what another one stored.
class TestPolicyWindow : public QObject {
    Q_OBJECT

private slots:
    void menuOpensTheWindowForTheSelectedSwitch();
    void loadFillsTheControls();
    void coupling_data();
    void coupling();
    void storedPortWithoutMailLoadsAndSavesBoth();
    void thresholds_data();
    void thresholds();
    void mistypedThresholdIsRefused_data();
    void mistypedThresholdIsRefused();
    void macBoundTwiceIsListedOnce();
    void saveKeepsWhatASweepWroteMeanwhile();
    void noMacSeenShowsOnlyTheHeader();
    void gridEditsAreSavedTrimmed();
    void longHostNameIsKeptWhole();
    void applyThenCancel();
    void okSavesAndCloses();
    void saveOnReadOnlyFileLosesNothing();
    void switchSavedWithBlanksByAnOlderRelease();
};

void TestPolicyWindow::menuOpensTheWindowForTheSelectedSwitch()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    addSwitch(*c.db, "10.0.0.2", std::string("b"));
    auto& main = c.start();
    clickListRow(c.find<QListWidget>("listname_ip"), 1);
    QString title, shown;
    // Registered before the menu command is triggered, because trigger() does not return while the
    // modal window is open. The handler copies what it needs and then clicks Cancel, which is what
    // lets trigger() return.
    auto seen = inNextModalWindow([&](QDialog* w) {
        title = w->windowTitle();
        shown = w->findChild<QLabel*>("st_switch")->text();
        w->findChild<QPushButton*>("bt_cancel")->click();
    });
    main.findChild<QAction*>("N3")->trigger();
    QVERIFY(*seen);
    QCOMPARE(title, QStringLiteral("規則設定"));
    QCOMPARE(shown, QStringLiteral("10.0.0.2"));
}

void TestPolicyWindow::loadFillsTheControls()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    // There is no condition on the address, as this test has a single switch in the table.
    p.c.db->exec("update mv_switchip_tbl set switch_tx=1500, switch_rx=70, switch_export='1, 3', "
                 "switch_isfport='N', switch_isfmail='Y'");
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "192.168.0.1", std::string("pc"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:02", "", std::nullopt);
    p.c.db->exec("update mv_listmac_tbl set list_isjoin='Y' where list_devmac='00:00:00:00:00:02'");
    addListMac(*p.c.db, "10.0.0.9", "00:00:00:00:00:03", "", std::string("other switch"));
    // Only the first device is bound to a port. The second must be listed all the same, from the
    // MAC list alone.
    addBinding(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "1");
    p.open("10.0.0.1");
    QCOMPARE(p.find<QLabel>("st_switch")->text(), QStringLiteral("10.0.0.1"));
    QCOMPARE(p.find<QLineEdit>("IE_ftx")->text(), QStringLiteral("1500"));
    QCOMPARE(p.find<QLineEdit>("IE_frx")->text(), QStringLiteral("70"));
    QCOMPARE(p.find<QLineEdit>("ed_export")->text(), QStringLiteral("1, 3"));
    QVERIFY(!p.find<QCheckBox>("chk_isfport")->isChecked());
    QVERIFY(p.find<QCheckBox>("chk_isfmail")->isChecked());
    // These two flags are not part of the update above, so they show what a newly added switch
    // holds.
    QVERIFY(!p.find<QCheckBox>("chk_swisport")->isChecked());
    QVERIFY(!p.find<QCheckBox>("chk_swismail")->isChecked());

    QTableWidget* g = p.grid();
    QStringList headers;
    for (int col = 0; col < g->columnCount(); ++col)
        headers << g->horizontalHeaderItem(col)->text();
    QCOMPARE(headers, QStringList({"v允許", "MAC位址", "IP位址", "設備名稱"}));
    // At least the design widths (they grow with the font); a MAC address is never cut.
    const int design[] = {60, 120, 120, 300};
    // The design widths are lower bounds, not exact values, so the check holds with whatever font
    // the run finds.
    for (int col = 0; col < 4; ++col)
        QVERIFY(g->columnWidth(col) >= design[col]);
    QVERIFY(g->columnWidth(3) > g->columnWidth(2));
    // Measured with the grid's own font, with 8 pixels on top of the text for the cell's margins.
    QVERIFY(g->columnWidth(1) >= g->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00:00:01")) + 8);
    QCOMPARE(g->rowCount(), 2);
    QCOMPARE(g->item(0, Tfmswpolicy::kMac)->text(), QStringLiteral("00:00:00:00:00:01"));
    QCOMPARE(g->item(0, Tfmswpolicy::kIp)->text(), QStringLiteral("192.168.0.1"));
    QCOMPARE(g->item(0, Tfmswpolicy::kHost)->text(), QStringLiteral("pc"));
    QCOMPARE(g->item(0, Tfmswpolicy::kJoin)->checkState(), Qt::Unchecked);
    QCOMPARE(g->item(1, Tfmswpolicy::kJoin)->checkState(), Qt::Checked);
    QVERIFY(g->item(0, Tfmswpolicy::kJoin)->flags() & Qt::ItemIsUserCheckable);
    // The MAC is what a row is looked up by, so it is the column that must refuse editing, while
    // the address and the name accept it.
    QVERIFY(!(g->item(0, Tfmswpolicy::kMac)->flags() & Qt::ItemIsEditable));
    QVERIFY(g->item(0, Tfmswpolicy::kIp)->flags() & Qt::ItemIsEditable);
    QVERIFY(g->item(0, Tfmswpolicy::kHost)->flags() & Qt::ItemIsEditable);
}

// Two pairs of boxes follow the same rule, so one test body serves both. Each row names the box
// that shuts the port and the mail box tied to it.
void TestPolicyWindow::coupling_data()
{
    QTest::addColumn<QString>("lockPort");
    QTest::addColumn<QString>("mail");
    QTest::newRow("traffic") << "chk_isfport" << "chk_isfmail";
    QTest::newRow("unlisted MAC") << "chk_swisport" << "chk_swismail";
}

// Walks one pair through its states: mail alone can be toggled, port on forces mail on, and port
// off leaves mail on but free to change again. The clicks build on each other, so their order
// matters.
void TestPolicyWindow::coupling()
{
    QFETCH(QString, lockPort);
    QFETCH(QString, mail);
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    p.open("10.0.0.1");
    // qPrintable points into a temporary that lives until the end of this statement, which is long
    // enough for the lookup but not for keeping the pointer.
    auto* port = p.find<QCheckBox>(qPrintable(lockPort));
    auto* mailBox = p.find<QCheckBox>(qPrintable(mail));
    // Mail alone can be switched on and off.
    QTest::mouseClick(mailBox, Qt::LeftButton);
    QVERIFY(mailBox->isChecked());
    QTest::mouseClick(mailBox, Qt::LeftButton);
    QVERIFY(!mailBox->isChecked());
    // Shutting the port brings the mail with it, and the mail cannot be taken away.
    QTest::mouseClick(port, Qt::LeftButton);
    QVERIFY(port->isChecked());
    QVERIFY(mailBox->isChecked());
    QTest::mouseClick(mailBox, Qt::LeftButton);
    QVERIFY(mailBox->isChecked());
    // Unchecking the port leaves the mail as it is.
    QTest::mouseClick(port, Qt::LeftButton);
    QVERIFY(!port->isChecked());
    QVERIFY(mailBox->isChecked());
    QTest::mouseClick(mailBox, Qt::LeftButton);
    QVERIFY(!mailBox->isChecked());
}

// Stores combinations the window itself does not let a user make: a port flag set while its mail
// flag is 'N' or NULL. Loading has to raise the mail box along with the port box.
void TestPolicyWindow::storedPortWithoutMailLoadsAndSavesBoth()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    // 'yes' stands here beside 'Y' so that reading a flag that is not exactly the letter Y is
    // covered too.
    p.c.db->exec("update mv_switchip_tbl set switch_isport='Y', switch_ismail='N', switch_isfport='yes', "
                 "switch_isfmail=NULL");
    p.open("10.0.0.1");
    QVERIFY(p.find<QCheckBox>("chk_swisport")->isChecked());
    QVERIFY(p.find<QCheckBox>("chk_swismail")->isChecked());
    QVERIFY(p.find<QCheckBox>("chk_isfport")->isChecked());
    QVERIFY(p.find<QCheckBox>("chk_isfmail")->isChecked());
    // Nothing was edited, yet saving must bring all four flags to the plain 'Y', including the one
    // stored as 'yes' and the one stored as NULL.
    p.click("bt_apply");
    const auto row = p.c.switchRow("10.0.0.1");
    for (const char* flag : {"switch_isport", "switch_ismail", "switch_isfport", "switch_isfmail"})
        QCOMPARE(row->text(flag), std::string("Y"));
}

// A fraction is rounded to the nearest whole number and an exact half goes to the even neighbour:
// 12.5 lies between 12 and 13 and gives 12, while 13.5 lies between 13 and 14 and gives 14.
void TestPolicyWindow::thresholds_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("saved");
    QTest::newRow("12.5 to the even 12") << "12.5" << qint64(12);
    QTest::newRow("13.5 to the even 14") << "13.5" << qint64(14);
    QTest::newRow("12.51 up") << "12.51" << qint64(13);
    QTest::newRow("12.4999 down") << "12.4999" << qint64(12);
    QTest::newRow("whole") << "2000000" << qint64(2000000);
    QTest::newRow("a literal 0") << "0" << qint64(0);
    // The same rule at the bottom of the range: 0.5 is halfway between 0 and 1, and 0 is the even
    // one.
    QTest::newRow("a half below one") << "0.5" << qint64(0);
    QTest::newRow("no whole part") << ".7" << qint64(1);
    QTest::newRow("blanks around") << " 300 " << qint64(300);
    // A double cannot hold this value; the nearest one is 9223372036854775808, already out of
    // range. The text must therefore be read without passing through floating point.
    QTest::newRow("the largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    // Halfway between ...806 and ...807, so the even 9223372036854775806 is expected and the
    // result still fits in 64 bits.
    QTest::newRow("a half below the largest, to even")
        << "9223372036854775806.5" << qint64(9223372036854775806);
}

// Types the same text into both boxes, applies it, and checks three places in turn: the stored
// row, the boxes after the save, and a window opened anew.
void TestPolicyWindow::thresholds()
{
    QFETCH(QString, typed);
    QFETCH(qint64, saved);
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    // Both columns start at 99, a value no data row expects, so a save that wrote nothing cannot
    // pass.
    p.c.db->exec("update mv_switchip_tbl set switch_tx=99, switch_rx=99");
    p.open("10.0.0.1");
    retype(p.find<QLineEdit>("IE_ftx"), typed);
    retype(p.find<QLineEdit>("IE_frx"), typed);
    p.click("bt_apply");
    const auto row = p.c.switchRow("10.0.0.1");
    QCOMPARE(row->integer("switch_tx"), saved);
    QCOMPARE(row->integer("switch_rx"), saved);
    // After "套用" the boxes show what the database holds.
    QCOMPARE(p.find<QLineEdit>("IE_ftx")->text(), QString::number(saved));
    QCOMPARE(p.find<QLineEdit>("IE_frx")->text(), QString::number(saved));
    // Shown again in the shortest form.
    p.open("10.0.0.1");
    // find() now looks in the window made by the second open(), so this text was read back from
    // the database and is not left over from typing.
    QCOMPARE(p.find<QLineEdit>("IE_ftx")->text(), QString::number(saved));
}

// The thirteen texts are all tried in the TX box. The RX box gets two of the same kind, enough to
// show that the message names the box at fault.
void TestPolicyWindow::mistypedThresholdIsRefused_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    const struct {
        const char* name;
        const char* text;
    } mistyped[] = {{"letters", "abc"},
                    {"decimal comma", "1,0"},
                    {"hexadecimal", "0x10"},
                    {"infinity", "inf"},
                    {"grouped by a blank", "5 000"},
                    {"beyond 64 bits", "99999999999999999999"},
                    {"rounds beyond 64 bits", "9223372036854775807.5"},
                    {"negative", "-5"},
                    {"negative half", "-2.5"},
                    {"empty", ""},
                    {"number then text", "12abc"},
                    {"exponent", "1e3"},
                    {"a point alone", "."}};
    // "rounds beyond 64 bits" is a half above the largest value: 9223372036854775807 is odd, so
    // the half goes up to ...808, which no longer fits. "negative half" would round to -2 and is
    // refused for its sign.
    for (const auto& m : mistyped) {
        QTest::newRow(qPrintable(QStringLiteral("TX %1").arg(QString::fromUtf8(m.name))))
            << "IE_ftx" << "TX超過" << QString::fromUtf8(m.text);
    }
    QTest::newRow("RX negative") << "IE_frx" << "RX超過" << "-5";
    QTest::newRow("RX letters") << "IE_frx" << "RX超過" << "abc";
}

// One bad threshold must block the whole save, not just its own column. The other controls are
// therefore changed to valid values first, and the stored rows are compared before and after each
// attempt.
void TestPolicyWindow::mistypedThresholdIsRefused()
{
    QFETCH(QString, box);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    p.c.db->exec("update mv_switchip_tbl set switch_tx=99, switch_rx=98, switch_export='1'");
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "", std::nullopt);
    auto& w = p.open("10.0.0.1");
    // One switch row joined with one MAC row gives a single row, so before[0] holds the complete
    // stored state of both tables.
    const store::Rows before = p.c.db->query("select * from mv_switchip_tbl, mv_listmac_tbl");
    // Everything else is changed as well: none of it may be saved.
    retype(p.find<QLineEdit>("IE_ftx"), QStringLiteral("500"));
    retype(p.find<QLineEdit>("IE_frx"), QStringLiteral("600"));
    p.click("chk_isfport");
    p.click("chk_swisport");
    retype(p.find<QLineEdit>("ed_export"), QStringLiteral("2,3"));
    p.grid()->item(0, Tfmswpolicy::kJoin)->setCheckState(Qt::Checked);
    // Typed last, replacing the valid 500 or 600 in the box under test, so this box is the only
    // thing wrong.
    retype(p.find<QLineEdit>(qPrintable(box)), typed);

    for (const char* button : {"bt_apply", "bt_ok"}) {
        // Set up before the click, since the error box is modal and would otherwise hold the click
        // without an answer.
        auto error = answerNextModal();
        p.click(button);
        QVERIFY2(error->seen, button);
        QCOMPARE(error->title, QStringLiteral("錯誤"));
        QVERIFY2(error->text.contains(field), qPrintable(error->text));
        // The message quotes the text exactly as typed. For the empty row this means a pair of
        // brackets with nothing between them.
        QVERIFY2(error->text.contains(QStringLiteral("「%1」").arg(typed)), qPrintable(error->text));
        // Nothing saved, the window open, the text kept for correcting.
        QVERIFY(w.isVisible());
        QCOMPARE(p.find<QLineEdit>(qPrintable(box))->text(), typed);
        const store::Rows after = p.c.db->query("select * from mv_switchip_tbl, mv_listmac_tbl");
        QCOMPARE(after.size(), before.size());
        // Compares all columns of both tables, so a partial save of any of the changes above would
        // show.
        QVERIFY(after[0].values() == before[0].values());
    }
    // Corrected, it saves.
    retype(p.find<QLineEdit>(qPrintable(box)), QStringLiteral("700"));
    p.click("bt_ok");
    QVERIFY(!w.isVisible());
    const auto row = p.c.switchRow("10.0.0.1");
    QCOMPARE(row->integer(box == "IE_ftx" ? "switch_tx" : "switch_rx"), 700);
    // This flag was clicked before the two refused attempts. Its arriving now shows that a refusal
    // keeps the other edits as well as the mistyped text.
    QCOMPARE(row->text("switch_isfport"), std::string("Y"));
}

// Two bindings for one MAC must not turn into two grid rows. With two rows, each would carry its
// own tick, and one could undo the other on saving.
void TestPolicyWindow::macBoundTwiceIsListedOnce()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "", std::string("twice"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:02", "", std::string("once"));
    p.c.db->exec("update mv_listmac_tbl set list_isjoin='Y'");
    // Seen behind two ports (a hub, or a port moved between two walks).
    addBinding(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "1");
    addBinding(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "2");
    addBinding(*p.c.db, "10.0.0.1", "00:00:00:00:00:02", "3");
    p.open("10.0.0.1");
    QTableWidget* g = p.grid();
    QStringList macs;
    for (int r = 0; r < g->rowCount(); ++r)
        macs << g->item(r, Tfmswpolicy::kMac)->text();
    QCOMPARE(macs, QStringList({"00:00:00:00:00:01", "00:00:00:00:00:02"}));
    // Unticking its one line takes it off the allowed list.
    g->item(0, Tfmswpolicy::kJoin)->setCheckState(Qt::Unchecked);
    p.click("bt_apply");
    QCOMPARE(p.listRow("10.0.0.1", "00:00:00:00:00:01").text("list_isjoin"), std::string("N"));
    QCOMPARE(p.listRow("10.0.0.1", "00:00:00:00:00:02").text("list_isjoin"), std::string("Y"));
}

// A save must write only the cells the user changed, column by column and not row by row. Writing
// back all that the grid shows would put old addresses and names over the newer ones.
void TestPolicyWindow::saveKeepsWhatASweepWroteMeanwhile()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "10.0.0.11", std::string("old-1"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:02", "10.0.0.12", std::string("old-2"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:03", "10.0.0.13", std::nullopt);
    p.open("10.0.0.1");
    // While the window is open a sweep learns new addresses and names.
    p.c.db->exec("update mv_listmac_tbl set list_devip='10.9.9.' || substr(list_devmac, 16, 2), "
                 "list_devhost='swept-' || substr(list_devmac, 16, 2)");
    QTableWidget* g = p.grid();
    // The administrator ticks the first device and names the second.
    g->item(0, Tfmswpolicy::kJoin)->setCheckState(Qt::Checked);
    g->item(1, Tfmswpolicy::kHost)->setText(QStringLiteral("named"));
    p.click("bt_apply");
    const auto first = p.listRow("10.0.0.1", "00:00:00:00:00:01");
    QCOMPARE(first.text("list_isjoin"), std::string("Y"));
    QCOMPARE(first.text("list_devip"), std::string("10.9.9.01"));
    QCOMPARE(first.text("list_devhost"), std::string("swept-01"));
    const auto second = p.listRow("10.0.0.1", "00:00:00:00:00:02");
    QCOMPARE(second.text("list_isjoin"), std::string("N"));
    QCOMPARE(second.text("list_devip"), std::string("10.9.9.02"));
    // In this row the name was edited and the address was not, so the typed name wins over
    // swept-02 while the new address stays.
    QCOMPARE(second.text("list_devhost"), std::string("named"));
    const auto third = p.listRow("10.0.0.1", "00:00:00:00:00:03");
    QCOMPARE(third.text("list_devip"), std::string("10.9.9.03"));
    QCOMPARE(third.text("list_devhost"), std::string("swept-03"));
    // A second save writes nothing that was not changed since the first.
    p.c.db->exec("update mv_listmac_tbl set list_devhost='swept again'");
    // The first save stored "named", so it no longer counts as an edit. If it did, this save would
    // write it over "swept again".
    p.click("bt_apply");
    QCOMPARE(p.listRow("10.0.0.1", "00:00:00:00:00:02").text("list_devhost"), std::string("swept again"));
    QCOMPARE(p.listRow("10.0.0.1", "00:00:00:00:00:01").text("list_isjoin"), std::string("Y"));
}

// The only listed MAC belongs to another switch, so the grid is empty. The header must still show,
// and the switch's own settings must still be saved without any grid row.
void TestPolicyWindow::noMacSeenShowsOnlyTheHeader()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    addListMac(*p.c.db, "10.0.0.2", "00:00:00:00:00:01", "", std::nullopt);
    p.open("10.0.0.1");
    QCOMPARE(p.grid()->rowCount(), 0);
    QVERIFY(p.grid()->horizontalHeader()->isVisible());
    retype(p.find<QLineEdit>("ed_export"), QStringLiteral(" 2,4 ,x"));
    p.click("bt_apply");
    QCOMPARE(p.c.switchRow("10.0.0.1")->text("switch_export"), std::string(" 2,4 ,x"));  // as typed
}

// Covers three ways a cell changes: a real mouse click, text set on the item, and an editor still
// open when the save comes. Addresses and names lose their surrounding blanks on the way to the
// database.
void TestPolicyWindow::gridEditsAreSavedTrimmed()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    addSwitch(*p.c.db, "10.0.0.2", std::string("b"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "", std::nullopt);
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:02", "192.168.0.2", std::string("kept"));
    // The same MAC under a second switch: the save has to match on the switch address as well, or
    // this row would change too.
    addListMac(*p.c.db, "10.0.0.2", "00:00:00:00:00:01", "", std::string("other switch"));
    auto& w = p.open("10.0.0.1");
    QTableWidget* g = p.grid();
    // The check box column is ticked by a click.
    const QRect box = g->visualItemRect(g->item(0, Tfmswpolicy::kJoin));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(box.left() + 10, box.center().y()));
    QCOMPARE(g->item(0, Tfmswpolicy::kJoin)->checkState(), Qt::Checked);
    g->item(0, Tfmswpolicy::kIp)->setText(QStringLiteral("  10.1.1.1 "));
    // The name is still being typed when the window saves.
    g->setCurrentCell(0, Tfmswpolicy::kHost);
    g->editItem(g->item(0, Tfmswpolicy::kHost));
    // While a cell is being edited, its line edit is a child of the grid's viewport.
    auto* editor = g->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QVERIFY(g->isPersistentEditorOpen(g->currentIndex()) || editor->isVisible());
    QTest::keyClicks(editor, QStringLiteral(" "));
    editor->insert(QStringLiteral("印表機"));  // as an input method gives it
    QTest::keyClicks(editor, QStringLiteral(" "));
    // Called directly, so that no mouse click takes the focus from the editor and closes it first.
    // The save itself must pick up the text still being typed.
    w.bt_applyClick();
    const auto first = p.listRow("10.0.0.1", "00:00:00:00:00:01");
    QCOMPARE(first.text("list_isjoin"), std::string("Y"));
    QCOMPARE(first.text("list_devip"), std::string("10.1.1.1"));
    QCOMPARE(first.text("list_devhost"), std::string("印表機"));
    const auto second = p.listRow("10.0.0.1", "00:00:00:00:00:02");
    QCOMPARE(second.text("list_isjoin"), std::string("N"));
    QCOMPARE(second.text("list_devhost"), std::string("kept"));
    QCOMPARE(p.listRow("10.0.0.2", "00:00:00:00:00:01").text("list_devhost"), std::string("other switch"));
    QCOMPARE(p.listRow("10.0.0.2", "00:00:00:00:00:01").text("list_isjoin"), std::string("N"));
}

void TestPolicyWindow::longHostNameIsKeptWhole()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    std::string longName;
    // The ten pieces with one digit have 8 characters and the other thirty have 9, which makes 350
    // characters, or 830 bytes in UTF-8.
    for (int i = 0; i < 40; ++i)
        longName += "研發部伺服器-" + std::to_string(i);  // far wider than the column, over 255 characters
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "", longName);
    p.open("10.0.0.1");
    QTableWidgetItem* name = p.grid()->item(0, Tfmswpolicy::kHost);
    QCOMPARE(name->text(), QString::fromStdString(longName));
    // Makes sure the name really is wider than its column; otherwise the test would prove nothing
    // about names that are cut on screen.
    QVERIFY(p.grid()->fontMetrics().horizontalAdvance(name->text()) > p.grid()->columnWidth(Tfmswpolicy::kHost));
    p.click("bt_apply");
    QCOMPARE(p.listRow("10.0.0.1", "00:00:00:00:00:01").text("list_devhost"), longName);
}

// What was applied before stays, and what was typed after it is dropped by Cancel. Both the switch
// row and a grid row are checked, since they are stored in different tables.
void TestPolicyWindow::applyThenCancel()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "", std::nullopt);
    auto& w = p.open("10.0.0.1");
    retype(p.find<QLineEdit>("IE_ftx"), QStringLiteral("100"));
    p.click("chk_swisport");
    p.grid()->item(0, Tfmswpolicy::kIp)->setText(QStringLiteral("10.2.2.2"));
    p.click("bt_apply");
    QVERIFY(w.isVisible());
    retype(p.find<QLineEdit>("IE_ftx"), QStringLiteral("555"));
    p.grid()->item(0, Tfmswpolicy::kIp)->setText(QStringLiteral("10.3.3.3"));
    p.click("bt_cancel");
    QVERIFY(!w.isVisible());
    // w may still be used here: Cancel only closes the window, and the Policy object goes on
    // owning it.
    QCOMPARE(w.result(), int(QDialog::Rejected));
    const auto row = p.c.switchRow("10.0.0.1");
    QCOMPARE(row->integer("switch_tx"), 100);
    QCOMPARE(row->text("switch_isport"), std::string("Y"));
    QCOMPARE(p.listRow("10.0.0.1", "00:00:00:00:00:01").text("list_devip"), std::string("10.2.2.2"));
}

void TestPolicyWindow::okSavesAndCloses()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    auto& w = p.open("10.0.0.1");
    retype(p.find<QLineEdit>("IE_frx"), QStringLiteral("42"));
    p.click("bt_ok");
    QVERIFY(!w.isVisible());
    QCOMPARE(p.c.switchRow("10.0.0.1")->integer("switch_rx"), 42);
}

// A failed save must leave both sides as they were: the typed text in the open window and the old
// values in the file.
void TestPolicyWindow::saveOnReadOnlyFileLosesNothing()
{
    Policy p;
    addSwitch(*p.c.db, "10.0.0.1", std::string("a"));
    addListMac(*p.c.db, "10.0.0.1", "00:00:00:00:00:01", "10.0.0.50", std::string("saved"));
    p.c.db->exec("update mv_switchip_tbl set switch_tx=10");
    // Declared after p and therefore destroyed before it, while the database file is still in
    // place.
    ReadOnlyFiles readOnly({p.c.box.databasePath()});
    auto& w = p.open("10.0.0.1");
    retype(p.find<QLineEdit>("IE_ftx"), QStringLiteral("77"));
    p.grid()->item(0, Tfmswpolicy::kHost)->setText(QStringLiteral("typed"));
    auto error = answerNextModal();
    p.click("bt_ok");
    QVERIFY(error->seen);
    QCOMPARE(error->icon, QMessageBox::Critical);
    // These are SQLite's own words for the failed write, so the user sees the real cause and not
    // just a general message.
    QVERIFY2(error->text.contains(QStringLiteral("readonly database")), qPrintable(error->text));
    // The window stays open with what was typed; the stored values are as they were.
    QVERIFY(w.isVisible());
    QCOMPARE(p.find<QLineEdit>("IE_ftx")->text(), QStringLiteral("77"));
    QCOMPARE(p.c.switchRow("10.0.0.1")->integer("switch_tx"), 10);
    QCOMPARE(p.listRow("10.0.0.1", "00:00:00:00:00:01").text("list_devhost"), std::string("saved"));
}

int main(int argc, char* argv[])
{
    Sandbox runtime;
    // Has to run before QApplication is constructed, because Qt chooses its platform plugin at
    // that point. The sandbox is declared first so that it outlasts the application.
    prepareOffscreenRun(runtime.path());
    QApplication app(argc, argv);
    console::setUpConsoleApplication(app);
    TestPolicyWindow test;
    // qExec returns the number of failed tests, so the process ends with 0 only if all of them
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "TestPolicyWindow.moc"

// An older release saved the address as typed: the window finds the switch
// under the address the main window shows, and saves its rules.
void TestPolicyWindow::switchSavedWithBlanksByAnOlderRelease()
{
    Policy p;
    addSwitch(*p.c.db, " 10.0.0.1\t ", std::string("a"));
    p.c.db->exec("update mv_switchip_tbl set switch_rx=7");
    auto& w = p.open("10.0.0.1");
    QCOMPARE(p.find<QLineEdit>("IE_frx")->text(), QStringLiteral("7"));
    retype(p.find<QLineEdit>("IE_frx"), QStringLiteral("42"));
    // No box is expected. This is set up so that an error box, should one come, is answered and
    // reported instead of blocking the click.
    auto error = answerNextModal();
    p.click("bt_ok");
    QVERIFY2(!error->seen, qPrintable(error->text));
    QVERIFY(!w.isVisible());
    // Read without a condition on the address, since the stored one may still carry its blanks.
    // The table holds a single switch.
    QCOMPARE(p.c.db->queryOne("select switch_rx from mv_switchip_tbl")->integer("switch_rx"), 42);
}
