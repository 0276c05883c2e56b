#include "Tfmswpolicy.h"

#include "DialogButtons.h"
#include "PopupMessage.h"
#include "SettingsStatements.h"
#include "TextField.h"
#include "Tfmtarnwick.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace tarnwick::console {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string trimmed(const QString& text) { return std::string(TrimBlanks(text.toStdString())); }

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

NumberBox::NumberBox(QWidget* parent) : QLineEdit(parent) { setText(QStringLiteral("0")); }

double NumberBox::value() const
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text().trimmed(), &ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

void NumberBox::setValue(std::int64_t value) { setText(QString::number(value)); }

std::int64_t NumberBox::roundedValue() const
{
    const double v = value();
    // nearbyint rounds by the current mode: to nearest, a half to even.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    std::fesetround(mode);
    if (!(r >= -9.2e18 && r <= 9.2e18))
        return 0;
    return static_cast<std::int64_t>(r);
}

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
    // The design widths, for a 13-pixel font; they grow with the real font, and
    // the MAC column always holds a whole MAC address.
    const double scale = std::max(1.0, fontMetrics().height() / 16.0);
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

    couple(chk_isfport_, chk_isfmail_);
    couple(chk_swisport_, chk_swismail_);
    connect(buttons.apply, &QPushButton::clicked, this, &Tfmswpolicy::bt_applyClick);
    connect(buttons.ok, &QPushButton::clicked, this, &Tfmswpolicy::bt_okClick);
    resize(std::max(680, grid_listmac_->minimumWidth() + 24), 480);
}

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

void Tfmswpolicy::Load(const std::string& ip)
{
    ip_ = ip;
    st_switch_->setText(qs(ip));
    switchId_.reset();
    grid_listmac_->setRowCount(0);
    if (!db_)
        return;
    try {
        const auto row = db_->queryOne(kPolicySwitchQry, {{":ip", ip}});
        if (row) {
            switchId_ = row->integer("switch_id");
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
        grid_listmac_->setRowCount(static_cast<int>(list.size()));
        for (int r = 0; r < static_cast<int>(list.size()); ++r) {
            const store::Row& entry = list[static_cast<std::size_t>(r)];
            auto* join = new QTableWidgetItem();
            join->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            join->setCheckState(entry.flag("list_isjoin") ? Qt::Checked : Qt::Unchecked);
            grid_listmac_->setItem(r, kJoin, join);
            auto* mac = new QTableWidgetItem(qs(entry.text("list_devmac")));
            mac->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            grid_listmac_->setItem(r, kMac, mac);
            grid_listmac_->setItem(r, kIp, new QTableWidgetItem(qs(entry.text("list_devip"))));
            auto* host = new QTableWidgetItem(qs(entry.text("list_devhost")));
            host->setToolTip(host->text());  // a long name is shown whole here
            grid_listmac_->setItem(r, kHost, host);
        }
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
    }
}

bool Tfmswpolicy::Save()
{
    if (!db_)
        return false;
    // What is being typed into a cell goes into the grid first.
    if (grid_listmac_->rowCount() > 0) {
        grid_listmac_->setCurrentCell(0, kMac);
        grid_listmac_->setFocus();
    }
    if (!switchId_) {
        PopupMessage(QStringLiteral("Switch %1 已不在登錄清單中，規則未儲存。").arg(qs(ip_)), kPopupError);
        return false;
    }
    try {
        db_->exec(kPolicyUpdateSql, {{":isport", store::Flag{chk_swisport_->isChecked()}},
                                     {":ismail", store::Flag{chk_swismail_->isChecked()}},
                                     {":export", ed_export_->text().toStdString()},
                                     {":isfport", store::Flag{chk_isfport_->isChecked()}},
                                     {":isfmail", store::Flag{chk_isfmail_->isChecked()}},
                                     {":tx", IE_ftx_->roundedValue()},
                                     {":rx", IE_frx_->roundedValue()},
                                     {":id", *switchId_}});
        for (int r = 0; r < grid_listmac_->rowCount(); ++r) {
            auto text = [&](int column) {
                const QTableWidgetItem* item = grid_listmac_->item(r, column);
                return item ? trimmed(item->text()) : std::string();
            };
            const QTableWidgetItem* join = grid_listmac_->item(r, kJoin);
            db_->exec(kPolicyListUpdateSql, {{":join", store::Flag{join && join->checkState() == Qt::Checked}},
                                             {":devip", text(kIp)},
                                             {":devhost", text(kHost)},
                                             {":switchip", ip_},
                                             {":mac", text(kMac)}});
        }
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void Tfmswpolicy::bt_applyClick() { Save(); }

void Tfmswpolicy::bt_okClick()
{
    // A failed save keeps the window open, with everything typed still in it.
    if (Save())
        accept();
}

}  // namespace tarnwick::console
