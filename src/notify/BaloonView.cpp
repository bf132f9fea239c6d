// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/BaloonView.h"

#include "chrome/GraphicButton.h"
#include "chrome/RoundedCorners.h"
#include "chrome/TitleBand.h"
#include "chrome/Twips.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/mdlLang.h"
#include "notify/frmBaloon.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>

BaloonView::BaloonView(frmBaloon* worker) : QWidget(nullptr, Qt::Tool), mWorker(worker)
{
    // The dictionary knows the balloon's texts by this name.
    setObjectName(QStringLiteral("frmBaloon"));
    setWindowTitle(QStringLiteral("Zaft"));
    // A balloon never takes the keyboard away from what the user is typing.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(Twips::toPixels(QSize(WidthTwips, HeightTwips)));
    // The labels' face: Arial at the size of the buttons' captions.
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    setFont(arial);

    auto label = [this](const char* name, const QString& text, QRect geometry) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        return l;
    };
    auto link = [this, &label](const char* name, const QString& text, QRect geometry) {
        QLabel* l = label(name, text, geometry);
        l->setStyleSheet(QStringLiteral("color: #1a5fb4; text-decoration: underline;"));
        // The pointing hand tells that the text can be clicked.
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
        return l;
    };
    auto picture = [this](const char* name, int index, QPoint at) {
        return ::picClose::Place(this, name, index, at);
    };

    cmdHold = new GraphicButton(this);
    cmdHold->setObjectName(QStringLiteral("cmdHold"));
    cmdHold->setUpDown(1);
    cmdHold->setShowHoldIcon(true);
    cmdHold->setCaption(QStringLiteral("     Hold"));
    cmdHold->move(Twips::toPixels(QPoint(1320, 1530)));
    cmdSendNow = new GraphicButton(this);
    cmdSendNow->setObjectName(QStringLiteral("cmdSendNow"));
    cmdSendNow->setUpDown(0);
    cmdSendNow->setCaption(QStringLiteral("Send Now"));
    cmdSendNow->move(Twips::toPixels(QPoint(240, 1530)));

    RoundedCorners = new ::RoundedCorners(this);
    RoundedCorners->setObjectName(QStringLiteral("RoundedCorners"));
    RoundedCorners->setGeometry(Twips::rect(120, 480, WidthTwips - 240, HeightTwips - 600));

    lblSetDelTime = link("lblSetDelTime", QStringLiteral("Set delivery time"),
                         Twips::rect(2760, 1560, 1540, 210));
    picSetDelTime = picture("picSetDelTime", 6, Twips::toPixels(QPoint(2460, 1530)));
    lblAttach = link("lblAttach", QStringLiteral("Attachment?"), Twips::rect(2760, 990, 1540, 210));
    picAtt = picture("picAtt", 7, Twips::toPixels(QPoint(2400, 960)));

    midline = new QFrame(this);
    midline->setObjectName(QStringLiteral("midline"));
    midline->setFrameShape(QFrame::HLine);
    midline->setFrameShadow(QFrame::Sunken);
    midline->setGeometry(Twips::rect(240, 1380, WidthTwips - 480, 30));

    picMsgInfo = picture("picMsgInfo", 4, Twips::toPixels(QPoint(240, 960)));
    const TitleBand band = TitleBand::Place(this, QRect(600, 75, 3000, 270));
    picLogo = band.picLogo;
    lblCaption = band.lblCaption;
    picClose = band.picClose;
    const QFont bold = lblCaption->font();
    lblMsgInfo =
        link("lblMsgInfo", QStringLiteral("Message Info"), Twips::rect(620, 990, 1700, 210));
    lblMsg = label("lblMsg", QStringLiteral("Your Message will be sent in:"),
                   Twips::rect(240, 600, WidthTwips - 480, 300));
    lblMsg->setFont(bold);

    if (mWorker) {
        connect(cmdSendNow, &GraphicButton::Click, mWorker, &frmBaloon::cmdSendNow_Click);
        connect(cmdHold, &GraphicButton::Click, mWorker, &frmBaloon::cmdHold_Click);
    }
    connect(cmdSendNow, &GraphicButton::Resize, this, &BaloonView::PlaceHoldButton);

    fd = new frmDesigner(this);
    fd->setClient(this);
    fd->setToolWindow(true);
    connect(fd, &frmDesigner::Quit, this, [this] {
        if (mWorker) {
            mWorker->fd_Quit();
        } else {
            hide();
        }
    });
    lblCaption->setText(windowTitle());
    PlaceHoldButton();
    LayoutLabels();
}

BaloonView::~BaloonView() = default;

void BaloonView::ReDesign()
{
    mdlLang::TranslateForm(this);
    lblCaption->setText(windowTitle());
    PlaceHoldButton();
    LayoutLabels();
}

void BaloonView::ForceResize()
{
    if (fd) {
        fd->ForceResize();
    }
}

void BaloonView::SetCountdown(const QString& text)
{
    // Only the countdown changes from tick to tick; its label keeps its width, so nothing
    // else needs laying out.
    if (lblMsg->text() != text) {
        lblMsg->setText(text);
    }
}

void BaloonView::SetMessageInfo(const QString& toolTip)
{
    lblMsgInfo->setToolTip(toolTip);
}

void BaloonView::LayoutLabels()
{
    lblCaption->setText(windowTitle());
    mdlLang::SetLeft(lblMsg, Twips::toPixels(240));
    mdlLang::SetLeft(lblMsgInfo, Twips::toPixels(620));
    lblMsgInfo->adjustSize();
    mdlLang::SetLeft(lblMsgInfo, Twips::toPixels(620));
    lblAttach->adjustSize();
    mdlLang::SetLeft(lblAttach, Twips::toPixels(2760));
    mdlLang::SetLeft(lblCaption, Twips::toPixels(600));

    // The delivery-time link takes one line when it fits 1540 twips, else two.
    lblSetDelTime->setWordWrap(false);
    lblSetDelTime->adjustSize();
    lblSetDelTime->resize(lblSetDelTime->width(), Twips::toPixels(210));
    if (lblSetDelTime->width() > Twips::toPixels(1540)) {
        lblSetDelTime->setWordWrap(true);
        lblSetDelTime->resize(Twips::toPixels(1540), Twips::toPixels(440));
    }
    mdlLang::SetLeft(lblSetDelTime, Twips::toPixels(2760));
}

void BaloonView::PlaceHoldButton()
{
    // The Hold button follows Send Now when a caption changes its width.
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    const auto lead = [this, mirrored](const QWidget* w) {
        return mirrored ? width() - w->x() - w->width() : w->x();
    };
    const int holdLead = lead(cmdSendNow) + cmdSendNow->width() + Twips::toPixels(75);
    mdlLang::SetLeft(cmdHold, holdLead);
    // Long captions push the Hold button into the clock beside the delivery-time link;
    // the clock then gives way (the link says what it does on its own).
    picSetDelTime->setVisible(holdLead + cmdHold->width() + Twips::toPixels(90) <=
                              lead(picSetDelTime));
}

bool BaloonView::eventFilter(QObject* watched, QEvent* event)
{
    if (mWorker && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == lblAttach) {
            mWorker->lblAttach_Click();
            return true;
        }
        if (watched == lblMsgInfo) {
            mWorker->lblMsgInfo_Click();
            return true;
        }
        if (watched == lblSetDelTime) {
            mWorker->lblSetDelTime_Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BaloonView::closeEvent(QCloseEvent* event)
{
    // Closing the window (the window manager's close, Alt+F4) only hides the balloon: its
    // mail counts down invisibly. The manager takes the window back.
    event->ignore();
    if (mWorker) {
        mWorker->fd_Quit();
    } else {
        hide();
    }
}
