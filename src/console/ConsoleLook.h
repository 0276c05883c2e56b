#pragma once

class QApplication;

namespace tarnwick::console {

// The console's font for every window: a Latin face first, then the
// Traditional Chinese face, so that Chinese texts take the Traditional glyph
// shapes whatever the locale.
void applyConsoleFont(QApplication& app);

// Prepares the application for the console's windows: the font above, and no
// application name for the window system to append to the windows' titles,
// so every title reads exactly as the window gives it.
void setUpConsoleApplication(QApplication& app);

}  // namespace tarnwick::console
