#include "IpStatusView.h"

#include "Database.h"
#include "GridModel.h"
#include "Tfmtarnwick.h"
#include "ViewQueries.h"

#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick::console {

IpStatusView::IpStatusView(Tfmtarnwick& owner, double scale, QWidget* parent)
    : QWidget(parent), owner_(owner), scale_(scale), ip_status_Qry_(kIpStatusQry)
{
    ip_status_Qry_.setCalcFields([this](store::Rows& rows) {
        if (store::Database* db = owner_.connection())
            addDeviceFields(*db, rows, owner_.selectedSwitch().value_or(std::string()));
        addMakerField(rows, *owner_.makers());
    });
    auto* page = this;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    ipStatusModel_ = new GridModel(ip_status_Qry_,
                                   {{"swi_ip", QStringLiteral("Switch IP"), 20},
                                    {"sww_port_int", QStringLiteral("Port"), 4},
                                    {"swi_port_id", QStringLiteral("Port ID"), 8},
                                    {"swi_devmac", QStringLiteral("MAC 地址"), 20},
                                    {"dev_ip", QStringLiteral("IP位址"), 21},
                                    {"dev_host", QStringLiteral("設備名稱"), 20},
                                    {"dev_maker", QStringLiteral("廠商"), 24}},
                                   this);
    wwDBGrid1_ = new QTableView(page);
    wwDBGrid1_->setObjectName(QStringLiteral("wwDBGrid1"));
    setUpViewGrid(wwDBGrid1_, ipStatusModel_, scale_);
    layout->addWidget(wwDBGrid1_);
}

void IpStatusView::openIpStatus(const std::string& ip)
{
    ip_status_Qry_.setParam("ip", ip);
    reopenQuery(*owner_.connection(), ip_status_Qry_, ipStatusModel_);
}


bool IpStatusView::standOn(const std::string& mac, const std::string& portId)
{
    const auto& rows = ip_status_Qry_.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].text("swi_devmac") == mac && rows[i].text("swi_port_id") == portId) {
            const QModelIndex row = ipStatusModel_->index(static_cast<int>(i), 0);
            wwDBGrid1_->setCurrentIndex(row);
            wwDBGrid1_->scrollTo(row);
            return true;
        }
    }
    return false;
}

void IpStatusView::refresh() { reopenQuery(*owner_.connection(), ip_status_Qry_, ipStatusModel_); }

}  // namespace tarnwick::console
