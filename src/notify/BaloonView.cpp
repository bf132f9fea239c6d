// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/BaloonView.h"

#include "chrome/GraphicButton.h"
#include "chrome/LinkLabel.h"
#include "chrome/RoundedCorners.h"
#include "chrome/TitleBand.h"
#include "chrome/Twips.h"
#include "chrome/WindowKeys.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/mdlLang.h"
#include "notify/frmBaloon.h"
#include "notify/mdlUtils.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QRegularExpression>
#include <QTextLayout>
#include <QToolTip>
#include <QWindow>

#include <algorithm>

namespace
{

// What assistive technology sees of a balloon: a notification named by its mail (subject and
// countdown), its controls in the order they are read on the screen (title band, countdown,
// Message Info and Attachment?, then Send Now, Hold and Set delivery time), without the
// divider and the drawn rim, which say nothing.
class BaloonAccessible : public QAccessibleWidget
{
public:
    explicit BaloonAccessible(BaloonView* view) : QAccessibleWidget(view, QAccessible::Notification)
    {
    }

    int childCount() const override { return int(order().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> list = order();
        return index >= 0 && index < list.size()
                   ? QAccessible::queryAccessibleInterface(list[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(order().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    QList<QWidget*> order() const
    {
        const auto* v = static_cast<const BaloonView*>(widget());
        QList<QWidget*> list;
        for (QWidget* w : v->ReadingOrder()) {
            if (w && !w->isHidden()) {
                list << w;
            }
        }
        return list;
    }
};

QAccessibleInterface* BaloonFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("BaloonView")) {
        return new BaloonAccessible(static_cast<BaloonView*>(object));
    }
    return nullptr;
}

} // namespace

BaloonView::BaloonView(frmBaloon* worker) : QWidget(nullptr, Qt::Tool), mWorker(worker)
{
    static const bool described = [] {
        QAccessible::installFactory(BaloonFactory);
        return true;
    }();
    Q_UNUSED(described);
    // The dictionary knows the balloon's texts by this name.
    setObjectName(QStringLiteral("frmBaloon"));
    setWindowTitle(QStringLiteral("Zaft"));
    // A balloon never takes the keyboard away from what the user is typing: not when it
    // appears, and not when the window in use goes and the window manager looks for the next
    // one to activate (see AllowFocus).
    setAttribute(Qt::WA_ShowWithoutActivating);
    mdlUtils::SetTakesFocus(this, false);
    // A balloon is never the active window unless the user goes to it, and Qt shows tool
    // tips only in the active window: without this its Message Info never showed.
    setAttribute(Qt::WA_AlwaysShowToolTips);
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
    auto link = [this](const char* name, const QString& text, QRect geometry) {
        auto* l = new LinkLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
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
    // The subject beside the caption, in the body's weight: in the band's dark ink, since
    // white text of that weight on the light orange band could hardly be read.
    lblSubject = label("lblSubject", QString(), lblCaption->geometry());
    QFont subjectFont = lblCaption->font();
    subjectFont.setBold(false);
    lblSubject->setFont(subjectFont);
    lblSubject->setStyleSheet(QStringLiteral("color: %1;").arg(TitleBand::Ink.name()));
    // Its tool tip and that of Message Info are placed by ShowTip.
    lblMsgInfo->installEventFilter(this);
    lblSubject->installEventFilter(this);

    if (mWorker) {
        connect(cmdSendNow, &GraphicButton::Click, mWorker, &frmBaloon::cmdSendNow_Click);
        connect(cmdHold, &GraphicButton::Click, mWorker, &frmBaloon::cmdHold_Click);
        connect(lblAttach, &LinkLabel::Click, mWorker, &frmBaloon::lblAttach_Click);
        connect(lblMsgInfo, &LinkLabel::Click, mWorker, &frmBaloon::lblMsgInfo_Click);
        connect(lblSetDelTime, &LinkLabel::Click, mWorker, &frmBaloon::lblSetDelTime_Click);
    }
    // The keyboard: the actions first, then the links, the close picture last. The window
    // starts with Hold, not Send Now: Show All hands it the keyboard while the user may still
    // be typing elsewhere, and a stray Return must never send the mail the delay is there to
    // catch (at worst it parks it). Escape hides the balloon as its close picture does.
    QWidget* chain[] = {cmdSendNow, cmdHold, lblMsgInfo, lblAttach, lblSetDelTime, picClose};
    for (size_t i = 1; i < std::size(chain); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
    cmdHold->setFocus();
    WindowKeys::SetDialogButtons(this, nullptr, picClose);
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
    DescribeControls();
}

BaloonView::~BaloonView() = default;

void BaloonView::ReDesign()
{
    mdlLang::TranslateForm(this);
    lblCaption->setText(windowTitle());
    PlaceHoldButton();
    LayoutLabels();
    DescribeControls();
    NameForAssistiveTechnology();
}

void BaloonView::ForceResize()
{
    if (fd) {
        fd->ForceResize();
    }
}

namespace
{

// The stretches of a countdown a listener is told about: each whole minute, then the last
// minute, the last half minute and the last ten seconds.
int Stretch(qint64 secondsLeft)
{
    if (secondsLeft >= 60) {
        return 3 + int(std::min<qint64>(secondsLeft / 60, 1 << 30));
    }
    return secondsLeft >= 30 ? 2 : secondsLeft >= 10 ? 1 : 0;
}

// A countdown line without its figures: what changes with the language or the state.
QString Words(const QString& countdown)
{
    QString words = countdown;
    words.remove(QRegularExpression(QStringLiteral("[0-9:]")));
    return words.simplified();
}

} // namespace

void BaloonView::SetCountdown(const QString& text, qint64 secondsLeft)
{
    // Only the countdown changes from tick to tick; its label keeps its width, so nothing
    // else needs laying out.
    if (lblMsg->text() == text) {
        return;
    }
    lblMsg->setText(text);
    // The label tells each new text to whoever reads it. The window's name is what a screen
    // reader speaks of the balloon when its name changes, so it takes the countdown only in
    // a new stretch or with new words (language, state): a listener hears how long is left
    // now and then, not a number every second.
    const int stretch = Stretch(secondsLeft);
    if (mToldCountdown.isEmpty() || stretch != mToldStretch ||
        Words(text) != Words(mToldCountdown)) {
        mToldCountdown = text;
        mToldStretch = stretch;
        NameForAssistiveTechnology();
    }
}

QList<QWidget*> BaloonView::ReadingOrder() const
{
    return {picLogo, lblCaption, lblSubject, picClose, lblMsg,        picMsgInfo,   lblMsgInfo,
            picAtt,  lblAttach,  cmdSendNow, cmdHold,  picSetDelTime, lblSetDelTime};
}

void BaloonView::NameForAssistiveTechnology()
{
    // Which mail and how long it still waits: what the window is, in one line.
    QStringList parts;
    parts << (mSubject.isEmpty() ? windowTitle() : mSubject);
    if (!mToldCountdown.isEmpty()) {
        parts << mToldCountdown.simplified();
    }
    const QString name = parts.join(QStringLiteral(", "));
    if (accessibleName() != name) {
        setAccessibleName(name);
    }
}

void BaloonView::SetMessageInfo(const QString& toolTip)
{
    lblMsgInfo->setToolTip(toolTip);
    lblSubject->setToolTip(toolTip);
    // Assistive technology reads which mail it is as the description of the window and of
    // the countdown (a label reports each new text of its own, so the countdown is heard as
    // it changes).
    setAccessibleDescription(toolTip);
    lblMsg->setAccessibleDescription(toolTip);
}

void BaloonView::SetSubject(const QString& subject)
{
    // One line: a subject's line breaks and tabs would break the band.
    mSubject = subject.simplified();
    lblSubject->setAccessibleName(mSubject);
    PlaceSubject();
    NameForAssistiveTechnology();
}

void BaloonView::PlaceSubject()
{
    // From a little after the caption's text to a little before the close picture, measured
    // from the leading edge (the right one in a right-to-left language).
    const int captionEnd =
        Twips::toPixels(600) + lblCaption->fontMetrics().horizontalAdvance(lblCaption->text());
    const int start = captionEnd + Twips::toPixels(150);
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    const int closeLead = mirrored ? width() - picClose->x() - picClose->width() : picClose->x();
    const int room = std::max(0, closeLead - Twips::toPixels(120) - start);
    lblSubject->resize(room, lblCaption->height());
    lblSubject->move(lblSubject->x(), lblCaption->y());
    mdlLang::SetLeft(lblSubject, start);
    lblSubject->setText(lblSubject->fontMetrics().elidedText(mSubject, Qt::ElideRight, room));
    lblSubject->setVisible(!mSubject.isEmpty() && room > 0);
}

void BaloonView::AllowFocus(bool on)
{
    mFocusAllowed = on;
    mdlUtils::SetTakesFocus(this, on);
}

void BaloonView::TakeFocus()
{
    if (!isVisible()) {
        return;
    }
    AllowFocus(true);
    raise();
    activateWindow();
    if (!focusWidget() || focusWidget() == this) {
        cmdHold->setFocus();
    }
}

QString BaloonView::TipText(const QString& text, const QFont& font, int maxWidth, int maxLines)
{
    // No line holds more characters than fit its width at one pixel each, so the rest of a
    // huge text is never laid out.
    const QString shown = text.left(qsizetype(maxWidth) * maxLines);
    const QFontMetrics metrics(font);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(maxWidth);
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart(), qsizetype(maxWidth));
            lines << metrics.elidedText(rest.simplified(), Qt::ElideRight, maxWidth);
            break;
        }
        lines << shown.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.size() < maxLines && shown.size() < text.size()) {
        // The cut fell inside what the lines hold: its end shows that text is missing.
        lines.last() = metrics.elidedText(lines.last() + QChar(0x2026), Qt::ElideRight, maxWidth);
    }
    return lines.join(QLatin1Char('\n'));
}

void BaloonView::ShowTip(QWidget* over, QPoint globalPos)
{
    if (over->toolTip().isEmpty()) {
        QToolTip::hideText();
        return;
    }
    const QString text = TipText(over->toolTip(), QToolTip::font());
    mTipSource = over->toolTip();
    // Qt puts the tip under the pointer, on the buttons; it is moved away at once.
    QToolTip::showText(globalPos, text, over, over->rect());
    auto* tip = over->findChild<QLabel*>(QStringLiteral("qtooltip_label"));
    if (!tip || !tip->isVisible()) {
        return;
    }
    if (tip != mTip) {
        // The tip takes its final size only once it is polished on the screen: it is placed
        // again whenever its size changes.
        mTip = tip;
        tip->installEventFilter(this);
    }
    PlaceTip();
}

QList<QRect> BaloonView::ButtonRects() const
{
    QList<QRect> rects;
    for (const QWidget* w : {static_cast<const QWidget*>(cmdSendNow),
                             static_cast<const QWidget*>(cmdHold),
                             static_cast<const QWidget*>(lblSetDelTime),
                             static_cast<const QWidget*>(picSetDelTime)}) {
        if (w->isVisible()) {
            rects << QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        }
    }
    return rects;
}

void BaloonView::PlaceTip()
{
    if (!mTip || !mTip->isVisible() || mPlacingTip) {
        return;
    }
    mPlacingTip = true;
    QLabel* tip = mTip;
    // Every balloon's buttons on the screen, this one's and its neighbours' in the grid: the
    // tip covers none of them.
    QList<QRect> buttons;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<BaloonView*>(w); view && view->isVisible()) {
            buttons += view->ButtonRects();
        }
    }
    const QRect balloon = frameGeometry();
    const QRect area = screen() ? screen()->availableGeometry() : balloon;
    const int gap = 2;
    const int buttonsTop = std::min(cmdSendNow->y(), cmdHold->y()) + balloon.top();
    const auto fits = [&](const QRect& r) {
        if (!area.contains(r)) {
            return false;
        }
        return std::none_of(buttons.begin(), buttons.end(),
                            [&](const QRect& b) { return b.intersects(r); });
    };
    const QString full = mTipSource;
    const int maxLines = std::max(1, int(tip->text().count(QLatin1Char('\n'))) + 1);
    QPoint chosen(-1, -1);
    // Fewer lines when no place is free for the whole text: a full grid leaves a strip of
    // about eight lines between one row's buttons and the next.
    for (int lines = maxLines; lines >= 1 && chosen.x() < 0; --lines) {
        if (lines < maxLines && !full.isEmpty()) {
            tip->setText(TipText(full, tip->font(), 480, lines));
            tip->adjustSize();
        }
        const QSize size = tip->frameSize();
        const int lead = layoutDirection() == Qt::RightToLeft ? balloon.right() + 1 - size.width()
                                                              : balloon.left();
        const int trail = layoutDirection() == Qt::RightToLeft ? balloon.left()
                                                               : balloon.right() + 1 - size.width();
        // Above the balloon, below it, then over its own upper part (title and countdown),
        // just above its buttons.
        for (const int y : {balloon.top() - gap - size.height(), balloon.bottom() + 1 + gap,
                            buttonsTop - gap - size.height()}) {
            for (int x : {lead, trail}) {
                x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
                if (fits(QRect(QPoint(x, y), size))) {
                    chosen = QPoint(x, y);
                    break;
                }
            }
            if (chosen.x() >= 0) {
                break;
            }
        }
    }
    if (chosen.x() < 0) {
        // Nowhere free (a screen smaller than a balloon): above it, as before.
        const QSize size = tip->frameSize();
        chosen = QPoint(std::clamp(balloon.left(), area.left(),
                                   std::max(area.left(), area.right() + 1 - size.width())),
                        std::max(area.top(), balloon.top() - gap - size.height()));
    }
    tip->move(chosen);
    mPlacingTip = false;
}

void BaloonView::DescribeControls()
{
    // Buttons and links are named by their captions (ChromeAccessible); the pictures beside
    // the links carry the links' texts, the logo the program's name.
    picMsgInfo->setAccessibleName(lblMsgInfo->text());
    picAtt->setAccessibleName(lblAttach->text());
    picSetDelTime->setAccessibleName(lblSetDelTime->text());
    picLogo->setAccessibleName(windowTitle());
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
    // One line as high as the design allows, or as the text needs: its underline must fit.
    lblSetDelTime->resize(lblSetDelTime->width(),
                          std::max(Twips::toPixels(210), lblSetDelTime->height()));
    if (lblSetDelTime->width() > Twips::toPixels(1540)) {
        lblSetDelTime->setWordWrap(true);
        const int width = Twips::toPixels(1540);
        lblSetDelTime->resize(width, std::max(Twips::toPixels(440),
                                              lblSetDelTime->heightForWidth(width)));
    }
    mdlLang::SetLeft(lblSetDelTime, Twips::toPixels(2760));
    PlaceSubject();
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

void BaloonView::showEvent(QShowEvent* event)
{
    // The native window exists now and is not mapped yet: it is told before the window
    // manager first sees it. Presses anywhere in it pass its native window first.
    mdlUtils::SetTakesFocus(this, mFocusAllowed);
    if (QWindow* native = windowHandle()) {
        native->removeEventFilter(this);
        native->installEventFilter(this);
    }
    QWidget::showEvent(event);
}

void BaloonView::hideEvent(QHideEvent* event)
{
    AllowFocus(false);
    QWidget::hideEvent(event);
}

void BaloonView::changeEvent(QEvent* event)
{
    // The user went elsewhere: the balloon goes back out of the window manager's way.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && mFocusAllowed) {
        AllowFocus(false);
    }
    QWidget::changeEvent(event);
}

bool BaloonView::event(QEvent* event)
{
    // A native window made again has Qt's protocols again.
    if (event->type() == QEvent::WinIdChange && testAttribute(Qt::WA_WState_Created)) {
        mdlUtils::SetTakesFocus(this, mFocusAllowed);
    }
    return QWidget::event(event);
}

bool BaloonView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::MouseButtonPress && !mFocusAllowed) {
        // A click on the balloon is the user going to it: it takes the keyboard.
        AllowFocus(true);
        activateWindow();
        return false;
    }
    if (watched == mTip && event->type() == QEvent::Resize) {
        PlaceTip();
        return false;
    }
    if (event->type() == QEvent::ToolTip && (watched == lblMsgInfo || watched == lblSubject)) {
        ShowTip(static_cast<QWidget*>(watched), static_cast<QHelpEvent*>(event)->globalPos());
        return true;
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
