// Saves a picture of each tab of the console's main window, opened over the
// database of an installed Tarnwick, with the first switch selected:
//   tarnwickshots APP_FOLDER OUTPUT_FOLDER
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. The demo uses it when
// there is no display.

#include "ConsoleLook.h"
#include "ProcessToolRunner.h"
#include "Tfmtarnwick.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwickshots APP_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    tarnwick::console::applyConsoleFont(app);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "tarnwickshots: cannot create %s\n", argv[2]);
        return 1;
    }
    const std::string folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath().toStdString() + "/";
    tarnwick::snmp::ProcessToolRunner tools;
    tarnwick::console::Tfmtarnwick window(folder, folder, tools);
    window.resize(1280, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "tarnwickshots: the window was not shown in time\n");
    if (window.selectedSwitch()) {
        window.selectSwitchIndex(0);
        window.listname_ipClick();  // fills the chart with the first port, as a click does
    }
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    if (!pages) {
        std::fprintf(stderr, "tarnwickshots: the main window has no tabs\n");
        return 1;
    }
    const char* const names[] = {"1-port-status.png", "2-port-mac.png", "3-mac-log.png", "4-traffic-chart.png"};
    int failures = 0;
    for (int i = 0; i < pages->count() && i < 4; ++i) {
        pages->setCurrentIndex(i);
        QTest::qWait(100);
        const QString file = out.filePath(QString::fromLatin1(names[i]));
        if (window.grab().save(file)) {
            std::printf("%s\n", qPrintable(file));
        } else {
            std::fprintf(stderr, "tarnwickshots: cannot write %s\n", qPrintable(file));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
