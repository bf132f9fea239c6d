// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in's transport against a real SMTP server (Debian's aiosmtpd, smtp_sink.py) on a
// random loopback port: what arrives (bytes, envelope, Bcc), STARTTLS, implicit TLS and AUTH,
// a server that answers 4xx, 5xx, stalls, a wrong password and a certificate that does not
// verify. Runs the real Outlook.exe on a private session bus, with a fake notification
// server in this process.

#include "Message.h"
#include "util/StandinProcess.h"
#include "util/TestCertificate.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace
{

const QString Python = QStringLiteral("/usr/bin/python3");
const QString SinkScript = QStringLiteral(ZAFT_SOURCE_DIR "/tests/transport/smtp_sink.py");

struct Arrival {
    int peer = 0; // the client's port: one per connection
    QString from;
    QStringList to;
    QByteArray data;
    bool tls = false;
    bool auth = false;
};

// smtp_sink.py as a child process: its port, and the mails it accepted.
class Sink
{
public:
    Sink(const QString& dir, const QStringList& args)
        : m_record(dir + QStringLiteral("/record.jsonl")),
          m_events(dir + QStringLiteral("/events.jsonl"))
    {
        QFile::remove(m_record);
        QFile::remove(m_events);
        m_p.start(Python, QStringList{SinkScript, QStringLiteral("--record"), m_record,
                                      QStringLiteral("--events"), m_events} +
                              args);
    }
    ~Sink()
    {
        m_p.kill();
        m_p.waitForFinished();
    }
    int port()
    {
        if (m_port == 0 &&
            QTest::qWaitFor(
                [&] { return m_p.canReadLine() || m_p.state() == QProcess::NotRunning; }, 15000)) {
            const QByteArray line = m_p.readLine().trimmed();
            if (line.startsWith("PORT "))
                m_port = line.mid(5).toInt();
            else
                qWarning() << "sink:" << line << m_p.readAllStandardError();
        }
        return m_port;
    }
    QList<Arrival> arrivals() const
    {
        QList<Arrival> out;
        QFile f(m_record);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            Arrival a;
            a.peer = o.value(QStringLiteral("peer")).toInt();
            a.from = o.value(QStringLiteral("from")).toString();
            for (const auto& v : o.value(QStringLiteral("to")).toArray())
                a.to << v.toString();
            a.data = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
            a.tls = o.value(QStringLiteral("tls")).toBool();
            a.auth = o.value(QStringLiteral("auth")).toBool();
            out << a;
        }
        return out;
    }

    // What the server saw, in order: "connect", "rset", "data", "data-end", each with the
    // client's port.
    QList<QPair<QString, int>> events() const
    {
        QList<QPair<QString, int>> out;
        QFile f(m_events);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            out.append({o.value(QStringLiteral("ev")).toString(),
                        o.value(QStringLiteral("peer")).toInt()});
        }
        return out;
    }
    int count(const QString& event) const
    {
        int n = 0;
        for (const auto& e : events())
            n += e.first == event ? 1 : 0;
        return n;
    }

private:
    QString m_record;
    QString m_events;
    QProcess m_p;
    int m_port = 0;
};

// Stands in for the desktop's notification server on the private bus.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<QPair<QString, QString>> shown; // summary, body
public slots:
    Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString& summary,
                             const QString& body, const QStringList&, const QVariantMap&, int)
    {
        shown.append({summary, body});
        return uint(shown.size());
    }
};

// The stand-in's DeliveryChanged signals as they come, in order.
class DeliveryListener : public QObject
{
    Q_OBJECT
public:
    QList<QPair<QString, QString>> heard; // key, state
    bool listen()
    {
        return QDBusConnection::sessionBus().connect(
            QString(), QStringLiteral("/org/zaft/Outlook"), QStringLiteral("org.zaft.Outlook.Server"),
            QStringLiteral("DeliveryChanged"), this, SLOT(changed(QString, QString)));
    }
    QStringList states() const
    {
        QStringList out;
        for (const auto& h : heard)
            out << h.second;
        return out;
    }
public slots:
    void changed(const QString& key, const QString& state) { heard.append({key, state}); }
};

// Server.Deliveries, each row as its eight texts.
QList<QStringList> Deliveries()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.zaft.Outlook"), QStringLiteral("/org/zaft/Outlook"),
        QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("Deliveries"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QList<QStringList> rows;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return rows;
    const QDBusArgument a = reply.arguments().value(0).value<QDBusArgument>();
    a.beginArray();
    while (!a.atEnd()) {
        QStringList row(8);
        a.beginStructure();
        for (QString& field : row)
            a >> field;
        a.endStructure();
        rows << row;
    }
    a.endArray();
    return rows;
}

// Server.RetryDelivery / DeleteDelivery; the reply (or error) message.
QDBusMessage CallServer(const QString& member, const QString& key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.zaft.Outlook"), QStringLiteral("/org/zaft/Outlook"),
        QStringLiteral("org.zaft.Outlook.Server"), member);
    call << key;
    return QDBusConnection::sessionBus().call(call);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList files(const QString& dir)
{
    QStringList out;
    for (const QString& sub : {QStringLiteral("/cur"), QStringLiteral("/new")})
        for (const QString& f : QDir(dir + sub).entryList(QDir::Files))
            out << dir + sub + u'/' + f;
    return out;
}

QString run(QProcess& p, const QStringList& args, const QByteArray& input = {})
{
    p.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"), args);
    p.waitForStarted();
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

class TestDeliveryBus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_certs;
    QString m_cert, m_key, m_pin;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store, m_accounts;
    QProcess m_instance;
    FakeNotifications m_notifications;

    QString transportDir() const { return m_store + QStringLiteral("/transport"); }
    QString folderDir(const QString& name) const { return m_store + u'/' + u'.' + name; }

    QStringList common() const
    {
        return {QStringLiteral("--store"),          m_store,
                QStringLiteral("--accounts"),       m_accounts,
                QStringLiteral("--smtp-timeout"),   QStringLiteral("1"),
                QStringLiteral("--retry-schedule"), QStringLiteral("1s")};
    }

    // Adds the one account "test" towards the sink; returns the command's output.
    QString addAccount(int port, const QString& security, const QString& password = {},
                       const QString& pin = {}, const QString& command = {})
    {
        QStringList args{QStringLiteral("--accounts"),    m_accounts,
                         QStringLiteral("--account-add"), QStringLiteral("test"),
                         QStringLiteral("--server"),      QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"),        QString::number(port),
                         QStringLiteral("--security"),    security,
                         QStringLiteral("--address"),     QStringLiteral("ann@example.org")};
        if (!command.isEmpty())
            args << QStringLiteral("--user") << QStringLiteral("ann")
                 << QStringLiteral("--password-command") << command;
        else if (!password.isEmpty())
            args << QStringLiteral("--user") << QStringLiteral("ann")
                 << QStringLiteral("--password-stdin");
        if (!pin.isEmpty())
            args << QStringLiteral("--trust") << pin;
        QProcess p;
        const QString out = run(p, args, password.toUtf8() + '\n');
        [&] { QCOMPARE(p.exitCode(), 0); }();
        return out;
    }

    // A mail as another program submits it: bytes kept, with an envelope whose last
    // recipient (Bcc) no header names.
    QByteArray queueRawMail(const QByteArray& subject)
    {
        const QByteArray raw = "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\n"
                               "Subject: " +
                               subject + "\r\nMessage-ID: <" + subject +
                               "@test>\r\n"
                               "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9f"
                               "e,\r\n"
                               ".a line that begins with a dot\r\n.\r\nlast line\r\n";
        const OlModel::Message m = OlModel::Message::fromRaw(
            raw, QStringLiteral("ann@example.org"),
            {QStringLiteral("bob@example.org"), QStringLiteral("hidden@example.org")});
        // Named as the store names a message it has just queued (the time comes first).
        QFile f(transportDir() +
                QStringLiteral("/cur/%1.M1P1Q1.test:2,S").arg(QDateTime::currentSecsSinceEpoch()));
        [&] { QVERIFY(f.open(QIODevice::WriteOnly)); }();
        f.write(m.serialize());
        return raw;
    }

    void startInstance(const QStringList& extra = {})
    {
        m_instance.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_instance.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"), common() + extra);
        QVERIFY(QTest::qWaitFor([] { return StandinOnBus(); }, 15000));
    }

    void sendFromInstance(const QString& subject)
    {
        QCOMPARE(SendFromStandin(subject).out, QStringLiteral("sent\n"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY2(QFile::exists(Python), "Debian's python3 with python3-aiosmtpd is needed");
        // A self-signed certificate, made here, and the pin of its key.
        const TestCertificate c = MakeTestCertificate(m_certs.path());
        QVERIFY2(!c.pin.isEmpty(), qPrintable(c.error));
        m_cert = c.cert;
        m_key = c.key;
        m_pin = c.pin;
        QCOMPARE(m_pin.size(), 8 + 44);

        QVERIFY(QDBusConnection::sessionBus().registerService(
            QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(QDBusConnection::sessionBus().registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &m_notifications,
            QDBusConnection::ExportScriptableSlots));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = m_dir->filePath(QStringLiteral("store"));
        m_accounts = m_dir->filePath(QStringLiteral("config/accounts.json"));
        // Make the store (and its transport queue) as the stand-in would.
        QProcess p;
        run(p, {QStringLiteral("--store"), m_store, QStringLiteral("--list"),
                QStringLiteral("Inbox")});
        QCOMPARE(p.exitCode(), 0);
        m_notifications.shown.clear();
    }

    void cleanup()
    {
        if (m_instance.state() != QProcess::NotRunning) {
            RunStandin({QStringLiteral("--quit")});
            if (!m_instance.waitForFinished(15000))
                m_instance.kill();
            m_instance.waitForFinished();
        }
    }

    // Each way of reaching the server: what arrives is the stored mail's bytes, with the
    // envelope given at submission (Bcc in it, not in the headers), once.
    void deliversBytesAndEnvelope_data()
    {
        QTest::addColumn<QString>("security");
        QTest::addColumn<bool>("login");
        QTest::addColumn<QString>("command"); // the password from a command, none stored
        QTest::newRow("plain to localhost") << QStringLiteral("none") << false << QString();
        QTest::newRow("STARTTLS with AUTH") << QStringLiteral("starttls") << true << QString();
        QTest::newRow("implicit TLS with AUTH") << QStringLiteral("tls") << true << QString();
        QTest::newRow("STARTTLS, password command")
            << QStringLiteral("starttls") << true
            << QStringLiteral("printf 's3cret pass\\nnot this line\\n'");
    }
    void deliversBytesAndEnvelope()
    {
        QFETCH(QString, security);
        QFETCH(bool, login);
        QFETCH(QString, command);
        QStringList sinkArgs;
        if (security != QLatin1String("none"))
            sinkArgs << QStringLiteral("--tls") << m_cert << m_key;
        if (security == QLatin1String("tls"))
            sinkArgs << QStringLiteral("--implicit-tls");
        if (login)
            sinkArgs << QStringLiteral("--auth") << QStringLiteral("ann:s3cret pass");
        Sink sink(m_dir->path(), sinkArgs);
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), security, login ? QStringLiteral("s3cret pass") : QString(),
                   security == QLatin1String("none") ? QString() : m_pin, command);
        if (!command.isEmpty())
            QVERIFY(!QFile::exists(
                QFileInfo(m_accounts).dir().filePath(QStringLiteral("passwords.json"))));
        const QByteArray raw = queueRawMail("Exact");

        QProcess p;
        const QString out = run(p, common() + QStringList{QStringLiteral("--send-receive")});
        QVERIFY2(out.contains(QLatin1String("1 delivered, 0 waiting")), qPrintable(out));
        const QList<Arrival> got = sink.arrivals();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].from, QStringLiteral("ann@example.org"));
        QCOMPARE(got[0].to, (QStringList{QStringLiteral("bob@example.org"),
                                         QStringLiteral("hidden@example.org")}));
        QCOMPARE(got[0].data, raw);
        QVERIFY(!got[0].data.contains("hidden@example.org"));
        QVERIFY(!got[0].data.contains("X-Zaft-"));
        QCOMPARE(got[0].tls, security != QLatin1String("none"));
        QCOMPARE(got[0].auth, login);

        // Sent Items holds it with the server's reply; nothing is left queued.
        QVERIFY(files(transportDir()).isEmpty());
        const QStringList sent = files(folderDir(QStringLiteral("Sent Items")));
        QCOMPARE(sent.size(), 1);
        const QByteArray stored = readFile(sent.first());
        QVERIFY2(stored.startsWith("X-Zaft-Delivered: "), stored.left(200).constData());
        QVERIFY(
            stored.left(stored.indexOf('\n')).contains("account test; 250 2.0.0 Ok: queued as 1"));
        QVERIFY(stored.endsWith(raw));
    }

    // A composed mail through the running stand-in: delivered at once after its send.
    void composedMailFromTheInstance()
    {
        Sink sink(m_dir->path(), {});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        startInstance();
        sendFromInstance(QStringLiteral("Composed here"));
        QTRY_COMPARE_WITH_TIMEOUT(files(folderDir(QStringLiteral("Sent Items"))).size(), 1, 15000);
        const QList<Arrival> got = sink.arrivals();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].to, QStringList{QStringLiteral("bob@example.org")});
        QVERIFY(got[0].data.contains("\r\nSubject: Composed here\r\n"));
        // The store's own delivery time is an instruction to the store, not to the server.
        QVERIFY(!got[0].data.contains("Deferred-Delivery"));
    }

    // 4xx: kept and retried; delivered once.
    void temporaryFailureIsRetried()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--fail-first"), QStringLiteral("2")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        startInstance();
        sendFromInstance(QStringLiteral("Second time lucky"));
        // Still queued after the first refusal, with the server's words as the status.
        QTRY_VERIFY_WITH_TIMEOUT(files(folderDir(QStringLiteral("Sent Items"))).size() == 1, 20000);
        QCOMPARE(sink.arrivals().size(), 1);
        QVERIFY(files(transportDir()).isEmpty());
        QTest::qWait(1500); // a second delivery would have come by now
        QCOMPARE(sink.arrivals().size(), 1);
    }

    // 5xx: Undeliverable with the reason, a notice in the Inbox, a desktop notification.
    void permanentFailure()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--reject-rcpt")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        startInstance();
        sendFromInstance(QStringLiteral("To nobody"));
        QTRY_COMPARE_WITH_TIMEOUT(files(folderDir(QStringLiteral("Undeliverable"))).size(), 1,
                                  15000);
        QVERIFY(files(transportDir()).isEmpty());
        QVERIFY(files(folderDir(QStringLiteral("Sent Items"))).isEmpty());
        const QByteArray kept = readFile(files(folderDir(QStringLiteral("Undeliverable"))).first());
        QVERIFY2(kept.startsWith("X-Zaft-Undeliverable: ") &&
                     kept.left(kept.indexOf('\n')).contains("550 5.1.1"),
                 kept.left(200).constData());
        const QStringList inbox = files(folderDir(QStringLiteral("Inbox")));
        QCOMPARE(inbox.size(), 1);
        const OlModel::Message notice = OlModel::Message::parse(readFile(inbox.first()));
        QCOMPARE(notice.subject, QStringLiteral("Undeliverable: To nobody"));
        QVERIFY(notice.body.contains(QLatin1String("550 5.1.1 No such user here")));
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.shown.size(), 1, 5000);
        QCOMPARE(m_notifications.shown[0].first, QStringLiteral("Mail not delivered: To nobody"));
        QVERIFY(m_notifications.shown[0].second.contains(QLatin1String("550 5.1.1")));
        QCOMPARE(sink.arrivals().size(), 0);
    }

    // A 4xx: the mail waits, and whoever listens on the bus hears so, with the server's words
    // and the next try in Deliveries; Retry now sends it at once (long before that try) and
    // the listener hears it delivered.
    void waitingMailOverTheBus()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--fail-first"), QStringLiteral("1")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        DeliveryListener listener;
        QVERIFY(listener.listen());
        startInstance({QStringLiteral("--retry-schedule"), QStringLiteral("1h")});
        sendFromInstance(QStringLiteral("Server busy"));
        QTRY_COMPARE_WITH_TIMEOUT(listener.states(), QStringList{"waiting"}, 15000);
        const QString key = listener.heard.first().first;
        const QList<QStringList> rows = Deliveries();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0], key);
        QCOMPARE(rows[0][1], QStringLiteral("waiting"));
        QCOMPARE(rows[0][2], QStringLiteral("Server busy"));
        QCOMPARE(rows[0][3], QStringLiteral("bob@example.org"));
        QVERIFY2(rows[0][4].contains(QLatin1String("451")), qPrintable(rows[0][4]));
        const QDateTime next = QDateTime::fromString(rows[0][5], Qt::ISODate);
        QVERIFY2(next.isValid() && next > QDateTime::currentDateTime().addSecs(50 * 60),
                 qPrintable(rows[0][5]));
        QCOMPARE(sink.arrivals().size(), 0);

        const QDBusMessage retried = CallServer(QStringLiteral("RetryDelivery"), key);
        QCOMPARE(retried.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(listener.states(), (QStringList{"waiting", "delivered"}), 15000);
        QCOMPARE(listener.heard.last().first, key);
        QCOMPARE(sink.arrivals().size(), 1);
        QVERIFY(Deliveries().isEmpty());
    }

    // A 5xx: the listener hears "undeliverable" with the key the mail has in that folder, and
    // Deliveries gives the server's reason. Retry sends it once more (refused again, it
    // comes back undeliverable under a new key); Delete moves it to Deleted Items unsent.
    void undeliverableMailOverTheBus()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--reject-rcpt")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        DeliveryListener listener;
        QVERIFY(listener.listen());
        startInstance();
        sendFromInstance(QStringLiteral("No such user"));
        QTRY_COMPARE_WITH_TIMEOUT(listener.states(), QStringList{"undeliverable"}, 15000);
        const QString key = listener.heard.first().first;
        QList<QStringList> rows = Deliveries();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0], key);
        QCOMPARE(rows[0][1], QStringLiteral("undeliverable"));
        QCOMPARE(rows[0][2], QStringLiteral("No such user"));
        QVERIFY2(rows[0][4].contains(QLatin1String("550 5.1.1")), qPrintable(rows[0][4]));
        QVERIFY(rows[0][5].isEmpty());

        const QDBusMessage retried = CallServer(QStringLiteral("RetryDelivery"), key);
        QCOMPARE(retried.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(listener.states(),
                                  (QStringList{"undeliverable", "queued", "undeliverable"}), 15000);
        const QString again = listener.heard.last().first;
        QVERIFY(again != key);
        QCOMPARE(files(folderDir(QStringLiteral("Undeliverable"))).size(), 1);
        // The reason is the new refusal's alone.
        const QByteArray kept = readFile(files(folderDir(QStringLiteral("Undeliverable"))).first());
        QCOMPARE(kept.count("X-Zaft-Undeliverable:"), 1);

        QCOMPARE(CallServer(QStringLiteral("DeleteDelivery"), again).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(listener.heard.last(), qMakePair(again, QString("deleted")), 5000);
        QVERIFY(files(folderDir(QStringLiteral("Undeliverable"))).isEmpty());
        QCOMPARE(files(folderDir(QStringLiteral("Deleted Items"))).size(), 1);
        QVERIFY(Deliveries().isEmpty());
        QCOMPARE(CallServer(QStringLiteral("DeleteDelivery"), again).type(),
                 QDBusMessage::ErrorMessage);
        QCOMPARE(sink.arrivals().size(), 0);
    }

    // --send-receive against a running instance tries mail waiting for its next try now,
    // not only what is due: the next try here is an hour away.
    void sendReceiveRetriesWaitingMail()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--fail-first"), QStringLiteral("1")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        DeliveryListener listener;
        QVERIFY(listener.listen());
        startInstance({QStringLiteral("--retry-schedule"), QStringLiteral("1h")});
        sendFromInstance(QStringLiteral("Try again"));
        QTRY_COMPARE_WITH_TIMEOUT(listener.states(), QStringList{"waiting"}, 15000);
        const StandinRun r = RunStandin({QStringLiteral("--send-receive")});
        QCOMPARE(r.code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(sink.arrivals().size(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(listener.states(), (QStringList{"waiting", "delivered"}), 5000);
    }

    // A password changed on the command line reaches the running instance: the mail that
    // waited for want of it goes at once, without a send/receive or the next try.
    void passwordChangedOnTheCommandLine()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--tls"), m_cert, m_key, QStringLiteral("--auth"),
                                  QStringLiteral("ann:right")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("starttls"), QStringLiteral("wrong"), m_pin);
        DeliveryListener listener;
        QVERIFY(listener.listen());
        startInstance({QStringLiteral("--retry-schedule"), QStringLiteral("1h")});
        sendFromInstance(QStringLiteral("Locked out"));
        QTRY_COMPARE_WITH_TIMEOUT(listener.states(), QStringList{"waiting"}, 15000);
        const QList<QStringList> rows = Deliveries();
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows[0][4].contains(QLatin1String("535")), qPrintable(rows[0][4]));
        QCOMPARE(sink.arrivals().size(), 0);

        addAccount(sink.port(), QStringLiteral("starttls"), QStringLiteral("right"), m_pin);
        QTRY_COMPARE_WITH_TIMEOUT(sink.arrivals().size(), 1, 15000);
        QVERIFY(sink.arrivals().first().auth);
        QVERIFY(Deliveries().isEmpty());
    }

    // A server that keeps answering 4xx past the limit: undeliverable, nothing dropped.
    void retryLimit()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--fail-first"), QStringLiteral("1000")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        startInstance({QStringLiteral("--retry-limit"), QStringLiteral("3s")});
        sendFromInstance(QStringLiteral("Never taken"));
        QTRY_COMPARE_WITH_TIMEOUT(files(folderDir(QStringLiteral("Undeliverable"))).size(), 1,
                                  20000);
        const QByteArray kept = readFile(files(folderDir(QStringLiteral("Undeliverable"))).first());
        const QByteArray reason = kept.left(kept.indexOf('\n'));
        QVERIFY2(reason.contains("not delivered within") && reason.contains("451 4.3.0"),
                 reason.constData());
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.shown.size(), 1, 5000);
    }

    // A server that never answers the end of a mail: the stand-in keeps answering meanwhile;
    // after the long wait (scaled down here) the mail is in doubt, then tried again, and
    // arrives once (the server never took the first copy).
    void stallingServer()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--stall-first"), QStringLiteral("1")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        startInstance({QStringLiteral("--smtp-data-timeout"), QStringLiteral("3")});
        sendFromInstance(QStringLiteral("Slow server"));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count(QStringLiteral("data")), 1, 15000);
        // While the server says nothing, the bus is answered.
        QElapsedTimer t;
        t.start();
        const StandinRun list =
            RunStandin({QStringLiteral("--list"), QStringLiteral("Sent Items")});
        QCOMPARE(list.code, 0);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(files(folderDir(QStringLiteral("Sent Items"))).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(files(folderDir(QStringLiteral("Sent Items"))).size(), 1, 20000);
        QCOMPARE(sink.arrivals().size(), 1);
        QCOMPARE(sink.count(QStringLiteral("data")), 2);
        // The in-doubt time travels with the mail into Sent Items, below the server's reply,
        // which is written in just after the move.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(files(folderDir(QStringLiteral("Sent Items"))).first())
                                     .contains("\nX-Zaft-In-Doubt: "),
                                 5000);
    }

    // A server slower than the command timeout to answer the end of a mail is waited for:
    // it gets the mail once. (Giving up after the command timeout and sending again left
    // the server with two copies.)
    void slowServerGetsTheMailOnce()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--stall-first"), QStringLiteral("1"),
                                  QStringLiteral("--stall-seconds"), QStringLiteral("3")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        startInstance(); // --smtp-timeout 1, the reply's wait at its default
        sendFromInstance(QStringLiteral("Worth the wait"));
        QTRY_COMPARE_WITH_TIMEOUT(files(folderDir(QStringLiteral("Sent Items"))).size(), 1, 20000);
        // Every DATA the server began has ended: no copy is still on its way.
        QTRY_COMPARE_WITH_TIMEOUT(sink.count(QStringLiteral("data-end")),
                                  sink.count(QStringLiteral("data")), 10000);
        QCOMPARE(sink.arrivals().size(), 1);
        QCOMPARE(sink.count(QStringLiteral("data")), 1);
        QVERIFY(files(transportDir()).isEmpty());
    }

    // The server took the mail and the connection ended before its reply: the mail is in
    // doubt. Neither this process nor the next sends it again (not even on Send/Receive)
    // before the long wait has passed since its end went out; then it is tried again.
    void inDoubtWaitsAcrossRestarts()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--drop-first"), QStringLiteral("1")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        queueRawMail("Reply lost");
        for (int attempt = 0; attempt < 2; ++attempt) {
            QProcess p;
            const QString out = run(p, common() + QStringList{QStringLiteral("--send-receive")});
            QVERIFY2(out.contains(QLatin1String("0 delivered, 1 waiting, 1 in doubt")),
                     qPrintable(out));
            QCOMPARE(sink.arrivals().size(), 1);
            QCOMPARE(sink.count(QStringLiteral("data")), 1);
        }
        QCOMPARE(files(transportDir()).size(), 1);
        QVERIFY(readFile(files(transportDir()).first()).startsWith("X-Zaft-In-Doubt: "));

        // A wait that has passed since: sent again, this time confirmed.
        QProcess p;
        const QString out = run(p, common() + QStringList{QStringLiteral("--smtp-data-timeout"),
                                                          QStringLiteral("0.001"),
                                                          QStringLiteral("--send-receive")});
        QVERIFY2(out.contains(QLatin1String("1 delivered, 0 waiting")), qPrintable(out));
        QCOMPARE(sink.arrivals().size(), 2);
        QCOMPARE(files(folderDir(QStringLiteral("Sent Items"))).size(), 1);
    }

    // Mails due together for one account go over one connection, with RSET between them; a
    // mail the server refuses ends only its own transaction.
    void dueTogetherShareOneConnection()
    {
        Sink sink(m_dir->path(),
                  {QStringLiteral("--reject-to"), QStringLiteral("nobody@example.org")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("none"));
        for (int i = 0; i < 5; ++i) {
            const QByteArray raw = "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: "
                                   "Batch " +
                                   QByteArray::number(i) + "\r\n\r\nHello\r\n";
            const QString to =
                i == 2 ? QStringLiteral("nobody@example.org") : QStringLiteral("bob@example.org");
            const OlModel::Message m =
                OlModel::Message::fromRaw(raw, QStringLiteral("ann@example.org"), {to});
            QFile f(transportDir() + QStringLiteral("/cur/%1.M%2P1Q%2.batch:2,S")
                                         .arg(QDateTime::currentSecsSinceEpoch())
                                         .arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(m.serialize());
        }
        QProcess p;
        const QString out = run(p, common() + QStringList{QStringLiteral("--send-receive")});
        QVERIFY2(out.contains(QLatin1String("4 delivered, 0 waiting")), qPrintable(out));
        const QList<Arrival> got = sink.arrivals();
        QCOMPARE(got.size(), 4);
        QCOMPARE(sink.count(QStringLiteral("connect")), 1);
        for (const Arrival& a : got)
            QCOMPARE(a.peer, got.first().peer);
        QCOMPARE(sink.count(QStringLiteral("rset")), 4);
        QCOMPARE(files(folderDir(QStringLiteral("Undeliverable"))).size(), 1);
        QCOMPARE(files(folderDir(QStringLiteral("Sent Items"))).size(), 4);
    }

    // A wrong password: a clear error, the mail stays queued; --account-test says the same.
    void wrongPassword()
    {
        Sink sink(m_dir->path(), {QStringLiteral("--tls"), m_cert, m_key, QStringLiteral("--auth"),
                                  QStringLiteral("ann:right")});
        QVERIFY(sink.port() > 0);
        addAccount(sink.port(), QStringLiteral("starttls"), QStringLiteral("wrong"), m_pin);
        queueRawMail("Locked out");
        QProcess p;
        const QString out = run(p, common() + QStringList{QStringLiteral("--send-receive")});
        QVERIFY2(out.contains(QLatin1String("0 delivered, 1 waiting")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("refused the user name or password")) &&
                     out.contains(QLatin1String("535")),
                 qPrintable(out));
        QCOMPARE(files(transportDir()).size(), 1);
        QCOMPARE(sink.arrivals().size(), 0);

        QProcess test;
        const QString said = run(test, {QStringLiteral("--accounts"), m_accounts,
                                        QStringLiteral("--account-test"), QStringLiteral("test")});
        QCOMPARE(test.exitCode(), 1);
        QVERIFY2(said.contains(QLatin1String("refused the user name or password")),
                 qPrintable(said));

        addAccount(sink.port(), QStringLiteral("starttls"), QStringLiteral("right"), m_pin);
        QProcess ok;
        const QString fine = run(ok, {QStringLiteral("--accounts"), m_accounts,
                                      QStringLiteral("--account-test"), QStringLiteral("test")});
        QCOMPARE(ok.exitCode(), 0);
        QVERIFY2(fine.contains(QLatin1String("logged in as ann")), qPrintable(fine));
        QCOMPARE(sink.arrivals().size(), 0); // a test sends nothing
    }

    // A certificate that does not verify is refused unless its key is pinned; the pin that
    // --account-test offers is the key's.
    void unverifiedCertificate_data()
    {
        QTest::addColumn<QString>("security");
        QTest::newRow("STARTTLS") << QStringLiteral("starttls");
        QTest::newRow("implicit TLS") << QStringLiteral("tls");
    }
    void unverifiedCertificate()
    {
        QFETCH(QString, security);
        QStringList sinkArgs{QStringLiteral("--tls"), m_cert, m_key};
        if (security == QLatin1String("tls"))
            sinkArgs << QStringLiteral("--implicit-tls");
        Sink sink(m_dir->path(), sinkArgs);
        QVERIFY(sink.port() > 0);
        queueRawMail("Unsure server");
        const QString wrongPin =
            QStringLiteral("sha256//") + QString::fromLatin1(QByteArray(32, 'x').toBase64());
        for (const QString& pin : {QString(), wrongPin}) {
            addAccount(sink.port(), security, QString(), pin);
            QProcess p;
            const QString out = run(p, common() + QStringList{QStringLiteral("--send-receive")});
            QVERIFY2(out.contains(QLatin1String("0 delivered, 1 waiting")) &&
                         out.contains(QLatin1String("certificate is not trusted")),
                     qPrintable(out));
            QCOMPARE(sink.arrivals().size(), 0);
        }
        QProcess test;
        const QString said = run(test, {QStringLiteral("--accounts"), m_accounts,
                                        QStringLiteral("--account-test"), QStringLiteral("test")});
        QCOMPARE(test.exitCode(), 1);
        QVERIFY2(said.contains(m_pin), qPrintable(said));

        addAccount(sink.port(), security, QString(), m_pin);
        QProcess p;
        const QString out = run(p, common() + QStringList{QStringLiteral("--send-receive")});
        QVERIFY2(out.contains(QLatin1String("1 delivered, 0 waiting")), qPrintable(out));
        QCOMPARE(sink.arrivals().size(), 1);
    }

    // Without a secret service (none runs on this bus) a password lies in a 0600 file, and
    // the stand-in says so.
    void passwordFallbackFile()
    {
        const QString out = addAccount(2525, QStringLiteral("none"), QStringLiteral("pw"));
        const QString file =
            QFileInfo(m_accounts).absolutePath() + QStringLiteral("/passwords.json");
        QVERIFY2(out.contains(file), qPrintable(out));
        QCOMPARE(QFile(file).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        QVERIFY(readFile(file).contains("\"pw\""));
        QProcess rm;
        run(rm, {QStringLiteral("--accounts"), m_accounts, QStringLiteral("--account-remove"),
                 QStringLiteral("test")});
        QCOMPARE(rm.exitCode(), 0);
        QVERIFY(!QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestDeliveryBus)
#include "tst_delivery_bus.moc"
