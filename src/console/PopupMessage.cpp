/*
 * Builds the console's modal message boxes, runs them and, for PopupMessage, turns the closing
 * button into a code. Both functions that show a box give it its buttons before calling
 * useConsoleButtonTexts, which can only relabel buttons already there. They then wait in exec
 * until the user closes the box.
 */
#include "PopupMessage.h"

#include "PlainWords.h"
#include "Tfmtarnwick.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tarnwick::console {

void useConsoleButtonTexts(QMessageBox& box)
{
    // The texts Qt's own translations give these buttons in Traditional Chinese.
    const struct {
        QMessageBox::StandardButton button;
        const char* source;  // Qt's text, which its translations translate
        const char* chinese;
    } texts[] = {{QMessageBox::Yes, "&Yes", "是(&Y)"}, {QMessageBox::No, "&No", "否(&N)"}, {QMessageBox::Ok, "OK", "確定"}};
    for (const auto& t : texts) {
        // button returns null for a standard button the box lacks, so one table serves question
        // boxes and OK boxes alike.
        QAbstractButton* button = box.button(t.button);
        // translate hands back its source text when no installed translation has an entry, so
        // equality means untranslated; a text Qt did translate is kept.
        if (button && QCoreApplication::translate("QPlatformTheme", t.source) == QLatin1String(t.source))
            button->setText(QString::fromUtf8(t.chinese));
    }
}

int PopupMessage(const QString& message, int kind, bool noByDefault)
{
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(message);
    switch (kind) {
    case kPopupQuestion:
        box.setWindowTitle(QStringLiteral("確認"));
        box.setIcon(QMessageBox::Question);
        break;
    case kPopupInformation:
        box.setWindowTitle(QStringLiteral("訊息"));
        box.setIcon(QMessageBox::Information);
        break;
    case kPopupError:
        box.setWindowTitle(QStringLiteral("錯誤"));
        box.setIcon(QMessageBox::Critical);
        break;
    case kPopupWarning:
        box.setWindowTitle(QStringLiteral("警告"));
        box.setIcon(QMessageBox::Warning);
        break;
    // kPopupStop arrives here, and so does a number outside the listed kinds: 9 would show "停止"
    // with an OK button.
    default:
        box.setWindowTitle(QStringLiteral("停止"));
        box.setIcon(QMessageBox::Critical);
        break;
    }
    if (kind == kPopupQuestion) {
        QPushButton* yes = box.addButton(QMessageBox::Yes);
        QPushButton* no = box.addButton(QMessageBox::No);
        box.setDefaultButton(noByDefault ? no : yes);
        // Escape or closing the window then counts as a click on No, so the comparison with yes
        // below fails and the result is 7.
        box.setEscapeButton(no);
        useConsoleButtonTexts(box);
        box.exec();
        return box.clickedButton() == yes ? kPopupYes : kPopupNo;
    }
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    useConsoleButtonTexts(box);
    box.exec();
    return kPopupOk;
}

// oneLine keeps its default of false, so the detail gets its own line. The OK button comes from
// the constructor and is there to be relabelled.
void showDatabaseError(QWidget* parent, const QString& libraryText)
{
    // The common failures in one sentence; the library's text stays below it.
    QMessageBox box(QMessageBox::Critical, mainCaption(), databaseFailureText(libraryText), QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    useConsoleButtonTexts(box);
    box.exec();
}

}  // namespace tarnwick::console
