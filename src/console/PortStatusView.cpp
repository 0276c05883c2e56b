#include "PortStatusView.h"

#include "Credentials.h"
#include "Database.h"
#include "GridModel.h"
#include "Tfmtarnwick.h"
#include "ViewQueries.h"
#include "PlainWords.h"
#include "PopupMessage.h"
#include "ProcessToolRunner.h"
#include "UsmSettings.h"
#include "SwitchSecurity.h"
#include "TextField.h"

#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarnwick::console {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The longest link state name (IF-MIB ifOperStatus); the state column holds it whole.
const char* const kLongestPortState = "lowerLayerDown";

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

}  // namespace

int PortStatusView::px(int designPixels) const { return scaledPixels(designPixels, scale_); }

PortStatusView::PortStatusView(Tfmtarnwick& owner, double scale, QWidget* parent)
    : QWidget(parent), owner_(owner), scale_(scale), port_Status_Qry_(kPortStatusQry)
{
    auto* page = this;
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
    setUpViewGrid(wwDBGrid3_, portModel_, scale_);
    {
        const int state = portModel_->columnOf("sww_port_status");
        const int margin = wwDBGrid3_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, wwDBGrid3_) + 1;
        const int longest = QFontMetrics(wwDBGrid3_->font()).horizontalAdvance(QString::fromLatin1(kLongestPortState));
        wwDBGrid3_->setColumnWidth(state, std::max(wwDBGrid3_->columnWidth(state), longest + 2 * margin + px(4)));
    }
    layout->addWidget(wwDBGrid3_, 1);

    connect(wwDBGrid3_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { port_Status_QryAfterScroll(current.isValid() ? current.row() : -1); });
    connect(bt_exblock_, &QPushButton::clicked, this, &PortStatusView::bt_exblockClick);
}

void PortStatusView::openPortStatus(const std::string& ip)
{
    bt_exblock_->setEnabled(false);
    port_Status_Qry_.setParam("ip", ip);
    reopenQuery(*owner_.connection(), port_Status_Qry_, portModel_);
    port_Status_QryAfterOpen();
}

void PortStatusView::port_Status_QryAfterOpen()
{
    if (port_Status_Qry_.rows().empty()) {
        bt_exblock_->setEnabled(false);
        return;
    }
    wwDBGrid3_->setCurrentIndex(portModel_->index(0, 0));
    port_Status_QryAfterScroll(0);
}

void PortStatusView::port_Status_QryAfterScroll(int row)
{
    const store::Row* current = portModel_->row(row);
    bt_exblock_->setEnabled(current && current->flag("sww_port_isblock"));
}

void PortStatusView::bt_exblockClick()
{
    const QModelIndex index = wwDBGrid3_->currentIndex();
    const store::Row* row = index.isValid() ? portModel_->row(index.row()) : nullptr;
    const auto ip = owner_.selectedSwitch();
    if (!owner_.connection() || !row || !ip)
        return;
    const std::string portId(TrimBlanks(row->text("sww_port_id")));
    owner_.guarded([&] {
        const std::int64_t portRow = row->integer("sww_id");
        const auto sw = owner_.connection()->queryOne(kSwitchSetQry, {{":ip", *ip}});
        if (!sw) {
            PopupMessage(QStringLiteral("找不到 Switch %1 的設定，無法解除封鎖。").arg(qs(*ip)), kPopupError);
            return;
        }
        // The write community, or the switch's SNMPv3 write user (its read user when it has none).
        std::optional<snmp::SnmpSecurity> security;
        try {
            const store::Credentials credentials(owner_.credentialKeyPath());
            security = store::writeSecurity(*owner_.connection(), credentials, *sw);
        } catch (const store::CredentialError& e) {
            PopupMessage(QStringLiteral("無法讀取 Switch %1 的 SNMP 寫入密碼，未解除封鎖：\n%2")
                             .arg(qs(*ip), QString::fromUtf8(e.what())),
                         kPopupError);
            return;
        } catch (const store::StoredSecurityError& e) {
            PopupMessage(QStringLiteral("Switch %1 的 SNMPv3 使用者設定無法使用，未解除封鎖；請在 Switch IP資訊 中重新設定：\n%2")
                             .arg(qs(*ip), QString::fromUtf8(e.what())),
                         kPopupError);
            return;
        }
        // The flag is cleared once the switch took the port up: a set that fails
        // leaves the port red and "解除封鎖" at hand for another try.
        startSetTool(*security, SwitchAddress(sw->text("switch_ip")), portId, qs(row->text("sww_port_int")), portRow);
    });
}

void PortStatusView::clearBlockedFlag(std::int64_t portRow)
{
    if (store::Database* db = owner_.connection())
        db->exec(kClearBlockSql, {{":isblock", store::Flag{false}}, {":sww_id", portRow}});
}

void PortStatusView::startSetTool(const snmp::SnmpSecurity& security, const std::string& host, const std::string& portId,
                               const QString& port, std::int64_t portRow)
{
    // Started and not waited for; how it ends is told in the status bar. The
    // community goes to the tool on its standard input, never on its command
    // line, which every local user can read.
    const std::vector<std::string> arguments = snmp::ProcessToolRunner::setArguments(
        owner_.toolFolder(), security, host, kAdminStatusOid + portId, "integer", "1", STDIN_FILENO);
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
    owner_.statusBar()->showMessage(QStringLiteral("%1 解除封鎖中…").arg(where));
    // The user whose refusal the tool's exit status may tell.
    const QString user = security.isUsm() ? qs(security.user().name) : QString();
    connect(tool, &QProcess::finished, this,
            [this, tool, where, portRow, user](int exitCode, QProcess::ExitStatus status) {
        tool->setProperty(kUnblockedRow, QVariant());  // reported here, not again when the window goes
        tool->deleteLater();
        const QString reason = toolReason(*tool);
        if (status != QProcess::NormalExit) {
            owner_.statusBar()->showMessage(QStringLiteral("%1 解除封鎖失敗：oidpoke 異常結束%2")
                                         .arg(where, reason.isEmpty() ? QString() : QStringLiteral("（%1）").arg(reason)));
            return;
        }
        if (const auto refused = snmp::usmFailureOfExitStatus(exitCode); refused && !user.isEmpty()) {
            owner_.statusBar()->showMessage(QStringLiteral("%1 解除封鎖失敗：%2")
                                                .arg(where, withDetail(usmFailureSentence(*refused, user), reason, true)));
            return;
        }
        if (exitCode != 0) {
            // The common failures in the administrator's words, the tool's own after them.
            owner_.statusBar()->showMessage(QStringLiteral("%1 解除封鎖失敗：%2")
                                         .arg(where, reason.isEmpty() ? QStringLiteral("oidpoke 結束碼 %1").arg(exitCode)
                                                                      : withDetail(switchFailureSentence(reason), reason, true)));
            return;
        }
        const bool cleared = owner_.guarded([&] {
            clearBlockedFlag(portRow);
            reopenQuery(*owner_.connection(), port_Status_Qry_, portModel_);
            port_Status_QryAfterOpen();
        });
        owner_.statusBar()->showMessage(cleared ? QStringLiteral("%1 已解除封鎖：oidpoke 執行成功").arg(where)
                                         : QStringLiteral("%1 已在交換器上啟用，但封鎖標記未能清除").arg(where));
    });
    connect(tool, &QProcess::errorOccurred, this, [this, tool, where](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tool->setProperty(kUnblockedRow, QVariant());  // never ran: the port stays flagged
        owner_.statusBar()->showMessage(QStringLiteral("%1 解除封鎖失敗：無法執行 oidpoke（%2）").arg(where, tool->errorString()));
        tool->deleteLater();
    });
    tool->start();
    const std::string secret = snmp::ProcessToolRunner::toolSecret(security);
    tool->write(secret.data(), static_cast<qint64>(secret.size()));
    tool->closeWriteChannel();
}


void PortStatusView::refresh()
{
    reopenQuery(*owner_.connection(), port_Status_Qry_, portModel_);
    port_Status_QryAfterOpen();
}

void PortStatusView::finishSetTools()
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

}  // namespace tarnwick::console
