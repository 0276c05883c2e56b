#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace tarnwick::console {

// The kinds of PopupMessage.
enum PopupKind : int {
    kPopupQuestion = 0,     // "確認", Yes and No
    kPopupInformation = 1,  // "訊息", OK
    kPopupError = 2,        // "錯誤", OK
    kPopupWarning = 3,      // "警告", OK
    kPopupStop = 4,         // "停止", OK
};

// The codes of the buttons that close a PopupMessage.
inline constexpr int kPopupYes = 6;
inline constexpr int kPopupNo = 7;
inline constexpr int kPopupOk = 1;

// Shows a modal message box of the given kind (0 to 4) with no owner window,
// blocking every window of the application, and returns the code of the button
// that closed it: Yes 6 or No 7 for a question (closing it any other way counts
// as No), OK 1 for the others. Enter presses a question's Yes, or its No when
// noByDefault is set (for a question whose Yes changes much).
int PopupMessage(const QString& message, int kind, bool noByDefault = false);

// Gives the box's Yes, No and OK buttons the console's Chinese texts ("是(&Y)",
// "否(&N)", "確定", as Qt's Traditional Chinese translation has them) where
// Qt's translation for the locale does not translate them, so that they read
// as the rest of the console.
void useConsoleButtonTexts(QMessageBox& box);

// The application's standard error box, for a failed database statement: a
// common failure (a busy database, a full disk, ...) said in one sentence of
// what happened and what to do, with the library's own text kept below it;
// another failure in the library's text alone; under the application's title.
void showDatabaseError(QWidget* parent, const QString& libraryText);

}  // namespace tarnwick::console
