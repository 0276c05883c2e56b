#pragma once

#include <QDir>

namespace tarnwick::console {

class Tfmtarnwick;

// Shows each tab of the main window in turn and saves the window as a PNG
// per tab into folder (1-port-status.png ... 4-traffic-chart.png), printing
// each file's path. Returns the number of pictures that could not be written.
int saveTabPictures(Tfmtarnwick& window, const QDir& folder);

// Opens each of the other windows in turn (switch settings, policy settings of
// the selected switch, mail settings, data reset, About) at its own size and
// saves a PNG of it into folder (5-switch-settings.png ... 9-about.png), then
// the device search for the maker block of the selected switch's first
// device (10-device-search.png), printing each file's path. Returns the
// number of pictures not written.
int saveWindowPictures(Tfmtarnwick& window, const QDir& folder);

}  // namespace tarnwick::console
