#pragma once

#include "DeviceSearch.h"

#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QModelIndex;
class QStandardItemModel;
class QTableView;
class QTimer;

namespace tarnwick::console {

class Tfmtarnwick;

// The device search ("搜尋設備"): one text field, and the devices of every
// switch that match it, listed as the user types. A double-click or Enter on
// a device shows it in the main window. Reads the database only, over the
// main window's connection.
class Tfmsearch : public QWidget {
    Q_OBJECT
public:
    // The pause in typing after which the search runs.
    static constexpr int kTypingPauseMs = 300;

    explicit Tfmsearch(Tfmtarnwick& owner);

    // The devices of the last search, in the order of the grid.
    const std::vector<FoundDevice>& results() const { return results_; }

public slots:
    // The text changed: the search runs once typing pauses.
    void ed_searchChange();
    // Runs the search for the text now.
    void tm_searchTimer();
    // Shows the device of a grid row in the main window.
    void wwDBGrid_searchActivated(const QModelIndex& index);

private:
    void fillGrid();

    Tfmtarnwick& owner_;
    std::vector<FoundDevice> results_;
    QLineEdit* ed_search_ = nullptr;
    QLabel* lb_found_ = nullptr;
    QTableView* wwDBGrid_search_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QTimer* tm_search_ = nullptr;
};

}  // namespace tarnwick::console
