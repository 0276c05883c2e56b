#include "TabPictures.h"

#include "Tfmabout.h"
#include "Tfmdatainit.h"
#include "Tfmmailset.h"
#include "Tfmswitchip.h"
#include "Tfmswpolicy.h"
#include "Tfmtarnwick.h"

#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>

namespace tarnwick::console {

namespace {

// Lets a window lay itself out and paint before its picture is taken.
void settle()
{
    QDeadlineTimer settle(100);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

int savePicture(QWidget& widget, const QDir& folder, const char* name)
{
    settle();
    const QString file = folder.filePath(QString::fromLatin1(name));
    if (widget.grab().save(file)) {
        std::printf("%s\n", qPrintable(file));
        return 0;
    }
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return 1;
}

}  // namespace

int saveTabPictures(Tfmtarnwick& window, const QDir& folder)
{
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    if (!pages) {
        std::fprintf(stderr, "the main window has no tabs\n");
        return 1;
    }
    const char* const names[] = {"1-port-status.png", "2-port-mac.png", "3-mac-log.png", "4-traffic-chart.png"};
    int failures = 0;
    for (int i = 0; i < pages->count() && i < 4; ++i) {
        pages->setCurrentIndex(i);
        // Let the tab lay itself out and paint before the picture is taken.
        QDeadlineTimer settle(100);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QString file = folder.filePath(QString::fromLatin1(names[i]));
        if (window.grab().save(file)) {
            std::printf("%s\n", qPrintable(file));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        }
    }
    return failures;
}

int saveWindowPictures(Tfmtarnwick& window, const QDir& folder)
{
    int failures = 0;
    auto picture = [&](QDialog& dialog, const char* name) {
        dialog.setModal(false);
        dialog.show();
        failures += savePicture(dialog, folder, name);
        dialog.hide();
    };
    {
        Tfmswitchip switches(window);
        picture(switches, "5-switch-settings.png");
    }
    if (const auto ip = window.selectedSwitch()) {
        Tfmswpolicy policy(window);
        policy.Load(*ip);
        picture(policy, "6-policy-settings.png");
    }
    {
        Tfmmailset mail(window);
        picture(mail, "7-mail-settings.png");
    }
    {
        Tfmdatainit reset(window);
        picture(reset, "8-data-reset.png");
    }
    {
        Tfmabout about(&window);
        picture(about, "9-about.png");
    }
    return failures;
}

}  // namespace tarnwick::console
