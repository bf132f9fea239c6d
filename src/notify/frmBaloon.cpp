// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/frmBaloon.h"

#include "chrome/Twips.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "notify/BaloonNotice.h"
#include "notify/BaloonView.h"
#include "notify/clsWinMngr.h"
#include "notify/frmSelTime.h"
#include "notify/mdlUtils.h"
#include "outlook/clsHeldMails.h"
#include "outlook/mdlOlap.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/LogLatch.h"
#include "platform/SafeExtLoader.h"

#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcBaloon, "zaft.balloon")

namespace
{

// A step's failure: the step stays current and runs again on the next pulse.
[[noreturn]] void Fail(const char* what)
{
    throw Ol::OlError(what);
}

// How often the lookup of a mail may come back empty, on passes in a row, before the
// balloon counts the mail as gone.
constexpr int MissLimit = 6;
// After this many failing passes in a row a step that may give up does so.
constexpr int RepeatLimit = 5;

// The user has been told that the database refuses the balloons' statements; every balloon
// keeps trying, and the user hears of it again only after the database has worked once more.
bool dbFailureReported = false;

} // namespace

frmBaloon::frmBaloon(QObject* parent)
    : QObject(parent), mLogKey(QStringLiteral("balloon %1").arg(quintptr(this), 0, 16))
{
    setObjectName(QStringLiteral("frmBaloon"));
}

frmBaloon::~frmBaloon()
{
    if (mSelTime) {
        delete mSelTime.data();
    }
    if (mView) {
        delete mView.data();
    }
    if (mNotice) {
        delete mNotice.data();
    }
    if (mReadItem) {
        try {
            mReadItem->setItem(nullptr);
        } catch (const std::exception&) {
            // Letting go of a wrapper whose client is gone cannot fail in any way that matters.
        }
    }
}

void frmBaloon::sendData(const QDateTime& pSendTime, clsWinMngr* pOpener, const QString& pMSGID,
                         bool isRecovery, const QString& pSubj, const QString& pMark,
                         qint32 pIntent, bool queued, quint64 mailId)
{
    mMailId = mailId;
    mMark = pMark;
    mIntent = pIntent;
    bQueued = queued;
    if (!isRecovery) {
        bINeedOlap = true;
    }
    mOpener = pOpener;
    mSendTime = pSendTime;
    mSendMs = pSendTime.toMSecsSinceEpoch();
    MSGID = pMSGID;
    bRecovery = isRecovery;
    mSubj = pSubj;
    mMsgState = 0;
}

bool frmBaloon::Preparing() const
{
    return mFastPasses && mMsgState != StepWaitPlace && mMsgState != StepSlide &&
           mMsgState != 10;
}

bool frmBaloon::CountsDownUnseen() const
{
    return mMsgState == StepDispatch && UserAction == ActionNone && bAnimDone && !mbClose &&
           (mShown || bManualHide) && !mView && !mNotice && !mSelTime && !mInPulse &&
           Mails() != nullptr;
}

bool frmBaloon::WantsFastPass() const
{
    if (mbClose || mSelTime) {
        return false;
    }
    return mFastPasses || (mMsgState == StepWaitPlace && PosState == 2);
}

clsHeldMails* frmBaloon::Mails() const
{
    return mOpener && mMailId != 0 ? mOpener->Mails() : nullptr;
}

void frmBaloon::Report(qint32 state)
{
    if (clsHeldMails* mails = Mails()) {
        mails->SetState(mMailId, state);
    }
}

qint64 frmBaloon::NowMs() const
{
    const clsHeldMails* mails = Mails();
    if (!mails || mails->NowMs() == 0) {
        return Clock::Now().toMSecsSinceEpoch();
    }
    return mails->NowMs();
}

qint64 frmBaloon::SendMs() const
{
    if (const clsHeldMails* mails = Mails()) {
        if (const clsHeldMails::Mail* mail = mails->Find(mMailId)) {
            return mail->sendMs;
        }
    }
    return mSendMs;
}

void frmBaloon::pulse()
{
    // A message box of a step runs its own event loop; the timers must not start another
    // pass inside it.
    if (mInPulse) {
        return;
    }
    if (mSelTime) {
        // The balloon stands still while the picker is open.
        if (!mSelTime->bClose()) {
            return;
        }
        mSelTime->UnloadMe();
        mSelTime->deleteLater();
        mSelTime = nullptr;
    }
    mInPulse = true;
    bool goOn = true;
    bool dbFailed = false;
    // A step that keeps failing is retried on every pulse; the log hears of it when it starts
    // failing and when it goes through again. The key outlives a change of MSGID.
    const QString& logKey = mLogKey;
    while (mMsgState != StepFinished && goOn) {
        qint32 next = mMsgState;
        bool failed = false;
        try {
            const qint32 step = mMsgState;
            RunStep(mMsgState, next, goOn);
            // Only a balloon whose step failed has a latch to end: thousands of balloons
            // counting down step through here on every tick.
            if (mLatched) {
                mLatched = false;
                if (LogLatch::Ends(logKey)) {
                    qCDebug(lcBaloon).noquote() << MSGID << "step" << step << "went through";
                }
            }
            if (mDbFailing) {
                mDbFailing = false;
                dbFailureReported = false;
            }
        } catch (const mdlDB::DbError& e) {
            failed = true;
            dbFailed = true;
            mLatched = true;
            if (LogLatch::Starts(logKey,
                                 QString::number(mMsgState) + QString::fromUtf8(e.what()))) {
                qCWarning(lcBaloon).noquote()
                    << MSGID << "step" << mMsgState << "failed in the database:" << e.what();
            }
        } catch (const Ol::UnreachableError& e) {
            failed = true;
            mdlOlap::ForgetUnreachable();
            mLatched = true;
            if (LogLatch::Starts(logKey,
                                 QString::number(mMsgState) + QString::fromUtf8(e.what()))) {
                qCDebug(lcBaloon).noquote()
                    << MSGID << "step" << mMsgState << "failed:" << e.what();
            }
        } catch (const std::exception& e) {
            failed = true;
            mLatched = true;
            if (LogLatch::Starts(logKey,
                                 QString::number(mMsgState) + QString::fromUtf8(e.what()))) {
                qCDebug(lcBaloon).noquote()
                    << MSGID << "step" << mMsgState << "failed:" << e.what();
            }
        }
        if (failed && mSent && mMsgState >= 22 && mMsgState <= 27) {
            // The mail has been submitted: what is left (deliver now, send/receive, letting
            // go of the sent item) only helps it along and needs a client that may be gone.
            // A balloon whose mail has gone out needs nothing more from the client.
            qCInfo(lcBaloon).noquote()
                << MSGID << "has gone out; the rest of the send pass is skipped";
            failed = false;
            next = 28;
            goOn = true;
        }
        if (LastState == mMsgState) {
            ++RepeatCount;
        } else {
            RepeatCount = 1;
        }
        LastState = mMsgState;
        if (failed) {
            goOn = false;
        } else {
            mMsgState = next;
        }
    }
    if (dbFailed) {
        // A queue row that cannot be written (a read-only or locked file) would keep the mail
        // unsent with nobody told. The step is retried as any other; the user is told once.
        // The message waits until this pass has returned: the first pass runs inside the mail
        // client's send event, whose answer must not wait for the user.
        mDbFailing = true;
        if (!dbFailureReported) {
            dbFailureReported = true;
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    // The dictionary is in memory: the words need no database.
                    QString text = mdlDB::WordOrEmpty(QStringLiteral("ErrDbInUse"));
                    if (text.isEmpty()) {
                        text = QStringLiteral("Zaft cannot use its database. It keeps trying; "
                                              "until it can, a held mail waits in your mail "
                                              "client.");
                    }
                    Dialogs::MsgBox(nullptr, text, Dialogs::Icon::Critical,
                                    Dialogs::Buttons::Ok);
                },
                Qt::QueuedConnection);
        }
    }
    mInPulse = false;
}

mdlDB::QueueRow frmBaloon::Row() const
{
    return {MSGID, mSubj, mMark, mIntent};
}

mdlOlap::Located frmBaloon::FetchMail()
{
    mdlOlap::Located found = mdlOlap::LocateHeldMail(MSGID, mMark);
    if (found.where == mdlOlap::Where::Unknown) {
        Fail("the held mail cannot be looked up now");
    }
    if (found.where == mdlOlap::Where::Missing) {
        return found;
    }
    mMissCount = 0;
    FollowTo(found.entryId);
    return found;
}

void frmBaloon::FollowTo(const QString& entryId)
{
    if (entryId.isEmpty() || entryId == MSGID) {
        return;
    }
    // The row follows the mail. Should the database refuse, the hold mark still finds the
    // mail from the old id, so the move is not undone for it.
    try {
        mdlDB::RenameQueuedMail(Row(), entryId);
    } catch (const mdlDB::DbError& e) {
        qCWarning(lcBaloon).noquote() << "the queue row of" << MSGID
                                      << "keeps its old entry id:" << e.what();
    }
    qCInfo(lcBaloon).noquote() << MSGID << "is now" << entryId;
    MSGID = entryId;
    if (clsHeldMails* mails = Mails()) {
        mails->SetMsgId(mMailId, entryId);
    }
}

bool frmBaloon::MissedMail()
{
    ++mMissCount;
    if (mMissCount < MissLimit) {
        return false;
    }
    // The mail client answered, time after time, that the mail is nowhere: the user is told
    // which mail, rather than the row going silently.
    qCWarning(lcBaloon).noquote() << "the held mail" << MSGID << "(" << mSubj
                                  << ") cannot be found in the mail client";
    const QString subject = mSubj;
    QMetaObject::invokeMethod(
        qApp,
        [subject] {
            QString text = mdlDB::WordOrEmpty(QStringLiteral("ErrMailLost"));
            if (text.isEmpty()) {
                text = QStringLiteral("Zaft cannot find the held mail \"%1\" in your mail "
                                      "client any more, so Zaft did not send it. Please look "
                                      "for it in your mail client.");
            }
            Dialogs::MsgBox(nullptr, text.replace(QStringLiteral("%1"), subject),
                            Dialogs::Icon::Information, Dialogs::Buttons::Ok);
        },
        Qt::QueuedConnection);
    return true;
}

bool frmBaloon::JourneyEnds(const mdlOlap::Located& found, qint32& next, bool& goOn)
{
    switch (found.where) {
    case mdlOlap::Where::Missing:
        goOn = false;
        if (MissedMail()) {
            next = 31;
        }
        return true;
    case mdlOlap::Where::Submitted:
    case mdlOlap::Where::Sent:
        // Known to have gone out (perhaps by a pass whose answer was lost): never again.
        qCInfo(lcBaloon).noquote() << MSGID << "has gone out already";
        mSent = true;
        next = 31;
        return true;
    case mdlOlap::Where::Deleted:
        qCInfo(lcBaloon).noquote() << MSGID << "was deleted by its user";
        next = 31;
        return true;
    default:
        return false;
    }
}

bool frmBaloon::WaitForClient(qint32& next, bool& goOn)
{
    // While the engine lets go of the mail client nobody may start work with it. A request
    // that meets the block goes back to wait at dispatch, where it is taken up again once the
    // block is over; meanwhile the balloon does not hold the release up, for it cannot finish
    // anything until the release is done.
    if (!mdlOlap::IsOutlookBlocked()) {
        return false;
    }
    bINeedOlap = false;
    next = StepDispatch;
    goOn = false;
    return true;
}

void frmBaloon::RunStep(qint32 step, qint32& next, bool& goOn)
{
    switch (step) {
    case 0:
        next = bRecovery || bQueued ? 5 : 1;
        break;
    case 1:
        // A row left over from an earlier hold of the same mail is replaced.
        mdlDB::QueueMail(Row());
        next = 3;
        break;
    case 2:
        next = 3;
        break;
    case 3:
        mdlDB::CommitTrans();
        goOn = false;
        next = 5;
        break;
    case 4:
        CloseComposeWindow(goOn);
        next = 8;
        break;
    case 5: {
        if (bRecovery && !mFactsTaken && mIntent != ActionOpen && mIntent != ActionEdit) {
            // Taken up at start: the mail's facts come in bulk with the others'. Only the
            // common case, the mail where it was left, goes on from them; anything else (and
            // a mail that was being handed back) is looked up on its own below.
            const mdlOlap::FactsAsk ask = mdlOlap::AskHeldMailFacts(MSGID, mMark);
            if (ask.waiting) {
                goOn = false;
                break;
            }
            if (ask.facts) {
                mFactsTaken = true;
            }
            if (ask.where == mdlOlap::Where::Stored) {
                mMissCount = 0;
                mFactsRecips = ask.facts->recipients;
                mHaveFactsRecips = true;
                next = 6;
                break;
            }
        }
        const mdlOlap::Located found = mdlOlap::LocateHeldMail(MSGID, mMark);
        if (found.where == mdlOlap::Where::Unknown) {
            // The client is held off or out of reach: that says nothing about the mail,
            // which is looked up again once the client can be used. A balloon that waits
            // here has nothing under way and does not hold a release up.
            goOn = false;
            if (mdlOlap::IsOutlookBlocked()) {
                bINeedOlap = false;
            }
            break;
        }
        // A send is a new hold wherever the mail lies when its user presses Send (Drafts, the
        // Outbox, "MailOnHold", Deleted Items): only a row taken up again at start says by
        // its intent that the mail had got somewhere on its own journey. A recovered row
        // without an intent was caught and no more: found parked, it was caught there (the
        // intent is written before the move that parks); found deleted, its user threw it
        // away while it counted down.
        const bool freshSend = !bRecovery;
        const bool newHold = freshSend || mIntent == ActionNone;
        if (!(freshSend && found.where == mdlOlap::Where::Deleted) &&
            JourneyEnds(found, next, goOn)) {
            break;
        }
        mMissCount = 0;
        FollowTo(found.entryId);
        if (bRecovery && mIntent == ActionEdit && found.where == mdlOlap::Where::Stored) {
            // An edit whose answer never came: the mail did not reach the IMAP Drafts (there
            // the client's copy would be in Deleted Items). Parked, as an edit that cannot
            // reach them is, it stays where Waiting mail lists it.
            qCInfo(lcBaloon).noquote()
                << MSGID << "was on its way to the IMAP Drafts; it is parked";
            mdlDB::SetQueuedIntent(Row(), ActionHold);
            mIntent = ActionHold;
            Report(clsHeldMails::Parking);
            bINeedOlap = true;
            next = 30;
            break;
        }
        if (bRecovery && ((mIntent == ActionHold && found.where == mdlOlap::Where::OnHold) ||
                          mIntent == ActionOpen || mIntent == ActionEdit)) {
            // Parked, or handed back to its user in its own window, before the row could go.
            qCInfo(lcBaloon).noquote() << MSGID << "was parked or handed back already";
            next = 31;
            break;
        }
        if ((newHold && found.where == mdlOlap::Where::OnHold) ||
            (freshSend && found.where == mdlOlap::Where::Deleted)) {
            // Sent again from where a journey of its own would end (parked, thrown away):
            // the hold starts from Drafts, as a new mail's does, so that what this hold
            // finds later is its own doing.
            bool ok = false;
            const Ol::ApplicationPtr app = mdlOlap::GetOutlook(ok);
            if (!ok) {
                Fail("the mail client cannot be used");
            }
            const Ol::FolderPtr drafts = app->GetNamespace(QStringLiteral("MAPI"))
                                             ->GetDefaultFolder(Ol::olFolderDrafts);
            qCInfo(lcBaloon).noquote() << MSGID << "is held anew; it goes back to Drafts";
            FollowTo(found.item->Move(drafts)->EntryID());
            goOn = false;
            break; // looked up again from there on the next pass
        }
        mItem = found.item;
        if (!bRecovery) {
            bINeedOlap = true;
        }
        next = 6;
        break;
    }
    case 6:
        try {
            mReadItem = SafeExtLoader::CreateSafeMailItem();
        } catch (const std::exception& e) {
            qCWarning(lcBaloon) << "the SafeExt library cannot be used:" << e.what();
            mReadItem.reset();
        }
        if (!mReadItem) {
            mItem.reset();
            goOn = false;
            next = StepFinished;
            QString text = mdlDB::WordOrEmpty(QStringLiteral("ErrBlocked"));
            if (text.isEmpty()) {
                text = QStringLiteral("Your machine is blocking Zaft! activity");
            }
            Dialogs::MsgBox(mView, text, Dialogs::Icon::Critical, Dialogs::Buttons::Ok);
            // The exit releases the engine, its manager and this balloon: it runs once this
            // pass has returned, never underneath it.
            if (mOpener) {
                mOpener->RequestExit();
            }
            break;
        }
        if (!mHaveFactsRecips) {
            mReadItem->setItem(mItem);
        }
        next = 7;
        break;
    case 7: {
        const int count =
            mHaveFactsRecips ? int(mFactsRecips.size()) : mReadItem->RecipientsCount();
        if (count == 0) {
            // Nobody to send to: the row is deleted and the balloon ends.
            next = 32;
            break;
        }
        QList<QPair<QString, QString>> recips;
        QList<int> types;
        if (mHaveFactsRecips) {
            for (const Ol::ItemFacts::Recipient& r : std::as_const(mFactsRecips)) {
                recips.append({r.name, r.address});
                types.append(r.type);
            }
            mFactsRecips.clear();
            mHaveFactsRecips = false;
        } else {
            for (int i = 1; i <= count; ++i) {
                const SafeExt::Recipient r = mReadItem->RecipientsItem(i);
                recips.append({r.Name, r.Address});
                types.append(r.Type);
            }
        }
        mRecips = recips;
        mRecipTypes = types;
        if (clsHeldMails* mails = Mails()) {
            mails->SetRecipients(mMailId, recips);
        }
        mReadItem->setItem(nullptr);
        mReadItem.reset();
        mItem.reset();
        goOn = false;
        next = bRecovery ? 8 : 4;
        break;
    }
    case 8: {
        if (!bRecovery) {
            bINeedOlap = false;
        }
        if (bRecovery &&
            (mIntent == ActionSend || mIntent == ActionHold || mIntent == ActionDelete)) {
            // It was on its way out (or to "MailOnHold", or Deleted Items) when the program
            // stopped: it goes on.
            UserAction = mIntent;
            next = StepDispatch;
            break;
        }
        bool allExcluded = !mRecips.isEmpty();
        for (const auto& [name, address] : std::as_const(mRecips)) {
            QSqlQuery q = mdlDB::ExecuteSQL(
                mdlDB::Sql::FindExclude(makeValidEmail(address), makeValidEmail(name)));
            if (!q.next()) {
                allExcluded = false;
                break;
            }
        }
        if (allExcluded) {
            // Every recipient is on the exclude list: sent at once, never shown.
            UserAction = ActionSend;
            next = StepDispatch;
        } else {
            next = 9;
        }
        break;
    }
    case 9:
        // A mail the user sent on while it prepared (a parked mail sent now) is not shown
        // as counting down on its way out.
        if (UserAction == ActionNone) {
            Report(clsHeldMails::Counting);
        }
        BuildToolTip();
        mFastPasses = false;
        PosState = 1;
        goOn = false;
        next = StepWaitPlace;
        break;
    case 10:
        mFastPasses = false;
        next = StepDispatch;
        break;
    case StepWaitPlace:
        if (PosState == 2) {
            mFastPasses = true;
            next = StepSlide;
        } else {
            goOn = false;
        }
        break;
    case StepSlide:
        // A balloon the user has acted on stays hidden while it finishes its slide.
        if (!bManualHide && UserAction == ActionNone) {
            show();
        }
        if (mView && mView->isVisible() && mTopTwips > TargetTop) {
            mTopTwips -= Twips::roundEven(HeightTwips / 20.0);
            mView->move(mView->x(), Twips::toPixels(std::max(mTopTwips, TargetTop)));
        } else if (!mView && !mViewAsked && mShown && mTopTwips > TargetTop) {
            // The manager lends the window at the end of its pass; the slide begins on the
            // next one.
            mViewAsked = true;
        } else {
            // Nobody sees a balloon without a window slide: it is in its place at once.
            setTopTwips(TargetTop);
            bAnimDone = true;
            next = 10;
            if (mOpener) {
                // The balloon it covered may give its window back now.
                mOpener->ViewsChanged(this);
            }
        }
        goOn = false;
        break;
    case StepDispatch:
        if (UserAction != ActionNone) {
            goOn = false;
            hide();
            if (mdlOlap::OlapWaitCount != 0) {
                break;
            }
            if (mIntent != UserAction) {
                // The intent is written before any move that carries it out.
                mdlDB::SetQueuedIntent(Row(), UserAction);
                mIntent = UserAction;
            }
            next = UserAction == ActionOpen || UserAction == ActionEdit ? 18
                   : UserAction == ActionHold                           ? 30
                   : UserAction == ActionDelete                         ? StepDelete
                                                                        : 19;
            Report(UserAction == ActionOpen || UserAction == ActionEdit ? clsHeldMails::Opening
                   : UserAction == ActionHold   ? clsHeldMails::Parking
                   : UserAction == ActionDelete ? clsHeldMails::Deleting
                                                : clsHeldMails::Sending);
            bINeedOlap = true;
        } else {
            next = 14;
        }
        break;
    case 14:
        if (SendMs() <= NowMs()) {
            // Released.
            UserAction = ActionSend;
            next = StepDispatch;
        } else {
            next = 15;
        }
        break;
    case 15:
        if (!bManualHide && UserAction == ActionNone) {
            show();
        }
        next = bAnimDone ? StepCountdown : StepSlide;
        break;
    case StepCountdown:
        ShowCountdown();
        goOn = false;
        next = StepDispatch;
        break;
    case 18:
        if (WaitForClient(next, goOn)) {
            break;
        }
    {
        const mdlOlap::Located found = FetchMail();
        if (JourneyEnds(found, next, goOn)) {
            break;
        }
        // Back in its user's hands: its mark says so before the window shows it, so that
        // the mail is never taken up again as a held one.
        if (!mMark.isEmpty() && found.item->UserProperty(mdlOlap::HoldMarkProperty) !=
                                    mdlOlap::HandedBackMark(mMark)) {
            found.item->SetUserProperty(mdlOlap::HoldMarkProperty,
                                        mdlOlap::HandedBackMark(mMark));
            found.item->Save();
        }
        if (mIntent == ActionEdit && !mDraftsFailed) {
            // Into the user's own Drafts on the account's IMAP server, by the mail client,
            // which answers once the server has: the balloon waits for that on its pulses.
            if (!mDraftsAsked) {
                mDraftsAsked = true;
                mDraftsAnswer.reset();
                qCInfo(lcBaloon).noquote() << "asking to put" << MSGID << "into the IMAP Drafts";
                mdlOlap::ToImapDrafts(found.entryId.isEmpty() ? MSGID : found.entryId, this,
                                      [this](const mdlOlap::DraftsAnswer& a) {
                                          mDraftsAnswer = a;
                                      });
            }
            goOn = false;
            next = StepToDrafts;
            break;
        }
        found.item->Display();
        bINeedOlap = false;
        next = 32;
        break;
    }
    case StepToDrafts: {
        goOn = false;
        if (!mDraftsAnswer) {
            break; // the IMAP transfer goes on
        }
        const mdlOlap::DraftsAnswer answer = *mDraftsAnswer;
        mDraftsAnswer.reset();
        if (answer.done) {
            // In the user's Drafts; the mail client moved its own copy to Deleted Items.
            qCInfo(lcBaloon).noquote() << "put" << MSGID << "into the IMAP Drafts:" << answer.text;
            bINeedOlap = false;
            next = 32;
            goOn = true;
            break;
        }
        qCInfo(lcBaloon).noquote() << MSGID << "cannot go into the IMAP Drafts (" << answer.text
                                   << "); it is parked and opened in the mail client instead";
        // A user of another mail program never looks into the mail client's Drafts: the mail
        // is parked, so that Waiting mail lists it and can still send it, and opened there;
        // the user hears where it is and why it is not in their own Drafts.
        mdlOlap::TellDraftsRefused(mSubj, answer.text);
        mDraftsFailed = true;
        mOpenParked = true;
        mdlDB::SetQueuedIntent(Row(), ActionHold);
        mIntent = ActionHold;
        Report(clsHeldMails::Parking);
        next = 30;
        goOn = true;
        break;
    }
    case 19: {
        if (WaitForClient(next, goOn)) {
            break;
        }
        try {
            // Found again each time: a move whose answer was lost has still happened.
            const mdlOlap::Located found = FetchMail();
            if (JourneyEnds(found, next, goOn)) {
                break;
            }
            if (found.where != mdlOlap::Where::Outbox) {
                bool ok = false;
                const Ol::ApplicationPtr app = mdlOlap::GetOutlook(ok);
                if (!ok) {
                    Fail("the mail client cannot be used");
                }
                const Ol::FolderPtr outbox = app->GetNamespace(QStringLiteral("MAPI"))
                                                 ->GetDefaultFolder(Ol::olFolderOutbox);
                qCInfo(lcBaloon).noquote() << "moving" << MSGID << "to the Outbox";
                FollowTo(found.item->Move(outbox)->EntryID());
            }
        } catch (const std::exception&) {
            // A move that keeps failing does not keep the mail: it is sent from where it is.
            if (RepeatCount <= RepeatLimit) {
                throw;
            }
        }
        next = 20;
        break;
    }
    case 20:
        if (WaitForClient(next, goOn)) {
            break;
        }
        if (bTimeSet) {
            const mdlOlap::Located found = FetchMail();
            if (JourneyEnds(found, next, goOn)) {
                break;
            }
            found.item->SetDeferredDeliveryTime(SelTime);
            found.item->Save();
        }
        next = 21;
        break;
    case 21: {
        if (WaitForClient(next, goOn)) {
            break;
        }
        // A send whose answer was lost is found submitted here on the next pass.
        const mdlOlap::Located found = FetchMail();
        if (JourneyEnds(found, next, goOn)) {
            break;
        }
        mItem = found.item;
        mSendItem = SafeExtLoader::CreateSafeMailItem();
        mSendItem->setItem(mItem);
        mSendItem->Send();
        mSent = true;
        qCInfo(lcBaloon).noquote()
            << "sent" << MSGID
            << (bTimeSet ? "for delivery at " + SelTime.toString(Qt::ISODate) : QString());
        next = 22;
        break;
    }
    case 22: {
        bool ok = false;
        const Ol::ApplicationPtr app = mdlOlap::GetOutlook(ok);
        if (!ok) {
            Fail("the mail client cannot be used");
        }
        mNS = app->GetNamespace(QStringLiteral("MAPI"));
        mNS->Logon();
        next = 23;
        break;
    }
    case 23:
        mUtils = SafeExtLoader::CreateMAPIUtils();
        mUtils->DeliverNow(0, 0);
        next = 24;
        break;
    case 24:
        mSync = mNS->SyncObjectsItem(1);
        mSync->Start();
        goOn = false;
        next = 25;
        break;
    case 25:
        // The object model offers no flag of the sent item that would need clearing.
        next = 26;
        break;
    case 26:
        try {
            if (mItem) {
                mItem->Delete();
            }
        } catch (const std::exception&) {
            if (RepeatCount <= RepeatLimit) {
                throw;
            }
        }
        next = 27;
        break;
    case 27:
        mNS->Logoff();
        next = 28;
        break;
    case 28:
        mUtils.reset();
        mSync.reset();
        mNS.reset();
        next = 29;
        break;
    case 29:
        if (mSendItem) {
            mSendItem->setItem(nullptr);
        }
        mSendItem.reset();
        mItem.reset();
        next = 31;
        break;
    case 30: {
        if (WaitForClient(next, goOn)) {
            break;
        }
        const mdlOlap::Located found = FetchMail();
        if (JourneyEnds(found, next, goOn)) {
            break;
        }
        Ol::MailItemPtr parked = found.item;
        if (found.where != mdlOlap::Where::OnHold) {
            const Ol::FolderPtr hold = mdlOlap::GetHoldFolder();
            if (!hold) {
                Fail("the hold folder cannot be had");
            }
            parked = found.item->Move(hold);
            FollowTo(parked->EntryID());
        }
        // Its mark says its user has it: dragged back to Drafts, it is not taken for a held
        // mail whose queue row was lost.
        // When it was parked goes with it, so the waiting mail window can say since when.
        // (An edit that did not reach the IMAP Drafts handed the mail back already, before it
        // was parked.)
        if (!mMark.isEmpty() &&
            (parked->UserProperty(mdlOlap::HoldMarkProperty) != mdlOlap::HandedBackMark(mMark) ||
             parked->UserProperty(mdlOlap::ParkedAtProperty).isEmpty())) {
            parked->SetUserProperty(mdlOlap::HoldMarkProperty, mdlOlap::HandedBackMark(mMark));
            parked->SetUserProperty(mdlOlap::ParkedAtProperty,
                                    QDateTime::fromMSecsSinceEpoch(NowMs(), Qt::UTC)
                                        .toString(Qt::ISODateWithMs));
            parked->Save();
        }
        qCInfo(lcBaloon).noquote() << "parked" << MSGID << "in" << mdlOlap::HoldFolderName;
        if (mOpenParked) {
            parked->Display();
        }
        next = 31;
        break;
    }
    case StepDelete: {
        // As the move to the hold folder: found again each time, moved, and only then does
        // the row go; a mail its user threw away already ends here too.
        if (WaitForClient(next, goOn)) {
            break;
        }
        const mdlOlap::Located found = FetchMail();
        if (JourneyEnds(found, next, goOn)) {
            break;
        }
        bool ok = false;
        const Ol::ApplicationPtr app = mdlOlap::GetOutlook(ok);
        if (!ok) {
            Fail("the mail client cannot be used");
        }
        const Ol::FolderPtr deleted =
            app->GetNamespace(QStringLiteral("MAPI"))->GetDefaultFolder(Ol::olFolderDeletedItems);
        FollowTo(found.item->Move(deleted)->EntryID());
        qCInfo(lcBaloon).noquote() << "moved" << MSGID << "to Deleted Items";
        next = 31;
        break;
    }
    case 31:
        bINeedOlap = false;
        next = 32;
        break;
    case 32:
        mdlDB::UnqueueMail(Row());
        next = 33;
        break;
    case 33:
        mdlDB::CommitTrans();
        next = 34;
        break;
    case 34:
        if (clsHeldMails* mails = Mails()) {
            mails->Remove(mMailId);
        }
        mbClose = true;
        next = StepFinished;
        break;
    default:
        // No such step: the balloon ends rather than spin.
        next = StepFinished;
        break;
    }
}

void frmBaloon::CloseComposeWindow(bool& goOn)
{
    // The window the mail was sent from is closed, saving. Only a window that shows this very
    // mail is closed: the one in front may by now be another of the user's drafts.
    bool closed = false;
    try {
        bool ok = false;
        const Ol::ApplicationPtr app = mdlOlap::GetOutlook(ok);
        if (!ok) {
            Fail("the mail client cannot be used");
        }
        if (const Ol::InspectorPtr inspector = app->ActiveInspector()) {
            const Ol::ItemPtr current = inspector->CurrentItem();
            const Ol::MailItemPtr mail = current ? current->asMailItem() : nullptr;
            if (mail && mail->EntryID() == MSGID) {
                mail->Close(0);
                closed = true;
                try {
                    inspector->Close(0);
                } catch (const std::exception&) {
                    // Closing the item closed its window already.
                }
            }
        }
        if (!closed) {
            bool found = false;
            bool available = false;
            if (const Ol::MailItemPtr mail = mdlOlap::GetMailByID(MSGID, found, available)) {
                mail->Close(0);
            }
        }
    } catch (const std::exception& e) {
        // The mail is saved either way; an open window stays open.
        qCDebug(lcBaloon).noquote() << "closing the window of" << MSGID << "failed:" << e.what();
        goOn = false;
    }
}

QString frmBaloon::makeValidEmail(QString EM)
{
    return EM.remove(QLatin1Char('\''));
}

QString frmBaloon::CountdownText(qint64 seconds)
{
    QString text = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    const qint64 minutes = seconds / 60;
    if (minutes > 0) {
        text = QStringLiteral("%1:").arg(minutes % 60, 2, 10, QLatin1Char('0')) + text;
    }
    const qint64 hours = minutes / 60;
    if (hours > 0) {
        text = QStringLiteral("%1:").arg(hours % 24, 2, 10, QLatin1Char('0')) + text;
    }
    const qint64 days = hours / 24;
    if (days > 0) {
        text = QString::number(days) + QLatin1Char(':') + text;
    }
    return text;
}

void frmBaloon::ShowCountdown()
{
    // Only a balloon on the screen has a text to keep up to date.
    if (!mView && !mNotice) {
        return;
    }
    // Second boundaries between now and the release time, in UTC: local time is only for
    // what a person reads.
    const qint64 seconds = std::max<qint64>(0, SendMs() / 1000 - NowMs() / 1000);
    const QString text = mdlDB::WordOrEmpty(QStringLiteral("frmBaloonlblMsgTxt")) +
                         QStringLiteral("  ") + CountdownText(seconds);
    if (mView) {
        mView->SetCountdown(text, seconds);
    }
    if (mNotice) {
        mNotice->SetCountdown(text);
    }
}

QString frmBaloon::RecipientList(const QList<QPair<QString, QString>>& recipients)
{
    QStringList shown;
    for (const auto& [name, address] : recipients) {
        QString one = name != address && !name.isEmpty()
                          ? name + QStringLiteral(" <") + address + QLatin1Char('>')
                          : address;
        if (mdlLang::IsRTL) {
            // In a right-to-left line the closing bracket of a Latin address would move to its
            // far end; isolated, each recipient keeps its own direction.
            one = QChar(0x2068) + one + QChar(0x2069);
        }
        shown << one;
    }
    return shown.join(QStringLiteral(", "));
}

void frmBaloon::BuildToolTip()
{
    // To, Cc and Bcc as the mail has them; a mail of Bcc recipients alone has no "To:".
    QStringList groups;
    for (const auto& [type, word] :
         {std::pair{SafeExt::Recipient::To, "txtToolTipTo"},
          std::pair{SafeExt::Recipient::Cc, "txtToolTipCc"},
          std::pair{SafeExt::Recipient::Bcc, "txtToolTipBcc"}}) {
        QList<QPair<QString, QString>> these;
        for (qsizetype i = 0; i < mRecips.size(); ++i) {
            const int t = mRecipTypes.value(i, SafeExt::Recipient::To);
            // An unknown type counts as To, as before types were read.
            if (t == type || (type == SafeExt::Recipient::To && t != SafeExt::Recipient::Cc &&
                              t != SafeExt::Recipient::Bcc)) {
                these.append(mRecips.at(i));
            }
        }
        if (!these.isEmpty() || (type == SafeExt::Recipient::To && mRecips.isEmpty())) {
            groups << mdlDB::WordOrEmpty(QLatin1String(word)) + QLatin1Char(' ') +
                          RecipientList(these);
        }
    }
    QString tip = groups.join(QStringLiteral(" | "));
    if (!mSubj.isEmpty()) {
        // A Latin subject in a right-to-left line keeps its own order too.
        const QString subject =
            mdlLang::IsRTL ? QChar(0x2068) + mSubj + QChar(0x2069) : mSubj;
        tip += QStringLiteral(" | ") + mdlDB::WordOrEmpty(QStringLiteral("txtToolTipSubject")) +
               QLatin1Char(' ') + subject;
    }
    mToolTip = tip;
    if (mView) {
        mView->SetMessageInfo(mToolTip);
    }
    if (mNotice) {
        mNotice->SetMessageInfo();
    }
}

void frmBaloon::show()
{
    if (mShown) {
        return;
    }
    mShown = true;
    if (mNotice) {
        mNotice->Show();
    }
    if (mOpener) {
        mOpener->ViewsChanged(this);
    }
}

void frmBaloon::hide()
{
    if (mView) {
        // The window goes at once; the manager takes it back.
        mView->hide();
    }
    if (mNotice) {
        mNotice->Hide();
    }
    if (!mShown) {
        return;
    }
    mShown = false;
    if (mOpener) {
        mOpener->ViewsChanged(this);
    }
}

void frmBaloon::setView(BaloonView* view)
{
    if (view == mView) {
        return;
    }
    if (mView) {
        BaloonView* old = mView;
        mView = nullptr;
        old->hide();
        // A click of that window may be under way on the stack.
        old->deleteLater();
    }
    mView = view;
    if (!mView) {
        return;
    }
    mView->ReDesign();
    mView->SetMessageInfo(mToolTip);
    mView->SetSubject(mSubj);
    if (Counting()) {
        ShowCountdown();
    }
    PlaceView();
    if (mShown) {
        mView->show();
        mdlUtils::SetTopMost(mView, true);
        mView->ForceResize();
    }
}

BaloonNotice* frmBaloon::notice() const
{
    return mNotice;
}

void frmBaloon::setNotice(BaloonNotice* notice)
{
    if (notice == mNotice) {
        return;
    }
    if (mNotice) {
        BaloonNotice* old = mNotice;
        mNotice = nullptr;
        old->Hide();
        // An action of that notice may be under way on the stack.
        old->deleteLater();
    }
    mNotice = notice;
    if (!mNotice) {
        return;
    }
    // The countdown from the start: a notice has no slide to wait for.
    if (mMsgState >= StepWaitPlace && mMsgState != StepFinished) {
        ShowCountdown();
    }
    if (mShown) {
        mNotice->Show();
    }
}

void frmBaloon::PlaceView()
{
    if (mView) {
        mView->move(Twips::toPixels(mLeftTwips), Twips::toPixels(mTopTwips));
    }
}

bool frmBaloon::getOnTop()
{
    const bool wanted = bGoTop;
    bGoTop = false;
    return wanted;
}

void frmBaloon::notify_cancel()
{
    bGoTop = true;
}

void frmBaloon::TakeAction(qint32 action, const QDateTime& deliveryTime)
{
    hide();
    if (action == ActionOpen || action == ActionEdit) {
        bManualHide = true;
    }
    if (action == ActionSend && deliveryTime.isValid()) {
        SelTime = deliveryTime;
        bTimeSet = true;
    }
    UserAction = action;
}

void frmBaloon::Ask(qint32 action, const QDateTime& deliveryTime)
{
    // Through the held mails, as any view asks: the request comes back as TakeAction. One
    // they turn down (the mail is on its way already) keeps the course taken.
    if (clsHeldMails* mails = Mails()) {
        switch (action) {
        case ActionHold:
            mails->Hold(mMailId);
            break;
        case ActionOpen:
            mails->Open(mMailId);
            break;
        case ActionEdit:
            mails->Edit(mMailId);
            break;
        default:
            mails->SendAt(mMailId, deliveryTime);
            break;
        }
    }
    if (UserAction == ActionNone) {
        TakeAction(action, deliveryTime);
    }
}

void frmBaloon::NotifyDateTime(const QDateTime& dt)
{
    Ask(ActionSend, dt);
}

void frmBaloon::cmdSendNow_Click()
{
    Ask(ActionSend);
}

void frmBaloon::cmdHold_Click()
{
    Ask(ActionHold);
}

void frmBaloon::lblAttach_Click()
{
    Ask(ActionOpen);
}

void frmBaloon::lblMsgInfo_Click()
{
    lblAttach_Click();
}

void frmBaloon::lblSetDelTime_Click()
{
    if (mSelTime) {
        return;
    }
    auto* picker = new frmSelTime();
    mSelTime = picker;
    picker->set_opener(this);
    mdlLang::TranslateForm(picker);
    picker->ReDesign();
    // Centred over the balloon, its bottom edge on the balloon's top edge.
    const QRect at(Twips::toPixels(mLeftTwips), Twips::toPixels(mTopTwips),
                   Twips::toPixels(WidthTwips), Twips::toPixels(HeightTwips));
    picker->move(at.x() + (at.width() - picker->width()) / 2, at.y() - picker->height());
    picker->show();
    mdlUtils::SetTopMost(picker, true);
}

void frmBaloon::DoHide()
{
    bManualHide = true;
    if (mOpener) {
        mOpener->BalloonHidden();
    }
    hide();
}

void frmBaloon::fd_Quit()
{
    UnloadMe();
}

void frmBaloon::UnloadMe()
{
    if (!mbClose) {
        // An unfinished balloon never goes: it hides and counts down invisibly.
        DoHide();
        return;
    }
    if (mSelTime) {
        mSelTime->UnloadMe();
        mSelTime->deleteLater();
        mSelTime = nullptr;
    }
    mOpener = nullptr;
    if (mReadItem) {
        try {
            mReadItem->setItem(nullptr);
        } catch (const std::exception&) {
            // The wrapper goes either way.
        }
        mReadItem.reset();
    }
    mShown = false;
    setView(nullptr);
    setNotice(nullptr);
}

void frmBaloon::ReDesign()
{
    // The tip and the descriptions read by assistive technology speak the new language too.
    if (!mRecips.isEmpty() || !mSubj.isEmpty()) {
        BuildToolTip();
    }
    if (mNotice) {
        mNotice->ReDesign();
    }
    if (mView) {
        mView->ReDesign();
        if (Counting()) {
            ShowCountdown();
        }
    }
}

void frmBaloon::ForceResize()
{
    if (mView) {
        mView->ForceResize();
    }
}

void frmBaloon::setLeftTwips(int left)
{
    mLeftTwips = left;
    PlaceView();
}

void frmBaloon::setTopTwips(int top)
{
    mTopTwips = top;
    PlaceView();
}

void frmBaloon::MoveTwips(int left, int top)
{
    mLeftTwips = left;
    mTopTwips = top;
    PlaceView();
}

frmSelTime* frmBaloon::picker() const
{
    return mSelTime;
}
