#include "Tfmtarnwick.h"

#include "Credentials.h"
#include "Tfmabout.h"
#include "Tfmdatainit.h"
#include "Tfmsearch.h"
#include "Tfmmailset.h"
#include "Tfmswitchip.h"
#include "Tfmswpolicy.h"
#include "Database.h"
#include "GridModel.h"
#include "PlainWords.h"
#include "PopupMessage.h"
#include "TextField.h"
#include "TypedText.h"
#include "ProcessToolRunner.h"
#include "ViewQueries.h"

#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProcess>

#include <unistd.h>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

// The bundled pages live in this static library: make sure they are registered.
static void registerConsoleResources() { Q_INIT_RESOURCE(console); }

namespace tarnwick::console {

namespace {

const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kAlternateRow(218, 218, 218);

// The bundled copy of the supplier's page, shown in the bottom pane.
const char* const kBundledPage = "qrc:/tarnwick/show.html";

// The longest link state name (IF-MIB ifOperStatus); the state column holds it whole.
const char* const kLongestPortState = "lowerLayerDown";

// The longest MAC pattern the MAC log's field takes: a MAC address with room for wildcards.
constexpr int kMacPatternMax = 64;

// On a set tool still to report: the port row whose flag it clears once it succeeded.
const char* const kUnblockedRow = "tarnwickUnblockedRow";

// What a tool said on its standard error (or else its standard output), on one line.
QString toolReason(QProcess& tool)
{
    for (const QByteArray& output : {tool.readAllStandardError(), tool.readAllStandardOutput()}) {
        QStringList lines;
        for (const QString& line : QString::fromLocal8Bit(output).split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
        }
        const QString said = lines.join(QLatin1Char(' '));
        if (!said.isEmpty())
            return said.size() > 300 ? said.left(300) + QStringLiteral("…") : said;
    }
    return {};
}

// Line height of the 13-pixel design font; the layout's design sizes scale with the real font.
constexpr double kDesignLineHeight = 16.0;

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string trimmed(const QString& text)
{
    return std::string(TrimBlanks(text.toStdString()));
}

}  // namespace

QString mainCaption()
{
    return QStringLiteral("Morvane Tarnwick for Cisco版 - - 網路有問題就找") + QString::fromLatin1(kSupplierSite);
}

Tfmtarnwick::Tfmtarnwick(std::string dataFolder, std::string toolFolder, snmp::ToolRunner& /*tools*/, QWidget* parent)
    : QMainWindow(parent),
      dataFolder_(std::move(dataFolder)),
      toolFolder_(std::move(toolFolder)),
      ip_Qry_(kIpQry),
      port_Status_Qry_(kPortStatusQry),
      ip_status_Qry_(kIpStatusQry),
      maclog_Qry_(kMacLogQry),
      rxc_Qry_(kRxcQry),
      txc_Qry_(kTxcQry)
{
    registerConsoleResources();
    setObjectName(QStringLiteral("fmtarnwick"));
    setWindowTitle(mainCaption());
    scale_ = std::max(1.0, QFontMetricsF(font()).height() / kDesignLineHeight);
    resize(px(1002), px(623));

    makers_ = installedMakers();
    ip_status_Qry_.setCalcFields([this](store::Rows& rows) {
        addDeviceFields(*db_, rows, selectedSwitch().value_or(std::string()));
        addMakerField(rows, *makers_);
    });
    rxc_Qry_.setSortSpec(kRxcSort);
    txc_Qry_.setSortSpec(kTxcSort);

    buildMenu();

    auto* central = new QWidget(this);
    auto* outer = new QHBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildLeftPanel());

    auto* right = new QWidget(central);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    pages_ = new QTabWidget(right);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    pages_->addTab(buildPortStatusPage(), QStringLiteral("Switch Port 狀態"));
    pages_->addTab(buildIpStatusPage(), QStringLiteral("Switch Port與MAC對應"));
    pages_->addTab(buildMacLogPage(), QStringLiteral("MAC 狀態記錄"));
    pages_->addTab(buildChartPage(), QStringLiteral("流量圖表"));
    rightLayout->addWidget(pages_, 1);

    WebBrowser_ = new QTextBrowser(right);
    WebBrowser_->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser_->setFixedHeight(px(103));
    WebBrowser_->setOpenLinks(false);
    WebBrowser_->setOpenExternalLinks(false);
    rightLayout->addWidget(WebBrowser_);
    outer->addWidget(right, 1);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));

    FormCreate();
}

Tfmtarnwick::~Tfmtarnwick()
{
    // A set tool still running is let finish (its own time-outs bound it):
    // killed with the window, it might never reach the switch whose blocked
    // flag has already been cleared.
    for (QProcess* tool : findChildren<QProcess*>()) {
        disconnect(tool, nullptr, this, nullptr);
        if (tool->state() != QProcess::NotRunning)
            tool->waitForFinished(15000);
        // The port is up again: its flag goes too, as it would have with the window open.
        const QVariant portRow = tool->property(kUnblockedRow);
        if (portRow.isValid() && tool->state() == QProcess::NotRunning && tool->exitStatus() == QProcess::NormalExit &&
            tool->exitCode() == 0) {
            try {
                clearBlockedFlag(portRow.toLongLong());
            } catch (const store::DbError& e) {
                std::fprintf(stderr, "tarnwickpro: the blocked flag of a re-enabled port stays set: %s\n", e.what());
            }
        }
    }
}

int Tfmtarnwick::px(int designPixels) const
{
    return static_cast<int>(std::lround(designPixels * scale_));
}

bool Tfmtarnwick::guarded(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
        return false;
    }
}

// ---------------------------------------------------------------- layout

void Tfmtarnwick::buildMenu()
{
    QMenu* settings = menuBar()->addMenu(QStringLiteral("設定"));
    settings->setObjectName(QStringLiteral("N1"));
    auto add = [this](QMenu* menu, const QString& caption, const char* name, void (Tfmtarnwick::*handler)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
    };
    add(settings, QStringLiteral("SWitch IP"), "SWitch1", &Tfmtarnwick::SWitch1Click);
    add(settings, QStringLiteral("Mail 設定"), "Mail1", &Tfmtarnwick::Mail1Click);
    settings->addSeparator();
    add(settings, QStringLiteral("規則設定"), "N3", &Tfmtarnwick::N3Click);
    settings->addSeparator();
    add(settings, QStringLiteral("資料初始"), "datamenu", &Tfmtarnwick::datamenuClick);
    QMenu* search = menuBar()->addMenu(QStringLiteral("搜尋"));
    search->setObjectName(QStringLiteral("N4"));
    add(search, QStringLiteral("搜尋設備"), "Search1", &Tfmtarnwick::Search1Click);
    search->actions().constFirst()->setShortcut(QKeySequence::Find);
    QAction* about = menuBar()->addAction(QStringLiteral("關於"));
    about->setObjectName(QStringLiteral("N2"));
    connect(about, &QAction::triggered, this, &Tfmtarnwick::N2Click);
}

QWidget* Tfmtarnwick::buildLeftPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFixedWidth(px(233));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(px(4), px(4), px(4), px(4));
    layout->setSpacing(px(4));
    layout->addWidget(new QLabel(QStringLiteral("Switch 名稱"), panel));

    listname_ip_ = new QListWidget(panel);
    listname_ip_->setObjectName(QStringLiteral("listname_ip"));
    listname_ip_->setFixedSize(px(225), px(205));
    layout->addWidget(listname_ip_);
    list_ip_ = new QListWidget(panel);
    list_ip_->setObjectName(QStringLiteral("list_ip"));
    list_ip_->hide();

    auto* refresh = new QPushButton(QStringLiteral("Refresh"), panel);
    refresh->setObjectName(QStringLiteral("BitBtn4"));
    refresh->setFixedSize(px(109), px(25));
    layout->addWidget(refresh);
    layout->addStretch(1);

    // Whatever moves the highlight (a press of either mouse button, the
    // keyboard) picks that switch, so the highlighted switch is always the one
    // shown; a click on the highlighted entry shows it afresh. Selections made
    // by the program itself do not count.
    connect(listname_ip_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (fillingLists_ || row < 0)
            return;
        selectedOnPress_ = true;
        listname_ipClick();
    });
    connect(listname_ip_, &QListWidget::itemClicked, this, [this] {
        if (!selectedOnPress_)
            listname_ipClick();
        selectedOnPress_ = false;
    });
    listname_ip_->viewport()->installEventFilter(this);
    connect(refresh, &QPushButton::clicked, this, &Tfmtarnwick::BitBtn4Click);
    return panel;
}

bool Tfmtarnwick::eventFilter(QObject* watched, QEvent* event)
{
    // A new press has not moved the highlight yet.
    if (listname_ip_ && watched == listname_ip_->viewport() && event->type() == QEvent::MouseButtonPress)
        selectedOnPress_ = false;
    return QMainWindow::eventFilter(watched, event);
}

void Tfmtarnwick::setUpGrid(QTableView* grid, GridModel* model)
{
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
    connect(titles, &QHeaderView::sectionHandleDoubleClicked, grid, &QTableView::resizeColumnToContents);
    const auto& columns = model->columns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        grid->setColumnWidth(static_cast<int>(i), columns[i].widthChars * metrics.horizontalAdvance(QLatin1Char('0')) + px(10));

    QHeaderView* indicator = grid->verticalHeader();
    indicator->setVisible(true);
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(metrics.height() + px(6));
    indicator->setFixedWidth(px(14));
    indicator->setSectionsClickable(false);

    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, model,
            [model](const QModelIndex& current) { model->setCurrentRow(current.isValid() ? current.row() : -1); });
}

QWidget* Tfmtarnwick::buildPortStatusPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QWidget(page);
    strip->setFixedHeight(px(37));
    bt_exblock_ = new QPushButton(QStringLiteral("解除封鎖"), strip);
    bt_exblock_->setObjectName(QStringLiteral("bt_exblock"));
    bt_exblock_->setGeometry(px(16), px(8), px(85), px(25));
    bt_exblock_->setEnabled(false);
    layout->addWidget(strip);

    portModel_ = new GridModel(port_Status_Qry_,
                               {{"sww_ip", QStringLiteral("Switch IP"), 20},
                                {"sww_port_int", QStringLiteral("Port"), 4},
                                {"sww_port_id", QStringLiteral("Port ID"), 5},
                                {"sww_port_name", QStringLiteral("Port 名稱"), 19},
                                {"sww_port_speed", QStringLiteral("速度"), 10},
                                {"sww_port_status", QStringLiteral("狀態"), 11},
                                {"sww_port_txc", QStringLiteral("TX Byte/s"), 10},
                                {"sww_port_rxc", QStringLiteral("RX Byte/s"), 10}},
                               this);
    // wwDBGrid3CalcCellColors
    portModel_->setColourRule([](const store::Row& row, const std::string& field) -> std::optional<QColor> {
        if (field == "sww_port_status")
            return QString::fromStdString(row.text(field)).toUpper().contains(QStringLiteral("UP")) ? kGreen : kRed;
        if (field == "sww_port_int" && row.flag("sww_port_isblock"))
            return kRed;
        return std::nullopt;
    });
    for (const char* field : {"sww_port_txc", "sww_port_rxc"}) {
        const std::string name = field;
        portModel_->setFormatter(name, [name](const store::Row& row) {
            if (row.isNull(name))
                return QString();
            try {
                return groupedNumber(row.integer(name));
            } catch (const store::DbError&) {
                return QString::fromStdString(row.text(name));  // not a number: shown as stored
            }
        });
    }
    wwDBGrid3_ = new QTableView(page);
    wwDBGrid3_->setObjectName(QStringLiteral("wwDBGrid3"));
    setUpGrid(wwDBGrid3_, portModel_);
    {
        const int state = portModel_->columnOf("sww_port_status");
        const int margin = wwDBGrid3_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, wwDBGrid3_) + 1;
        const int longest = QFontMetrics(wwDBGrid3_->font()).horizontalAdvance(QString::fromLatin1(kLongestPortState));
        wwDBGrid3_->setColumnWidth(state, std::max(wwDBGrid3_->columnWidth(state), longest + 2 * margin + px(4)));
    }
    layout->addWidget(wwDBGrid3_, 1);

    connect(wwDBGrid3_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { port_Status_QryAfterScroll(current.isValid() ? current.row() : -1); });
    connect(bt_exblock_, &QPushButton::clicked, this, &Tfmtarnwick::bt_exblockClick);
    return page;
}

QWidget* Tfmtarnwick::buildIpStatusPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    ipStatusModel_ = new GridModel(ip_status_Qry_,
                                   {{"swi_ip", QStringLiteral("Switch IP"), 20},
                                    {"sww_port_int", QStringLiteral("Port"), 4},
                                    {"swi_port_id", QStringLiteral("Port ID"), 8},
                                    {"swi_devmac", QStringLiteral("MAC 地址"), 20},
                                    {"dev_ip", QStringLiteral("IP位址"), 21},
                                    {"dev_host", QStringLiteral("設備名稱"), 20},
                                    {"dev_maker", QStringLiteral("廠商"), 24}},
                                   this);
    wwDBGrid1_ = new QTableView(page);
    wwDBGrid1_->setObjectName(QStringLiteral("wwDBGrid1"));
    setUpGrid(wwDBGrid1_, ipStatusModel_);
    layout->addWidget(wwDBGrid1_);
    return page;
}

QWidget* Tfmtarnwick::buildMacLogPage()
{
    auto* page = new QWidget(this);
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
    setUpGrid(wwDBGrid2_, macModel_);
    wwDBGrid2_->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(wwDBGrid2_, 1);

    connect(wwDBGrid2_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    maclog_QryAfterScroll(current.row());
            });
    connect(wwDBGrid2_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &Tfmtarnwick::wwDBGrid2TitleButtonClick);
    connect(query, &QPushButton::clicked, this, &Tfmtarnwick::btn_logClick);
    return page;
}

QWidget* Tfmtarnwick::buildChartPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QWidget(page);
    strip->setFixedHeight(px(37));
    auto* label = new QLabel(QStringLiteral("Port ID"), strip);
    label->move(px(12), px(8));
    cb_portid_ = new QComboBox(strip);
    cb_portid_->setObjectName(QStringLiteral("cb_portid"));
    cb_portid_->setEditable(true);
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
    axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axisX_->setLabelsAngle(-90);
    axisX_->setRange(0, 300);
    axisY_ = new QValueAxis(chart);
    axisY_->setLabelFormat(QStringLiteral("%.0f"));
    axisY_->setRange(0, 10);
    chart->addAxis(axisX_, Qt::AlignBottom);
    chart->addAxis(axisY_, Qt::AlignLeft);
    for (QLineSeries* series : {Series2_, Series1_}) {
        series->attachAxis(axisX_);
        series->attachAxis(axisY_);
    }

    Chart1_ = new QChartView(chart, page);
    Chart1_->setObjectName(QStringLiteral("Chart1"));
    Chart1_->setRenderHint(QPainter::Antialiasing);
    layout->addWidget(Chart1_, 1);

    connect(draw, &QPushButton::clicked, this, &Tfmtarnwick::BitBtn3Click);
    connect(cb_portid_, &QComboBox::activated, this, [this] { BitBtn3Click(); });
    return page;
}

// ---------------------------------------------------------------- start-up and switch selection

void Tfmtarnwick::FormCreate()
{
    const std::string path = dataFolder_ + "tarnstore.sqlite";
    try {
        db_ = store::Database::open(path);
    } catch (const store::DbError& e) {
        showDatabaseError(this, QStringLiteral("無法開啟資料庫 %1：%2").arg(qs(path), QString::fromUtf8(e.what())));
        return;
    }
    const bool listed = guarded([this] {
        loadSwitchList();
        if (list_ip_->count() > 0) {
            selectSwitchIndex(0);
            const std::string ip = selectedSwitch().value_or(std::string());
            openPortStatus(ip);
            refillPortChoice();
            openIpStatus(ip);
            openMacLog(ip, "%", "%");
        }
    });
    if (!listed)
        return;
    dt_date_->setDate(QDate::currentDate());
    pages_->setCurrentIndex(0);
    WebBrowser_->setSource(QUrl(QString::fromLatin1(kBundledPage)));
}

void Tfmtarnwick::loadSwitchList()
{
    fillingLists_ = true;
    listname_ip_->clear();
    list_ip_->clear();
    try {
        ip_Qry_.open(*db_);
    } catch (...) {
        fillingLists_ = false;
        throw;
    }
    for (const store::Row& row : ip_Qry_.rows()) {
        listname_ip_->addItem(qs(row.text("switch_ip") + "(" + row.text("switch_name") + ")"));
        list_ip_->addItem(qs(row.text("switch_ip")));
    }
    fillingLists_ = false;
}

void Tfmtarnwick::selectSwitchIndex(int index)
{
    fillingLists_ = true;
    list_ip_->setCurrentRow(index);
    listname_ip_->setCurrentRow(index);
    fillingLists_ = false;
}

std::optional<std::string> Tfmtarnwick::selectedSwitch() const
{
    const int row = list_ip_->currentRow();
    if (row < 0 || row >= list_ip_->count())
        return std::nullopt;
    return trimmed(list_ip_->item(row)->text());
}

void Tfmtarnwick::listname_ipClick()
{
    fillingLists_ = true;
    list_ip_->setCurrentRow(listname_ip_->currentRow());
    fillingLists_ = false;
    if (list_ip_->count() == 0 || !db_)
        return;
    const std::string ip = selectedSwitch().value_or(std::string());
    const bool opened = guarded([&] {
        openPortStatus(ip);
        refillPortChoice();
        openIpStatus(ip);
        openMacLog(ip, "%", "%");
    });
    if (opened)
        BitBtn3Click();
}

void Tfmtarnwick::BitBtn4Click()
{
    if (!db_)
        return;
    guarded([this] {
        reopen(port_Status_Qry_, portModel_);
        port_Status_QryAfterOpen();
        reopen(ip_status_Qry_, ipStatusModel_);
        reopen(maclog_Qry_, macModel_);
        maclog_QryAfterOpen();
    });
}

void Tfmtarnwick::reopen(DataQuery& query, GridModel* model)
{
    // A failed open leaves the query closed and the grid empty.
    model->change([&] { query.open(*db_); });
}

// ---------------------------------------------------------------- port status

void Tfmtarnwick::openPortStatus(const std::string& ip)
{
    bt_exblock_->setEnabled(false);
    port_Status_Qry_.setParam("ip", ip);
    reopen(port_Status_Qry_, portModel_);
    port_Status_QryAfterOpen();
}

void Tfmtarnwick::refillPortChoice()
{
    cb_portid_->clear();
    for (const store::Row& row : port_Status_Qry_.rows())
        cb_portid_->addItem(qs(row.text("sww_port_id")));
    cb_portid_->setCurrentIndex(0);
}

void Tfmtarnwick::port_Status_QryAfterOpen()
{
    if (port_Status_Qry_.rows().empty()) {
        bt_exblock_->setEnabled(false);
        return;
    }
    wwDBGrid3_->setCurrentIndex(portModel_->index(0, 0));
    port_Status_QryAfterScroll(0);
}

void Tfmtarnwick::port_Status_QryAfterScroll(int row)
{
    const store::Row* current = portModel_->row(row);
    bt_exblock_->setEnabled(current && current->flag("sww_port_isblock"));
}

void Tfmtarnwick::bt_exblockClick()
{
    const QModelIndex index = wwDBGrid3_->currentIndex();
    const store::Row* row = index.isValid() ? portModel_->row(index.row()) : nullptr;
    const auto ip = selectedSwitch();
    if (!db_ || !row || !ip)
        return;
    const std::string portId(TrimBlanks(row->text("sww_port_id")));
    guarded([&] {
        const std::int64_t portRow = row->integer("sww_id");
        const auto sw = db_->queryOne(kSwitchSetQry, {{":ip", *ip}});
        if (!sw) {
            PopupMessage(QStringLiteral("找不到 Switch %1 的設定，無法解除封鎖。").arg(qs(*ip)), kPopupError);
            return;
        }
        std::string community;
        try {
            const store::Credentials credentials(dataFolder_ + std::string(store::kCredentialKeyFile));
            community = credentials.reveal(sw->text("switch_snmpset"));
        } catch (const store::CredentialError& e) {
            PopupMessage(QStringLiteral("無法讀取 Switch %1 的 SNMP 寫入密碼，未解除封鎖：\n%2")
                             .arg(qs(*ip), QString::fromUtf8(e.what())),
                         kPopupError);
            return;
        }
        // The flag is cleared once the switch took the port up: a set that fails
        // leaves the port red and "解除封鎖" at hand for another try.
        startSetTool(community, sw->text("switch_ip"), portId, qs(row->text("sww_port_int")), portRow);
    });
}

void Tfmtarnwick::clearBlockedFlag(std::int64_t portRow)
{
    if (db_)
        db_->exec(kClearBlockSql, {{":isblock", store::Flag{false}}, {":sww_id", portRow}});
}

void Tfmtarnwick::startSetTool(const std::string& community, const std::string& host, const std::string& portId,
                               const QString& port, std::int64_t portRow)
{
    // Started and not waited for; how it ends is told in the status bar. The
    // community goes to the tool on its standard input, never on its command
    // line, which every local user can read.
    const std::vector<std::string> arguments = snmp::ProcessToolRunner::setArguments(
        toolFolder_, host, kAdminStatusOid + portId, "integer", "1", STDIN_FILENO);
    auto* tool = new QProcess(this);
    tool->setProgram(qs(arguments.front()));
    QStringList rest;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        rest << qs(arguments[i]);
    tool->setArguments(rest);
    tool->setProcessEnvironment([] {
        QProcessEnvironment environment;  // the tool needs nothing from ours
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return environment;
    }());
    // What the tool says is kept: a failure is told in its own words.
    tool->setProcessChannelMode(QProcess::SeparateChannels);
    tool->setProperty(kUnblockedRow, QVariant::fromValue<qlonglong>(portRow));
    const QString where = QStringLiteral("Switch %1 Port %2").arg(qs(host), port);
    statusBar()->showMessage(QStringLiteral("%1 解除封鎖中…").arg(where));
    connect(tool, &QProcess::finished, this, [this, tool, where, portRow](int exitCode, QProcess::ExitStatus status) {
        tool->setProperty(kUnblockedRow, QVariant());  // reported here, not again when the window goes
        tool->deleteLater();
        const QString reason = toolReason(*tool);
        if (status != QProcess::NormalExit) {
            statusBar()->showMessage(QStringLiteral("%1 解除封鎖失敗：oidpoke 異常結束%2")
                                         .arg(where, reason.isEmpty() ? QString() : QStringLiteral("（%1）").arg(reason)));
            return;
        }
        if (exitCode != 0) {
            // The common failures in the administrator's words, the tool's own after them.
            statusBar()->showMessage(QStringLiteral("%1 解除封鎖失敗：%2")
                                         .arg(where, reason.isEmpty() ? QStringLiteral("oidpoke 結束碼 %1").arg(exitCode)
                                                                      : withDetail(switchFailureSentence(reason), reason, true)));
            return;
        }
        const bool cleared = guarded([&] {
            clearBlockedFlag(portRow);
            reopen(port_Status_Qry_, portModel_);
            port_Status_QryAfterOpen();
        });
        statusBar()->showMessage(cleared ? QStringLiteral("%1 已解除封鎖：oidpoke 執行成功").arg(where)
                                         : QStringLiteral("%1 已在交換器上啟用，但封鎖標記未能清除").arg(where));
    });
    connect(tool, &QProcess::errorOccurred, this, [this, tool, where](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tool->setProperty(kUnblockedRow, QVariant());  // never ran: the port stays flagged
        statusBar()->showMessage(QStringLiteral("%1 解除封鎖失敗：無法執行 oidpoke（%2）").arg(where, tool->errorString()));
        tool->deleteLater();
    });
    tool->start();
    tool->write(community.data(), static_cast<qint64>(community.size()));
    tool->closeWriteChannel();
}

// ---------------------------------------------------------------- port-to-MAC

void Tfmtarnwick::openIpStatus(const std::string& ip)
{
    ip_status_Qry_.setParam("ip", ip);
    reopen(ip_status_Qry_, ipStatusModel_);
}

// ---------------------------------------------------------------- MAC log

void Tfmtarnwick::openMacLog(const std::string& ip, const std::string& date, const std::string& mac)
{
    maclog_Qry_.setParam("ip", ip);
    maclog_Qry_.setParam("date", date);
    maclog_Qry_.setParam("swt_devmac", mac);
    reopen(maclog_Qry_, macModel_);
    maclog_QryAfterOpen();
}

void Tfmtarnwick::openMacLogOfDay(const std::string& ip, const QDate& day)
{
    chk_date_->setChecked(true);
    dt_date_->setDate(day);
    chk_mac_->setChecked(false);
    openMacLog(ip, day.toString(QStringLiteral("yyyy/MM/dd")).toStdString(), "%");
}

void Tfmtarnwick::maclog_QryAfterOpen()
{
    if (maclog_Qry_.rows().empty())
        return;  // ed_mac keeps its text
    wwDBGrid2_->setCurrentIndex(macModel_->index(0, 0));
    maclog_QryAfterScroll(0);
}

void Tfmtarnwick::maclog_QryAfterScroll(int row)
{
    if (const store::Row* current = macModel_->row(row))
        ed_mac_->setText(qs(current->text("swt_devmac")));
}

void Tfmtarnwick::btn_logClick()
{
    if (list_ip_->count() == 0 || !db_)
        return;
    const std::string ip = selectedSwitch().value_or(std::string());
    const std::string date =
        chk_date_->isChecked() ? dt_date_->date().toString(QStringLiteral("yyyy/MM/dd")).toStdString() : "%";
    const std::string mac = chk_mac_->isChecked() ? ed_mac_->text().toStdString() : "%";
    guarded([&] { openMacLog(ip, date, mac); });
}

void Tfmtarnwick::wwDBGrid2TitleButtonClick(int column)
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

// ---------------------------------------------------------------- traffic chart

void Tfmtarnwick::BitBtn3Click()
{
    if (!db_)
        return;
    const auto ip = selectedSwitch();
    if (!ip) {
        PopupMessage(QStringLiteral("尚未選擇 Switch，請先在左側清單中選擇一台 Switch。"), kPopupInformation);
        return;
    }
    const std::string port = cb_portid_->currentText().toStdString();
    guarded([&] {
        rxc_Qry_.close();
        rxc_Qry_.setParam("ip", *ip);
        rxc_Qry_.setParam("portid", port);
        rxc_Qry_.open(*db_);
        fillSeries(rxc_Qry_, Series2_, rxLabels_, "rx_rxc", "rx_datetime");
        txc_Qry_.close();
        txc_Qry_.setParam("ip", *ip);
        txc_Qry_.setParam("portid", port);
        txc_Qry_.open(*db_);
        fillSeries(txc_Qry_, Series1_, txLabels_, "tx_txc", "tx_dattime");
    });
    updateChartAxes();
}

void Tfmtarnwick::fillSeries(DataQuery& query, QLineSeries* series, QStringList& labels, const char* valueField,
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
    series->replace(points);
}

void Tfmtarnwick::updateChartAxes()
{
    for (const QString& label : axisX_->categoriesLabels())
        axisX_->remove(label);
    const QStringList& labels = txLabels_.size() > rxLabels_.size() ? txLabels_ : rxLabels_;
    // Every point carries its sample time; a long series shows every few of them along the axis.
    const int step = std::max<qsizetype>(1, (labels.size() + 11) / 12);
    for (qsizetype i = 0; i < labels.size(); i += step)
        axisX_->append(labels[i], static_cast<qreal>(5 * (i + 1)));
    const qsizetype points = std::max(rxLabels_.size(), txLabels_.size());
    axisX_->setRange(0, static_cast<qreal>(std::max<qsizetype>(points, 1) * 5 + 5));

    qreal top = 0;
    for (QLineSeries* series : {Series2_, Series1_}) {
        for (const QPointF& p : series->points())
            top = std::max(top, p.y());
    }
    axisY_->setRange(0, top > 0 ? top * 1.1 : 10);
    axisY_->applyNiceNumbers();
}

QStringList Tfmtarnwick::pointLabels(int series) const
{
    return series == 0 ? rxLabels_ : txLabels_;
}

// ---------------------------------------------------------------- menu commands

std::string Tfmtarnwick::credentialKeyPath() const { return dataFolder_ + std::string(store::kCredentialKeyFile); }

int Tfmtarnwick::switchCount() const { return list_ip_->count(); }

void Tfmtarnwick::SWitch1Click()
{
    Tfmswitchip window(*this);
    window.exec();
}

void Tfmtarnwick::Mail1Click()
{
    Tfmmailset window(*this);
    window.exec();
}

void Tfmtarnwick::N3Click()
{
    const auto ip = selectedSwitch();
    if (!ip) {
        PopupMessage(QStringLiteral("尚未登錄任何 Switch，請先在「SWitch IP」中新增 Switch。"), kPopupInformation);
        return;
    }
    Tfmswpolicy window(*this);
    window.Load(*ip);
    window.exec();
}

void Tfmtarnwick::datamenuClick()
{
    Tfmdatainit window(*this);
    window.exec();
}

void Tfmtarnwick::N2Click()
{
    Tfmabout window(this);
    window.exec();
}

// ---------------------------------------------------------------- device search

void Tfmtarnwick::Search1Click()
{
    // One search window, kept open beside the main window.
    if (!fmsearch_)
        fmsearch_ = new Tfmsearch(*this);
    fmsearch_->show();
    fmsearch_->raise();
    fmsearch_->activateWindow();
}

bool Tfmtarnwick::showDevice(const FoundDevice& device)
{
    int index = -1;
    for (int i = 0; i < list_ip_->count() && index < 0; ++i) {
        if (trimmed(list_ip_->item(i)->text()) == device.switchIp)
            index = i;
    }
    if (index < 0) {
        statusBar()->showMessage(QStringLiteral("Switch %1 已不在清單中").arg(qs(device.switchIp)));
        return false;
    }
    selectSwitchIndex(index);
    listname_ipClick();
    if (device.present) {
        pages_->setCurrentIndex(1);
        const auto& rows = ip_status_Qry_.rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].text("swi_devmac") == device.mac && rows[i].text("swi_port_id") == device.portId) {
                const QModelIndex row = ipStatusModel_->index(static_cast<int>(i), 0);
                wwDBGrid1_->setCurrentIndex(row);
                wwDBGrid1_->scrollTo(row);
                break;
            }
        }
    } else {
        // No binding to stand on: the switch's log of that device.
        pages_->setCurrentIndex(2);
        chk_date_->setChecked(false);
        chk_mac_->setChecked(true);
        ed_mac_->setText(qs(device.mac));
        btn_logClick();
    }
    raise();
    activateWindow();
    return true;
}

}  // namespace tarnwick::console
