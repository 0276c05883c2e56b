// Saves a picture of each tab of the console's main window, opened over the
// database of an installed Tarnwick, with the first switch selected, and of
// each of the other windows:
//   tarnwickshots APP_FOLDER OUTPUT_FOLDER
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. The demo uses it when
// there is no display.

#include "ConsoleLook.h"
#include "ProcessToolRunner.h"
#include "TabPictures.h"
#include "Tfmtarnwick.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cstdio>

namespace {

QtMessageHandler passOn = nullptr;

// The offscreen platform has no window manager to hand a window's size
// limits to, and says so once for every window that has them; the pictures
// are the same without. Everything else Qt says is passed on.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (passOn)
        passOn(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    passOn = qInstallMessageHandler(quietOffscreen);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwickshots APP_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    tarnwick::console::setUpConsoleApplication(app);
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
    const int failures =
        tarnwick::console::saveTabPictures(window, out) + tarnwick::console::saveWindowPictures(window, out);
    return failures == 0 ? 0 : 1;
}
