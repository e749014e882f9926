/*
 * Builds the whole About window in the constructor: a heading row with icon and name above a grid
 * that shows two connector drawings side by side, each over its caption. The widgets are created
 * without a parent; the layouts hand them to the dialog, which then deletes them with itself.
 */
#include "dialogs/about_dlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "dialogs/connector_picture.h"

namespace kelm {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent),
      probe_(new ConnectorPicture(probeAdapterHeaders())),
      offline_(new ConnectorPicture(offlineAdapterHeaders())) {
    setWindowTitle(QStringLiteral("About KelmProgrammer"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Without an application icon the style's computer icon takes its place.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    auto* iconLabel = new QLabel;
    // The pixel ratio keeps the icon sharp on scaled screens: at ratio 2, 40 logical pixels are 80
    // real ones.
    iconLabel->setPixmap(icon.pixmap(QSize(40, 40), devicePixelRatioF()));
    auto* name = new QLabel(QStringLiteral("KelmProgrammer"));
    QFont nameFont = name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    name->setFont(nameFont);
    auto* heading = new QHBoxLayout;
    heading->addWidget(iconLabel);
    heading->addSpacing(8);
    heading->addWidget(name);
    heading->addStretch();

    auto* pictures = new QGridLayout;
    pictures->addWidget(probe_, 0, 0);
    pictures->addWidget(offline_, 0, 1);
    auto* probeCaption = new QLabel(QStringLiteral("Schematic diagram of RU-RARI adapter"));
    auto* offlineCaption = new QLabel(QStringLiteral("Schematic diagram of DO-RERUDERURE adapter"));
    probeCaption->setAlignment(Qt::AlignCenter);
    offlineCaption->setAlignment(Qt::AlignCenter);
    pictures->addWidget(probeCaption, 1, 0);
    pictures->addWidget(offlineCaption, 1, 1);
    pictures->setHorizontalSpacing(16);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addSpacing(8);
    // Stretch 1 gives the drawings the extra height when the dialog grows.
    layout->addLayout(pictures, 1);
}

}  // namespace kelm
