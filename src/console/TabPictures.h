#pragma once

#include <QDir>

namespace tarnwick::console {

class Tfmtarnwick;

// Shows each tab of the main window in turn and saves the window as a PNG
// per tab into folder (1-port-status.png ... 4-traffic-chart.png), printing
// each file's path. Returns the number of pictures that could not be written.
int saveTabPictures(Tfmtarnwick& window, const QDir& folder);

}  // namespace tarnwick::console
