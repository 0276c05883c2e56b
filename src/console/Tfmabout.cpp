/*
 * Builds a dialog with the logo on the left and the product name, version and close button on the
 * right. Everything is set up in the constructor, and the button simply ends the dialog.
 */
#include "Tfmabout.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::console {

Tfmabout::Tfmabout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmabout"));
    setWindowTitle(QStringLiteral("關於"));
    setModal(true);
    auto* layout = new QHBoxLayout(this);

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("Image1"));
    logo->setFixedSize(160, 160);
    logo->setScaledContents(true);  // stretched to its frame
    // The format is named explicitly instead of being left to the resource's file name. If reading
    // fails, read() gives a null image, so the logo's frame stays blank and the window still
    // opens.
    QImageReader reader(QString::fromLatin1(kLogoResource), "jpeg");
    logo->setPixmap(QPixmap::fromImage(reader.read()));
    layout->addWidget(logo);

    auto* text = new QVBoxLayout();
    auto* name = new QLabel(QStringLiteral("Tarnwick"), this);
    name->setObjectName(QStringLiteral("lb_product"));
    QFont big = name->font();
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    name->setFont(big);
    text->addWidget(name);
    auto* version = new QLabel(QStringLiteral("v1.10"), this);
    version->setObjectName(QStringLiteral("lb_version"));
    text->addWidget(version);
    // The stretch takes the spare height, which keeps the button at the bottom.
    text->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("關閉"), this);
    close->setObjectName(QStringLiteral("bt_close"));
    text->addWidget(close, 0, Qt::AlignRight);
    layout->addLayout(text, 1);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    resize(380, 190);
}

}  // namespace tarnwick::console
