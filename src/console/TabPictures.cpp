#include "TabPictures.h"

#include "Tfmtarnwick.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>

namespace tarnwick::console {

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

}  // namespace tarnwick::console
