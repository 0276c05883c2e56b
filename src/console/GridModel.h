#pragma once

#include "DataQuery.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>

class QTableView;

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::console {

// One shown column of a grid: the query field, its title and its display width in characters.
struct GridColumn {
    std::string field;
    QString title;
    int widthChars = 10;
};

// A read-only table model over the rows of a DataQuery, with the grids' shared
// look: left-aligned titles, an indicator column (the vertical header) that marks
// the current row, per-cell text colours.
class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using ColourRule = std::function<std::optional<QColor>(const store::Row& row, const std::string& field)>;
    using Formatter = std::function<QString(const store::Row& row)>;

    GridModel(const DataQuery& query, std::vector<GridColumn> columns, QObject* parent = nullptr);

    const std::vector<GridColumn>& columns() const { return columns_; }
    // The column index of a field, or -1.
    int columnOf(const std::string& field) const;
    const store::Row* row(int index) const;

    void setColourRule(ColourRule rule) { colourRule_ = std::move(rule); }
    void setFormatter(const std::string& field, Formatter formatter);

    // Runs a change of the query's rows (open, close, re-sort) and shows the rows afresh.
    void change(const std::function<void()>& step);
    // The row marked in the indicator column.
    void setCurrentRow(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const DataQuery& query_;
    std::vector<GridColumn> columns_;
    std::vector<std::pair<std::string, Formatter>> formatters_;
    ColourRule colourRule_;
    int currentRow_ = -1;
};

// Paints a cell's own text colour also where the cell is selected, so that a
// status colour stays visible on the row the user stands on.
class KeepColourDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The selection colours of the grids: a light background under which every
// text colour can be read.
void useLightSelection(QWidget* grid);

// The views' status colours: green for a port up or a device on line, red
// for a port down or blocked and a device gone.
inline const QColor kGreen(0, 128, 0);
inline const QColor kRed(255, 0, 0);

// A length of the window's design in pixels of this screen (scale: the real
// font's size over the design font's).
int scaledPixels(int designPixels, double scale);

// Gives each column its width: widthChars digits of the grid's font and a
// margin (10 design pixels, times scale, the real font's size over the
// design font's).
void setColumnWidths(QTableView* grid, const std::vector<GridColumn>& columns, double scale);

// The main window's look of a view's grid over model: read-only, one row
// selected, alternate rows grey, the current row keeping its text colours,
// word-wrapped cells, left-aligned clickable titles, resizable columns
// (a double-click on a border fits the column), the columns' widths, and the
// indicator column marking the current row.
void setUpViewGrid(QTableView* grid, GridModel* model, double scale);

// Opens the query again over db and shows its rows; a failed open leaves the
// query closed and the grid empty (the error is passed on).
void reopenQuery(store::Database& db, DataQuery& query, GridModel* model);

// "#,##0": whole number with the locale's group separator, no decimals.
QString groupedNumber(std::int64_t value);

}  // namespace tarnwick::console
