#include "PopupMessage.h"

#include "Tfmtarnwick.h"

#include <QMessageBox>
#include <QPushButton>

namespace tarnwick::console {

int PopupMessage(const QString& message, int kind)
{
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(message);
    switch (kind) {
    case kPopupQuestion:
        box.setWindowTitle(QStringLiteral("確認"));
        box.setIcon(QMessageBox::Question);
        break;
    case kPopupInformation:
        box.setWindowTitle(QStringLiteral("訊息"));
        box.setIcon(QMessageBox::Information);
        break;
    case kPopupError:
        box.setWindowTitle(QStringLiteral("錯誤"));
        box.setIcon(QMessageBox::Critical);
        break;
    case kPopupWarning:
        box.setWindowTitle(QStringLiteral("警告"));
        box.setIcon(QMessageBox::Warning);
        break;
    default:
        box.setWindowTitle(QStringLiteral("停止"));
        box.setIcon(QMessageBox::Critical);
        break;
    }
    if (kind == kPopupQuestion) {
        QPushButton* yes = box.addButton(QMessageBox::Yes);
        QPushButton* no = box.addButton(QMessageBox::No);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? kPopupYes : kPopupNo;
    }
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return kPopupOk;
}

void showDatabaseError(QWidget* parent, const QString& libraryText)
{
    QMessageBox box(QMessageBox::Critical, mainCaption(), libraryText, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace tarnwick::console
