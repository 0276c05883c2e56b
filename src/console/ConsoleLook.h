#pragma once

class QApplication;
class QLocale;

namespace tarnwick::console {

// The console's font for every window: a Latin face first, then the
// Traditional Chinese face, so that Chinese texts take the Traditional glyph
// shapes whatever the locale.
void applyConsoleFont(QApplication& app);

// Installs Qt's own translations (Debian package qt6-translations-l10n) for
// the locale, in place of any installed before, so that Qt's standard texts
// (message box buttons, calendar) read in the locale's language. False when
// the locale has no translation; the message boxes then fall back to the
// console's Chinese button texts (PopupMessage.h).
bool loadQtTranslations(QApplication& app, const QLocale& locale);

// Prepares the application for the console's windows: the font above, Qt's
// translations for the system locale, and no application name for the window
// system to append to the windows' titles, so every title reads exactly as the
// window gives it.
void setUpConsoleApplication(QApplication& app);

}  // namespace tarnwick::console
