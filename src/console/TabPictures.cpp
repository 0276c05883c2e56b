/*
 * Shows the main window's tabs and then the other windows one after another, grabs each as a PNG
 * and counts the pictures that could not be written. Everything runs on the calling thread: after
 * a widget is shown, the event loop is pumped for a short while so that layout, painting and
 * queued results happen before the grab. The dialogs are built on the stack and shown without a
 * nested event loop, so control returns here after each one.
 */
#include "TabPictures.h"

#include "Tfmabout.h"
#include "Tfmdatainit.h"
#include "Tfmsearch.h"
#include "Tfmmailset.h"
#include "Tfmswitchip.h"
#include "Tfmswpolicy.h"
#include "Tfmtarnwick.h"
#include "Database.h"

#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>

namespace tarnwick::console {

namespace {

// Lets a window lay itself out and paint before its picture is taken.
void settle()
{
    // Runs events for the full 100 ms rather than until the queue is empty, since a layout may
    // post further paint events. Each pass handles events for at most 20 ms.
    QDeadlineTimer settle(100);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Returns 0 or 1 so that the caller can add it straight to its count of failures. The widget must
// already be shown.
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
    // Stops at 4 because names has four entries. A window with three tabs writes three files and
    // the missing fourth does not count as a failure.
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
    // The dialogs make themselves modal in their constructors; modality is turned off before
    // show().
    auto picture = [&](QDialog& dialog, const char* name) {
        dialog.setModal(false);
        dialog.show();
        failures += savePicture(dialog, folder, name);
        // Hiding does not go through done(), so the data reset window does not refresh the main
        // window here.
        dialog.hide();
    };
    {
        Tfmswitchip switches(window);
        picture(switches, "5-switch-settings.png");
    }
    // Without a selected switch there is no policy to load, so picture 6 is left out and not
    // counted as a failure.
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
    if (store::Database* db = window.connection()) {
        // The search for the maker block of the first device bound to the selected switch.
        std::string text;
        try {
            // Takes the first 8 characters of the address: 00:1A:2B:3C:4D:5E gives 00:1A:2B. If no
            // row is found or the query fails, text stays empty and the window is still pictured.
            if (const auto first = db->queryOne("select swi_devmac from mv_swip_tbl where swi_ip=:ip limit 1",
                                                {{":ip", window.selectedSwitch().value_or(std::string())}}))
                text = first->text("swi_devmac").substr(0, 8);
        } catch (const store::DbError&) {
        }
        Tfmsearch search(window);
        search.findChild<QLineEdit*>(QStringLiteral("ed_search"))->setText(QString::fromStdString(text));
        // Called directly, this stops the typing timer that setText has just started and begins
        // the search at once. The answer arrives as a queued call, which the event pumping in
        // savePicture can deliver.
        search.tm_searchTimer();
        search.show();
        failures += savePicture(search, folder, "10-device-search.png");
        search.hide();
    }
    return failures;
}

}  // namespace tarnwick::console
