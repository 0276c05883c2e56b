#pragma once

#include "DeviceSearch.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QModelIndex;
class QStandardItemModel;
class QTableView;
class QTimer;

namespace tarnwick::store {
class Database;
}

namespace tarnwick::console {

class Tfmtarnwick;
class SearchWorker;

// The device search ("搜尋設備"): one text field, and the devices of every
// switch that match it, listed as the user types. A double-click or Enter on
// a device shows it in the main window. Reads the database only, over the
// main window's database file, on a thread and a connection of its own, so
// that typing never waits for a search: the next key gives up a search that
// still runs.
class Tfmsearch : public QWidget {
    Q_OBJECT
public:
    // The pause in typing after which the search runs.
    static constexpr int kTypingPauseMs = 300;

    explicit Tfmsearch(Tfmtarnwick& owner);
    ~Tfmsearch() override;

    // How a search ended, as the search thread hands it to the window.
    struct Outcome {
        std::uint64_t generation = 0;
        std::vector<FoundDevice> devices;
        std::string failure;  // the database's text when the search failed
        bool cancelled = false;
    };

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
    void searchDone(const Outcome& outcome);
    void startWorker(store::Database& db);

    Tfmtarnwick& owner_;
    std::vector<FoundDevice> results_;
    QLineEdit* ed_search_ = nullptr;
    QLabel* lb_found_ = nullptr;
    QTableView* wwDBGrid_search_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QLabel* lb_state_ = nullptr;
    QTimer* tm_search_ = nullptr;
    std::unique_ptr<SearchWorker> worker_;
    std::uint64_t generation_ = 0;  // of the newest search asked for
};

}  // namespace tarnwick::console
