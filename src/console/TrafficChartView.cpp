/*
 * Draws the receive and transmit samples of one port as two lines on shared axes. The main window
 * supplies the ports through refillPortChoice, and BitBtn3Click combines the chosen port with the
 * owner's selected switch to run one query per line. Each query becomes a series and a list of
 * time labels of the same length, from which updateChartAxes rebuilds both axes. The points carry
 * only a running position in x, so the times live in the label lists alone. Connection, selection
 * and error box all belong to the owner.
 */
#include "TrafficChartView.h"

#include "Database.h"
#include "GridModel.h"
#include "PopupMessage.h"
#include "Tfmtarnwick.h"
#include "ViewQueries.h"

#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick::console {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

int TrafficChartView::px(int designPixels) const { return scaledPixels(designPixels, scale_); }

TrafficChartView::TrafficChartView(Tfmtarnwick& owner, double scale, QWidget* parent)
    : QWidget(parent), owner_(owner), scale_(scale), rxc_Qry_(kRxcQry), txc_Qry_(kTxcQry)
{
    rxc_Qry_.setSortSpec(kRxcSort);
    txc_Qry_.setSortSpec(kTxcSort);
    auto* page = this;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The strip has no layout: its controls sit at fixed design positions, so every coordinate
    // goes through px().
    auto* strip = new QWidget(page);
    strip->setFixedHeight(px(37));
    auto* label = new QLabel(QStringLiteral("Port ID"), strip);
    label->move(px(12), px(8));
    cb_portid_ = new QComboBox(strip);
    cb_portid_->setObjectName(QStringLiteral("cb_portid"));
    cb_portid_->setEditable(true);
    // A port typed by hand can be drawn without becoming an entry, so the list keeps to the ports
    // of the switch.
    cb_portid_->setInsertPolicy(QComboBox::NoInsert);
    cb_portid_->setCompleter(nullptr);  // a typed port is taken as typed, never completed to a longer one
    cb_portid_->setGeometry(px(56), px(4), px(109), px(24));
    auto* draw = new QPushButton(QStringLiteral("查詢"), strip);
    draw->setObjectName(QStringLiteral("BitBtn3"));
    draw->setGeometry(px(172), px(4), px(75), px(25));
    layout->addWidget(strip);

    auto* chart = new QChart();
    chart->setTitle(QStringLiteral("流量圖表"));
    chart->setBackgroundRoundness(0);
    Series2_ = new QLineSeries(chart);
    Series2_->setObjectName(QStringLiteral("Series2"));
    Series2_->setName(QStringLiteral("RX(Byte/s)"));
    Series2_->setPen(QPen(kGreen, 2));
    Series2_->setPointsVisible(false);
    Series1_ = new QLineSeries(chart);
    Series1_->setObjectName(QStringLiteral("Series1"));
    Series1_->setName(QStringLiteral("TX(Byte/s)"));
    Series1_->setPen(QPen(kRed, 2));
    Series1_->setPointsVisible(false);
    chart->addSeries(Series2_);
    chart->addSeries(Series1_);

    axisX_ = new QCategoryAxis(chart);
    // Puts each label at its own value, under the point it belongs to, instead of in the middle of
    // the interval before it.
    axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axisX_->setLabelsAngle(-90);
    // Both ranges only serve the empty chart; updateChartAxes replaces them at the first draw.
    axisX_->setRange(0, 300);
    axisY_ = new QValueAxis(chart);
    axisY_->setLabelFormat(QStringLiteral("%.0f"));
    axisY_->setRange(0, 10);
    chart->addAxis(axisX_, Qt::AlignBottom);
    chart->addAxis(axisY_, Qt::AlignLeft);
    // A series can be attached to an axis only after both were added to the chart. Sharing the
    // axes gives both lines the same scale.
    for (QLineSeries* series : {Series2_, Series1_}) {
        series->attachAxis(axisX_);
        series->attachAxis(axisY_);
    }

    Chart1_ = new QChartView(chart, page);
    Chart1_->setObjectName(QStringLiteral("Chart1"));
    Chart1_->setRenderHint(QPainter::Antialiasing);
    layout->addWidget(Chart1_, 1);

    connect(draw, &QPushButton::clicked, this, &TrafficChartView::BitBtn3Click);
    // Activated is sent for a choice by the user, not for setCurrentIndex, so refilling the list
    // does not start a draw.
    connect(cb_portid_, &QComboBox::activated, this, [this] { BitBtn3Click(); });
}


void TrafficChartView::refillPortChoice(const store::Rows& ports)
{
    cb_portid_->clear();
    for (const store::Row& row : ports)
        cb_portid_->addItem(qs(row.text("sww_port_id")));
    // With no ports the box stays empty. Drawing is left to the caller.
    cb_portid_->setCurrentIndex(0);
}

void TrafficChartView::BitBtn3Click()
{
    store::Database* db = owner_.connection();
    if (!db)
        return;
    const auto ip = owner_.selectedSwitch();
    if (!ip) {
        PopupMessage(QStringLiteral("尚未選擇 Switch，請先在左側清單中選擇一台 Switch。"), kPopupInformation);
        return;
    }
    // Takes the text and not the index, so a typed port that is not in the list counts too.
    const std::string port = cb_portid_->currentText().toStdString();
    owner_.guarded([&] {
        rxc_Qry_.close();
        rxc_Qry_.setParam("ip", *ip);
        rxc_Qry_.setParam("portid", port);
        rxc_Qry_.open(*db);
        fillSeries(rxc_Qry_, Series2_, rxLabels_, "rx_rxc", "rx_datetime");
        txc_Qry_.close();
        txc_Qry_.setParam("ip", *ip);
        txc_Qry_.setParam("portid", port);
        txc_Qry_.open(*db);
        // The time columns are spelled differently in the two queries, rx_datetime and tx_dattime,
        // which is why the field names are passed in.
        fillSeries(txc_Qry_, Series1_, txLabels_, "tx_txc", "tx_dattime");
    });
    // Runs after a failed statement as well, and fits the axes to whatever the two series hold
    // then.
    updateChartAxes();
}

// Replaces a series and its labels together, in row order. Points stand at x = 5, 10, 15 and so
// on, so label i belongs to x = 5 * (i + 1); updateChartAxes relies on that formula.
void TrafficChartView::fillSeries(DataQuery& query, QLineSeries* series, QStringList& labels, const char* valueField,
                             const char* timeField)
{
    series->clear();
    labels.clear();
    QList<QPointF> points;
    int x = 5;
    for (const store::Row& row : query.rows()) {
        points.append(QPointF(x, static_cast<double>(row.integer(valueField))));
        labels.append(qs(row.text(timeField)));
        x += 5;
    }
    // Handing over all points at once makes the chart update once, not once per sample.
    series->replace(points);
}

void TrafficChartView::updateChartAxes()
{
    // categoriesLabels returns a list of its own, so removing from the axis inside the loop is
    // fine.
    for (const QString& label : axisX_->categoriesLabels())
        axisX_->remove(label);
    // The longer list covers every position in use; on a tie the receive times are shown.
    const QStringList& labels = txLabels_.size() > rxLabels_.size() ? txLabels_ : rxLabels_;
    // Every point carries its sample time; a long series shows every few of them along the axis.
    const int step = std::max<qsizetype>(1, (labels.size() + 11) / 12);
    // Rounding the step up keeps the axis to 12 labels at most: 60 samples give (60 + 11) / 12 =
    // 5, so labels stand at x = 5, 30, up to 280. With 12 samples or fewer each one is labelled.
    for (qsizetype i = 0; i < labels.size(); i += step)
        axisX_->append(labels[i], static_cast<qreal>(5 * (i + 1)));
    const qsizetype points = std::max(rxLabels_.size(), txLabels_.size());
    // Leaves one step free at the right: 60 points end at 300 and the range at 305. Without points
    // it is 0 to 10, never zero wide.
    axisX_->setRange(0, static_cast<qreal>(std::max<qsizetype>(points, 1) * 5 + 5));

    qreal top = 0;
    for (QLineSeries* series : {Series2_, Series1_}) {
        for (const QPointF& p : series->points())
            top = std::max(top, p.y());
    }
    // Keeps a tenth of free space above the highest point, 1000 giving 1100. If every value is
    // zero the range is 0 to 10, since 0 to 0 could not be drawn.
    axisY_->setRange(0, top > 0 ? top * 1.1 : 10);
    axisY_->applyNiceNumbers();
}

QStringList TrafficChartView::pointLabels(int series) const
{
    return series == 0 ? rxLabels_ : txLabels_;
}

}  // namespace tarnwick::console
