// SPDX-License-Identifier: GPL-3.0-or-later
// The mail submission front end over a real store: SMTP conversations through real sockets
// (TCP on the loopback interface and the Unix socket), with the in-process model behind.

#include "BridgeCertificate.h"
#include "Message.h"
#include "OlModel.h"
#include "SubmissionServer.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace OlModel;

namespace
{

// Every file of the store with its size: what "the store is unchanged" compares.
QStringList storeFiles(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << it.filePath().mid(root.size()) + QLatin1Char(' ') +
                   QString::number(it.fileInfo().size());
    }
    out.sort();
    return out;
}

QByteArray mail(const QByteArray& subject, const QByteArray& extra = {})
{
    return "From: Zo\xc3\xab <zoe@example.org>\r\nTo: ann@example.org\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject.toHex() + "@example.org>\r\n" + extra + "\r\nHello\r\n";
}

QByteArray transaction(const QByteArray& data, const QByteArray& rcpt = "<ann@example.org>")
{
    QByteArray dotted = data;
    dotted.replace("\r\n.", "\r\n..");
    if (dotted.startsWith('.'))
        dotted.prepend('.');
    return "MAIL FROM:<zoe@example.org>\r\nRCPT TO:" + rcpt + "\r\nDATA\r\n" + dotted + ".\r\n";
}

// A client: writes what it is given, collects every reply line.
struct Client {
    QTcpSocket socket;
    QByteArray replies;
    // greeted: the client waits for the greeting before it says anything, as it must.
    explicit Client(quint16 port, const QHostAddress& host = QHostAddress::LocalHost,
                    bool greeted = true)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { replies += socket.readAll(); });
        socket.connectToHost(host, port);
        if (greeted)
            waitFor("220 ");
    }
    bool waitFor(const QByteArray& text, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return replies.contains(text); }, ms);
    }
    bool waitClosed(int ms = 10000)
    {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               ms);
    }
};

} // namespace

class TestSubmissionServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<Model> m_model;
    std::unique_ptr<SubmissionServer> m_server;
    QString m_store;

    SubmissionServer::Options options()
    {
        SubmissionServer::Options o;
        o.port = 0;
        o.secretFile = m_dir.filePath(QStringLiteral("secret"));
        o.socketPath = m_dir.filePath(QStringLiteral("run/submit"));
        o.limits.maxMessageBytes = 256 * 1024;
        return o;
    }
    void startServer(const SubmissionServer::Options& o)
    {
        m_server = std::make_unique<SubmissionServer>(o, SubmissionServer::toModel(m_model));
        QString why;
        QVERIFY2(m_server->listen(&why), qPrintable(why));
    }
    QList<Message> sentItems()
    {
        QList<Message> out;
        const FolderPath sent{QStringLiteral("Sent Items")};
        for (const QString& key : m_model->store().messageKeys(sent))
            out << Message::parse(m_model->store().read(sent, key));
        return out;
    }

private slots:
    void init()
    {
        m_store = m_dir.filePath(QStringLiteral("store"));
        m_model = Model::create({.storeDir = m_store});
        startServer(options());
    }
    void cleanup()
    {
        m_server.reset();
        m_model.reset();
        QDir(m_store).removeRecursively();
    }

    void pipelinedMailsKeepTheirBytesAndEnvelope()
    {
        const QByteArray first = mail("first", "X-Note: .dot at a line start\r\n") +
                                 ".a line starting with a dot\r\n..two\r\n" +
                                 QByteArray(998, '.') + "\r\n"; // the longest line, stuffed
        const QByteArray second = mail("=?UTF-8?B?R3LDvMOfZQ==?=");
        Client c(m_server->port());
        // One write, as a client using PIPELINING sends it.
        c.socket.write("EHLO client\r\n" +
                       transaction(first, "<ann@example.org>\r\nRCPT TO:<hidden@example.org>") +
                       transaction(second) + "QUIT\r\n");
        QVERIFY(c.waitClosed());
        QCOMPARE(c.replies.count("250 2.0.0 Ok: queued"), 2);
        QVERIFY(c.replies.endsWith("221 2.0.0 localhost Bye\r\n"));
        const QList<Message> sent = sentItems();
        QCOMPARE(sent.size(), 2);
        const Message& a = sent.at(0).rawBytes() == first ? sent.at(0) : sent.at(1);
        const Message& b = &a == &sent.at(0) ? sent.at(1) : sent.at(0);
        QCOMPARE(a.rawBytes(), first);
        QCOMPARE(a.envelopeSender(), QStringLiteral("zoe@example.org"));
        QCOMPARE(a.envelopeRecipients(), (QStringList{"ann@example.org", "hidden@example.org"}));
        QCOMPARE(a.bcc.size(), 1);
        QVERIFY(!a.wireBytes().contains("hidden"));
        QCOMPARE(b.rawBytes(), second);
        QCOMPARE(b.subject, QStringLiteral("Grüße"));
        QCOMPARE(b.from.name, QStringLiteral("Zoë"));
    }

    // A client that writes without reading its replies: once the replies waiting for it pass
    // the bound, the server reads nothing more of it (the kernel's window then stops the
    // client), and it goes on where it stopped once the client reads.
    void aClientThatDoesNotReadIsHeldBack()
    {
        const int commands = 60000; // about 8 MB of EHLO replies, beyond the kernel's buffers
        QTcpSocket c;
        c.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        c.setReadBufferSize(4096); // Qt stops taking the replies from the kernel
        c.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(c.waitForConnected(5000));
        QVERIFY(QTest::qWaitFor([&] { return c.canReadLine(); }));
        QVERIFY(c.readLine().startsWith("220 "));
        QByteArray flood;
        for (int i = 0; i < commands; ++i)
            flood += "EHLO a\r\n";
        c.write(flood + "QUIT\r\n");
        QTcpSocket* server = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            // (a QSslSocket, whose own plain socket is a child of its own)
            const auto all = m_server->findChildren<QSslSocket*>();
            server = all.size() == 1 ? all.first() : nullptr;
            return server != nullptr;
        }));
        qint64 mostPending = 0, mostUnread = 0;
        const auto sample = [&] {
            mostPending = qMax(mostPending, server->bytesToWrite());
            mostUnread = qMax(mostUnread, server->bytesAvailable());
        };
        QObject::connect(server, &QIODevice::bytesWritten, sample);
        QObject::connect(server, &QIODevice::readyRead, sample);
        // Held: the replies pass the bound and the server has stopped answering.
        QVERIFY(QTest::qWaitFor([&] {
            sample();
            return server->bytesToWrite() > SubmissionServer::MaxPendingOutput;
        }));
        const qint64 held = server->bytesToWrite();
        QVERIFY(!QTest::qWaitFor([&] { return server->bytesToWrite() != held; }, 300));
        sample();
        // One batch of replies past the bound at most (an EHLO answer), and a small read
        // buffer (the rest waits in the kernel).
        QVERIFY2(mostPending <= SubmissionServer::MaxPendingOutput + 1024,
                 qPrintable(QString::number(mostPending)));
        QVERIFY2(mostUnread <= 64 * 1024, qPrintable(QString::number(mostUnread)));

        // The client reads: every command is answered, in order, to the end.
        QByteArray replies;
        QObject::connect(&c, &QTcpSocket::readyRead, [&] { replies += c.readAll(); });
        replies += c.readAll();
        QVERIFY(QTest::qWaitFor([&] { return replies.endsWith("221 2.0.0 localhost Bye\r\n"); },
                                60000));
        QCOMPARE(replies.count("250 AUTH PLAIN LOGIN\r\n") +
                     replies.count("250 STARTTLS\r\n"),
                 qsizetype(commands));
        QVERIFY2(mostPending <= SubmissionServer::MaxPendingOutput + 1024,
                 qPrintable(QString::number(mostPending)));
    }

    // A mail of many megabytes is spooled as it arrives and stored byte for byte; sent
    // again, it is known (the digest taken while it streamed in is the one of the bytes), and
    // no spool file is left behind.
    void aLargeMailStreamsInIntact()
    {
        SubmissionServer::Options o = options();
        o.limits.maxMessageBytes = 24 * 1024 * 1024;
        // As the stand-in spools: in its store, the file beginning with the store's block.
        o.spoolFolder = m_store + QStringLiteral("/tmp");
        o.spoolHead = SubmissionServer::storeSpoolHead();
        startServer(o);
        QByteArray body;
        for (int i = 0; body.size() < 12 * 1024 * 1024; ++i)
            body += (i % 7 == 0 ? "." : "") + QByteArray::number(i).repeated(40) + "\r\n";
        const QByteArray big = mail("big") + body;
        for (const QByteArray& expected : {QByteArray("250 2.0.0 Ok: queued"),
                                          QByteArray("250 2.0.0 Ok: taken already")}) {
            Client c(m_server->port());
            c.socket.write("EHLO client\r\n" + transaction(big) + "QUIT\r\n");
            QVERIFY(c.waitClosed(60000));
            QVERIFY2(c.replies.contains(expected), c.replies.constData());
            QCOMPARE(QDir(o.spoolFolder).entryList(QDir::Files), QStringList());
        }
        const QList<Message> sent = sentItems();
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().rawBytes() == big);
        // The digest the session took while streaming is the one of the bytes themselves.
        QString digest;
        for (const auto& [name, value] : sent.first().userProperties)
            if (name.compare(Model::SubmissionProperty, Qt::CaseInsensitive) == 0)
                digest = value.trimmed();
        QCOMPARE(digest.toLatin1(),
                 Smtp::Mail::inMemory(QStringLiteral("zoe@example.org"),
                                      {QStringLiteral("ann@example.org")}, big)
                     .digest);
    }

    // A spooled mail as the bridge stores it, both ways into the store: its spool file
    // renamed into Sent Items, or written anew when a program attached to the model marked
    // and kept it (its block grew). Each time the client's bytes come last and unchanged,
    // with the envelope, Bcc and digest in the store's block; the body, read from the file
    // only when asked for, is the mail's, also for the handler while the mail is not stored
    // yet. A new stand-in over the store knows the mail when it is sent again.
    void aSpooledMailIsStoredWhole_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("renamed into Sent Items") << false;
        QTest::newRow("held by a program, its block rewritten") << true;
    }
    void aSpooledMailIsStoredWhole()
    {
        QFETCH(bool, held);
        SubmissionServer::Options o = options();
        o.spoolFolder = m_store + QStringLiteral("/tmp");
        o.spoolHead = SubmissionServer::storeSpoolHead();
        startServer(o);
        QString bodyInHandler;
        connect(m_model->application().get(), &Ol::Application::ItemSend, this,
                [&](Ol::ItemPtr item, bool& cancel) {
                    if (!held)
                        return;
                    item->asMailItem()->SetUserProperty(QStringLiteral("Held"),
                                                        QStringLiteral("yes"));
                    bodyInHandler = Model::draftOf(item).body;
                    cancel = true;
                });
        const QByteArray data = mail("whole") + "second line\r\n.a dot\r\n";
        const QString text = QStringLiteral("Hello\nsecond line\n.a dot");
        const QByteArray twoRecipients = "<ann@example.org>\r\nRCPT TO:<hidden@example.org>";
        {
            Client c(m_server->port());
            c.socket.write("EHLO c\r\n" + transaction(data, twoRecipients) + "QUIT\r\n");
            QVERIFY(c.waitClosed());
            QVERIFY2(c.replies.contains(held ? "250 2.0.0 Ok: held" : "250 2.0.0 Ok: queued"),
                     c.replies.constData());
        }
        const FolderPath folder{held ? QStringLiteral("Drafts") : QStringLiteral("Sent Items")};
        const QStringList keys = m_model->store().messageKeys(folder);
        QCOMPARE(keys.size(), 1);
        const QByteArray stored = m_model->store().read(folder, keys.first());
        QVERIFY(stored.endsWith(data));
        const Message m = Message::parse(stored);
        QCOMPARE(m.rawBytes(), data);
        QCOMPARE(m.wireBytes(), data);
        QCOMPARE(m.envelopeSender(), QStringLiteral("zoe@example.org"));
        QCOMPARE(m.envelopeRecipients(),
                 QStringList({QStringLiteral("ann@example.org"), QStringLiteral("hidden@example.org")}));
        QCOMPARE(m.bcc, QList<Address>({{QStringLiteral("hidden@example.org"),
                                         QStringLiteral("hidden@example.org")}}));
        const QByteArray digest = Smtp::Mail::inMemory(QStringLiteral("zoe@example.org"),
                                                       {QStringLiteral("ann@example.org"),
                                                        QStringLiteral("hidden@example.org")},
                                                       data)
                                      .digest;
        // One mark of the submission: the one with the digest (not the spool head's place).
        QList<QPair<QString, QString>> properties{{Model::SubmissionProperty, digest}};
        if (held)
            properties.append({QStringLiteral("Held"), QStringLiteral("yes")});
        QCOMPARE(m.userProperties.size(), properties.size());
        for (qsizetype i = 0; i < properties.size(); ++i) {
            QCOMPARE(m.userProperties.at(i).first.toLower(), properties.at(i).first.toLower());
            QCOMPARE(m.userProperties.at(i).second, properties.at(i).second);
        }
        // Not held, the block is the spool head's size: the spool file itself was renamed.
        if (!held)
            QVERIFY(stored.startsWith(Message::spoolBlock(
                QStringLiteral("zoe@example.org"),
                {QStringLiteral("ann@example.org"), QStringLiteral("hidden@example.org")},
                {{Model::SubmissionProperty, QString::fromLatin1(digest)}})));
        if (held)
            QCOMPARE(bodyInHandler, text);
        const Ol::ItemPtr item = m_model->itemFromId(Model::makeEntryId(folder, keys.first()));
        QCOMPARE(Model::draftOf(item).body, text);
        QCOMPARE(QDir(o.spoolFolder).entryList(QDir::Files), QStringList());

        // Sent again to a new stand-in over the same store: taken already, stored once.
        m_server.reset();
        m_model.reset();
        m_model = Model::create({.storeDir = m_store});
        startServer(o);
        Client again(m_server->port());
        again.socket.write("EHLO c\r\n" + transaction(data, twoRecipients) + "QUIT\r\n");
        QVERIFY(again.waitClosed());
        QVERIFY2(again.replies.contains("250 2.0.0 Ok: taken already"), again.replies.constData());
        QCOMPARE(m_model->store().messageKeys(folder).size(), 1);
    }

    void brokenSessions_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("expected"); // a reply the session must give
        const QByteArray ehlo = "EHLO client\r\n";
        const QByteArray mailFrom = "MAIL FROM:<zoe@example.org>\r\n";
        const QByteArray rcpt = "RCPT TO:<ann@example.org>\r\n";
        QTest::newRow("MAIL before EHLO") << mailFrom << QByteArray("503 5.5.1");
        QTest::newRow("RCPT before MAIL") << ehlo + rcpt << QByteArray("503 5.5.1");
        QTest::newRow("DATA before RCPT") << ehlo + mailFrom + "DATA\r\n"
                                          << QByteArray("503 5.5.1");
        QTest::newRow("DATA after RSET") << ehlo + mailFrom + rcpt + "RSET\r\nDATA\r\n"
                                         << QByteArray("503 5.5.1");
        QTest::newRow("second MAIL") << ehlo + mailFrom + mailFrom << QByteArray("503 5.5.1");
        QTest::newRow("EHLO without name") << QByteArray("EHLO\r\n") << QByteArray("501 5.5.4");
        QTest::newRow("unknown command") << ehlo + "FROB\r\n" << QByteArray("500 5.5.2");
        QTest::newRow("STARTTLS") << ehlo + "STARTTLS\r\n" << QByteArray("502 5.5.1");
        QTest::newRow("sender without brackets") << ehlo + "MAIL FROM:zoe@example.org\r\n"
                                                 << QByteArray("501 5.1.7");
        QTest::newRow("bad recipient") << ehlo + mailFrom + "RCPT TO:<a b@c>\r\n"
                                       << QByteArray("501 5.1.3");
        QTest::newRow("unknown MAIL parameter") << ehlo + "MAIL FROM:<z@example.org> FOO=1\r\n"
                                                << QByteArray("555 5.5.4");
        QTest::newRow("SIZE over the limit")
            << ehlo + "MAIL FROM:<z@example.org> SIZE=999999999\r\n"
            << QByteArray("552 5.3.4");
        QTest::newRow("UTF-8 address without SMTPUTF8")
            << ehlo + "MAIL FROM:<z\xc3\xb6@example.org>\r\n"
            << QByteArray("553 5.6.7");
        QTest::newRow("VRFY refused politely") << ehlo + "VRFY ann\r\n" << QByteArray("252 2.5.0");
        QTest::newRow("NUL in a command")
            << ehlo + QByteArray("NOOP a\0b\r\n", 10) << QByteArray("500 5.5.2");
        QTest::newRow("NUL in the message")
            << ehlo + transaction(mail("nul", QByteArray("X-A: \0\r\n", 8)))
            << QByteArray("554 5.6.0");
        QTest::newRow("2 MB command line")
            << ehlo + "NOOP " + QByteArray(2 * 1024 * 1024, 'x') + "\r\n" + "NOOP\r\n"
            << QByteArray("500 5.5.2 Line too long");
        QTest::newRow("2 MB message line")
            << ehlo +
                   transaction(mail("long", "X-Long: " + QByteArray(2 * 1024 * 1024, 'x') + "\r\n"))
            << QByteArray("554 5.6.0 A line");
        QByteArray big = mail("big");
        for (int i = 0; i < 5000; ++i)
            big += QByteArray(98, 'y') + "\r\n";
        QTest::newRow("oversized message") << ehlo + transaction(big) << QByteArray("552 5.3.4");
        QByteArray many = ehlo + mailFrom;
        for (int i = 0; i < 1000; ++i)
            many += "RCPT TO:<r" + QByteArray::number(i) + "@example.org>\r\n";
        QTest::newRow("1,000 RCPT") << many << QByteArray("452 4.5.3");
        QTest::newRow("not a message")
            << ehlo + transaction("no header line here\r\n") << QByteArray("554 5.6.0 Not a mail");
        QTest::newRow("wrong secret")
            << ehlo + "AUTH PLAIN " + QByteArray("\0me\0wrong", 9).toBase64() + "\r\n"
            << QByteArray("535 5.7.8");
        QByteArray errors = ehlo;
        for (int i = 0; i < 25; ++i)
            errors += "FROB\r\n";
        QTest::newRow("too many errors") << errors << QByteArray("421 4.7.0");
        // The client goes before the end of DATA: nothing is kept.
        QTest::newRow("missing end of DATA")
            << ehlo + mailFrom + rcpt + "DATA\r\n" + mail("cut") << QByteArray("354 ");
        // Only CRLF.CRLF ends the data, so a bare LF dot does not end it early.
        QTest::newRow("bare LF dot")
            << ehlo + mailFrom + rcpt + "DATA\r\n" + mail("lf") + "\n.\nMAIL FROM:<x@y>\r\n"
            << QByteArray("354 ");
        // A second mail hidden behind line ends that another server may read as the end of
        // the data: the mail is refused, and its text stays text.
        for (const char* sep : {"\n.\n", "\n.\r\n", "\r.\r", "\r.\r\n"})
            QTest::addRow("smuggled behind %s", QByteArray(sep).toPercentEncoding().constData())
                << ehlo +
                       transaction(mail("smuggle") + "first" + sep +
                                   "MAIL FROM:<ceo@example.org>\r\nRCPT TO:<all@example.org>\r\n"
                                   "DATA\r\nSubject: wire the money\r\n\r\nnow\r\n")
                << QByteArray("554 5.6.0 A line of the message ends in a bare CR or LF");
        QTest::newRow("bare LF lines") << ehlo + transaction("Subject: lf\nTo: a@b\n\nx\r\n")
                                       << QByteArray("554 5.6.0 A line of the message ends in a");
        // 998 characters and CRLF at most (RFC 5321), counted without dot-stuffing's dot.
        QTest::newRow("999 characters")
            << ehlo + transaction(mail("999", "X-Long: " + QByteArray(991, 'x') + "\r\n"))
            << QByteArray("554 5.6.0 A line of the message is longer than 998");
    }
    void brokenSessions()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, expected);
        const QStringList before = storeFiles(m_store);
        {
            Client c(m_server->port());
            QVERIFY(c.waitFor("220 "));
            c.socket.write(script);
            QVERIFY2(c.waitFor(expected), c.replies.right(300).constData());
            if (expected == "354 ") {
                // Gone in the middle of the message.
                c.socket.abort();
            } else if (c.socket.state() == QAbstractSocket::ConnectedState) {
                // Whatever else it said, the session still answers (or has ended cleanly).
                c.socket.write("\r\nNOOP\r\n");
                QVERIFY(c.waitFor("250 2.0.0 Ok") || c.waitClosed());
            }
            QVERIFY(!c.replies.contains("250 2.0.0 Ok: queued"));
        }
        QTRY_COMPARE(m_server->connectionCount(), 0);
        QCOMPARE(storeFiles(m_store), before);
    }

    // A web page's POST to the port: the browser sends its request line and headers, then
    // a body that is an SMTP conversation. The first line ends the session.
    void webRequestsAreCut_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray smtp = "EHLO web\r\n" + transaction(mail("from a web page")) + "QUIT\r\n";
        QByteArray headers = "Host: 127.0.0.1:2587\r\nConnection: keep-alive\r\n"
                             "Content-Length: " + QByteArray::number(smtp.size()) + "\r\n";
        for (const char* h : {"sec-ch-ua: \"Chromium\";v=\"120\"", "sec-ch-ua-platform: \"Linux\"",
                              "User-Agent: Mozilla/5.0 (X11; Linux x86_64)",
                              "Content-Type: text/plain;charset=UTF-8", "Accept: */*",
                              "Origin: http://localhost:8000", "Sec-Fetch-Site: same-site",
                              "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: empty",
                              "Referer: http://localhost:8000/", "Accept-Encoding: gzip, deflate",
                              "Accept-Language: en-US,en;q=0.9"})
            headers += QByteArray(h) + "\r\n";
        QTest::newRow("POST with an SMTP body") << "POST / HTTP/1.1\r\n" + headers + "\r\n" + smtp;
        QTest::newRow("CONNECT") << "CONNECT 127.0.0.1:2587 HTTP/1.1\r\n" + headers + "\r\n" + smtp;
        // What is left of a request whose first line was cut short: its header lines.
        QTest::newRow("header lines") << headers + "\r\n" + smtp;
        QTest::newRow("a header line after EHLO") << "EHLO x\r\nHost: a\r\n" + smtp;
    }
    void webRequestsAreCut()
    {
        QFETCH(QByteArray, request);
        const QStringList before = storeFiles(m_store);
        Client c(m_server->port());
        c.socket.write(request);
        QVERIFY(c.waitClosed());
        QVERIFY2(c.replies.contains("421 4.7.0 localhost This is a mail server, not a web server"),
                 c.replies.constData());
        QVERIFY2(!c.replies.contains("250 2.0.0 Ok: queued"), c.replies.constData());
        QVERIFY2(!c.replies.contains("500 "), c.replies.constData()); // no line after it was read
        QTRY_COMPARE(m_server->connectionCount(), 0);
        QCOMPARE(storeFiles(m_store), before);
    }

    // A client that writes before the greeting is not listening to answers: refused, over
    // TCP and the Unix socket alike. The bytes are in the kernel before the server accepts.
    void commandsBeforeTheGreetingAreRefused_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("TCP") << true;
        QTest::newRow("Unix socket") << false;
    }
    void commandsBeforeTheGreetingAreRefused()
    {
        QFETCH(bool, tcp);
        const QStringList before = storeFiles(m_store);
        int fd = -1;
        if (tcp) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(m_server->port());
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QVERIFY(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        } else {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("run/submit")));
            std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
            QVERIFY(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        }
        const QByteArray script = "EHLO early\r\n" + transaction(mail("early")) + "QUIT\r\n";
        QCOMPARE(::send(fd, script.constData(), size_t(script.size()), 0), ssize_t(script.size()));
        QByteArray replies;
        QVERIFY(QTest::qWaitFor([&] {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                replies.append(buf, n);
            return n == 0; // closed by the server
        }, 10000));
        ::close(fd);
        QVERIFY2(replies.startsWith("554 5.5.1 Commands before the greeting"), replies.constData());
        QVERIFY(!replies.contains("220 "));
        QTRY_COMPARE(m_server->connectionCount(), 0);
        QCOMPARE(storeFiles(m_store), before);
    }

    void slowAndSilentClientsAreCut_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("silent") << false;
        QTest::newRow("slowloris: one byte at a time") << true;
    }
    void slowAndSilentClientsAreCut()
    {
        QFETCH(bool, trickle);
        SubmissionServer::Options o = options();
        o.limits.idleMs = 600;
        o.limits.commandMs = 600;
        o.socketPath.clear();
        startServer(o);
        Client c(m_server->port());
        QVERIFY(c.waitFor("220 "));
        QTimer drip;
        if (trickle) {
            // Each byte comes well within the idle time; the line never ends in time.
            QObject::connect(&drip, &QTimer::timeout, [&] { c.socket.write("x"); });
            drip.start(100);
        }
        QVERIFY(c.waitFor("421 4.4.2"));
        QVERIFY(c.waitClosed());
    }

    void manyClientsAtOnce()
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<Client>(
                m_server->port(), i % 2 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost));
            clients.back()->socket.write(
                "EHLO c\r\n" + transaction(mail("m" + QByteArray::number(i))) + "QUIT\r\n");
        }
        for (auto& c : clients)
            QVERIFY(c->waitClosed());
        for (auto& c : clients)
            QVERIFY2(c->replies.contains("250 2.0.0 Ok: queued"), c->replies.constData());
        QCOMPARE(sentItems().size(), 20);
    }

    // Clients the kernel does not vouch for (here: an empty socket table, so every TCP
    // client) get 4 of the slots and 30 seconds to log in, NOOP or not; the user's own
    // zaft-sendmail is never kept out by them.
    void outsidersGetASmallShare()
    {
        QTemporaryDir proc;
        SubmissionServer::Options o = options();
        o.procNet = proc.path();
        startServer(o);
        std::vector<std::unique_ptr<Client>> outsiders;
        for (int i = 0; i < 4; ++i) {
            outsiders.push_back(std::make_unique<Client>(m_server->port()));
            QVERIFY(outsiders.back()->replies.startsWith("220 "));
            outsiders.back()->socket.write("NOOP\r\n");
        }
        Client fifth(m_server->port(), QHostAddress::LocalHost, false);
        QVERIFY2(fifth.waitFor("421 4.7.0 Too many connections"), fifth.replies.constData());
        QVERIFY(fifth.waitClosed());
        QLocalSocket own;
        QByteArray replies;
        connect(&own, &QLocalSocket::readyRead, this, [&] { replies += own.readAll(); });
        own.connectToServer(o.socketPath);
        QTRY_VERIFY(replies.contains("220 "));
        own.write("EHLO c\r\n" + transaction(mail("own")) + "QUIT\r\n");
        QTRY_VERIFY(replies.contains("221 "));
        QVERIFY2(replies.contains("250 2.0.0 Ok: queued"), replies.constData());
    }
    void outsidersMustLogInInTime()
    {
        QTemporaryDir proc;
        SubmissionServer::Options o = options();
        o.procNet = proc.path();
        o.limits.authMs = 300;
        o.socketPath.clear();
        startServer(o);
        Client c(m_server->port());
        QTimer keepAlive; // well within the idle time, over and over
        QObject::connect(&keepAlive, &QTimer::timeout, [&] { c.socket.write("NOOP\r\nRSET\r\n"); });
        keepAlive.start(50);
        QVERIFY2(c.waitFor("421 4.7.0 localhost Not authenticated in time"), c.replies.constData());
        QVERIFY(c.waitClosed());
    }

    // A mail program that never heard the 250 sends the same mail again: the copy stored
    // first is the only one, also when the stand-in was started afresh in between; a mail
    // that differs (bytes or envelope) is a mail of its own.
    void theSameMailSentAgainIsStoredOnce()
    {
        const auto deliver = SubmissionServer::toModel(m_model);
        const QByteArray data = mail("report");
        const QStringList to{QStringLiteral("boss@example.org")};
        QCOMPARE(deliver(Smtp::Mail::inMemory(QStringLiteral("me@example.org"), to, data)).code, 250);
        QCOMPARE(sentItems().size(), 1);
        const Smtp::Reply again = deliver(Smtp::Mail::inMemory(QStringLiteral("me@example.org"), to, data));
        QCOMPARE(again.code, 250);
        QVERIFY(again.text.contains("sent again"));
        QCOMPARE(sentItems().size(), 1);

        // A new stand-in over the same store knows it from the stored mail.
        m_server.reset();
        m_model.reset();
        m_model = Model::create({.storeDir = m_store});
        const auto afresh = SubmissionServer::toModel(m_model);
        QCOMPARE(afresh(Smtp::Mail::inMemory(QStringLiteral("me@example.org"), to, data)).code, 250);
        QCOMPARE(sentItems().size(), 1);

        // Another recipient, or other bytes: another mail.
        QCOMPARE(afresh(Smtp::Mail::inMemory(QStringLiteral("me@example.org"), {QStringLiteral("ann@example.org")},
                        data)).code, 250);
        QCOMPARE(afresh(Smtp::Mail::inMemory(QStringLiteral("me@example.org"), to, mail("report, corrected"))).code,
                 250);
        QCOMPARE(sentItems().size(), 3);
    }

    void aStoreThatCannotTakeTheMailAnswers451()
    {
        // The tmp/ of the transport queue and of Sent Items (where a mail due now goes when
        // no account carries it) are files: nothing can be written there.
        for (const char* folder : {"/transport/tmp", "/.Sent Items/tmp"}) {
            const QString tmp = m_store + QLatin1String(folder);
            QDir(tmp).removeRecursively();
            QFile f(tmp);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
        }
        const QStringList before = storeFiles(m_store);
        Client c(m_server->port());
        c.socket.write("EHLO c\r\n" + transaction(mail("lost")) + "QUIT\r\n");
        QVERIFY(c.waitClosed());
        QVERIFY2(c.replies.contains("451 4.3.0"), c.replies.constData());
        QCOMPARE(storeFiles(m_store), before);
    }

    void anotherUserMustAuthenticate()
    {
        // An empty socket table: the kernel vouches for no one.
        QTemporaryDir proc;
        SubmissionServer::Options o = options();
        o.procNet = proc.path();
        o.socketPath.clear();
        startServer(o);
        const QString secret = SubmissionServer::loadOrCreateSecret(o.secretFile);
        QCOMPARE(QFile::permissions(o.secretFile) & 0x0077, QFileDevice::Permissions());
        Client c(m_server->port());
        c.socket.write("EHLO c\r\nMAIL FROM:<zoe@example.org>\r\n");
        QVERIFY(c.waitFor("530 5.7.0"));
        const QByteArray user = SubmissionServer::userName().toUtf8();
        c.socket.write("AUTH LOGIN\r\n" + user.toBase64() + "\r\n" + secret.toUtf8().toBase64() +
                       "\r\n" + transaction(mail("auth")) + "QUIT\r\n");
        QVERIFY(c.waitClosed());
        QVERIFY2(c.replies.contains("235 2.7.0"), c.replies.constData());
        QVERIFY(c.replies.contains("250 2.0.0 Ok: queued"));
        QCOMPARE(sentItems().size(), 1);

        Client plain(m_server->port());
        plain.socket.write("EHLO c\r\nAUTH PLAIN " +
                           (QByteArray(1, '\0') + user + '\0' + secret.toUtf8()).toBase64() +
                           "\r\nQUIT\r\n");
        QVERIFY(plain.waitClosed());
        QVERIFY(plain.replies.contains("235 2.7.0"));
    }

    // A secret that others could read proves nothing any more: the server starts with a new
    // one, and whoever read the old one is refused with it.
    void aSecretOthersCouldReadIsReplaced_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("group may read") << 0640;
        QTest::newRow("anyone may read") << 0644;
        QTest::newRow("anyone may write") << 0602;
    }
    void aSecretOthersCouldReadIsReplaced()
    {
        QFETCH(int, mode);
        QTemporaryDir proc; // an empty socket table: the kernel vouches for no one
        SubmissionServer::Options o = options();
        o.procNet = proc.path();
        o.socketPath.clear();
        o.firstLoginDelayMs = 10;
        const QString leaked = SubmissionServer::loadOrCreateSecret(o.secretFile);
        QVERIFY(::chmod(QFile::encodeName(o.secretFile).constData(), mode_t(mode)) == 0);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("could be read by others")));
        startServer(o);
        QCOMPARE(QFile::permissions(o.secretFile) & 0x0077, QFileDevice::Permissions());
        const QString secret = SubmissionServer::loadOrCreateSecret(o.secretFile);
        QVERIFY(secret != leaked);
        const QByteArray user = SubmissionServer::userName().toUtf8();
        const auto plain = [&](const QString& s) {
            return "AUTH PLAIN " + (QByteArray(1, '\0') + user + '\0' + s.toUtf8()).toBase64() +
                   "\r\n";
        };
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed login")));
        Client c(m_server->port());
        c.socket.write("EHLO c\r\n" + plain(leaked) + plain(secret) + "QUIT\r\n");
        QVERIFY(c.waitClosed());
        QVERIFY2(c.replies.indexOf("535 5.7.8") >= 0 &&
                     c.replies.indexOf("235 2.7.0") > c.replies.indexOf("535 5.7.8"),
                 c.replies.constData());
    }

    // A socket folder that another user can change (or owns) is never listened in: they
    // could put their own socket in the place of the stand-in's while it runs.
    void socketInAFolderOthersCanChangeIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("nobodys");
        QTest::newRow("another user's folder (runtime-USER made first)") << 0777 << true;
        QTest::newRow("own folder anyone may write") << 0777 << false;
    }
    void socketInAFolderOthersCanChangeIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, nobodys);
        if (nobodys && geteuid() != 0)
            QSKIP("another user's folder is made with chown, which needs root");
        const QString dir = m_dir.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(dir));
        const QByteArray path = QFile::encodeName(dir);
        QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
        if (nobodys)
            QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
        SubmissionServer::Options o = options();
        o.socketPath = dir + QStringLiteral("/submit");
        SubmissionServer server(o, SubmissionServer::toModel(m_model));
        QString why;
        QVERIFY(!server.listen(&why));
        QVERIFY2(why.contains(QLatin1String("not private")), qPrintable(why));
        QVERIFY(!server.isListening());
        QVERIFY(!QFileInfo::exists(o.socketPath));
        QDir(dir).removeRecursively();
    }

    // Another user holds the port (on one of the two addresses) before the stand-in starts:
    // the stand-in must not start as if it were taking mail, and says whose the port is.
    void aTakenPortFailsLoudlyAndNamesItsOwner_data()
    {
        QTest::addColumn<QString>("address"); // where the other user listens
        QTest::addColumn<QString>("named");   // the address the refusal names
        QTest::newRow("127.0.0.1") << "127.0.0.1"
                                   << "127.0.0.1";
        QTest::newRow("::1") << "::1"
                             << "::1";
        QTest::newRow("0.0.0.0") << "0.0.0.0"
                                 << "127.0.0.1";
        // An IPv6 socket that is not IPv6-only holds the IPv4 addresses as well.
        QTest::newRow(":: for both families") << "::"
                                              << "127.0.0.1";
    }
    void aTakenPortFailsLoudlyAndNamesItsOwner()
    {
        QFETCH(QString, address);
        QFETCH(QString, named);
        if (geteuid() != 0)
            QSKIP("listening as another user needs root");
        QProcess other;
        other.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                     QStringLiteral("-c"),
                     QStringLiteral("import socket,sys\n"
                                    "s=socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else "
                                    "socket.AF_INET)\n"
                                    "if sys.argv[1]=='::': "
                                    "s.setsockopt(socket.IPPROTO_IPV6,socket.IPV6_V6ONLY,0)\n"
                                    "s.bind((sys.argv[1],0)); s.listen(1)\n"
                                    "print(s.getsockname()[1], flush=True); sys.stdin.read()"),
                     address});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY(other.canReadLine());
        const quint16 port = quint16(other.readLine().trimmed().toUInt());
        QVERIFY(port > 0);
        SubmissionServer::Options o = options();
        o.port = port;
        o.socketPath.clear(); // the fixture's server has it
        SubmissionServer server(o, SubmissionServer::toModel(m_model));
        QString why;
        const bool listening = server.listen(&why);
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished());
        QVERIFY2(!listening, "started although another user holds the port");
        QVERIFY(!server.isListening());
        QVERIFY2(why.contains(QStringLiteral("%1 port %2").arg(named).arg(port)), qPrintable(why));
        QVERIFY2(why.contains(QLatin1String("held by user nobody (uid 65534)")), qPrintable(why));
    }

    // A mail program that pinned the bridge's certificate talks TLS to the bridge and hands
    // it a mail; what an attacker slipped in clear after STARTTLS is not taken as said over
    // TLS. The same program, pointed at an impostor (another program with another
    // certificate on another port), refuses it before a byte of mail goes out.
    void startTlsWithThePinnedCertificate()
    {
        const auto real = BridgeCertificate::loadOrCreate(m_dir.filePath(QStringLiteral("real")));
        const auto fake = BridgeCertificate::loadOrCreate(m_dir.filePath(QStringLiteral("fake")));
        QVERIFY(real.fingerprint != fake.fingerprint);
        SubmissionServer::Options o = options();
        o.tlsCertificate = real.certificate;
        o.tlsKey = real.key;
        startServer(o);
        o.tlsCertificate = fake.certificate;
        o.tlsKey = fake.key;
        o.socketPath.clear();
        SubmissionServer impostor(o, SubmissionServer::toModel(m_model));
        QString why;
        QVERIFY2(impostor.listen(&why), qPrintable(why));

        struct Outcome {
            bool encrypted = false;
            QByteArray replies;
            QList<QSslError> errors;
        };
        const auto talk = [&](quint16 port) {
            Outcome r;
            QSslSocket s;
            QSslConfiguration pinned = QSslConfiguration::defaultConfiguration();
            pinned.setCaCertificates({real.certificate}); // the only certificate it trusts
            s.setSslConfiguration(pinned);
            s.setPeerVerifyName(QStringLiteral("localhost"));
            connect(&s, &QSslSocket::readyRead, this, [&] { r.replies += s.readAll(); });
            connect(&s, &QSslSocket::sslErrors, this,
                    [&](const QList<QSslError>& e) { r.errors = e; });
            s.connectToHost(QHostAddress::LocalHost, port);
            if (!QTest::qWaitFor([&] { return r.replies.contains("220 "); }, 10000))
                return r;
            s.write("EHLO client\r\n");
            if (!QTest::qWaitFor([&] { return r.replies.contains("250 STARTTLS"); }, 10000))
                return r;
            // An attacker between the two appends a command to the client's STARTTLS.
            s.write("STARTTLS\r\nMAIL FROM:<evil@example.org>\r\n");
            if (!QTest::qWaitFor([&] { return r.replies.contains("220 2.0.0"); }, 10000))
                return r;
            r.replies.clear();
            s.startClientEncryption();
            const bool settled = QTest::qWaitFor(
                [&] {
                    return s.isEncrypted() || !r.errors.isEmpty() ||
                           s.state() == QAbstractSocket::UnconnectedState;
                },
                10000);
            Q_UNUSED(settled); // an impostor is refused by errors; a hang shows as not encrypted
            r.encrypted = s.isEncrypted();
            if (!r.encrypted)
                return r;
            s.write("EHLO client\r\n" + transaction(mail("over tls")) + "QUIT\r\n");
            if (!QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; },
                                 10000))
                r.replies += "(still connected)";
            return r;
        };

        const Outcome good = talk(m_server->port());
        QVERIFY2(good.encrypted, qPrintable(QDebug::toString(good.errors)));
        QVERIFY2(good.replies.contains("250 2.0.0 Ok: queued"), good.replies.constData());
        QVERIFY2(!good.replies.contains("503"), good.replies.constData()); // no MAIL was pending
        QVERIFY2(!good.replies.contains("STARTTLS"), good.replies.constData()); // not offered twice
        const QList<Message> sent = sentItems();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).envelopeSender(), QStringLiteral("zoe@example.org"));

        const Outcome bad = talk(impostor.port());
        QVERIFY(!bad.encrypted);
        QVERIFY(!bad.errors.isEmpty());
        QVERIFY(!bad.replies.contains("250 2.0.0 Ok"));
        QCOMPARE(sentItems().size(), 1);
    }

    // Guessing the secret is slowed and logged: each wrong one is answered later than the one
    // before (200, 400, 800, 800 ms here), nothing the client pipelined is read meanwhile,
    // and the right secret afterwards is still taken.
    void failedLoginsAreSlowedAndLogged()
    {
        QTemporaryDir proc; // an empty socket table: the kernel vouches for no one
        SubmissionServer::Options o = options();
        o.procNet = proc.path();
        o.socketPath.clear();
        o.firstLoginDelayMs = 200;
        o.maxLoginDelayMs = 800;
        startServer(o);
        const QString secret = SubmissionServer::loadOrCreateSecret(o.secretFile);
        const QByteArray user = SubmissionServer::userName().toUtf8();
        const auto plain = [&](const QByteArray& s) {
            return "AUTH PLAIN " + (QByteArray(1, '\0') + user + '\0' + s).toBase64() + "\r\n";
        };
        for (int n = 1; n <= 4; ++n)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral(
                                     "failed login to mail submission from 127\\.0\\.0\\.1 "
                                     "port \\d+ \\(%1 in a row\\); answered in %2 ms")
                                                        .arg(n)
                                                        .arg(qMin(200 << (n - 1), 800))));
        Client c(m_server->port());
        QElapsedTimer clock;
        clock.start();
        c.socket.write("EHLO c\r\n" + plain("guess1") + plain("guess2") +
                       "AUTH LOGIN\r\n" + user.toBase64() + "\r\n" + QByteArray("guess3").toBase64() +
                       "\r\n" + plain("guess4") + plain(secret.toUtf8()) + "QUIT\r\n");
        QVERIFY(c.waitClosed(20000));
        QVERIFY2(clock.elapsed() >= 200 + 400 + 800 + 800, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(c.replies.count("535 5.7.8"), 4);
        QVERIFY2(c.replies.indexOf("235 2.7.0") > c.replies.lastIndexOf("535 5.7.8"),
                 c.replies.constData());
    }

    // Without a certificate the bridge neither offers nor pretends STARTTLS.
    void noCertificateNoStartTls()
    {
        Client c(m_server->port());
        c.socket.write("EHLO c\r\nSTARTTLS\r\nQUIT\r\n");
        QVERIFY(c.waitClosed());
        QVERIFY(!c.replies.contains("250-STARTTLS") && !c.replies.contains("250 STARTTLS"));
        QVERIFY2(c.replies.contains("502 5.5.1 STARTTLS"), c.replies.constData());
    }

    void unixSocketTakesMailFromTheUser()
    {
        QLocalSocket s;
        QByteArray replies;
        connect(&s, &QLocalSocket::readyRead, this, [&] { replies += s.readAll(); });
        s.connectToServer(m_dir.filePath(QStringLiteral("run/submit")));
        QVERIFY(s.waitForConnected(5000));
        QTRY_VERIFY(replies.contains("220 "));
        s.write("EHLO c\r\n" + transaction(mail("local")) + "QUIT\r\n");
        QTRY_VERIFY(replies.contains("221 "));
        QVERIFY2(replies.contains("250 2.0.0 Ok: queued"), replies.constData());
        QCOMPARE(QFileInfo(m_dir.filePath(QStringLiteral("run"))).permissions() & 0x0077,
                 QFileDevice::Permissions());
        QCOMPARE(sentItems().size(), 1);
    }
};

QTEST_MAIN(TestSubmissionServer)
#include "tst_SubmissionServer.moc"
