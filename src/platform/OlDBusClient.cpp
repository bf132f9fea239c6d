// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OlDBusClient.h"
#include "platform/OlDBusProxies.h"

#include "base/mdlPaths.h"
#include "platform/LogLatch.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>

Q_LOGGING_CATEGORY(lcOlDBus, "zaft.oldbus")

namespace OlDBus
{

namespace
{

const QString RootPath = QStringLiteral("/org/zaft/Outlook");
// The note opens the message of Ol::UnreachableError when a call gets no answer; call appends
// interface and member, e.g. "the mail client did not answer in time
// (org.zaft.Outlook.MailItem.Save)".
const char* const DBusCallTimeoutNote = "the mail client did not answer in time";
// Each blocking and asynchronous call to the attached instance waits at most 30 s; after that the
// bus replies NoReply or Timeout, which call maps to Ol::UnreachableError.
constexpr int CallTimeoutMs = 30000;

// Throws Ol::OlError for a request that failed or a client that cannot be started, while
// unreachable below throws Ol::UnreachableError for an instance that did not answer or has gone.
[[noreturn]] void fail(const QString& text)
{
    throw Ol::OlError(text.toStdString());
}

[[noreturn]] void unreachable(const QString& text)
{
    throw Ol::UnreachableError(text.toStdString());
}

// A blocking query to the bus daemon; true while any connection owns ServiceName.
bool hasOwner(QDBusConnection& bus)
{
    return bus.interface()->isServiceRegistered(ServiceName).value();
}

// Starts the stand-in: by the bus's activation, else from where the program finds it.
void startStandin(QDBusConnection& bus, const QDeadlineTimer& deadline)
{
    // StartServiceByName has the bus activate the service from its service file; its reply is a
    // ReplyMessage both when it started it and when the name already had an owner.
    QDBusMessage start = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
    // The flags argument 0 is the only value the D-Bus specification defines for this call.
    start.setArguments({ServiceName, 0u});
    const QDBusMessage r =
        bus.call(start, QDBus::Block, int(qMax<qint64>(1, deadline.remainingTime())));
    if (r.type() == QDBusMessage::ReplyMessage)
        return;
    // Tried on every tick while the client's process runs: logged when it starts failing.
    if (LogLatch::Starts(QStringLiteral("activation"), r.errorMessage()))
        qCDebug(lcOlDBus) << "activation failed:" << r.errorMessage();
    // Fallback when activation fails: the executable the program's paths name, which must exist
    // and be executable; otherwise the failure carries both the bus's reason and the path.
    const QString exe = mdlPaths::StandinExe();
    if (!QFileInfo(exe).isExecutable())
        fail(QStringLiteral("the mail client is not available: the bus cannot start it (%1) and "
                            "%2 does not exist")
                 .arg(r.errorMessage(), exe));
    // Started detached, so the process is not a child of this one and lives on after it ends.
    if (!QProcess::startDetached(exe, {QStringLiteral("--automation")}))
        fail(QStringLiteral("the mail client is not available: cannot start %1").arg(exe));
    // The new process takes the name when it is ready.
    while (!hasOwner(bus)) {
        // The name is polled every 20 ms until it has an owner; with the default 10000 ms this is
        // at most about 500 polls, then it fails naming the executable and the bus name.
        if (deadline.hasExpired())
            fail(QStringLiteral("the mail client did not start in time (%1 started, no owner "
                                "of %2)")
                     .arg(exe, ServiceName));
        QThread::msleep(20);
    }
}

} // namespace

namespace
{

// One session per running instance of the mail client, shared by everything in this
// process that attaches to it: a second attachment (the holding engine's and the balloons'
// after one of them let go) must not subscribe to the client's events a second time, or the
// client would raise every ItemSend to this process once per session.
std::map<QString, std::weak_ptr<detail::Session>>& Sessions()
{
    // Keyed by the unique bus name of the client's connection, not by ServiceName; weak pointers,
    // so the map never keeps a session alive once its last proxy is gone.
    static std::map<QString, std::weak_ptr<detail::Session>> sessions;
    return sessions;
}

std::shared_ptr<detail::Session> SessionFor(QDBusConnection& bus, const QString& owner)
{
    auto& sessions = Sessions();
    // Ended sessions are dropped first, so the map does not grow with them and an entry found
    // below locks to a live session.
    std::erase_if(sessions, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = sessions.find(owner); it != sessions.end()) {
        return it->second.lock();
    }
    // A restarted client owns the name under a new unique name, so it gets a new session rather
    // than the one of the instance that ended.
    auto session = std::make_shared<detail::Session>(bus, owner);
    sessions[owner] = session;
    return session;
}

} // namespace

Ol::ApplicationPtr CreateApplication(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        fail(QStringLiteral("the mail client is not available: no session bus (%1)")
                 .arg(bus.lastError().message()));
    const QDeadlineTimer deadline(timeoutMs);
    QString lastError;
    // A second try covers an instance that was ending just as we attached.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!hasOwner(bus))
            startStandin(bus, deadline);
        // The owner can leave between hasOwner and this query; an empty answer then leads to the
        // next attempt rather than to a session with no owner.
        const QString owner = bus.interface()->serviceOwner(ServiceName).value();
        if (owner.isEmpty()) {
            lastError = QStringLiteral("the name %1 has no owner").arg(ServiceName);
            continue;
        }
        // Under the same owner every caller shares one session, and so one event object and one
        // Attach.
        const auto session = SessionFor(bus, owner);
        // Still attached through this session: the same application object again.
        if (auto app = std::dynamic_pointer_cast<Ol::Application>(
                session->live(session->applicationPath)))
            return app;
        try {
            // On success both failure latches end, so a later failure of activation or attachment
            // is logged again.
            session->attach();
            LogLatch::Ends(QStringLiteral("activation"));
            LogLatch::Ends(QStringLiteral("attach"));
            // The path from the Attach reply becomes the application proxy; it is kept only weakly
            // by the session, so this returned pointer must be held for the attachment to last.
            return session->adoptAs<Ol::Application>(
                QVariant::fromValue(QDBusObjectPath(session->applicationPath)));
        } catch (const Ol::OlError& e) {
            // The reason of the last failed attachment is kept for the final message if the second
            // attempt fails too.
            lastError = QString::fromUtf8(e.what());
            if (LogLatch::Starts(QStringLiteral("attach"), lastError))
                qCDebug(lcOlDBus) << "attach failed:" << lastError;
        }
        // A second attempt is made only while time is left.
        if (deadline.hasExpired())
            break;
    }
    // After two failed attempts, or when the deadline ran out, the last reason is reported, e.g.
    // "the mail client is not available: the name org.zaft.Outlook has no owner".
    fail(QStringLiteral("the mail client is not available: %1").arg(lastError));
}

namespace
{

// Reports changes of the owner of ServiceName as the signals vanished and appeared; without a
// session bus it emits nothing and owner() answers empty.
class BusClientWatch : public ClientWatch
{
public:
    BusClientWatch() : m_bus(QDBusConnection::sessionBus())
    {
        if (!m_bus.isConnected())
            return;
        // Parented to the watch, so it goes with it; a handover from one owner to another emits
        // vanished with the old name, then appeared with the new one, in that order.
        auto* watcher = new QDBusServiceWatcher(ServiceName, m_bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                    if (!oldOwner.isEmpty())
                        emit vanished(oldOwner);
                    if (!newOwner.isEmpty())
                        emit appeared(newOwner);
                });
    }

    // The current owner's unique name, or empty when the name has no owner or the bus query fails.
    QString owner() override
    {
        if (!m_bus.isConnected())
            return {};
        const QDBusReply<QString> reply = m_bus.interface()->serviceOwner(ServiceName);
        return reply.isValid() ? reply.value() : QString();
    }

private:
    QDBusConnection m_bus;
};

} // namespace

std::unique_ptr<ClientWatch> CreateClientWatch()
{
    return std::make_unique<BusClientWatch>();
}

namespace detail
{

// ---------------------------------------------------------------- session

Session::Session(QDBusConnection bus, QString owner) : m_bus(bus), m_owner(std::move(owner)) {}

// Exports the event object once per session, then calls Attach with its path; the reply's first
// argument is the object path of the application, kept in applicationPath.
void Session::attach()
{
    // Attached again (the application object had been let go while other objects of the
    // session lived on): the same event object, which the client subscribes only once.
    if (!m_sink) {
        // The serial gives each session in this process its own path, e.g.
        // /org/zaft/OutlookClient/1 then /2, so sessions with two instances in turn never register
        // on the same path.
        static int serial = 0;
        m_eventsPath = QStringLiteral("/org/zaft/OutlookClient/%1").arg(++serial);
        // The sink keeps only a weak pointer, so the exported object does not keep the session
        // alive; if registration fails it is deleted and m_sink stays null, so a later attach
        // tries again with a new serial.
        m_sink = new EventSink(weak_from_this(), m_owner);
        if (!m_bus.registerVirtualObject(m_eventsPath, m_sink)) {
            delete m_sink;
            m_sink = nullptr;
            fail(QStringLiteral("cannot export the event object %1").arg(m_eventsPath));
        }
    }
    // Goes through call, so its failures map like any other; when Attach throws, the sink stays
    // exported and the next attach of this session reuses it.
    const QVariantList r = call(RootPath, "org.zaft.Outlook.Server", "Attach",
                                {QVariant::fromValue(QDBusObjectPath(m_eventsPath))});
    // A reply without an object path leaves applicationPath empty, for which adopt returns no
    // proxy.
    applicationPath = r.value(0).value<QDBusObjectPath>().path();
}

Session::~Session()
{
    // Only a session whose event object was exported has anything to undo.
    if (m_sink) {
        // Unregistered before the delete, so no message can reach the sink once it is freed.
        m_bus.unregisterObject(m_eventsPath);
        delete m_sink;
        QDBusMessage detach = QDBusMessage::createMethodCall(
            m_owner, RootPath, QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("Detach"));
        detach.setArguments({QVariant::fromValue(QDBusObjectPath(m_eventsPath))});
        // Sent without waiting and without auto start: a client that has already ended is not
        // started again only to be detached.
        detach.setAutoStartService(false);
        m_bus.send(detach);
    }
}

// A blocking call to the attached instance by its unique name; auto start is off, so a call never
// starts a new instance. The reply's arguments are returned; each error name is mapped to the
// exception the callers expect.
QVariantList Session::call(const QString& path, const char* iface, const char* member,
                           const QVariantList& args)
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(m_owner, path, QLatin1String(iface), QLatin1String(member));
    m.setArguments(args);
    m.setAutoStartService(false);
    const QDBusMessage r = m_bus.call(m, QDBus::Block, CallTimeoutMs);
    if (r.type() == QDBusMessage::ReplyMessage)
        return r.arguments();
    const QString name = r.errorName();
    if (name == QLatin1String("org.zaft.Outlook.Error"))
        fail(r.errorMessage());
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        unreachable(QStringLiteral("%1 (%2.%3)")
                 .arg(QLatin1String(DBusCallTimeoutNote), QLatin1String(iface),
                      QLatin1String(member)));
    // The unique name no longer exists or the bus went away: the instance cannot come back under
    // that name, so the call is reported as unreachable.
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        unreachable(QStringLiteral("the mail client is no longer reachable (%1)").arg(r.errorMessage()));
    fail(QStringLiteral("%1.%2 failed: %3")
             .arg(QLatin1String(iface), QLatin1String(member), r.errorMessage()));
}

// The proxy for this path if one is still held anywhere, else null; unlike adopt it takes no
// reference.
std::shared_ptr<QObject> Session::live(const QString& path) const
{
    auto it = m_proxies.find(path);
    return it == m_proxies.end() ? nullptr : it->second.lock();
}

std::shared_ptr<QObject> Session::adopt(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return nullptr;
    if (auto existing = live(path)) {
        // A path already held counts one more reference on the same proxy, which its destructor
        // later gives back in one Release; the same item returned three times is thus one proxy
        // with two more references than when it was first adopted.
        ++dynamic_cast<ProxyBase*>(existing.get())->references;
        return existing;
    }
    // The object's kind is the first segment after RootPath: RootPath + "/MailItem/7" gives
    // "MailItem".
    const QString rest = path.mid(RootPath.size() + 1);
    const QString kind = rest.section(u'/', 0, 0);
    auto self = shared_from_this();
    std::shared_ptr<QObject> p;
    if (kind == QLatin1String("Application"))
        p = std::make_shared<DBusApplication>(self, path);
    else if (kind == QLatin1String("NameSpace"))
        p = std::make_shared<DBusNameSpace>(self, path);
    else if (kind == QLatin1String("SyncObject"))
        p = std::make_shared<DBusSyncObject>(self, path);
    else if (kind == QLatin1String("Folder"))
        p = std::make_shared<DBusFolder>(self, path);
    else if (kind == QLatin1String("Folders"))
        p = std::make_shared<DBusFolders>(self, path);
    else if (kind == QLatin1String("MailItem"))
        p = std::make_shared<DBusMailItem>(self, path);
    else if (kind == QLatin1String("Item"))
        p = std::make_shared<DBusItem>(self, path);
    else if (kind == QLatin1String("Inspector"))
        p = std::make_shared<DBusInspector>(self, path);
    else if (kind == QLatin1String("Inspectors"))
        p = std::make_shared<DBusInspectors>(self, path);
    else {
        released(path, 1);
        fail(QStringLiteral("the mail client returned an unknown object %1").arg(path));
    }
    p->setProperty("olDBusService", m_owner);
    p->setProperty("olDBusPath", path);
    // Stored weakly, so the map never keeps a proxy alive; live and released look here.
    m_proxies[path] = p;
    return p;
}

// Called from a proxy's destructor and for unknown kinds. The entry is erased only when its proxy
// is gone, so a live proxy under the same path is never lost; Release is sent without waiting and
// gives back count references at once.
void Session::released(const QString& path, quint32 count)
{
    if (auto it = m_proxies.find(path); it != m_proxies.end() && it->second.expired())
        m_proxies.erase(it);
    QDBusMessage m = QDBusMessage::createMethodCall(
        m_owner, RootPath, QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("Release"));
    m.setArguments({QVariant::fromValue(QDBusObjectPath(path)), count});
    m.setAutoStartService(false);
    m_bus.send(m);
}

// ---------------------------------------------------------------- events

EventSink::EventSink(std::weak_ptr<Session> session, QString owner)
    : m_session(std::move(session)), m_owner(std::move(owner))
{
}

// handleMessage leaves Introspectable calls to Qt, which answers with this interface text.
QString EventSink::introspect(const QString&) const
{
    return QStringLiteral(
        "  <interface name=\"org.zaft.Outlook.Events\">\n"
        "    <method name=\"ItemSend\"><arg name=\"item\" type=\"o\" direction=\"in\"/>"
        "<arg name=\"cancel\" type=\"b\" direction=\"in\"/>"
        "<arg name=\"cancel\" type=\"b\" direction=\"out\"/></method>\n"
        "    <method name=\"Send\"><arg name=\"item\" type=\"o\" direction=\"in\"/>"
        "<arg name=\"cancel\" type=\"b\" direction=\"in\"/>"
        "<arg name=\"cancel\" type=\"b\" direction=\"out\"/></method>\n"
        "    <method name=\"Quit\"/>\n    <method name=\"Startup\"/>\n"
        "    <method name=\"NewInspector\"><arg name=\"inspector\" type=\"o\" "
        "direction=\"in\"/></method>\n"
        "    <method name=\"InspectorClose\"><arg name=\"inspector\" type=\"o\" "
        "direction=\"in\"/></method>\n"
        "  </interface>\n");
}

namespace
{

// Raises one event on the proxies; returns the reply's arguments.
QVariantList raise(Session& s, const QDBusMessage& msg)
{
    const QString member = msg.member();
    // Argument 0 is the object path and argument 1 the cancel flag; events without them (Quit,
    // Startup) read an empty path and false.
    const QString path = msg.arguments().value(0).value<QDBusObjectPath>().path();
    bool cancel = msg.arguments().value(1).toBool();
    if (member == QLatin1String("ItemSend")) {
        // Adopting takes over the reference the event carries; unless a handler keeps the proxy,
        // it is released when raise returns.
        auto item = std::dynamic_pointer_cast<Ol::Item>(s.adopt(path));
        auto app = std::dynamic_pointer_cast<DBusApplication>(s.live(s.applicationPath));
        if (app && item)
            emit app->ItemSend(item, cancel);
        // Answered with cancel after the handlers; with no live application proxy the event is
        // answered with the cancel it came with.
        return {cancel};
    }
    if (member == QLatin1String("Send")) {
        if (auto mail = std::dynamic_pointer_cast<DBusMailItem>(s.adopt(path)))
            emit mail->Send(cancel);
        return {cancel};
    }
    // Delivered only while the application proxy is held; neither event has arguments, so the
    // reply is empty.
    if (member == QLatin1String("Quit") || member == QLatin1String("Startup")) {
        if (auto app = std::dynamic_pointer_cast<DBusApplication>(s.live(s.applicationPath))) {
            if (member == QLatin1String("Quit"))
                emit app->Quit();
            else
                emit app->Startup();
        }
        return {};
    }
    if (member == QLatin1String("NewInspector")) {
        auto insp = std::dynamic_pointer_cast<Ol::Inspector>(s.adopt(path));
        // NewInspector is emitted on the Inspectors collection only while a proxy of it is held,
        // so a caller must keep that object to receive the event.
        auto all = std::dynamic_pointer_cast<DBusInspectors>(
            s.live(RootPath + QStringLiteral("/Inspectors")));
        if (all && insp)
            emit all->NewInspector(insp);
        return {};
    }
    if (member == QLatin1String("InspectorClose")) {
        // Delivered on the inspector's proxy, which the adopt above creates if none was held.
        if (auto insp = std::dynamic_pointer_cast<DBusInspector>(s.adopt(path)))
            emit insp->CloseEvent();
        return {};
    }
    return {};
}

} // namespace

// Answers the client's event calls. Non-calls and introspection go back to Qt (false); calls from
// any other connection than the attached owner are refused with AccessDenied; only the six known
// members are taken.
bool EventSink::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage ||
        message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable"))
        return false;
    QDBusConnection bus = connection;
    // Only the instance we attached to raises our events.
    if (message.service() != m_owner) {
        bus.send(message.createErrorReply(QDBusError::AccessDenied,
                                          QStringLiteral("not the attached mail client")));
        return true;
    }
    static const QStringList known{"ItemSend", "Send",         "Quit",
                                   "Startup",  "NewInspector", "InspectorClose"};
    if (!known.contains(message.member()))
        return false;
    // A weak copy: if the session ends before the queued call runs, no event is raised, but the
    // reply still goes out, so the client is not left waiting.
    std::weak_ptr<Session> weak = m_session;
    // The application object as context: the answer is sent even if the session goes first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, message, bus]() mutable {
            QVariantList out;
            if (auto session = weak.lock()) {
                try {
                    out = raise(*session, message);
                } catch (const std::exception& e) {
                    // A failing handler or adopt is logged and does not stop the reply.
                    qCWarning(lcOlDBus) << "event" << message.member() << "failed:" << e.what();
                }
            }
            if (!message.isReplyRequired())
                return;
            // When raise gave nothing (session gone or an exception) for a two-argument event, the
            // cancel as received is sent back: an ItemSend with false after the session ended is
            // answered false, and the client goes on sending.
            if (out.isEmpty() && message.arguments().size() == 2) // the cancel as it came
                out = {message.arguments().at(1)};
            bus.send(message.createReply(out));
        },
        Qt::QueuedConnection);
    return true;
}

// ---------------------------------------------------------------- proxies

ProxyBase::ProxyBase(std::shared_ptr<Session> session, QString path)
    : m_session(std::move(session)), m_path(std::move(path))
{
}

// Gives back every reference this proxy stood for in one Release; it holds the session, so the
// session outlives all its proxies.
ProxyBase::~ProxyBase()
{
    m_session->released(m_path, references);
}

// Every proxy call goes to its own object path through the session, with the session's error
// mapping.
QVariantList ProxyBase::call(const char* iface, const char* member, const QVariantList& args)
{
    return m_session->call(m_path, iface, member, args);
}

Ol::NameSpacePtr DBusApplication::GetNamespace(const QString& type)
{
    // The reply's object path becomes a proxy; a null object ("/") gives null.
    return session().adoptAs<Ol::NameSpace>(
        call("org.zaft.Outlook.Application", "GetNamespace", {type}).value(0));
}

QString DBusApplication::Version()
{
    return call("org.zaft.Outlook.Application", "Version").value(0).toString();
}

int DBusApplication::ExplorersCount()
{
    return call("org.zaft.Outlook.Application", "ExplorersCount").value(0).toInt();
}

Ol::InspectorsPtr DBusApplication::GetInspectors()
{
    // adoptAs turns the returned path into a proxy of the requested interface; a path already held
    // yields the same proxy.
    return session().adoptAs<Ol::Inspectors>(
        call("org.zaft.Outlook.Application", "GetInspectors").value(0));
}

Ol::InspectorPtr DBusApplication::ActiveInspector()
{
    return session().adoptAs<Ol::Inspector>(
        call("org.zaft.Outlook.Application", "ActiveInspector").value(0));
}

bool DBusApplication::HasActiveWindow()
{
    return call("org.zaft.Outlook.Application", "HasActiveWindow").value(0).toBool();
}

Ol::ItemPtr DBusNameSpace::GetItemFromID(const QString& entryId)
{
    return session().adoptAs<Ol::Item>(
        call("org.zaft.Outlook.NameSpace", "GetItemFromID", {entryId}).value(0));
}

Ol::FolderPtr DBusNameSpace::GetDefaultFolder(int folder)
{
    return session().adoptAs<Ol::Folder>(
        call("org.zaft.Outlook.NameSpace", "GetDefaultFolder", {folder}).value(0));
}

void DBusNameSpace::Logon()
{
    call("org.zaft.Outlook.NameSpace", "Logon");
}

void DBusNameSpace::Logoff()
{
    call("org.zaft.Outlook.NameSpace", "Logoff");
}

Ol::SyncObjectPtr DBusNameSpace::SyncObjectsItem(int i)
{
    return session().adoptAs<Ol::SyncObject>(
        call("org.zaft.Outlook.NameSpace", "SyncObjectsItem", {i}).value(0));
}

namespace
{

// NameSpace.DescribeItems' answer, a(sbbssa(ssi)); nullopt when it has another shape.
std::optional<QList<Ol::ItemFacts>> readFacts(const QDBusMessage& reply)
{
    // The reply must hold exactly one argument, left by Qt as a QDBusArgument with this exact
    // signature; any other shape gives nullopt rather than a partly read list.
    const QVariant v = reply.arguments().value(0);
    if (reply.arguments().size() != 1 || v.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument a = v.value<QDBusArgument>();
    if (a.currentSignature() != QLatin1String("a(sbbssa(ssi))"))
        return std::nullopt;
    QList<Ol::ItemFacts> out;
    // Each structure is read in signature order: entry ID, found, submitted, folder, property,
    // then its recipients as name, address and type; an empty array gives an empty list, not
    // nullopt.
    a.beginArray();
    while (!a.atEnd()) {
        Ol::ItemFacts f;
        a.beginStructure();
        a >> f.entryId >> f.found >> f.submitted >> f.folder >> f.property;
        a.beginArray();
        while (!a.atEnd()) {
            Ol::ItemFacts::Recipient r;
            a.beginStructure();
            a >> r.name >> r.address >> r.type;
            a.endStructure();
            f.recipients.append(r);
        }
        a.endArray();
        a.endStructure();
        out.append(f);
    }
    a.endArray();
    return out;
}

} // namespace

void DBusNameSpace::DescribeItems(const QStringList& entryIds, const QString& property,
                                  QObject* context, FactsAnswer answered)
{
    // Sent without waiting: the stand-in reads every item's file for the answer, and the UI
    // thread goes on meanwhile.
    Session& s = session();
    // Sent without waiting, to the attached owner only, with auto start off like every other call.
    QDBusMessage m = QDBusMessage::createMethodCall(s.owner(), path(),
                                                    QStringLiteral("org.zaft.Outlook.NameSpace"),
                                                    QStringLiteral("DescribeItems"));
    m.setArguments({entryIds, property});
    m.setAutoStartService(false);
    // The watcher is parented to context and the lambda is connected with context as receiver: if
    // context is destroyed first, answered is never called; otherwise it runs in context's thread.
    auto* watcher = new QDBusPendingCallWatcher(s.bus().asyncCall(m, CallTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         // An error, including the 30 s timeout, gives nullopt; a reply of another
                         // shape gives nullopt through readFacts.
                         if (reply.type() != QDBusMessage::ReplyMessage) {
                             qCDebug(lcOlDBus) << "DescribeItems failed:" << reply.errorMessage();
                             answered(std::nullopt);
                             return;
                         }
                         answered(readFacts(reply));
                     });
}

void DBusFolder::ItemsWithPropertyLater(const QString& property, QObject* context,
                                        IdsAnswer answered)
{
    Session& s = session();
    QDBusMessage m =
        QDBusMessage::createMethodCall(s.owner(), path(), QStringLiteral("org.zaft.Outlook.Folder"),
                                       QStringLiteral("ItemsWithProperty"));
    m.setArguments({property});
    m.setAutoStartService(false);
    // Same pattern as DescribeItems: the watcher lives no longer than context, and answered runs
    // in its thread.
    auto* watcher = new QDBusPendingCallWatcher(s.bus().asyncCall(m, CallTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         const QVariant ids = reply.arguments().value(0);
                         // Both an error reply and a first argument that is not a string list
                         // (including a missing one) give nullopt.
                         if (reply.type() != QDBusMessage::ReplyMessage ||
                             ids.userType() != QMetaType::QStringList) {
                             qCDebug(lcOlDBus)
                                 << "ItemsWithProperty failed:" << reply.errorMessage();
                             answered(std::nullopt);
                             return;
                         }
                         answered(ids.toStringList());
                     });
}

void DBusSyncObject::Start()
{
    call("org.zaft.Outlook.SyncObject", "Start");
}

QString DBusFolder::Name()
{
    return call("org.zaft.Outlook.Folder", "Name").value(0).toString();
}

Ol::FoldersPtr DBusFolder::Folders()
{
    return session().adoptAs<Ol::Folders>(call("org.zaft.Outlook.Folder", "Folders").value(0));
}

Ol::MailItemPtr DBusFolder::FindItem(const QString& property, const QString& value)
{
    // When nothing matches, the null object gives a null pointer.
    return session().adoptAs<Ol::MailItem>(
        call("org.zaft.Outlook.Folder", "FindItem", {property, value}).value(0));
}

QStringList DBusFolder::ItemsWithProperty(const QString& property)
{
    // The blocking form of ItemsWithPropertyLater; a reply that is not a string list converts as
    // QVariant does.
    return call("org.zaft.Outlook.Folder", "ItemsWithProperty", {property}).value(0).toStringList();
}

int DBusFolders::Count()
{
    return call("org.zaft.Outlook.Folders", "Count").value(0).toInt();
}

Ol::FolderPtr DBusFolders::Item(int i)
{
    return session().adoptAs<Ol::Folder>(call("org.zaft.Outlook.Folders", "Item", {i}).value(0));
}

Ol::FolderPtr DBusFolders::Add(const QString& name)
{
    return session().adoptAs<Ol::Folder>(call("org.zaft.Outlook.Folders", "Add", {name}).value(0));
}

void DBusMailItem::Save()
{
    call("org.zaft.Outlook.MailItem", "Save");
}

QString DBusMailItem::EntryID()
{
    return call("org.zaft.Outlook.MailItem", "EntryID").value(0).toString();
}

QString DBusMailItem::Subject()
{
    return call("org.zaft.Outlook.MailItem", "Subject").value(0).toString();
}

Ol::FolderPtr DBusMailItem::Parent()
{
    return session().adoptAs<Ol::Folder>(call("org.zaft.Outlook.MailItem", "Parent").value(0));
}

Ol::MailItemPtr DBusMailItem::Move(const Ol::FolderPtr& destination)
{
    // A folder of the same running client will do, whichever attachment fetched it: both
    // name the same object of the same instance (and the caller holds it meanwhile).
    auto* folder = dynamic_cast<DBusFolder*>(destination.get());
    // Only a folder proxy whose session has the same owner names an object of this instance; a
    // folder of another instance or of another model fails before any call.
    if (!folder || folder->session().owner() != session().owner())
        fail(QStringLiteral("Move needs a folder of the same mail client"));
    return session().adoptAs<Ol::MailItem>(
        call("org.zaft.Outlook.MailItem", "Move",
             {QVariant::fromValue(QDBusObjectPath(folder->path()))})
            .value(0));
}

void DBusMailItem::Display()
{
    call("org.zaft.Outlook.MailItem", "Display");
}

void DBusMailItem::Close(int mode)
{
    call("org.zaft.Outlook.MailItem", "Close", {mode});
}

void DBusMailItem::SetDeferredDeliveryTime(const QDateTime& when)
{
    // The time is fixed to its own UTC offset, so the ISO text carries that offset; a local time
    // two hours ahead of UTC is written with +02:00. An invalid time sends an empty string.
    const QString text = when.isValid()
                             ? when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate)
                             : QString();
    call("org.zaft.Outlook.MailItem", "SetDeferredDeliveryTime", {text});
}

void DBusMailItem::Delete()
{
    call("org.zaft.Outlook.MailItem", "Delete");
}

void DBusMailItem::SetUserProperty(const QString& name, const QString& value)
{
    call("org.zaft.Outlook.MailItem", "SetUserProperty", {name, value});
}

QString DBusMailItem::UserProperty(const QString& name)
{
    // Returned as text; a reply without a value gives an empty string.
    return call("org.zaft.Outlook.MailItem", "UserProperty", {name}).value(0).toString();
}

bool DBusMailItem::Submitted()
{
    // A reply without a value gives false.
    return call("org.zaft.Outlook.MailItem", "Submitted").value(0).toBool();
}

Ol::ItemPtr DBusInspector::CurrentItem()
{
    // The current item is adopted as a generic item; a mail item's proxy type comes from its path.
    return session().adoptAs<Ol::Item>(call("org.zaft.Outlook.Inspector", "CurrentItem").value(0));
}

void DBusInspector::Close(int mode)
{
    call("org.zaft.Outlook.Inspector", "Close", {mode});
}

int DBusInspectors::Count()
{
    return call("org.zaft.Outlook.Inspectors", "Count").value(0).toInt();
}

Ol::InspectorPtr DBusInspectors::Item(int i)
{
    // i is passed unchanged; the same inspector returned twice is the same proxy.
    return session().adoptAs<Ol::Inspector>(
        call("org.zaft.Outlook.Inspectors", "Item", {i}).value(0));
}

} // namespace detail
} // namespace OlDBus
