/*
 * Builds the button row shared by settings windows, wires only the cancel button and hands the
 * other two back for the caller to connect.
 */
#include "DialogButtons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace tarnwick::console {

ApplyOkCancel addApplyOkCancel(QDialog& dialog, QBoxLayout& layout)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto button = [&](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, &dialog);
        b->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default unless told otherwise.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    // Braces evaluate left to right, which fixes the order of the buttons on screen.
    ApplyOkCancel row{button("bt_apply", QStringLiteral("套用")), button("bt_ok", QStringLiteral("確定"))};
    QPushButton* cancel = button("bt_cancel", QStringLiteral("取消"));
    layout.addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    return row;
}

}  // namespace tarnwick::console
