/*
 * Asks for confirmation and then empties the recorded-data tables in one transaction. Whichever
 * way the dialog is closed through done(), the main window reloads its selected switch, even if
 * nothing was cleared.
 */
#include "Tfmdatainit.h"

#include "Database.h"
#include "PopupMessage.h"
#include "SettingsStatements.h"
#include "Tfmtarnwick.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::console {

// The connection is taken once here and may be null; bt_clearClick checks for that after the
// question.
Tfmdatainit::Tfmdatainit(Tfmtarnwick& main) : QDialog(&main), main_(main), db_(main.connection())
{
    setObjectName(QStringLiteral("fmdatainit"));
    setWindowTitle(QStringLiteral("資料初始"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* clear = new QPushButton(QStringLiteral("清除所有資料"), this);
    clear->setObjectName(QStringLiteral("bt_clear"));
    QFont large = clear->font();
    large.setPointSize(large.pointSize() * 2);
    large.setBold(true);
    clear->setFont(large);
    clear->setMinimumHeight(QFontMetrics(large).height() * 2);
    // Without this a QDialog could make the button its default, and Enter would start the
    // clearing.
    clear->setAutoDefault(false);
    layout->addWidget(clear);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("關閉"), this);
    close->setObjectName(QStringLiteral("bt_close"));
    close->setAutoDefault(false);
    row->addWidget(close);
    layout->addLayout(row);
    connect(clear, &QPushButton::clicked, this, &Tfmdatainit::bt_clearClick);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    resize(340, 150);
}

void Tfmdatainit::bt_clearClick()
{
    if (PopupMessage(QStringLiteral("是否清除所有資料?"), kPopupQuestion) != kPopupYes)
        return;
    if (!db_)
        return;
    // All seven tables are emptied together, or none is.
    try {
        db_->transaction([this] {
            for (const char* sql : kDataResetSql)
                db_->exec(sql);
            // These tables may be absent in an older file, and a delete on a missing table would
            // throw and undo the deletes before it, so each is looked up first. The SNMPv3 users
            // in mv_swusm_tbl are not in this list and stay.
            for (const auto& record : kDataResetRecordsSql)
                if (db_->queryOne(kTableExistsQry, {{":name", std::string(record.table)}}))
                    db_->exec(record.sql);
        });
    } catch (const store::DbError& e) {
        // The message adds that nothing was cleared, which holds because the exception leaves the
        // transaction before it commits.
        showDatabaseError(this, QString::fromUtf8(e.what()) + QStringLiteral("\n\n資料未清除，所有資料維持不變。"));
    }
}

void Tfmdatainit::done(int result)
{
    // The views of the selected switch show the emptied tables.
    if (main_.switchCount() > 0)
        main_.listname_ipClick();
    // The base call comes last: it hides the dialog and reports the result once the main window
    // has been refreshed.
    QDialog::done(result);
}

}  // namespace tarnwick::console
