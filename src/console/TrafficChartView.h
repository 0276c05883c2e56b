#pragma once

#include "DataQuery.h"

#include <QStringList>
#include <QWidget>

class QCategoryAxis;
class QChartView;
class QComboBox;
class QLineSeries;
class QValueAxis;

namespace tarnwick::console {

class Tfmtarnwick;

// The traffic chart tab ("流量圖表"): the receive and transmit rates of one
// port of the selected switch over its last 60 samples, the port picked in a
// list of the switch's interface indexes. Reads over the main window's
// connection.
class TrafficChartView : public QWidget {
    Q_OBJECT
public:
    // scale: the real font's size over the design font's, for the design sizes.
    TrafficChartView(Tfmtarnwick& owner, double scale, QWidget* parent);

    // Fills the port list from the port rows of the selected switch (their
    // sww_port_id, in the rows' order) and selects its first entry.
    void refillPortChoice(const store::Rows& ports);
    // The sample time of every point of a series (0 receive, 1 transmit), in point order.
    QStringList pointLabels(int series) const;

public slots:
    // Draws the chart of the port shown in the list.
    void BitBtn3Click();

private:
    void fillSeries(DataQuery& query, QLineSeries* series, QStringList& labels, const char* valueField,
                    const char* timeField);
    void updateChartAxes();
    int px(int designPixels) const;

    Tfmtarnwick& owner_;
    double scale_;
    DataQuery rxc_Qry_;
    DataQuery txc_Qry_;
    QComboBox* cb_portid_ = nullptr;
    QChartView* Chart1_ = nullptr;
    QLineSeries* Series2_ = nullptr;
    QLineSeries* Series1_ = nullptr;
    QCategoryAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    QStringList rxLabels_;
    QStringList txLabels_;
};

}  // namespace tarnwick::console
