/*
 * Gives the application its font and Qt's own translated texts. The setup function applies both
 * and then clears the display name. The translation loader can run again for another locale, since
 * it finds its earlier translator by object name and replaces it.
 */
#include "ConsoleLook.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tarnwick::console {

void applyConsoleFont(QApplication& app)
{
    QFont font = app.font();
    // Characters missing from the first family, such as Chinese ones, are taken from the second.
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK TC")});
    font.setPointSize(9);
    app.setFont(font);
}

bool loadQtTranslations(QApplication& app, const QLocale& locale)
{
    const QString name = QStringLiteral("tarnwickQtTranslations");
    for (QTranslator* old : app.findChildren<QTranslator*>(name, Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    auto* translator = new QTranslator(&app);
    translator->setObjectName(name);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The earlier translator is already gone here, so a failed load leaves Qt's built-in
        // texts.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void setUpConsoleApplication(QApplication& app)
{
    applyConsoleFont(app);
    loadQtTranslations(app, QLocale::system());
    // With a display name the window system shows "title — name" for every
    // window but the one whose title is that name.
    QGuiApplication::setApplicationDisplayName(QString());
}

}  // namespace tarnwick::console
