// tarnwickpro: the console. Opens tarnstore.sqlite in the executables' folder
// and shows the main window until it is closed.

#include "ConsoleAccess.h"
#include "ConsoleLook.h"
#include "PopupMessage.h"
#include "ProcessToolRunner.h"
#include "Tfmtarnwick.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarnwickpro"));
    tarnwick::console::setUpConsoleApplication(app);

    const std::string folder = QApplication::applicationDirPath().toStdString() + "/";
    // Without the rights of the service's group, say how to get them rather
    // than let SQLite report a read-only or unopenable database.
    if (const auto problem = tarnwick::console::databaseAccessProblem(folder)) {
        std::fprintf(stderr, "tarnwickpro: %s\n", problem->toStdString().c_str());
        QMessageBox box(QMessageBox::Critical, tarnwick::console::mainCaption(), *problem, QMessageBox::Ok);
        tarnwick::console::useConsoleButtonTexts(box);
        box.exec();
        return 1;
    }
    // The console never changes the schema: it says when the file is older
    // than it expects, and refuses one that a later release has upgraded.
    if (const auto note = tarnwick::console::databaseVersionNote(folder)) {
        std::fprintf(stderr, "tarnwickpro: %s\n", note->text.toStdString().c_str());
        tarnwick::console::showVersionNote(*note);
        if (note->refused)
            return 1;
    }
    tarnwick::snmp::ProcessToolRunner tools;
    tarnwick::console::Tfmtarnwick window(folder, folder, tools);
    window.showMaximized();
    return app.exec();
}
