// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/clsMessegeHolding.h"

#include "base/mdlApp.h"
#include "data/clsSettings.h"
#include "data/mdlDB.h"
#include "outlook/clsInsMngr.h"
#include "outlook/mdlOlap.h"
#include "outlook/mdlProcess.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/LogLatch.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <limits>
#include <source_location>

Q_LOGGING_CATEGORY(lcEngine, "zaft.engine")
// Each slice of the recovery: a turn of the event loop spent outside the tick.
Q_LOGGING_CATEGORY(lcRecoverySlice, "zaft.tick.recovery")
Q_LOGGING_CATEGORY(lcMarkedScan, "zaft.tick.marked")

qint32 clsMessegeHolding::OlsState = clsMessegeHolding::OLSOff;
bool clsMessegeHolding::bNoExplorer = false;

namespace
{

// The state machine talks to the mail client statement by statement: a statement that
// fails is skipped and the next one runs.
template <typename F>
void Try(F&& statement, std::source_location where = std::source_location::current())
{
    const QString site = LogLatch::Site(where);
    try {
        statement();
        if (LogLatch::Ends(site)) {
            qCDebug(lcEngine).noquote() << site << "works again";
        }
    } catch (const std::exception& e) {
        if (LogLatch::Starts(site, QString::fromUtf8(e.what()))) {
            qCDebug(lcEngine).noquote() << site << "skipped a failing step:" << e.what();
        }
    }
}

// A test whose condition cannot be evaluated goes on with its true branch.
template <typename F>
bool Cond(F&& condition, std::source_location where = std::source_location::current())
{
    const QString site = LogLatch::Site(where);
    try {
        const bool result = condition();
        if (LogLatch::Ends(site)) {
            qCDebug(lcEngine).noquote() << site << "works again";
        }
        return result;
    } catch (const std::exception& e) {
        if (LogLatch::Starts(site, QString::fromUtf8(e.what()))) {
            qCDebug(lcEngine).noquote()
                << site << "a condition failed, taking its true branch:" << e.what();
        }
        return true;
    }
}

} // namespace

clsMessegeHolding::clsMessegeHolding(const clsSettings* settings, QObject* parent)
    : QObject(parent), InsMng(std::make_unique<clsInsMngr>()), mSettings(settings)
{
    InsMng->set_opener(this);
    OlsState = OLSOff;
    Parked.Follow(&Mails);
    Parked.SetTakeUp([this](const clsParkedMails::Mail& parked, const QDateTime& release,
                            bool sendNow) { return TakeUpParked(parked, release, sendNow); });
    // A release the user moved (a time chosen, the hold extended) goes into the mail's queue
    // row, so that a restart does not put it back to a fresh delay, sooner than asked.
    connect(&Mails, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles) {
                if (roles.contains(clsHeldMails::SendTimeRole)) {
                    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                        KeepRelease(Mails.At(row));
                    }
                }
            });
    // The tick and the hands-off counter are there for a client that is slow to start or to
    // end; when an instance appears or goes, the watch says so at once, so that a new
    // instance is attached before its user can send anything and a dead one is let go.
    mWatch = mdlOlap::CreateClientWatch();
    if (mWatch) {
        connect(mWatch.get(), &ClientWatch::appeared, this, &clsMessegeHolding::client_Appeared);
        connect(mWatch.get(), &ClientWatch::vanished, this, &clsMessegeHolding::client_Vanished);
    }
}

clsMessegeHolding::~clsMessegeHolding()
{
    if (InsMng) {
        InsMng->half_cleanup();
        InsMng.reset();
    }
    setOlap(nullptr);
    mdlOlap::ReleaseOutlook();
}

void clsMessegeHolding::olap_ItemSend(Ol::ItemPtr Item, bool& Cancel)
{
    HoldItem(Item, Cancel);
}

void clsMessegeHolding::client_item_send(const Ol::MailItemPtr& Item, bool& Cancel)
{
    HoldItem(Item, Cancel);
}

void clsMessegeHolding::HoldItem(const Ol::ItemPtr& Item, bool& Cancel)
{
    bItemSent = true;
    // Whatever fails from here leaves Cancel as the mail client passed it: the mail then goes
    // out at once, as if Zaft were not there. Better sent unheld than lost.
    try {
        if (!Item) {
            throw Ol::OlError("no item");
        }
        const Ol::MailItemPtr mail = Item->asMailItem();
        if (!mail) {
            throw Ol::OlError("the item is not a mail item");
        }
        if (!mSettings) {
            throw Ol::OlError("no settings to read the hold delay from");
        }
        // The mark names this hold on the mail itself; it survives every move, so the queue
        // row finds its mail again wherever a crash leaves it.
        const QString mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
        mail->SetUserProperty(mdlOlap::HoldMarkProperty, mark);
        mail->Save();
        const qint32 delay = mSettings->DelayTime();
        const QDateTime release = Clock::Now().addSecs(delay);
        const mdlDB::QueueRow row{mail->EntryID(), mail->Subject(), mark, 0,
                                  release.toMSecsSinceEpoch()};
        // The answer "held" is given only once the row is on disk: a crash after it must
        // find the mail again. A row that cannot be written leaves the mail unsent where
        // its user sees it (the send is cancelled, the draft saved) and the user is told at
        // once which mail; nothing waits or retries inside the client's send.
        try {
            mdlDB::QueueMail(row);
        } catch (const mdlDB::DbError& e) {
            qCWarning(lcEngine) << "a mail cannot be held, its row is not written:" << e.what();
            Cancel = true;
            TellNotHeld(row.subj);
            return;
        }
        // The mail is safe now. What its views make of it is only data until after the
        // answer: its balloon's first pass (recipients, the compose window) and its window
        // come on the manager's timer.
        try {
            Mails.Add(release, row.msgId, false, row.subj, mark, 0, true);
        } catch (const std::exception&) {
            // Without its entry nothing would carry the mail on while the program runs.
            try {
                mdlDB::UnqueueMail(row);
            } catch (const mdlDB::DbError&) {
            }
            throw;
        }
        Cancel = true;
    } catch (const std::exception& e) {
        qCWarning(lcEngine) << "a mail goes out unheld:" << e.what();
    }
}

bool clsMessegeHolding::TakeUpParked(const clsParkedMails::Mail& parked,
                                     const QDateTime& release, bool sendNow)
{
    bool found = false;
    bool available = false;
    const Ol::MailItemPtr mail = mdlOlap::GetMailByID(parked.entryId, found, available);
    if (!mail) {
        qCInfo(lcEngine).noquote() << "the parked mail" << parked.entryId << "is not there now";
        return false;
    }
    try {
        const QString handedBack = mail->UserProperty(mdlOlap::HoldMarkProperty);
        if (!mdlOlap::IsHandedBack(handedBack) || mail->Submitted()) {
            // Taken up already (held, or sent) by another way in.
            return false;
        }
        const qint32 delay = mSettings ? mSettings->DelayTime() : 0;
        const QDateTime at = release.isValid() ? release : Clock::Now().addSecs(delay);
        // As a send of it in the mail client would: a new mark names this hold, the row is
        // on disk before the mail is shown as held. A row that cannot be written puts the
        // handed-back mark back: the mail stays parked, as it was.
        const QString mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
        mail->SetUserProperty(mdlOlap::HoldMarkProperty, mark);
        mail->SetUserProperty(mdlOlap::ParkedAtProperty, QString());
        mail->Save();
        const mdlDB::QueueRow row{mail->EntryID(), mail->Subject(), mark, 0,
                                  at.toMSecsSinceEpoch()};
        try {
            mdlDB::QueueMail(row);
        } catch (const mdlDB::DbError& e) {
            qCWarning(lcEngine) << "a parked mail cannot be held again:" << e.what();
            mail->SetUserProperty(mdlOlap::HoldMarkProperty, handedBack);
            mail->SetUserProperty(mdlOlap::ParkedAtProperty,
                                  parked.parkedAt.isValid()
                                      ? parked.parkedAt.toString(Qt::ISODateWithMs)
                                      : QString());
            mail->Save();
            return false;
        }
        qCInfo(lcEngine).noquote() << "the parked mail" << row.msgId
                                   << (sendNow ? "is sent at the user's request"
                                               : "is held again until " +
                                                     at.toUTC().toString(Qt::ISODate));
        const quint64 id = Mails.Add(at, row.msgId, false, row.subj, mark, 0, true);
        if (sendNow) {
            Mails.SendNow(id);
        } else {
            Mails.SetSendTime(id, at);
        }
        return true;
    } catch (const Ol::UnreachableError& e) {
        mdlOlap::ForgetUnreachable();
        qCWarning(lcEngine) << "a parked mail cannot be taken up:" << e.what();
    } catch (const std::exception& e) {
        qCWarning(lcEngine) << "a parked mail cannot be taken up:" << e.what();
    }
    return false;
}

void clsMessegeHolding::KeepRelease(const clsHeldMails::Mail& mail)
{
    if (mail.mark.isEmpty() && mail.msgId.isEmpty()) {
        return;
    }
    try {
        mdlDB::SetQueuedRelease({mail.msgId, mail.subject, mail.mark, mail.intent}, mail.sendMs);
    } catch (const mdlDB::DbError& e) {
        // It is still held until then while Zaft runs; only a restart would bring it back
        // with a fresh delay.
        qCWarning(lcEngine).noquote()
            << "the new release time of" << mail.msgId << "is not written:" << e.what();
    }
}

void clsMessegeHolding::TellNotHeld(const QString& subject)
{
    // After the send has been answered: the client must not wait for the user.
    QMetaObject::invokeMethod(
        this,
        [subject] {
            QString text = mdlDB::WordOrEmpty(QStringLiteral("ErrNotHeld"));
            if (text.isEmpty()) {
                text = QStringLiteral("Zaft could not hold the mail \"%1\": its database "
                                      "refused to record it. The mail was not sent; it is still "
                                      "in your mail client (Drafts). Please send it again.");
            }
            Dialogs::MsgBox(nullptr, text.replace(QStringLiteral("%1"), subject),
                            Dialogs::Icon::Critical, Dialogs::Buttons::Ok);
        },
        Qt::QueuedConnection);
}

void clsMessegeHolding::TakeUpMarkedMails()
{
    if (mMarkedScanAsked) {
        return; // the last look has not been answered yet
    }
    mMarkedScanAsked = true;
    // A mail whose entry id is known is held already: only the others are read. What is
    // known is taken once the client has answered, so a mail held meanwhile counts too.
    const auto known = [this] {
        QSet<QString> ids;
        for (const mdlDB::QueueRow& row : mdlDB::KnownQueueRows()) {
            ids.insert(row.msgId);
        }
        for (qsizetype i = 0; i < Mails.Count(); ++i) {
            ids.insert(Mails.At(i).msgId);
        }
        return ids;
    };
    mdlOlap::FindMarkedMailsLater(this, known,
                                  [this](std::optional<QList<mdlOlap::MarkedMail>> marked) {
                                      mMarkedScanAsked = false;
                                      if (!marked) {
                                          qCDebug(lcEngine) << "cannot look for marked mails now";
                                          return; // a later tick tries again
                                      }
                                      TakeUpMarked(*marked);
                                  });
}

void clsMessegeHolding::TakeUpMarked(const QList<mdlOlap::MarkedMail>& marked)
{
    QSet<QString> knownMarks;
    QSet<QString> knownIds;
    for (const mdlDB::QueueRow& row : mdlDB::KnownQueueRows()) {
        knownMarks.insert(row.mark);
        knownIds.insert(row.msgId);
    }
    for (qsizetype i = 0; i < Mails.Count(); ++i) {
        knownMarks.insert(Mails.At(i).mark);
        knownIds.insert(Mails.At(i).msgId);
    }
    mMarkedScanDue = false;
    QStringList cameBack;
    for (const mdlOlap::MarkedMail& mail : std::as_const(marked)) {
        if (knownMarks.contains(mail.mark) || knownIds.contains(mail.entryId)) {
            continue;
        }
        const mdlDB::QueueRow row{mail.entryId, mail.subject, mail.mark, 0};
        try {
            mdlDB::QueueMail(row);
        } catch (const mdlDB::DbError& e) {
            qCWarning(lcEngine) << "a marked mail cannot be queued again:" << e.what();
            mMarkedScanDue = true;
            continue;
        }
        qCWarning(lcEngine).noquote() << "held again, its queue row was lost:" << mail.entryId;
        const qint32 delay = mSettings ? mSettings->DelayTime() : 0;
        Mails.Add(Clock::Now().addSecs(delay), row.msgId, true, row.subj, row.mark, 0, true);
        knownMarks.insert(mail.mark);
        cameBack << mail.subject;
    }
    if (cameBack.isEmpty()) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [cameBack] {
            QString text = mdlDB::WordOrEmpty(QStringLiteral("InfMailsBack"));
            if (text.isEmpty()) {
                text = QStringLiteral("Zaft found mails it had held whose place in its queue was "
                                      "lost, and holds them again:\n%1");
            }
            QStringList lines;
            for (const QString& subject : cameBack) {
                // Each subject on its own line, isolated from the text around it.
                lines << QString(QChar(0x2068)) + subject + QChar(0x2069);
            }
            Dialogs::MsgBox(nullptr, text.replace(QStringLiteral("%1"), lines.join(u'\n')),
                            Dialogs::Icon::Information, Dialogs::Buttons::Ok);
        },
        Qt::QueuedConnection);
}

void clsMessegeHolding::olap_Quit()
{
    mdlOlap::OlapWaitCount = 10;
    bQuitSeen = true;
}

void clsMessegeHolding::olap_Startup()
{
    mdlOlap::OlapWaitCount = 10;
}

void clsMessegeHolding::client_Appeared(const QString& owner)
{
    if (owner.isEmpty() || owner == mAttachedOwner) {
        return; // the instance attached to, announced late
    }
    qCInfo(lcEngine).noquote() << "the mail client appeared:" << owner;
    mNewInstance = true;
    TrackNow();
}

void clsMessegeHolding::client_Vanished(const QString& owner)
{
    if (owner.isEmpty()) {
        return;
    }
    mNewInstance = false;
    // What the balloons attached to on their own (the engine unattached) may be that instance:
    // it goes with it, or the next attachment would be handed the dead one.
    if (mdlOlap::OlApp && mdlOlap::OlApp != olap) {
        mdlOlap::ReleaseOutlook();
    }
    if (owner != mAttachedOwner || OlsState == OLSOff) {
        return; // not the one attached to, or let go of already: nothing of it is held
    }
    qCInfo(lcEngine).noquote() << "the mail client vanished:" << owner;
    mClientVanished = true;
    TrackNow();
}

void clsMessegeHolding::TrackNow()
{
    // Inside a pulse (a nested event loop) the state machine is running already: the news
    // waits for the next tick.
    if (mInPulse) {
        return;
    }
    mInPulse = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{mInPulse};
    // The state machine runs only once the queue has been recovered; news that comes before
    // the first tick (a client started with Zaft) does that first, as the tick would.
    if (!bRecoveryDone) {
        bRecoveryDone = DoRecovery();
        if (!bRecoveryDone) {
            return;
        }
    }
    TrackOutlookState(false);
}

void clsMessegeHolding::bNoOneNeedOlap(bool value)
{
    if (!m_bNoOneNeedOlap && value && bRecoveryDone) {
        mdlOlap::ReleaseOutlook();
    }
    m_bNoOneNeedOlap = value;
}

void clsMessegeHolding::pulse()
{
    // A message box or a blocking call may run a nested event loop in which the timer ticks
    // again; that tick is skipped rather than run inside this one.
    if (mInPulse) {
        return;
    }
    mInPulse = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{mInPulse};

    if (!bRecoveryDone) {
        bRecoveryDone = DoRecovery();
        if (!bRecoveryDone) {
            return;
        }
    }
    // The time is read once for the whole tick; the views (the balloon manager: placing,
    // pulsing every balloon, laying them out again after a language change) run inside.
    const bool languageChanged = bChangeLang;
    bChangeLang = false;
    Mails.Tick(Clock::Now(), languageChanged);
    TrackOutlookState();
    if (mdlDB::FreshFiles() != mFreshFilesSeen) {
        mFreshFilesSeen = mdlDB::FreshFiles();
        mMarkedScanDue = true;
    }
    // Only with the client attached for its user: looking must never start a client.
    const bool clientForUser = olap && (OlsState == OLSUnknown2 || OlsState == OLSMailTo ||
                                        OlsState == OLSSendTo || OlsState == OLSExplor);
    if (mMarkedScanDue && clientForUser) {
        QElapsedTimer scan;
        scan.start();
        TakeUpMarkedMails();
        qCDebug(lcMarkedScan, "marked-mail scan %.3f ms", scan.nsecsElapsed() / 1e6);
    }
    Parked.SetClientAvailable(clientForUser);
    InsMng->pulse();
    bItemSent = false;
}

bool clsMessegeHolding::DoRecovery()
{
    if (mdlApp::bClosing) {
        return true;
    }
    if (!mRecoveryRows.isEmpty()) {
        // Taken up slice by slice already: a tick meanwhile goes on where the last slice ended.
        return TakeUpRecoveryRows();
    }
    QList<mdlDB::QueueRow> rows;
    try {
        rows = mdlDB::ReadQueue();
    } catch (const mdlDB::DbError& e) {
        // Recovery counts as not done and is tried again on the next tick; the user hears of
        // it once, not once a second.
        if (LogLatch::Starts(QStringLiteral("hold queue"), QString::fromUtf8(e.what()))) {
            qCWarning(lcEngine) << "cannot read the hold queue:" << e.what();
        }
        if (!mReportedQueueFailure) {
            mReportedQueueFailure = true;
            QString text = mdlDB::WordOrEmpty(QStringLiteral("ErrQueueRead"));
            if (text.isEmpty()) {
                text = QStringLiteral("Zaft cannot read its queue of held mails. It will keep "
                                      "trying; the mails stay in your mail client.");
            }
            Dialogs::MsgBox(nullptr, text, Dialogs::Icon::Critical, Dialogs::Buttons::Ok);
        }
        return false;
    }
    if (LogLatch::Ends(QStringLiteral("hold queue"))) {
        qCInfo(lcEngine) << "the hold queue can be read again";
    }
    if (rows.isEmpty()) {
        return true;
    }

    const bool wasUnattached = mdlOlap::IsOutlookUnattached();
    bool ok = false;
    mdlOlap::GetOutlook(ok);
    if (!ok) {
        ReleaseOlap();
        return false;
    }
    // Taking the rows up needs no client: it was asked only to know that it can be reached.
    if (wasUnattached) {
        ReleaseOlap();
    }
    // The hold restarts from now: the time a mail had been held before is not kept. The clock
    // and the delay are read once, so every row taken up gets the same release time however
    // many turns of the event loop the taking up spans.
    qint32 delay = 0;
    Try([&] {
        if (!mSettings) {
            throw Ol::OlError("no settings to read the hold delay from");
        }
        delay = mSettings->DelayTime();
    });
    mRecoveryRows = std::move(rows);
    mRecoveryNext = 0;
    mRecoveryRelease = Clock::Now().toUTC().addSecs(delay);
    return TakeUpRecoveryRows();
}

bool clsMessegeHolding::TakeUpRecoveryRows()
{
    // Each row makes a mail and its balloon: with thousands queued, taking them all up in one
    // go would hold the event loop (a send to answer, painting) for seconds. A slice takes up
    // rows for a bounded time, and the next slice follows as soon as the events that waited
    // meanwhile have been handled. The state machine waits until the last row is taken up.
    QElapsedTimer spent;
    spent.start();
    while (mRecoveryNext < mRecoveryRows.size()) {
        const mdlDB::QueueRow& row = mRecoveryRows.at(mRecoveryNext++);
        // A mail comes back with a fresh delay, so that its user sees it before it goes; one
        // whose release the user moved (a time chosen, a hold extended) later than that keeps
        // its time. When it was due tells a late one.
        const qint64 dueMs = row.release > 0 ? row.release : row.due;
        const QDateTime due =
            dueMs > 0 ? QDateTime::fromMSecsSinceEpoch(dueMs, Qt::UTC) : QDateTime();
        const bool keepsItsTime = row.release > 0 && due > mRecoveryRelease;
        Try([&] {
            Mails.Add(keepsItsTime ? due : mRecoveryRelease, row.msgId, true, row.subj, row.mark,
                      row.intent, false, keepsItsTime ? QDateTime() : due, keepsItsTime);
        });
        if (spent.elapsed() >= RecoverySliceMs && mRecoveryNext < mRecoveryRows.size()) {
            qCDebug(lcRecoverySlice, "recovery slice %.3f ms, %lld of %lld rows",
                    spent.nsecsElapsed() / 1e6, static_cast<long long>(mRecoveryNext),
                    static_cast<long long>(mRecoveryRows.size()));
            QTimer::singleShot(0, this, &clsMessegeHolding::RecoverMore);
            return false;
        }
    }
    qCDebug(lcRecoverySlice, "recovery slice %.3f ms, %lld of %lld rows",
            spent.nsecsElapsed() / 1e6, static_cast<long long>(mRecoveryNext),
            static_cast<long long>(mRecoveryRows.size()));
    mRecoveryRows.clear();
    mRecoveryNext = 0;
    return true;
}

void clsMessegeHolding::RecoverMore()
{
    if (bRecoveryDone || mRecoveryRows.isEmpty()) {
        return;
    }
    if (mInPulse || mdlApp::bClosing) {
        // Inside a pulse (a nested event loop) the pulse itself goes on with the rows; at the
        // end the rows left stay queued for the next start.
        if (!mdlApp::bClosing) {
            QTimer::singleShot(0, this, &clsMessegeHolding::RecoverMore);
        }
        return;
    }
    mInPulse = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{mInPulse};
    bRecoveryDone = TakeUpRecoveryRows();
}

void clsMessegeHolding::ReleaseOlap()
{
    if (InsMng) {
        InsMng->half_cleanup();
    }
    setOlap(nullptr);
    mdlOlap::ReleaseOutlook();
    bNoExplorer = false;
}

void clsMessegeHolding::setOlap(Ol::ApplicationPtr app)
{
    if (app == olap) {
        return;
    }
    if (olap) {
        disconnect(olap.get(), nullptr, this, nullptr);
    }
    olap = std::move(app);
    if (olap) {
        connect(olap.get(), &Ol::Application::ItemSend, this, &clsMessegeHolding::olap_ItemSend,
                Qt::DirectConnection);
        connect(olap.get(), &Ol::Application::Quit, this, &clsMessegeHolding::olap_Quit,
                Qt::DirectConnection);
        connect(olap.get(), &Ol::Application::Startup, this, &clsMessegeHolding::olap_Startup,
                Qt::DirectConnection);
    }
}

bool clsMessegeHolding::ShowsAWindow() const
{
    // A client that cannot answer shows nothing: it is let go as requested.
    try {
        return App().ExplorersCount() > 0 || App().ActiveInspector() != nullptr;
    } catch (const std::exception& e) {
        qCDebug(lcEngine) << "cannot tell whether the mail client shows a window:" << e.what();
        return false;
    }
}

Ol::Application& clsMessegeHolding::App() const
{
    if (!olap) {
        throw Ol::OlError("the mail client is not attached");
    }
    return *olap;
}

void clsMessegeHolding::TrackOutlookState(bool onTick)
{
    qint32 found = 0;
    try {
        found = mdlProcess::RunFinder(OutlookExe);
        if (LogLatch::Ends(QStringLiteral("process search"))) {
            qCDebug(lcEngine) << "the process search works again";
        }
    } catch (const std::exception& e) {
        // A failed search counts as the mail client not running, for this tick.
        if (LogLatch::Starts(QStringLiteral("process search"), QString::fromUtf8(e.what()))) {
            qCDebug(lcEngine) << "the process search failed:" << e.what();
        }
        found = 0;
    }
    // Gone since the last look: by the process list, or by the watch (which also sees an
    // instance replaced between two ticks under another process id).
    const bool disappeared = (LastOutlookPid != 0 && found == 0) || mClientVanished;
    mClientVanished = false;
    const bool quitRequested = mdlOlap::OlapWaitCount == 10;
    const bool keepAlive = !m_bNoOneNeedOlap || !bRecoveryDone || bItemSent;

    if (disappeared || quitRequested) {
        OlsState = OLSCleanUp;
    }

    bool stop = false;
    while (OlsState != OLSSendTo && OlsState != OLSExplor && !stop) {
        NextState = OlsState;
        switch (OlsState) {
        case OLSOff:
            if (found != 0) {
                NextState = OLSUnknown1;
            } else {
                stop = true;
            }
            break;

        case OLSUnknown1: {
            bool ok = false;
            setOlap(mdlOlap::GetOutlook(ok));
            if (!olap || !ok) {
                stop = true;
                break;
            }
            mAttachedOwner = mWatch ? mWatch->owner() : QString();
            mNewInstance = false;
            // A version that cannot be read now counts as below 12, not as the one read at an
            // earlier attachment.
            VersionParts.clear();
            Try([&] { VersionParts = App().Version().split(QLatin1Char('.')); });
            NextState = OLSUnknown2;
            break;
        }

        case OLSUnknown2:
            Try([&] { bNoExplorer = App().ExplorersCount() == 0; });
            if (bNoExplorer) {
                // A version that cannot be read or converted counts as below 12.
                const bool below12 = Cond([&] {
                    if (VersionParts.isEmpty()) {
                        throw Ol::OlError("no version");
                    }
                    bool converted = false;
                    const qint16 major = VersionParts.first().trimmed().toShort(&converted);
                    if (!converted) {
                        throw Ol::OlError("the version is not a number");
                    }
                    return major < 12;
                });
                if (below12) {
                    NextState =
                        Cond([&] { return !App().HasActiveWindow(); }) ? OLSMailTo : OLSSendTo;
                } else {
                    NextState = OLSMailTo;
                }
                if (Cond([&] { return App().ActiveInspector() == nullptr; })) {
                    // No compose window in front yet: looked at again on the next tick.
                    NextState = OLSUnknown2;
                } else if (Cond([&] { return App().GetInspectors() != nullptr; })) {
                    Try([&] { InsMng->setManager(App().GetInspectors()); });
                }
            } else {
                NextState = OLSExplor;
            }
            stop = true;
            break;

        case OLSMailTo:
            if (Cond([&] { return App().ActiveInspector() == nullptr; })) {
                // The compose window has gone: release in this same tick.
                mdlOlap::OlapWaitCount = 10;
                NextState = OLSCleanUp;
            } else {
                Try([&] { bNoExplorer = App().ExplorersCount() == 0; });
                if (!bNoExplorer) {
                    NextState = OLSExplor;
                }
                stop = true;
            }
            break;

        case OLSCleanUp:
            if (!disappeared && ShowsAWindow()) {
                // A client that shows a window is in use: letting go of it would let every
                // mail sent from that window out unheld until the wait ends. This is a Quit
                // followed by the client opened again (starting it again reaches the instance
                // still running), or a client started for a held mail's sake whose user then
                // opened its window. Looked at afresh, as at an attachment.
                bQuitSeen = false;
                mdlOlap::OlapWaitCount = 0;
                NextState = OLSUnknown2;
                break;
            }
            // While a balloon still needs the client, and its process is still there, the
            // counter stays at 10 so that no balloon starts anything new meanwhile.
            if (!keepAlive || disappeared) {
                bQuitSeen = false;
                Try([&] { ReleaseOlap(); });
                mdlOlap::OlapWaitCount = 9;
                NextState = OLSWaitClose;
                // A new instance already there is attached in this same pass.
                stop = !mNewInstance;
            } else {
                stop = true;
            }
            break;

        case OLSWaitClose:
            if (mNewInstance) {
                // Not the instance let go of, but a new one: no reason to wait for it.
                mdlOlap::OlapWaitCount = 0;
                NextState = OLSUnknown1;
            } else if (found == 0) {
                mdlOlap::OlapWaitCount = 0;
                NextState = OLSOff;
                stop = true;
            } else if (mdlOlap::OlapWaitCount > 0) {
                mdlOlap::OlapWaitCount -= 1;
                stop = true;
            } else {
                // Still running after the wait: attach again at once.
                NextState = OLSUnknown1;
            }
            break;

        default:
            // No other state is ever entered; should one be, it has nothing to do.
            stop = true;
            break;
        }

        if (NextState == OlsState) {
            if (!onTick) {
                continue; // the watch's news is no tick
            }
            if (TicksInState == std::numeric_limits<qint16>::max()) {
                TicksInState = 0;
            }
            TicksInState += 1;
            if (TicksInState % 10 == 0 && (OlsState == OLSUnknown1 || OlsState == OLSUnknown2)) {
                // A stuck attachment is torn down and tried again.
                mdlOlap::OlapWaitCount = 10;
            }
        } else {
            if (OlsState == OLSMailTo) {
                Try([&] { InsMng->half_cleanup(); });
            }
            qCInfo(lcEngine).nospace() << "mail client state " << OlsState << " -> " << NextState
                                       << " (wait count " << mdlOlap::OlapWaitCount << ")";
            OlsState = NextState;
            TicksInState = 1;
        }
    }
    LastOutlookPid = found;
}
