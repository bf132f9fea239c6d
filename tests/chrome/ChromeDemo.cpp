// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChromeDemo.h"

#include "chrome/ChromeArt.h"
#include "chrome/GraphicButton.h"
#include "chrome/RoundedCorners.h"
#include "chrome/Twips.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"

#include <QGridLayout>
#include <QLabel>

namespace
{

// Makes a label owned by parent in 8.25 pt Arial, bold when asked, and places it with a rectangle
// given in twips that Twips::rect turns into pixels.
QLabel* text(QWidget* parent, const QString& s, QRect twips, bool bold = false)
{
    auto* l = new QLabel(s, parent);
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(8.25);
    f.setBold(bold);
    l->setFont(f);
    l->setGeometry(Twips::rect(twips.x(), twips.y(), twips.width(), twips.height()));
    return l;
}

// Makes a picClose owned by parent, names it so it can be found by name, picks its picture by
// index and puts its top-left corner at a point given in twips; its size is left to picClose.
picClose* picture(QWidget* parent, const char* name, int index, int leftTw, int topTw)
{
    auto* p = new picClose(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setPicIndex(index);
    p->move(Twips::toPixels(QPoint(leftTw, topTw)));
    return p;
}

} // namespace

ChromeDemo::ChromeDemo(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChromeDemo"));
    setWindowTitle(QStringLiteral("Zaft"));
    setWindowIcon(ChromeArt::appIcon());
    // Every pixel position worked out below from width() and height() rests on this size, so the
    // resize has to come first.
    resize(Twips::toPixels(QSize(6615, 4200)));

    // The look, in three lines.
    fd = new frmDesigner(this);
    fd->setClient(this);
    // The designer's Quit ends the demo through fd_Quit, the same slot that OK and Cancel reach.
    connect(fd, &frmDesigner::Quit, this, &ChromeDemo::fd_Quit);

    // Title band: small logo, caption, close picture.
    picLogo = picture(this, "picLogo", 3, 120, 90);
    lblCaption =
        text(this, QStringLiteral("Zaft  \u2013  window chrome"), {480, 75, 4200, 270}, true);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    QPalette captionPal = lblCaption->palette();
    captionPal.setColor(QPalette::WindowText, Qt::white);
    lblCaption->setPalette(captionPal);
    // The left edge is 6615 - 210 - 135 = 6270 twips, counted back from the window's width in
    // twips so the close picture sits near the right end of the title band.
    picCloseButton = picture(this, "picClose", 0, 6615 - 210 - 135, 100);

    // The body: a rounded frame with a gap for its title.
    frame = new RoundedCorners(this);
    // The frame is inset 8 pixels left and right, starts 40 pixels down and stops 8 pixels above
    // the bottom (40 + 8 = 48).
    frame->setGeometry(8, 40, width() - 16, height() - 48);
    frmDelay = text(this, QStringLiteral("Hold before sending"), {600, 495, 2400, 255}, true);
    frmDelay->adjustSize();
    // The gap in the frame's top edge is the label's measured width, passed through the twip
    // conversion and back, plus 30 pixels. adjustSize must run first so that width fits the bold
    // text.
    frame->setTitleSpace(Twips::toPixels(Twips::fromPixels(frmDelay->width())) + 30);
    // The label's vertical middle sits on the frame's top edge at y 40, so the edge seems to pass
    // behind the title.
    frmDelay->move(frmDelay->x(), 40 - frmDelay->height() / 2);

    picBigLogo = picture(this, "picBigLogo", 1, 360, 900);

    struct Row {
        int pic;
        const char* name;
        const char* label;
    };
    const Row rows[] = {
        {8, "picTV", "Hold delay: 2 minutes"},
        {9, "picDispLang", "Display language: English"},
        {10, "picExclude", "Exclude list: 3 addresses"},
    };
    // Rows start at 900 twips and step by 330, giving 900, 1230 and 1560. Each label sits 360
    // twips right of its picture and 15 twips lower.
    int top = 900;
    for (const Row& r : rows) {
        picture(this, r.name, r.pic, 2700, top);
        text(this, QString::fromLatin1(r.label), {3060, top + 15, 3300, 255});
        top += 330;
    }
    const Row balloon[] = {
        {4, "picMsgInfo", "Message info"},
        {6, "picSetDelTime", "Send at 17:30"},
        {7, "picAtt", "Attachment?"},
    };
    // The balloon pictures share the top 2160 twips, at left 360, 2400 and 4440, each with its
    // label 300 twips to its right.
    int left = 360;
    for (const Row& r : balloon) {
        picture(this, r.name, r.pic, left, 2160);
        text(this, QString::fromLatin1(r.label), {left + 300, 2175, 1700, 255});
        left += 2040;
    }

    // Buttons: Hold follows Send Now 75 twips to its right whenever Send Now changes width.
    cmdSendNow = new GraphicButton(this);
    cmdSendNow->setObjectName(QStringLiteral("cmdSendNow"));
    cmdHold = new GraphicButton(this);
    cmdHold->setObjectName(QStringLiteral("cmdHold"));
    // This is connected before any caption is set, so the Resize a caption change emits already
    // moves Hold. Hold's left edge is Send Now's right edge plus 75 twips.
    connect(cmdSendNow, &GraphicButton::Resize, this, [this] {
        cmdHold->move(cmdSendNow->x() + cmdSendNow->width() + Twips::toPixels(75), cmdHold->y());
    });
    cmdSendNow->move(Twips::toPixels(QPoint(360, 2760)));
    cmdHold->move(cmdHold->x(), cmdSendNow->y());
    cmdHold->setUpDown(1);
    cmdHold->setShowHoldIcon(true);
    // The leading blanks leave room for the hold icon in front of the word.
    cmdHold->setCaption(QStringLiteral("     Hold"));
    cmdSendNow->setCaption(QStringLiteral("Send Now"));

    cmdOK = new GraphicButton(this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setCaption(QStringLiteral("OK"));
    cmdCancel = new GraphicButton(this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setUpDown(1);
    cmdCancel->setCaption(QStringLiteral("Cancel"));
    // The buttons' top leaves 300 twips plus 8 pixels under them. It reads cmdOK's height after
    // its caption is set.
    const int buttonsTop = height() - Twips::toPixels(300) - cmdOK->height() - 8;
    // Cancel is placed first because OK's position is taken from it. Cancel sits 8 pixels plus 240
    // twips from the right edge, and OK sits 120 twips to the left of Cancel.
    cmdCancel->move(width() - 8 - Twips::toPixels(240) - cmdCancel->width(), buttonsTop);
    cmdOK->move(cmdCancel->x() - Twips::toPixels(120) - cmdOK->width(), buttonsTop);
    // Send Now and Hold keep their left edges and only drop to the same top as OK and Cancel.
    cmdSendNow->move(cmdSendNow->x(), buttonsTop);
    cmdHold->move(cmdHold->x(), buttonsTop);

    connect(cmdOK, &GraphicButton::Click, this, &ChromeDemo::fd_Quit);
    connect(cmdCancel, &GraphicButton::Click, this, &ChromeDemo::fd_Quit);
}

void ChromeDemo::fd_Quit()
{
    // The signal goes out before the window closes, so its listeners run while the demo still
    // exists.
    emit quitRequested();
    close();
}

QWidget* makeArtSheet()
{
    // The sheet has no parent, so the caller owns it and must delete it.
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("ArtSheet"));
    QPalette pal = sheet->palette();
    pal.setColor(QPalette::Window, QColor(235, 235, 235));
    sheet->setPalette(pal);
    sheet->setAutoFillBackground(true);
    auto* grid = new QGridLayout(sheet);
    grid->setSpacing(14);
    // Each entry takes two grid rows: the picture at row*2 and its caption at row*2+1 directly
    // below it.
    auto add = [&](const QPixmap& pm, const QString& name, int row, int col, bool onOrange) {
        auto* img = new QLabel;
        img->setPixmap(pm);
        img->setAlignment(Qt::AlignCenter);
        if (onOrange) {
            // The pictures made for the title band, shown on its colour.
            img->setFixedSize(pm.deviceIndependentSize().toSize() + QSize(10, 10));
            img->setStyleSheet(QStringLiteral("background: #e8913a;"));
        }
        auto* cap = new QLabel(name);
        cap->setAlignment(Qt::AlignCenter);
        grid->addWidget(img, row * 2, col, Qt::AlignCenter);
        grid->addWidget(cap, row * 2 + 1, col);
    };
    for (int i = 0; i < ChromeArt::FaceCount; ++i) {
        add(ChromeArt::face(i), QStringLiteral("face %1").arg(i), 0, i, false);
    }
    add(ChromeArt::holdIcon(), QStringLiteral("hold"), 0, 4, false);
    add(ChromeArt::appIcon().pixmap(64, 64), QStringLiteral("icon"), 0, 5, false);
    for (int i = 0; i < ChromeArt::PictureCount; ++i) {
        // From grid row 1 the pictures run six to a row: picture 7 lands in row 1 + 7/6 = 2,
        // column 7 % 6 = 1. Pictures 0 and 3, the ones the title band uses, get the orange ground.
        add(ChromeArt::picture(i), QStringLiteral("pic %1").arg(i), 1 + i / 6, i % 6,
            i == 0 || i == 3);
    }
    // This sizes the sheet to its layout so that grab() renders all of it.
    sheet->adjustSize();
    return sheet;
}
