// tarnwickpro: the console. Opens tarnstore.sqlite in the executables' folder
// and shows the main window until it is closed.

#include "ConsoleLook.h"
#include "ProcessToolRunner.h"
#include "Tfmtarnwick.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarnwickpro"));
    tarnwick::console::setUpConsoleApplication(app);

    const std::string folder = QApplication::applicationDirPath().toStdString() + "/";
    tarnwick::snmp::ProcessToolRunner tools;
    tarnwick::console::Tfmtarnwick window(folder, folder, tools);
    window.showMaximized();
    return app.exec();
}
