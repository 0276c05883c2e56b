// The device search window and the makers of MAC addresses, driven offscreen
// over a fresh database per test, with a small copy of the IEEE registry
// (tests/console/fixtures/ieee-data) in place of the installed one.

#include "ConsoleTestSupport.h"

#include "ConsoleLook.h"
#include "DeviceSearch.h"
#include "MakerRegistry.h"
#include "Tfmsearch.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPushButton>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::testutils;

namespace {

// Keeps its trailing slash, as file names are appended to it directly. It starts from the source
// folder, so the working directory of the run does not matter.
std::string fixtureRegistry() { return sourceFolder() + "/tests/console/fixtures/ieee-data/"; }

// Loads a registry once and shares it read-only. A file that cannot be read is no failure of this
// call: the rest is still loaded, and problem, if given, receives a description.
std::shared_ptr<const console::MakerRegistry> registryFrom(const std::string& folder, std::string* problem = nullptr)
{
    return std::make_shared<const console::MakerRegistry>(console::MakerRegistry::load(folder, problem));
}

// Written in the form the database holds and the grids show. Its first three octets belong to
// Ayecom in the fixture registry.
const std::string kMac = "00:1A:2B:3C:4D:5E";

// The search grid's columns.
enum Column { kSwitch, kPort, kPortName, kMacCol, kIp, kHost, kMaker, kPresent, kLastUp, kLastDown };

// Opens the search window with Ctrl+F on the main window.
console::Tfmsearch* openSearch(console::Tfmtarnwick& main)
{
    // A shortcut reaches only the active window, so the main window is activated before the key is
    // sent. This matters once the search window has been in front.
    main.activateWindow();
    QTest::keyClick(&main, Qt::Key_F, Qt::ControlModifier);
    // Looked up by object name among the main window's children, so the result is null if Ctrl+F
    // opened nothing. Waiting for exposure matters to tests that later click at positions in the
    // grid.
    auto* search = main.findChild<console::Tfmsearch*>(QStringLiteral("fmsearch"));
    if (search && !QTest::qWaitForWindowExposed(search))
        qWarning("the search window was not exposed");
    return search;
}

QTableView* resultGrid(console::Tfmsearch* search)
{
    return search->findChild<QTableView*>(QStringLiteral("wwDBGrid_search"));
}

// Returns the displayed text. A cell without data reads as an empty string, so a test cannot tell
// "no value" from "empty value" here.
QString cell(QTableView* grid, int row, int column) { return grid->model()->index(row, column).data().toString(); }

// Types the text into the search field as a user does and waits for the
// search that runs once typing pauses; returns the result grid.
QTableView* typeSearch(console::Tfmsearch* search, const QString& text)
{
    auto* field = search->findChild<QLineEdit*>(QStringLiteral("ed_search"));
    auto* found = search->findChild<QLabel*>(QStringLiteral("lb_found"));
    // Simulated key presses carry Latin-1 characters only, so one character at or above 0x100
    // sends the whole text through the input method branch.
    bool latin1 = true;
    for (QChar ch : text)
        latin1 = latin1 && ch.unicode() < 0x100;
    if (latin1) {
        retype(field, text);
    } else {
        // Chinese comes from an input method, as one committed text.
        retype(field, QString());
        // Delivered as a commit without a composing stage before it. The field sees the complete
        // text arrive at once, and a single change starts the search.
        QInputMethodEvent typed;
        typed.setCommitString(text);
        QApplication::sendEvent(field, &typed);
    }
    // Cleared after typing and before the pause ends. The search fills the label even when it
    // finds nothing, so any text in it later belongs to this search and not to an earlier one.
    found->clear();
    QTest::qWait(0);
    // Gives up after five seconds with a warning only; the caller's own checks on the grid then
    // fail with the details.
    if (!QTest::qWaitFor([&] { return !found->text().isEmpty(); }, 5000))
        qWarning("no search ran for %s", qPrintable(text));
    return resultGrid(search);
}

// Rows of the grid whose MAC column holds mac.
QList<int> rowsOf(QTableView* grid, const QString& mac)
{
    // Compares the displayed text exactly, so mac must be given in capitals with colons. There may
    // be several rows, one for each switch that knows the device.
    QList<int> rows;
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        if (cell(grid, r, kMacCol) == mac)
            rows << r;
    }
    return rows;
}

}  // namespace

// The maker registry is shared by the whole process, so init() and cleanup() set and clear it
// around each test and each data row. All other state lives in the test's own database. Most tests
// drive the real windows; a few call DeviceSearch or MakerRegistry directly where a window would
// hide the detail being checked.
class TestSearchWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menuAndCtrlFOpenOneWindow();
    void everyMacWritingFindsTheDevice_data();
    void everyMacWritingFindsTheDevice();
    void ipPrefixNamePartAndMaker_data();
    void ipPrefixNamePartAndMaker();
    void presentOnOneSwitchRememberedOnAnother();
    void resultsWaitForAPauseInTyping();
    void aFullScreenStillListsBoundDevicesFirst();
    void doubleClickLandsOnTheSwitchTabAndRow();
    void enterOnARememberedDeviceShowsItsLog();
    void makerTable_data();
    void makerTable();
    void missingOrUnreadableRegistryLeavesMakersEmpty();
    void typedAddressesReadAsTheyAreMeant_data();
    void typedAddressesReadAsTheyAreMeant();
    void aTextNothingCanMatchIsAnswered_data();
    void aTextNothingCanMatchIsAnswered();
    void makerRanges_data();
    void makerRanges();
    void aShortMakerTermFindsItsDevices();
    void aLongPasteIsCutToTheField();
    void typingGoesOnWhileASearchWaitsAndTheNextKeyGivesItUp();
    void fullWidthFormsInTheOtherAddressFields();
    void aCancelledSearchStopsWaitingForTheFile();
};

// Runs before the test body, so the registry is in place by the time a window or a search asks for
// the installed makers.
void TestSearchWindow::init() { console::useMakers(registryFrom(fixtureRegistry())); }

// Puts the registry back to none, so a test that installed one of its own leaves nothing behind
// for the next.
void TestSearchWindow::cleanup() { console::useMakers(nullptr); }

// Opens the window once through the menu and once by the shortcut, and expects the same object
// both times.
void TestSearchWindow::menuAndCtrlFOpenOneWindow()
{
    ConsoleUnderTest c;
    auto& main = c.start();
    auto* command = main.findChild<QAction*>(QStringLiteral("Search1"));
    QVERIFY(command);
    QCOMPARE(command->text(), QStringLiteral("搜尋設備"));
    QCOMPARE(command->shortcut(), QKeySequence(QKeySequence::Find));
    command->trigger();
    auto* search = main.findChild<console::Tfmsearch*>(QStringLiteral("fmsearch"));
    QVERIFY(search);
    QVERIFY(search->isVisible());
    QCOMPARE(search->windowTitle(), QStringLiteral("搜尋設備"));
    // Closing hides the window and does not delete it, which is why the pointer can be compared
    // with the one Ctrl+F brings back.
    search->close();
    // Ctrl+F brings the same window back.
    QCOMPARE(openSearch(main), search);
    QVERIFY(search->isVisible());
    QCOMPARE(main.findChildren<console::Tfmsearch*>().size(), 1);
}

// "whole" marks a text that spells out all twelve digits. Such a text must find one device only,
// while a part of an address may well find several.
void TestSearchWindow::everyMacWritingFindsTheDevice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    QTest::newRow("colons") << "00:1A:2B:3C:4D:5E" << true;
    QTest::newRow("hyphens, small letters") << "00-1a-2b-3c-4d-5e" << true;
    QTest::newRow("dotted groups of four") << "001a.2b3c.4d5e" << true;
    QTest::newRow("bare digits") << "001A2B3C4D5E" << true;
    QTest::newRow("blanks around") << "  00:1a:2b:3c:4d:5e " << true;
    QTest::newRow("first three octets") << "001a2b" << false;
    // Ends in the middle of an octet: the single 3 has to match the first digit of 3C.
    QTest::newRow("first octets with colons") << "00:1A:2B:3" << false;
    QTest::newRow("last four digits") << "4d5e" << false;
    QTest::newRow("last three digits") << "d5e" << false;
    QTest::newRow("last octets with colons") << "3C:4D:5E" << false;
}

// Each writing has to find kMac along with its switch, port, port name and maker, whatever
// separators or letter case were used.
void TestSearchWindow::everyMacWritingFindsTheDevice()
{
    QFETCH(QString, text);
    QFETCH(bool, whole);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addPort(*c.db, "10.0.0.1", "10105", "5");
    // The device, and others that share its beginning or its end.
    for (const char* mac : {"00:1A:2B:3C:4D:5E", "00:1A:2B:00:00:01", "AA:00:00:3C:4D:5E", "00:00:00:00:00:01"}) {
        // The four devices are kMac, one sharing its first three octets, one sharing its last
        // three, and one sharing neither end. For example, 001a2b finds the first two, and 4d5e
        // finds the first and the third.
        addBinding(*c.db, "10.0.0.1", mac, "10105");
        addListMac(*c.db, "10.0.0.1", mac, "", std::nullopt);
    }
    auto& main = c.start();
    QTableView* grid = typeSearch(openSearch(main), text);
    const QList<int> rows = rowsOf(grid, QString::fromStdString(kMac));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(cell(grid, rows[0], kSwitch), QStringLiteral("10.0.0.1(core)"));
    QCOMPARE(cell(grid, rows[0], kPort), QStringLiteral("5"));
    // The port has index 10105 and number 5; the name shown is built on the index, the port column
    // shows the number.
    QCOMPARE(cell(grid, rows[0], kPortName), QStringLiteral("GigabitEthernet0/10105"));
    QCOMPARE(cell(grid, rows[0], kMaker), QStringLiteral("Ayecom Technology Co."));
    // Parts of an address also list the neighbours that share them, so the total is fixed for
    // whole addresses only.
    if (whole)
        QCOMPARE(grid->model()->rowCount(), 1);
    // A device that neither begins nor ends with the digits is never listed.
    QVERIFY(rowsOf(grid, QStringLiteral("00:00:00:00:00:01")).isEmpty());
}

// Each row gives one text and the devices it should find among the five that the test stores. The
// last rows check how a maker's name is matched against its address blocks.
void TestSearchWindow::ipPrefixNamePartAndMaker_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("macs");  // the devices found, in any order
    QTest::newRow("IP prefix") << "10.1.2." << QStringList{"00:1A:2B:00:00:01", "00:1A:2B:00:00:02"};
    QTest::newRow("whole IP") << "10.1.20.7" << QStringList{"74:1A:E0:91:00:01"};
    QTest::newRow("name part") << "PC01" << QStringList{"00:1A:2B:00:00:01"};
    QTest::newRow("name part, other case") << "pc0" << QStringList{"00:1A:2B:00:00:01", "00:1A:2B:00:00:02"};
    QTest::newRow("name part in Chinese") << "財務" << QStringList{"00:1A:2B:00:00:01"};
    // Taken as a LIKE pattern this would also find "500 room". Only the name with a real percent
    // sign may match.
    QTest::newRow("name with a LIKE wildcard") << "50%" << QStringList{"74:1A:E0:91:00:01"};
    // As a LIKE pattern the underscore would stand for any character and find pc02; as plain text
    // it finds nothing.
    QTest::newRow("name with a LIKE one-character wildcard") << "pc_2" << QStringList{};
    QTest::newRow("maker") << "ayecom" << QStringList{"00:1A:2B:00:00:01", "00:1A:2B:00:00:02"};
    // 74:1A:E0:91 begins with the seven digits 741AE09, a 28-bit block with an owner of its own
    // inside the 24-bit block 741AE0.
    QTest::newRow("maker of a 28-bit block") << "Northwind" << QStringList{"74:1A:E0:91:00:01"};
    // The 24-bit block's owner does not own the devices of its 28-bit block.
    QTest::newRow("maker of the 24-bit block around it") << "Registration Authority"
                                                         << QStringList{"74:1A:E0:81:00:01"};
}

void TestSearchWindow::ipPrefixNamePartAndMaker()
{
    QFETCH(QString, text);
    QFETCH(QStringList, macs);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addSwitch(*c.db, "10.0.0.2", std::string("floor 2"));
    struct Device {
        const char* ip;
        const char* mac;
        const char* devip;
        const char* host;
    };
    const Device devices[] = {
        {"10.0.0.1", "00:1A:2B:00:00:01", "10.1.2.33", "財務部-PC01"},
        {"10.0.0.1", "00:1A:2B:00:00:02", "10.1.2.4", "pc02"},
        {"10.0.0.2", "74:1A:E0:91:00:01", "10.1.20.7", "lab 50% link"},
        {"10.0.0.2", "74:1A:E0:81:00:01", "10.1.3.1", "printer"},
        {"10.0.0.2", "3C:5A:B4:00:00:09", "10.2.2.2", "500 room"},
    };
    for (const Device& d : devices) {
        addPort(*c.db, d.ip, "3", "3");
        addBinding(*c.db, d.ip, d.mac, "3");
        addListMac(*c.db, d.ip, d.mac, d.devip, std::string(d.host));
    }
    auto& main = c.start();
    QTableView* grid = typeSearch(openSearch(main), text);
    QStringList found;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        found << cell(grid, r, kMacCol);
    // Both lists are sorted because the order is not under test here. They stay lists, so a device
    // reported twice would still fail.
    found.sort();
    macs.sort();
    QCOMPARE(found, macs);
}

// One MAC is bound on one switch and only remembered by another. Both must be listed, each with
// its own address, name and log times, and the switch where the device is present comes first.
void TestSearchWindow::presentOnOneSwitchRememberedOnAnother()
{
    ConsoleUnderTest c;
    // Registered first: the switch that only remembers the device.
    addSwitch(*c.db, "10.0.0.9", std::string("old"));
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addPort(*c.db, "10.0.0.1", "10107", "7");
    addBinding(*c.db, "10.0.0.1", kMac, "10107");
    addListMac(*c.db, "10.0.0.1", kMac, "10.1.2.33", std::string("財務部-PC01"));
    addLog(*c.db, "10.0.0.1", "2026/03/10", "08:00:00", kMac, "UP");
    addListMac(*c.db, "10.0.0.9", kMac, "10.9.0.5", std::string("old-name"));
    addLog(*c.db, "10.0.0.9", "2026/03/01", "09:00:00", kMac, "UP");
    addLog(*c.db, "10.0.0.9", "2026/03/09", "10:00:00", kMac, "UP");
    addLog(*c.db, "10.0.0.9", "2026/03/09", "17:30:00", kMac, "DOWN");
    // Added last but dated earlier than the DOWN before it. The latest date has to decide, not the
    // order in which the lines were written.
    addLog(*c.db, "10.0.0.9", "2026/03/02", "18:00:00", kMac, "DOWN");
    // Known to the list only, never logged: no trace of it to show.
    addListMac(*c.db, "10.0.0.9", "00:1A:2B:3C:4D:00", "", std::nullopt);
    auto& main = c.start();
    QTableView* grid = typeSearch(openSearch(main), QStringLiteral("001a2b3c4d"));
    // The ten typed digits also begin 00:1A:2B:3C:4D:00, so two rows mean that the device without
    // a log or a binding was left out.
    QCOMPARE(grid->model()->rowCount(), 2);
    QCOMPARE(cell(grid, 0, kSwitch), QStringLiteral("10.0.0.1(core)"));
    QCOMPARE(cell(grid, 0, kPresent), QStringLiteral("是"));
    QCOMPARE(cell(grid, 0, kPort), QStringLiteral("7"));
    QCOMPARE(cell(grid, 0, kIp), QStringLiteral("10.1.2.33"));
    QCOMPARE(cell(grid, 0, kHost), QStringLiteral("財務部-PC01"));
    QCOMPARE(cell(grid, 0, kLastUp), QStringLiteral("2026/03/10 08:00:00"));
    // Nothing but an UP was logged for this switch. The DOWN lines of the other switch must not
    // appear here.
    QCOMPARE(cell(grid, 0, kLastDown), QString());
    QCOMPARE(cell(grid, 1, kSwitch), QStringLiteral("10.0.0.9(old)"));
    QCOMPARE(cell(grid, 1, kPresent), QStringLiteral("否"));
    // Without a binding there is no port to name, so the column stays empty instead of showing the
    // port of the other switch.
    QCOMPARE(cell(grid, 1, kPort), QString());
    QCOMPARE(cell(grid, 1, kIp), QStringLiteral("10.9.0.5"));
    QCOMPARE(cell(grid, 1, kLastUp), QStringLiteral("2026/03/09 10:00:00"));
    QCOMPARE(cell(grid, 1, kLastDown), QStringLiteral("2026/03/09 17:30:00"));
}

void TestSearchWindow::resultsWaitForAPauseInTyping()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addBinding(*c.db, "10.0.0.1", kMac, "1");
    addListMac(*c.db, "10.0.0.1", kMac, "", std::string("desk"));
    auto& main = c.start();
    auto* search = openSearch(main);
    auto* field = search->findChild<QLineEdit*>(QStringLiteral("ed_search"));
    field->setFocus();
    // Typed in two bursts with no wait between them. The search must start from the end of the
    // typing, not from its first key.
    QTest::keyClicks(field, QStringLiteral("de"));
    QTest::keyClicks(field, QStringLiteral("sk"));
    // Not yet: typing has not paused.
    QCOMPARE(resultGrid(search)->model()->rowCount(), 0);
    // Keeps the event loop running and checks again and again, which gives the typing pause time
    // to end and the search time to answer.
    QTRY_COMPARE(resultGrid(search)->model()->rowCount(), 1);
    QCOMPARE(cell(resultGrid(search), 0, kHost), QStringLiteral("desk"));
    // Emptying the field empties the list.
    retype(field, QString());
    QTRY_COMPARE(resultGrid(search)->model()->rowCount(), 0);
}

// Calls DeviceSearch without a window, because the number of results has to be limited to two.
void TestSearchWindow::aFullScreenStillListsBoundDevicesFirst()
{
    Sandbox box;
    auto db = box.makeDatabase();
    addSwitch(*db, "10.0.0.1", std::string("core"));
    // By name, the remembered devices come first; three of them fill a screen of two.
    for (const char* mac : {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"}) {
        // substr(15) takes the last two digits, giving kiosk-a01 to kiosk-a03 here and kiosk-z04
        // and kiosk-z05 for the bound devices, which sort behind them by name.
        addListMac(*db, "10.0.0.1", mac, "", "kiosk-a" + std::string(mac).substr(15));
        addLog(*db, "10.0.0.1", "2026/03/01", "10:00:00", mac, "UP");
    }
    for (const char* mac : {"00:00:00:00:00:04", "00:00:00:00:00:05"}) {
        addBinding(*db, "10.0.0.1", mac, "1");
        addListMac(*db, "10.0.0.1", mac, "", "kiosk-z" + std::string(mac).substr(15));
    }
    console::DeviceSearch search(*db, console::installedMakers());
    // With room for two out of five, the bound devices must take both places. Cutting the list by
    // name first and sorting it afterwards would return remembered devices only.
    const auto found = search.find("kiosk", 2);
    QCOMPARE(found.size(), std::size_t{2});
    for (const auto& device : found)
        QVERIFY2(device.present, device.mac.c_str());
    // With room for all, the two bound devices lead and a remembered one follows.
    const auto all = search.find("kiosk", 10);
    QCOMPARE(all.size(), std::size_t{5});
    QVERIFY(all[0].present && all[1].present && !all[2].present);
}

// Follows a result into the main window: the switch gets selected, the tab changes, and the grid
// there ends up on the row of this very device.
void TestSearchWindow::doubleClickLandsOnTheSwitchTabAndRow()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addSwitch(*c.db, "10.0.0.2", std::string("floor 2"));
    for (int p = 1; p <= 4; ++p) {
        addPort(*c.db, "10.0.0.2", "1010" + std::to_string(p), std::to_string(p));
        addBinding(*c.db, "10.0.0.2", "00:00:00:00:00:0" + std::to_string(p), "1010" + std::to_string(p));
    }
    // Puts a second device on port 3, so finding the port alone is not enough; the row has to be
    // matched by MAC.
    addBinding(*c.db, "10.0.0.2", kMac, "10103");
    addListMac(*c.db, "10.0.0.2", kMac, "10.1.2.33", std::string("target"));
    auto& main = c.start();
    auto* switches = c.find<QListWidget>("listname_ip");
    // Starts on the first switch, so that landing on the second one proves a change.
    QCOMPARE(switches->currentRow(), 0);
    QTableView* grid = typeSearch(openSearch(main), QStringLiteral("target"));
    QCOMPARE(grid->model()->rowCount(), 1);
    const QModelIndex result = grid->model()->index(0, kHost);
    // A double-click as the window system delivers it: a click, then the second press as a double-click.
    const QPoint at = grid->visualRect(result).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(switches->currentRow(), 1);
    QCOMPARE(main.selectedSwitch().value_or(""), std::string("10.0.0.2"));
    QCOMPARE(c.find<QTabWidget>("PageControl1")->currentIndex(), 1);
    auto* bindings = c.find<QTableView>("wwDBGrid1");
    const QModelIndex current = bindings->currentIndex();
    QVERIFY(current.isValid());
    // Four devices from the loop and the target make five rows: the jump selects a row and does
    // not filter the list.
    QCOMPARE(bindings->model()->rowCount(), 5);
    QCOMPARE(bindings->model()->index(current.row(), 3).data().toString(), QString::fromStdString(kMac));
    QCOMPARE(bindings->model()->index(current.row(), 1).data().toString(), QStringLiteral("3"));
    QVERIFY(bindings->selectionModel()->isSelected(current));
}

// This device has no binding, so there is no port row to land on. Enter has to lead to the log tab
// instead, limited to its MAC.
void TestSearchWindow::enterOnARememberedDeviceShowsItsLog()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addSwitch(*c.db, "10.0.0.2", std::string("floor 2"));
    addListMac(*c.db, "10.0.0.2", kMac, "", std::string("gone"));
    addLog(*c.db, "10.0.0.2", "2026/03/09", "10:00:00", kMac, "UP");
    addLog(*c.db, "10.0.0.2", "2026/03/09", "11:00:00", kMac, "DOWN");
    // The newest line belongs to another device. It must be missing from the log below, which
    // shows that the filter was really applied.
    addLog(*c.db, "10.0.0.2", "2026/03/09", "11:00:05", "00:00:00:00:00:01", "UP");
    auto& main = c.start();
    auto* search = openSearch(main);
    QTableView* grid = typeSearch(search, QStringLiteral("gone"));
    QCOMPARE(grid->model()->rowCount(), 1);
    QCOMPARE(cell(grid, 0, kPresent), QStringLiteral("否"));
    grid->setFocus();
    // The Return key acts on the current row, so one has to be set before the key is sent.
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(main.selectedSwitch().value_or(""), std::string("10.0.0.2"));
    QCOMPARE(c.find<QTabWidget>("PageControl1")->currentIndex(), 2);
    QVERIFY(c.find<QCheckBox>("chk_mac")->isChecked());
    auto* log = c.find<QTableView>("wwDBGrid2");
    QCOMPARE(log->model()->rowCount(), 2);
    for (int r = 0; r < 2; ++r)
        QCOMPARE(log->model()->index(r, 3).data().toString(), QString::fromStdString(kMac));
}

// The longest registered block containing an address decides its maker. The blocks are 24, 28 or
// 36 bits long, which is 6, 7 or 9 hexadecimal digits.
void TestSearchWindow::makerTable_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("maker");
    QTest::newRow("MA-L") << "00:1A:2B:00:00:01" << "Ayecom Technology Co.";
    QTest::newRow("MA-L, comma in quotes") << "F4:BD:9E:12:34:56" << "Cisco Systems, Inc";
    QTest::newRow("MA-M inside its MA-L") << "74:1A:E0:91:00:01" << "Northwind Sensors Ltd";
    QTest::newRow("MA-L beside the MA-M") << "74:1A:E0:81:00:01" << "IEEE Registration Authority";
    // 70B3D5F2F is a 36-bit block of its own, while 70B3D5F2D two rows below has none and falls
    // back to the 24-bit block 70B3D5.
    QTest::newRow("MA-S inside its MA-L") << "70:B3:D5:F2:F0:01" << "TELEPLATFORMS";
    QTest::newRow("IAB, doubled quotes") << "70:B3:D5:F2:E0:01" << "Old \"Quoted\" Instruments";
    QTest::newRow("MA-L beside the MA-S") << "70:B3:D5:F2:D0:01" << "IEEE Registration Authority";
    QTest::newRow("locally administered") << "02:00:00:00:00:01" << "隨機 MAC";
    // An address is locally administered if the bit of value 2 is set in its first octet. It is
    // set in DA, binary 11011010, as it is in 02, so no registry entry applies.
    QTest::newRow("randomised phone address") << "DA:A1:19:6B:2C:01" << "隨機 MAC";
    QTest::newRow("unregistered") << "00:00:5F:00:00:01" << "";
}

// The main window and the search window each have a maker column. Both are checked for the same
// device, so they cannot drift apart unnoticed.
void TestSearchWindow::makerTable()
{
    QFETCH(QString, mac);
    QFETCH(QString, maker);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addPort(*c.db, "10.0.0.1", "10101", "1");
    addBinding(*c.db, "10.0.0.1", mac.toStdString(), "10101");
    addListMac(*c.db, "10.0.0.1", mac.toStdString(), "10.1.1.1", std::string("device"));
    auto& main = c.start();
    // The last column of the port-to-MAC view.
    auto* bindings = c.find<QTableView>("wwDBGrid1");
    // Taken from the column count and not as a fixed number; the header check that follows makes
    // sure it is the maker column.
    const int last = bindings->model()->columnCount() - 1;
    QCOMPARE(bindings->model()->headerData(last, Qt::Horizontal).toString(), QStringLiteral("廠商"));
    QCOMPARE(bindings->model()->index(0, last).data().toString(), maker);
    // And the search's maker column.
    QTableView* grid = typeSearch(openSearch(main), mac);
    QCOMPARE(grid->model()->rowCount(), 1);
    QCOMPARE(cell(grid, 0, kMaker), maker);
}

// First a registry with only some of its files readable, then one with none. In both cases lookups
// keep working with what there is, and the trouble is reported as text, not as an exception.
void TestSearchWindow::missingOrUnreadableRegistryLeavesMakersEmpty()
{
    Sandbox registry;
    // The 28-bit file a folder, the IAB file missing, the others readable.
    std::filesystem::copy_file(fixtureRegistry() + "oui.csv", registry.file("oui.csv"));
    // A folder under the file's name is there but cannot be read as a file, which is a different
    // case from the missing iab.csv.
    std::filesystem::create_directory(registry.file("mam.csv"));
    std::filesystem::copy_file(fixtureRegistry() + "oui36.csv", registry.file("oui36.csv"));
    std::string problem;
    auto partial = registryFrom(registry.path().string(), &problem);
    QCOMPARE(partial->makerOf("00:1A:2B:00:00:01"), std::string("Ayecom Technology Co."));
    // Read after the unreadable one.
    QCOMPARE(partial->makerOf("70:B3:D5:F2:F0:01"), std::string("TELEPLATFORMS"));
    // A block of an unread file falls back to its 24-bit block.
    QCOMPARE(partial->makerOf("74:1A:E0:91:00:01"), std::string("IEEE Registration Authority"));
    QVERIFY(problem.find("mam.csv") != std::string::npos);
    QVERIFY(problem.find("iab.csv") != std::string::npos);
    QVERIFY(problem.find("oui36.csv") == std::string::npos);
    // "oui.csv" is not contained in "oui36.csv", so the two checks do not disturb each other.
    QVERIFY(problem.find("oui.csv") == std::string::npos);
    QVERIFY(problem.find('\n') == std::string::npos);  // one line

    // No registry at all: the column is empty, no box is shown, the rest works.
    std::filesystem::remove(registry.file("oui.csv"));
    std::filesystem::remove(registry.file("oui36.csv"));
    auto none = registryFrom(registry.path().string(), &problem);
    // With both readable files gone, only the folder named mam.csv remains, and nothing can be
    // loaded from it.
    QCOMPARE(none->size(), std::size_t{0});
    QVERIFY(problem.find("oui.csv") != std::string::npos);
    // Replaces the registry that init() installed; it has to happen before the windows below are
    // opened.
    console::useMakers(none);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addPort(*c.db, "10.0.0.1", "10101", "1");
    addBinding(*c.db, "10.0.0.1", kMac, "10101");
    addListMac(*c.db, "10.0.0.1", kMac, "10.1.1.1", std::string("desk"));
    // Set up only to notice a message box. The test ends by checking that none came, after a short
    // wait for one that might open late.
    auto box = answerNextModal();
    auto& main = c.start();
    auto* bindings = c.find<QTableView>("wwDBGrid1");
    QCOMPARE(bindings->model()->rowCount(), 1);
    QCOMPARE(bindings->model()->index(0, bindings->model()->columnCount() - 1).data().toString(), QString());
    QTableView* grid = typeSearch(openSearch(main), QStringLiteral("desk"));
    QCOMPARE(grid->model()->rowCount(), 1);
    QCOMPARE(cell(grid, 0, kMaker), QString());
    // A locally administered address needs no registry.
    QCOMPARE(none->makerOf("02:00:00:00:00:01"), std::string("隨機 MAC"));
    QTest::qWait(50);
    QVERIFY(!box->seen);
}

void TestSearchWindow::typedAddressesReadAsTheyAreMeant_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");    // what the field shows once typed
    QTest::addColumn<QStringList>("macs");  // the devices found, in any order
    const QStringList dot4 = {"00:00:00:00:00:04"};
    const QStringList all4 = {"00:00:00:00:00:04", "00:00:00:00:00:40", "00:00:00:00:00:41"};
    QTest::newRow("whole IP: that address alone") << "10.1.2.4" << "10.1.2.4" << dot4;
    QTest::newRow("whole IP, blanks around") << " 10.1.2.4 " << " 10.1.2.4 " << dot4;
    QTest::newRow("IP beginning: every address under it") << "10.1.2." << "10.1.2." << (all4 + QStringList{"00:00:00:00:00:05"});
    QTest::newRow("whole IP in full-width forms") << "１０．１．２．４" << "10.1.2.4" << dot4;
    QTest::newRow("whole IP with ideographic stops") << "１０。１。２。４" << "10.1.2.4" << dot4;
    QTest::newRow("whole MAC in full-width forms") << "ＡＡ：ＢＢ：ＣＣ：００：００：０１" << "AA:BB:CC:00:00:01"
                                                   << QStringList{"AA:BB:CC:00:00:01"};
    QTest::newRow("MAC in full-width small letters and hyphens") << "ａａ－ｂｂ－ｃｃ－００－００－０１"
                                                                << "aa-bb-cc-00-00-01" << QStringList{"AA:BB:CC:00:00:01"};
    // The ideographic blank becomes a plain one and stays in the field, but the search ignores it.
    // The rest matches the end of AA:BB:CC:00:00:01, starting in the middle of an octet.
    QTest::newRow("last MAC digits, full-width, ideographic blank") << "　ｃ００：００：０１" << " c00:00:01"
                                                                   << QStringList{"AA:BB:CC:00:00:01"};
    QTest::newRow("name part in full-width forms") << "ＰＣ－４０" << "PC-40" << QStringList{"00:00:00:00:00:40"};
}

// Checks three things for each text: what the field shows once wide forms are converted, which
// devices are found, and that the label gives the same number.
void TestSearchWindow::typedAddressesReadAsTheyAreMeant()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(QStringList, macs);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addPort(*c.db, "10.0.0.1", "3", "3");
    const struct {
        const char* mac;
        const char* devip;
        const char* host;
    } devices[] = {
        {"00:00:00:00:00:04", "10.1.2.4", "pc-4"},   {"00:00:00:00:00:40", "10.1.2.40", "pc-40"},
        {"00:00:00:00:00:41", "10.1.2.41", "pc-41"}, {"00:00:00:00:00:05", "10.1.2.5", "pc-5"},
        {"AA:BB:CC:00:00:01", "10.9.9.9", "phone"},
    };
    for (const auto& d : devices) {
        addBinding(*c.db, "10.0.0.1", d.mac, "3");
        addListMac(*c.db, "10.0.0.1", d.mac, d.devip, std::string(d.host));
    }
    auto& main = c.start();
    auto* search = openSearch(main);
    QTableView* grid = typeSearch(search, text);
    QCOMPARE(search->findChild<QLineEdit*>(QStringLiteral("ed_search"))->text(), field);
    QStringList found;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        found << cell(grid, r, kMacCol);
    found.sort();
    macs.sort();
    QCOMPARE(found, macs);
    QCOMPARE(search->findChild<QLabel*>(QStringLiteral("lb_found"))->text(),
             QStringLiteral("找到 %1 台設備").arg(macs.size()));
}

// There are two kinds of answer. A text that could be an address or a name but finds nothing gets
// the plain count of 0; a text with colons that cannot be a MAC also gets the reason.
void TestSearchWindow::aTextNothingCanMatchIsAnswered_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("said");
    QTest::newRow("a name no device has") << "no-such-host" << "找到 0 台設備";
    QTest::newRow("an address no device has") << "10.9.9.9" << "找到 0 台設備";
    QTest::newRow("colons, but no MAC") << "zz:zz"
                                       << "找到 0 台設備：「zz:zz」不是 MAC 位址、IP 位址、設備名稱或廠商名稱";
    QTest::newRow("a MAC with a letter beyond F") << "00:1A:2G"
                                                 << "找到 0 台設備：「00:1A:2G」不是 MAC 位址、IP 位址、設備名稱或廠商名稱";
    // The reason quotes the text as the field holds it, already converted to x:y.
    QTest::newRow("full-width colons, but no MAC") << "ｘ：ｙ"
                                                  << "找到 0 台設備：「x:y」不是 MAC 位址、IP 位址、設備名稱或廠商名稱";
}

void TestSearchWindow::aTextNothingCanMatchIsAnswered()
{
    QFETCH(QString, text);
    QFETCH(QString, said);
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addBinding(*c.db, "10.0.0.1", kMac, "1");
    addListMac(*c.db, "10.0.0.1", kMac, "10.1.1.1", std::string("desk"));
    auto& main = c.start();
    auto* search = openSearch(main);
    // First a text that finds the device, so that an answer that left the grid as it was would show.
    QCOMPARE(typeSearch(search, QStringLiteral("desk"))->model()->rowCount(), 1);
    QTableView* grid = typeSearch(search, text);
    QCOMPARE(grid->model()->rowCount(), 0);
    QCOMPARE(search->findChild<QLabel*>(QStringLiteral("lb_found"))->text(), said);
}

void TestSearchWindow::makerRanges_data()
{
    // Blocks ("hex assignment=maker"), the term, and the ranges of 48-bit
    // values ("low-high", high not included) the term stands for.
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QStringList>("ranges");
    // Both names contain "co", so 00AA00, 00AA01 and 00AA02 join into one range ending where
    // 00AA03 would begin. 00AA03 itself is not registered, so 00AA04 starts a new range.
    QTest::newRow("adjacent blocks of matching makers make one range")
        << QStringList{"00AA00=Acme Co", "00AA01=Acme Co", "00AA02=Cobalt Ltd", "00AA04=Acme Co"} << "co"
        << QStringList{"00AA00000000-00AA03000000", "00AA04000000-00AA05000000"};
    QTest::newRow("a block of another maker in between keeps them apart")
        << QStringList{"00AA00=Acme Co", "00AA01=Zeta", "00AA02=Acme Co"} << "acme"
        << QStringList{"00AA00000000-00AA01000000", "00AA02000000-00AA03000000"};
    // 741AE09 covers 741AE0900000 up to 741AE0A00000, and 741AE0F0A covers 741AE0F0A000 up to
    // 741AE0F0B000. Taking both out of the 24-bit block leaves three pieces.
    QTest::newRow("a longer block of another maker is cut out")
        << QStringList{"741AE0=Acme Co", "741AE09=Northwind", "741AE0F0A=Tiny"} << "acme"
        << QStringList{"741AE0000000-741AE0900000", "741AE0A00000-741AE0F0A000", "741AE0F0B000-741AE1000000"};
    QTest::newRow("a block of the maker inside another maker's")
        << QStringList{"741AE0=IEEE Registration Authority", "741AE09=Acme Co"} << "ACME"
        << QStringList{"741AE0900000-741AE0A00000"};
    // Three levels deep: the 28-bit block of the other maker is cut out, and the 36-bit block
    // inside it is put back as a range of its own.
    QTest::newRow("its block inside another inside its own")
        << QStringList{"741AE0=Acme Co", "741AE09=Other", "741AE0905=Acme Co"} << "acme"
        << QStringList{"741AE0000000-741AE0900000", "741AE0905000-741AE0906000", "741AE0A00000-741AE1000000"};
    QTest::newRow("locally administered blocks are never a maker's")
        << QStringList{"02AA00=Acme Co", "00AA00=Acme Co"} << "acme" << QStringList{"00AA00000000-00AA01000000"};
    // The ranges come out sorted and joined whatever the order of adding. The end carries over
    // into the next octet, from FCFFFF to FD0000000000.
    QTest::newRow("blocks given out of order")
        << QStringList{"FCFFFF=Acme Co", "FCFFFE=Acme Co"} << "acme" << QStringList{"FCFFFE000000-FD0000000000"};
    QTest::newRow("no maker holds the term") << QStringList{"00AA00=Acme Co"} << "zeta" << QStringList{};
}

// Fills a registry by hand, so each case depends only on the blocks it lists. Besides the ranges
// themselves, it checks them against makerOf(), the lookup in the other direction.
void TestSearchWindow::makerRanges()
{
    QFETCH(QStringList, blocks);
    QFETCH(QString, term);
    QFETCH(QStringList, ranges);
    console::MakerRegistry registry;
    for (const QString& block : blocks) {
        const QStringList parts = block.split(QLatin1Char('='));
        QVERIFY(registry.add(parts[0].toStdString(), parts[1].toStdString()));
    }
    QStringList got;
    for (const auto& range : registry.rangesOf(term.toStdString())) {
        // Padded to twelve digits, so that blocks starting with 00 keep their leading zeros.
        got << QStringLiteral("%1-%2").arg(range.low, 12, 16, QLatin1Char('0')).arg(range.high, 12, 16, QLatin1Char('0')).toUpper();
        // Each range holds only addresses of a maker that holds the term, at both ends.
        for (std::uint64_t value : {range.low, range.high - 1}) {
            // The upper end of a range is not part of it, so low and high - 1 are the two
            // outermost addresses. Here makerOf() is given bare digits without colons.
            const QString mac = QStringLiteral("%1").arg(value, 12, 16, QLatin1Char('0'));
            const QString maker = QString::fromStdString(registry.makerOf(mac.toStdString()));
            QVERIFY2(maker.contains(term, Qt::CaseInsensitive), qPrintable(mac + " " + maker));
        }
    }
    QCOMPARE(got, ranges);
}

void TestSearchWindow::aShortMakerTermFindsItsDevices()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addPort(*c.db, "10.0.0.1", "3", "3");
    // "co" is in "Ayecom Technology Co." and "Cisco Systems, Inc", not in the others.
    for (const char* mac : {"00:1A:2B:00:00:01", "F4:BD:9E:00:00:07", "3C:5A:B4:00:00:09", "74:1A:E0:91:00:01",
                            "70:B3:D5:F2:F0:01", "02:00:00:00:00:01"}) {
        addBinding(*c.db, "10.0.0.1", mac, "3");
        // All devices share one name without "co" in it, so a match can only come from the maker.
        // The switch is called "core", and since only two devices are expected, its name must not
        // count as a match either.
        addListMac(*c.db, "10.0.0.1", mac, "", std::string("device"));
    }
    auto& main = c.start();
    QTableView* grid = typeSearch(openSearch(main), QStringLiteral("co"));
    QStringList found;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        found << cell(grid, r, kMacCol) + " " + cell(grid, r, kMaker);
    found.sort();
    QCOMPARE(found, (QStringList{"00:1A:2B:00:00:01 Ayecom Technology Co.", "F4:BD:9E:00:00:07 Cisco Systems, Inc"}));
}

// Both text fields must limit what they accept, so that a huge paste leads to an ordinary answer
// of no results and never to an error box.
void TestSearchWindow::aLongPasteIsCutToTheField()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addBinding(*c.db, "10.0.0.1", kMac, "1");
    addListMac(*c.db, "10.0.0.1", kMac, "", std::string("desk"));
    auto box = answerNextModal();
    auto& main = c.start();
    auto* search = openSearch(main);
    auto* field = search->findChild<QLineEdit*>(QStringLiteral("ed_search"));
    auto* found = search->findChild<QLabel*>(QStringLiteral("lb_found"));
    // 30,000 characters of LIKE wildcards and Chinese (60 kB, beyond what a LIKE pattern may be), pasted.
    QString paste;
    while (paste.size() < 30000)
        paste += QStringLiteral("%_財務");
    QGuiApplication::clipboard()->setText(paste);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // The beginning of the paste is kept and the rest is dropped, without refusing the paste as a
    // whole.
    QCOMPARE(field->text(), paste.left(console::kSearchTextMax));
    QTRY_VERIFY_WITH_TIMEOUT(!found->text().isEmpty(), 5000);
    QCOMPARE(found->text(), QStringLiteral("找到 0 台設備"));
    // The MAC log's field takes a MAC pattern, not a book.
    auto* mac = c.find<QLineEdit>("ed_mac");
    mac->clear();
    mac->setFocus();
    QTest::keyClick(mac, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(mac->text().size() <= 64);
    QVERIFY(paste.startsWith(mac->text()));
    c.find<QCheckBox>("chk_mac")->setChecked(true);
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);
    QCOMPARE(c.find<QTableView>("wwDBGrid2")->model()->rowCount(), 0);
    QTest::qWait(50);
    QVERIFY2(!box->seen, qPrintable(box->text));
}

// While the file is locked, the window must stay usable, show that it is searching, and drop a
// search that a further key has made pointless.
void TestSearchWindow::typingGoesOnWhileASearchWaitsAndTheNextKeyGivesItUp()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addBinding(*c.db, "10.0.0.1", kMac, "1");
    addListMac(*c.db, "10.0.0.1", kMac, "", std::string("desk"));
    // Another program holds the file locked, as a writer does without a
    // write-ahead log: every read waits for it (up to the 5 s busy timeout).
    c.db->execScript("PRAGMA journal_mode=DELETE");
    auto& main = c.start();
    auto* search = openSearch(main);
    auto* field = search->findChild<QLineEdit*>(QStringLiteral("ed_search"));
    auto* state = search->findChild<QLabel*>(QStringLiteral("lb_state"));
    auto* found = search->findChild<QLabel*>(QStringLiteral("lb_found"));
    // One search completes before the file is locked, so the waits that follow come from the lock
    // and not from a search that fails anyway.
    QCOMPARE(typeSearch(search, QStringLiteral("desk"))->model()->rowCount(), 1);
    retype(field, QString());
    found->clear();
    c.db->execScript("BEGIN EXCLUSIVE; UPDATE mv_listmac_tbl SET list_isport = list_isport;");
    // Ends the transaction on every way out of the test, because the check macros return early on
    // failure. The flag prevents a second COMMIT, which SQLite would refuse with no transaction
    // open.
    struct Unlock {
        store::Database& db;
        bool held = true;
        void release()
        {
            if (held)
                db.execScript("COMMIT");
            held = false;
        }
        ~Unlock() { release(); }
    } unlock{*c.db};
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("de"));
    // The window goes on while the search waits for the file.
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("搜尋中…"), 3000);
    // The label stays empty as long as no result has arrived; the waiting is shown in the state
    // label alone.
    QVERIFY(found->text().isEmpty());
    QTest::keyClicks(field, QStringLiteral("sk"));
    QCOMPARE(state->text(), QString());  // "de" is given up at the key
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("搜尋中…"), 3000);  // "desk" waits in its turn
    QElapsedTimer sinceRelease;
    unlock.release();
    // Started right after the release, so it measures only how long the waiting search takes to
    // finish once the file is free.
    sinceRelease.start();
    // "desk" runs as soon as the file is free: the search given up does not
    // hold it back for the rest of its wait.
    QTRY_VERIFY_WITH_TIMEOUT(!found->text().isEmpty(), 2500);
    QCOMPARE(found->text(), QStringLiteral("找到 1 台設備"));
    QCOMPARE(cell(resultGrid(search), 0, kHost), QStringLiteral("desk"));
    QCOMPARE(state->text(), QString());
    // The limit is half of the 5 s busy timeout, so a new search held back by most of the old
    // one's wait would exceed it.
    QVERIFY2(sinceRelease.elapsed() < 2500, qPrintable(QString::number(sinceRelease.elapsed())));
}

// The wide forms are converted in the log's MAC field too, not just in the search field.
void TestSearchWindow::fullWidthFormsInTheOtherAddressFields()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("core"));
    addLog(*c.db, "10.0.0.1", "2026/03/09", "10:00:00", kMac, "UP");
    addLog(*c.db, "10.0.0.1", "2026/03/09", "10:00:05", "00:00:00:00:00:01", "UP");
    c.start();
    // The MAC log's MAC field, typed through a Chinese input method.
    auto* mac = c.find<QLineEdit>("ed_mac");
    mac->clear();
    mac->setFocus();
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("００：１Ａ：２Ｂ％"));
    QApplication::sendEvent(mac, &typed);
    // The wide percent sign becomes a plain one and keeps its meaning here: unlike the search
    // field, this one takes a pattern. 00:1A:2B% therefore picks the first log line and leaves out
    // the second.
    QCOMPARE(mac->text(), QStringLiteral("00:1A:2B%"));
    c.find<QCheckBox>("chk_mac")->setChecked(true);
    QTest::mouseClick(c.find<QPushButton>("btn_log"), Qt::LeftButton);
    auto* log = c.find<QTableView>("wwDBGrid2");
    QCOMPARE(log->model()->rowCount(), 1);
    QCOMPARE(log->model()->index(0, 3).data().toString(), QString::fromStdString(kMac));
}

// Uses two connections to one file: db holds the lock on this thread while reader searches on
// another. Setting the flag must end that wait early and leave the reader usable.
void TestSearchWindow::aCancelledSearchStopsWaitingForTheFile()
{
    Sandbox box;
    auto db = box.makeDatabase();
    addSwitch(*db, "10.0.0.1", std::string("core"));
    addBinding(*db, "10.0.0.1", kMac, "1");
    addListMac(*db, "10.0.0.1", kMac, "", std::string("desk"));
    db->execScript("PRAGMA journal_mode=DELETE");
    auto reader = store::Database::open(db->path());
    // Atomic because this thread sets it while the searching thread reads it through the checks.
    std::atomic<bool> cancel{false};
    reader->setCancelCheck([&] { return cancel.load(); });
    console::DeviceSearch search(*reader, console::installedMakers());
    // The connection and the search are given the same flag, so one assignment reaches both.
    search.setCancelCheck([&] { return cancel.load(); });
    db->execScript("BEGIN EXCLUSIVE; UPDATE mv_listmac_tbl SET list_isport = list_isport;");
    std::atomic<bool> ended{false};
    std::string outcome;
    std::thread searching([&] {
        // The exceptions have to be caught inside the thread, as one that leaves a thread function
        // ends the whole program. The outcome is kept as text and read only after join().
        try {
            search.find("desk");
            outcome = "found";
        } catch (const console::SearchCancelled&) {
            outcome = "cancelled";
        } catch (const store::DbError& e) {
            outcome = e.what();
        }
        ended = true;
    });
    // Gives the thread time to reach the lock. If the search had already ended by now, there would
    // have been no wait to cancel, and the check on waited fails.
    QTest::qWait(200);
    const bool waited = !ended;  // the file is locked: the search waits
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    cancel = true;
    // Well inside the 5 s the wait for a lock otherwise lasts.
    for (int i = 0; i < 150 && !ended; ++i)
        QTest::qWait(10);
    // The checks come only after the commit and the join. A failing macro returns at once, and
    // destroying a thread that was not joined would end the program.
    const qint64 took = sinceCancel.elapsed();
    // Frees the file, so join() returns in the end even if the search took no notice of the flag.
    db->execScript("COMMIT");
    searching.join();
    QVERIFY(waited);
    QVERIFY2(took < 1500, qPrintable(QString::number(took)));
    // Either exception is accepted: the wait may end as a cancelled search or as the database's
    // own error. Only a completed search is wrong.
    QVERIFY2(outcome != "found", outcome.c_str());
    // Without the check the same connection searches as before.
    cancel = false;
    // The flag is false again and the lock is gone, so the one device must be found through the
    // same search object.
    QCOMPARE(search.find("desk").size(), std::size_t{1});
}

int main(int argc, char* argv[])
{
    Sandbox runtime;
    // Must come before QApplication, which settles on its platform plugin while it is being
    // constructed.
    prepareOffscreenRun(runtime.path());
    QApplication app(argc, argv);
    console::setUpConsoleApplication(app);
    TestSearchWindow test;
    // Hands the command line on to Qt Test, so single tests or data rows can be chosen by name,
    // and returns the number of failures as the exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "TestSearchWindow.moc"
