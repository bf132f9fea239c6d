// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ClientWatch.h"
#include "platform/OlObjectModel.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The one process-wide attachment to the mail client, and the hands-off counter that keeps
// everybody away from it while the holding engine lets it go.
//
// None of these operations throws, except GetHoldFolder, whose failures reach the caller.
namespace mdlOlap
{

// The process-wide reference to the mail client's application object, or empty.
extern Ol::ApplicationPtr OlApp;

// The hands-off counter: 0 = the mail client may be used; 10 = a release was requested;
// 9 down to 1 = the engine waits for the client's process to end. While it is above 0,
// GetOutlook refuses to attach.
extern qint16 OlapWaitCount;

// The exact name of the hold folder under the Outbox (compared case-sensitively).
inline const QString HoldFolderName = QStringLiteral("MailOnHold");

// True while OlapWaitCount > 0.
bool IsOutlookBlocked();
// True while OlApp is empty.
bool IsOutlookUnattached();

// Attaches when needed and returns OlApp. ok = false and an empty result while the counter
// is above 0 (even when attached) or when the mail client cannot be reached.
Ol::ApplicationPtr GetOutlook(bool& ok);
// Empties OlApp.
void ReleaseOutlook();
// A call through OlApp found the client unreachable (Ol::UnreachableError): the reference
// is dropped, so that the next GetOutlook attaches afresh.
void ForgetUnreachable();

// The stored mail with that identifier. available = the mail client could be used;
// found = the item exists and is a mail item. Leaves the attachment as it found it; the
// returned item stays usable on its own.
Ol::MailItemPtr GetMailByID(const QString& MSGID, bool& found, bool& available);

// The user property Zaft sets on every mail it holds: a mark that names the hold and that
// the mail keeps through every move, so that it can be found again when its entry id has
// gone stale (moved, or the answer to a move was lost).
inline const QString HoldMarkProperty = QStringLiteral("ZaftHoldMark");
// What a mail's mark becomes when its hold ends with the mail back in its user's hands
// (parked in "MailOnHold", or opened again for editing): it still names its hold, and says
// that the user has the mail, so that such a mail found in Drafts later is not taken for a
// held one whose queue row was lost.
inline QString HandedBackMark(const QString& mark)
{
    return QStringLiteral("user:") + mark;
}
inline bool IsHandedBack(const QString& value)
{
    return value.startsWith(QLatin1String("user:"));
}

// A mail that carries a hold mark, as found in a folder.
struct MarkedMail {
    QString entryId;
    QString subject;
    QString mark;
};
// The mails in Drafts and the Outbox whose hold mark is set and not handed back, leaving out
// those whose entry id is in `known` unread (with thousands held, each read costs the mail
// client's round trips). The UI thread does not wait while the mail client reads Drafts and
// the Outbox (with thousands held, that takes it a while): `found` runs later, from the
// event loop, with nullopt when the client could not be asked; not once `context` has gone.
// `known` is asked once the folders have answered, so that it includes mails held meanwhile.
void FindMarkedMailsLater(QObject* context, std::function<QSet<QString>()> known,
                          std::function<void(std::optional<QList<MarkedMail>>)> found);

// Set beside the handed-back mark when a mail is parked: when (UTC, ISO 8601), so that the
// waiting mail window can say since when it waits. A mail parked by an older Zaft has none.
inline const QString ParkedAtProperty = QStringLiteral("ZaftParkedAt");

// A mail parked in Outbox/"MailOnHold" by Zaft (its mark is set), as found there.
struct ParkedMail {
    QString entryId;
    QString subject;
    QString mark;
    QDateTime parkedAt; // null when not known
    // (display name, address) per recipient; empty when they could not be read.
    QList<QPair<QString, QString>> recipients;
};
// The mails in "MailOnHold" that carry a hold mark, newest parked first (those of unknown
// time last). A missing hold folder is not created: nothing is parked then. Throws
// Ol::OlError when the mail client cannot be asked. Leaves the attachment as it found it.
QList<ParkedMail> FindParkedMails();

// Where a held mail is, as far as the mail client can tell.
enum class Where {
    Unknown,   // the client could not be asked (held off, unreachable, a call failed)
    Missing,   // the client answered every question: the mail is nowhere
    Stored,    // in Drafts or another ordinary folder: it can be held, sent or opened
    Outbox,    // in the Outbox, not submitted
    OnHold,    // parked in Outbox/"MailOnHold"
    Submitted, // handed to the transport: it has gone out (or waits for its delivery time)
    Sent,      // in Sent Items
    Deleted,   // in Deleted Items: its user threw it away
};
struct Located {
    Where where = Where::Unknown;
    Ol::MailItemPtr item; // the mail, when found
    QString entryId;      // its entry id now (empty for a submitted mail)
};
// Finds a held mail: first by its last entry id, then by its hold mark in every folder it
// can have gone to (Drafts, Outbox with the transport queue, "MailOnHold", Sent Items,
// Deleted Items). A mail is "Missing" only when the client answered every look-up; any
// failure of the client gives "Unknown". Leaves the attachment as it found it.
Located LocateHeldMail(const QString& msgId, const QString& mark);
// True when the mail has gone out (submitted or in Sent Items): nothing is left to do.
inline bool HasGoneOut(Where where)
{
    return where == Where::Submitted || where == Where::Sent;
}

// A held mail's look-up by its facts, read in bulk: with thousands of mails taken up at start,
// one look-up each (about ten round trips to the mail client) would keep them from being
// shown for half a minute. A balloon asks for its mail's facts; the asks of one turn of the
// event loop go to the client as one request, answered without the UI thread waiting.
struct FactsAsk {
    // Asked and not answered yet: ask again on a later pass.
    bool waiting = false;
    // Where the answer puts the mail. Stored only when the entry id still names the held mail
    // with that mark in an ordinary folder; any other case (moved, submitted, another mark,
    // no answer) is Unknown and left to LocateHeldMail, which knows what to do with it.
    Where where = Where::Unknown;
    // The answer, when there is one.
    std::optional<Ol::ItemFacts> facts;
};
FactsAsk AskHeldMailFacts(const QString& msgId, const QString& mark);
// Sends what has been asked now rather than on the next turn of the event loop: the balloon
// manager calls it at the end of each pass, so one pass's asks go as one request.
void SendAskedFacts();

// Asks the session bus to start the mail client and calls `then` on context's thread once the
// bus has answered, started or not (the bus starting it may take a second; the UI thread
// does not wait for it). With no session bus, `then` is called from the event loop.
void StartOutlookThen(QObject* context, std::function<void()> then);

// What the mail client answered when asked to put a mail into its user's own Drafts.
struct DraftsAnswer {
    bool done = false;
    // done: the mailbox it went to; else why not.
    QString text;
    // Not done because the mail client could not be asked at all (not running, no bus, a
    // bus error) rather than because it tried and could not.
    bool unanswered = false;
    // Not done because the mail's account has no IMAP server: nothing went wrong.
    bool noServer = false;
};
// Asks the running mail client to put the stored mail into the Drafts mailbox of its account's
// IMAP server (flagged as a draft; the local copy then goes to Deleted Items). The transfer
// can take seconds, so the call never waits: `answered` runs later on the calling thread,
// once, unless `context` has gone by then. A mail client that is not running is not started.
void ToImapDrafts(const QString& entryId, QObject* context,
                  std::function<void(const DraftsAnswer&)> answered);
// Tells the user, from the event loop, that the mail of that subject went not into their own
// Drafts for that reason, and that it is open in the mail client instead and waits parked.
void TellDraftsRefused(const QString& subject, const QString& why);

// The folder "MailOnHold" directly under the Outbox, created when missing. Empty when the
// mail client cannot be used. A failing call into the mail client throws Ol::OlError.
Ol::FolderPtr GetHoldFolder();

// How GetOutlook creates the application object: the program talks to the running mail
// client over the session bus; tests put the in-process model in place. The factory may
// throw or return empty when the mail client is not available.
using Factory = std::function<Ol::ApplicationPtr()>;
// Replaces the factory; an empty function restores the program's own.
void SetOutlookFactory(Factory factory);

// The watch that tells the holding engine at once when an instance of the mail client appears
// or goes: the program's watches the client's bus name; tests put their own in place.
using WatchFactory = std::function<std::unique_ptr<ClientWatch>()>;
std::unique_ptr<ClientWatch> CreateClientWatch();
// Replaces the watch factory; an empty function restores the program's own.
void SetClientWatchFactory(WatchFactory factory);

} // namespace mdlOlap
