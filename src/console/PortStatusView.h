#pragma once

#include "DataQuery.h"
#include "SnmpSecurity.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QPushButton;
class QTableView;

namespace tarnwick::console {

class GridModel;
class Tfmtarnwick;

// The port status tab ("Switch Port 狀態"): the ports of the selected switch
// as the service last recorded them, link states and blocked ports in
// colour, and "解除封鎖", which sets a blocked port up again on the switch
// through the set tool and clears its flag once the switch took it. Reads
// and writes over the main window's connection.
class PortStatusView : public QWidget {
    Q_OBJECT
public:
    // scale: the real font's size over the design font's, for the design sizes.
    PortStatusView(Tfmtarnwick& owner, double scale, QWidget* parent);

    // Opens the port list of the switch at ip.
    void openPortStatus(const std::string& ip);
    // Opens it again with the address it holds.
    void refresh();
    // The rows shown, in their order.
    const store::Rows& rows() const { return port_Status_Qry_.rows(); }
    // Waits for the set tools still running and clears the flags of the
    // ports they took up; run while the connection is still open.
    void finishSetTools();

public slots:
    void bt_exblockClick();

private:
    void port_Status_QryAfterOpen();
    void port_Status_QryAfterScroll(int row);
    void startSetTool(const snmp::SnmpSecurity& security, const std::string& host, const std::string& portId,
                      const QString& port, std::int64_t portRow);
    // Clears a port row's blocked flag once the switch took the port up again.
    void clearBlockedFlag(std::int64_t portRow);
    int px(int designPixels) const;

    Tfmtarnwick& owner_;
    double scale_;
    DataQuery port_Status_Qry_;
    GridModel* portModel_ = nullptr;
    QTableView* wwDBGrid3_ = nullptr;
    QPushButton* bt_exblock_ = nullptr;
};

}  // namespace tarnwick::console
