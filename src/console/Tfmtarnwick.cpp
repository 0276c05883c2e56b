/*
 * Builds the console's main window and keeps its views on one selected switch. The constructor
 * lays out the menu, the switch list, the tabs and the bottom pane, then runs FormCreate, which
 * opens the database and shows the first switch. Two lists run in parallel, a visible one with
 * address and name and a hidden one with the bare address; the same row means the same switch in
 * both. When the user moves the highlight, listname_ipClick reloads the views inside guarded,
 * which turns a failed statement into an error box. While the program itself changes the lists,
 * fillingLists_ mutes that reaction.
 */
#include "Tfmtarnwick.h"

#include "Credentials.h"
#include "Database.h"
#include "GridModel.h"
#include "IpStatusView.h"
#include "MacLogView.h"
#include "PopupMessage.h"
#include "PortStatusView.h"
#include "TextField.h"
#include "Tfmabout.h"
#include "Tfmdatainit.h"
#include "Tfmmailset.h"
#include "Tfmsearch.h"
#include "Tfmswitchip.h"
#include "Tfmswpolicy.h"
#include "TrafficChartView.h"
#include "ViewQueries.h"

#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The bundled pages live in this static library: make sure they are registered.
static void registerConsoleResources() { Q_INIT_RESOURCE(console); }

namespace tarnwick::console {

namespace {

// The bundled copy of the supplier's page, shown in the bottom pane.
const char* const kBundledPage = "qrc:/tarnwick/show.html";

// Line height of the 13-pixel design font; the layout's design sizes scale with the real font.
constexpr double kDesignLineHeight = 16.0;

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string trimmed(const QString& text)
{
    // The temporary from toStdString lives until the end of this statement, so the trimmed text is
    // put into a string of its own here.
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
      ip_Qry_(kIpQry)
{
    // Has to come before FormCreate loads the qrc page. Q_INIT_RESOURCE cannot be used inside a
    // namespace, which is why the helper sits at file scope.
    registerConsoleResources();
    setObjectName(QStringLiteral("fmtarnwick"));
    setWindowTitle(mainCaption());
    // Set before the first px() call, which depends on it. A line height of 20 gives 1.25; one of
    // 12 would give 0.75 and is held at 1.0.
    scale_ = std::max(1.0, QFontMetricsF(font()).height() / kDesignLineHeight);
    resize(px(1002), px(623));

    makers_ = installedMakers();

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
    // Each tab's view is a window of its own, over the main window's connection.
    portStatus_ = new PortStatusView(*this, scale_, this);
    // The order of the tabs matters: FormCreate selects page 0, and showDevice selects page 1 for
    // a bound device and page 2 for a remembered one.
    pages_->addTab(portStatus_, QStringLiteral("Switch Port 狀態"));
    ipStatus_ = new IpStatusView(*this, scale_, this);
    pages_->addTab(ipStatus_, QStringLiteral("Switch Port與MAC對應"));
    macLog_ = new MacLogView(*this, scale_, this);
    pages_->addTab(macLog_, QStringLiteral("MAC 狀態記錄"));
    chart_ = new TrafficChartView(*this, scale_, this);
    pages_->addTab(chart_, QStringLiteral("流量圖表"));
    rightLayout->addWidget(pages_, 1);

    WebBrowser_ = new QTextBrowser(right);
    WebBrowser_->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser_->setFixedHeight(px(103));
    // With both link settings off, a click on a link neither replaces the page in the pane nor
    // starts an external browser.
    WebBrowser_->setOpenLinks(false);
    WebBrowser_->setOpenExternalLinks(false);
    rightLayout->addWidget(WebBrowser_);
    outer->addWidget(right, 1);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));

    // Comes last because it fills the lists, the views and the bottom pane, which must all exist
    // by then.
    FormCreate();
}

// The wait belongs in this body: the members, db_ among them, are destroyed right after it, while
// the views are child widgets that the base class deletes later still.
Tfmtarnwick::~Tfmtarnwick()
{
    // While the connection is still open: the set tools still running are let finish.
    portStatus_->finishSetTools();
}

int Tfmtarnwick::px(int designPixels) const { return scaledPixels(designPixels, scale_); }

// Catches store::DbError alone; other exceptions pass through. The step ends at the failing
// statement and what it did before stays done, so callers use the result to skip work that needs
// the whole step.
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
    // Creates a menu entry, names it and connects it to a member function. The handlers take no
    // argument, so the checked state sent by triggered is dropped.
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
    // The search menu holds just the entry added above, so its first action is the one that gets
    // the platform's Find key.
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
    // Kept out of the layout and hidden. It spares selectedSwitch from cutting the address out of
    // the visible "address(name)" text.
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
        // Clearing the list reports row -1, and filling or selecting by the program reports rows
        // nobody picked; neither may reload the views.
        if (fillingLists_ || row < 0)
            return;
        // A press that moves the highlight is followed by itemClicked for the same click. The flag
        // tells that handler the switch has been loaded already, so the queries do not run twice.
        selectedOnPress_ = true;
        listname_ipClick();
    });
    connect(listname_ip_, &QListWidget::itemClicked, this, [this] {
        // The flag is still clear when the press hit the row that was highlighted before, and then
        // this click is the one that reloads.
        if (!selectedOnPress_)
            listname_ipClick();
        selectedOnPress_ = false;
    });
    // Mouse events of an item view arrive at its viewport, not at the list widget, so the filter
    // is installed there.
    listname_ip_->viewport()->installEventFilter(this);
    connect(refresh, &QPushButton::clicked, this, &Tfmtarnwick::BitBtn4Click);
    return panel;
}

// Sees the press before the list handles it. Moving to a row with the keyboard leaves
// selectedOnPress_ set; without the reset here, a following click on that row would be taken as
// already handled and would not reload. The event is passed on, so the list still gets its press.
bool Tfmtarnwick::eventFilter(QObject* watched, QEvent* event)
{
    // A new press has not moved the highlight yet.
    if (listname_ip_ && watched == listname_ip_->viewport() && event->type() == QEvent::MouseButtonPress)
        selectedOnPress_ = false;
    return QMainWindow::eventFilter(watched, event);
}


// ---------------------------------------------------------------- start-up and switch selection

void Tfmtarnwick::FormCreate()
{
    const std::string path = dataFolder_ + "tarnstore.sqlite";
    try {
        db_ = store::Database::open(path);
    } catch (const store::DbError& e) {
        // The window stays usable without a connection: db_ remains null, and listname_ipClick and
        // BitBtn4Click return early on that.
        showDatabaseError(this, QStringLiteral("無法開啟資料庫 %1：%2").arg(qs(path), QString::fromUtf8(e.what())));
        return;
    }
    const bool listed = guarded([this] {
        loadSwitchList();
        if (list_ip_->count() > 0) {
            // This selection is muted, so the views have to be opened by hand below. With an empty
            // list they are left unopened, which does not count as a failure.
            selectSwitchIndex(0);
            const std::string ip = selectedSwitch().value_or(std::string());
            openPortStatus(ip);
            // Needs the port rows that openPortStatus has just loaded. The chart itself is not
            // drawn at start-up, only its port list is filled.
            chart_->refillPortChoice(portStatus_->rows());
            openIpStatus(ip);
            openMacLog(ip, "%", "%");
        }
    });
    if (!listed)
        return;
    macLog_->setDay(QDate::currentDate());
    pages_->setCurrentIndex(0);
    WebBrowser_->setSource(QUrl(QString::fromLatin1(kBundledPage)));
}

// Lets a DbError through, so callers run it inside guarded. The lists are cleared before the
// query, so a failure leaves both empty. Selecting a row afterwards is the caller's job.
void Tfmtarnwick::loadSwitchList()
{
    fillingLists_ = true;
    listname_ip_->clear();
    list_ip_->clear();
    try {
        ip_Qry_.open(*db_);
    } catch (...) {
        // The flag must be cleared before the exception leaves, or later picks by the user would
        // be ignored.
        fillingLists_ = false;
        throw;
    }
    for (const store::Row& row : ip_Qry_.rows()) {
        // Both lists get their entry in the same pass, which keeps the row numbers equal.
        listname_ip_->addItem(qs(SwitchAddress(row.text("switch_ip")) + "(" + row.text("switch_name") + ")"));
        list_ip_->addItem(qs(SwitchAddress(row.text("switch_ip"))));
    }
    fillingLists_ = false;
}

// Moves both lists to the same row without loading anything; the caller opens the views, as
// FormCreate and showDevice do.
void Tfmtarnwick::selectSwitchIndex(int index)
{
    fillingLists_ = true;
    list_ip_->setCurrentRow(index);
    listname_ip_->setCurrentRow(index);
    fillingLists_ = false;
}

// Reads the hidden list, so both lists must be on the same row before this is called. With no
// current row the result is empty.
std::optional<std::string> Tfmtarnwick::selectedSwitch() const
{
    const int row = list_ip_->currentRow();
    if (row < 0 || row >= list_ip_->count())
        return std::nullopt;
    return trimmed(list_ip_->item(row)->text());
}

// Loads the views for the highlighted switch, also when it is the one already shown. The hidden
// list has to follow the visible one first, because selectedSwitch reads the hidden one.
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
        // Must follow openPortStatus, otherwise the chart would offer the ports of the switch
        // shown before.
        chart_->refillPortChoice(portStatus_->rows());
        openIpStatus(ip);
        openMacLog(ip, "%", "%");
    });
    // The chart runs its own guarded step, so it is skipped after a failure here and the user does
    // not get a second error box for the same click.
    if (opened)
        BitBtn3Click();
}

// Refreshes three views in order and stops at the first failure. The switch list and the chart are
// left as they are.
void Tfmtarnwick::BitBtn4Click()
{
    if (!db_)
        return;
    guarded([this] {
        portStatus_->refresh();
        ipStatus_->refresh();
        macLog_->refresh();
    });
}

// ---------------------------------------------------------------- the views

void Tfmtarnwick::openPortStatus(const std::string& ip) { portStatus_->openPortStatus(ip); }

void Tfmtarnwick::bt_exblockClick() { portStatus_->bt_exblockClick(); }

void Tfmtarnwick::openIpStatus(const std::string& ip) { ipStatus_->openIpStatus(ip); }

void Tfmtarnwick::openMacLog(const std::string& ip, const std::string& date, const std::string& mac)
{
    macLog_->openMacLog(ip, date, mac);
}

void Tfmtarnwick::openMacLogOfDay(const std::string& ip, const QDate& day) { macLog_->openMacLogOfDay(ip, day); }

void Tfmtarnwick::btn_logClick() { macLog_->btn_logClick(); }

void Tfmtarnwick::BitBtn3Click() { chart_->BitBtn3Click(); }

QStringList Tfmtarnwick::pointLabels(int series) const { return chart_->pointLabels(series); }

// ---------------------------------------------------------------- menu commands

std::string Tfmtarnwick::credentialKeyPath() const { return dataFolder_ + std::string(store::kCredentialKeyFile); }

int Tfmtarnwick::switchCount() const { return list_ip_->count(); }

void Tfmtarnwick::SWitch1Click()
{
    // The window lives on the stack and exec returns once it is closed; the mail, policy, data and
    // about commands work the same way.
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
    // Policies belong to one switch, so without a selection a message is shown in place of the
    // window. Load comes before exec, since exec does not return until the window is closed.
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
    // All three calls are needed for a window that is already open: show alone would leave it
    // behind the others.
    fmsearch_->show();
    fmsearch_->raise();
    fmsearch_->activateWindow();
}

bool Tfmtarnwick::showDevice(const FoundDevice& device)
{
    int index = -1;
    // Stops at the first entry whose trimmed address equals the device's exactly; index stays -1
    // when there is none.
    for (int i = 0; i < list_ip_->count() && index < 0; ++i) {
        if (trimmed(list_ip_->item(i)->text()) == device.switchIp)
            index = i;
    }
    if (index < 0) {
        statusBar()->showMessage(QStringLiteral("Switch %1 已不在清單中").arg(qs(device.switchIp)));
        return false;
    }
    // The muted selection followed by one direct call loads the views exactly once, even if that
    // switch was selected already and no change signal would come.
    selectSwitchIndex(index);
    listname_ipClick();
    if (device.present) {
        pages_->setCurrentIndex(1);
        // Has to follow the reload above, which fills this view with the rows of the device's
        // switch.
        ipStatus_->standOn(device.mac, device.portId);
    } else {
        // No binding to stand on: the switch's log of that device.
        pages_->setCurrentIndex(2);
        macLog_->showLogOf(device.mac);
    }
    // The search window stays open beside this one, so the main window is brought to the front to
    // show the result.
    raise();
    activateWindow();
    return true;
}

}  // namespace tarnwick::console
