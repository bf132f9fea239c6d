// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandinServer.h"

#include "Delivery.h"
#include "ModelObjects.h"
#include "Secrets.h"
#include "WireTypes.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

using namespace OlModel;

// Debug level: one line per synchronous event with how long its client took to answer
// (QT_LOGGING_RULES="zaft.standin.events.debug=true"); a slow client shows up here.
Q_LOGGING_CATEGORY(lcEvents, "zaft.standin.events", QtInfoMsg)

namespace
{

// EventsInterface is the interface called on each client's event object by raiseSync and
// raiseAsync. handleMessage passes calls on the Introspectable and Peer interfaces back to the bus
// library.
const QString EventsInterface = QStringLiteral("org.zaft.Outlook.Events");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString PeerInterface = QStringLiteral("org.freedesktop.DBus.Peer");

// A call that does not fit the interface: answered with a standard D-Bus error.
struct BadCall {
    QString name;
    QString text;
};

// Model-level refusals go through Ol::OlError, which process answers with ErrorName and this text.
[[noreturn]] void fail(const QString& text)
{
    throw Ol::OlError(text.toStdString());
}

// Compares the whole signature string exactly. A Release sent with only a path has signature "o"
// instead of "ou" and fails with InvalidArgs "Release takes (ou), not (o)".
void expect(const QDBusMessage& m, const char* signature)
{
    if (m.signature() != QLatin1String(signature))
        throw BadCall{QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                      QStringLiteral("%1 takes (%2), not (%3)")
                          .arg(m.member(), QLatin1String(signature), m.signature())};
}

[[noreturn]] void unknownMethod(const QDBusMessage& m)
{
    throw BadCall{QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                  QStringLiteral("no method %1.%2 on %3").arg(m.interface(), m.member(), m.path())};
}

// A missing argument yields an empty string, or 0 for intArg, rather than throwing. Callers run
// expect first, so the index exists.
QString arg(const QDBusMessage& m, int i)
{
    return m.arguments().value(i).toString();
}

int intArg(const QDBusMessage& m, int i)
{
    return m.arguments().value(i).toInt();
}

// Blank or whitespace-only text means "no time" and returns an invalid QDateTime. Compose relies
// on this for a mail with no deferred delivery. Any other text must be ISO 8601 or the call fails.
QDateTime parseTime(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!t.isValid())
        fail(QStringLiteral("\"%1\" is not a time (ISO 8601 expected, e.g. "
                            "2026-03-01T10:00:00+01:00)")
                 .arg(text));
    return t;
}

QString formatTime(const QDateTime& t)
{
    // Converting to the time's own UTC offset keeps the wall-clock time but makes ISODate write
    // that offset. A local time at UTC+1 ends in "+01:00". An invalid time gives an empty string.
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate) : QString();
}

QString folderHex(const FolderPath& p)
{
    // The store's directory name is hex-encoded as UTF-8, so any folder name becomes an
    // object-path element of the characters 0-9 and a-f only. A directory name "ab" becomes
    // "6162".
    return QString::fromLatin1(MaildirStore::directoryName(p).toUtf8().toHex());
}

FolderPath folderFromHex(const QString& hex)
{
    // Reverses folderHex. Bad hex, or a name the store does not map to a path, gives an empty
    // path, which is refused.
    const FolderPath p =
        MaildirStore::pathFromDirectoryName(QString::fromUtf8(QByteArray::fromHex(hex.toLatin1())));
    if (p.isEmpty())
        fail(QStringLiteral("no folder object %1").arg(hex));
    return p;
}

QList<Address> addresses(const QStringList& list)
{
    QList<Address> out;
    // Each string may hold several addresses, and all of them are appended in order.
    for (const QString& s : list)
        out += parseAddressList(s);
    return out;
}

} // namespace

// Hands model events out to attached clients over the bus. It also loads the interface XML used to
// answer introspection.
StandinServer::StandinServer(std::shared_ptr<Model> model, QDBusConnection bus, int eventTimeoutMs,
                             QObject* parent)
    : QDBusVirtualObject(parent), m_model(std::move(model)), m_bus(bus),
      m_eventTimeoutMs(eventTimeoutMs)
{
    registerWireTypes();
    // Kept as members so the same application, namespace and inspectors objects are used for every
    // call, and their signals are connected only once.
    m_app = m_model->application();
    m_ns = m_app->GetNamespace(QStringLiteral("MAPI"));
    m_inspectors = m_app->GetInspectors();
    // cancel is passed by reference, so the verdict onItemSend collects from the clients goes
    // straight back to the code that raised ItemSend.
    connect(m_app.get(), &Ol::Application::ItemSend, this,
            [this](Ol::ItemPtr item, bool& cancel) { onItemSend(item, cancel); });
    connect(m_app.get(), &Ol::Application::Quit, this,
            [this] { onAppEvent(QStringLiteral("Quit")); });
    connect(m_app.get(), &Ol::Application::Startup, this,
            [this] { onAppEvent(QStringLiteral("Startup")); });
    connect(m_inspectors.get(), &Ol::Inspectors::NewInspector, this,
            [this](Ol::InspectorPtr insp) { onNewInspector(insp); });

    // Whoever shows waiting mail hears when a mail's delivery changes, without asking.
    if (auto* delivery = dynamic_cast<Transport::Delivery*>(m_model->transport())) {
        connect(delivery, &Transport::Delivery::deliveryChanged, this,
                [this](const QString& key, const QString& state) {
                    QDBusMessage signal = QDBusMessage::createSignal(
                        RootPath, QStringLiteral("org.zaft.Outlook.Server"),
                        QStringLiteral("DeliveryChanged"));
                    signal << key << state;
                    m_bus.send(signal);
                });
        // A password about to be read from a locked keyring: whoever listens tells the user
        // first (and answers PasswordTold), so the unlock prompt never comes unexplained.
        if (Transport::Secrets* secrets = delivery->secrets()) {
            connect(secrets, &Transport::Secrets::passwordWanted, this,
                    [this](const QString& account, const QString& purpose) {
                        QDBusMessage signal = QDBusMessage::createSignal(
                            RootPath, QStringLiteral("org.zaft.Outlook.Server"),
                            QStringLiteral("PasswordWanted"));
                        signal << account << purpose;
                        m_bus.send(signal);
                    });
        }
    }

    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_bus);
    // Only unregistration is reported. Names are added one at a time by watch().
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString& name) { dropClient(name); });

    QFile xml(QStringLiteral(":/dbus/org.zaft.Outlook.xml"));
    // If the resource cannot be opened, m_interfaceXml stays empty and introspection lists only
    // child nodes.
    if (xml.open(QIODevice::ReadOnly)) {
        QString text = QString::fromUtf8(xml.readAll());
        // Comments are removed first, so that an interface element inside a comment is not picked
        // up by the non-greedy match below.
        text.remove(QRegularExpression(QStringLiteral("<!--.*?-->"),
                                       QRegularExpression::DotMatchesEverythingOption));
        static const QRegularExpression iface(
            QStringLiteral("<interface name=\"([^\"]+)\">.*?</interface>"),
            QRegularExpression::DotMatchesEverythingOption);
        for (auto it = iface.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            // Keyed by interface name and indented two spaces, ready to sit inside the node
            // element that introspect's caller builds.
            m_interfaceXml.insert(m.captured(1), QStringLiteral("  ") + m.captured(0) + u'\n');
        }
    }
}

StandinServer::~StandinServer()
{
    // Unregisters the whole tree, including every numbered object path below RootPath.
    m_bus.unregisterObject(RootPath, QDBusConnection::UnregisterTree);
}

// error must not be null, because each failure writes to it. The objects are exported before the
// name is claimed, so calls can be handled as soon as the name is held. When the name is taken,
// the export is undone.
bool StandinServer::start(QString* error)
{
    if (!m_bus.isConnected()) {
        *error = QStringLiteral("no session bus: %1").arg(m_bus.lastError().message());
        return false;
    }
    if (!m_bus.registerVirtualObject(RootPath, this, QDBusConnection::SubPath)) {
        *error = QStringLiteral("cannot export %1: %2").arg(RootPath, m_bus.lastError().message());
        return false;
    }
    if (!m_bus.registerService(Service)) {
        *error = QStringLiteral("the bus name %1 is taken").arg(Service);
        m_bus.unregisterObject(RootPath, QDBusConnection::UnregisterTree);
        return false;
    }
    return true;
}

quint32 StandinServer::totalReferences() const
{
    // Sums every client's count over every path. If client A holds two paths with counts 1 and 3
    // and client B holds one path with count 2, the total is 6.
    quint32 n = 0;
    for (const auto& perClient : m_refs)
        for (quint32 c : perClient)
            n += c;
    return n;
}

// ---------------------------------------------------------------- introspection

QString StandinServer::introspect(const QString& path) const
{
    // Joins the stored XML of each short interface name, and a name with no stored XML adds
    // nothing.
    auto ifaces = [this](std::initializer_list<const char*> names) {
        QString out;
        for (const char* n : names)
            out += m_interfaceXml.value(QStringLiteral("org.zaft.Outlook.") + QLatin1String(n));
        return out;
    };
    // Only the root lists child nodes. Folder, item and inspector paths are not listed, but each
    // is answered when asked for by its own path.
    const QString rest = path.mid(RootPath.size());
    if (rest.isEmpty())
        return ifaces({"Server", "MAPIUtils"}) +
               QStringLiteral("  <node name=\"Application\"/>\n  <node name=\"NameSpace\"/>\n"
                              "  <node name=\"Inspectors\"/>\n");
    if (rest == QLatin1String("/Application"))
        return ifaces({"Application"});
    if (rest == QLatin1String("/NameSpace"))
        return ifaces({"NameSpace"});
    if (rest == QLatin1String("/Inspectors"))
        return ifaces({"Inspectors"});
    if (rest == QLatin1String("/SyncObject/1"))
        return ifaces({"SyncObject"});
    if (rest.startsWith(QLatin1String("/Folder/")))
        return ifaces({"Folder"});
    if (rest.startsWith(QLatin1String("/Folders/")))
        return ifaces({"Folders"});
    if (rest.startsWith(QLatin1String("/MailItem/")))
        return ifaces({"Item", "MailItem", "SafeMailItem"});
    if (rest.startsWith(QLatin1String("/Item/")))
        return ifaces({"Item"});
    if (rest.startsWith(QLatin1String("/Inspector/")))
        return ifaces({"Inspector"});
    // Any other path under RootPath gets an empty description.
    return {};
}

// ---------------------------------------------------------------- calls

bool StandinServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    Q_UNUSED(connection);
    // Signals and replies are left to others by returning false.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (message.interface() == IntrospectableInterface || message.interface() == PeerInterface)
        return false; // the bus library answers these
    // m_busy counts calls in progress. It goes back down after the reply, in process or in
    // putInImapDrafts' answer.
    ++m_busy;
    // Returning true claims the call now. The real work runs later from the event loop, outside
    // this handler, with a copy of the message.
    QMetaObject::invokeMethod(
        this, [this, message] { process(message); }, Qt::QueuedConnection);
    return true;
}

void StandinServer::process(const QDBusMessage& message)
{
    // ToImapDrafts is taken out before dispatch because its reply comes only after the IMAP server
    // answers, not when this function returns.
    if (message.path() == RootPath && message.member() == QLatin1String("ToImapDrafts")) {
        putInImapDrafts(message); // answered when the server has answered
        return;
    }
    QDBusMessage reply;
    // OlError and any other std::exception become an ErrorName error with their what() text. A
    // BadCall keeps its own standard name.
    try {
        reply = message.createReply(dispatch(message));
    } catch (const Ol::OlError& e) {
        reply = message.createErrorReply(ErrorName, QString::fromUtf8(e.what()));
    } catch (const BadCall& e) {
        reply = message.createErrorReply(e.name, e.text);
    } catch (const std::exception& e) {
        reply = message.createErrorReply(ErrorName, QString::fromUtf8(e.what()));
    }
    // A call that wants no reply is still carried out; only the send is skipped.
    if (message.isReplyRequired())
        m_bus.send(reply);
    // The busy count drops only after the reply is sent, so lifetimeChanged listeners see the
    // instance idle only once the caller has its answer.
    --m_busy;
    emit lifetimeChanged();
}

// The mail of an entry id into the Drafts of its account's IMAP server; once it is there, the
// local copy goes to Deleted Items (its hold is over: the user edits it in their own mail
// program). Answers (true, the mailbox) or (false, why). The instance stays busy meanwhile.
void StandinServer::putInImapDrafts(const QDBusMessage& message)
{
    // answer is the only place that replies and drops the busy count. Every branch below, the
    // callback included, ends in exactly one call to it.
    const auto answer = [this, message](bool done, const QString& text) {
        if (message.isReplyRequired())
            m_bus.send(message.createReply({done, text}));
        --m_busy;
        emit lifetimeChanged();
    };
    auto* delivery = dynamic_cast<Transport::Delivery*>(m_model->transport());
    Ol::ItemPtr item;
    try {
        // Argument errors here come back as (false, text) in a normal reply, not as D-Bus errors.
        expect(message, "s");
        item = m_model->itemFromId(message.arguments().value(0).toString());
    } catch (const BadCall& e) {
        return answer(false, e.text);
    } catch (const std::exception& e) {
        return answer(false, QString::fromUtf8(e.what()));
    }
    ItemBase* base = itemBase(item.get());
    // All three are needed: a Delivery transport to reach the server, an item belonging to this
    // model, and an item that is mail.
    if (!delivery || !base || !item->asMailItem())
        return answer(false, tr("this mail client has no mail accounts to send with"));
    delivery->putInImapDrafts(base->message, [this, item, answer](const Transport::ImapResult& r) {
        if (!r.ok)
            return answer(false, r.text);
        try {
            // The local copy moves only after the server has confirmed the upload, so a failed
            // upload leaves it where it was.
            item->asMailItem()->Move(m_ns->GetDefaultFolder(Ol::olFolderDeletedItems));
        } catch (const std::exception& e) {
            // On the server already: the local copy stays where it was, and says so.
            return answer(true, tr("%1 (the copy here could not be moved to Deleted "
                                   "Items: %2)")
                                    .arg(r.mailbox, QString::fromUtf8(e.what())));
        }
        answer(true, r.mailbox);
    });
}

QVariantList StandinServer::dispatch(const QDBusMessage& m)
{
    // The root path goes to callServer. Any other path must lie below RootPath, and its remainder
    // is split at the first slash. "/Folder/6162" gives kind "Folder" and rest "6162", and
    // "/Application" gives rest empty.
    const QString path = m.path();
    if (path == RootPath)
        return callServer(m.member(), m);
    if (!path.startsWith(RootPath + u'/'))
        unknownMethod(m);
    const QString rest = path.mid(RootPath.size() + 1);
    const QString kind = rest.section(u'/', 0, 0);
    return callObject(kind, rest.section(u'/', 1), m.member(), m);
}

QVariantList StandinServer::callServer(const QString& member, const QDBusMessage& m)
{
    // The caller's unique bus name is the key for its references and subscriptions, so two
    // connections of one program are counted apart.
    const QString client = m.service();
    if (member == QLatin1String("Attach")) {
        expect(m, "o");
        const QString events = m.arguments().value(0).value<QDBusObjectPath>().path();
        // The same event object attached again is subscribed once: every event reaches it
        // once, however often its client attached.
        if (!m_attached.contains(Attachment{client, events}))
            m_attached.append({client, events});
        // Attach answers with the Application object, which gives the client one reference to it.
        // It also settles any wait for this client in waitForSubscribers.
        const QDBusObjectPath app = hand(client, m_app);
        subscriberSettled(client);
        return {QVariant::fromValue(app)};
    }
    if (member == QLatin1String("Detach")) {
        expect(m, "o");
        const QString events = m.arguments().value(0).value<QDBusObjectPath>().path();
        // Detach removes only this client's subscription for this event path. The client's
        // references are left as they were.
        m_attached.removeIf(
            [&](const Attachment& a) { return a.client == client && a.events == events; });
        return {};
    }
    if (member == QLatin1String("Release")) {
        expect(m, "ou");
        release(client, m.arguments().value(0).value<QDBusObjectPath>().path(),
                m.arguments().value(1).toUInt());
        return {};
    }
    if (member == QLatin1String("DeliverNow")) {
        // The two integers are checked for the signature only and are not used.
        expect(m, "ii");
        m_model->deliverDue();
        return {};
    }
    if (member == QLatin1String("Serve")) {
        // The two-argument form is a --serve of a version without --smtps-port.
        if (m.signature() != QLatin1String("is"))
            expect(m, "isi");
        const QVariantList a = m.arguments();
        QString why = QStringLiteral("this instance cannot take mail for other programs");
        // The third integer is -1 when the two-argument form was used. An empty answer from
        // onServe, or a missing onServe, means refusal, and why becomes the error text.
        const QString said = onServe ? onServe(a.value(0).toInt(), a.value(1).toString(),
                                               a.size() > 2 ? a.value(2).toInt() : -1, &why)
                                     : QString();
        if (said.isEmpty()) {
            fail(why);
        }
        return {said};
    }
    if (member == QLatin1String("StopServing")) {
        expect(m, "");
        // Without an onStopServing callback the call still succeeds and does nothing.
        if (onStopServing) {
            onStopServing();
        }
        return {};
    }
    if (member == QLatin1String("ShowExplorer")) {
        expect(m, "");
        emit showExplorerRequested();
        return {};
    }
    if (member == QLatin1String("Compose")) {
        // The arguments are: to list, cc list, subject, body, deferred time, meeting flag and send
        // flag. With the send flag set, requireRecipients runs before compose, so anything it
        // throws stops the call before any window exists.
        expect(m, "asassssbb");
        const QVariantList a = m.arguments();
        Draft d;
        d.to = addresses(a.value(0).toStringList());
        d.cc = addresses(a.value(1).toStringList());
        d.subject = a.value(2).toString();
        d.body = a.value(3).toString();
        d.deferredDelivery = parseTime(a.value(4).toString());
        if (a.value(5).toBool())
            d.messageClass = Message::MeetingRequestClass;
        if (a.value(6).toBool())
            Model::requireRecipients(d.to, d.cc);
        Ol::InspectorPtr insp = m_model->compose(d);
        bool sent = false;
        if (a.value(6).toBool())
            sent = m_model->pressSend(insp);
        // Without the send flag this is always false.
        return {sent};
    }
    if (member == QLatin1String("PressSend")) {
        expect(m, "");
        // Acts only on the active inspector and fails when none is open.
        Ol::InspectorPtr insp = m_app->ActiveInspector();
        if (!insp)
            fail(QStringLiteral("no compose window is open"));
        return {m_model->pressSend(insp)};
    }
    if (member == QLatin1String("Quit")) {
        expect(m, "");
        m_model->userQuit();
        return {};
    }
    if (member == QLatin1String("List")) {
        expect(m, "s");
        const QStringList parts = arg(m, 0).split(u'/');
        // Every part must be non-blank. "", "/Inbox" and "Outbox//X" are all refused, because
        // splitting each of them gives at least one empty part.
        for (const QString& p : parts)
            if (p.trimmed().isEmpty())
                fail(QStringLiteral("\"%1\" is not a folder path (names separated by \"/\", e.g. "
                                    "\"Outbox/MailOnHold\")")
                         .arg(arg(m, 0)));
        QList<ListRow> rows;
        for (const ListEntry& e : m_model->list(parts)) {
            QString recipients = e.to;
            if (!e.cc.isEmpty())
                recipients += (recipients.isEmpty() ? QString() : QStringLiteral(", ")) + e.cc;
            // Each row holds the entry id, subject, recipients joined as in the explorer, the
            // deferred time in ISO form or empty, and the read error.
            rows.append(
                {e.entryId, e.subject, recipients, formatTime(e.deferredDelivery), e.error});
        }
        return {QVariant::fromValue(rows)};
    }
    if (member == QLatin1String("SendReceive")) {
        expect(m, "");
        // Unlike DeliverNow, mail waiting for its next try goes now too.
        return {m_model->sendReceive()};
    }
    if (member == QLatin1String("AccountsChanged")) {
        expect(m, "");
        // The account file is read again at the next delivery; a password changed elsewhere
        // (the command line) is read again too, and what waits is tried with it at once.
        if (auto* delivery = dynamic_cast<Transport::Delivery*>(m_model->transport()))
            delivery->forgetPasswords();
        m_model->sendReceive();
        return {};
    }
    if (member == QLatin1String("Deliveries")) {
        expect(m, "");
        QList<DeliveryRow> rows;
        if (auto* delivery = dynamic_cast<Transport::Delivery*>(m_model->transport())) {
            // Each waiting mail is reported as "undeliverable" or "waiting", with its next try
            // formatted by formatTime.
            for (const Transport::Delivery::Waiting& w : delivery->waitingMail())
                rows.append({w.key,
                             w.undeliverable ? QStringLiteral("undeliverable")
                                             : QStringLiteral("waiting"),
                             w.subject, w.recipients.join(QStringLiteral(", ")), w.detail,
                             formatTime(w.nextTry), w.account, w.cause});
        }
        return {QVariant::fromValue(rows)};
    }
    if (member == QLatin1String("RetryDelivery") || member == QLatin1String("DeleteDelivery")) {
        expect(m, "s");
        auto* delivery = dynamic_cast<Transport::Delivery*>(m_model->transport());
        if (!delivery)
            fail(QStringLiteral("no mail account is set up"));
        if (member == QLatin1String("RetryDelivery")) {
            // An empty key from retryMail means no waiting mail matched the argument.
            const QString key = delivery->retryMail(arg(m, 0));
            if (key.isEmpty())
                fail(QStringLiteral("no mail \"%1\" waits for delivery").arg(arg(m, 0)));
            return {key};
        }
        if (!delivery->deleteMail(arg(m, 0)))
            fail(QStringLiteral("the mail \"%1\" cannot be deleted now").arg(arg(m, 0)));
        return {};
    }
    if (member == QLatin1String("PasswordTold")) {
        expect(m, "s");
        auto* delivery = dynamic_cast<Transport::Delivery*>(m_model->transport());
        // Without a Delivery transport or secrets, the acknowledgement is dropped without an
        // error.
        if (delivery && delivery->secrets())
            delivery->secrets()->told(arg(m, 0));
        return {};
    }
    if (member == QLatin1String("StorePath")) {
        expect(m, "");
        return {m_model->store().root()};
    }
    if (member == QLatin1String("References")) {
        expect(m, "");
        return {totalReferences()};
    }
    unknownMethod(m);
}

QVariantList StandinServer::callObject(const QString& kind, const QString& rest,
                                       const QString& member, const QDBusMessage& m)
{
    const QString client = m.service();
    // Every object returned goes through hand, which adds a reference for the caller. A null
    // result comes back as "/".
    auto handTo = [&](const std::shared_ptr<QObject>& o) -> QVariantList {
        return {QVariant::fromValue(hand(client, o))};
    };

    // These three objects exist only with an empty remainder. A wrong member falls through to the
    // unknownMethod at the end.
    if (kind == QLatin1String("Application") && rest.isEmpty()) {
        if (member == QLatin1String("GetNamespace")) {
            expect(m, "s");
            return handTo(m_app->GetNamespace(arg(m, 0)));
        }
        if (member == QLatin1String("Version")) {
            expect(m, "");
            return {m_app->Version()};
        }
        if (member == QLatin1String("ExplorersCount")) {
            expect(m, "");
            return {m_app->ExplorersCount()};
        }
        if (member == QLatin1String("GetInspectors")) {
            expect(m, "");
            return handTo(m_app->GetInspectors());
        }
        if (member == QLatin1String("ActiveInspector")) {
            expect(m, "");
            return handTo(m_app->ActiveInspector());
        }
        if (member == QLatin1String("HasActiveWindow")) {
            expect(m, "");
            return {m_app->HasActiveWindow()};
        }
    } else if (kind == QLatin1String("NameSpace") && rest.isEmpty()) {
        if (member == QLatin1String("GetItemFromID")) {
            expect(m, "s");
            return handTo(m_ns->GetItemFromID(arg(m, 0)));
        }
        if (member == QLatin1String("GetDefaultFolder")) {
            expect(m, "i");
            return handTo(m_ns->GetDefaultFolder(intArg(m, 0)));
        }
        if (member == QLatin1String("Logon") || member == QLatin1String("Logoff")) {
            expect(m, "");
            member == QLatin1String("Logon") ? m_ns->Logon() : m_ns->Logoff();
            return {};
        }
        if (member == QLatin1String("DescribeItems")) {
            expect(m, "ass");
            QList<FactsRow> rows;
            for (const Ol::ItemFacts& f :
                 m_model->describeItems(m.arguments().value(0).toStringList(), arg(m, 1))) {
                // The per-recipient facts are copied after the row is built, one RecipientRow
                // each.
                FactsRow row{f.entryId, f.found, f.submitted, f.folder, f.property, {}};
                for (const Ol::ItemFacts::Recipient& r : f.recipients)
                    row.recipients.append({r.name, r.address, r.type});
                rows.append(row);
            }
            return {QVariant::fromValue(rows)};
        }
        if (member == QLatin1String("SyncObjectsItem")) {
            expect(m, "i");
            return handTo(m_ns->SyncObjectsItem(intArg(m, 0)));
        }
    } else if (kind == QLatin1String("SyncObject") && rest == QLatin1String("1")) {
        if (member == QLatin1String("Start")) {
            expect(m, "");
            // Start goes through the namespace instead of an exported object, so it works even if
            // nobody holds the sync object.
            m_ns->SyncObjectsItem(1)->Start();
            return {};
        }
    } else if (kind == QLatin1String("Inspectors") && rest.isEmpty()) {
        if (member == QLatin1String("Count")) {
            expect(m, "");
            return {m_inspectors->Count()};
        }
        if (member == QLatin1String("Item")) {
            expect(m, "i");
            return handTo(m_inspectors->Item(intArg(m, 0)));
        }
    } else if (kind == QLatin1String("Folder")) {
        // Folder and Folders objects are rebuilt from the hex path on every call rather than
        // looked up. A folder path therefore works even when it was never handed out or has been
        // released.
        FolderImpl folder(m_model, folderFromHex(rest));
        if (member == QLatin1String("Name")) {
            expect(m, "");
            return {folder.Name()};
        }
        if (member == QLatin1String("Folders")) {
            expect(m, "");
            return handTo(folder.Folders());
        }
        if (member == QLatin1String("FindItem")) {
            expect(m, "ss");
            return handTo(folder.FindItem(arg(m, 0), arg(m, 1)));
        }
        if (member == QLatin1String("ItemsWithProperty")) {
            expect(m, "s");
            return {folder.ItemsWithProperty(arg(m, 0))};
        }
    } else if (kind == QLatin1String("Folders")) {
        FoldersImpl folders(m_model, folderFromHex(rest));
        if (member == QLatin1String("Count")) {
            expect(m, "");
            return {folders.Count()};
        }
        if (member == QLatin1String("Item")) {
            expect(m, "i");
            return handTo(folders.Item(intArg(m, 0)));
        }
        if (member == QLatin1String("Add")) {
            expect(m, "s");
            return handTo(folders.Add(arg(m, 0)));
        }
    } else if (kind == QLatin1String("MailItem") || kind == QLatin1String("Item")) {
        // Items and inspectors are only looked up among exported objects, because their numbered
        // paths mean something only while some client holds them.
        auto object = exported(m.path());
        auto* item = dynamic_cast<Ol::Item*>(object.get());
        if (!item)
            fail(QStringLiteral("no item %1 (it was released)").arg(m.path()));
        // IsMailItem is answered for any item. Every other member needs a MailItem, and other
        // items get UnknownMethod.
        if (member == QLatin1String("IsMailItem")) {
            expect(m, "");
            return {item->asMailItem() != nullptr};
        }
        auto* mail = dynamic_cast<Ol::MailItem*>(item);
        if (!mail)
            unknownMethod(m);
        if (member == QLatin1String("Save")) {
            expect(m, "");
            mail->Save();
            return {};
        }
        if (member == QLatin1String("EntryID")) {
            expect(m, "");
            return {mail->EntryID()};
        }
        if (member == QLatin1String("Subject")) {
            expect(m, "");
            return {mail->Subject()};
        }
        if (member == QLatin1String("Parent")) {
            expect(m, "");
            return handTo(mail->Parent());
        }
        if (member == QLatin1String("Move")) {
            expect(m, "o");
            const QString to = m.arguments().value(0).value<QDBusObjectPath>().path();
            // The destination must be a folder object path. It is rebuilt from its hex part and
            // passed through the model's hand before the move, and the moved item is handed to the
            // caller.
            const QString prefix = RootPath + QStringLiteral("/Folder/");
            if (!to.startsWith(prefix))
                fail(QStringLiteral("%1 is not a folder").arg(to));
            auto dest = m_model->hand(
                std::make_shared<FolderImpl>(m_model, folderFromHex(to.mid(prefix.size()))));
            return handTo(mail->Move(dest));
        }
        if (member == QLatin1String("Display")) {
            expect(m, "");
            mail->Display();
            return {};
        }
        if (member == QLatin1String("Close")) {
            expect(m, "i");
            mail->Close(intArg(m, 0));
            return {};
        }
        if (member == QLatin1String("SetDeferredDeliveryTime")) {
            expect(m, "s");
            mail->SetDeferredDeliveryTime(parseTime(arg(m, 0)));
            return {};
        }
        if (member == QLatin1String("Delete")) {
            expect(m, "");
            mail->Delete();
            return {};
        }
        if (member == QLatin1String("SetUserProperty")) {
            expect(m, "ss");
            mail->SetUserProperty(arg(m, 0), arg(m, 1));
            return {};
        }
        if (member == QLatin1String("UserProperty")) {
            expect(m, "s");
            return {mail->UserProperty(arg(m, 0))};
        }
        if (member == QLatin1String("Submitted")) {
            expect(m, "");
            return {mail->Submitted()};
        }
        if (member == QLatin1String("Recipients")) {
            expect(m, "");
            QList<RecipientRow> rows;
            // The aliasing constructor shares ownership with the exported object while pointing at
            // its Ol::Item part. Types pair with recipients by index and default to 1, so three
            // recipients with two types give the third a type of 1.
            const auto asItem =
                std::static_pointer_cast<Ol::Item>(std::shared_ptr<QObject>(object, item));
            const QList<int> types = Model::recipientTypesOf(asItem);
            for (const Address& a : Model::recipientsOf(asItem))
                rows.append({a.name, a.address, types.value(rows.size(), 1)});
            return {QVariant::fromValue(rows)};
        }
        if (member == QLatin1String("Send")) {
            expect(m, "");
            // The same aliasing shared_ptr keeps the exported object alive while it is submitted.
            Model::submitItem(std::shared_ptr<Ol::Item>(object, item));
            return {};
        }
    } else if (kind == QLatin1String("Inspector")) {
        auto object = exported(m.path());
        auto* insp = dynamic_cast<Ol::Inspector*>(object.get());
        if (!insp)
            fail(QStringLiteral("no window %1 (it was released)").arg(m.path()));
        if (member == QLatin1String("CurrentItem")) {
            expect(m, "");
            return handTo(insp->CurrentItem());
        }
        if (member == QLatin1String("Close")) {
            expect(m, "i");
            insp->Close(intArg(m, 0));
            return {};
        }
    }
    // Reached by every kind and member that no branch above answered.
    unknownMethod(m);
}

// ---------------------------------------------------------------- references

QString StandinServer::pathOf(const std::shared_ptr<QObject>& object)
{
    // The singletons and folders get fixed or derived paths. An item or inspector reuses its
    // recorded path while exported and otherwise gets the next serial number. MailItemImpl is
    // tested before Ol::Item so that mail gets a MailItem path.
    QObject* o = object.get();
    if (dynamic_cast<ApplicationImpl*>(o))
        return RootPath + QStringLiteral("/Application");
    if (dynamic_cast<NameSpaceImpl*>(o))
        return RootPath + QStringLiteral("/NameSpace");
    if (dynamic_cast<InspectorsImpl*>(o))
        return RootPath + QStringLiteral("/Inspectors");
    if (dynamic_cast<SyncObjectImpl*>(o))
        return RootPath + QStringLiteral("/SyncObject/1");
    if (auto* f = dynamic_cast<FolderImpl*>(o))
        return RootPath + QStringLiteral("/Folder/") + folderHex(f->path());
    if (auto* f = dynamic_cast<FoldersImpl*>(o))
        return RootPath + QStringLiteral("/Folders/") + folderHex(f->parentPath());
    if (auto it = m_numbered.constFind(o); it != m_numbered.constEnd())
        return *it;
    QString kind;
    if (dynamic_cast<MailItemImpl*>(o))
        kind = QStringLiteral("MailItem");
    else if (dynamic_cast<Ol::Item*>(o))
        kind = QStringLiteral("Item");
    else if (dynamic_cast<Ol::Inspector*>(o))
        kind = QStringLiteral("Inspector");
    else
        fail(QStringLiteral("internal error: an object of an unknown kind"));
    // With m_serial at 4, a new mail item becomes RootPath/MailItem/5. The serial only grows, so a
    // released object's number is not given to another object.
    const QString path = QStringLiteral("%1/%2/%3").arg(RootPath, kind).arg(++m_serial);
    m_numbered.insert(o, path);
    return path;
}

QDBusObjectPath StandinServer::hand(const QString& client, const std::shared_ptr<QObject>& object)
{
    // A null object is answered with the path "/", and no reference is counted.
    if (!object)
        return QDBusObjectPath(QStringLiteral("/"));
    const QString path = pathOf(object);
    addReference(client, path, object);
    return QDBusObjectPath(path);
}

void StandinServer::addReference(const QString& client, const QString& path,
                                 const std::shared_ptr<QObject>& object)
{
    // The first reference to a path creates its entry. That entry keeps the object alive and
    // connects its Send or CloseEvent once per path, however many clients hold it.
    if (!m_objects.contains(path)) {
        Exported e;
        e.object = object;
        if (auto* mail = dynamic_cast<Ol::MailItem*>(object.get()))
            e.connections << connect(mail, &Ol::MailItem::Send, this,
                                     [this, path](bool& cancel) { onMailSend(path, cancel); });
        if (auto* insp = dynamic_cast<Ol::Inspector*>(object.get()))
            e.connections << connect(insp, &Ol::Inspector::CloseEvent, this,
                                     [this, path] { onInspectorClose(path); });
        m_objects.insert(path, e);
    }
    // Each hand counts once more for this client and path, and Release must give back the same
    // total.
    ++m_refs[client][path];
    watch(client);
}

std::shared_ptr<QObject> StandinServer::exported(const QString& path) const
{
    // An unknown path gives a default entry, and so a null pointer. callObject reports that as a
    // released object.
    return m_objects.value(path).object;
}

void StandinServer::release(const QString& client, const QString& path, quint32 count)
{
    auto c = m_refs.find(client);
    if (c == m_refs.end())
        return;
    auto p = c->find(path);
    if (p == c->end())
        return;
    *p = *p > count ? *p - count : 0;
    if (*p == 0)
        c->erase(p);
    if (c->isEmpty())
        m_refs.erase(c);
    // While any client still holds the path, the entry and its connections stay in place.
    for (const auto& perClient : std::as_const(m_refs))
        if (perClient.contains(path))
            return;
    // Nobody holds the object any more.
    Exported e = m_objects.take(path);
    for (const auto& conn : e.connections)
        disconnect(conn);
    // The m_numbered entry is removed, so the same object handed out again later gets a new
    // number.
    m_numbered.remove(e.object.get());
    emit lifetimeChanged();
}

void StandinServer::dropClient(const QString& client)
{
    // Settling first means that a client which quits without attaching no longer holds up a send.
    subscriberSettled(client); // gone before it attached: nothing to wait for
    m_attached.removeIf([&](const Attachment& a) { return a.client == client; });
    // A copy is taken because release erases from m_refs while this loop runs. Each path is
    // released with the client's full count.
    const QHash<QString, quint32> held = m_refs.value(client);
    for (auto it = held.begin(); it != held.end(); ++it)
        release(client, it.key(), it.value());
    m_refs.remove(client);
    if (m_watched.remove(client))
        m_watcher->removeWatchedService(client);
    emit lifetimeChanged();
}

void StandinServer::dropAllClients()
{
    // Keys are copied because dropClient removes them. Afterwards subscriptions are cleared too,
    // including any of clients that held no references.
    const auto clients = m_refs.keys();
    for (const QString& c : clients)
        dropClient(c);
    m_attached.clear();
    emit lifetimeChanged();
}

void StandinServer::watch(const QString& client)
{
    // An empty sender name cannot be watched, and a name is watched only once.
    if (client.isEmpty() || m_watched.contains(client))
        return;
    m_watched.insert(client);
    m_watcher->addWatchedService(client);
    // A client that went before the watch was in place would never be reported.
    if (!m_bus.interface()->isServiceRegistered(client).value())
        QTimer::singleShot(0, this, [this, client] { dropClient(client); });
}

bool StandinServer::holds(const QString& client, const QString& path) const
{
    // True only for a count above zero.
    return m_refs.value(client).value(path) > 0;
}

// ---------------------------------------------------------------- events

bool StandinServer::raiseSync(const Attachment& a, const QString& member, const QString& path,
                              bool cancel)
{
    // The event object's path and the current cancel value are sent. Autostart is off, so a client
    // that has quit is not launched just to answer.
    QDBusMessage call = QDBusMessage::createMethodCall(a.client, a.events, EventsInterface, member);
    call.setArguments({QVariant::fromValue(QDBusObjectPath(path)), cancel});
    call.setAutoStartService(false);
    QElapsedTimer answered;
    answered.start();
    // The call times out after m_eventTimeoutMs. The nested loop also runs other queued work,
    // including other clients' calls and further events.
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(call, m_eventTimeoutMs));
    if (!watcher.isFinished()) {
        // The client's calls back to us are answered while we wait.
        QEventLoop loop;
        connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const qint64 ns = answered.nsecsElapsed();
    const QDBusMessage reply = watcher.reply();
    qCDebug(lcEvents, "%s to %s answered in %lld ns", qPrintable(member), qPrintable(a.client),
            static_cast<long long>(ns));
    // An error, a timeout or an empty reply keeps the cancel value that came in, so a failing
    // client can neither cancel a send nor undo a cancel.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning("Outlook stand-in: client %s did not answer %s (%s); not cancelled",
                 qPrintable(a.client), qPrintable(member), qPrintable(reply.errorMessage()));
        return cancel;
    }
    // The client's answer replaces cancel, so it may also turn an earlier true back into false.
    return reply.arguments().first().toBool();
}

void StandinServer::raiseAsync(const Attachment& a, const QString& member, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(a.client, a.events, EventsInterface, member);
    call.setArguments(args);
    call.setAutoStartService(false);
    // No reply is awaited, and a client that fails goes unnoticed.
    m_bus.send(call);
}

void StandinServer::awaitSubscribers(const QStringList& busNames, int boundMs)
{
    // The deadline is set once for all names. Later sends wait only for what remains of it.
    m_awaitUntil = QDeadlineTimer(boundMs);
    m_awaitingSince.start();
    for (const QString& name : busNames) {
        // Well-known names are resolved to their current unique owners, because Attach arrives
        // from the unique name. A name with no owner is skipped.
        const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(name);
        if (!owner.isValid() || owner.value().isEmpty())
            continue; // not running: nothing to wait for
        m_awaited.insert(owner.value(), name);
        // Watching the owner means a program that quits before attaching also settles through
        // dropClient.
        watch(owner.value());
    }
}

void StandinServer::subscriberSettled(const QString& client)
{
    // Only awaited clients count. When the last one settles, every open gate is released, nested
    // ones included.
    if (!m_awaited.remove(client))
        return;
    if (m_awaited.isEmpty())
        for (QEventLoop* gate : std::as_const(m_gates))
            gate->quit();
}

void StandinServer::waitForSubscribers()
{
    // After the first wait, m_awaited is empty, so every later send passes straight through.
    if (m_awaited.isEmpty())
        return;
    if (!m_awaitUntil.hasExpired()) {
        for (auto it = m_awaited.cbegin(); it != m_awaited.cend(); ++it)
            qCInfo(lcEvents, "the first send waits for %s (%s) to attach", qPrintable(it.value()),
                   qPrintable(it.key()));
        // The subscribers' calls (Attach among them) are answered while the send waits.
        QEventLoop gate;
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, &gate, &QEventLoop::quit);
        // The remaining time is clamped at zero so the timer gets a valid interval.
        bound.start(int(qMax<qint64>(0, m_awaitUntil.remainingTime())));
        // Gates are kept in a list because a send raised inside another send's wait opens a
        // second, nested gate.
        m_gates.append(&gate);
        gate.exec();
        m_gates.removeOne(&gate);
        if (m_awaited.isEmpty()) {
            qCInfo(lcEvents, "the first send waited %lld ms for the registered programs to attach",
                   static_cast<long long>(m_awaitingSince.elapsed()));
            return;
        }
    }
    for (auto it = m_awaited.cbegin(); it != m_awaited.cend(); ++it)
        qWarning("Outlook stand-in: %s (%s) runs but did not attach within the start's wait; "
                 "sending without it",
                 qPrintable(it.value()), qPrintable(it.key()));
    // The wait is given up for good, and no later send waits again.
    m_awaited.clear();
}

void StandinServer::onItemSend(const Ol::ItemPtr& item, bool& cancel)
{
    ++m_busy;
    waitForSubscribers();
    // A copy is iterated because raiseSync's nested loop can run Attach and Detach. A client
    // detached meanwhile is skipped, and one attached meanwhile is not asked this time.
    const auto attached = m_attached;
    for (const Attachment& a : attached) {
        if (!m_attached.contains(a))
            continue; // detached meanwhile
        const QString path = hand(a.client, item).path();
        // cancel passes from client to client. If A answers true, B sees true and may answer
        // false, and the last answer wins.
        cancel = raiseSync(a, QStringLiteral("ItemSend"), path, cancel);
    }
    --m_busy;
    emit lifetimeChanged();
}

void StandinServer::onMailSend(const QString& path, bool& cancel)
{
    ++m_busy;
    waitForSubscribers();
    const auto attached = m_attached;
    for (const Attachment& a : attached) {
        // Only clients already holding the item's path are asked. A client that never got the item
        // hears nothing.
        if (!m_attached.contains(a) || !holds(a.client, path))
            continue;
        // The extra reference keeps the path valid while the client handles the event.
        addReference(a.client, path, exported(path));
        cancel = raiseSync(a, QStringLiteral("Send"), path, cancel);
    }
    --m_busy;
    emit lifetimeChanged();
}

void StandinServer::onNewInspector(const Ol::InspectorPtr& inspector)
{
    const QString collection = RootPath + QStringLiteral("/Inspectors");
    for (const Attachment& a : std::as_const(m_attached)) {
        // Only clients that hold the Inspectors collection hear about new windows. Each is handed
        // the new inspector, which adds a reference.
        if (!holds(a.client, collection))
            continue;
        raiseAsync(a, QStringLiteral("NewInspector"),
                   {QVariant::fromValue(hand(a.client, inspector))});
    }
}

void StandinServer::onInspectorClose(const QString& path)
{
    for (const Attachment& a : std::as_const(m_attached)) {
        if (!holds(a.client, path))
            continue;
        // The extra reference keeps the closing inspector's path valid while the client handles
        // the event.
        addReference(a.client, path, exported(path));
        raiseAsync(a, QStringLiteral("InspectorClose"),
                   {QVariant::fromValue(QDBusObjectPath(path))});
    }
}

void StandinServer::onAppEvent(const QString& member)
{
    // Sent to every subscription without arguments, and no reply is awaited.
    for (const Attachment& a : std::as_const(m_attached))
        raiseAsync(a, member, {});
}
