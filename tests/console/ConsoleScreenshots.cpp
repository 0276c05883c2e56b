// Writes a PNG of each tab of the console's main window and of each of its
// other windows, over a demo database
// in a temporary folder: console_screenshots OUTPUT_FOLDER
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "ConsoleLook.h"
#include "ConsoleTestSupport.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "TabPictures.h"
#include "Tfmtarnwick.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::testutils;

namespace {

// Gives the first switch nearly all the data, so that its tabs have something to show. The
// switches go in first, because the update further down only changes a row that is already there.
void fillDemo(store::Database& db)
{
    addSwitch(db, "192.168.10.1", std::string("總公司核心"));
    addSwitch(db, "192.168.20.1", std::string("二樓辦公室"));
    addSwitch(db, "192.168.30.1", std::string(""));
    const char* const statuses[] = {"UP", "UP", "DOWN", "UP", "UP", "DOWN", "UP", "UP", "UP", "DOWN", "UP", "UP"};
    // Ports get the ids 10101 to 10112 and counters that grow with the square of the number: port
    // 3 has 1234 * 9 = 11106 and 5678 * 9 + 17 = 51119. Port 6 is the one marked as blocked.
    for (int i = 1; i <= 12; ++i) {
        const std::string id = std::to_string(10100 + i);
        addPort(db, "192.168.10.1", id, std::to_string(i), statuses[i - 1], i == 6 ? "Y" : "N", 1234 * i * i,
                5678 * i * i + 17);
    }
    const char* const hosts[] = {"財務部-PC01", "業務部-NB07", nullptr, "印表機-2F", "會議室投影機", "研發-伺服器"};
    for (int i = 0; i < 6; ++i) {
        char mac[24];
        std::snprintf(mac, sizeof mac, "00:1A:2B:3C:4D:%02X", 0x10 + i);
        // Devices sit on every second port: 10101, 10103 and so on to 10111.
        addBinding(db, "192.168.10.1", mac, std::to_string(10101 + i * 2));
        // The nullptr host, third in the list, gets a binding and log entries but no row in the
        // device list.
        if (hosts[i])
            addListMac(db, "192.168.10.1", mac, "192.168.10." + std::to_string(21 + i), std::string(hosts[i]));
        // Even rounds log UP on 03/01, odd ones DOWN on 03/02. Device 1 in round 1 gives
        // 2026/03/02 10:07:13 DOWN.
        for (int k = 0; k < 4; ++k) {
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d:%02d", 8 + k * 2, (i * 7) % 60, (i * 13) % 60);
            addLog(db, "192.168.10.1", "2026/03/0" + std::to_string(1 + k % 2), time, mac, k % 2 ? "DOWN" : "UP");
        }
    }
    // A phone with a randomised address, and a laptop the second switch only remembers.
    addBinding(db, "192.168.10.1", "DA:A1:19:6B:2C:01", "10111");
    // 0xDA has the 0x02 bit set, which marks a locally administered address. Port 10111 already
    // holds the sixth device above, so it now has two.
    addListMac(db, "192.168.10.1", "DA:A1:19:6B:2C:01", "192.168.10.40", std::string("iPhone-訪客"));
    addLog(db, "192.168.10.1", "2026/03/02", "09:12:40", "DA:A1:19:6B:2C:01", "UP");
    addListMac(db, "192.168.20.1", "00:1A:2B:3C:4D:30", "192.168.20.31", std::string("業務部-NB12"));
    addLog(db, "192.168.20.1", "2026/02/27", "08:55:02", "00:1A:2B:3C:4D:30", "UP");
    addLog(db, "192.168.20.1", "2026/02/27", "18:03:44", "00:1A:2B:3C:4D:30", "DOWN");
    db.exec("update mv_switchip_tbl set switch_isport='Y', switch_ismail='Y', switch_isfmail='Y', "
            "switch_tx=1250000, switch_rx=2500000, switch_export='1,2', switch_telport='23' "
            "where switch_ip='192.168.10.1'");
    // Matches two of the names above, the one with PC01 and the server, so the list shows joined
    // and unjoined devices.
    db.exec("update mv_listmac_tbl set list_isjoin='Y' where list_devhost like '%PC%' or list_devhost like '%伺服器%'");
    // An update adds no row, so these settings appear only if makeDatabase() has already put one
    // in the table.
    db.exec("update mv_mailset_tbl set mail_server='mail.example.com', mail_port='25', mail_isauth='Y', "
            "mail_account='tarnwick', mail_pass='demo-password', mail_mailer='tarnwick@example.com', "
            "mail_recever='admin@example.com,noc@example.com'");
    // Sixty samples five minutes apart, from 00:00 to 04:55. wave moves between 1.0 and 1.5 in a
    // repeatable pattern: m = 1 gives 37 % 11 = 4, so 1.2, and about 300000 received and 108900
    // sent.
    for (int m = 0; m < 60; ++m) {
        const double wave = 1.0 + 0.5 * ((m * 37) % 11) / 10.0;
        addRx(db, "192.168.10.1", "10101", sampleMinute(m * 5), static_cast<std::int64_t>(250000 * wave));
        addTx(db, "192.168.10.1", "10101", sampleMinute(m * 5) + ":05", static_cast<std::int64_t>(90000 * wave + m * 900));
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    Sandbox runtime;
    // Has to come before QApplication, which picks its platform from the environment when it is
    // built.
    prepareOffscreenRun(runtime.path());
    QApplication app(argc, argv);
    // Checked after QApplication is built, because that takes Qt's own options, such as -platform,
    // out of argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    console::setUpConsoleApplication(app);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // Declared before the window and so destroyed after it: the folder outlives the window working
    // in it.
    Sandbox box;
    fillDemo(*box.makeDatabase());
    snmp::ProcessToolRunner tools;
    console::Tfmtarnwick window(box.path().string() + "/", box.path().string() + "/", tools);
    window.resize(1200, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was not exposed\n");
    // The chart shows the first port once a switch is picked.
    clickListRow(window.findChild<QListWidget*>(QStringLiteral("listname_ip")), 0);

    // The sum makes both calls run, so a failure among the tabs does not keep the other windows
    // from being tried.
    const int failures = console::saveTabPictures(window, out) + console::saveWindowPictures(window, out);
    return failures == 0 ? 0 : 1;
}
