/*
 * Drives the console window the way a user would and fills its database with known rows. Modal
 * windows block the test in their own event loop, so answerNextModal() and inNextModalWindow() arm
 * a timer that fires inside that loop; they must be called before the action that opens the
 * window, and the test looks at the shared result afterwards. The add functions write straight
 * into the tables, without going through the console. ReadOnlyFiles makes writes to chosen files
 * fail for as long as it lives, even for root.
 */
#include "ConsoleTestSupport.h"

#include "Credentials.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <QDialog>
#include <QPointer>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tarnwick::testutils {

namespace {

// The test function and data row running now. A watch for a modal window
// ends with the row it was armed in: one armed for a box that never came
// must not answer the next row's box, which would fail that row as well.
struct TestRow {
    // Both values are copied when the object is made, so isOver() compares with the moment the
    // watch was armed. A test function without data has no tag, and the function name alone tells
    // it apart.
    QByteArray function = QTest::currentTestFunction();
    QByteArray tag = QTest::currentDataTag();

    bool isOver() const { return function != QTest::currentTestFunction() || tag != QTest::currentDataTag(); }
};

}  // namespace

// Returns at once with an empty record, which the timer fills in when the box appears; seen stays
// false if none does. With escape the box gets the Escape key, with a button it gets a click, and
// with NoButton it is rejected.
std::shared_ptr<ModalSeen> answerNextModal(QMessageBox::StandardButton button, bool escape)
{
    auto seen = std::make_shared<ModalSeen>();
    // Owned by the application, since the timer has to outlive this call.
    auto* timer = new QTimer(qApp);
    // Shared, because the lambda holds its captures by value and could not count up a plain int.
    auto ticks = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=, row = TestRow()] {
        // Tested before looking for a box, so that a stale watch never touches one that belongs to
        // the next row.
        if (row.isOver()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box without the button to press is another one's (answered by its own timer).
        if (box && !escape && button != QMessageBox::NoButton && !box->button(button))
            box = nullptr;
        if (!box) {
            // Only ticks without a matching box count: 500 of them at 10 ms make about five
            // seconds.
            if (++*ticks > 500)
                timer->deleteLater();  // nothing came: the test's own check fails
            return;
        }
        // Stopped before the box is answered, because the answer may open another box, which this
        // timer must not take.
        timer->stop();
        timer->deleteLater();
        // Everything is read before the press; once closed, the box may be deleted by the code
        // that opened it.
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen->buttons << b->text();
        seen->defaultButton = box->standardButton(box->defaultButton());
        if (escape) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (QAbstractButton* b = box->button(button)) {
            b->click();
        } else {
            // Reached only with NoButton: a box that lacks any other wanted button was passed over
            // above.
            box->reject();
        }
    });
    timer->start();
    return seen;
}

// The window reference holds until the next start() or the end of this object. A second call
// builds the new window first and destroys the old one afterwards.
console::Tfmtarnwick& ConsoleUnderTest::start()
{
    window = std::make_unique<console::Tfmtarnwick>(box.path().string() + "/", binaryFolder() + "/", tools);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the window was not exposed");
    return *window;
}

std::optional<store::Row> ConsoleUnderTest::switchRow(const std::string& ip) const
{
    return db->queryOne("select * from mv_switchip_tbl where switch_ip=:ip", {{":ip", ip}});
}

// The table and column names go into the SQL text as they are, so they must be fixed names from
// the test; only the value is bound. Without a column all rows are counted. count(*) yields a row
// even for an empty table, so the result is used without a check.
std::int64_t ConsoleUnderTest::count(const std::string& table, const std::string& column, const std::string& value) const
{
    if (column.empty())
        return db->queryOne("select count(*) as n from " + table)->integer("n");
    return db->queryOne("select count(*) as n from " + table + " where " + column + "=:v", {{":v", value}})
        ->integer("n");
}

std::string ConsoleUnderTest::reveal(const std::string& stored) const
{
    return store::Credentials(box.keyPath()).reveal(stored);
}

// Works like answerNextModal(), but hands the dialog to the test's own function. That function
// runs while the dialog's event loop is active, so it can click in the dialog and arm further
// watches for boxes opened from there.
std::shared_ptr<bool> inNextModalWindow(std::function<void(QDialog*)> inside)
{
    auto seen = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto ticks = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=, row = TestRow()] {
        if (row.isOver()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A QMessageBox is a QDialog too; it is left to answerNextModal(), so both kinds of watch
        // can be armed together.
        if (!window || qobject_cast<QMessageBox*>(window)) {
            if (++*ticks > 500)
                timer->deleteLater();  // nothing came: the test's own check fails
            return;
        }
        // Stopped first, because inside may start an event loop of its own, in which this timer
        // would fire again.
        timer->stop();
        timer->deleteLater();
        *seen = true;
        // Becomes null if inside gets the dialog deleted. A dialog still open afterwards is
        // rejected, since otherwise the code that opened it would go on waiting.
        QPointer<QDialog> guard(window);
        inside(window);
        if (guard && guard->isVisible())
            guard->reject();
    });
    timer->start();
    return seen;
}

namespace {

// The capabilities that let root write a file whatever its mode says.
constexpr std::uint32_t kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Version 3 of the interface splits the 64 capability bits over two structures, and the kernel
// fills both; the parameter type keeps a caller from passing just one.
bool capabilities(__user_cap_data_struct (&data)[2])
{
    // Process id 0 stands for the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// Root ignores file modes, so the overriding capabilities are dropped before the files become
// 0444. Only the effective set changes; the permitted set keeps them, which lets the destructor
// take them back. Capabilities belong to a thread: this reaches the calling thread and those it
// starts later, not ones already running.
ReadOnlyFiles::ReadOnlyFiles(std::vector<std::string> paths) : paths_(std::move(paths))
{
    __user_cap_data_struct data[2] = {};
    if (!capabilities(data))
        throw std::runtime_error("capget failed");
    savedEffective_[0] = data[0].effective;
    savedEffective_[1] = data[1].effective;
    // The three capabilities have numbers below 32, so they all lie in the first structure. A user
    // without them needs no change.
    if (data[0].effective & kOverrides) {
        data[0].effective &= ~kOverrides;
        if (!setCapabilities(data))
            throw std::runtime_error("capset failed");
        capsChanged_ = true;
    }
    // Without CAP_FOWNER, chmod works only on files owned by the user running the test.
    for (const std::string& path : paths_) {
        if (::chmod(path.c_str(), 0444) != 0)
            throw std::runtime_error("cannot make " + path + " read-only");
    }
}

ReadOnlyFiles::~ReadOnlyFiles()
{
    if (capsChanged_) {
        // The current sets are read again so that only the effective part is replaced and the
        // others go back unchanged.
        __user_cap_data_struct data[2] = {};
        if (capabilities(data)) {
            data[0].effective = savedEffective_[0];
            data[1].effective = savedEffective_[1];
            setCapabilities(data);
        }
    }
    // The earlier modes are not kept: each file ends up as 0644, whatever it had before.
    for (const std::string& path : paths_)
        ::chmod(path.c_str(), 0644);
}

// The row must exist. Scrolling comes first, because the item's rectangle is given in viewport
// coordinates and a row out of view has no point to click on. The events are processed so that
// work queued by the click is done on return.
void clickListRow(QListWidget* list, int row)
{
    QListWidgetItem* item = list->item(row);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    QCoreApplication::processEvents();
}

// Clicks the cell in column 0; row counts in the model the grid shows, so sorting in that model
// changes which record is hit.
void clickGridRow(QTableView* grid, int row)
{
    const QModelIndex index = grid->model()->index(row, 0);
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
}

void clickTitle(QTableView* grid, int column)
{
    QHeaderView* titles = grid->horizontalHeader();
    // The middle of the title, away from the edges where a press would start resizing: a section
    // at 100 with width 80 is clicked at 140. The position allows for horizontal scrolling.
    const QPoint at(titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2, titles->height() / 2);
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, at);
}

void addSwitch(store::Database& db, const std::string& ip, const std::optional<std::string>& name,
               const std::string& storedWriteCommunity)
{
    // A missing name is stored as NULL, which is not the same as an empty one.
    store::Param n = name ? store::Param(*name) : store::Param(std::monostate{});
    db.exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset) "
            "values (:ip, 'public', :name, :set)",
            {{":ip", ip}, {":name", n}, {":set", storedWriteCommunity}});
}

void addPort(store::Database& db, const std::string& ip, const std::string& portId, const std::string& portInt,
             const std::string& status, const std::string& isblock, std::int64_t txc, std::int64_t rxc)
{
    // The name is built from the port id and not from its number: id 10101 becomes
    // GigabitEthernet0/10101.
    db.exec("insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_name, sww_port_speed, sww_port_status, "
            "sww_port_int, sww_port_isblock, sww_port_txc, sww_port_txd, sww_port_rxd, sww_port_rxc) "
            "values (:ip, :id, :name, '100000000', :status, :int, :block, :txc, '0', '0', :rxc)",
            {{":ip", ip},
             {":id", portId},
             {":name", "GigabitEthernet0/" + portId},
             {":status", status},
             {":int", portInt},
             {":block", isblock},
             {":txc", txc},
             {":rxc", rxc}});
}

void addBinding(store::Database& db, const std::string& ip, const std::string& mac, const std::string& portId)
{
    // No columns are named here or in several inserts below, so the values must match the table's
    // column order and number; a change to the table has to be followed here.
    db.exec("insert into mv_swip_tbl values (:ip, :mac, :port, '', '')",
            {{":ip", ip}, {":mac", mac}, {":port", portId}});
}

void addListMac(store::Database& db, const std::string& ip, const std::string& mac, const std::string& devip,
                const std::optional<std::string>& devhost)
{
    store::Param host = devhost ? store::Param(*devhost) : store::Param(std::monostate{});
    db.exec("insert into mv_listmac_tbl values (:ip, :mac, 'N', 'N', 'N', :devip, :host)",
            {{":ip", ip}, {":mac", mac}, {":devip", devip}, {":host", host}});
}

void addLog(store::Database& db, const std::string& ip, const std::string& date, const std::string& time,
            const std::string& mac, const std::string& status)
{
    // The device address is left empty in every entry.
    db.exec("insert into mv_maclog_tbl values( :swt_date, :swt_time, :swt_devmac, :swt_devip, :swt_status, :swt_ip)",
            {{":swt_date", date},
             {":swt_time", time},
             {":swt_devmac", mac},
             {":swt_devip", std::string()},
             {":swt_status", status},
             {":swt_ip", ip}});
}

void addRx(store::Database& db, const std::string& ip, const std::string& portId, const std::string& datetime,
           std::int64_t rate)
{
    // The rate goes in twice, as it is and times 60: 5 is stored as rxc 5 and rx 300. The hour key
    // is the same for all rows, whatever datetime says, so samples are told apart by datetime.
    db.exec("insert into mv_swrx_tbl values(:ip, :rxdatehh, :rxdatetime, :rx, :rxportid, :rxc)",
            {{":ip", ip},
             {":rxdatehh", std::string("2026030110")},
             {":rxdatetime", datetime},
             {":rx", rate * 60},
             {":rxportid", portId},
             {":rxc", rate}});
}

void addTx(store::Database& db, const std::string& ip, const std::string& portId, const std::string& dattime,
           std::int64_t rate)
{
    db.exec("insert into mv_swtx_tbl values(:ip, :txdatehh, :txdatetime, :tx, :txportid, :txc)",
            {{":ip", ip},
             {":txdatehh", std::string("2026030110")},
             {":txdatetime", dattime},
             {":tx", rate * 60},
             {":txportid", portId},
             {":txc", rate}});
}

// Sends real key presses, so the field reports edits as it does for a user, which setText() would
// not. Backspace clears the selection first; without it an empty text would leave the old content
// standing.
void retype(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Leaves one row for the switch in each of nine tables, all on port 1, for tests that check what
// happens to a switch's records. The switch's own row is not among them; addSwitch() makes that.
void recordSwitch(store::Database& db, const std::string& ip, const std::string& mac)
{
    addPort(db, ip, "1", "1");
    addBinding(db, ip, mac, "1");
    addListMac(db, ip, mac, "", std::string("pc"));
    addLog(db, ip, "2026/03/01", "10:00:00", mac, "UP");
    db.exec("insert into sww_tmpmac_tbl values( :swt_ip, :swt_devmac)", {{":swt_ip", ip}, {":swt_devmac", mac}});
    addRx(db, ip, "1", sampleMinute(0), 5);
    addTx(db, ip, "1", sampleMinute(0) + ":00", 6);
    // The service's own records: the switch's bridge address and a port it shut.
    db.exec("insert into mv_swbridge_tbl (swb_ip, swb_mac) values (:ip, '02:00:00:00:AA:01')", {{":ip", ip}});
    db.exec("insert into mv_swshut_tbl (sws_ip, sws_port_id, sws_devmac, sws_state) values (:ip, '1', :mac, 'SHUT')",
            {{":ip", ip}, {":mac", mac}});
}

// Turns a minute count from 2026/03/01 00:00 into text: 295 gives 2026/03/01 04:55 and 1500 gives
// 2026/03/02 01:00. n must not be negative and must stay below 44640, the minutes of March. The
// fixed width makes text order the same as time order.
std::string sampleMinute(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026/03/%02d %02d:%02d", 1 + n / 1440, (n / 60) % 24, n % 60);
    return text;
}

// Must run before QApplication is built. Values already set in the environment win, while one set
// to nothing counts as unset. The folder has to last as long as the application.
void prepareOffscreenRun(const std::filesystem::path& runtimeFolder)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // A runtime folder is expected to be open to its owner alone, so the mode is replaced by
        // 0700 and not merely added to.
        std::filesystem::permissions(runtimeFolder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        qputenv("XDG_RUNTIME_DIR", runtimeFolder.string().c_str());
    }
}

}  // namespace tarnwick::testutils
