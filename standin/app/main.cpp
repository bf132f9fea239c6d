// SPDX-License-Identifier: GPL-3.0-or-later
// Outlook.exe: the Outlook stand-in. Manual: docs/standin.md.
//
// One instance per session bus owns org.zaft.Outlook. A command given while an instance
// runs is passed to it over the bus; otherwise this process becomes the instance (except
// --list, --send-receive and --quit, which need none).

#include "AccountCommands.h"
#include "BridgeCertificate.h"
#include "ComposeWindow.h"
#include "ExplorerWindow.h"
#include "ModelObjects.h"
#include "Secrets.h"
#include "StandinServer.h"
#include "StandinShell.h"
#include "SubmissionServer.h"
#include "WireTypes.h"
#include "platform/OlSubscribers.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <functional>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A function-local static stream on stdout, made on first use and shared by every caller. Callers
// flush it themselves where the text must appear before the process returns.
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// The same for stderr. It is kept apart from out() so that errors and results can be redirected
// separately.
QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

// The environment variable wins only when it is non-empty; an empty value counts as unset and
// falls back to the generic data location plus the fixed folder.
QString defaultStore()
{
    const QString env = qEnvironmentVariable("ZAFT_OUTLOOK_STORE");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/OutlookStandin/Mail");
}

// Prints one tab-separated line per row: entry id, subject, recipients, deferred delivery. A row
// that carries an error prints only its entry id and the error, and leaves its other fields out.
void printRows(const QList<ListRow>& rows)
{
    for (const ListRow& r : rows) {
        if (!r.error.isEmpty())
            out() << r.entryId << "\t(unreadable: " << r.error << ")\n";
        else
            out() << r.entryId << '\t' << r.subject << '\t' << r.recipients << '\t'
                  << r.deferredDelivery << '\n';
    }
    // Flushed here so that the rows are written at once, not only when the static stream is
    // destroyed at exit.
    out().flush();
}

// Lists a folder of this process's own store, without any instance. Each "/"-separated name must
// have visible text, so "", "Outbox//X" and a trailing "/" are refused before the model is asked.
QList<ListRow> localList(OlModel::Model& model, const QString& folder)
{
    QList<ListRow> rows;
    // For example, "Outbox/MailOnHold" gives ["Outbox", "MailOnHold"], while "" gives [""], which
    // the check below rejects.
    const QStringList parts = folder.split(u'/');
    for (const QString& p : parts)
        if (p.trimmed().isEmpty())
            throw Ol::OlError(QStringLiteral("\"%1\" is not a folder path (names separated by "
                                             "\"/\", e.g. \"Outbox/MailOnHold\")")
                                  .arg(folder)
                                  .toStdString());
    for (const OlModel::ListEntry& e : model.list(parts)) {
        // To and Cc are joined with ", " only when both are non-empty. For example, to "a" and cc
        // "b" give "a, b"; an empty to and cc "b" give just "b".
        QString recipients = e.to;
        if (!e.cc.isEmpty())
            recipients += (recipients.isEmpty() ? QString() : QStringLiteral(", ")) + e.cc;
        // An invalid deferred time becomes an empty string, so the column stays blank rather than
        // showing a null date.
        rows.append(
            {e.entryId, e.subject, recipients,
             e.deferredDelivery.isValid() ? e.deferredDelivery.toString(Qt::ISODate) : QString(),
             e.error});
    }
    return rows;
}

// SIGTERM and SIGINT (a service manager stopping the service, Ctrl+C) are taken as the user
// quitting, so clients get Quit and the lifetime rule decides when the process ends.
int g_signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it only writes one byte to the socket pair; write() may be
// called there. The real work happens later on the event loop, and the byte's value does not
// matter, only its arrival.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

// Runs then on the event loop (owned by context) when SIGTERM or SIGINT comes.
void onTermination(QObject* context, std::function<void()> then)
{
    // If the socket pair cannot be made, no handler is installed and SIGTERM and SIGINT keep their
    // default action of ending the process. SOCK_CLOEXEC keeps both ends out of any program this
    // process executes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    // Parented to context, so the notifier goes away with it. It fires on the event loop's thread
    // whenever a byte is readable.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    // Reads the one byte each signal wrote, so the notifier does not fire again for it, then runs
    // the stored action. Two signals give two bytes and two calls.
    QObject::connect(notifier, &QSocketNotifier::activated, context, [then] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &c, 1);
        then();
    });
    // Value-initialised, so the flags and the mask start cleared before the fields below are set.
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR
    // somewhere else in the program.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// The model is the notifier's context, so signals are handled only while the model exists.
void quitOnSignals(OlModel::Model* model)
{
    onTermination(model, [model] { model->userQuit(); });
}

// The command line once parsed. A port of -1 means no listener of that kind. The *Given flags tell
// an option the user gave from the default that main fills into store and version.
struct Args {
    bool compose = false, send = false, pressSend = false, meeting = false, quit = false,
         automation = false, sendReceive = false, serve = false;
    // Kept unless --smtp-port or ZAFT_SMTP_PORT gives a value; main accepts -1 to 65535.
    int smtpPort = SubmissionServer::DefaultPort;
    // -1: no implicit-TLS port. main accepts 0 to 65535 for --smtps-port.
    int smtpsPort = -1;
    QString socketPath;
    QStringList to, cc;
    QString subject, body, deferred, list, store, version, toImapDrafts;
    // Passed to StandinServer; main clamps a given value to at least 1.
    int eventTimeoutMs = 10000;
    // How long the first send of a run waits for the registered programs that run to attach.
    int attachWaitMs = 2000;
    bool storeGiven = false, versionGiven = false, listGiven = false;
};

// While the running instance takes mail on this process's behalf: ends with 3 when that
// instance goes (whoever runs the bridge then starts it again, as a new instance), and on
// SIGTERM or SIGINT asks the instance to stop taking mail and ends with 0.
int watchServing(QDBusConnection bus)
{
    QEventLoop loop;
    // Only the instance's unregistration is watched; its restart under the same name does not end
    // the wait.
    QDBusServiceWatcher watcher(StandinServer::Service, bus,
                                QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop,
                     [&loop] { loop.exit(3); });
    // Asks the instance to stop serving, blocking for at most 5 s, and ends with 0 whatever the
    // answer.
    onTermination(&loop, [&loop, bus] {
        QDBusMessage m = QDBusMessage::createMethodCall(
            StandinServer::Service, StandinServer::RootPath,
            QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("StopServing"));
        QDBusConnection(bus).call(m, QDBus::Block, 5000);
        loop.exit(0);
    });
    // Gone between the answer and the watch.
    if (!bus.interface()->isServiceRegistered(StandinServer::Service).value()) {
        return 3;
    }
    // Returns 3 or 0, the codes given to exit() by the watcher and the signal action.
    return loop.exec();
}

// forward()'s answer when the instance it asked ended before answering: a --serve then
// takes the bridge on as the new instance.
constexpr int InstanceGone = -1;

// Passes the command to the running instance. Returns the exit code (or InstanceGone).
int forward(QDBusConnection bus, const Args& a)
{
    // A blocking call to the instance's root object, with a default timeout of 30 s. A timeout
    // comes back as an error reply named NoReply, not as an exception.
    auto call = [&](const QString& iface, const QString& member, const QVariantList& args,
                    int timeoutMs = 30000) {
        QDBusMessage m = QDBusMessage::createMethodCall(StandinServer::Service,
                                                        StandinServer::RootPath, iface, member);
        m.setArguments(args);
        return bus.call(m, QDBus::Block, timeoutMs);
    };
    const QString server = QStringLiteral("org.zaft.Outlook.Server");
    // The store is checked only when --store was given. Canonical paths make two spellings of the
    // same existing folder match. A store folder that does not exist has an empty canonical path,
    // so it counts as different. When the StorePath call itself fails, the check is skipped.
    if (a.storeGiven) {
        const QDBusMessage r = call(server, QStringLiteral("StorePath"), {});
        const QString running = r.arguments().value(0).toString();
        if (r.type() == QDBusMessage::ReplyMessage &&
            QDir(running).canonicalPath() != QDir(a.store).canonicalPath()) {
            err() << "Outlook.exe: an instance with the store " << running
                  << " is running; --store " << a.store << " cannot be used now\n";
            return 2;
        }
    }
    // Only warned about: the version belongs to the running instance.
    if (a.versionGiven)
        err() << "Outlook.exe: an instance is running; --version-string is ignored\n";

    QDBusMessage r;
    // The first matching command wins, in this order: quit, list, press-send, to-imap-drafts,
    // send-receive, compose, serve, automation, then showing the main window. Given --quit --list,
    // only Quit is sent.
    if (a.quit) {
        r = call(server, QStringLiteral("Quit"), {});
    } else if (a.listGiven) {
        r = call(server, QStringLiteral("List"), {a.list});
        if (r.type() == QDBusMessage::ReplyMessage) {
            // qdbus_cast needs the ListRow type registered with D-Bus; main calls
            // registerWireTypes before it calls this.
            printRows(qdbus_cast<QList<ListRow>>(r.arguments().value(0)));
            return 0;
        }
    } else if (a.pressSend) {
        // 120 s, because the send waits for the clients' answers. A cancelled send ends with 3, as
        // with --compose --send.
        r = call(server, QStringLiteral("PressSend"), {}, 120000);
        if (r.type() == QDBusMessage::ReplyMessage) {
            const bool sent = r.arguments().value(0).toBool();
            out() << (sent ? "sent\n" : "not sent: a client cancelled the send\n");
            out().flush();
            return sent ? 0 : 3;
        }
    } else if (!a.toImapDrafts.isEmpty()) {
        // The second reply value is the mailbox on success and the error text on failure; success
        // ends with 0, failure with 1.
        r = call(server, QStringLiteral("ToImapDrafts"), {a.toImapDrafts}, 300000);
        if (r.type() == QDBusMessage::ReplyMessage) {
            const bool done = r.arguments().value(0).toBool();
            (done ? out() : err()) << (done ? "put into IMAP Drafts: " : "Outlook.exe: ")
                                   << r.arguments().value(1).toString() << '\n';
            return done ? 0 : 1;
        }
    } else if (a.sendReceive) {
        // A send/receive of the running instance: due mail and mail waiting for a retry.
        r = call(server, QStringLiteral("SendReceive"), {});
    } else if (a.compose) {
        // A send waits for the attached clients' answers.
        r = call(server, QStringLiteral("Compose"),
                 {a.to, a.cc, a.subject, a.body, a.deferred, a.meeting, a.send}, 120000);
        // The result is read only with --send; a plain compose that gets a reply ends with 0
        // through the common tail.
        if (r.type() == QDBusMessage::ReplyMessage && a.send) {
            const bool sent = r.arguments().value(0).toBool();
            out() << (sent ? "sent\n" : "not sent: a client cancelled the send\n");
            out().flush();
            return sent ? 0 : 3;
        }
    } else if (a.serve) {
        // The running instance takes the mail on itself; this process stays while it does,
        // so that whoever runs the bridge (Zaft, a service manager) sees it running.
        // An instance that is starting owns its name a moment before its objects answer:
        // it is waited for (5 s at most). One that ends without answering leaves the bridge
        // to this process.
        QDeadlineTimer starting(5000);
        // UnknownObject within the 5 s is retried every 50 ms. The three "gone" errors return
        // InstanceGone. Any other error, including UnknownObject after the deadline, leaves the
        // loop and is reported by the common tail with exit 1.
        for (;;) {
            r = call(server, QStringLiteral("Serve"), {a.smtpPort, a.socketPath, a.smtpsPort});
            if (r.type() == QDBusMessage::ReplyMessage) {
                out() << "Outlook.exe: " << r.arguments().value(0).toString()
                      << " (in the instance that was running)\n";
                out().flush();
                // After a successful Serve this process stays until the instance goes (3) or a
                // signal asks it to stop serving (0).
                return watchServing(bus);
            }
            const QString error = r.errorName();
            if (error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") &&
                !starting.hasExpired()) {
                QThread::msleep(50);
                continue;
            }
            // NoReply also arrives when the 30 s call timeout passes, so an instance that does not
            // answer in time is treated as gone.
            if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                return InstanceGone;
            }
            break;
        }
    } else if (a.automation) {
        // No call is made: the running instance already serves automation clients.
        return 0; // already running
    } else {
        r = call(server, QStringLiteral("ShowExplorer"), {});
    }
    // Reached by every command without its own return, and by the failed replies of list,
    // press-send, to-imap-drafts, compose and serve. Any error reply prints its message and ends
    // with 1.
    if (r.type() == QDBusMessage::ErrorMessage) {
        err() << "Outlook.exe: " << r.errorMessage() << '\n';
        return 1;
    }
    return 0;
}

} // namespace

// Set by the install rules: the user guides' folder relative to the stand-in's.
#ifndef ZAFT_REL_DOCDIR
#define ZAFT_REL_DOCDIR "../../share/doc/zaft"
#endif

// Where --help sends the reader: the installed guides, else (a build folder) the source's.
static QString guidesFolder()
{
    // The application's folder plus the relative guides path, cleaned. For example, an executable
    // in /opt/z/lib/bin with the default relative path gives /opt/z/share/doc/zaft.
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/" ZAFT_REL_DOCDIR));
    // The installed folder counts only when standin.md is in it. Otherwise a hint pointing to the
    // source tree is returned, not a path.
    if (QFileInfo::exists(installed + QStringLiteral("/standin.md")))
        return installed;
    return QStringLiteral("docs (in Zaft's source)");
}

int main(int argc, char** argv)
{
    // Without any display the process still works (automation, the command line).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made after the platform choice above, because QApplication reads QT_QPA_PLATFORM when it is
    // constructed.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Outlook stand-in"));
    QApplication::setQuitOnLastWindowClosed(false); // the lifetime rule decides
    // Registered before any D-Bus call, since forward() and the server exchange these types.
    registerWireTypes();

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral(
            "The Outlook stand-in: a small mail client for trying Zaft. Without options it shows "
            "its main window. See Outlook.exe(1) and the guides standin.md, mail-clients.md "
            "(other mail programs through --serve) and delivery.md (mail accounts) in %1.")
            .arg(guidesFolder()));
    p.addHelpOption();
    const QCommandLineOption compose(QStringLiteral("compose"),
                                     QStringLiteral("Open a compose window."));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Add a To recipient (repeatable)."),
                                QStringLiteral("address"));
    const QCommandLineOption cc(QStringLiteral("cc"),
                                QStringLiteral("Add a Cc recipient (repeatable)."),
                                QStringLiteral("address"));
    const QCommandLineOption subject(QStringLiteral("subject"),
                                     QStringLiteral("Subject of the new mail."),
                                     QStringLiteral("text"));
    const QCommandLineOption body(QStringLiteral("body"), QStringLiteral("Body of the new mail."),
                                  QStringLiteral("text"));
    const QCommandLineOption send(QStringLiteral("send"),
                                  QStringLiteral("Press Send in the compose window."));
    const QCommandLineOption deferred(
        QStringLiteral("deferred"), QStringLiteral("Deliver no earlier than this time (ISO 8601)."),
        QStringLiteral("time"));
    const QCommandLineOption meeting(
        QStringLiteral("meeting"), QStringLiteral("Compose a meeting request (not a mail item)."));
    const QCommandLineOption pressSend(
        QStringLiteral("press-send"),
        QStringLiteral("Press Send in the front compose window of the running instance."));
    const QCommandLineOption quit(QStringLiteral("quit"),
                                  QStringLiteral("Close every window, as the user quitting."));
    const QCommandLineOption list(
        QStringLiteral("list"),
        QStringLiteral(
            "Print the items of a folder, e.g. \"Sent Items\" or \"Outbox/MailOnHold\"."),
        QStringLiteral("folder"));
    const QCommandLineOption sendReceive(QStringLiteral("send-receive"),
                                         QStringLiteral("Deliver what is due now."));
    const QCommandLineOption toImapDrafts(
        QStringLiteral("to-imap-drafts"),
        QStringLiteral("Put the mail with this entry id (see --list) into the Drafts of its "
                       "account's IMAP server, to edit it in your own mail program; the copy "
                       "here goes to Deleted Items."),
        QStringLiteral("entry-id"));
    const QCommandLineOption store(
        QStringLiteral("store"),
        QStringLiteral("The Maildir++ store (default: $ZAFT_OUTLOOK_STORE or "
                       "~/.local/share/OutlookStandin/Mail)."),
        QStringLiteral("dir"));
    const QCommandLineOption version(
        QStringLiteral("version-string"),
        QStringLiteral("What Application.Version reports (default 16.0.0.0)."),
        QStringLiteral("version"));
    const QCommandLineOption automation(
        QStringLiteral("automation"),
        QStringLiteral("Start for a client, without a window (D-Bus activation)."));
    const QCommandLineOption timeout(
        QStringLiteral("event-timeout"),
        QStringLiteral(
            "How long to wait for a client's answer to ItemSend/Send (ms, default 10000)."),
        QStringLiteral("ms"));
    const QCommandLineOption attachWait(
        QStringLiteral("attach-wait"),
        QStringLiteral("How long the first send waits for the running programs registered for "
                       "the sends (Zaft) to attach (ms, default 2000; 0: no wait)."),
        QStringLiteral("ms"));
    const QCommandLineOption serve(
        QStringLiteral("serve"),
        QStringLiteral("Run as a background service without a window, taking mail from other "
                       "mail programs (SMTP on the loopback interface, zaft-sendmail)."));
    const QCommandLineOption smtpPort(
        QStringLiteral("smtp-port"),
        QStringLiteral("SMTP port of --serve on 127.0.0.1 and ::1 (default $ZAFT_SMTP_PORT or "
                       "%1; 0: any free port; -1: no SMTP).")
            .arg(SubmissionServer::DefaultPort),
        QStringLiteral("port"));
    const QCommandLineOption smtpsPort(
        QStringLiteral("smtps-port"),
        QStringLiteral("Also take SMTP with TLS from the first byte (implicit TLS) on this port "
                       "of 127.0.0.1 and ::1, with the same certificate as STARTTLS (0: any free "
                       "port; default: none). For the process that serves."),
        QStringLiteral("port"));
    const QCommandLineOption submitSocket(
        QStringLiteral("submit-socket"),
        QStringLiteral("Unix socket of --serve for zaft-sendmail (default $ZAFT_SUBMIT_SOCKET or "
                       "$XDG_RUNTIME_DIR/OutlookStandin/submit)."),
        QStringLiteral("path"));
    const QCommandLineOption fingerprint(
        QStringLiteral("bridge-fingerprint"),
        QStringLiteral("Print the SHA-256 fingerprint of the certificate --serve offers with "
                       "STARTTLS, and the certificate's file (made now if there is none yet)."));
    // Every option must be added before process(), which ends the process itself on --help or on
    // an unknown option.
    p.addOptions({compose,      to,       cc,           subject,    body,    send,
                  deferred,     meeting,  pressSend,    quit,       list,    sendReceive,
                  toImapDrafts, store,    version,      automation, timeout, attachWait,
                  serve,        smtpPort, smtpsPort,    submitSocket, fingerprint});
    AccountCommands accounts;
    // Account options go into the same parser, so one process() call checks all options together.
    accounts.addTo(p);
    p.process(app);
    {
        QString why;
        // Bad account options end the run with 1 before anything touches the bus or the store.
        if (!accounts.read(p, &why)) {
            err() << "Outlook.exe: " << why << '\n';
            return 1;
        }
        // An account command runs on its own and ends the process, whether or not an instance is
        // running.
        if (accounts.isCommand())
            return accounts.run();
    }

    // Handled in this process without the bus. It creates the certificate when there is none yet,
    // and any failure ends with 1.
    if (p.isSet(fingerprint)) {
        try {
            const auto id = BridgeCertificate::loadOrCreate(BridgeCertificate::defaultFolder());
            out() << id.fingerprint << '\n' << id.certificateFile << '\n';
            out().flush();
            return 0;
        } catch (const std::exception& e) {
            err() << "Outlook.exe: " << e.what() << '\n';
            return 1;
        }
    }

    Args a;
    // Any option that describes the new mail implies it.
    a.compose = p.isSet(compose) || p.isSet(send) || p.isSet(to) || p.isSet(cc) ||
                p.isSet(subject) || p.isSet(body) || p.isSet(deferred) || p.isSet(meeting);
    a.send = p.isSet(send);
    a.meeting = p.isSet(meeting);
    a.quit = p.isSet(quit);
    a.pressSend = p.isSet(pressSend);
    a.automation = p.isSet(automation);
    a.sendReceive = p.isSet(sendReceive);
    a.toImapDrafts = p.value(toImapDrafts);
    a.to = p.values(to);
    a.cc = p.values(cc);
    a.subject = p.value(subject);
    a.body = p.value(body);
    a.deferred = p.value(deferred);
    a.listGiven = p.isSet(list);
    a.list = p.value(list);
    a.storeGiven = p.isSet(store);
    // The default store also applies when forwarding, but the store check in forward() runs only
    // when --store was given.
    a.store = a.storeGiven ? p.value(store) : defaultStore();
    a.versionGiven = p.isSet(version);
    a.version = a.versionGiven ? p.value(version) : QStringLiteral("16.0.0.0");
    if (p.isSet(timeout))
        a.eventTimeoutMs = qMax(1, p.value(timeout).toInt());
    if (p.isSet(attachWait))
        a.attachWaitMs = qMax(0, p.value(attachWait).toInt());
    a.serve = p.isSet(serve);
    {
        // --smtp-port wins over ZAFT_SMTP_PORT; when both are empty, DefaultPort stays.
        const QString port =
            p.isSet(smtpPort) ? p.value(smtpPort) : qEnvironmentVariable("ZAFT_SMTP_PORT");
        bool ok = true;
        if (!port.isEmpty())
            a.smtpPort = port.toInt(&ok);
        // Checked for every command, not only --serve, so a bad ZAFT_SMTP_PORT stops any run. "-1"
        // passes and means no SMTP, "70000" is refused, and "x" fails the toInt() check.
        if (!ok || a.smtpPort < -1 || a.smtpPort > 65535) {
            err() << "Outlook.exe: \"" << port << "\" is not a port number\n";
            return 1;
        }
        if (p.isSet(smtpsPort)) {
            // 0 (any free port) is allowed here, but unlike --smtp-port, -1 is not.
            a.smtpsPort = p.value(smtpsPort).toInt(&ok);
            if (!ok || a.smtpsPort < 0 || a.smtpsPort > 65535) {
                err() << "Outlook.exe: \"" << p.value(smtpsPort) << "\" is not a port number\n";
                return 1;
            }
        }
        // The option wins over ZAFT_SMTP_PORT's sibling ZAFT_SUBMIT_SOCKET. A default path is
        // looked up only for --serve; for other commands the path stays as given, possibly empty.
        a.socketPath = p.isSet(submitSocket) ? p.value(submitSocket)
                                             : qEnvironmentVariable("ZAFT_SUBMIT_SOCKET");
        if (a.socketPath.isEmpty() && a.serve) {
            QString why;
            a.socketPath = SubmissionServer::defaultSocketPath(&why);
            if (a.socketPath.isEmpty()) {
                err() << "Outlook.exe: no private folder for zaft-sendmail's socket: " << why
                      << "; give one with --submit-socket PATH\n";
                return 1;
            }
        }
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus connection no instance is considered running, and this process goes on alone.
    const bool running =
        bus.isConnected() && bus.interface()->isServiceRegistered(StandinServer::Service).value();
    if (running) {
        // Only the --serve path in forward() returns InstanceGone. Then the name is polled every
        // 50 ms for up to 5 s, so that this process can claim it below.
        const int code = forward(bus, a);
        if (code != InstanceGone)
            return code;
        // The bus lets go of the ended instance's name at once or very soon.
        QDeadlineTimer ending(5000);
        while (bus.interface()->isServiceRegistered(StandinServer::Service).value() &&
               !ending.hasExpired())
            QThread::msleep(50);
    }
    // Reached only when no instance answered. Quitting nothing is a success (0); pressing Send in
    // nothing is a failure (1).
    if (a.quit || a.pressSend) {
        err() << "Outlook.exe is not running\n";
        return a.quit ? 0 : 1;
    }

    // Passwords of the mail accounts; outlives the model and its transport.
    Transport::Secrets secrets(accounts.passwordsFile());
    // Set before the model is made, because the transport factory below takes these secrets.
    secrets.setKeyringEnabled(accounts.keyring());
    // An empty warning means none is printed.
    if (const QString w = secrets.fallbackWarning(); !w.isEmpty())
        qWarning().noquote() << "Outlook.exe:" << w;
    std::shared_ptr<OlModel::Model> model;
    try {
        // Only Ol::OlError is caught here; the store's failure to open ends with 1.
        model = OlModel::Model::create({.storeDir = a.store,
                                        .version = a.version,
                                        .transport = accounts.transportFactory(&secrets)});
    } catch (const Ol::OlError& e) {
        err() << "Outlook.exe: cannot open the store: " << e.what() << '\n';
        return 1;
    }
    // Lists from this process's own store; no server is started.
    if (a.listGiven) {
        try {
            printRows(localList(*model, a.list));
        } catch (const Ol::OlError& e) {
            err() << "Outlook.exe: " << e.what() << '\n';
            return 1;
        }
        return 0;
    }
    if (!a.toImapDrafts.isEmpty()) {
        // No instance runs: this process does it, as the running one would.
        auto* d = dynamic_cast<Transport::Delivery*>(model->transport());
        if (!d) {
            err() << "Outlook.exe: no mail accounts are set up\n";
            return 1;
        }
        // code stays 1 unless the callback reports success. finished covers a callback that runs
        // before exec(): quit() on a loop that is not running does nothing, so exec() would
        // otherwise never return.
        int code = 1;
        bool finished = false;
        QEventLoop wait;
        Ol::ItemPtr item;
        try {
            // Errors from looking the item up or from starting the upload land in the catch below
            // and end with 1.
            item = model->itemFromId(a.toImapDrafts);
            d->putInImapDrafts(
                OlModel::itemBase(item.get())->message, [&](const Transport::ImapResult& r) {
                    if (r.ok) {
                        out() << "put into IMAP Drafts: " << r.mailbox << '\n';
                        out().flush();
                        code = 0;
                        try {
                            // On success the local copy goes to Deleted Items; if that move fails,
                            // a warning is printed but the exit code stays 0.
                            item->asMailItem()->Move(
                                model->application()
                                    ->GetNamespace(QStringLiteral("MAPI"))
                                    ->GetDefaultFolder(Ol::olFolderDeletedItems));
                        } catch (const Ol::OlError& e) {
                            err() << "Outlook.exe: the copy here could not be moved to Deleted "
                                     "Items: "
                                  << e.what() << '\n';
                        }
                    } else {
                        err() << "Outlook.exe: " << r.text << '\n';
                    }
                    finished = true;
                    wait.quit();
                });
        } catch (const Ol::OlError& e) {
            err() << "Outlook.exe: " << e.what() << '\n';
            return 1;
        }
        if (!finished)
            wait.exec();
        return code;
    }
    // The count is the model's own deliveries plus those the Delivery finishes while this loop
    // waits.
    if (a.sendReceive) {
        int delivered = model->sendReceive();
        // Deliveries to a mail server end later: waited for, retries aside.
        if (auto* d = dynamic_cast<Transport::Delivery*>(model->transport())) {
            QEventLoop wait;
            // becameIdle ends the wait when the last delivery finishes.
            QObject::connect(d, &Transport::Delivery::becameIdle, &wait, &QEventLoop::quit);
            // Runs once the loop is running, so a Delivery that was already idle, and will send no
            // becameIdle, still ends the wait.
            QTimer::singleShot(0, d, [d, &wait] {
                if (d->idle())
                    wait.quit();
            });
            wait.exec();
            delivered += d->deliveredCount();
            if (!d->status().isEmpty())
                err() << d->status() << '\n';
        }
        // For example: "2 delivered, 1 waiting, 1 in doubt (sent, never confirmed)"; the in-doubt
        // part appears only when that count is above 0.
        out() << delivered << " delivered, " << model->queuedCount() << " waiting";
        if (auto* d = dynamic_cast<Transport::Delivery*>(model->transport());
            d && d->waitingInDoubt() > 0)
            out() << ", " << d->waitingInDoubt() << " in doubt (sent, never confirmed)";
        out() << '\n';
        return 0;
    }

    // Parented to the application. start() claims the bus name and reports failure through why.
    auto* server = new StandinServer(model, bus, a.eventTimeoutMs, &app);
    QString why;
    // On failure the server is dropped, and server stays null for the rest of main, so nothing
    // below uses it.
    if (!server->start(&why)) {
        delete server;
        server = nullptr;
        // The name is held by someone else: this process becomes a client. InstanceGone maps to 1
        // here, so there is no second attempt.
        if (bus.isConnected() &&
            bus.interface()->isServiceRegistered(StandinServer::Service).value()) {
            const int code = forward(bus, a); // another instance won the race
            return code == InstanceGone ? 1 : code;
        }
        // Automation is reached only through the bus, so without it the run fails.
        if (a.automation) {
            err() << "Outlook.exe: " << why << '\n';
            return 1;
        }
        // Other starts go on with windows or the mail front end, but without D-Bus.
        err() << "Outlook.exe: " << why << "; running without automation\n";
    }
    // The programs registered for the sends (Zaft) attach once they see the bus name taken;
    // a send made at once (--compose --send, a mail through the bridge) waits for them.
    if (server)
        server->awaitSubscribers(OlSubscribers::Registered(), a.attachWaitMs);

    // The order decides ties: automation before compose before serve before user. --serve
    // --compose gives ComposeOnly, yet still takes mail below, since a.serve is checked apart from
    // start.
    const auto start = a.automation ? StandinShell::Start::Automation
                       : a.compose  ? StandinShell::Start::ComposeOnly
                       : a.serve    ? StandinShell::Start::Service
                                    : StandinShell::Start::User;
    StandinShell shell(model, server, start);
    // Queued, so the exit runs on the event loop. A request emitted before app.exec() still takes
    // effect; QApplication::exit() called directly without a running loop would do nothing.
    QObject::connect(
        &shell, &StandinShell::exitRequested, &app, [] { QApplication::exit(0); },
        Qt::QueuedConnection);
    // The signals end in userQuit() on the model, not in an immediate exit.
    quitOnSignals(model.get());

    // The mail submission front end: while it listens it counts as a main window. It starts
    // with --serve, or later when a "--serve" finds this instance running and asks for it.
    std::unique_ptr<SubmissionServer> submission;
    // The text that describes where mail is taken. It is empty while this instance takes no mail.
    QString serving;
    // Returns the description, or an empty string with why filled. When called again it starts
    // nothing new.
    const auto takeMail = [&](int smtpPort, const QString& socketPath, int smtpsPort,
                              QString* why) -> QString {
        if (submission) {
            // Whoever asks again is told where mail is taken already; only a TLS port that is
            // not listened on is refused: a mail program set up for it would find nothing there.
            const int listening = submission->implicitTlsPort();
            // A TLS request is refused if nothing listens on TLS, or if it names a port other than
            // the one in use. For example, with TLS listening on 2000: 0 or -1 is accepted, 2000
            // is accepted, 2001 is refused. With no TLS listener, any value from 0 upward is
            // refused.
            if (smtpsPort >= 0 && (listening == 0 || (smtpsPort > 0 && smtpsPort != listening))) {
                *why = listening == 0
                           ? QStringLiteral("this instance takes mail already, without TLS from "
                                            "the first byte; stop it to serve with --smtps-port")
                           : QStringLiteral("this instance takes mail already, with TLS from the "
                                            "first byte on port %1, not %2")
                                 .arg(listening)
                                 .arg(smtpsPort);
                return {};
            }
            return serving;
        }
        SubmissionServer::Options o;
        // -1 turns TCP off entirely; 0 asks for any free port.
        o.tcp = smtpPort >= 0;
        o.port = quint16(qMax(0, smtpPort));
        o.socketPath = socketPath;
        o.secretFile = SubmissionServer::defaultSecretFile();
        // Incoming mail is spooled in the store's own tmp folder.
        o.spoolFolder = model->store().root() + QStringLiteral("/tmp");
        o.spoolHead = SubmissionServer::storeSpoolHead();
        BridgeCertificate::Identity identity;
        // The certificate is loaded only for TCP; a socket-only front end needs none.
        if (o.tcp) {
            // Made at the first --serve and kept: the mail programs pin it.
            try {
                identity = BridgeCertificate::loadOrCreate(BridgeCertificate::defaultFolder());
            } catch (const std::exception& e) {
                *why = QString::fromLocal8Bit(e.what());
                return {};
            }
            o.tlsCertificate = identity.certificate;
            o.tlsKey = identity.key;
            o.implicitTlsPort = smtpsPort;
        }
        auto made = std::make_unique<SubmissionServer>(o, SubmissionServer::toModel(model));
        // The why filled by listen() is passed back to the caller unchanged.
        if (!made->listen(why)) {
            return {};
        }
        // The open front end keeps the model alive, as a main window would.
        model->openFrontEnd();
        // When the model's front ends close, the server stops listening. made.get() is the
        // context, so this connection goes away with the server object.
        QObject::connect(model.get(), &OlModel::Model::frontEndsClosed, made.get(),
                         [s = made.get()] { s->stopListening(); });
        // Readers take the first port named (the plain one) and the fingerprint at the end.
        const QString implicitTls =
            made->implicitTlsPort()
                ? QStringLiteral(" (and with TLS from the first byte on port %1)")
                      .arg(made->implicitTlsPort())
                : QString();
        // made->port() gives the port actually bound, so with 0 the text shows the chosen port.
        // The two-string arg() fills %2 with the TLS part (possibly empty) and %3 with the socket
        // path.
        serving = o.tcp ? QStringLiteral("taking mail by SMTP on localhost port %1%2 and by "
                                         "zaft-sendmail on %3")
                              .arg(made->port())
                              .arg(implicitTls, o.socketPath)
                        : QStringLiteral("taking mail by zaft-sendmail on %1").arg(o.socketPath);
        // On the same line, so that whoever reads where the bridge takes mail (Zaft) also
        // learns what a mail program must see to know it is this bridge.
        if (o.tcp)
            serving += QStringLiteral("; STARTTLS with the certificate %1, SHA-256 fingerprint %2")
                           .arg(identity.certificateFile, identity.fingerprint);

        // Stored only after every step succeeded, so a failed attempt leaves submission empty and
        // a later request tries again.
        submission = std::move(made);
        return serving;
    };
    if (server) {
        // Runs for a "--serve" forwarded by another process. Its captured references are main's
        // locals, which outlive the server, because the server is deleted before main returns.
        server->onServe = [&](int smtpPort, const QString& socketPath, int smtpsPort,
                              QString* why) {
            QString path = socketPath;
            // An empty path gets the default; when there is none, why is filled and the empty
            // answer makes the request fail.
            if (path.isEmpty()) {
                path = SubmissionServer::defaultSocketPath(why);
                if (path.isEmpty()) {
                    return QString();
                }
            }
            const QString said = takeMail(smtpPort, path, smtpsPort, why);
            if (!said.isEmpty()) {
                // Also printed in this instance's own output, not only returned to the asker.
                out() << "Outlook.exe: " << said << '\n';
                out().flush();
            }
            return said;
        };
        server->onStopServing = [&] {
            // Nothing happens when no mail is being taken.
            if (!submission) {
                return;
            }
            submission->stopListening();
            // Reset before closeFrontEnd(): the frontEndsClosed connection had the destroyed
            // server as its context, so it cannot fire on a deleted object.
            submission.reset();
            serving.clear();
            model->closeFrontEnd();
        };
    }
    if (a.serve) {
        QString why;
        // Unlike onServe, a.socketPath was already filled with the default during argument checks.
        if (takeMail(a.smtpPort, a.socketPath, a.smtpsPort, &why).isEmpty()) {
            err() << "Outlook.exe: cannot take mail: " << why << '\n';
            // The port is one per machine: another user's bridge may hold it.
            if (a.smtpPort >= 0)
                err() << "Outlook.exe: another port: --smtp-port N (0 for any free one, -1 for "
                         "none)\n";
            return 1;
        }
        out() << "Outlook.exe: " << serving << '\n';
        out().flush();
    }

    if (start == StandinShell::Start::Automation) {
        // No window is shown; the model is told that startup is complete.
        model->startedUp();
    } else if (start == StandinShell::Start::User) {
        shell.showExplorer();
    } else if (start == StandinShell::Start::ComposeOnly) {
        OlModel::Draft d;
        try {
            // One --to value may hold several addresses, each parsed into the draft.
            for (const QString& t : a.to)
                d.to += OlModel::parseAddressList(t);
            for (const QString& t : a.cc)
                d.cc += OlModel::parseAddressList(t);
            d.subject = a.subject;
            d.body = a.body;
            if (!a.deferred.isEmpty()) {
                // A value that does not parse as ISO 8601 is refused before any window opens.
                d.deferredDelivery = QDateTime::fromString(a.deferred, Qt::ISODate);
                if (!d.deferredDelivery.isValid())
                    throw Ol::OlError(QStringLiteral("\"%1\" is not a time (ISO 8601 expected)")
                                          .arg(a.deferred)
                                          .toStdString());
            }
            if (a.meeting)
                d.messageClass = OlModel::Message::MeetingRequestClass;
            // Recipients are required only when sending, so a compose window may open with none.
            if (a.send)
                OlModel::Model::requireRecipients(d.to, d.cc);
            Ol::InspectorPtr insp = model->compose(d);
            if (a.send) {
                // The result is only printed; the process then keeps running on the event loop,
                // and the lifetime rule decides when it ends.
                const bool sent = model->pressSend(insp);
                out() << (sent ? "sent\n" : "not sent: a client cancelled the send\n");
                out().flush();
            }
        } catch (const Ol::OlError& e) {
            err() << "Outlook.exe: " << e.what() << '\n';
            // The error ends the run with 1 only when no window stayed open; otherwise the user
            // keeps the window.
            if (shell.windowCount() == 0)
                return 1;
        }
    }
    // A lost bus takes every client's references with it.
    QTimer busCheck;
    if (server) {
        // Polled every 2 s with the server as context; a lost connection drops every client at
        // once.
        QObject::connect(&busCheck, &QTimer::timeout, server, [server, bus] {
            if (!bus.isConnected())
                server->dropAllClients();
        });
        busCheck.start(2000);
    }
    const int code = app.exec();
    // The mail front end is destroyed first, while the model it delivers to still exists.
    submission.reset();
    // Deleted here, before the shell, the model and the application are destroyed at the end of
    // the scope; this also removes it from the application's children.
    delete server;
    return code;
}
