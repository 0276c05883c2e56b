#include "ConsoleLook.h"

#include <QApplication>
#include <QFont>

namespace tarnwick::console {

void applyConsoleFont(QApplication& app)
{
    QFont font = app.font();
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK TC")});
    font.setPointSize(9);
    app.setFont(font);
}

void setUpConsoleApplication(QApplication& app)
{
    applyConsoleFont(app);
    // With a display name the window system shows "title — name" for every
    // window but the one whose title is that name.
    QGuiApplication::setApplicationDisplayName(QString());
}

}  // namespace tarnwick::console
