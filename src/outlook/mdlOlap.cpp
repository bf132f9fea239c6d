// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/mdlOlap.h"

#include "data/mdlDB.h"
#include "platform/Dialogs.h"
#include "platform/LogLatch.h"
#include "platform/OlDBusClient.h"
#include "platform/SafeExtLoader.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcOlap, "zaft.olap")

namespace mdlOlap
{

Ol::ApplicationPtr OlApp;
qint16 OlapWaitCount = 0;

namespace
{

Factory currentFactory;
WatchFactory currentWatchFactory;

Ol::ApplicationPtr CreateApplication()
{
    if (currentFactory) {
        return currentFactory();
    }
    // The program's own way to the mail client: the session-bus client, which starts the
    // stand-in when it is not running.
    return OlDBus::CreateApplication();
}

} // namespace

bool IsOutlookBlocked()
{
    return OlapWaitCount > 0;
}

bool IsOutlookUnattached()
{
    return !OlApp;
}

Ol::ApplicationPtr GetOutlook(bool& ok)
{
    if (OlapWaitCount > 0) {
        ok = false;
        return {};
    }
    ok = true;
    if (!OlApp) {
        static const QString attach = LogLatch::Site();
        try {
            OlApp = CreateApplication();
            if (OlApp && LogLatch::Ends(attach)) {
                qCDebug(lcOlap) << "the mail client is available again";
            }
        } catch (const std::exception& e) {
            if (LogLatch::Starts(attach, QString::fromUtf8(e.what()))) {
                qCDebug(lcOlap) << "the mail client is not available:" << e.what();
            }
            OlApp.reset();
        }
        if (!OlApp) {
            ok = false;
        }
    }
    return OlApp;
}

void ReleaseOutlook()
{
    OlApp.reset();
}

void ForgetUnreachable()
{
    // A reference to an instance that has gone can never work again; the next GetOutlook
    // attaches to the running one (or starts it) instead of failing for ever.
    if (OlApp) {
        qCInfo(lcOlap) << "the mail client attached to cannot be reached; letting go of it";
    }
    OlApp.reset();
}

Ol::MailItemPtr GetMailByID(const QString& MSGID, bool& found, bool& available)
{
    const bool wasUnattached = IsOutlookUnattached();
    Ol::MailItemPtr mail;
    const Ol::ApplicationPtr app = GetOutlook(available);
    found = available;
    if (available) {
        try {
            const Ol::NameSpacePtr ns = app->GetNamespace(QStringLiteral("MAPI"));
            const Ol::ItemPtr item = ns ? ns->GetItemFromID(MSGID) : nullptr;
            mail = item ? item->asMailItem() : nullptr;
        } catch (const Ol::UnreachableError& e) {
            // A client that cannot answer says nothing about the mail.
            qCDebug(lcOlap) << "looking up" << MSGID << "failed:" << e.what();
            mail.reset();
            available = false;
            ForgetUnreachable();
        } catch (const std::exception& e) {
            qCDebug(lcOlap) << "looking up" << MSGID << "failed:" << e.what();
            mail.reset();
        }
        if (!mail) {
            found = false;
        }
    }
    if (wasUnattached) {
        ReleaseOutlook();
    }
    return mail;
}

namespace
{

// Where an item found by its entry id lies.
// The names of the client's default folders, asked once per attachment: a held mail is looked
// up on every step that touches it, and a thousand taken up at start would otherwise ask the
// mail client the same three names a thousand times. A default folder is never renamed.
const QString& DefaultFolderName(const Ol::ApplicationPtr& app, const Ol::NameSpacePtr& ns,
                                 int folder)
{
    static std::weak_ptr<Ol::Application> owner;
    static QHash<int, QString> names;
    if (owner.lock() != app) {
        owner = app;
        names.clear();
    }
    auto it = names.find(folder);
    if (it == names.end()) {
        it = names.insert(folder, ns->GetDefaultFolder(folder)->Name());
    }
    return *it;
}

Where Classify(const Ol::MailItemPtr& mail, const Ol::ApplicationPtr& app,
               const Ol::NameSpacePtr& ns)
{
    if (mail->Submitted()) {
        return Where::Submitted;
    }
    const QString name = mail->Parent()->Name();
    const auto isDefault = [&](int folder) { return DefaultFolderName(app, ns, folder) == name; };
    if (name == HoldFolderName) {
        return Where::OnHold;
    }
    if (isDefault(Ol::olFolderOutbox)) {
        return Where::Outbox;
    }
    if (isDefault(Ol::olFolderSentMail)) {
        return Where::Sent;
    }
    if (isDefault(Ol::olFolderDeletedItems)) {
        return Where::Deleted;
    }
    return Where::Stored;
}

} // namespace

Located LocateHeldMail(const QString& msgId, const QString& mark)
{
    const bool wasUnattached = IsOutlookUnattached();
    Located found;
    bool ok = false;
    const Ol::ApplicationPtr app = GetOutlook(ok);
    if (ok) {
        try {
            const Ol::NameSpacePtr ns = app->GetNamespace(QStringLiteral("MAPI"));
            if (!ns) {
                throw Ol::OlError("the mail client has no MAPI namespace");
            }
            Ol::MailItemPtr mail;
            try {
                const Ol::ItemPtr item = ns->GetItemFromID(msgId);
                mail = item ? item->asMailItem() : nullptr;
            } catch (const Ol::UnreachableError&) {
                throw;
            } catch (const Ol::OlError&) {
                // No such entry id (any more): the mark tells where it went.
            }
            if (mail && !mark.isEmpty() && mail->UserProperty(HoldMarkProperty) != mark &&
                mail->UserProperty(HoldMarkProperty) != HandedBackMark(mark)) {
                // The id now names another mail (an id is never reused by the stand-in, but
                // a mark that differs says this is not our mail).
                mail.reset();
            }
            // Found by its entry id, the mail still has that id: asking it again would cost a
            // round trip per mail for every one of thousands taken up at start.
            const bool byId = mail != nullptr;
            if (!mail && !mark.isEmpty()) {
                QList<Ol::FolderPtr> folders;
                for (const int f : {Ol::olFolderDrafts, Ol::olFolderOutbox, Ol::olFolderSentMail,
                                    Ol::olFolderDeletedItems}) {
                    folders.append(ns->GetDefaultFolder(f));
                }
                const Ol::FoldersPtr below = folders.at(1)->Folders();
                const int count = below ? below->Count() : 0;
                for (int i = 1; i <= count; ++i) {
                    const Ol::FolderPtr f = below->Item(i);
                    if (f && f->Name() == HoldFolderName) {
                        folders.append(f);
                    }
                }
                for (const Ol::FolderPtr& folder : std::as_const(folders)) {
                    if ((mail = folder->FindItem(HoldMarkProperty, mark)) ||
                        (mail = folder->FindItem(HoldMarkProperty, HandedBackMark(mark)))) {
                        break;
                    }
                }
            }
            if (mail) {
                found.where = Classify(mail, app, ns);
                found.entryId = found.where == Where::Submitted ? QString()
                                : byId                          ? msgId
                                                                : mail->EntryID();
                found.item = mail;
            } else {
                found.where = Where::Missing;
            }
        } catch (const Ol::UnreachableError& e) {
            qCDebug(lcOlap) << "locating" << msgId << "failed:" << e.what();
            found = Located{};
            ForgetUnreachable();
        } catch (const std::exception& e) {
            qCDebug(lcOlap) << "locating" << msgId << "failed:" << e.what();
            found = Located{};
        }
    }
    if (wasUnattached) {
        ReleaseOutlook();
    }
    return found;
}

namespace
{

// The facts asked for and not taken yet. A request carries at most FactsBatch ids, and at
// most FactsInFlight requests are under way, so that the mail client always has the next
// one while the answer to the last is read here, and a call of the UI thread that waits for
// the client finds it busy with one batch at most.
constexpr qsizetype FactsBatch = 200;
constexpr int FactsInFlight = 2;

struct FactsRequests {
    QPointer<QObject> context; // the answers' receiver, made with the first ask
    QStringList queued;
    QSet<QString> asked; // queued or under way
    QHash<QString, FactsAsk> answers;
    int inFlight = 0;
    bool sendScheduled = false;
    // The client and namespace the requests under way go to, kept until the last answer:
    // asking the namespace again would wait behind the batch the client is reading.
    Ol::ApplicationPtr app;
    Ol::NameSpacePtr ns;
};

FactsRequests& Requests()
{
    static FactsRequests r;
    return r;
}

Where WhereOfFacts(const Ol::ItemFacts& facts, const Ol::ApplicationPtr& app,
                   const Ol::NameSpacePtr& ns)
{
    if (!facts.found || facts.submitted) {
        return Where::Unknown;
    }
    try {
        if (facts.folder == HoldFolderName) {
            return Where::OnHold;
        }
        for (const int f : {Ol::olFolderOutbox, Ol::olFolderSentMail, Ol::olFolderDeletedItems}) {
            if (DefaultFolderName(app, ns, f) == facts.folder) {
                return Where::Unknown;
            }
        }
        return Where::Stored;
    } catch (const Ol::UnreachableError&) {
        ForgetUnreachable();
    } catch (const std::exception&) {
    }
    return Where::Unknown;
}

} // namespace

void SendAskedFacts()
{
    FactsRequests& r = Requests();
    while (!r.queued.isEmpty() && r.inFlight < FactsInFlight) {
        const bool wasUnattached = IsOutlookUnattached();
        bool ok = false;
        const Ol::ApplicationPtr app = GetOutlook(ok);
        Ol::NameSpacePtr ns;
        try {
            if (ok && app && app == r.app && r.ns) {
                ns = r.ns;
            } else if (ok && app) {
                ns = app->GetNamespace(QStringLiteral("MAPI"));
            }
        } catch (const Ol::UnreachableError&) {
            ForgetUnreachable();
        } catch (const std::exception&) {
        }
        r.app = ns ? app : nullptr;
        r.ns = ns;
        const QStringList batch = r.queued.mid(0, FactsBatch);
        r.queued.remove(0, batch.size());
        ++r.inFlight;
        // The answer keeps the client and its namespace until it has come: the folder
        // names are read through them.
        auto answered = [app, ns, batch](std::optional<QList<Ol::ItemFacts>> got) {
            FactsRequests& r = Requests();
            --r.inFlight;
            QHash<QString, const Ol::ItemFacts*> byId;
            if (got) {
                for (const Ol::ItemFacts& f : std::as_const(*got)) {
                    byId.insert(f.entryId, &f);
                }
            }
            for (const QString& id : batch) {
                r.asked.remove(id);
                FactsAsk a;
                if (const Ol::ItemFacts* f = byId.value(id)) {
                    a.facts = *f;
                    a.where = WhereOfFacts(*f, app, ns);
                }
                r.answers.insert(id, a);
            }
            SendAskedFacts();
            if (r.inFlight == 0 && r.queued.isEmpty()) {
                // Nothing under way: the client is not kept for us.
                r.app.reset();
                r.ns.reset();
            }
        };
        bool sent = false;
        if (ns) {
            try {
                ns->DescribeItems(batch, HoldMarkProperty, r.context, answered);
                sent = true;
            } catch (const Ol::UnreachableError&) {
                ForgetUnreachable();
            } catch (const std::exception&) {
            }
        }
        if (wasUnattached) {
            ReleaseOutlook();
        }
        if (!sent) {
            // Nobody to ask: each mail is looked up on its own, which knows how to wait.
            answered(std::nullopt);
            return;
        }
    }
}


FactsAsk AskHeldMailFacts(const QString& msgId, const QString& mark)
{
    FactsRequests& r = Requests();
    if (auto it = r.answers.find(msgId); it != r.answers.end()) {
        FactsAsk a = *it;
        r.answers.erase(it);
        if (a.facts && !mark.isEmpty() && a.facts->property != mark &&
            a.facts->property != HandedBackMark(mark)) {
            a.where = Where::Unknown; // the id names another mail now
        }
        return a;
    }
    if (r.asked.contains(msgId)) {
        FactsAsk waiting;
        waiting.waiting = true;
        return waiting;
    }
    if (IsOutlookBlocked()) {
        return {};
    }
    if (!r.context) {
        r.context = new QObject(QCoreApplication::instance());
    }
    r.asked.insert(msgId);
    r.queued.append(msgId);
    if (!r.sendScheduled) {
        r.sendScheduled = true;
        QTimer::singleShot(0, r.context, [] {
            Requests().sendScheduled = false;
            SendAskedFacts();
        });
    }
    FactsAsk waiting;
    waiting.waiting = true;
    return waiting;
}

namespace
{

// The marked mails among those ids that are not known: read one by one (only mails whose
// queue row was lost, so few). Throws Ol::OlError when the client fails.
QList<MarkedMail> ReadMarked(const Ol::NameSpacePtr& ns, const QStringList& ids,
                             const QSet<QString>& known)
{
    QList<MarkedMail> found;
    for (const QString& id : ids) {
        if (known.contains(id)) {
            continue;
        }
        const Ol::ItemPtr item = ns->GetItemFromID(id);
        const Ol::MailItemPtr mail = item ? item->asMailItem() : nullptr;
        if (!mail) {
            continue;
        }
        const QString mark = mail->UserProperty(HoldMarkProperty);
        if (mark.isEmpty() || IsHandedBack(mark)) {
            continue;
        }
        found.append({mail->EntryID(), mail->Subject(), mark});
    }
    return found;
}

} // namespace

void FindMarkedMailsLater(QObject* context, std::function<QSet<QString>()> known,
                          std::function<void(std::optional<QList<MarkedMail>>)> found)
{
    const bool wasUnattached = IsOutlookUnattached();
    bool ok = false;
    const Ol::ApplicationPtr app = GetOutlook(ok);
    Ol::NameSpacePtr ns;
    Ol::FolderPtr drafts;
    Ol::FolderPtr outbox;
    try {
        if (ok && app) {
            ns = app->GetNamespace(QStringLiteral("MAPI"));
            drafts = ns ? ns->GetDefaultFolder(Ol::olFolderDrafts) : nullptr;
            outbox = ns ? ns->GetDefaultFolder(Ol::olFolderOutbox) : nullptr;
        }
    } catch (const Ol::UnreachableError&) {
        ForgetUnreachable();
    } catch (const std::exception&) {
    }
    if (wasUnattached) {
        ReleaseOutlook();
    }
    if (!drafts || !outbox) {
        QTimer::singleShot(0, context, [found] { found(std::nullopt); });
        return;
    }
    // Drafts first, then the Outbox; the answers keep the client and its objects until the
    // last has come. Each mail that is not known is read once both have answered.
    const auto finish = [app, ns, known, found](QStringList ids) {
        try {
            found(ReadMarked(ns, ids, known()));
        } catch (const Ol::UnreachableError&) {
            ForgetUnreachable();
            found(std::nullopt);
        } catch (const std::exception& e) {
            qCDebug(lcOlap) << "reading a marked mail failed:" << e.what();
            found(std::nullopt);
        }
    };
    QPointer<QObject> guard(context);
    drafts->ItemsWithPropertyLater(
        HoldMarkProperty, context,
        [guard, outbox, finish, found](std::optional<QStringList> inDrafts) {
            if (!inDrafts) {
                found(std::nullopt);
                return;
            }
            if (!guard) {
                return;
            }
            outbox->ItemsWithPropertyLater(
                HoldMarkProperty, guard,
                [first = *inDrafts, finish, found](std::optional<QStringList> inOutbox) {
                    if (!inOutbox) {
                        found(std::nullopt);
                        return;
                    }
                    finish(first + *inOutbox);
                });
        });
}

QList<ParkedMail> FindParkedMails()
{
    const bool wasUnattached = IsOutlookUnattached();
    struct Release {
        bool unattached;
        ~Release()
        {
            if (unattached) {
                ReleaseOutlook();
            }
        }
    } release{wasUnattached};
    bool ok = false;
    const Ol::ApplicationPtr app = GetOutlook(ok);
    if (!ok || !app) {
        throw Ol::OlError("the mail client cannot be used");
    }
    const Ol::NameSpacePtr ns = app->GetNamespace(QStringLiteral("MAPI"));
    if (!ns) {
        throw Ol::OlError("the mail client has no MAPI namespace");
    }
    const Ol::FolderPtr outbox = ns->GetDefaultFolder(Ol::olFolderOutbox);
    const Ol::FoldersPtr below = outbox ? outbox->Folders() : nullptr;
    if (!below) {
        throw Ol::OlError("the Outbox lists no subfolders");
    }
    Ol::FolderPtr hold;
    const int count = below->Count();
    for (int i = 1; i <= count && !hold; ++i) {
        const Ol::FolderPtr f = below->Item(i);
        if (f && f->Name() == HoldFolderName) {
            hold = f;
        }
    }
    QList<ParkedMail> found;
    if (!hold) {
        return found;
    }
    std::unique_ptr<SafeExt::SafeMailItem> reader;
    for (const QString& id : hold->ItemsWithProperty(HoldMarkProperty)) {
        Ol::MailItemPtr mail;
        try {
            const Ol::ItemPtr item = ns->GetItemFromID(id);
            mail = item ? item->asMailItem() : nullptr;
        } catch (const Ol::UnreachableError&) {
            throw;
        } catch (const Ol::OlError&) {
            // Moved on between the listing and the look-up (sent, deleted by its user).
        }
        if (!mail) {
            continue;
        }
        ParkedMail parked{id, mail->Subject(), mail->UserProperty(HoldMarkProperty), {}, {}};
        parked.parkedAt =
            QDateTime::fromString(mail->UserProperty(ParkedAtProperty), Qt::ISODateWithMs);
        // The recipients, as the balloon reads them: a list without them is still a list.
        try {
            if (!reader) {
                reader = SafeExtLoader::CreateSafeMailItem();
            }
            if (reader) {
                reader->setItem(mail);
                const int n = reader->RecipientsCount();
                for (int r = 1; r <= n; ++r) {
                    const SafeExt::Recipient who = reader->RecipientsItem(r);
                    parked.recipients.append({who.Name, who.Address});
                }
                reader->setItem(nullptr);
            }
        } catch (const Ol::UnreachableError&) {
            throw;
        } catch (const std::exception& e) {
            qCDebug(lcOlap) << "the recipients of a parked mail cannot be read:" << e.what();
        }
        found.append(parked);
    }
    std::stable_sort(found.begin(), found.end(), [](const ParkedMail& a, const ParkedMail& b) {
        if (a.parkedAt.isValid() != b.parkedAt.isValid()) {
            return a.parkedAt.isValid();
        }
        return a.parkedAt > b.parkedAt;
    });
    return found;
}

Ol::FolderPtr GetHoldFolder()
{
    const bool wasUnattached = IsOutlookUnattached();
    bool ok = false;
    const Ol::ApplicationPtr app = GetOutlook(ok);
    if (!ok) {
        return {};
    }
    const Ol::NameSpacePtr ns = app->GetNamespace(QStringLiteral("MAPI"));
    if (!ns) {
        throw Ol::OlError("the mail client has no MAPI namespace");
    }
    const Ol::FolderPtr outbox = ns->GetDefaultFolder(Ol::olFolderOutbox);
    if (!outbox) {
        throw Ol::OlError("the mail client has no Outbox");
    }
    const Ol::FoldersPtr subfolders = outbox->Folders();
    if (!subfolders) {
        throw Ol::OlError("the Outbox lists no subfolders");
    }
    const int count = subfolders->Count();
    for (int i = 1; i <= count; ++i) {
        const Ol::FolderPtr folder = subfolders->Item(i);
        if (folder && folder->Name() == HoldFolderName) {
            return folder;
        }
    }
    Ol::FolderPtr created = subfolders->Add(HoldFolderName);
    if (wasUnattached) {
        ReleaseOutlook();
    }
    return created;
}

void StartOutlookThen(QObject* context, std::function<void()> then)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        return;
    }
    QDBusMessage start = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
    start << OlDBus::ServiceName << 0u;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(start), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [then = std::move(then)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         then();
                     });
}

void ToImapDrafts(const QString& entryId, QObject* context,
                  std::function<void(const DraftsAnswer&)> answered)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        OlDBus::ServiceName, QStringLiteral("/org/zaft/Outlook"),
        QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("ToImapDrafts"));
    // Only a running client is asked: a hold handed back must not start a mail client.
    call.setAutoStartService(false);
    call << entryId;
    // The client answers once the IMAP server has; a slow server takes its time, bounded by
    // the client's own time-outs (this bound only keeps a vanished answer from waiting on).
    constexpr int TimeoutMs = 5 * 60 * 1000;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // No bus, no pending call that could ever finish: the answer is "nobody to ask",
        // given later as any answer is.
        QMetaObject::invokeMethod(
            context,
            [answered = std::move(answered)] {
                DraftsAnswer a;
                a.unanswered = true;
                a.text = QStringLiteral("there is no session bus to reach the mail client on");
                answered(a);
            },
            Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, TimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [entryId, answered = std::move(answered)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<bool, QString> reply = *w;
                         DraftsAnswer a;
                         if (reply.isError()) {
                             a.unanswered = true;
                             a.text = reply.error().message();
                         } else {
                             a.done = reply.argumentAt<0>();
                             a.text = reply.argumentAt<1>();
                             // The client says so in words only; an account without an IMAP
                             // server is the ordinary case, not a failure worth a notice.
                             a.noServer = !a.done &&
                                          (a.text.contains(QLatin1String("no IMAP server")) ||
                                           a.text.contains(QLatin1String("no mail accounts")));
                         }
                         qCInfo(lcOlap).noquote()
                             << "the mail client put" << entryId
                             << (a.done ? "into the IMAP Drafts:" : "not into the IMAP Drafts:")
                             << a.text;
                         answered(a);
                     });
}

void TellDraftsRefused(const QString& subject, const QString& why)
{
    // Queued: the answer arrives inside a balloon's step or a window's click, which a modal
    // box must not run inside of.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [subject, why] {
            QString text = mdlDB::WordOrEmpty(QStringLiteral("ErrImapDrafts"));
            if (text.isEmpty()) {
                text = QStringLiteral("Zaft could not put the mail \"%1\" into your Drafts on "
                                      "the mail server: %2. It is open in the mail client's "
                                      "window instead, and waits there unsent, parked in "
                                      "Waiting mail: send it from that window, or with Send "
                                      "Now in Waiting mail.");
            }
            Dialogs::MsgBox(
                nullptr,
                text.replace(QStringLiteral("%1"), subject).replace(QStringLiteral("%2"), why),
                Dialogs::Icon::Information, Dialogs::Buttons::Ok);
        },
        Qt::QueuedConnection);
}

void SetOutlookFactory(Factory factory)
{
    currentFactory = std::move(factory);
}

std::unique_ptr<ClientWatch> CreateClientWatch()
{
    return currentWatchFactory ? currentWatchFactory() : OlDBus::CreateClientWatch();
}

void SetClientWatchFactory(WatchFactory factory)
{
    currentWatchFactory = std::move(factory);
}

} // namespace mdlOlap
