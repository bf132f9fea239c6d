// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "data/mdlDB.h"
#include "outlook/clsHeldMails.h"
#include "outlook/clsParkedMails.h"
#include "outlook/mdlOlap.h"
#include "platform/OlObjectModel.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class ClientWatch;
class clsInsMngr;
class clsSettings;

// The holding engine. One instance exists, made where the program is put together and
// driven by the settings window's one-second timer. It knows nothing of windows: it
// - catches every mail the mail client is about to send (ItemSend), saves it, writes its
//   queue row, adds it to the held mails (Mails) with its release time and cancels the
//   client's send;
// - on its first pulses adds every mail still in the hold queue again, with a fresh delay;
// - on every pulse counts the held mails down (their views take their turn then), runs its
//   own mail-client state machine and the compose-window tracking.
// The state machine attaches when the mail client's process appears, tells a normal run (a
// main window exists) from one for compose windows only, and lets go of every reference as
// soon as nobody needs the client any more, so that the client can end when its user closes
// it; then it waits for the process to end.
class clsMessegeHolding : public QObject
{
    Q_OBJECT
public:
    // The engine's view of the mail client (OlsState).
    enum OlsStates : qint32 {
        OLSOff = 0,       // process not running; nothing attached
        OLSUnknown1 = 1,  // process running; attach and read the version
        OLSUnknown2 = 2,  // attached; find out what kind of run this is
        OLSMailTo = 3,    // no main window; compose windows only
        OLSSendTo = 4,    // no main window, version below 12, with an active window
        OLSExplor = 6,    // the main window exists: normal use
        OLSCleanUp = 7,   // release requested
        OLSWaitClose = 8, // released; waiting for the process to end
    };

    // Process-wide: the engine's mail-client state, and whether the last look at the
    // client found no main window.
    static qint32 OlsState;
    static bool bNoExplorer;

    // The executable name the process watch looks for.
    static inline const QString OutlookExe = QStringLiteral("Outlook.exe");

    // settings: where the hold delay comes from; it must outlive the engine.
    explicit clsMessegeHolding(const clsSettings* settings, QObject* parent = nullptr);
    // Stops the compose-window tracking and lets go of the mail client. Whatever carries the
    // held mails (the balloons) must have let go of the client before.
    ~clsMessegeHolding() override;

    // Compose-window tracking (created with the engine).
    std::unique_ptr<clsInsMngr> InsMng;
    // Every mail held now: the model the views observe.
    clsHeldMails Mails;
    // The mails parked in "MailOnHold", listed while a window watches them; a send from
    // there holds the mail again (TakeUpParked).
    clsParkedMails Parked;
    // Set after the display language changed: the next pulse tells the views to lay
    // themselves out again.
    bool bChangeLang = false;
    // The engine's own attachment, whose events it receives; next to mdlOlap::OlApp.
    Ol::ApplicationPtr olap;

    // One tick of the engine.
    void pulse();

    // Gives every queued mail a new balloon. True when done or nothing to do; false when the
    // mail client or the queue could not be read (tried again on a later tick), or while the
    // rows are still being taken up: that goes on in slices of at most RecoverySliceMs on
    // the following turns of the event loop, and the state machine waits for its end.
    bool DoRecovery();
    static constexpr int RecoverySliceMs = 20;

    // A mail sent from a tracked compose window: the same steps as olap_ItemSend.
    void client_item_send(const Ol::MailItemPtr& Item, bool& Cancel);

    // Written by whatever carries the held mails (the balloon manager) on each of its
    // pulses: none of them needs the mail client now.
    void bNoOneNeedOlap(bool value);

    // The mail client's events.
    void olap_ItemSend(Ol::ItemPtr Item, bool& Cancel);
    void olap_Quit();
    void olap_Startup();

    // The client watch's news: an instance appeared / went. Either runs the state machine at
    // once (after the recovery, when that has not run yet), unless a pulse is running; then
    // the next tick does.
    void client_Appeared(const QString& owner);
    void client_Vanished(const QString& owner);

    // Read-only views of the engine's private state, for diagnostics and tests.
    bool recoveryDone() const { return bRecoveryDone; }
    qint16 ticksInState() const { return TicksInState; }
    qint32 lastOutlookPid() const { return LastOutlookPid; }
    bool noOneNeedsOlap() const { return m_bNoOneNeedOlap; }
    const QStringList& versionParts() const { return VersionParts; }

private:
    // Marks and saves the mail, writes its queue row, adds it to the held mails (data only:
    // its balloon's work and window come after the answer) and cancels the send; any
    // failure leaves Cancel as it was, so the mail goes out unheld.
    void HoldItem(const Ol::ItemPtr& Item, bool& Cancel);
    // A parked mail the user sends again: marked as a held mail anew, its queue row written,
    // added to the held mails released at release (scheduled) or, with sendNow, sent at
    // once by its balloon. False (the mail left as it was) when it cannot be.
    bool TakeUpParked(const clsParkedMails::Mail& parked, const QDateTime& release,
                      bool sendNow);
    // Writes the mail's release time into its queue row (a failure is logged).
    void KeepRelease(const clsHeldMails::Mail& mail);
    // Tells the user, once the send has been answered, that this mail was not held.
    void TellNotHeld(const QString& subject);
    // Takes up again every mail in Drafts and the Outbox that carries a hold mark no queue
    // row names (rows lost with a damaged or deleted database, or a crash between the save
    // and the row): each is held anew with a fresh delay, and the user hears once which.
    // Runs once the client is attached after the start and after each fresh database file.
    void TakeUpMarkedMails();
    // Holds again the marked mails found whose queue row was lost.
    void TakeUpMarked(const QList<mdlOlap::MarkedMail>& marked);
    // Takes up queued rows for at most RecoverySliceMs; true once every row is taken up,
    // else the next slice is on its way.
    bool TakeUpRecoveryRows();
    // The next slice, on its own turn of the event loop.
    void RecoverMore();
    // Lets go of the mail client: tracking, the engine's own reference and OlApp.
    void ReleaseOlap();
    // The mail-client state machine, once per tick (onTick) or at once on the client watch's
    // news (then the pass counts no tick in its state).
    void TrackOutlookState(bool onTick = true);
    // Runs the state machine at once for the client watch's news, unless a pulse runs.
    void TrackNow();
    // Replaces the engine's own attachment, moving its event connections along.
    void setOlap(Ol::ApplicationPtr app);
    // Whether the attached client shows its main window or a compose window; false when it
    // cannot be asked.
    bool ShowsAWindow() const;
    // The attached application; throws when there is none (a call on an empty reference).
    Ol::Application& App() const;

    const clsSettings* mSettings = nullptr;
    bool m_bNoOneNeedOlap = false;
    qint32 LastOutlookPid = 0;
    bool bItemSent = false;
    qint32 NextState = OLSOff;
    qint16 TicksInState = 0;
    QStringList VersionParts;
    bool bRecoveryDone = false;
    // The queue rows being taken up, the next one to take, and the release time they all get.
    QList<mdlDB::QueueRow> mRecoveryRows;
    qsizetype mRecoveryNext = 0;
    QDateTime mRecoveryRelease;

    // Tells at once when an instance of the mail client appears or goes.
    std::unique_ptr<ClientWatch> mWatch;
    // The instance last attached to (the watch's name for it).
    QString mAttachedOwner;
    // The instance attached to has gone since the state machine last ran.
    bool mClientVanished = false;
    // Another instance than the one last attached to has appeared and is not attached yet.
    bool mNewInstance = false;

    // The client said Quit since the engine last let go of it.
    bool bQuitSeen = false;

    bool mInPulse = false;
    // Marked mails are to be looked for (at start, and after a fresh database file).
    bool mMarkedScanDue = true;
    // The look for marked mails has been sent and not answered yet.
    bool mMarkedScanAsked = false;
    int mFreshFilesSeen = 0;
    bool mReportedQueueFailure = false;
};
