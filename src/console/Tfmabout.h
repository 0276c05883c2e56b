#pragma once

#include <QDialog>

namespace tarnwick::console {

// The About window ("關於"): the logo, the product name and its version.
class Tfmabout : public QDialog {
    Q_OBJECT
public:
    explicit Tfmabout(QWidget* parent);
};

// The About window's logo, a JPEG picture among the console's resources.
inline constexpr const char* kLogoResource = ":/tarnwick/logo.jpg";

}  // namespace tarnwick::console
