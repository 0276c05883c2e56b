#pragma once

#include "DataQuery.h"

#include <QWidget>

#include <string>

class QTableView;

namespace tarnwick::console {

class GridModel;
class Tfmtarnwick;

// The port-to-MAC tab ("Switch Port與MAC對應"): every MAC address the
// selected switch reports behind one of its ports, with the port's numbers
// and, from the switch's MAC list, the device's IP address, host name and
// maker. Reads over the main window's connection.
class IpStatusView : public QWidget {
    Q_OBJECT
public:
    // scale: the real font's size over the design font's, for the design sizes.
    IpStatusView(Tfmtarnwick& owner, double scale, QWidget* parent);

    // Opens the bindings of the switch at ip.
    void openIpStatus(const std::string& ip);
    // Opens them again with the address it holds.
    void refresh();
    // Makes the binding of mac on port portId the current row; false when it is not listed.
    bool standOn(const std::string& mac, const std::string& portId);

private:
    Tfmtarnwick& owner_;
    double scale_;
    DataQuery ip_status_Qry_;
    GridModel* ipStatusModel_ = nullptr;
    QTableView* wwDBGrid1_ = nullptr;
};

}  // namespace tarnwick::console
