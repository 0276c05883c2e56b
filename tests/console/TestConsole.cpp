// The console's main window, driven offscreen over a fresh database per test.

#include "ConsoleTestSupport.h"

#include "ConsoleAccess.h"
#include "ConsoleLook.h"
#include "Credentials.h"
#include "Database.h"
#include "PopupMessage.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "SimSwitch.h"
#include "SwitchSecurity.h"
#include "Tfmtarnwick.h"

#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>

#include <QSet>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::testutils;
using console::Tfmtarnwick;

namespace {

// Both shades are compared exactly, against grid foregrounds and the chart's series colours.
// Qt::green would not match the first one: it is (0, 255, 0), while this one has 128 in the green
// channel.
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

// One console over its own sandbox database.
struct Console {
    // The order of the members matters. box comes first because db is made from it, and window
    // comes last because members are destroyed in reverse order: the window goes while the tool
    // runner it was given, the test's database handle and the sandbox still exist.
    Sandbox box;
    std::unique_ptr<store::Database> db = box.makeDatabase();
    snmp::ProcessToolRunner tools;
    std::unique_ptr<Tfmtarnwick> window;

    // Rows a test adds before this call are in the tables when the window first reads them. Rows
    // added afterwards show up once the window queries again, through Refresh, the log's query
    // button or a click on a switch.
    Tfmtarnwick& start()
    {
        // Both folders are handed over with a trailing slash. Tests that need their own set tool
        // build the window themselves with another second folder instead of calling start().
        window = std::make_unique<Tfmtarnwick>(box.path().string() + "/", binaryFolder() + "/", tools);
        window->show();
        // A window that is not exposed in time gives a warning and no failure, so the test still
        // runs on. The test that grabs painted pixels is the one that leans on this wait.
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the window was not exposed");
        return *window;
    }
    template <class T>
    T* find(const char* name) const
    {
        // findChild() gives null for an unknown name and also for a control of that name with
        // another class. Either way qFatal() ends the whole run rather than one test, so callers
        // can use the result without a null check.
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no control named %s", name);
        return widget;
    }
    QTableView* grid(const char* name) const { return find<QTableView>(name); }
    QLineSeries* series(int index) const
    {
        // Index 0 is the receive series and index 1 the transmit series, as chartPointsAndLabels
        // checks by their names. The index must be in range, since at() does not tolerate a
        // missing entry.
        return qobject_cast<QLineSeries*>(find<QChartView>("Chart1")->chart()->series().at(index));
    }
};

// Finds a column by the exact title the user sees, so the tests don't depend on column positions.
// In wwDBGrid3, for example, "Port ID" is column 2 and is not confused with "Port" in column 1. An
// unknown title ends the run, which is why nothing is returned after the loop.
int columnTitled(QTableView* grid, const QString& title)
{
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        if (grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title)
            return c;
    }
    qFatal("no column titled %s", qPrintable(title));
}

// Reads the display text, after the model's formatting: a stored rate of 1234567 comes back as
// "1,234,567" under the US English locale, not as the bare number.
QString cell(QTableView* grid, int row, const QString& title)
{
    return grid->model()->index(row, columnTitled(grid, title)).data().toString();
}

// The values come in row order, so one comparison with a list checks the content, the number of
// rows and the sorting together. A grid without rows gives an empty list.
QStringList column(QTableView* grid, const QString& title)
{
    QStringList values;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        values << cell(grid, r, title);
    return values;
}

// The text colour of a cell; invalid when the grid's default applies.
QColor textColour(QTableView* grid, int row, const QString& title)
{
    // A model without a colour of its own for the cell returns an invalid QVariant. That becomes
    // an invalid QColor, which equals QColor(), so a test can state "default colour" as a plain
    // comparison.
    const QVariant v = grid->model()->index(row, columnTitled(grid, title)).data(Qt::ForegroundRole);
    return v.isValid() ? v.value<QBrush>().color() : QColor();
}

QStringList titles(QTableView* grid)
{
    QStringList result;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        result << grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return result;
}

QStringList items(QListWidget* list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

QStringList items(QComboBox* box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

QList<qreal> xValues(QLineSeries* series)
{
    QList<qreal> xs;
    for (const QPointF& p : series->points())
        xs << p.x();
    return xs;
}

// Builds the x positions the chart is expected to use: the n-th point stands at 5 * n, counted
// from one. steps(4) is 5, 10, 15, 20 and steps(60) ends at 300, whatever the times of the samples
// are.
QList<qreal> steps(int count)
{
    QList<qreal> xs;
    for (int i = 1; i <= count; ++i)
        xs << 5.0 * i;
    return xs;
}

// Reads the block flag through the test's own connection, so it tells what is stored and not what
// the grid shows. The port ID must be given exactly as stored, blanks included. A missing row
// gives "(no row)", which can't be mistaken for a flag.
std::string flagOf(store::Database& db, const std::string& ip, const std::string& portId)
{
    auto row = db.queryOne("select sww_port_isblock from mv_swid_tbl where sww_ip=:ip and sww_port_id=:id",
                           {{":ip", ip}, {":id", portId}});
    return row ? row->text("sww_port_isblock") : "(no row)";
}

}  // namespace

// Qt Test runs the private slots in the order they are declared here and feeds a test from the
// slot of the same name with _data at its end. A test body that is not declared among these slots
// does not run.
class TestConsole : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. It puts the default locale back, because
    // rateFormat changes it for the whole process and grouped numbers in later tests would
    // otherwise follow the last row's locale.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void startUpShowsTheFirstOfThreeSwitches();
    void startUpWithoutSwitches();
    void startUpWithoutDatabase();
    void layoutAndMenu();
    void switchSelectionRefillsPortsAndChart();
    void refreshShowsNewRows();
    void databaseErrorIsShown();
    void statusColours_data();
    void statusColours();
    void blockedPortAndButton();
    void rateFormat_data();
    void rateFormat();
    void unblockReachesTheSwitch();
    void unblockRefusedBySwitchIsTold();
    void stateColumnHoldsTheLongestState();
    void unblockOutlivesTheWindow();
    void unblockKeepsTheCommunityOffTheCommandLine();
    void unblockGoesAsTheWriteUser();
    void unblockRefusedForTheUserIsTold();
    void unblockKeepsThePassphrasesOffTheCommandLineAndEnvironment();
    void pressWithoutClickShowsTheHighlightedSwitch();
    void selectedCellsKeepTheirColour();
    void typedPortIsTakenAsTyped();
    void unblockWithUnreadableCommunity();
    void portToMacLookups();
    void macLogShowsThe250Newest();
    void macLogFilters_data();
    void macLogFilters();
    void macLogStatusColoursAndNames();
    void macLogTitleClicksSort();
    void chartPointsAndLabels();
    void chartRunsWhenAPortIsPicked();
    void popupMessageKinds_data();
    void popupMessageKinds();
    void popupQuestionAnswers_data();
    void popupQuestionAnswers();
    void standardButtonsReadChinese_data();
    void standardButtonsReadChinese();
    void commonDatabaseFailuresInOneSentence_data();
    void commonDatabaseFailuresInOneSentence();
};

// Two of the three switches get ports, bindings and log entries, so a view that forgot to filter
// by the selected address would show a row too many. The port IDs also differ from the port
// numbers on the first switch, which exposes a mix-up of the two columns.
void TestConsole::startUpShowsTheFirstOfThreeSwitches()
{
    Console c;
    // Registered in this order; the addresses do not sort the same way.
    addSwitch(*c.db, "10.0.0.9", std::string("核心"));
    // An empty name and a missing one (the next row) are different in the table but look the same
    // in the list: the address followed by empty brackets.
    addSwitch(*c.db, "10.0.0.1", std::string(""));
    addSwitch(*c.db, "10.0.0.5", std::nullopt);
    addPort(*c.db, "10.0.0.9", "3", "1");
    addPort(*c.db, "10.0.0.9", "4", "2");
    addPort(*c.db, "10.0.0.1", "7", "7");
    addBinding(*c.db, "10.0.0.9", "00:00:00:00:00:01", "3");
    addBinding(*c.db, "10.0.0.1", "00:00:00:00:00:02", "7");
    addLog(*c.db, "10.0.0.9", "2026/03/01", "10:00:00", "00:00:00:00:00:01", "UP");
    addLog(*c.db, "10.0.0.1", "2026/03/01", "10:00:00", "00:00:00:00:00:02", "UP");
    addRx(*c.db, "10.0.0.9", "3", sampleMinute(1), 100);
    addTx(*c.db, "10.0.0.9", "3", sampleMinute(1) + ":00", 100);

    // The date is taken before and after start-up, and the date box may show either end or a day
    // between. A plain comparison with today would fail when the test runs across midnight.
    const QDate before = QDate::currentDate();
    Tfmtarnwick& w = c.start();
    const QDate after = QDate::currentDate();

    QCOMPARE(w.windowTitle(), console::mainCaption());
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("Morvane Tarnwick for Cisco版 - - 網路有問題就找")));
    auto* names = c.find<QListWidget>("listname_ip");
    auto* addresses = c.find<QListWidget>("list_ip");
    QCOMPARE(items(names), QStringList({"10.0.0.9(核心)", "10.0.0.1()", "10.0.0.5()"}));
    QCOMPARE(items(addresses), QStringList({"10.0.0.9", "10.0.0.1", "10.0.0.5"}));
    // The hidden list holds the bare addresses in the same order as the visible one, so the same
    // row number means the same switch in both. The tests check that the two current rows stay
    // equal.
    QVERIFY(!addresses->isVisible());
    QCOMPARE(names->currentRow(), 0);
    QCOMPARE(addresses->currentRow(), 0);

    QCOMPARE(column(c.grid("wwDBGrid3"), "Port ID"), QStringList({"3", "4"}));
    QCOMPARE(column(c.grid("wwDBGrid1"), "MAC 地址"), QStringList({"00:00:00:00:00:01"}));
    QCOMPARE(column(c.grid("wwDBGrid2"), "Switch IP"), QStringList({"10.0.0.9"}));
    QCOMPARE(items(c.find<QComboBox>("cb_portid")), QStringList({"3", "4"}));
    QCOMPARE(c.find<QComboBox>("cb_portid")->currentText(), QStringLiteral("3"));
    // The chart waits for a selection or a query.
    QCOMPARE(c.series(0)->count(), 0);
    QCOMPARE(c.series(1)->count(), 0);

    QCOMPARE(c.find<QTabWidget>("PageControl1")->currentIndex(), 0);
    const QDate shown = c.find<QDateEdit>("dt_date")->date();
    QVERIFY(shown >= before && shown <= after);
    QVERIFY(!c.find<QCheckBox>("chk_date")->isChecked());
    QVERIFY(!c.find<QCheckBox>("chk_mac")->isChecked());
    QVERIFY(c.find<QTextBrowser>("WebBrowser")->toPlainText().contains(QStringLiteral("Tarnwick")));
}

void TestConsole::startUpWithoutSwitches()
{
    Console c;
    addPort(*c.db, "10.0.0.9", "3", "1");  // rows of a switch that is not registered
    addLog(*c.db, "10.0.0.9", "2026/03/01", "10:00:00", "00:00:00:00:00:01", "UP");
    Tfmtarnwick& w = c.start();
    QCOMPARE(c.find<QListWidget>("listname_ip")->count(), 0);
    QCOMPARE(c.grid("wwDBGrid3")->model()->rowCount(), 0);
    // With no port row there is nothing to unblock, so the button has to be disabled from the
    // start and not just after a first row change.
    QVERIFY(!c.find<QPushButton>("bt_exblock")->isEnabled());

    // Refresh opens the views without an address: they stay empty.
    QTest::mouseClick(c.find<QPushButton>("BitBtn4"), Qt::LeftButton);
    QCOMPARE(c.grid("wwDBGrid3")->model()->rowCount(), 0);
    QCOMPARE(c.grid("wwDBGrid2")->model()->rowCount(), 0);
    // The MAC log's query does nothing without a switch.
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);
    QCOMPARE(c.grid("wwDBGrid2")->model()->rowCount(), 0);

    // The chart query and the policy command explain themselves.
    auto chart = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("BitBtn3"), Qt::LeftButton);
    QTRY_VERIFY(chart->seen);
    QCOMPARE(chart->title, QStringLiteral("訊息"));
    QVERIFY(chart->text.contains(QStringLiteral("Switch")));
    auto policy = answerNextModal();
    // The action is triggered directly, without opening its menu. The answer above it must already
    // be armed, because the box is modal and waits for someone to close it.
    w.findChild<QAction*>("N3")->trigger();
    QTRY_VERIFY(policy->seen);
    QVERIFY(policy->text.contains(QStringLiteral("SWitch IP")));
    QCOMPARE(c.series(0)->count(), 0);
}

void TestConsole::startUpWithoutDatabase()
{
    Console c;
    // The test's own connection is closed before its file is removed, so no open handle keeps the
    // deleted database in use while the window tries to open it.
    c.db.reset();
    std::filesystem::remove(c.box.databasePath());
    // Armed before start(), because the error box is expected while the window starts. Armed
    // afterwards, it would come too late to close a box that start() is still waiting on.
    auto error = answerNextModal();
    Tfmtarnwick& w = c.start();
    QTRY_VERIFY(error->seen);
    QCOMPARE(error->icon, QMessageBox::Critical);
    QVERIFY2(error->text.contains(QStringLiteral("unable to open database file")), qPrintable(error->text));
    QVERIFY(w.connection() == nullptr);
    // SQLite creates a missing file when it is opened in its default mode. This checks that the
    // failed start left no new, empty database behind.
    QVERIFY(!std::filesystem::exists(c.box.databasePath()));
    // Nothing else runs, and nothing fails afterwards.
    QTest::mouseClick(c.find<QPushButton>("BitBtn4"), Qt::LeftButton);
    // No answer is armed for these clicks, so they are expected to do nothing visible. A second
    // error box here would stay open and hold the test.
    QTest::mouseClick(c.find<QPushButton>("BitBtn3"), Qt::LeftButton);
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);
    QCOMPARE(c.grid("wwDBGrid3")->model()->rowCount(), 0);
}

void TestConsole::layoutAndMenu()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    // Three ports give the grid a row 2, which the check of the indicator column at the end moves
    // to.
    for (int i = 1; i <= 3; ++i)
        addPort(*c.db, "10.0.0.9", std::to_string(i), std::to_string(i));
    Tfmtarnwick& w = c.start();

    QStringList menus;
    for (QAction* a : w.menuBar()->actions())
        menus << a->text();
    QCOMPARE(menus, QStringList({"設定", "搜尋", "關於"}));
    QVERIFY(w.menuBar()->actions().at(0)->menu());
    QVERIFY(!w.menuBar()->actions().at(2)->menu());  // the title itself is the command
    QStringList settings;
    // Separators have no text, so they are written as "-" to make their places part of the
    // comparison. An entry that moves across a separator then fails the test.
    for (QAction* a : w.menuBar()->actions().at(0)->menu()->actions())
        settings << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(settings, QStringList({"SWitch IP", "Mail 設定", "-", "規則設定", "-", "資料初始"}));

    auto* pages = c.find<QTabWidget>("PageControl1");
    QStringList tabs;
    for (int i = 0; i < pages->count(); ++i)
        tabs << pages->tabText(i);
    QCOMPARE(tabs, QStringList({"Switch Port 狀態", "Switch Port與MAC對應", "MAC 狀態記錄", "流量圖表"}));
    QCOMPARE(c.find<QPushButton>("BitBtn4")->text(), QStringLiteral("Refresh"));
    QCOMPARE(c.find<QPushButton>("bt_exblock")->text(), QStringLiteral("解除封鎖"));
    QCOMPARE(c.find<QPushButton>("btn_log")->text(), QStringLiteral("查詢"));
    QCOMPARE(c.find<QPushButton>("BitBtn3")->text(), QStringLiteral("查詢"));
    QVERIFY(c.find<QComboBox>("cb_portid")->isEditable());
    QVERIFY(QApplication::font().families().contains(QStringLiteral("Noto Sans CJK TC")));

    QCOMPARE(titles(c.grid("wwDBGrid3")),
             QStringList({"Switch IP", "Port", "Port ID", "Port 名稱", "速度", "狀態", "TX Byte/s", "RX Byte/s"}));
    QCOMPARE(titles(c.grid("wwDBGrid1")),
             QStringList({"Switch IP", "Port", "Port ID", "MAC 地址", "IP位址", "設備名稱", "廠商"}));
    QCOMPARE(titles(c.grid("wwDBGrid2")), QStringList({"Switch IP", "日期", "時間", "MAC 地址", "設備名稱", "狀態"}));
    for (const char* name : {"wwDBGrid3", "wwDBGrid1", "wwDBGrid2"}) {
        QTableView* g = c.grid(name);
        QVERIFY(g->alternatingRowColors());
        QCOMPARE(g->palette().color(QPalette::AlternateBase), QColor(218, 218, 218));
        QCOMPARE(g->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!g->verticalHeader()->isHidden());
        QCOMPARE(g->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        // Only ports were added, so the other two grids have no rows and no valid first cell to
        // ask about. The row count in the second half lets them pass, while the port grid is
        // really checked.
        QVERIFY(!(g->model()->flags(g->model()->index(0, 0)) & Qt::ItemIsEditable) || g->model()->rowCount() == 0);
    }
    // Widths follow the display widths in characters.
    QTableView* ports = c.grid("wwDBGrid3");
    // The widths are compared with one another and not with pixel counts, which depend on the
    // font. The expected order is "Port", then "Port ID", then "Port 名稱", from narrow to wide.
    QVERIFY(ports->columnWidth(columnTitled(ports, "Port")) < ports->columnWidth(columnTitled(ports, "Port ID")));
    QVERIFY(ports->columnWidth(columnTitled(ports, "Port ID")) < ports->columnWidth(columnTitled(ports, "Port 名稱")));
    // The indicator column marks the current row.
    clickGridRow(ports, 2);
    // The marker is header data of the model's rows: the current row has some text there and row
    // 0, which was current before the click, has an empty one again.
    QCOMPARE(ports->model()->headerData(2, Qt::Vertical).toString().isEmpty(), false);
    QCOMPARE(ports->model()->headerData(0, Qt::Vertical).toString(), QString());
}

// Picking a switch has to refill the port grid, the port list, the log and the chart together, and
// to drop the log's filter. The ports are stored as 12 before 11, and the checks accept either
// order as long as grid and list agree.
void TestConsole::switchSelectionRefillsPortsAndChart()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addSwitch(*c.db, "10.0.0.1", std::string("b"));
    addSwitch(*c.db, "10.0.0.5", std::string("c"));
    addPort(*c.db, "10.0.0.9", "3", "1");
    addPort(*c.db, "10.0.0.1", "12", "12");
    addPort(*c.db, "10.0.0.1", "11", "11");
    addLog(*c.db, "10.0.0.1", "2026/03/01", "10:00:00", "00:00:00:00:00:02", "UP");
    addLog(*c.db, "10.0.0.1", "2026/03/02", "10:00:00", "00:00:00:00:00:03", "UP");
    for (int i = 0; i < 4; ++i) {
        // The two kinds of sample carry different values and time formats: receive starts at 1000
        // with minutes only, transmit at 2000 with seconds. A swap of the series would show in the
        // y values checked below.
        addRx(*c.db, "10.0.0.1", "11", sampleMinute(i), 1000 + i);
        addTx(*c.db, "10.0.0.1", "11", sampleMinute(i) + ":30", 2000 + i);
    }
    // Port 12 gets one sample against four for port 11, so the number of points tells which port
    // the chart has drawn.
    addRx(*c.db, "10.0.0.1", "12", sampleMinute(0), 1);
    c.start();

    // A date filter is in force when the next switch is picked.
    c.find<QCheckBox>("chk_date")->setChecked(true);
    c.find<QDateEdit>("dt_date")->setDate(QDate(2026, 3, 2));
    // With the filter in force only the entry of 2 March would remain. Two rows after the next
    // switch is picked therefore prove that the filter was dropped, even though the box is still
    // ticked.
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);

    clickListRow(c.find<QListWidget>("listname_ip"), 1);
    QCOMPARE(c.find<QListWidget>("list_ip")->currentRow(), 1);
    // The port list holds the switch's ports in the order the port query returned them.
    const QStringList ports = items(c.find<QComboBox>("cb_portid"));
    QCOMPARE(ports, column(c.grid("wwDBGrid3"), "Port ID"));
    QCOMPARE(QSet<QString>(ports.begin(), ports.end()), QSet<QString>({"11", "12"}));
    QCOMPARE(c.find<QComboBox>("cb_portid")->currentText(), ports.first());
    QCOMPARE(column(c.grid("wwDBGrid3"), "Switch IP"), QStringList({"10.0.0.1", "10.0.0.1"}));
    // The log is unfiltered although the date box stays ticked.
    QCOMPARE(column(c.grid("wwDBGrid2"), "日期"), QStringList({"2026/03/02", "2026/03/01"}));
    QVERIFY(c.find<QCheckBox>("chk_date")->isChecked());
    // The chart shows the first port of the list.
    if (ports.first() == "11") {
        // The expected chart depends on which port came first in the list. Port 11 gives four
        // points in each series; port 12 gives one receive point and leaves the transmit series
        // empty.
        QCOMPARE(xValues(c.series(0)), steps(4));
        QCOMPARE(c.series(0)->at(0).y(), 1000.0);
        QCOMPARE(c.series(1)->at(3).y(), 2003.0);
    } else {
        QCOMPARE(xValues(c.series(0)), steps(1));
        QCOMPARE(c.series(1)->count(), 0);
    }

    // The keyboard picks a switch too; one without ports empties list and chart.
    QTest::keyClick(c.find<QListWidget>("listname_ip"), Qt::Key_Down);
    QCOMPARE(c.find<QListWidget>("list_ip")->currentRow(), 2);
    QCOMPARE(c.find<QComboBox>("cb_portid")->count(), 0);
    QCOMPARE(c.grid("wwDBGrid2")->model()->rowCount(), 0);
    QCOMPARE(c.series(0)->count(), 0);
    QCOMPARE(c.series(1)->count(), 0);
}

// Refresh differs from picking a switch: it keeps the selected switch and the log's date filter,
// and it leaves the port list of the chart as it was. The rows added after start-up are chosen so
// that each of these rules would show if broken.
void TestConsole::refreshShowsNewRows()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addSwitch(*c.db, "10.0.0.1", std::string("b"));
    addPort(*c.db, "10.0.0.1", "1", "1");
    addLog(*c.db, "10.0.0.1", "2026/03/01", "10:00:00", "00:00:00:00:00:01", "UP");
    c.start();
    clickListRow(c.find<QListWidget>("listname_ip"), 1);
    c.find<QCheckBox>("chk_date")->setChecked(true);
    c.find<QDateEdit>("dt_date")->setDate(QDate(2026, 3, 1));
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);
    QCOMPARE(c.grid("wwDBGrid2")->model()->rowCount(), 1);

    // The service records more.
    addLog(*c.db, "10.0.0.1", "2026/03/01", "10:05:00", "00:00:00:00:00:02", "UP");
    // This entry has the right switch but the wrong day, and the next one the right day but the
    // wrong switch. Neither may appear after Refresh, so just the entry of 10:05 joins the one of
    // 10:00.
    addLog(*c.db, "10.0.0.1", "2026/03/02", "08:00:00", "00:00:00:00:00:03", "UP");
    addLog(*c.db, "10.0.0.9", "2026/03/01", "11:00:00", "00:00:00:00:00:04", "UP");
    addPort(*c.db, "10.0.0.1", "2", "2");
    addBinding(*c.db, "10.0.0.1", "00:00:00:00:00:02", "2");
    QTest::mouseClick(c.find<QPushButton>("BitBtn4"), Qt::LeftButton);

    QCOMPARE(c.find<QListWidget>("list_ip")->currentRow(), 1);
    QCOMPARE(column(c.grid("wwDBGrid2"), "時間"), QStringList({"10:05:00", "10:00:00"}));  // still that day only
    QCOMPARE(column(c.grid("wwDBGrid3"), "Port ID"), QStringList({"1", "2"}));
    QCOMPARE(column(c.grid("wwDBGrid1"), "MAC 地址"), QStringList({"00:00:00:00:00:02"}));
    QCOMPARE(items(c.find<QComboBox>("cb_portid")), QStringList({"1"}));  // not touched
}

void TestConsole::databaseErrorIsShown()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addPort(*c.db, "10.0.0.9", "1", "1");
    c.start();
    // The table is dropped through the test's own connection while the window is open, which makes
    // the window's next log query fail inside SQLite.
    c.db->exec("drop table mv_maclog_tbl");
    // The extra port tells a port view that was opened again (two rows) from one that was left as
    // it stood (one row). This fixes the order within Refresh: the ports are read before the log.
    addPort(*c.db, "10.0.0.9", "2", "2");
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("BitBtn4"), Qt::LeftButton);
    QTRY_VERIFY(error->seen);
    QCOMPARE(error->icon, QMessageBox::Critical);
    QVERIFY2(error->text.contains(QStringLiteral("no such table: mv_maclog_tbl")), qPrintable(error->text));
    QCOMPARE(c.grid("wwDBGrid3")->model()->rowCount(), 2);  // the views before the failure were re-opened
    QCOMPARE(c.grid("wwDBGrid2")->model()->rowCount(), 0);
}

// In the port grid a state is green when it contains "up" in any mix of case, so "lowerLayerUp"
// counts. The other rows, among them a bare "2" and an empty state, are red. The log grid is
// stricter and takes exactly "UP".
void TestConsole::statusColours_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("UP") << "UP" << kGreen;
    QTest::newRow("up") << "up" << kGreen;
    QTest::newRow("Up") << "Up" << kGreen;
    QTest::newRow("contains up") << "lowerLayerUp" << kGreen;
    QTest::newRow("DOWN") << "DOWN" << kRed;
    QTest::newRow("down") << "down" << kRed;
    QTest::newRow("2") << "2" << kRed;
    QTest::newRow("lowerLayerDown") << "lowerLayerDown" << kRed;
    QTest::newRow("empty") << "" << kRed;
}

void TestConsole::statusColours()
{
    QFETCH(QString, status);
    QFETCH(QColor, colour);
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addPort(*c.db, "10.0.0.9", "1", "1", status.toStdString());
    c.start();
    QTableView* g = c.grid("wwDBGrid3");
    QCOMPARE(cell(g, 0, "狀態"), status);
    QCOMPARE(textColour(g, 0, "狀態"), colour);
    // The state colours its own cell and no other. "Port" keeps the default too, because its red
    // stands for a blocked port and addPort() stores the flag "N" unless told otherwise.
    QCOMPARE(textColour(g, 0, "Port 名稱"), QColor());
    QCOMPARE(textColour(g, 0, "Port"), QColor());
}

// The flag decides two things for the current row: the unblock button and the red "Port" cell. "Y"
// and "yes" count as blocked, "N" and "0" do not. The state plays no part, as the third port is UP
// and still blocked.
void TestConsole::blockedPortAndButton()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addSwitch(*c.db, "10.0.0.1", std::string("no ports"));
    addPort(*c.db, "10.0.0.9", "1", "1", "UP", "N");
    addPort(*c.db, "10.0.0.9", "2", "2", "DOWN", "Y");
    addPort(*c.db, "10.0.0.9", "3", "3", "UP", "yes");
    addPort(*c.db, "10.0.0.9", "4", "4", "UP", "0");
    c.start();
    QTableView* g = c.grid("wwDBGrid3");
    auto* button = c.find<QPushButton>("bt_exblock");
    QCOMPARE(g->currentIndex().row(), 0);
    QVERIFY(!button->isEnabled());
    const QList<bool> blocked = {false, true, true, false};
    // The order visits all four rows and switches the button on and off in turn. It ends on row 1,
    // so that the Down key afterwards must land on row 2, another blocked port.
    for (int row : {1, 0, 2, 3, 1}) {
        clickGridRow(g, row);
        QCOMPARE(button->isEnabled(), blocked[row]);
        QCOMPARE(textColour(g, row, "Port"), blocked[row] ? kRed : QColor());
    }
    // The keyboard moves the row as well.
    QTest::keyClick(g, Qt::Key_Down);
    QCOMPARE(g->currentIndex().row(), 2);
    QVERIFY(button->isEnabled());

    // The button was enabled just before. A switch without ports leaves no current row, and the
    // button must not stay enabled for the port that is gone.
    clickListRow(c.find<QListWidget>("listname_ip"), 1);
    QCOMPARE(g->model()->rowCount(), 0);
    QVERIFY(!button->isEnabled());
}

void TestConsole::rateFormat_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("shown");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    QTest::newRow("english") << english << qint64(1234567) << "1,234,567";
    QTest::newRow("german") << german << qint64(1234567) << "1.234.567";
    QTest::newRow("below a thousand") << english << qint64(999) << "999";
    QTest::newRow("zero") << english << qint64(0) << "0";
    // 5,000,000,000 is above 4,294,967,295, the largest unsigned 32-bit value, so a conversion to
    // a 32-bit integer anywhere between table and grid would show a different number.
    QTest::newRow("above 32 bits") << english << qint64(5000000000) << "5,000,000,000";
}

void TestConsole::rateFormat()
{
    QFETCH(QLocale, locale);
    QFETCH(qint64, rate);
    QFETCH(QString, shown);
    // The default locale is set before the window exists, so the grid formats with it from its
    // first query. init() sets it back before the next row or test.
    QLocale::setDefault(locale);
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addPort(*c.db, "10.0.0.9", "1", "1", "UP", "N", rate, rate);
    c.start();
    QCOMPARE(cell(c.grid("wwDBGrid3"), 0, "TX Byte/s"), shown);
    QCOMPARE(cell(c.grid("wwDBGrid3"), 0, "RX Byte/s"), shown);
}

// Follows an unblock from the click to the simulated switch and back: the stored community is made
// readable, the set tool sends it, the switch changes its port, and then the flag, the grid and
// the status bar follow.
void TestConsole::unblockReachesTheSwitch()
{
    Console c;
    const std::string address = "127.0.5.2";
    const std::string write = "Wr1te-Secret.x";
    SimState state;
    state.interfaces = {{1, "Gi0/1", 1000000000}, {12, "Gi0/12", 1000000000, 2, 2}};
    // Port number and interface index differ on purpose: port 5 is interface 12. The set must
    // address 12, while the status bar names port 5.
    state.bridgePorts = {{1, 1}, {5, 12}};
    SimSwitch sim(address, state, "public", write);

    const store::Credentials credentials(c.box.keyPath());
    // The write community is stored protected with the sandbox's key. The agent accepts this value
    // alone for a set, so a community that was passed on still protected would leave the list of
    // sets empty.
    addSwitch(*c.db, address, std::string("sim"), credentials.protect(write));
    addPort(*c.db, address, "1", "1", "UP", "N");
    // The port ID is stored with blanks around it. The object ID sent to the switch must end in a
    // plain 12, yet the update of the flag has to find the row by the untrimmed text.
    addPort(*c.db, address, " 12 ", "5", "DOWN", "Y");
    c.start();
    QTableView* g = c.grid("wwDBGrid3");
    const int blockedRow = column(g, "Port ID").indexOf(QStringLiteral(" 12 "));
    QVERIFY(blockedRow >= 0);
    clickGridRow(g, blockedRow);
    QCOMPARE(textColour(g, blockedRow, "Port"), kRed);
    QVERIFY(c.find<QPushButton>("bt_exblock")->isEnabled());
    QTest::mouseClick(c.find<QPushButton>("bt_exblock"), Qt::LeftButton);

    // Once the switch took the port up, the flag is cleared and the grid stands on its first row.
    QTRY_COMPARE_WITH_TIMEOUT(flagOf(*c.db, address, " 12 "), std::string("N"), 20000);
    // After a success the grid is filled again and its current row is the first one, the port that
    // is not blocked. This is why the button is expected to be disabled right after the unblock.
    QCOMPARE(g->currentIndex().row(), 0);
    QVERIFY(!c.find<QPushButton>("bt_exblock")->isEnabled());
    QCOMPARE(textColour(g, column(g, "Port ID").indexOf(QStringLiteral(" 12 ")), "Port"), QColor());
    // The set reaches the switch with the write community.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.sets().empty(), 10000);
    const auto sets = sim.sets();
    QCOMPARE(sets.size(), std::size_t{1});
    // This is ifAdminStatus of the standard interface table, with the interface index as its last
    // number. The integer 1 means up; the simulated interface began with 2, which means down.
    QCOMPARE(sets[0].oid, std::string("1.3.6.1.2.1.2.2.1.7.12"));
    QCOMPARE(sets[0].type, std::string("integer"));
    QCOMPARE(sets[0].value, std::string("1"));
    QCOMPARE(sim.state().interfaces.at(1).admin, 1);
    // The status bar tells how the set tool ended.
    QTRY_VERIFY2_WITH_TIMEOUT(c.window->statusBar()->currentMessage().contains(QStringLiteral("成功")),
                              qPrintable(c.window->statusBar()->currentMessage()), 20000);
    QVERIFY(c.window->statusBar()->currentMessage().contains(QStringLiteral("Port 5")));
}

// The set must not depend on the life of the window that started it. The single port is the
// current row from the start, so the button is enabled without a click in the grid.
void TestConsole::unblockOutlivesTheWindow()
{
    Console c;
    const std::string address = "127.0.5.5";
    SimState state;
    state.interfaces = {{4, "Gi0/4", 1000000000, 2, 2}};
    state.bridgePorts = {{4, 4}};
    SimSwitch sim(address, state, "public", "private");
    addSwitch(*c.db, address, std::string("sim"), store::Credentials(c.box.keyPath()).protect("private"));
    addPort(*c.db, address, "4", "4", "DOWN", "Y");
    c.start();
    QTest::mouseClick(c.find<QPushButton>("bt_exblock"), Qt::LeftButton);
    // The window is destroyed straight after the click, with no event processing in between, so
    // the work is still under way when its owner goes. The test's database handle stays open to
    // watch the flag.
    c.window.reset();  // closed at once: the set still reaches the switch
    QTRY_VERIFY_WITH_TIMEOUT(!sim.sets().empty(), 10000);
    QCOMPARE(sim.state().interfaces.at(0).admin, 1);
    // and the flag goes with the window, once the switch has answered the set.
    QTRY_COMPARE_WITH_TIMEOUT(flagOf(*c.db, address, "4"), std::string("N"), 10000);
}

void TestConsole::unblockKeepsTheCommunityOffTheCommandLine()
{
    // Every local user reads every process's arguments: the set tool gets the
    // write community on its standard input. The tool here records both.
    Console c;
    // A folder of its own with a script named like the set tool takes the place of the real one.
    // The window is given this folder instead of the one start() would use.
    const std::string tools = c.box.path().string() + "/tools/";
    std::filesystem::create_directory(tools);
    const std::string record = tools + "record.txt";
    {
        std::ofstream script(tools + "oidpoke");
        // The script writes its arguments one per line, then a marker, then its standard input. It
        // writes to a .part file and renames it at the end: the test waits for the final name to
        // exist, and so does not read a half-written record.
        script << "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo '(stdin)'; cat; } > '" << record << ".part'\n"
               << "mv '" << record << ".part' '" << record << "'\n";
    }
    // The script's stream was closed at the end of the block above. That matters, since Linux
    // refuses to run a file that is still open for writing.
    std::filesystem::permissions(tools + "oidpoke", std::filesystem::perms(0755));
    addSwitch(*c.db, "10.0.0.7", std::string("sim"), store::Credentials(c.box.keyPath()).protect("Wr1te-Secret"));
    addPort(*c.db, "10.0.0.7", "4", "9", "DOWN", "Y");
    c.window = std::make_unique<Tfmtarnwick>(c.box.path().string() + "/", tools, c.tools);
    c.window->show();
    QTest::mouseClick(c.find<QPushButton>("bt_exblock"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(record), 10000);
    std::ifstream in(record);
    QStringList lines;
    for (std::string line; std::getline(in, line);)
        lines << QString::fromStdString(line);
    // "--community-fd 0" tells the tool to read the community from its standard input, and "--"
    // ends the options ahead of the address. The object ID ends in the port ID 4, not in the port
    // number 9. The community appears after the marker and nowhere before it.
    QCOMPARE(lines, (QStringList{"-v", "2c", "--community-fd", "0", "--", "10.0.0.7", ".1.3.6.1.2.1.2.2.1.7.4",
                                 "integer", "1", "(stdin)", "Wr1te-Secret"}));
}

// An SNMP agent stays silent on a wrong community, so the failure reaches the console as a timeout
// of the tool, which is why the wait below is so long. The port has to stay flagged, and the
// community must not turn up in the message.
void TestConsole::unblockRefusedBySwitchIsTold()
{
    Console c;
    const std::string address = "127.0.5.4";
    SimState state;
    state.interfaces = {{3, "Gi0/3", 1000000000, 2, 2}};
    state.bridgePorts = {{3, 3}};
    SimSwitch sim(address, state, "public", "the-real-one");
    // The stored write community is not the switch's: the switch does not answer the set.
    addSwitch(*c.db, address, std::string("sim"), store::Credentials(c.box.keyPath()).protect("a-wrong-one"));
    addPort(*c.db, address, "3", "3", "DOWN", "Y");
    // A second port that is not blocked gives the test a row to move to and back from, which is
    // how it checks at the end that the button can be used again.
    addPort(*c.db, address, "1", "1", "UP", "N");
    c.start();
    QTableView* g = c.grid("wwDBGrid3");
    const int blockedRow = column(g, "Port ID").indexOf(QStringLiteral("3"));
    clickGridRow(g, blockedRow);
    auto* button = c.find<QPushButton>("bt_exblock");
    QTest::mouseClick(button, Qt::LeftButton);
    // The flag stays until the switch has answered.
    QCOMPARE(flagOf(*c.db, address, "3"), std::string("Y"));
    QTRY_VERIFY2_WITH_TIMEOUT(c.window->statusBar()->currentMessage().contains(QStringLiteral("失敗")),
                              qPrintable(c.window->statusBar()->currentMessage()), 30000);
    // In the tool's own words, without the community.
    const QString said = c.window->statusBar()->currentMessage();
    QVERIFY2(said.contains(QStringLiteral("Timeout: No Response")), qPrintable(said));
    // First in the administrator's words: what happened and what to do.
    QVERIFY2(said.contains(QStringLiteral("解除封鎖失敗：Switch 沒有回應：請確認 Switch 已開機")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Port 3")), qPrintable(said));
    QVERIFY(!said.contains(QStringLiteral("a-wrong-one")));
    QVERIFY(sim.sets().empty());
    QCOMPARE(sim.state().interfaces.at(0).admin, 2);
    // The port is still flagged, red, and can be tried again.
    QCOMPARE(flagOf(*c.db, address, "3"), std::string("Y"));
    QCOMPARE(textColour(g, blockedRow, "Port"), kRed);
    // The button follows the current row, so the test moves to whichever of the two rows is not
    // the blocked one and returns. The button must go off and come on again, ready for a second
    // try.
    clickGridRow(g, blockedRow == 0 ? 1 : 0);
    QVERIFY(!button->isEnabled());
    clickGridRow(g, blockedRow);
    QVERIFY(button->isEnabled());
}

void TestConsole::stateColumnHoldsTheLongestState()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addPort(*c.db, "10.0.0.9", "1", "1", "lowerLayerDown");
    addPort(*c.db, "10.0.0.9", "2", "2", "UP");
    c.start();
    QTableView* g = c.grid("wwDBGrid3");
    const int state = columnTitled(g, "狀態");
    // What the cells need to show their whole texts, as the grid itself measures it.
    const int width = g->columnWidth(state);
    // Fitting the column to its content is a way to measure, and it changes the grid. The original
    // width is saved before and put back after, so that the later checks see the width the console
    // chose.
    g->resizeColumnToContents(state);
    const int needed = g->columnWidth(state);
    g->setColumnWidth(state, width);
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    QVERIFY(g->columnWidth(state) >= g->fontMetrics().horizontalAdvance(QStringLiteral("lowerLayerDown")));
    // Not at the cost of the design width of the other columns.
    QVERIFY(g->columnWidth(columnTitled(g, "Port")) < g->columnWidth(state));
}

// The highlight can move without a completed click. Whatever entry ends up highlighted, the hidden
// address list and the port grid must show that same switch, or a command would act on another one
// than the user sees.
void TestConsole::pressWithoutClickShowsTheHighlightedSwitch()
{
    Console c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    addSwitch(*c.db, "10.0.0.2", std::string("b"));
    addSwitch(*c.db, "10.0.0.3", std::string("c"));
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        addPort(*c.db, ip, "1", "1");
    c.start();
    auto* names = c.find<QListWidget>("listname_ip");
    auto* addresses = c.find<QListWidget>("list_ip");
    // Reads the address from a row of the port grid, so it shows which switch the ports were
    // really fetched for and not just which entry is highlighted.
    auto shownSwitch = [&] { return cell(c.grid("wwDBGrid3"), 0, "Switch IP"); };
    QCOMPARE(shownSwitch(), QStringLiteral("10.0.0.1"));

    // Pressed on the second entry, released below the entries: no click.
    QWidget* viewport = names->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, names->visualItemRect(names->item(1)).center());
    // Three pixels above the lower edge lies below the three entries, so press and release do not
    // meet on one item and the list reports no click.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(viewport->width() / 2, viewport->height() - 3));
    QCoreApplication::processEvents();
    // The lists are compared with each other, not with row 1. How the list treats such a release
    // is left open; what counts is that both agree.
    QCOMPARE(addresses->currentRow(), names->currentRow());
    QCOMPARE(shownSwitch(), addresses->currentItem()->text());

    // A right click on the third entry.
    QTest::mouseClick(viewport, Qt::RightButton, {}, names->visualItemRect(names->item(2)).center());
    QCoreApplication::processEvents();
    QCOMPARE(addresses->currentRow(), names->currentRow());
    QCOMPARE(shownSwitch(), addresses->currentItem()->text());

    // A click on the highlighted entry shows it afresh.
    addPort(*c.db, addresses->currentItem()->text().toStdString(), "2", "2");
    // The highlighted row does not change here, so no row change can cause the update. The grid
    // going from one row to two shows that the click itself reads the ports again.
    clickListRow(names, names->currentRow());
    QCOMPARE(c.grid("wwDBGrid3")->model()->rowCount(), 2);
}

// A view normally draws a selected cell's text in the highlight's text colour. This checks that
// red and green survive selection, both in the model and in the pixels.
void TestConsole::selectedCellsKeepTheirColour()
{
    Console c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    addPort(*c.db, "10.0.0.1", "1", "1", "UP", "N");
    addPort(*c.db, "10.0.0.1", "2", "2", "DOWN", "Y");
    addLog(*c.db, "10.0.0.1", "2026/03/01", "10:00:00", "00:00:00:00:00:01", "UP");
    c.start();
    QTableView* ports = c.grid("wwDBGrid3");
    // Each case names a tab page, a grid on it, a cell and the expected colour. The second port is
    // both blocked and DOWN, so its "Port" and "狀態" cells are both red, for different reasons.
    const struct {
        int page;
        QTableView* grid;
        int row;
        const char* title;
        QColor colour;
    } cases[] = {{0, ports, 1, "Port", kRed},
                 {0, ports, 1, "狀態", kRed},
                 {0, ports, 0, "狀態", kGreen},
                 {2, c.grid("wwDBGrid2"), 0, "狀態", kGreen}};
    for (const auto& k : cases) {
        // The grid's page has to be in front, because a cell on a hidden page can't be clicked or
        // laid out as the user would see it.
        c.find<QTabWidget>("PageControl1")->setCurrentIndex(k.page);
        const QModelIndex index = k.grid->model()->index(k.row, columnTitled(k.grid, k.title));
        const QRect rect = k.grid->visualRect(index);
        QTest::mouseClick(k.grid->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY(k.grid->selectionModel()->isSelected(index));
        QCOMPARE(textColour(k.grid, k.row, k.title), k.colour);
        // What is painted, not only what the model says.
        const QImage painted = k.grid->viewport()->grab(rect).toImage();
        int matching = 0;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x) {
                const QColor p = painted.pixelColor(x, y);
                // Of the colour's hue: its own channel well above the other two.
                const bool red = p.red() > p.green() + 60 && p.red() > p.blue() + 60;
                // Smoothed text has many mixed shades, so a pixel counts by the lead of its main
                // channel. Half of the green on white is about (127, 191, 127), a lead of 64, and
                // counts. Grey has equal channels and counts for neither colour.
                const bool green = p.green() > p.red() + 40 && p.green() > p.blue() + 40;
                if ((k.colour == kRed && red) || (k.colour == kGreen && green))
                    ++matching;
            }
        }
        QVERIFY2(matching >= 8, qPrintable(QStringLiteral("%1 %2 row %3: %4 pixels in the colour")
                                               .arg(k.grid->objectName(), QString::fromUtf8(k.title))
                                               .arg(k.row)
                                               .arg(matching)));
    }
}

// The longer ID 10001 begins with the typed "1" and stands first in the list, so a completing edit
// box would turn the entry into 10001. Five samples of 10 against three samples of 20 tell which
// port was drawn.
void TestConsole::typedPortIsTakenAsTyped()
{
    Console c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    addPort(*c.db, "10.0.0.1", "10001", "1");
    addPort(*c.db, "10.0.0.1", "1", "2");
    for (int i = 0; i < 5; ++i)
        addRx(*c.db, "10.0.0.1", "10001", sampleMinute(i), 10);
    for (int i = 0; i < 3; ++i)
        addRx(*c.db, "10.0.0.1", "1", sampleMinute(i), 20);
    c.start();
    auto* port = c.find<QComboBox>("cb_portid");
    QCOMPARE(items(port), QStringList({"10001", "1"}));
    port->setFocus();
    port->lineEdit()->selectAll();
    // The text is erased and typed with real key strokes, since those are what sets off completion
    // in a line edit. Setting the text from code would pass it by.
    QTest::keyClick(port->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(port->lineEdit(), QStringLiteral("1"));
    QCOMPARE(port->currentText(), QStringLiteral("1"));
    QTest::mouseClick(c.find<QPushButton>("BitBtn3"), Qt::LeftButton);
    QCOMPARE(c.series(0)->count(), 3);
    QCOMPARE(c.series(0)->at(0).y(), 20.0);
}

void TestConsole::unblockWithUnreadableCommunity()
{
    Console c;
    const std::string address = "127.0.5.3";
    SimState state;
    state.interfaces = {{7, "Gi0/7", 1000000000, 2, 2}};
    SimSwitch sim(address, state, "public", "private");

    // Protected with a key that is not the console's.
    Sandbox other;
    other.makeDatabase();
    // The console can't turn this value back with its own key. It must stop with an error box
    // before any tool is started: no set reaches the agent, the flag stays and the interface
    // remains down.
    addSwitch(*c.db, address, std::string("sim"), store::Credentials(other.keyPath()).protect("private"));
    addPort(*c.db, address, "7", "7", "DOWN", "Y");
    c.start();
    auto error = answerNextModal();
    QTest::mouseClick(c.find<QPushButton>("bt_exblock"), Qt::LeftButton);
    QTRY_VERIFY(error->seen);
    QCOMPARE(error->title, QStringLiteral("錯誤"));
    QVERIFY(!error->text.contains(QStringLiteral("private")));
    QCOMPARE(flagOf(*c.db, address, "7"), std::string("Y"));
    QTest::qWait(500);  // a wrongly started tool would have reached the agent by now
    QVERIFY(sim.sets().empty());
    QCOMPARE(sim.state().interfaces.at(0).admin, 2);
}

void TestConsole::portToMacLookups()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addSwitch(*c.db, "10.0.0.1", std::string("b"));
    addPort(*c.db, "10.0.0.9", "3", "1");
    addPort(*c.db, "10.0.0.9", "4", "2");
    // Six Chinese characters, a hyphen and 30 letters make 37. The grid shows the first 30, which
    // are the seven leading characters and 23 of the letters. The count is in characters, not in
    // UTF-8 bytes.
    const std::string longName = "實驗室一號機-" + std::string(30, 'x');  // 37 characters
    addBinding(*c.db, "10.0.0.9", "00:00:00:00:00:04", "4");
    addBinding(*c.db, "10.0.0.9", "00:00:00:00:00:03", "3");
    addBinding(*c.db, "10.0.0.9", "00:00:00:00:00:99", "99");  // no such port
    addBinding(*c.db, "10.0.0.9", "00:00:00:00:00:05", "4");
    addListMac(*c.db, "10.0.0.9", "00:00:00:00:00:03", "192.168.1.3", longName);
    addListMac(*c.db, "10.0.0.9", "00:00:00:00:00:04", "192.168.1.4", std::nullopt);
    // This MAC is bound to a port of the first switch but listed under the second. The lookup
    // needs address and MAC to agree, so the grid leaves its IP and name empty.
    addListMac(*c.db, "10.0.0.1", "00:00:00:00:00:05", "192.168.9.5", std::string("other switch"));
    c.start();
    QTableView* g = c.grid("wwDBGrid1");
    QCOMPARE(g->model()->rowCount(), 4);
    // The rows are sorted by port number. The binding whose port ID 99 matches no port is kept,
    // with an empty number, and comes first.
    QCOMPARE(column(g, "Port"), QStringList({"", "1", "2", "2"}));
    QCOMPARE(column(g, "Port ID"), QStringList({"99", "3", "4", "4"}));
    const QStringList macs = column(g, "MAC 地址");
    QCOMPARE(macs.at(0), QStringLiteral("00:00:00:00:00:99"));
    QCOMPARE(macs.at(1), QStringLiteral("00:00:00:00:00:03"));
    // The two bindings on port 4 may stand in either order, so their rows are looked up by MAC.
    // The first two rows have fixed places and are checked by position.
    auto rowOf = [&](const char* mac) { return macs.indexOf(QString::fromLatin1(mac)); };
    QCOMPARE(cell(g, rowOf("00:00:00:00:00:03"), "IP位址"), QStringLiteral("192.168.1.3"));
    QCOMPARE(cell(g, rowOf("00:00:00:00:00:03"), "設備名稱"), QString::fromStdString(longName).left(30));
    QCOMPARE(cell(g, rowOf("00:00:00:00:00:04"), "IP位址"), QStringLiteral("192.168.1.4"));
    QCOMPARE(cell(g, rowOf("00:00:00:00:00:04"), "設備名稱"), QString());
    // Known only on the other switch: nothing shown here.
    QCOMPARE(cell(g, rowOf("00:00:00:00:00:05"), "IP位址"), QString());
    QCOMPARE(cell(g, rowOf("00:00:00:00:00:05"), "設備名稱"), QString());
    QCOMPARE(cell(g, rowOf("00:00:00:00:00:99"), "IP位址"), QString());

    // The other switch has no bindings.
    clickListRow(c.find<QListWidget>("listname_ip"), 1);
    QCOMPARE(g->model()->rowCount(), 0);
}

void TestConsole::macLogShowsThe250Newest()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addSwitch(*c.db, "10.0.0.1", std::string("b"));
    // 300 entries over two days, written in no particular order.
    for (int i = 0; i < 300; ++i) {
        // 7 and 300 share no factor, so this runs through the numbers 0 to 299 once each in a
        // mixed order: 0, 7, 14 and so on, with 1 coming at i = 43. The result must therefore be
        // sorted by the query and not by insertion.
        const int n = (i * 7) % 300;
        char date[16], time[16], mac[24];
        std::snprintf(date, sizeof date, "2026/03/%02d", n < 150 ? 9 : 10);
        // The minute within the day is n % 150, so times start again on the second day. Entry 299
        // is 02:29 on the 10th and entry 149 is 02:29 on the 9th, which makes the date the first
        // sort key.
        std::snprintf(time, sizeof time, "%02d:%02d:00", (n % 150) / 60, (n % 150) % 60);
        // The MAC carries the entry's number in its last two bytes, in hex: 299 is 01:2B and 50 is
        // 00:32. These are the first and last rows expected below.
        std::snprintf(mac, sizeof mac, "00:00:00:00:%02X:%02X", n / 256, n % 256);
        addLog(*c.db, "10.0.0.9", date, time, mac, n % 2 ? "DOWN" : "UP");
    }
    // Newer than the rest but from the other switch. If the limit of 250 were applied before the
    // filter by address, or without one, this entry would take a place.
    addLog(*c.db, "10.0.0.1", "2026/03/11", "00:00:00", "00:00:00:00:FF:FF", "UP");
    c.start();
    QTableView* g = c.grid("wwDBGrid2");
    QCOMPARE(g->model()->rowCount(), 250);
    const QStringList macs = column(g, "MAC 地址");
    // Newest first: entry 299 down to entry 50; the ninth sorts before the tenth.
    QCOMPARE(macs.first(), QStringLiteral("00:00:00:00:01:2B"));
    QCOMPARE(macs.last(), QStringLiteral("00:00:00:00:00:32"));
    QCOMPARE(cell(g, 0, "日期"), QStringLiteral("2026/03/10"));
    QCOMPARE(cell(g, 249, "日期"), QStringLiteral("2026/03/09"));
    QVERIFY(!column(g, "Switch IP").contains(QStringLiteral("10.0.0.1")));
    QCOMPARE(g->currentIndex().row(), 0);
    // The MAC field is filled from the current row, at start-up as well as after a click. The
    // filter tests have to clear it before they type.
    QCOMPARE(c.find<QLineEdit>("ed_mac")->text(), QStringLiteral("00:00:00:00:01:2B"));
    // The text field follows the row.
    clickGridRow(g, 3);
    QCOMPARE(c.find<QLineEdit>("ed_mac")->text(), macs.at(3));
}

// The typed MAC is used as a LIKE pattern, exactly as typed: % and _ act as wildcards and a
// leading blank is kept. The date column is filled in on all rows, but it counts only where byDate
// is true. Expected times are listed newest first.
void TestConsole::macLogFilters_data()
{
    QTest::addColumn<bool>("byDate");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("byMac");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("shownTimes");

    const QDate day1(2026, 3, 1), day2(2026, 3, 2), empty(2026, 4, 1);
    QTest::newRow("no filter") << false << day1 << false << "" << QStringList({"d2 a", "d1 c", "d1 b", "d1 a"});
    QTest::newRow("date") << true << day1 << false << "" << QStringList({"d1 c", "d1 b", "d1 a"});
    QTest::newRow("day without entries") << true << empty << false << "" << QStringList();
    // The percent sign also matches the entry with an empty MAC, so the result is the same as
    // without a filter.
    QTest::newRow("typed percent") << false << day1 << true << "%" << QStringList({"d2 a", "d1 c", "d1 b", "d1 a"});
    QTest::newRow("mac") << false << day1 << true << "00:00:00:00:00:01"
                         << QStringList({"d2 a", "d1 a"});
    QTest::newRow("typed wildcard") << false << day1 << true << "00:00:00:00:00:0_"
                                    << QStringList({"d2 a", "d1 b", "d1 a"});
    QTest::newRow("mac with blanks is not trimmed") << false << day1 << true << " 00:00:00:00:00:01"
                                                    << QStringList();
    // An empty pattern with the box ticked is still a filter: it matches just the entry whose MAC
    // is empty, and does not mean "show everything".
    QTest::newRow("empty pattern") << false << day1 << true << "" << QStringList({"d1 c"});
    QTest::newRow("date and mac") << true << day2 << true << "00:00:00:00:00:01" << QStringList({"d2 a"});
}

void TestConsole::macLogFilters()
{
    QFETCH(bool, byDate);
    QFETCH(QDate, date);
    QFETCH(bool, byMac);
    QFETCH(QString, pattern);
    QFETCH(QStringList, shownTimes);
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    // Times name the entries: "d1 a" is the first of day 1.
    addLog(*c.db, "10.0.0.9", "2026/03/01", "d1 a", "00:00:00:00:00:01", "UP");
    addLog(*c.db, "10.0.0.9", "2026/03/01", "d1 b", "00:00:00:00:00:02", "UP");
    addLog(*c.db, "10.0.0.9", "2026/03/01", "d1 c", "", "DOWN");
    addLog(*c.db, "10.0.0.9", "2026/03/02", "d2 a", "00:00:00:00:00:01", "DOWN");
    // This entry belongs to a switch that is not the selected one. It would match several of the
    // filters, so it catches a query that drops the address when a filter is added.
    addLog(*c.db, "10.0.0.1", "2026/03/01", "d1 x", "00:00:00:00:00:01", "UP");
    c.start();

    c.find<QCheckBox>("chk_date")->setChecked(byDate);
    c.find<QDateEdit>("dt_date")->setDate(date);
    c.find<QCheckBox>("chk_mac")->setChecked(byMac);
    auto* edit = c.find<QLineEdit>("ed_mac");
    // At start-up the field took the MAC of the newest entry. Without clearing it, the typed
    // pattern would be appended to that text.
    edit->clear();
    QTest::keyClicks(edit, pattern);
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);
    QCOMPARE(column(c.grid("wwDBGrid2"), "時間"), shownTimes);
    // When rows are found, the field follows the new current row and no longer shows the pattern.
    // With no rows there is nothing to follow, so the typed text can be checked.
    if (shownTimes.isEmpty())
        QCOMPARE(edit->text(), pattern);  // an empty result leaves the field as typed
}

void TestConsole::macLogStatusColoursAndNames()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    const QStringList statuses = {"UP", "DOWN", "up", "UP ", ""};
    // The seconds run down from 09 to 05, so newest first gives the rows in the order of the list,
    // and the colours can be compared by index. The last digit of the MAC is the index as well.
    for (int i = 0; i < statuses.size(); ++i)
        addLog(*c.db, "10.0.0.9", "2026/03/01", "10:00:0" + std::to_string(9 - i), "00:00:00:00:00:0" + std::to_string(i),
               statuses[i].toStdString());
    addListMac(*c.db, "10.0.0.9", "00:00:00:00:00:00", "", std::string("印表機"));
    addListMac(*c.db, "10.0.0.1", "00:00:00:00:00:01", "", std::string("other switch"));
    c.start();
    QTableView* g = c.grid("wwDBGrid2");
    QCOMPARE(column(g, "狀態"), statuses);
    // The log takes exactly "UP" as green. "up" and "UP " with a blank are red here, although the
    // port grid would show both in green.
    const QList<QColor> expected = {kGreen, kRed, kRed, kRed, kRed};
    for (int r = 0; r < expected.size(); ++r) {
        QCOMPARE(textColour(g, r, "狀態"), expected[r]);
        QCOMPARE(textColour(g, r, "MAC 地址"), QColor());
    }
    // A name is found by switch address and MAC together. The second entry's MAC is listed under
    // another switch, so its name stays empty like those with no listing at all.
    QCOMPARE(column(g, "設備名稱"), QStringList({"印表機", "", "", "", ""}));
}

// The direction flips from one title click to the next and is shared by the columns. The clicks
// here go descending, ascending, descending, ascending, descending; the first click on the date is
// the fourth in all and so sorts upwards.
void TestConsole::macLogTitleClicksSort()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addLog(*c.db, "10.0.0.9", "2026/03/01", "09:00:00", "00:00:00:00:00:01", "UP");
    addLog(*c.db, "10.0.0.9", "2026/03/02", "08:00:00", "00:00:00:00:00:02", "UP");
    addLog(*c.db, "10.0.0.9", "2026/03/03", "10:00:00", "00:00:00:00:00:03", "DOWN");
    addLog(*c.db, "10.0.0.9", "2026/03/02", "07:00:00", "00:00:00:00:00:04", "UP");
    c.start();
    QTableView* g = c.grid("wwDBGrid2");
    const int timeColumn = columnTitled(g, "時間");
    const int dateColumn = columnTitled(g, "日期");
    auto macs = [&] { return column(g, "MAC 地址"); };
    const QString a = "00:00:00:00:00:01", b = "00:00:00:00:00:02", cc = "00:00:00:00:00:03", d = "00:00:00:00:00:04";
    QCOMPARE(macs(), QStringList({cc, b, d, a}));  // the query's own order

    clickTitle(g, timeColumn);  // time descending
    QCOMPARE(macs(), QStringList({cc, a, b, d}));
    clickTitle(g, timeColumn);  // time ascending
    QCOMPARE(macs(), QStringList({d, b, a, cc}));
    clickTitle(g, timeColumn);
    clickTitle(g, dateColumn);  // time descending, then date ascending
    // Two entries share 2 March. With the date ascending, the one of 07:00 (d) is expected before
    // the one of 08:00 (b).
    QCOMPARE(macs(), QStringList({a, d, b, cc}));

    // The order stays for later opens; new rows take their place in it.
    addLog(*c.db, "10.0.0.9", "2026/02/28", "23:00:00", "00:00:00:00:00:05", "UP");
    QTest::mouseClick(c.find<QPushButton>("BitBtn4"), Qt::LeftButton);
    // The new entry is the oldest by date, so it goes to the top of the ascending order. Refresh
    // and the query button open the log again without changing the chosen column or flipping its
    // direction.
    QCOMPARE(macs(), QStringList({"00:00:00:00:00:05", a, d, b, cc}));
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);
    QCOMPARE(macs(), QStringList({"00:00:00:00:00:05", a, d, b, cc}));
    clickTitle(g, columnTitled(g, "狀態"));  // status descending, then newest first
    QCOMPARE(macs(), QStringList({b, d, a, "00:00:00:00:00:05", cc}));
}

// The chart places samples by their number and not by their time: points stand five units apart,
// oldest first, at most 60 in a series. The times survive as labels.
void TestConsole::chartPointsAndLabels()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addPort(*c.db, "10.0.0.9", "1", "1");
    addPort(*c.db, "10.0.0.9", "2", "2");
    addPort(*c.db, "10.0.0.9", "3", "3");
    // Port 1: 10 receive and 60 transmit samples. Port 2: 100 receive samples, none sent.
    for (int i = 0; i < 10; ++i)
        addRx(*c.db, "10.0.0.9", "1", sampleMinute(i), 100 + i);
    for (int i = 0; i < 60; ++i)
        addTx(*c.db, "10.0.0.9", "1", sampleMinute(i) + ":15", 200 + i);
    // The samples are written newest first, and each value equals its minute. The chart must sort
    // them by time: the newest 60 of 100 are minutes 40 to 99, so the first y is 40 and the last
    // 99.
    for (int i = 99; i >= 0; --i)
        addRx(*c.db, "10.0.0.9", "2", sampleMinute(i), i);
    c.start();
    auto* draw = c.find<QPushButton>("BitBtn3");
    auto* port = c.find<QComboBox>("cb_portid");
    QCOMPARE(c.series(0)->name(), QStringLiteral("RX(Byte/s)"));
    QCOMPARE(c.series(1)->name(), QStringLiteral("TX(Byte/s)"));
    QCOMPARE(c.series(0)->color(), kGreen);
    QCOMPARE(c.series(1)->color(), kRed);
    QCOMPARE(c.find<QChartView>("Chart1")->chart()->title(), QStringLiteral("流量圖表"));

    QTest::mouseClick(draw, Qt::LeftButton);
    QCOMPARE(xValues(c.series(0)), steps(10));
    QCOMPARE(xValues(c.series(1)), steps(60));
    QCOMPARE(c.series(0)->at(0).y(), 100.0);
    QCOMPARE(c.series(0)->at(9).y(), 109.0);
    QCOMPARE(c.window->pointLabels(0).first(), QString::fromStdString(sampleMinute(0)));
    QCOMPARE(c.window->pointLabels(1).last(), QString::fromStdString(sampleMinute(59) + ":15"));
    auto* axis = qobject_cast<QCategoryAxis*>(c.find<QChartView>("Chart1")->chart()->axes(Qt::Horizontal).first());
    // The transmit times end in ":15" and the receive times do not, so this label can only come
    // from the transmit series, the longer of the two.
    QVERIFY(axis->categoriesLabels().contains(QString::fromStdString(sampleMinute(0) + ":15")));

    // A typed port: the newest 60 of 100, oldest at 5, newest at 300; the other series is empty.
    port->setEditText(QStringLiteral("2"));
    QTest::mouseClick(draw, Qt::LeftButton);
    QCOMPARE(xValues(c.series(0)), steps(60));
    QCOMPARE(c.series(0)->at(0).y(), 40.0);
    QCOMPARE(c.series(0)->at(59).y(), 99.0);
    QCOMPARE(c.window->pointLabels(0).first(), QString::fromStdString(sampleMinute(40)));
    QCOMPARE(c.series(1)->count(), 0);

    // Typed exactly: " 1" is not port 1, nor is a port without samples anything.
    for (const char* typed : {" 1", "3", "1%"}) {
        // The typed text is compared as a whole, without trimming and without wildcards: "1%"
        // finds nothing here, while the log's MAC field would treat the percent sign as a pattern.
        // The charts drawn before must be emptied, not left standing.
        port->setEditText(QString::fromLatin1(typed));
        QTest::mouseClick(draw, Qt::LeftButton);
        QCOMPARE(c.series(0)->count(), 0);
        QCOMPARE(c.series(1)->count(), 0);
    }
}

void TestConsole::chartRunsWhenAPortIsPicked()
{
    Console c;
    addSwitch(*c.db, "10.0.0.9", std::string("a"));
    addPort(*c.db, "10.0.0.9", "1", "1");
    addPort(*c.db, "10.0.0.9", "2", "2");
    // Samples exist for the second port alone, so three points can only mean that this port was
    // drawn, without a press of the query button.
    for (int i = 0; i < 3; ++i)
        addRx(*c.db, "10.0.0.9", "2", sampleMinute(i), 7);
    c.start();
    auto* port = c.find<QComboBox>("cb_portid");
    QCOMPARE(c.series(0)->count(), 0);
    // Picking the second entry with the keyboard, as from the list.
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Down);
    QCOMPARE(port->currentText(), QStringLiteral("2"));
    QTRY_COMPARE(c.series(0)->count(), 3);
}

// The kind selects caption, icon and buttons. Kinds 2 and 4 share the critical icon and differ in
// their caption. Kind 0 is the one with two buttons; the others have a single one to confirm.
void TestConsole::popupMessageKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("buttons");
    const QString yes = QStringLiteral("是(&Y)"), no = QStringLiteral("否(&N)"), ok = QStringLiteral("確定");
    QTest::newRow("question") << 0 << "確認" << int(QMessageBox::Question) << QStringList({yes, no});
    QTest::newRow("information") << 1 << "訊息" << int(QMessageBox::Information) << QStringList({ok});
    QTest::newRow("error") << 2 << "錯誤" << int(QMessageBox::Critical) << QStringList({ok});
    QTest::newRow("warning") << 3 << "警告" << int(QMessageBox::Warning) << QStringList({ok});
    QTest::newRow("stop") << 4 << "停止" << int(QMessageBox::Critical) << QStringList({ok});
}

void TestConsole::popupMessageKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    QFETCH(QStringList, buttons);
    // Armed first, because PopupMessage() does not return before the box is closed. For the same
    // reason the next check needs no waiting. The button must be one the box has, so a question is
    // answered with Yes and the other kinds with OK.
    auto seen = answerNextModal(kind == 0 ? QMessageBox::Yes : QMessageBox::Ok);
    const int code = console::PopupMessage(QStringLiteral("確定要清除所有資料嗎？"), kind);
    QVERIFY(seen->seen);
    QCOMPARE(seen->title, caption);
    QCOMPARE(seen->text, QStringLiteral("確定要清除所有資料嗎？"));
    QCOMPARE(int(seen->icon), icon);
    QCOMPARE(seen->buttons, buttons);
    QCOMPARE(code, kind == 0 ? 6 : 1);
}

void TestConsole::popupQuestionAnswers_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<int>("code");
    QTest::newRow("yes") << int(QMessageBox::Yes) << false << 6;
    QTest::newRow("no") << int(QMessageBox::No) << false << 7;
    // The box is closed by Escape in this row, so no button is named. The result must be the same
    // 7 as for No: leaving a question may not count as consent.
    QTest::newRow("escape counts as no") << int(QMessageBox::NoButton) << true << 7;
}

void TestConsole::popupQuestionAnswers()
{
    QFETCH(int, button);
    QFETCH(bool, escape);
    QFETCH(int, code);
    auto seen = answerNextModal(QMessageBox::StandardButton(button), escape);
    QCOMPARE(console::PopupMessage(QStringLiteral("確認？"), 0), code);
    QVERIFY(seen->seen);
}

void TestConsole::standardButtonsReadChinese_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("translated");
    // Qt ships a Traditional Chinese translation; where Qt's translation does
    // not translate (none for C, an English one for English), the console's
    // own Chinese texts stand in.
    QTest::newRow("zh_TW, Qt's translation") << QLocale(QLocale::Chinese, QLocale::Taiwan) << true;
    // Here the load's result is not checked, only that Qt's own "&Yes" stays as it is. The boxes
    // must still read Chinese, from the console's own texts.
    QTest::newRow("C, no translation") << QLocale::c() << false;
    QTest::newRow("en_US, no Chinese") << QLocale(QLocale::English, QLocale::UnitedStates) << false;
}

void TestConsole::commonDatabaseFailuresInOneSentence_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("sentence");  // empty: the library's text alone
    QTest::newRow("busy") << "database is locked" << "資料庫正忙（服務程式正在寫入），這次沒有完成：請稍候再試一次。";
    // SQLite adds the table's name to this message, so the sentence can't be chosen by comparing
    // the whole text with a fixed one.
    QTest::newRow("busy table") << "database table is locked: mv_swid_tbl"
                                << "資料庫正忙（服務程式正在寫入），這次沒有完成：請稍候再試一次。";
    QTest::newRow("disk full") << "database or disk is full" << "磁碟已滿，資料無法寫入：請清出資料庫所在磁碟的空間後再試一次。";
    QTest::newRow("pattern") << "LIKE or GLOB pattern too complex" << "輸入的文字太長或太複雜，無法查詢：請改用較短的文字。";
    QTest::newRow("read-only") << "attempt to write a readonly database"
                               << "資料庫目前只能讀取，變更沒有儲存：請確認您的帳號有寫入資料庫的權限（屬於服務程式的群組）。";
    // A failure without a sentence of its own is shown in the library's words alone, with no
    // heading and no brackets around it.
    QTest::newRow("another") << "no such column: x" << "";
}

void TestConsole::commonDatabaseFailuresInOneSentence()
{
    QFETCH(QString, library);
    QFETCH(QString, sentence);
    auto error = answerNextModal();
    console::showDatabaseError(nullptr, library);
    QVERIFY(error->seen);
    // The sentence first, the library's text kept below it as the detail.
    QCOMPARE(error->text, sentence.isEmpty() ? library : sentence + QStringLiteral("\n（原始訊息：%1）").arg(library));
    QCOMPARE(error->buttons, QStringList({"確定"}));
}

void TestConsole::standardButtonsReadChinese()
{
    QFETCH(QLocale, locale);
    QFETCH(bool, translated);
    // Translations are installed on the application and outlive this test. The destructor loads
    // the system locale's again on each way out, including the early return that a failed QCOMPARE
    // or QVERIFY makes.
    struct Restore {
        ~Restore() { console::loadQtTranslations(*qApp, QLocale::system()); }
    } restore;
    const bool loaded = console::loadQtTranslations(*qApp, locale);
    if (translated) {
        // Qt's own texts, from its translation package.
        QVERIFY(loaded);
        // Qt keeps the texts of its standard buttons in the context "QPlatformTheme". Asking there
        // tests Qt's own translation, apart from the texts the console supplies.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("是(&Y)"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    } else {
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
    }
    auto question = answerNextModal(QMessageBox::No);
    QCOMPARE(console::PopupMessage(QStringLiteral("是否清除所有資料?"), console::kPopupQuestion), console::kPopupNo);
    QVERIFY(question->seen);
    QCOMPARE(question->buttons, QStringList({"是(&Y)", "否(&N)"}));
    auto notice = answerNextModal();
    console::PopupMessage(QStringLiteral("訊息"), console::kPopupInformation);
    QCOMPARE(notice->buttons, QStringList({"確定"}));
    auto error = answerNextModal();
    console::showDatabaseError(nullptr, QStringLiteral("database is locked"));
    QVERIFY(error->seen);
    QCOMPARE(error->buttons, QStringList({"確定"}));
    // The boxes of a database older or newer than the console.
    for (bool refused : {false, true}) {
        // Each box needs a newly armed answer, since one answer closes one box. A refused database
        // is shown as critical, one that is merely reported as a warning, and both have just the
        // confirm button.
        auto note = answerNextModal();
        console::showVersionNote({QStringLiteral("資料庫的結構版本"), refused});
        QVERIFY(note->seen);
        QCOMPARE(note->buttons, QStringList({"確定"}));
        QCOMPARE(int(note->icon), int(refused ? QMessageBox::Critical : QMessageBox::Warning));
    }
}

int main(int argc, char* argv[])
{
    // Declared before the application, so it is destroyed after it and the runtime folder lasts as
    // long as Qt may use it. The environment is prepared first because QApplication picks its
    // platform plugin when it is made.
    Sandbox runtime;
    prepareOffscreenRun(runtime.path());
    QApplication app(argc, argv);
    console::setUpConsoleApplication(app);
    TestConsole test;
    // The exit code comes from Qt Test and is 0 when nothing failed. The arguments are passed on,
    // so single test functions can be chosen on the command line.
    return QTest::qExec(&test, argc, argv);
}


// A switch asked over SNMPv3 only (it answers no community): "解除封鎖" sets
// the port as its write user; its read user may only read, so the set could
// not have gone as that one.
void TestConsole::unblockGoesAsTheWriteUser()
{
    Console c;
    const std::string address = "127.0.5.6";
    SimState state;
    state.interfaces = {{12, "Gi0/12", 1000000000, 2, 2}};
    state.bridgePorts = {{5, 12}};
    // The last value of each user says whether it may write: false for the reader, true for the
    // writer. The two also differ in hash and passphrases, so a mix of their settings would not be
    // accepted by the agent.
    const SimUsmUser reader{"watcher", snmp::SecurityLevel::authPriv, snmp::AuthProtocol::sha256, "Read-Auth-Phrase",
                            snmp::PrivProtocol::aes128, "Read-Priv-Phrase", false};
    const SimUsmUser writer{"admin", snmp::SecurityLevel::authPriv, snmp::AuthProtocol::sha1, "Write-Auth-Phrase",
                            snmp::PrivProtocol::aes128, "Write-Priv-Phrase", true};
    SimSwitch sim(address, state, "public", "private", SimAgent{false, {reader, writer}, true});
    addSwitch(*c.db, address, std::string("sim"));
    // The pair holds the read user first and the write user second. Their passphrases are stored
    // with the sandbox's key, the one the window uses to read them back.
    store::saveSwitchUsers(*c.db, store::Credentials(c.box.keyPath()), address, {reader.client(), writer.client()});
    addPort(*c.db, address, "12", "5", "DOWN", "Y");
    c.start();
    QTest::mouseClick(c.find<QPushButton>("bt_exblock"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(flagOf(*c.db, address, "12"), std::string("N"), 20000);
    const auto sets = sim.sets();
    // Exactly one set: the port is opened at the first attempt. The object ID ends in 12, the port
    // ID, and not in the port number 5.
    QCOMPARE(sets.size(), std::size_t{1});
    QCOMPARE(sets[0].oid, std::string("1.3.6.1.2.1.2.2.1.7.12"));
    QCOMPARE(sets[0].value, std::string("1"));
    QTRY_VERIFY2_WITH_TIMEOUT(c.window->statusBar()->currentMessage().contains(QStringLiteral("成功")),
                              qPrintable(c.window->statusBar()->currentMessage()), 20000);
}

// The set tool gets the write user's passphrases on its standard input, never
// in its arguments or its environment, which other local users can read.
void TestConsole::unblockKeepsThePassphrasesOffTheCommandLineAndEnvironment()
{
    Console c;
    const std::string tools = c.box.path().string() + "/tools/";
    std::filesystem::create_directory(tools);
    const std::string record = tools + "record.txt";
    {
        std::ofstream script(tools + "oidpoke");
        // Like the script for the community test, with the environment recorded as well, between
        // two markers. The rename at the end again makes the record appear complete.
        script << "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo '(environment)'; env; echo '(stdin)'; cat; } > '"
               << record << ".part'\n"
               << "mv '" << record << ".part' '" << record << "'\n";
    }
    std::filesystem::permissions(tools + "oidpoke", std::filesystem::perms(0755));
    addSwitch(*c.db, "10.0.0.7", std::string("sim"));
    // Reader and writer differ in level, hash, cipher and context, so the recorded arguments show
    // which of the two the console used for the set.
    snmp::UsmUser reader{"watcher", snmp::SecurityLevel::authNoPriv, snmp::AuthProtocol::sha256, "Read-Auth-Phrase",
                         snmp::PrivProtocol::aes128, "", ""};
    snmp::UsmUser writer{"admin", snmp::SecurityLevel::authPriv, snmp::AuthProtocol::sha1, "Write-Auth-Phrase",
                         snmp::PrivProtocol::aes256, "Write-Priv-Phrase", "ctx"};
    store::saveSwitchUsers(*c.db, store::Credentials(c.box.keyPath()), "10.0.0.7", {reader, writer});
    addPort(*c.db, "10.0.0.7", "4", "9", "DOWN", "Y");
    c.window = std::make_unique<Tfmtarnwick>(c.box.path().string() + "/", tools, c.tools);
    c.window->show();
    QTest::mouseClick(c.find<QPushButton>("bt_exblock"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(record), 10000);
    std::ifstream in(record, std::ios::binary);
    const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto stdinAt = recorded.find("(stdin)\n");
    QVERIFY(stdinAt != std::string::npos);
    // What stands before the "(stdin)" marker is what other processes could see: the arguments and
    // the environment together. The search for passphrases below covers both at once.
    const std::string visible = recorded.substr(0, stdinAt);
    const snmp::SnmpSecurity write(writer);
    // The arguments are the ones the runner makes for the write user, read from standard input.
    const auto arguments = snmp::ProcessToolRunner::setArguments(tools, write, "10.0.0.7", ".1.3.6.1.2.1.2.2.1.7.4",
                                                                 "integer", "1", STDIN_FILENO);
    std::string expected;
    // Index 0 of the runner's list is the program's path, which the script does not print with
    // "$@", so the comparison starts at 1. One line per argument matches the script's output.
    for (std::size_t i = 1; i < arguments.size(); ++i)  // after the program itself
        expected += arguments[i] + "\n";
    QCOMPARE(QString::fromStdString(visible.substr(0, visible.find("(environment)\n"))), QString::fromStdString(expected));
    // The user name is expected among the visible text. Finding it also shows that the record has
    // real content, so the missing passphrases below mean something.
    QVERIFY(visible.find("admin") != std::string::npos);
    for (const char* secret : {"Read-Auth-Phrase", "Write-Auth-Phrase", "Write-Priv-Phrase"})
        QVERIFY2(visible.find(secret) == std::string::npos, secret);
    // The marker with its line end is eight characters long. What follows must equal the runner's
    // secret input to the last byte, which is why the record is read as one binary string and not
    // by lines.
    QCOMPARE(recorded.substr(stdinAt + 8), snmp::ProcessToolRunner::toolSecret(write));
}

// The switch refuses the write user's passphrase: the status bar says so in
// the administrator's words, naming the user and never the passphrase; the
// port stays flagged.
void TestConsole::unblockRefusedForTheUserIsTold()
{
    Console c;
    const std::string address = "127.0.5.7";
    SimState state;
    state.interfaces = {{3, "Gi0/3", 1000000000, 2, 2}};
    state.bridgePorts = {{3, 3}};
    const SimUsmUser admin{"admin", snmp::SecurityLevel::authNoPriv, snmp::AuthProtocol::sha256, "Write-Auth-Phrase",
                           snmp::PrivProtocol::aes128, "", true};
    SimSwitch sim(address, state, "public", "private", SimAgent{false, {admin}, true});
    snmp::UsmUser stored = admin.client();
    // The stored user is a copy of the one the agent knows, changed in the authentication
    // passphrase alone. The user name is therefore known to the agent and the failure is about the
    // passphrase.
    stored.authPassphrase = "Wrong-Auth-Phrase";
    addSwitch(*c.db, address, std::string("sim"));
    // No separate write user is stored, so the set goes out as the first one. The message below
    // names "admin", which confirms it.
    store::saveSwitchUsers(*c.db, store::Credentials(c.box.keyPath()), address, {stored, std::nullopt});
    addPort(*c.db, address, "3", "3", "DOWN", "Y");
    c.start();
    QTest::mouseClick(c.find<QPushButton>("bt_exblock"), Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(c.window->statusBar()->currentMessage().contains(QStringLiteral("失敗")),
                              qPrintable(c.window->statusBar()->currentMessage()), 30000);
    const QString said = c.window->statusBar()->currentMessage();
    // The message begins with the switch and the port and then gives the cause, so an
    // administrator with several switches can tell which request failed.
    QVERIFY2(said.contains(QStringLiteral("Switch 127.0.5.7 Port 3 解除封鎖失敗：SNMPv3 使用者「admin」的認證密碼錯誤")),
             qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("Wrong-Auth-Phrase")), qPrintable(said));
    QCOMPARE(flagOf(*c.db, address, "3"), std::string("Y"));
    // The flag and the agent must agree: no set was accepted, so the port is still shut and its
    // flag has to stay "Y" for another try.
    QVERIFY(sim.sets().empty());
}

#include "TestConsole.moc"
