#include "Tfmsearch.h"

#include "Database.h"
#include "GridModel.h"
#include "Tfmtarnwick.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick::console {

namespace {

const QColor kGreen(0, 128, 0);
const QColor kGrey(128, 128, 128);
const QColor kAlternateRow(218, 218, 218);

QString qs(const std::string& text) { return QString::fromStdString(text); }

struct Column {
    const char* title;
    int widthChars;
};

const Column kColumns[] = {
    {"Switch", 22},     {"Port", 4},      {"Port 名稱", 20}, {"MAC 地址", 17},  {"IP位址", 14},
    {"設備名稱", 16},   {"廠商", 24},     {"目前在線", 7},   {"最後 UP", 18},   {"最後 DOWN", 18},
};

}  // namespace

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
    prompt->setBuddy(ed_search_);
    strip->addWidget(ed_search_, 1);
    layout->addLayout(strip);

    lb_found_ = new QLabel(this);
    lb_found_->setObjectName(QStringLiteral("lb_found"));
    layout->addWidget(lb_found_);

    model_ = new QStandardItemModel(0, static_cast<int>(std::size(kColumns)), this);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        model_->setHorizontalHeaderItem(i, new QStandardItem(QString::fromUtf8(kColumns[i].title)));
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
    const int digit = wwDBGrid_search_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        wwDBGrid_search_->setColumnWidth(i, kColumns[i].widthChars * digit + 10);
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
}

void Tfmsearch::ed_searchChange() { tm_search_->start(); }

void Tfmsearch::tm_searchTimer()
{
    tm_search_->stop();
    store::Database* db = owner_.connection();
    if (!db)
        return;
    const std::string text = ed_search_->text().toStdString();
    try {
        DeviceSearch search(*db, owner_.makers());
        results_ = search.find(text);
    } catch (const store::DbError& e) {
        results_.clear();
        fillGrid();
        // Said beside the field rather than in a box, which would stop the typing.
        lb_found_->setText(QStringLiteral("搜尋失敗：%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    fillGrid();
    if (readSearchText(text).empty())
        lb_found_->clear();
    else if (results_.size() >= kSearchLimit)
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
