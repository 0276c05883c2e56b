// The whole road of an event through the installed programs: the service
// started as its unit runs it, two simulated switches, a real SMTP server and
// the console's main window run offscreen by a member of the service's group
// (not root), all on one installed folder.
//
// One switch has the unlisted-MAC policy on (shut and mail): a device shows up
// behind its empty port 7, the next tick shuts the port, flags it, mails and
// logs the device "UP"; the administrator ticks the device in the policy
// window and presses "解除封鎖" in the main window, and the tick after leaves
// the port up without another mail. The other switch has the traffic policy
// on: a port whose counters jump is shut, flagged and mailed the same way,
// released from the console, and left up once its traffic is quiet again.
//
// The service runs at the test suite's 10 s poll interval and takes three
// ticks. Between two ticks the test pauses it (SIGUSR1, as systemctl kill
// would) while it changes the switches or drives the console, and lets it
// continue (SIGUSR2) after: the next tick comes one interval later, so what
// the test does between two ticks never races the next one.

#include "Credentials.h"
#include "Database.h"
#include "InstallSupport.h"
#include "ProcessToolRunner.h"
#include "SimSwitch.h"
#include "SmtpPeer.h"
#include "Tfmtarnwick.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>

namespace {

using namespace tarnwick::installtest;
using tarnwick::mail::testing::field;
using tarnwick::mail::testing::SmtpPeer;
using tarnwick::testutils::SimInterface;
using tarnwick::testutils::SimSet;
using tarnwick::testutils::SimState;
using tarnwick::testutils::SimSwitch;

constexpr const char* kMacIp = "127.4.13.1";
constexpr const char* kTrafficIp = "127.4.13.2";
constexpr const char* kWriteCommunity = "Wr1te-e2e";
constexpr const char* kDevice = "02:AB:00:00:00:07";
constexpr const char* kAdminStatus = "1.3.6.1.2.1.2.2.1.7.";
constexpr int kPollSeconds = 10;

// Port 1 (interface 11) and the empty port 7 (interface 17).
SimState macSwitch(bool deviceOnPort7)
{
    SimState state;
    state.interfaces = {SimInterface{11, "port 1", 100000000, 1, 1, 1000, 1000},
                        SimInterface{17, "port 7", 100000000, 1, 1, 1000, 1000}};
    state.bridgePorts = {{1, 11}, {7, 17}};
    // A slower agent than the traffic switch's, as on a real network: the two
    // switches' polls, side by side, end well apart.
    state.answerDelayMs = 300;
    if (deviceOnPort7)
        state.fdb = {{kDevice, 7}};
    return state;
}

// Port 1 (interface 21) quiet, port 3 (interface 23) received this much.
SimState trafficSwitch(std::uint64_t port3Received)
{
    SimState state;
    state.interfaces = {SimInterface{21, "port 1", 1000000000, 1, 1, 5000, 5000},
                        SimInterface{23, "port 3", 1000000000, 1, 1, port3Received, 5000}};
    state.bridgePorts = {{1, 21}, {3, 23}};
    return state;
}

std::vector<std::string> setValues(const SimSwitch& sim)
{
    std::vector<std::string> values;
    for (const SimSet& set : sim.sets())
        values.push_back(set.oid + " " + set.type + " " + set.value);
    return values;
}

class EndToEndTest : public InstallTest {
protected:
    // The console's answer to a command: its next line of output.
    std::string ask(Child& console, const std::string& command)
    {
        EXPECT_TRUE(console.writeLine(command)) << command;
        auto line = console.readLine(60s);
        return line ? *line : "no answer to " + command + "\n" + console.errorText();
    }
};

TEST_F(EndToEndTest, DeviceAndTrafficShutMailedAndReleasedFromTheConsole)
{
    auto settings = writeUnit();
    ASSERT_FALSE(settings.empty());
    ASSERT_EQ(settings["User"], account_);

    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SimSwitch macSim(kMacIp, macSwitch(false), "public", kWriteCommunity);
    SimSwitch trafficSim(kTrafficIp, trafficSwitch(1000), "public", kWriteCommunity);

    // A group member's console, open through the whole run, registers the
    // switches and the mail server.
    uid_t member = unusedId(61000);
    Child console(asUser(member, gid_, "077", {childProgram(), "--e2e-console", folder_ + "/"}),
                  sandbox_.file("console-stderr.txt"), userEnvironment(member));
    ASSERT_TRUE(console.started());
    auto first = console.readLine(60s);
    ASSERT_EQ(first.value_or(""), "ready") << console.errorText();
    // register IP NAME WRITE-COMMUNITY isport ismail isfport isfmail rx tx
    ASSERT_EQ(ask(console, std::string("register ") + kMacIp + " maclab " + kWriteCommunity + " Y Y N N 0 0"),
              std::string("registered ") + kMacIp);
    ASSERT_EQ(ask(console, std::string("register ") + kTrafficIp + " trafficlab " + kWriteCommunity +
                               " N N Y Y 1000000 1000000"),
              std::string("registered ") + kTrafficIp);
    ASSERT_EQ(ask(console, "mail " + std::to_string(peer.port())), "mail set");

    auto started = startAsUnit(settings, kPollSeconds);
    Child& service = *started;
    ASSERT_TRUE(service.started());

    auto db = tarnwick::store::Database::open(file("tarnstore.sqlite"));
    auto count = [&](const std::string& sql, const std::string& ip) {
        return db->queryOne(sql, {{":ip", ip}})->integer("n");
    };
    // Waits until the n-th tick has sampled both switches and is done asking
    // them: the switches are polled side by side, so the samples of one switch
    // do not mean that the other has walked its forwarding table yet, and a
    // state set before that would be seen by this tick. A poll's requests come
    // milliseconds apart and the next tick is 10 s away, so two seconds
    // without a request to either switch mark the end of this tick's polls;
    // what the tick does after (the shuts, the mail), the checks below wait for.
    auto waitForTick = [&](int n) {
        const std::string samples = "select count(*) as n from mv_swrx_tbl where rx_ip=:ip";
        bool done = false;
        for (int i = 0; i < 1000 && !done; ++i) {
            std::this_thread::sleep_for(100ms);
            done = count(samples, kMacIp) >= 2 * n && count(samples, kTrafficIp) >= 2 * n;
            if (auto ended = service.waitExit(0ms)) {
                ADD_FAILURE() << "the service ended with " << *ended << "\n" << service.errorText();
                return false;
            }
        }
        EXPECT_TRUE(done) << "no tick " << n << "\n" << service.errorText();
        bool quiet = false;
        for (int i = 0; i < 100 && done && !quiet; ++i) {
            const int asked = macSim.requestsSeen() + trafficSim.requestsSeen();
            std::this_thread::sleep_for(2s);
            quiet = macSim.requestsSeen() + trafficSim.requestsSeen() == asked;
        }
        EXPECT_TRUE(!done || quiet) << "the switches were still being asked at tick " << n;
        EXPECT_EQ(count(samples, kTrafficIp), 2 * n) << "a tick more than expected";
        return done && quiet;
    };
    // Polls until holds() or the deadline; gives what holds() says then.
    auto eventually = [](const std::function<bool()>& holds, std::chrono::milliseconds deadline) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (!holds() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        return holds();
    };
    auto blocked = [&](const std::string& ip, const std::string& portId) {
        auto row = db->queryOne("select sww_port_isblock from mv_swid_tbl where sww_ip=:ip and sww_port_id=:id",
                                {{":ip", ip}, {":id", portId}});
        return row ? row->text("sww_port_isblock") : std::string("no port row");
    };
    // The flag follows the switch's answer to the set, a moment after the agent took it.
    auto flagged = [&](const std::string& ip, const std::string& portId) {
        for (int i = 0; i < 100 && blocked(ip, portId) != "Y"; ++i)
            std::this_thread::sleep_for(50ms);
        return blocked(ip, portId);
    };
    auto waitForSets = [](const SimSwitch& sim, std::size_t n) {
        for (int i = 0; i < 200 && sim.sets().size() < n; ++i)
            std::this_thread::sleep_for(50ms);
        return setValues(sim);
    };

    // Tick 1: port 7 empty, port 3 quiet; nothing to enforce.
    ASSERT_TRUE(waitForTick(1));
    service.signal(SIGUSR1);
    EXPECT_EQ(blocked(kMacIp, "17"), "N");
    EXPECT_EQ(blocked(kTrafficIp, "23"), "N");
    EXPECT_TRUE(macSim.sets().empty());
    EXPECT_TRUE(trafficSim.sets().empty());
    EXPECT_TRUE(peer.messages().empty());

    // A device appears behind port 7; port 3 receives 600 MB within the minute.
    macSim.setState(macSwitch(true));
    trafficSim.setState(trafficSwitch(1000 + 600000000));
    service.signal(SIGUSR2);

    // Tick 2: both ports shut on the switches, flagged, mailed; the device logged "UP".
    ASSERT_TRUE(waitForTick(2));
    service.signal(SIGUSR1);
    auto deviceLogRows = [&] {
        return db->query("select * from mv_maclog_tbl where swt_ip=:ip", {{":ip", std::string(kMacIp)}}).size();
    };
    EXPECT_TRUE(eventually(
        [&] {
            return blocked(kMacIp, "17") == "Y" && blocked(kTrafficIp, "23") == "Y" && deviceLogRows() == 1 &&
                   peer.messages().size() == 2;
        },
        30s))
        << service.errorText();
    EXPECT_EQ(waitForSets(macSim, 1), std::vector<std::string>{std::string(kAdminStatus) + "17 integer 2"});
    EXPECT_EQ(waitForSets(trafficSim, 1), std::vector<std::string>{std::string(kAdminStatus) + "23 integer 2"});
    EXPECT_EQ(macSim.state().interfaces[1].admin, 2);
    EXPECT_EQ(trafficSim.state().interfaces[1].admin, 2);
    EXPECT_EQ(flagged(kMacIp, "17"), "Y");
    EXPECT_EQ(blocked(kMacIp, "11"), "N");
    EXPECT_EQ(flagged(kTrafficIp, "23"), "Y");
    EXPECT_EQ(blocked(kTrafficIp, "21"), "N");
    auto log = db->query("select swt_status from mv_maclog_tbl where swt_ip=:ip and swt_devmac=:mac",
                         {{":ip", std::string(kMacIp)}, {":mac", std::string(kDevice)}});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text("swt_status"), "UP");
    auto listed = db->queryOne("select list_isjoin from mv_listmac_tbl where list_switchip=:ip and list_devmac=:mac",
                               {{":ip", std::string(kMacIp)}, {":mac", std::string(kDevice)}});
    ASSERT_TRUE(listed) << "the device is on the switch's MAC list";
    EXPECT_EQ(listed->text("list_isjoin"), "N");

    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 2u) << service.errorText();
    std::map<std::string, SmtpPeer::Message> bySubject;
    for (const auto& m : messages)
        bySubject[field(m, "header Subject")] = m;
    ASSERT_EQ(bySubject.count("Tarnwick MAC位址上線通知"), 1u);
    ASSERT_EQ(bySubject.count("Tarnwick switch 流量通知"), 1u);
    const auto& macMail = bySubject["Tarnwick MAC位址上線通知"];
    EXPECT_EQ(macMail.at("rcpt"), std::vector<std::string>{"ops@example.test"});
    EXPECT_EQ(field(macMail, "mail_from"), "tarnwick@example.test");
    EXPECT_NE(field(macMail, "body").find("MAC 位址 " + std::string(kDevice) + "在 SWITCH IP " + kMacIp +
                                          "(maclab) 的第 7 PORT上線"),
              std::string::npos)
        << field(macMail, "body");
    const auto& trafficMail = bySubject["Tarnwick switch 流量通知"];
    const std::string trafficBody = field(trafficMail, "body");
    EXPECT_NE(trafficBody.find("SWITCH IP " + std::string(kTrafficIp) + "(trafficlab) 的第 3 PORT, 流量超出允許設定值 RX:"),
              std::string::npos)
        << trafficBody;
    EXPECT_NE(trafficBody.find(" Byte/s  TX:0 Byte/s"), std::string::npos) << trafficBody;

    // The administrator allows the device and unblocks both ports.
    EXPECT_EQ(ask(console, std::string("allow ") + kMacIp + " " + kDevice), std::string("allowed ") + kDevice);
    EXPECT_EQ(ask(console, std::string("unblock ") + kMacIp + " 7"),
              std::string("unblocked 7: Switch ") + kMacIp + " Port 7 已解除封鎖：oidpoke 執行成功");
    EXPECT_EQ(ask(console, std::string("unblock ") + kTrafficIp + " 3"),
              std::string("unblocked 3: Switch ") + kTrafficIp + " Port 3 已解除封鎖：oidpoke 執行成功");
    listed = db->queryOne("select list_isjoin from mv_listmac_tbl where list_switchip=:ip and list_devmac=:mac",
                          {{":ip", std::string(kMacIp)}, {":mac", std::string(kDevice)}});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->text("list_isjoin"), "Y");
    EXPECT_EQ(blocked(kMacIp, "17"), "N");
    EXPECT_EQ(blocked(kTrafficIp, "23"), "N");
    EXPECT_EQ(waitForSets(macSim, 2), (std::vector<std::string>{std::string(kAdminStatus) + "17 integer 2",
                                                                std::string(kAdminStatus) + "17 integer 1"}));
    EXPECT_EQ(waitForSets(trafficSim, 2), (std::vector<std::string>{std::string(kAdminStatus) + "23 integer 2",
                                                                    std::string(kAdminStatus) + "23 integer 1"}));

    // The switch forgot the device when it shut its port; its next frame
    // on the port that is up again teaches the switch its address anew.
    SimState relearned = macSim.state();
    EXPECT_TRUE(relearned.fdb.empty());
    relearned.fdb = {{kDevice, 7}};
    macSim.setState(relearned);
    service.signal(SIGUSR2);

    // Tick 3: the device counts as allowed, port 3 is quiet: both ports stay up, no mail.
    ASSERT_TRUE(waitForTick(3));
    // Its workers run once the samples are in: no set and no mail may follow within the deadline.
    EXPECT_FALSE(eventually(
        [&] { return macSim.sets().size() > 2 || trafficSim.sets().size() > 2 || peer.messages().size() > 2; }, 5s));
    EXPECT_EQ(setValues(macSim).size(), 2u) << "no further set";
    EXPECT_EQ(setValues(trafficSim).size(), 2u) << "no further set";
    EXPECT_EQ(macSim.state().interfaces[1].admin, 1);
    EXPECT_EQ(trafficSim.state().interfaces[1].admin, 1);
    EXPECT_EQ(blocked(kMacIp, "17"), "N");
    EXPECT_EQ(blocked(kTrafficIp, "23"), "N");
    EXPECT_EQ(peer.messages().size(), 2u) << "no further mail";
    EXPECT_EQ(db->query("select * from mv_maclog_tbl where swt_ip=:ip", {{":ip", std::string(kMacIp)}}).size(), 1u)
        << "the device stayed on line";
    db.reset();

    console.closeInput();
    EXPECT_EQ(console.waitExit(20s), std::optional<int>(0)) << console.errorText();
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitExit(10s), std::optional<int>(0)) << service.errorText();
}

// ---------------------------------------------------------------- the console

// Selects the switch with this address as a click on its name in the list does.
bool clickSwitch(tarnwick::console::Tfmtarnwick& window, const std::string& ip)
{
    auto* addresses = window.findChild<QListWidget*>(QStringLiteral("list_ip"));
    auto* names = window.findChild<QListWidget*>(QStringLiteral("listname_ip"));
    if (!addresses || !names)
        return false;
    for (int i = 0; i < addresses->count(); ++i) {
        if (addresses->item(i)->text().trimmed().toStdString() != ip)
            continue;
        QListWidgetItem* item = names->item(i);
        names->scrollToItem(item);
        QTest::mouseClick(names->viewport(), Qt::LeftButton, {}, names->visualItemRect(item).center());
        return window.selectedSwitch() == ip;
    }
    return false;
}

// Replaces a box's text as a user does: focus, select all, erase, type.
void retypeBox(QLineEdit* box, const std::string& text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, QString::fromStdString(text));
}

// Opens the modal window (by its object name) with the menu command and runs
// inside on it; gives inside's answer, or why the window did not come. A
// window still open afterwards is closed with its title bar's button.
std::string inModalWindow(QAction* command, const QString& name, const std::function<std::string(QDialog&)>& inside)
{
    if (!command)
        return "failed: no menu command for " + name.toStdString();
    std::string outcome = "failed: no window " + name.toStdString();
    int tries = 0;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || dialog->objectName() != name) {
            if (++tries > 200) {  // something else came up: leave it
                poll.stop();
                if (modal)
                    modal->close();
            }
            return;
        }
        poll.stop();
        outcome = inside(*dialog);
        if (dialog->isVisible())
            dialog->close();
    });
    poll.start();
    command->trigger();
    poll.stop();
    return outcome;
}

// Ticks or unticks a check box with a click, unless it already is as wanted.
void setBox(QCheckBox* box, bool checked)
{
    if (box->isChecked() != checked)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// register IP NAME WRITE ISPORT ISMAIL ISFPORT ISFMAIL RX TX: a new switch in
// the switch window ("SWitch IP" in the menu: insert, address, name, write
// community, save), then its policies in the policy window ("規則設定").
std::string registerSwitch(tarnwick::console::Tfmtarnwick& window, const std::string& ip, const std::string& name,
                           const std::string& write, const std::string& flags, std::int64_t rx, std::int64_t tx)
{
    std::string outcome = inModalWindow(
        window.findChild<QAction*>(QStringLiteral("SWitch1")), QStringLiteral("fmswitchip"), [&](QDialog& dialog) {
            auto* insert = dialog.findChild<QPushButton*>(QStringLiteral("nav_insert"));
            auto* post = dialog.findChild<QPushButton*>(QStringLiteral("nav_post"));
            auto* address = dialog.findChild<QLineEdit*>(QStringLiteral("ed_ip"));
            auto* switchName = dialog.findChild<QLineEdit*>(QStringLiteral("ed_name"));
            auto* community = dialog.findChild<QLineEdit*>(QStringLiteral("ed_snmpset"));
            auto* grid = dialog.findChild<QTableWidget*>(QStringLiteral("wwDBGrid1"));
            if (!insert || !post || !address || !switchName || !community || !grid)
                return std::string("failed: the switch window lacks a control");
            QTest::mouseClick(insert, Qt::LeftButton);
            retypeBox(address, ip);
            retypeBox(switchName, name);
            retypeBox(community, write);
            QTest::mouseClick(post, Qt::LeftButton);
            if (post->isEnabled())
                return std::string("failed: the switch window did not save ") + ip;
            for (int r = 0; r < grid->rowCount(); ++r) {
                if (grid->item(r, 0) && grid->item(r, 0)->text().toStdString() == ip)
                    return "registered " + ip;
            }
            return "failed: " + ip + " is not listed in the switch window";
        });
    if (outcome != "registered " + ip)
        return outcome;
    if (!clickSwitch(window, ip))
        return "failed: switch " + ip + " not in the main window's list";
    return inModalWindow(
        window.findChild<QAction*>(QStringLiteral("N3")), QStringLiteral("fmswpolicy"), [&](QDialog& dialog) {
            auto box = [&](const char* objectName) { return dialog.findChild<QCheckBox*>(QLatin1String(objectName)); };
            auto* txBox = dialog.findChild<QLineEdit*>(QStringLiteral("IE_ftx"));
            auto* rxBox = dialog.findChild<QLineEdit*>(QStringLiteral("IE_frx"));
            auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("bt_ok"));
            if (flags.size() != 4 || !box("chk_swisport") || !box("chk_swismail") || !box("chk_isfport") ||
                !box("chk_isfmail") || !txBox || !rxBox || !ok)
                return std::string("failed: the policy window lacks a control");
            // "鎖PORT" brings its "MAIL通知" with it: the port boxes first.
            setBox(box("chk_swisport"), flags[0] == 'Y');
            setBox(box("chk_isfport"), flags[2] == 'Y');
            setBox(box("chk_swismail"), flags[1] == 'Y');
            setBox(box("chk_isfmail"), flags[3] == 'Y');
            retypeBox(txBox, std::to_string(tx));
            retypeBox(rxBox, std::to_string(rx));
            QTest::mouseClick(ok, Qt::LeftButton);
            return dialog.isVisible() ? std::string("failed: the policy window stayed open") : "registered " + ip;
        });
}

// mail PORT: the mail window ("Mail 設定" in the menu) filled for the SMTP
// server on 127.0.0.1 without login, then "確定".
std::string setMail(tarnwick::console::Tfmtarnwick& window, const std::string& port)
{
    return inModalWindow(
        window.findChild<QAction*>(QStringLiteral("Mail1")), QStringLiteral("fmmailset"), [&](QDialog& dialog) {
            const std::pair<const char*, std::string> boxes[] = {{"ed_smtpserver", "127.0.0.1"},
                                                                 {"ed_smtpport", port},
                                                                 {"ed_smtpuser", ""},
                                                                 {"ed_smtppassword", ""},
                                                                 {"ed_mailaddress", "tarnwick@example.test"},
                                                                 {"ed_mailrecever", "ops@example.test"}};
            for (const auto& [objectName, text] : boxes) {
                auto* box = dialog.findChild<QLineEdit*>(QLatin1String(objectName));
                if (!box)
                    return std::string("failed: the mail window has no ") + objectName;
                retypeBox(box, text);
            }
            auto* auth = dialog.findChild<QCheckBox*>(QStringLiteral("chk_smtpauth"));
            auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("bt_ok"));
            if (!auth || !ok)
                return std::string("failed: the mail window lacks a control");
            setBox(auth, false);
            QTest::mouseClick(ok, Qt::LeftButton);
            return dialog.isVisible() ? std::string("failed: the mail window stayed open") : std::string("mail set");
        });
}

// allow IP MAC: the policy window ("規則設定" in the menu) for the switch, the
// device's "v允許" box ticked with the keyboard, then "確定".
std::string allowDevice(tarnwick::console::Tfmtarnwick& window, const std::string& ip, const std::string& mac)
{
    if (!clickSwitch(window, ip))
        return "failed: switch " + ip + " not in the list";
    return inModalWindow(
        window.findChild<QAction*>(QStringLiteral("N3")), QStringLiteral("fmswpolicy"), [&](QDialog& dialog) {
            auto* grid = dialog.findChild<QTableWidget*>(QStringLiteral("grid_listmac"));
            auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("bt_ok"));
            int row = -1;
            for (int r = 0; grid && r < grid->rowCount(); ++r)
                if (grid->item(r, 1) && grid->item(r, 1)->text().toStdString() == mac)
                    row = r;
            if (row < 0 || !ok) {
                dialog.reject();
                return "failed: " + mac + " not in the policy window";
            }
            grid->setFocus();
            grid->setCurrentCell(row, 0);
            QTest::keyClick(grid->viewport(), Qt::Key_Space);
            if (grid->item(row, 0)->checkState() != Qt::Checked) {
                QTest::keyClick(grid, Qt::Key_Space);
            }
            if (grid->item(row, 0)->checkState() != Qt::Checked) {
                dialog.reject();
                return "failed: the box of " + mac + " did not tick";
            }
            QTest::mouseClick(ok, Qt::LeftButton);
            if (dialog.isVisible())
                return std::string("failed: the policy window stayed open");
            return "allowed " + mac;
        });
}

// unblock IP PORT: the port's row clicked in the port status view, then "解除封鎖".
std::string unblockPort(tarnwick::console::Tfmtarnwick& window, const std::string& ip, const std::string& port)
{
    if (!clickSwitch(window, ip))
        return "failed: switch " + ip + " not in the list";
    auto* grid = window.findChild<QTableView*>(QStringLiteral("wwDBGrid3"));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("bt_exblock"));
    if (!grid || !button)
        return "failed: no port status view";
    const int portColumn = 1;
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        const QModelIndex index = grid->model()->index(r, portColumn);
        if (index.data().toString().trimmed().toStdString() != port)
            continue;
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
        if (!button->isEnabled())
            return "failed: 解除封鎖 is disabled for port " + port;
        QTest::mouseClick(button, Qt::LeftButton);
        // The set tool runs beside the window, which tells in its status bar
        // how it ended.
        QString said;
        const bool told = QTest::qWaitFor(
            [&] {
                said = window.statusBar()->currentMessage();
                return said.contains(QStringLiteral("已解除封鎖")) || said.contains(QStringLiteral("失敗"));
            },
            30000);
        return "unblocked " + port + ": " + (told ? "" : "(still running) ") + said.toStdString();
    }
    return "failed: no row for port " + port;
}

// --e2e-console FOLDER: the console's main window over the installed folder,
// shown offscreen, as the user this runs as. Says "ready", then answers each
// command line of its standard input with one line, until the input ends:
//   register IP NAME WRITE-COMMUNITY ISPORT ISMAIL ISFPORT ISFMAIL RX TX
//   mail PORT            (the SMTP server on 127.0.0.1, without login)
//   allow IP MAC
//   unblock IP PORT
int consoleChild(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::string folder = argv[2];
    // The answers go out on a descriptor of their own: what the set tool
    // prints on the console's standard output goes with its errors.
    FILE* answers = ::fdopen(::dup(STDOUT_FILENO), "w");
    if (!answers || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 1;
    auto say = [answers](const std::string& text) {
        std::fprintf(answers, "%s\n", text.c_str());
        std::fflush(answers);
    };
    QApplication app(argc, argv);
    tarnwick::snmp::ProcessToolRunner tools;
    tarnwick::console::Tfmtarnwick window(folder, folder, tools);
    auto* db = window.connection();
    if (!db) {
        say("failed: no database");
        return 1;
    }
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        say("failed: the window is not shown");
        return 1;
    }
    say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string answer;
        try {
            if (command == "register") {
                std::string ip, name, write, isport, ismail, isfport, isfmail;
                std::int64_t rx = 0, tx = 0;
                words >> ip >> name >> write >> isport >> ismail >> isfport >> isfmail >> rx >> tx;
                answer = registerSwitch(window, ip, name, write, isport + ismail + isfport + isfmail, rx, tx);
            } else if (command == "mail") {
                std::string port;
                words >> port;
                answer = setMail(window, port);
            } else if (command == "allow") {
                std::string ip, mac;
                words >> ip >> mac;
                answer = allowDevice(window, ip, mac);
            } else if (command == "unblock") {
                std::string ip, port;
                words >> ip >> port;
                answer = unblockPort(window, ip, port);
            } else {
                answer = "failed: unknown command " + command;
            }
        } catch (const std::exception& e) {
            answer = std::string("failed: ") + e.what();
        }
        say(answer);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);  // a console that ended is reported, not fatal
    if (argc >= 2 && std::string(argv[1]) == "--e2e-console")
        return consoleChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
