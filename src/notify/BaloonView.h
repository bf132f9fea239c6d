// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

class frmBaloon;
class frmDesigner;
class GraphicButton;
class LinkLabel;
class QFrame;
class QLabel;
class RoundedCorners;
class picClose;

// The window of a held mail. It exists only while its mail has a visible cell of the grid:
// the manager hands one to the balloon on top of each cell and takes it back when the
// balloon leaves the screen, so a thousand held mails cost a screenful of windows. All it
// knows of the mail is what its balloon (the worker, frmBaloon) tells it; every click goes
// back to the balloon as a request.
class BaloonView : public QWidget
{
    Q_OBJECT
public:
    // The design size: 4440 by 2175 twips.
    static constexpr int WidthTwips = 4440;
    static constexpr int HeightTwips = 2175;

    // worker may be nullptr: a window that only shows the design (language tests).
    explicit BaloonView(frmBaloon* worker = nullptr);
    ~BaloonView() override;

    frmBaloon* worker() const { return mWorker; }

    // Translates the texts and lays them out again (after a language change).
    void ReDesign();
    void ForceResize();
    // The countdown line, secondsLeft before the mail goes; the labels are laid out only when
    // the text changes.
    void SetCountdown(const QString& text, qint64 secondsLeft);
    void SetMessageInfo(const QString& toolTip);
    // The mail's subject, shown in the title band (elided to the room there).
    void SetSubject(const QString& subject);
    // Gives the balloon the keyboard: activates its window, the focus on Hold. Only for
    // a user who asked (Show All); a click on the balloon does the same by itself. Until then,
    // and again once the user has gone elsewhere, the window cannot become active at all.
    void TakeFocus();

    // The Message Info tool tip as it is shown: the text wrapped into lines at most
    // maxWidth pixels wide in font, at most maxLines of them, the last one elided. A mail
    // with a subject of a hundred kilobytes still gets a tip that can be read.
    static QString TipText(const QString& text, const QFont& font, int maxWidth = 480,
                           int maxLines = 8);
    // Shows the tool tip above the balloon (below it where the screen has no room above), so
    // that it never covers the buttons; for the label the pointer rests on at globalPos.
    void ShowTip(QWidget* over, QPoint globalPos);

    // The controls as they are read on the screen, top to bottom and in reading direction; the
    // order assistive technology is given (the divider and the rim are left out).
    QList<QWidget*> ReadingOrder() const;

    // The controls, named as the dictionary knows them.
    GraphicButton* cmdHold = nullptr;
    GraphicButton* cmdSendNow = nullptr;
    ::RoundedCorners* RoundedCorners = nullptr;
    LinkLabel* lblSetDelTime = nullptr;
    ::picClose* picSetDelTime = nullptr;
    LinkLabel* lblAttach = nullptr;
    ::picClose* picAtt = nullptr;
    QFrame* midline = nullptr;
    ::picClose* picMsgInfo = nullptr;
    ::picClose* picLogo = nullptr;
    QLabel* lblCaption = nullptr;
    ::picClose* picClose = nullptr;
    LinkLabel* lblMsgInfo = nullptr;
    // The countdown line.
    QLabel* lblMsg = nullptr;
    // The subject, in the title band beside the caption.
    QLabel* lblSubject = nullptr;
    frmDesigner* fd = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayoutLabels();
    void PlaceHoldButton();
    void PlaceSubject();
    void PlaceTip();
    // Where this balloon's buttons are on the screen (Send Now, Hold, Set delivery time).
    QList<QRect> ButtonRects() const;
    void DescribeControls();
    // The window's accessible name: the mail's subject and the countdown as last told.
    void NameForAssistiveTechnology();
    // Lets the window take the keyboard (the user asked) or keeps it from ever taking it.
    void AllowFocus(bool on);

    QPointer<frmBaloon> mWorker;
    QString mSubject;
    // The countdown as the window's name last told it, and the stretch of the countdown it
    // was told in (see SetCountdown).
    QString mToldCountdown;
    int mToldStretch = -1;
    // The tool tip label last placed.
    QPointer<QLabel> mTip;
    // The whole Message Info text of the tip last shown (the tip may show fewer lines of it).
    QString mTipSource;
    // The tip's own resize while it is placed must not place it again.
    bool mPlacingTip = false;
    // The user has asked for the balloon: it may hold the keyboard until the user leaves it.
    bool mFocusAllowed = false;
};
