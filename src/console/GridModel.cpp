#include "GridModel.h"

#include <QHeaderView>
#include <QTableView>

#include <cmath>

#include <QBrush>
#include <QLocale>

namespace tarnwick::console {

GridModel::GridModel(const DataQuery& query, std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), query_(query), columns_(std::move(columns))
{
}

int GridModel::columnOf(const std::string& field) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].field == field)
            return static_cast<int>(i);
    }
    return -1;
}

const store::Row* GridModel::row(int index) const
{
    if (index < 0 || index >= rowCount())
        return nullptr;
    return &query_.rows()[static_cast<std::size_t>(index)];
}

void GridModel::setFormatter(const std::string& field, Formatter formatter)
{
    formatters_.emplace_back(field, std::move(formatter));
}

void GridModel::change(const std::function<void()>& step)
{
    beginResetModel();
    currentRow_ = -1;
    try {
        step();
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

void GridModel::setCurrentRow(int row)
{
    if (row == currentRow_)
        return;
    const int old = currentRow_;
    currentRow_ = row;
    if (old >= 0 && old < rowCount())
        emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && row < rowCount())
        emit headerDataChanged(Qt::Vertical, row, row);
}

int GridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(query_.rows().size());
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    const store::Row* r = index.isValid() ? row(index.row()) : nullptr;
    if (!r || index.column() >= columnCount())
        return {};
    const std::string& field = columns_[static_cast<std::size_t>(index.column())].field;
    switch (role) {
    case Qt::DisplayRole:
        for (const auto& [f, format] : formatters_) {
            if (f == field)
                return format(*r);
        }
        return QString::fromStdString(r->text(field));
    case Qt::ForegroundRole:
        if (colourRule_) {
            if (auto colour = colourRule_(*r, field))
                return QBrush(*colour);
        }
        return {};
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return columns_[static_cast<std::size_t>(section)].title;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    if (role == Qt::DisplayRole)
        return section == currentRow_ ? QStringLiteral("\u25B6") : QString();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void KeepColourDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant colour = index.data(Qt::ForegroundRole);
    if (colour.canConvert<QBrush>()) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            option->palette.setBrush(group, QPalette::HighlightedText, colour.value<QBrush>());
    }
}

void useLightSelection(QWidget* grid)
{
    QPalette palette = grid->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(204, 228, 247));
        palette.setColor(group, QPalette::HighlightedText, QColor(0, 0, 0));
    }
    grid->setPalette(palette);
}

QString groupedNumber(std::int64_t value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qlonglong>(value));
}

namespace {

// The alternate rows of the data columns: RGB(218, 218, 218).
const QColor kAlternateRow(218, 218, 218);

}  // namespace

void setColumnWidths(QTableView* grid, const std::vector<GridColumn>& columns, double scale)
{
    const int digit = QFontMetrics(grid->font()).horizontalAdvance(QLatin1Char('0'));
    for (std::size_t i = 0; i < columns.size(); ++i)
        grid->setColumnWidth(static_cast<int>(i),
                             columns[i].widthChars * digit + static_cast<int>(std::lround(10 * scale)));
}

int scaledPixels(int designPixels, double scale) { return static_cast<int>(std::lround(designPixels * scale)); }

void setUpViewGrid(QTableView* grid, GridModel* model, double scale)
{
    auto px = [scale](int designPixels) { return scaledPixels(designPixels, scale); };
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setAlternatingRowColors(true);
    QPalette palette = grid->palette();
    palette.setColor(QPalette::AlternateBase, kAlternateRow);
    grid->setPalette(palette);
    // The row the user stands on keeps its status colours.
    useLightSelection(grid);
    grid->setItemDelegate(new KeepColourDelegate(grid));
    grid->setWordWrap(true);
    grid->setShowGrid(true);
    grid->setGridStyle(Qt::SolidLine);

    const QFontMetrics metrics(grid->font());
    QHeaderView* titles = grid->horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setHighlightSections(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setStretchLastSection(false);
    QObject::connect(titles, &QHeaderView::sectionHandleDoubleClicked, grid, &QTableView::resizeColumnToContents);
    setColumnWidths(grid, model->columns(), scale);

    QHeaderView* indicator = grid->verticalHeader();
    indicator->setVisible(true);
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(metrics.height() + px(6));
    indicator->setFixedWidth(px(14));
    indicator->setSectionsClickable(false);

    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, model,
            [model](const QModelIndex& current) { model->setCurrentRow(current.isValid() ? current.row() : -1); });
}

void reopenQuery(store::Database& db, DataQuery& query, GridModel* model)
{
    model->change([&] { query.open(db); });
}

}  // namespace tarnwick::console
