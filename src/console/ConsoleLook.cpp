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

}  // namespace tarnwick::console
