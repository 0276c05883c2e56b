#include "Tfmsearch.h"

#include "Database.h"
#include "GridModel.h"
#include "PlainWords.h"
#include "Tfmtarnwick.h"
#include "TypedText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::console {

namespace {

const QColor kGrey(128, 128, 128);
const QColor kAlternateRow(218, 218, 218);

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The grid's columns: titles and widths in characters (no query field: the rows are the search's own).
const std::vector<GridColumn> kColumns = {
    {"", QStringLiteral("Switch"), 22},     {"", QStringLiteral("Port"), 4},      {"", QStringLiteral("Port 名稱"), 20},
    {"", QStringLiteral("MAC 地址"), 17},   {"", QStringLiteral("IP位址"), 14},   {"", QStringLiteral("設備名稱"), 16},
    {"", QStringLiteral("廠商"), 24},       {"", QStringLiteral("目前在線"), 7},  {"", QStringLiteral("最後 UP"), 18},
    {"", QStringLiteral("最後 DOWN"), 18},
};

// What a search text that is none of the things the search looks for shows.
QString notUnderstood(const QString& text)
{
    const QString shown = text.size() > 40 ? text.left(40) + QStringLiteral("…") : text;
    return QStringLiteral("找到 0 台設備：「%1」不是 MAC 位址、IP 位址、設備名稱或廠商名稱").arg(shown);
}

}  // namespace

// Runs the searches of one window, one at a time, on a thread and a
// connection of its own. A newer search asked for gives up the one that
// runs (at its next step, its next statement step, or in its wait for a
// lock); only the newest is searched and handed back.
class SearchWorker {
public:
    using Deliver = std::function<void(Tfmsearch::Outcome)>;

    SearchWorker(std::string path, std::shared_ptr<const MakerRegistry> makers, Deliver deliver)
        : path_(std::move(path)), makers_(std::move(makers)), deliver_(std::move(deliver)), thread_([this] { run(); })
    {
    }

    ~SearchWorker()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wakeUp_.notify_one();
        thread_.join();
    }

    // Searches text as search generation, giving up any older one.
    void start(std::uint64_t generation, std::string text)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            next_ = Job{generation, std::move(text)};
            wanted_ = generation;
        }
        wakeUp_.notify_one();
    }

    // Gives up the search that runs, if any; generation is newer than it.
    void cancel(std::uint64_t generation)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        next_.reset();
        wanted_ = generation;
    }

private:
    struct Job {
        std::uint64_t generation;
        std::string text;
    };

    void run()
    {
        // The connection is made at once, before any search: opening it reads
        // the file's header, a wait for a lock that no key could cut short.
        try {
            openConnection();
        } catch (const std::exception&) {
            // Tried again by the first search, which then tells why it failed.
        }
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wakeUp_.wait(lock, [this] { return stop_ || next_.has_value(); });
                if (stop_)
                    return;
                job = std::move(*next_);
                next_.reset();
            }
            const std::uint64_t generation = job.generation;
            auto cancelled = [this, generation] { return stop_.load() || wanted_.load() != generation; };
            Tfmsearch::Outcome outcome;
            outcome.generation = generation;
            try {
                if (!db_)
                    openConnection();
                db_->setCancelCheck(cancelled);
                search_->setCancelCheck(cancelled);
                outcome.devices = search_->find(job.text);
            } catch (const SearchCancelled&) {
                outcome.cancelled = true;
            } catch (const std::exception& e) {
                outcome.cancelled = cancelled();
                outcome.failure = e.what();
            }
            if (!outcome.cancelled)
                deliver_(std::move(outcome));
        }
    }

    void openConnection()
    {
        auto db = store::Database::open(path_);
        auto search = std::make_unique<DeviceSearch>(*db, makers_);
        db_ = std::move(db);
        search_ = std::move(search);
    }

    const std::string path_;
    const std::shared_ptr<const MakerRegistry> makers_;
    const Deliver deliver_;
    std::unique_ptr<store::Database> db_;  // the thread's own
    std::unique_ptr<DeviceSearch> search_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::optional<Job> next_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> wanted_{0};
    std::thread thread_;  // last: starts once everything above is made
};

Tfmsearch::Tfmsearch(Tfmtarnwick& owner) : QWidget(&owner, Qt::Window), owner_(owner)
{
    setObjectName(QStringLiteral("fmsearch"));
    setWindowTitle(QStringLiteral("搜尋設備"));
    auto* layout = new QVBoxLayout(this);

    auto* strip = new QHBoxLayout();
    auto* prompt = new QLabel(QStringLiteral("MAC / IP / 名稱 / 廠商"), this);
    strip->addWidget(prompt);
    ed_search_ = new QLineEdit(this);
    ed_search_->setObjectName(QStringLiteral("ed_search"));
    ed_search_->setPlaceholderText(QStringLiteral("例：00:1A:2B:3C:4D:5E、001a.2b3c.4d5e、4d5e、192.168.1.、PC01、Cisco"));
    ed_search_->setClearButtonEnabled(true);
    takeAsciiForms(ed_search_, kSearchTextMax);
    prompt->setBuddy(ed_search_);
    strip->addWidget(ed_search_, 1);
    layout->addLayout(strip);

    auto* answer = new QHBoxLayout();
    lb_found_ = new QLabel(this);
    lb_found_->setObjectName(QStringLiteral("lb_found"));
    answer->addWidget(lb_found_, 1);
    lb_state_ = new QLabel(this);
    lb_state_->setObjectName(QStringLiteral("lb_state"));
    answer->addWidget(lb_state_);
    layout->addLayout(answer);

    model_ = new QStandardItemModel(0, static_cast<int>(kColumns.size()), this);
    for (int i = 0; i < static_cast<int>(kColumns.size()); ++i) {
        model_->setHorizontalHeaderItem(i, new QStandardItem(kColumns[static_cast<std::size_t>(i)].title));
        model_->horizontalHeaderItem(i)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    wwDBGrid_search_ = new QTableView(this);
    wwDBGrid_search_->setObjectName(QStringLiteral("wwDBGrid_search"));
    wwDBGrid_search_->setModel(model_);
    wwDBGrid_search_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    wwDBGrid_search_->setSelectionMode(QAbstractItemView::SingleSelection);
    wwDBGrid_search_->setSelectionBehavior(QAbstractItemView::SelectRows);
    wwDBGrid_search_->setAlternatingRowColors(true);
    QPalette palette = wwDBGrid_search_->palette();
    palette.setColor(QPalette::AlternateBase, kAlternateRow);
    wwDBGrid_search_->setPalette(palette);
    useLightSelection(wwDBGrid_search_);
    wwDBGrid_search_->setItemDelegate(new KeepColourDelegate(wwDBGrid_search_));
    wwDBGrid_search_->verticalHeader()->setVisible(false);
    wwDBGrid_search_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    wwDBGrid_search_->horizontalHeader()->setHighlightSections(false);
    setColumnWidths(wwDBGrid_search_, kColumns, 1.0);
    layout->addWidget(wwDBGrid_search_, 1);

    tm_search_ = new QTimer(this);
    tm_search_->setObjectName(QStringLiteral("tm_search"));
    tm_search_->setSingleShot(true);
    tm_search_->setInterval(kTypingPauseMs);

    connect(ed_search_, &QLineEdit::textChanged, this, &Tfmsearch::ed_searchChange);
    connect(ed_search_, &QLineEdit::returnPressed, this, &Tfmsearch::tm_searchTimer);
    connect(tm_search_, &QTimer::timeout, this, &Tfmsearch::tm_searchTimer);
    // A double-click, or Enter on the row the user stands on.
    connect(wwDBGrid_search_, &QAbstractItemView::activated, this, &Tfmsearch::wwDBGrid_searchActivated);
    resize(1400, 460);
    ed_search_->setFocus();
    if (store::Database* db = owner_.connection())
        startWorker(*db);
}

Tfmsearch::~Tfmsearch()
{
    // Gives up a search that runs and waits for its thread; what it would
    // have handed back goes with this window.
    if (worker_)
        worker_->cancel(++generation_);
    worker_.reset();
}

void Tfmsearch::startWorker(store::Database& db)
{
    worker_ = std::make_unique<SearchWorker>(db.path(), owner_.makers(), [this](Outcome outcome) {
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)] { searchDone(outcome); }, Qt::QueuedConnection);
    });
}

void Tfmsearch::ed_searchChange()
{
    // A search of the text before this key is given up at once.
    if (worker_)
        worker_->cancel(++generation_);
    lb_state_->clear();
    tm_search_->start();
}

void Tfmsearch::tm_searchTimer()
{
    tm_search_->stop();
    store::Database* db = owner_.connection();
    if (!db)
        return;
    const QString typed = asciiForms(ed_search_->text());
    const std::string text = typed.toStdString();
    ++generation_;
    if (worker_)
        worker_->cancel(generation_);
    if (readSearchText(text).empty()) {
        results_.clear();
        fillGrid();
        lb_state_->clear();
        if (typed.trimmed().isEmpty())
            lb_found_->clear();
        else
            lb_found_->setText(notUnderstood(typed.trimmed()));
        return;
    }
    if (!worker_)
        startWorker(*db);
    worker_->start(generation_, text);
    lb_state_->setText(QStringLiteral("搜尋中…"));
}

void Tfmsearch::searchDone(const Outcome& outcome)
{
    if (outcome.generation != generation_)
        return;  // a newer search has been asked for
    lb_state_->clear();
    if (!outcome.failure.empty()) {
        results_.clear();
        fillGrid();
        // Said beside the field rather than in a box, which would stop the typing.
        lb_found_->setText(
            QStringLiteral("搜尋失敗：%1").arg(databaseFailureText(QString::fromStdString(outcome.failure), true)));
        return;
    }
    results_ = outcome.devices;
    fillGrid();
    if (results_.size() >= kSearchLimit)
        lb_found_->setText(QStringLiteral("只列出前 %1 台設備，請輸入更多字元縮小範圍").arg(kSearchLimit));
    else
        lb_found_->setText(QStringLiteral("找到 %1 台設備").arg(results_.size()));
}

void Tfmsearch::fillGrid()
{
    model_->removeRows(0, model_->rowCount());
    for (const FoundDevice& device : results_) {
        const QString present = device.present ? QStringLiteral("是") : QStringLiteral("否");
        const QString cells[] = {
            qs(device.switchIp + "(" + device.switchName + ")"),
            qs(device.portInt),
            qs(device.portName),
            qs(device.mac),
            qs(device.ip),
            qs(device.host),
            qs(device.maker),
            present,
            qs(device.lastUp),
            qs(device.lastDown),
        };
        QList<QStandardItem*> row;
        for (const QString& cell : cells)
            row.append(new QStandardItem(cell));
        row[7]->setForeground(device.present ? kGreen : kGrey);
        model_->appendRow(row);
    }
}

void Tfmsearch::wwDBGrid_searchActivated(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= static_cast<int>(results_.size()))
        return;
    owner_.showDevice(results_[static_cast<std::size_t>(index.row())]);
}

}  // namespace tarnwick::console
