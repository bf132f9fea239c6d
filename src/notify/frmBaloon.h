// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "data/mdlDB.h"
#include "notify/BaloonView.h"
#include "outlook/clsHeldMails.h"
#include "outlook/mdlOlap.h"
#include "platform/OlObjectModel.h"
#include "platform/SafeExt.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QObject>

#include <memory>
#include <optional>

class BaloonNotice;
class clsWinMngr;
class frmSelTime;

// The balloon: the worker that carries one held mail from the moment it is caught to its end
// (sent, parked in "MailOnHold", or handed back to the user in its own window), and what the
// user sees of it. It is not a window itself: the manager lends it a window (BaloonView)
// while it has a visible cell of the grid, so a mail beyond the screen costs only its data.
//
// The work is a numbered step machine, advanced by pulse(): once a tick by the manager, and
// every 20 ms by the manager's shared timer while it prepares itself and while it slides into
// view. A step that fails stays current and runs again on the next pulse; the mail's row in
// the hold queue (MSGQUEUE) is written before anything is shown and deleted only at the end,
// so a balloon lost with the program comes back at the next start.
//
// The user's clicks never send or move anything themselves: they go to the engine's held
// mails as requests like any other view's, which come back here (TakeAction) and hide the
// balloon, leaving a request (UserAction, a chosen delivery time, bManualHide) that the
// dispatch step picks up. The balloon reports its mail's progress to the held mails (its
// entry id, recipients, state, and the end of the hold).
class frmBaloon : public QObject
{
    Q_OBJECT
public:
    // The step machine's steps that others look at.
    enum Steps : qint32 {
        StepWaitPlace = 11, // prepared; waits for the manager to give it a place
        StepSlide = 12,
        StepDispatch = 13,
        StepCountdown = 17,
        StepFinished = 35,
        StepDelete = 36, // the move to Deleted Items
        StepToDrafts = 37, // waits for the mail client's answer: in the user's IMAP Drafts?
    };
    // What a user (or the mail's time) asks of the mail: the held mails' actions, which are
    // the queue row's intents too.
    using Actions = clsHeldMails::Actions;
    static constexpr Actions ActionNone = clsHeldMails::ActionNone;
    static constexpr Actions ActionHold = clsHeldMails::ActionHold;
    static constexpr Actions ActionSend = clsHeldMails::ActionSend;
    static constexpr Actions ActionOpen = clsHeldMails::ActionOpen;
    static constexpr Actions ActionDelete = clsHeldMails::ActionDelete;
    static constexpr Actions ActionEdit = clsHeldMails::ActionEdit;

    // The design size of its window.
    static constexpr int WidthTwips = BaloonView::WidthTwips;
    static constexpr int HeightTwips = BaloonView::HeightTwips;

    explicit frmBaloon(QObject* parent = nullptr);
    ~frmBaloon() override;

    // --- read and written by the manager
    // 0 at creation; 1 = wants to be placed; 2 = placed by the manager.
    qint16 PosState = 0;
    // Top edge (twips) at which the slide-in stops.
    qint32 TargetTop = 0;
    // The balloon is in the middle of work with the mail client; the engine keeps the
    // client while any balloon says so.
    bool bINeedOlap = false;
    // Grid cell (column, row) the manager gave it.
    qint16 px = 0;
    qint16 py = 0;
    // The order in which the manager placed it: in a cell that holds several balloons the
    // last placed lies on top.
    quint64 PlaceSeq = 0;
    // Listed for the manager's shared timer (see WantsFastPass).
    bool FastListed = false;
    // The mail was taken up again from the hold queue at start.
    bool bRecovery = false;
    // The user hid the balloon; it counts down invisibly.
    bool bManualHide = false;

    // Finished: the manager removes and unloads it.
    bool bClose() const { return mbClose; }

    // Takes the mail over. The first pass runs on the manager's next pass, never inside the
    // caller (the mail client's send waits for the caller's answer). It writes the mail's
    // queue row unless queued says it is written already. pMark is the hold mark set on the
    // mail (empty for a row of an older version), pIntent the row's intent. mailId names the
    // mail in the engine's held mails (0: a balloon of its own, reporting to nobody).
    void sendData(const QDateTime& pSendTime, clsWinMngr* pOpener, const QString& pMSGID,
                  bool isRecovery, const QString& pSubj, const QString& pMark = {},
                  qint32 pIntent = ActionNone, bool queued = false, quint64 mailId = 0);
    // A request for this mail (an Actions value), from any view or from the engine when the
    // mail's time has come; deliveryTime is set when the user chose one.
    void TakeAction(qint32 action, const QDateTime& deliveryTime = {});
    quint64 mailId() const { return mMailId; }
    // Advances the step machine; see the class comment.
    void pulse();
    // Whether the balloon wants the manager's 20 ms passes now: from its creation until it
    // is prepared (or, when it is never shown, until it ends), and while it slides in.
    bool WantsFastPass() const;
    // Whether the balloon's fast passes talk to the mail client (all but the slide's).
    bool Preparing() const;
    // Counting down with nothing to show and nothing asked of it: a pulse would change
    // nothing. Its release comes from the held mails' tick as a request (TakeAction), which
    // ends this; with thousands held, the tick passes such balloons by.
    bool CountsDownUnseen() const;

    // The address or name as it is looked up in the exclude list: apostrophes removed.
    static QString makeValidEmail(QString EM);
    // The countdown's time text for that many seconds: "59", "01:01", "1:01:01:01".
    static QString CountdownText(qint64 seconds);

    // Hands the go-top request to the manager and clears it.
    bool getOnTop();
    // The send-time picker has closed (after a choice too).
    void notify_cancel();
    // The send-time picker's choice: send now, carrying that delivery time.
    void NotifyDateTime(const QDateTime& dt);

    // Shown on the screen (perhaps beneath a balloon placed later in the same cell).
    bool isVisible() const { return mShown; }
    // Shows or hides the balloon; the manager hears of it, so that the window goes to the
    // balloon that is on top of the cell now.
    void show();
    void hide();
    // Still on its way into its cell.
    bool Sliding() const { return !bAnimDone; }
    // The window lent by the manager; nullptr while the balloon is not on the screen.
    BaloonView* view() const { return mView; }
    // The manager lends a window, or takes it back (nullptr). The window is made to show
    // this balloon as it stands.
    void setView(BaloonView* view);
    // Where the balloons are desktop notifications, the manager lends one of those instead
    // of a window, by the same rule.
    BaloonNotice* notice() const;
    void setNotice(BaloonNotice* notice);

    // Window operations.
    void UnloadMe();
    void DoHide();
    void fd_Quit();
    void ReDesign();
    void ForceResize();

    // The balloon's position in twips (Left, Top and Move of the manager).
    int LeftTwips() const { return mLeftTwips; }
    int TopTwips() const { return mTopTwips; }
    void setLeftTwips(int left);
    void setTopTwips(int top);
    void MoveTwips(int left, int top);

    // For diagnostics and tests.
    qint32 MsgState() const { return mMsgState; }
    qint32 PendingAction() const { return UserAction; }
    const QString& msgId() const { return MSGID; }
    const QString& holdMark() const { return mMark; }
    const QString& subject() const { return mSubj; }
    const QDateTime& sendTime() const { return mSendTime; }
    const QList<QPair<QString, QString>>& recipients() const { return mRecips; }
    // Recipients as the tip and the notice show them: "Name <address>" or the address alone,
    // separated by commas, each isolated in a right-to-left language.
    static QString RecipientList(const QList<QPair<QString, QString>>& recipients);
    // The Message Info tool tip: recipients and subject.
    const QString& messageInfo() const { return mToolTip; }
    frmSelTime* picker() const;

    // The user's clicks.
    void cmdSendNow_Click();
    void cmdHold_Click();
    void lblAttach_Click();
    void lblMsgInfo_Click();
    void lblSetDelTime_Click();

private:
    // Runs one step; sets next and may clear goOn. Throws when the step fails.
    void RunStep(qint32 step, qint32& next, bool& goOn);
    // The engine's held mails this balloon reports to; nullptr when it reports to nobody.
    clsHeldMails* Mails() const;
    // A request of the user's from this balloon.
    void Ask(qint32 action, const QDateTime& deliveryTime = {});
    // Reports the mail's state (a clsHeldMails::States value).
    void Report(qint32 state);
    // Now in UTC milliseconds, as of the engine's last tick (the clock is read once per tick);
    // the clock itself for a balloon that reports to nobody.
    qint64 NowMs() const;
    // The release time in UTC milliseconds: the held mails' (the user may move it from any
    // view), else the one the balloon was given.
    qint64 SendMs() const;
    // The held mail, looked up again by its entry id and, when that has gone stale, by its
    // hold mark (the queue row then follows its new entry id). Throws while the mail client
    // cannot tell; a mail it answers is nowhere counts as a miss (see MissedMail).
    mdlOlap::Located FetchMail();
    // A look-up found the mail nowhere: true once that has happened MissLimit times in a
    // row, when the user has been told (by subject) and the row may go.
    bool MissedMail();
    // The queue row as this balloon knows it.
    mdlDB::QueueRow Row() const;
    // The mail was found under another entry id: the row and the balloon follow it.
    void FollowTo(const QString& entryId);
    // True when what a look-up found ends the mail's journey here (gone out, deleted by its
    // user) or leaves the step to wait (found nowhere); next and goOn are set for that.
    bool JourneyEnds(const mdlOlap::Located& found, qint32& next, bool& goOn);
    // True when the mail client is held off: the request goes back to wait at dispatch.
    bool WaitForClient(qint32& next, bool& goOn);
    void CloseComposeWindow(bool& goOn);
    void BuildToolTip();
    void ShowCountdown();
    void PlaceView();
    // Counting down: the countdown line has a value (and is shown once a window is lent).
    bool Counting() const { return mMsgState >= StepDispatch && mMsgState != StepFinished; }

    clsWinMngr* mOpener = nullptr;
    quint64 mMailId = 0;
    QPointer<BaloonView> mView;
    QPointer<BaloonNotice> mNotice;
    bool mShown = false;
    bool mFastPasses = true;
    // The slide-in has waited one pass for its window.
    bool mViewAsked = false;
    int mLeftTwips = 0;
    // The top edge in twips while sliding, so that rounding to pixels does not add up.
    int mTopTwips = 0;
    QString mToolTip;
    QString mLogKey;
    QDateTime mSendTime;
    qint64 mSendMs = 0;
    QString MSGID;
    QString mSubj;
    QString mMark;
    // What the row says the mail is on its way to (an Actions value).
    qint32 mIntent = ActionNone;
    // The row was written before the balloon was made.
    bool bQueued = false;
    // The mail has been submitted (known, not inferred): what follows needs nothing more.
    bool mSent = false;
    qint32 mMsgState = 0;
    qint32 UserAction = ActionNone;
    bool bTimeSet = false;
    QDateTime SelTime;
    bool bAnimDone = false;
    bool bGoTop = false;
    bool mbClose = false;
    // (display name, address) per recipient.
    QList<QPair<QString, QString>> mRecips;
    // Each recipient's type, in the same order (SafeExt::Recipient::To, Cc, Bcc).
    QList<int> mRecipTypes;
    // A mail taken up at start: its facts have been answered (used or not), so it is looked
    // up on its own from now on; and the recipients they gave, for the recipients' step.
    bool mFactsTaken = false;
    bool mHaveFactsRecips = false;
    QList<Ol::ItemFacts::Recipient> mFactsRecips;
    Ol::MailItemPtr mItem;
    std::unique_ptr<SafeExt::SafeMailItem> mReadItem;
    std::unique_ptr<SafeExt::SafeMailItem> mSendItem;
    Ol::NameSpacePtr mNS;
    std::unique_ptr<SafeExt::MAPIUtils> mUtils;
    Ol::SyncObjectPtr mSync;
    qint16 RepeatCount = 0;
    qint32 LastState = -1;
    // Passes in a row on which the mail client answered that the mail is not there.
    qint16 mMissCount = 0;
    // An edit: the mail client was asked to put the mail into its user's IMAP Drafts, and
    // what it answered (empty until then).
    bool mDraftsAsked = false;
    std::optional<mdlOlap::DraftsAnswer> mDraftsAnswer;
    // It could not: the mail is parked and opened in the mail client's own window instead
    // (mOpenParked: the park opens it once it lies in the hold folder).
    bool mDraftsFailed = false;
    bool mOpenParked = false;
    QPointer<frmSelTime> mSelTime;
    bool mInPulse = false;
    // A step failed and its log latch is set (see pulse).
    bool mLatched = false;
    // The last step that failed, failed in the database.
    bool mDbFailing = false;
};
