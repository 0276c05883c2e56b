#include "MacLogView.h"

#include "Database.h"
#include "GridModel.h"
#include "Tfmtarnwick.h"
#include "ViewQueries.h"
#include "TypedText.h"

#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick::console {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The longest MAC pattern the MAC log's field takes: a MAC address with room for wildcards.
constexpr int kMacPatternMax = 64;

}  // namespace

int MacLogView::px(int designPixels) const { return scaledPixels(designPixels, scale_); }

MacLogView::MacLogView(Tfmtarnwick& owner, double scale, QWidget* parent)
    : QWidget(parent), owner_(owner), scale_(scale), maclog_Qry_(kMacLogQry)
{
    auto* page = this;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QWidget(page);
    strip->setFixedHeight(px(41));
    chk_date_ = new QCheckBox(QStringLiteral("日期"), strip);
    chk_date_->setObjectName(QStringLiteral("chk_date"));
    chk_date_->setGeometry(px(20), px(12), px(61), px(17));
    dt_date_ = new QDateEdit(strip);
    dt_date_->setObjectName(QStringLiteral("dt_date"));
    dt_date_->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    dt_date_->setCalendarPopup(true);
    dt_date_->setGeometry(px(72), px(8), px(141), px(24));
    chk_mac_ = new QCheckBox(QStringLiteral("MAC"), strip);
    chk_mac_->setObjectName(QStringLiteral("chk_mac"));
    chk_mac_->setGeometry(px(220), px(12), px(49), px(17));
    ed_mac_ = new QLineEdit(strip);
    ed_mac_->setObjectName(QStringLiteral("ed_mac"));
    ed_mac_->setGeometry(px(272), px(8), px(121), px(24));
    takeAsciiForms(ed_mac_, kMacPatternMax);
    auto* query = new QPushButton(QStringLiteral("查詢"), strip);
    query->setObjectName(QStringLiteral("btn_log"));
    query->setGeometry(px(404), px(8), px(75), px(25));
    layout->addWidget(strip);

    macModel_ = new GridModel(maclog_Qry_,
                              {{"swt_ip", QStringLiteral("Switch IP"), 15},
                               {"swt_date", QStringLiteral("日期"), 10},
                               {"swt_time", QStringLiteral("時間"), 10},
                               {"swt_devmac", QStringLiteral("MAC 地址"), 25},
                               {"list_devhost", QStringLiteral("設備名稱"), 26},
                               {"swt_status", QStringLiteral("狀態"), 10}},
                              this);
    // wwDBGrid2CalcCellColors
    macModel_->setColourRule([](const store::Row& row, const std::string& field) -> std::optional<QColor> {
        if (field == "swt_status")
            return row.text(field) == "UP" ? kGreen : kRed;
        return std::nullopt;
    });
    wwDBGrid2_ = new QTableView(page);
    wwDBGrid2_->setObjectName(QStringLiteral("wwDBGrid2"));
    setUpViewGrid(wwDBGrid2_, macModel_, scale_);
    wwDBGrid2_->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(wwDBGrid2_, 1);

    connect(wwDBGrid2_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    maclog_QryAfterScroll(current.row());
            });
    connect(wwDBGrid2_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &MacLogView::wwDBGrid2TitleButtonClick);
    connect(query, &QPushButton::clicked, this, &MacLogView::btn_logClick);
}

void MacLogView::openMacLog(const std::string& ip, const std::string& date, const std::string& mac)
{
    maclog_Qry_.setParam("ip", ip);
    maclog_Qry_.setParam("date", date);
    maclog_Qry_.setParam("swt_devmac", mac);
    reopenQuery(*owner_.connection(), maclog_Qry_, macModel_);
    maclog_QryAfterOpen();
}

void MacLogView::openMacLogOfDay(const std::string& ip, const QDate& day)
{
    chk_date_->setChecked(true);
    dt_date_->setDate(day);
    chk_mac_->setChecked(false);
    openMacLog(ip, day.toString(QStringLiteral("yyyy/MM/dd")).toStdString(), "%");
}

void MacLogView::maclog_QryAfterOpen()
{
    if (maclog_Qry_.rows().empty())
        return;  // ed_mac keeps its text
    wwDBGrid2_->setCurrentIndex(macModel_->index(0, 0));
    maclog_QryAfterScroll(0);
}

void MacLogView::maclog_QryAfterScroll(int row)
{
    if (const store::Row* current = macModel_->row(row))
        ed_mac_->setText(qs(current->text("swt_devmac")));
}

void MacLogView::btn_logClick()
{
    if (owner_.switchCount() == 0 || !owner_.connection())
        return;
    const std::string ip = owner_.selectedSwitch().value_or(std::string());
    const std::string date =
        chk_date_->isChecked() ? dt_date_->date().toString(QStringLiteral("yyyy/MM/dd")).toStdString() : "%";
    const std::string mac = chk_mac_->isChecked() ? ed_mac_->text().toStdString() : "%";
    owner_.guarded([&] { openMacLog(ip, date, mac); });
}

void MacLogView::wwDBGrid2TitleButtonClick(int column)
{
    if (column < 0 || column >= static_cast<int>(macModel_->columns().size()))
        return;
    const std::string& field = macModel_->columns()[static_cast<std::size_t>(column)].field;
    const int currentRow = wwDBGrid2_->currentIndex().isValid() ? wwDBGrid2_->currentIndex().row() : -1;
    const std::string spec = maclog_Qry_.sortSpec().find("Desc") != std::string::npos
                                 ? field + " Asc, swt_date asc, swt_time asc"
                                 : field + " Desc, swt_date Desc, swt_time Desc";
    std::vector<std::size_t> order;
    macModel_->change([&] { order = maclog_Qry_.setSortSpec(spec); });
    // The query stays on the row it stood on.
    for (std::size_t i = 0; currentRow >= 0 && i < order.size(); ++i) {
        if (order[i] == static_cast<std::size_t>(currentRow)) {
            const QSignalBlocker quiet(wwDBGrid2_->selectionModel());
            wwDBGrid2_->setCurrentIndex(macModel_->index(static_cast<int>(i), 0));
            macModel_->setCurrentRow(static_cast<int>(i));
            break;
        }
    }
}


void MacLogView::refresh()
{
    reopenQuery(*owner_.connection(), maclog_Qry_, macModel_);
    maclog_QryAfterOpen();
}

void MacLogView::setDay(const QDate& day) { dt_date_->setDate(day); }

void MacLogView::showLogOf(const std::string& mac)
{
    chk_date_->setChecked(false);
    chk_mac_->setChecked(true);
    ed_mac_->setText(qs(mac));
    btn_logClick();
}

}  // namespace tarnwick::console
