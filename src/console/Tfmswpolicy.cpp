/*
 * Shows and edits the port-locking and mail rules of one switch: two traffic thresholds, the
 * reaction to devices that are not on the allowed list, the excepted ports and the allowed list
 * itself. Load has to run first; it fills the controls and keeps in loaded_ a copy of each list
 * row as shown. Save checks the thresholds, then writes the switch row and the changed list rows
 * in one transaction, comparing the grid with loaded_ by row index, so the two must stay in step.
 * An empty switchId_ means that no switch row was found, and Save then refuses.
 */
#include "Tfmswpolicy.h"

#include "DialogButtons.h"
#include "PopupMessage.h"
#include "SettingsStatements.h"
#include "TextField.h"
#include "Tfmtarnwick.h"
#include "TypedText.h"
#include "ViewQueries.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

namespace tarnwick::console {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The result is copied into its own string within the same expression, while the temporary from
// toStdString still exists, so it never refers to freed text.
std::string trimmed(const QString& text) { return std::string(TrimBlanks(text.toStdString())); }

// Only the WindowText role is changed, on a copy of the label's own palette, so the other colours
// stay as they were. The parent owns the label.
QLabel* colouredLabel(const QString& text, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

// ---------------------------------------------------------------- number box

std::optional<std::int64_t> parseThreshold(const QString& typed)
{
    const QString text = typed.trimmed();
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    const QStringView whole = QStringView(text).left(point < 0 ? text.size() : point);
    const QStringView fraction = point < 0 ? QStringView() : QStringView(text).mid(point + 1);
    auto digits = [](QStringView part) {
        return std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    // Either side of the point may be empty, but not both: "5." gives 5 and ".7" gives 1, while ""
    // and "." are refused. The explicit test is needed because digits() is true for an empty part.
    if ((whole.isEmpty() && fraction.isEmpty()) || !digits(whole) || !digits(fraction))
        return std::nullopt;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    for (QChar c : whole) {
        const auto digit = static_cast<std::uint64_t>(c.unicode() - u'0');
        // Tests before multiplying, so the value never passes kMax. With 922337203685477580 read
        // so far, a final 7 gives exactly kMax and is taken, while an 8 is refused.
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // To the nearest whole number, exactly; a half goes to the even neighbour.
    bool up = false;
    if (!fraction.isEmpty()) {
        // Tells an exact half from more than a half: "2.5" and "2.500" go to 2, "3.5" goes to 4,
        // but "2.501" goes to 3.
        const bool restZero = std::all_of(fraction.begin() + 1, fraction.end(), [](QChar c) { return c == u'0'; });
        if (fraction[0] > u'5' || (fraction[0] == u'5' && !restZero))
            up = true;
        else if (fraction[0] == u'5')
            up = value % 2 == 1;
    }
    if (up) {
        // Rounding can still overflow after the digits fitted: the largest value followed by ".5"
        // is odd, would go up, and is refused.
        if (value == kMax)
            return std::nullopt;
        ++value;
    }
    return static_cast<std::int64_t>(value);
}

NumberBox::NumberBox(QWidget* parent) : QLineEdit(parent) { setText(QStringLiteral("0")); }

void NumberBox::setValue(std::int64_t value) { setText(QString::number(value)); }

// ---------------------------------------------------------------- window

Tfmswpolicy::Tfmswpolicy(Tfmtarnwick& main) : QDialog(&main), db_(main.connection())
{
    setObjectName(QStringLiteral("fmswpolicy"));
    setWindowTitle(QStringLiteral("規則設定"));
    setModal(true);
    const QColor blue(0, 0, 255), red(255, 0, 0);

    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout();
    head->addWidget(new QLabel(QStringLiteral("Switch IP:"), this));
    st_switch_ = colouredLabel(QString(), blue, this);
    st_switch_->setObjectName(QStringLiteral("st_switch"));
    head->addWidget(st_switch_);
    head->addStretch(1);
    layout->addLayout(head);

    auto* traffic = new QHBoxLayout();
    traffic->addWidget(new QLabel(QStringLiteral("TX超過"), this));
    IE_ftx_ = new NumberBox(this);
    IE_ftx_->setObjectName(QStringLiteral("IE_ftx"));
    IE_ftx_->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000000000")));
    traffic->addWidget(IE_ftx_);
    traffic->addWidget(new QLabel(QStringLiteral("Byte/s 或RX超過"), this));
    IE_frx_ = new NumberBox(this);
    IE_frx_->setObjectName(QStringLiteral("IE_frx"));
    IE_frx_->setFixedWidth(IE_ftx_->width());
    traffic->addWidget(IE_frx_);
    traffic->addWidget(new QLabel(QStringLiteral("Byte/s 啟動"), this));
    chk_isfport_ = new QCheckBox(QStringLiteral("鎖PORT"), this);
    chk_isfport_->setObjectName(QStringLiteral("chk_isfport"));
    traffic->addWidget(chk_isfport_);
    chk_isfmail_ = new QCheckBox(QStringLiteral("MAIL通知"), this);
    chk_isfmail_->setObjectName(QStringLiteral("chk_isfmail"));
    traffic->addWidget(chk_isfmail_);
    traffic->addStretch(1);
    layout->addLayout(traffic);

    auto* unlisted = new QHBoxLayout();
    unlisted->addWidget(new QLabel(QStringLiteral("未在允許清單的設備MAC"), this));
    unlisted->addWidget(new QLabel(QStringLiteral("啟動"), this));
    chk_swisport_ = new QCheckBox(QStringLiteral("鎖PORT"), this);
    chk_swisport_->setObjectName(QStringLiteral("chk_swisport"));
    unlisted->addWidget(chk_swisport_);
    chk_swismail_ = new QCheckBox(QStringLiteral("MAIL通知"), this);
    chk_swismail_->setObjectName(QStringLiteral("chk_swismail"));
    unlisted->addWidget(chk_swismail_);
    unlisted->addStretch(1);
    layout->addLayout(unlisted);

    layout->addWidget(colouredLabel(QStringLiteral("選取加入允許名單"), red, this));
    grid_listmac_ = new QTableWidget(0, 4, this);
    grid_listmac_->setObjectName(QStringLiteral("grid_listmac"));
    grid_listmac_->setHorizontalHeaderLabels(
        {QStringLiteral("v允許"), QStringLiteral("MAC位址"), QStringLiteral("IP位址"), QStringLiteral("設備名稱")});
    grid_listmac_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid_listmac_->verticalHeader()->setVisible(false);
    grid_listmac_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_listmac_->verticalHeader()->setDefaultSectionSize(std::max(18, fontMetrics().height() + 2));
    grid_listmac_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_listmac_->setWordWrap(false);
    grid_listmac_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    // An address typed with a Chinese input method's full-width forms reads as ASCII.
    connect(grid_listmac_, &QTableWidget::itemChanged, this, [](QTableWidgetItem* item) {
        // Setting the text emits itemChanged again, so the comparison is what ends the recursion:
        // text that conversion leaves alone is not set again. Device names in the last column are
        // kept as typed.
        if (item->column() == kIp && asciiForms(item->text()) != item->text())
            item->setText(asciiForms(item->text()));
    });
    // The design widths, for a 13-pixel font; they grow with the real font, and
    // the MAC column always holds a whole MAC address.
    const double scale = std::max(1.0, fontMetrics().height() / 16.0);
    // For a font 20 pixels high the scale is 1.25 and the widths become 75, 150, 150 and 375, if a
    // MAC address fits into 150. The total of 750 makes the grid at least 780 wide and the window
    // 804.
    const int widths[] = {60, 120, 120, 300};
    int total = 0;
    for (int c = 0; c < 4; ++c) {
        int width = static_cast<int>(std::lround(widths[c] * scale));
        if (c == kMac)
            width = std::max(width, fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00:00:00")) + 16);
        grid_listmac_->setColumnWidth(c, width);
        total += width;
    }
    grid_listmac_->setMinimumWidth(total + 30);
    layout->addWidget(grid_listmac_, 1);

    auto* exceptions = new QHBoxLayout();
    exceptions->addWidget(new QLabel(QStringLiteral("除外Port:"), this));
    ed_export_ = new QLineEdit(this);
    ed_export_->setObjectName(QStringLiteral("ed_export"));
    exceptions->addWidget(ed_export_, 1);
    exceptions->addWidget(new QLabel(QStringLiteral("以 , 分隔Port"), this));
    layout->addLayout(exceptions);

    const ApplyOkCancel buttons = addApplyOkCancel(*this, *layout);

    // Coupled before any Load, so stored flags pass through the same rule: a row with the port
    // lock on and the mail off is shown with both checked, and the next Save writes both.
    couple(chk_isfport_, chk_isfmail_);
    couple(chk_swisport_, chk_swismail_);
    connect(buttons.apply, &QPushButton::clicked, this, &Tfmswpolicy::bt_applyClick);
    connect(buttons.ok, &QPushButton::clicked, this, &Tfmswpolicy::bt_okClick);
    resize(std::max(680, grid_listmac_->minimumWidth() + 24), 480);
}

// Works through two toggled handlers. The second one puts the mail tick back when it is removed
// while the port box is checked; the toggled signal this causes carries true and stops there.
// Unchecking the port box leaves the mail box as it is.
void Tfmswpolicy::couple(QCheckBox* lockPort, QCheckBox* mail)
{
    // Shutting the port implies the mail: the mail box stays checked while the port box is.
    connect(lockPort, &QCheckBox::toggled, mail, [mail](bool checked) {
        if (checked)
            mail->setChecked(true);
    });
    connect(mail, &QCheckBox::toggled, lockPort, [lockPort, mail](bool checked) {
        if (!checked && lockPort->isChecked())
            mail->setChecked(true);
    });
}

// Shows the policy of the switch with this address, dropping whatever was shown before. The id and
// the list are cleared before the database is touched, so after a failed query or an unknown
// address no earlier switch's id is left for Save to write to.
void Tfmswpolicy::Load(const std::string& ip)
{
    ip_ = ip;
    st_switch_->setText(qs(ip));
    switchId_.reset();
    grid_listmac_->setRowCount(0);
    loaded_.clear();
    if (!db_)
        return;
    try {
        const auto row = db_->queryOne(kPolicySwitchQry, {{":ip", ip}});
        if (row) {
            switchId_ = row->integer("switch_id");
            // The port box has to be set before its mail box. If a previous switch left the port
            // box checked, clearing the mail box first would be undone by the coupling, and the
            // mail would stay checked for a switch that has neither.
            chk_swisport_->setChecked(row->flag("switch_isport"));
            chk_swismail_->setChecked(row->flag("switch_ismail"));
            ed_export_->setText(qs(row->text("switch_export")));
            chk_isfport_->setChecked(row->flag("switch_isfport"));
            chk_isfmail_->setChecked(row->flag("switch_isfmail"));
            auto number = [&](const char* column) -> std::int64_t {
                try {
                    return row->integer(column);
                } catch (const store::DbError&) {
                    return 0;  // not a number
                }
            };
            IE_ftx_->setValue(number("switch_tx"));
            IE_frx_->setValue(number("switch_rx"));
        }
        const store::Rows list = db_->query(kPolicyListQry, {{":ip", ip}});
        // Sized for the whole result first and cut to the rows really used after the loop. For the
        // MACs A, A, B the grid starts with three rows, fills two and ends with two; the first A
        // is the one shown.
        grid_listmac_->setRowCount(static_cast<int>(list.size()));
        // A MAC bound behind several ports comes once per binding: it is listed once.
        std::set<std::string> listed;
        int r = 0;
        for (const store::Row& entry : list) {
            if (!listed.insert(entry.text("list_devmac")).second)
                continue;
            const bool allowed = entry.flag("list_isjoin");
            auto* join = new QTableWidgetItem();
            join->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            join->setCheckState(allowed ? Qt::Checked : Qt::Unchecked);
            grid_listmac_->setItem(r, kJoin, join);
            auto* mac = new QTableWidgetItem(qs(entry.text("list_devmac")));
            // Left without the editable flag because saveListRow finds the stored entry by this
            // text. The address and name cells keep the default flags and can be edited.
            mac->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            grid_listmac_->setItem(r, kMac, mac);
            grid_listmac_->setItem(r, kIp, new QTableWidgetItem(qs(entry.text("list_devip"))));
            auto* host = new QTableWidgetItem(qs(entry.text("list_devhost")));
            host->setToolTip(host->text());  // a long name is shown whole here
            grid_listmac_->setItem(r, kHost, host);
            // Pushed once per row filled, so that index r means the same entry here and in the
            // grid. The texts are kept in the form the cells show, which is what saveListRow
            // compares.
            loaded_.push_back({allowed, qs(entry.text("list_devip")), qs(entry.text("list_devhost"))});
            ++r;
        }
        grid_listmac_->setRowCount(r);
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
    }
}

// Returns true only when everything was written. All checks come before the transaction, so a
// refused save has changed nothing in the database.
bool Tfmswpolicy::Save()
{
    if (!db_)
        return false;
    // What is being typed into a cell goes into the grid first.
    if (grid_listmac_->rowCount() > 0) {
        // Leaving the edited cell is what commits its open editor. The MAC column is the target
        // because it is read-only, so no new editor opens there.
        grid_listmac_->setCurrentCell(0, kMac);
        grid_listmac_->setFocus();
    }
    if (!switchId_) {
        PopupMessage(QStringLiteral("Switch %1 已不在登錄清單中，規則未儲存。").arg(qs(ip_)), kPopupError);
        return false;
    }
    // A mistyped threshold never becomes a policy: nothing is saved, the text stays for correcting.
    const std::optional<std::int64_t> tx = IE_ftx_->threshold();
    const std::optional<std::int64_t> rx = IE_frx_->threshold();
    // The first bad box in the order TX, RX is reported and gets the focus. Passing this loop is
    // what allows tx and rx to be dereferenced below.
    for (auto [box, value, field] : {std::tuple{IE_ftx_, tx, "TX超過"}, std::tuple{IE_frx_, rx, "RX超過"}}) {
        if (value)
            continue;
        PopupMessage(QStringLiteral("「%1」的值「%2」不是 0 到 %3 之間的十進位數字，規則未儲存。")
                         .arg(QString::fromUtf8(field), box->text())
                         .arg(std::numeric_limits<std::int64_t>::max()),
                     kPopupError);
        box->setFocus();
        box->selectAll();
        return false;
    }
    try {
        // The switch row and the list rows belong to one transaction, so an error on any row,
        // thrown out of saveListRow, also undoes the switch row, as the message in the handler
        // says.
        db_->transaction([&] {
            db_->exec(kPolicyUpdateSql, {{":isport", store::Flag{chk_swisport_->isChecked()}},
                                         {":ismail", store::Flag{chk_swismail_->isChecked()}},
                                         {":export", ed_export_->text().toStdString()},
                                         {":isfport", store::Flag{chk_isfport_->isChecked()}},
                                         {":isfmail", store::Flag{chk_isfmail_->isChecked()}},
                                         {":tx", *tx},
                                         {":rx", *rx},
                                         {":id", *switchId_}});
            for (int r = 0; r < grid_listmac_->rowCount(); ++r)
                saveListRow(r);
        });
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()) + QStringLiteral("\n\n規則未儲存，資料庫內容未變更。"));
        return false;
    }
    // What was saved is what the boxes show.
    IE_ftx_->setValue(*tx);
    IE_frx_->setValue(*rx);
    // The saved rows are the new starting point.
    for (int r = 0; r < grid_listmac_->rowCount() && r < static_cast<int>(loaded_.size()); ++r) {
        const QTableWidgetItem* join = grid_listmac_->item(r, kJoin);
        const QTableWidgetItem* ip = grid_listmac_->item(r, kIp);
        const QTableWidgetItem* host = grid_listmac_->item(r, kHost);
        loaded_[static_cast<std::size_t>(r)] = {join && join->checkState() == Qt::Checked,
                                                ip ? ip->text() : QString(), host ? host->text() : QString()};
    }
    return true;
}

// Writes one grid row if the user changed it, inside the transaction opened by Save; database
// errors are left to Save.
void Tfmswpolicy::saveListRow(int r)
{
    // A Load that broke off halfway can leave more grid rows than loaded entries; the extra rows
    // have nothing to be compared with.
    if (r >= static_cast<int>(loaded_.size()))
        return;
    const LoadedEntry& was = loaded_[static_cast<std::size_t>(r)];
    auto cell = [&](int column) {
        const QTableWidgetItem* item = grid_listmac_->item(r, column);
        return item ? item->text() : QString();
    };
    const QTableWidgetItem* joinItem = grid_listmac_->item(r, kJoin);
    const bool join = joinItem && joinItem->checkState() == Qt::Checked;
    const bool ipChanged = cell(kIp) != was.ip;
    const bool hostChanged = cell(kHost) != was.host;
    if (join == was.join && !ipChanged && !hostChanged)
        return;  // untouched: what a sweep wrote meanwhile stays
    const std::string mac = trimmed(cell(kMac));
    // The entry is read again at this moment because loaded_ may be out of date; columns the user
    // did not touch are taken from here.
    const auto stored = db_->queryOne(kListMacQry, {{":mac", mac}, {":switchip", ip_}});
    if (!stored)
        return;  // the entry is gone (the data were reset meanwhile)
    // Gives a column's current value back to the update, keeping NULL as NULL instead of turning
    // it into empty text.
    auto asStored = [&](const char* column) -> store::Param {
        const store::Value& v = stored->value(column);
        if (std::holds_alternative<std::monostate>(v))
            return std::monostate{};
        return stored->text(column);
    };
    // The update sets all three columns, so each one gets either the user's change or the value
    // stored now. If only the name was edited, an address recorded since Load is written back
    // unchanged rather than replaced by the older one in the grid.
    const store::Param joinParam = join != was.join ? store::Param(store::Flag{join}) : asStored("list_isjoin");
    db_->exec(kPolicyListUpdateSql, {{":join", joinParam},
                                     {":devip", ipChanged ? store::Param(trimmed(cell(kIp))) : asStored("list_devip")},
                                     {":devhost", hostChanged ? store::Param(trimmed(cell(kHost))) : asStored("list_devhost")},
                                     {":switchip", ip_},
                                     {":mac", mac}});
}

// The result can be ignored, since the window stays open either way.
void Tfmswpolicy::bt_applyClick() { Save(); }

void Tfmswpolicy::bt_okClick()
{
    // A failed save keeps the window open, with everything typed still in it.
    if (Save())
        accept();
}

}  // namespace tarnwick::console
