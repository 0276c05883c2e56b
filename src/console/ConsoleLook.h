#pragma once

class QApplication;

namespace tarnwick::console {

// The console's font for every window: a Latin face first, then the
// Traditional Chinese face, so that Chinese texts take the Traditional glyph
// shapes whatever the locale.
void applyConsoleFont(QApplication& app);

}  // namespace tarnwick::console
