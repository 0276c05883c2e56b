#pragma once

#include "DataQuery.h"

#include <QWidget>

#include <string>

class QCheckBox;
class QDate;
class QDateEdit;
class QLineEdit;
class QTableView;

namespace tarnwick::console {

class GridModel;
class Tfmtarnwick;

// The MAC log tab ("MAC 狀態記錄"): the selected switch's MAC on/off-line
// log, newest first and at most 250 entries, narrowed to a day and a MAC
// pattern by its filter strip and sorted by a click on a title. Reads over
// the main window's connection.
class MacLogView : public QWidget {
    Q_OBJECT
public:
    // scale: the real font's size over the design font's, for the design sizes.
    MacLogView(Tfmtarnwick& owner, double scale, QWidget* parent);

    // Opens the log of the switch at ip with the date and MAC patterns.
    void openMacLog(const std::string& ip, const std::string& date, const std::string& mac);
    // The log of one day, every MAC; the filter controls show that filter.
    void openMacLogOfDay(const std::string& ip, const QDate& day);
    // Opens it again with the parameters it holds.
    void refresh();
    // Sets the date box.
    void setDay(const QDate& day);
    // The log of one MAC address, every day, as the filter strip asks for it.
    void showLogOf(const std::string& mac);

public slots:
    void btn_logClick();

private:
    void maclog_QryAfterOpen();
    void maclog_QryAfterScroll(int row);
    void wwDBGrid2TitleButtonClick(int column);
    int px(int designPixels) const;

    Tfmtarnwick& owner_;
    double scale_;
    DataQuery maclog_Qry_;
    GridModel* macModel_ = nullptr;
    QTableView* wwDBGrid2_ = nullptr;
    QCheckBox* chk_date_ = nullptr;
    QDateEdit* dt_date_ = nullptr;
    QCheckBox* chk_mac_ = nullptr;
    QLineEdit* ed_mac_ = nullptr;
};

}  // namespace tarnwick::console
