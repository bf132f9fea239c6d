// SPDX-License-Identifier: GPL-3.0-or-later
// The transport's accounts and its retry schedule, in process. The schedule runs against
// a loopback port where nothing listens (every try fails at once) under a fake clock.

#include "Account.h"
#include "Delivery.h"
#include "Message.h"
#include "OlModel.h"
#include "SmtpClient.h"
#include "SmtpWire.h"
#include "platform/Clock.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

using namespace Transport;

namespace
{

// A Clock whose now() is the public field t, so time moves only when a caller assigns t;
// retryScheduleUpToTheLimit installs it with Clock::setInstance and sets the instance back to null
// at its end.
class FakeClock : public Clock
{
public:
    // Starts at the real current UTC time, but the retry schedule overwrites it with the
    // submission second before any timing is compared.
    QDateTime t = QDateTime::currentDateTimeUtc();
    QDateTime now() const override { return t; }
};

// Shows nothing: each notification is appended as "summary|body" to a list the caller owns, which
// must outlive the notifier.
class RecordingNotifier : public Notifier
{
public:
    QStringList* shown;
    explicit RecordingNotifier(QStringList* s) : shown(s) {}
    void notify(const QString& summary, const QString& body) override
    {
        *shown << summary + u'|' + body;
    }
};

// Sets only name, host, security and addresses; every other field keeps Account's default, so
// callers set port, user or isDefault on the result themselves.
Account account(const QString& name, const QString& host, Security security,
                const QStringList& addresses = {})
{
    Account a;
    a.name = name;
    a.host = host;
    a.security = security;
    a.addresses = addresses;
    return a;
}

// A mail server of the lenient kind: any CR or LF alone ends a line as CRLF does, so a lone
// "." between them ends the data. It says yes to everything and notes what it was told.
// It runs on a thread of its own, since the client's owner waits for the end of a transfer.
class LenientServer : public QObject
{
public:
    // Parented to the LenientServer, so it moves to the server's thread with it and is deleted
    // with it.
    QTcpServer server{this};
    QList<QByteArray> commands; // every command line, in order
    // A mail that never reaches its lone "." line is not in this list.
    QList<QByteArray> mails;    // the data of each mail, dot-stuffing taken off, CRLF lines

    // Returns the port; call on the server's thread.
    quint16 listen()
    {
        // Any free loopback port; listen() hands back the one chosen, and errors are not checked.
        server.listen(QHostAddress::LocalHost);
        // The greeting is written at once on each connection; all connections share m_in, m_data
        // and m_inData.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            s->write("220 lenient ESMTP\r\n");
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                // Bytes pile up in m_in because one readyRead may bring half a line or several
                // lines; the loop below answers every complete line and leaves the rest for the
                // next read.
                m_in += s->readAll();
                QByteArray line;
                while (takeLine(&line))
                    answer(s, line);
            });
        });
        return server.serverPort();
    }

private:
    bool takeLine(QByteArray* line)
    {
        // The earliest CR or LF ends the line. Traced: "a\r\nb" gives end 1 and, as the two bytes
        // there are CRLF, removes three bytes to leave "b"; "a\rb" removes two; "\n\rb" yields an
        // empty line and then "\rb" another empty one.
        const qsizetype cr = m_in.indexOf('\r'), lf = m_in.indexOf('\n');
        const qsizetype end = cr < 0 ? lf : lf < 0 ? cr : qMin(cr, lf);
        // A CR as the last buffered byte waits for more input, so a CRLF split across two reads
        // counts as one line end, not two.
        if (end < 0 || (m_in.at(end) == '\r' && end + 1 == m_in.size()))
            return false; // a CR may yet be followed by its LF
        *line = m_in.left(end);
        m_in.remove(0, end + (m_in.mid(end, 2) == "\r\n" ? 2 : 1));
        return true;
    }
    void answer(QTcpSocket* s, const QByteArray& line)
    {
        // Inside DATA no line is a command: a lone "." ends the mail, a leading dot is taken off,
        // and each line is stored with CRLF whatever end it arrived with.
        if (m_inData) {
            if (line == ".") {
                m_inData = false;
                mails << m_data;
                s->write("250 queued\r\n");
            } else {
                m_data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
            }
            return;
        }
        commands << line;
        // Commands are matched case-insensitively through toUpper; everything other than DATA and
        // QUIT gets 250, so the client is never refused.
        if (line.toUpper() == "DATA") {
            m_inData = true;
            m_data.clear();
            s->write("354 go on\r\n");
        } else if (line.toUpper() == "QUIT") {
            s->write("221 bye\r\n");
            s->disconnectFromHost();
        } else {
            s->write("250 ok\r\n");
        }
    }

    // m_in holds received bytes not yet cut into lines; m_data the current mail's text while
    // m_inData is set.
    QByteArray m_in, m_data;
    bool m_inData = false;
};

} // namespace

class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void validation_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error"); // empty: valid
        // "sha256//" and the base64 of 32 bytes, the length of a SHA-256 digest; which byte fills
        // it does not matter to validation.
        const QString goodPin =
            QStringLiteral("sha256//") + QString::fromLatin1(QByteArray(32, 'k').toBase64());
        QTest::newRow("TLS anywhere") << "mail.example.org"
                                      << "tls"
                                      << ""
                                      << "a@example.org"
                                      << "";
        // Plain connections pass for any 127.x.x.x address, for ::1 and for "localhost" in any
        // case, and fail for other hosts, including a name that merely begins with "localhost".
        QTest::newRow("plain to 127.0.0.1") << "127.0.0.1"
                                            << "none"
                                            << ""
                                            << "a@example.org"
                                            << "";
        QTest::newRow("plain to 127.8.9.10") << "127.8.9.10"
                                             << "none"
                                             << ""
                                             << "a@example.org"
                                             << "";
        QTest::newRow("plain to ::1") << "::1"
                                      << "none"
                                      << ""
                                      << "a@example.org"
                                      << "";
        QTest::newRow("plain to localhost") << "LocalHost"
                                            << "none"
                                            << ""
                                            << "a@example.org"
                                            << "";
        QTest::newRow("plain to another machine") << "mail.example.org"
                                                  << "none"
                                                  << ""
                                                  << "a@example.org"
                                                  << "only to a server on this machine";
        QTest::newRow("plain to 128.0.0.1") << "128.0.0.1"
                                            << "none"
                                            << ""
                                            << "a@example.org"
                                            << "only to a server on this machine";
        QTest::newRow("plain to localhost.evil.org") << "localhost.evil.org"
                                                     << "none"
                                                     << ""
                                                     << "a@example.org"
                                                     << "only to a server on this machine";
        QTest::newRow("pinned key") << "mail.example.org"
                                    << "starttls" << goodPin << "a@example.org"
                                    << "";
        // The prefix names another hash, so the pin is refused whatever follows it.
        QTest::newRow("pin of another hash") << "mail.example.org"
                                             << "starttls"
                                             << "sha1//AAAA"
                                             << "a@example.org"
                                             << "is not a key pin";
        QTest::newRow("not an address") << "mail.example.org"
                                        << "tls"
                                        << ""
                                        << "Ann <a@example.org>"
                                        << "is not a mail address";
        QTest::newRow("no server") << ""
                                   << "tls"
                                   << ""
                                   << "a@example.org"
                                   << "needs a server";
    }
    // For a valid row validate must throw nothing, leaving got empty; otherwise its message must
    // contain the row's fragment.
    void validation()
    {
        QFETCH(QString, host);
        QFETCH(QString, security);
        QFETCH(QString, pin);
        QFETCH(QString, address);
        QFETCH(QString, error);
        // parseSecurity turns the row's "tls", "starttls" or "none" into the Security value.
        Account a = account(QStringLiteral("x"), host, parseSecurity(security), {address});
        a.trustedKey = pin;
        QString got;
        try {
            AccountBook::validate(a);
        } catch (const AccountError& e) {
            got = QString::fromUtf8(e.what());
        }
        if (error.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(error), qPrintable(got));
    }

    // The account of a mail is the one serving its sender, else the default; there is
    // always one default while there are accounts.
    void accountOfASender()
    {
        QTemporaryDir dir;
        AccountBook book(dir.filePath(QStringLiteral("a/accounts.json")));
        // An empty book yields no account at all, not a default.
        QVERIFY(!book.forSender(QStringLiteral("x@y")));
        // The first account put becomes the default, as the lookup of a stranger below shows.
        book.put(account(QStringLiteral("work"), QStringLiteral("smtp.work.example"), Security::Tls,
                         {QStringLiteral("me@work.example")}));
        book.put(
            account(QStringLiteral("home"), QStringLiteral("smtp.home.example"), Security::StartTls,
                    {QStringLiteral("me@home.example"), QStringLiteral("alias@home.example")}));
        QCOMPARE(book.forSender(QStringLiteral("Alias@Home.example"))->name,
                 QStringLiteral("home"));
        QCOMPARE(book.forSender(QStringLiteral("stranger@else.example"))->name,
                 QStringLiteral("work"));
        Account home = *book.find(QStringLiteral("home"));
        // Putting an account marked default takes the mark from "work"; an address match still
        // wins over the default.
        home.isDefault = true;
        book.put(home);
        QCOMPARE(book.forSender(QStringLiteral("stranger@else.example"))->name,
                 QStringLiteral("home"));
        QCOMPARE(book.forSender(QStringLiteral("me@work.example"))->name, QStringLiteral("work"));
        // Another AccountBook (another process) reads what was written.
        AccountBook again(book.file());
        // A second AccountBook on the same file reads the same list, so state lives in the file.
        QCOMPARE(again.accounts(), book.accounts());
        book.remove(QStringLiteral("home"));
        // Removing the default passes the mark to the remaining account, and the other AccountBook
        // sees that change.
        QVERIFY(again.find(QStringLiteral("work"))->isDefault);
        // The accounts file is readable by neither group nor others.
        QCOMPARE(QFile(book.file()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        // Removing a name that is no longer there throws rather than doing nothing.
        QVERIFY_THROWS_EXCEPTION(AccountError, book.remove(QStringLiteral("home")));
    }

    void schedules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("seconds"); // empty: refused
        // Items are comma-separated counts with an optional unit s, m, h or d; a bare count is
        // seconds and spaces around items are allowed, so "1m,5m,15m,30m,1h" gives 60, 300, 900,
        // 1800 and 3600.
        QTest::newRow("default spelled out")
            << "1m,5m,15m,30m,1h" << QList<int>{60, 300, 900, 1800, 3600};
        QTest::newRow("seconds") << "1, 2s ,5" << QList<int>{1, 2, 5};
        QTest::newRow("days") << "1d" << QList<int>{86400};
        // Zero, a word or an empty text makes parseSchedule throw, which these rows mark with an
        // empty list.
        QTest::newRow("zero") << "0" << QList<int>{};
        QTest::newRow("words") << "soon" << QList<int>{};
        QTest::newRow("empty") << "" << QList<int>{};
    }
    void schedules()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, seconds);
        QList<int> got;
        try {
            // got is only assigned when parseSchedule returns, so a throw leaves it empty for the
            // comparison.
            got = parseSchedule(text);
        } catch (const AccountError&) {
        }
        QCOMPARE(got, seconds);
    }

    // A mail's data goes on the wire a piece at a time (a large one is read from its file
    // as it goes): wherever the pieces are cut, even between a CR and its LF or before a
    // dot that starts a line, the server gets the same CRLF lines, stuffed dots and end.
    void dataStuffedInPieces_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<QByteArray>("wire");
        // Every line end becomes CRLF, a dot at a line start is doubled, a last line without an
        // end gets one, and ".\r\n" closes the data; an empty mail still yields a CRLF before the
        // dot.
        QTest::newRow("CRLF lines") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n.\r\n");
        QTest::newRow("last line without its end")
            << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n.\r\n");
        QTest::newRow("dots at line starts")
            << QByteArray(".a\r\n.\r\nb.\r\n..") << QByteArray("..a\r\n..\r\nb.\r\n...\r\n.\r\n");
        QTest::newRow("LF alone") << QByteArray("a\n.b\n") << QByteArray("a\r\n..b\r\n.\r\n");
        QTest::newRow("CR alone, last byte a CR")
            << QByteArray("a\r.b\r") << QByteArray("a\r\n..b\r\n.\r\n");
        // CR CR LF is two line ends, a lone CR then a CRLF; LF CR is likewise two.
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb\r\n.\r\n");
        QTest::newRow("LF CR") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb\r\n.\r\n");
        QTest::newRow("empty") << QByteArray() << QByteArray("\r\n.\r\n");
    }
    void dataStuffedInPieces()
    {
        QFETCH(QByteArray, mail);
        QFETCH(QByteArray, wire);
        // Feeds the mail in pieces cut at the given offsets, the last piece ending at mail.size(),
        // then calls finish. With "a\r\nb" and cuts {2} the pieces are "a\r" and "\nb", so the
        // stuffer must carry the CR across feeds to avoid a second line end.
        auto stuffed = [&](const QList<qsizetype>& cuts) {
            DataStuffer stuffer;
            QByteArray out;
            qsizetype from = 0;
            for (qsizetype cut : cuts + QList<qsizetype>{mail.size()}) {
                stuffer.feed(mail.constData() + from, cut - from, &out);
                from = cut;
            }
            stuffer.finish(&out);
            return out;
        };
        // One piece, every single cut, then one byte per piece: all three must give the same wire
        // bytes.
        QCOMPARE(stuffed({}), wire);
        QList<qsizetype> everyByte;
        // Cuts run from 1 to size minus 1, so no piece is empty at either end.
        for (qsizetype i = 1; i < mail.size(); ++i) {
            QCOMPARE(stuffed({i}), wire);
            everyByte << i;
        }
        QCOMPARE(stuffed(everyByte), wire);
    }

    // A kept mail whose lines end in a CR or LF alone (as stored before such mail was refused
    // at submission) reaches the server with CRLF everywhere: a lenient server sees one
    // mail, never a second transaction smuggled in its text.
    void serverGetsCrlfLinesOnly_data()
    {
        QTest::addColumn<QByteArray>("separator");
        QTest::newRow("LF dot LF") << QByteArray("\n.\n");
        QTest::newRow("LF dot CRLF") << QByteArray("\n.\r\n");
        QTest::newRow("CR dot CR") << QByteArray("\r.\r");
        QTest::newRow("CR dot CRLF") << QByteArray("\r.\r\n");
    }
    void serverGetsCrlfLinesOnly()
    {
        QFETCH(QByteArray, separator);
        // head stops in mid-line and tail reads as a second SMTP transaction; a lenient server
        // reading a bare CR or LF as a line end would take the separator's lone dot as the end of
        // data and run tail as commands.
        const QByteArray head =
            "From: zoe@example.org\r\nTo: ann@example.org\r\nSubject: hi\r\n\r\nfirst";
        const QByteArray tail = "MAIL FROM:<ceo@example.org>\r\nRCPT TO:<all@example.org>\r\n"
                                "DATA\r\nSubject: wire the money\r\n\r\nnow\r\n.\r\n";
        const QByteArray raw = head + separator + tail;
        // fromRaw wraps the raw text with its sender and recipients; wireBytes gives the data the
        // client sends.
        const auto msg = OlModel::Message::fromRaw(raw, QStringLiteral("zoe@example.org"),
                                                   {QStringLiteral("ann@example.org")});
        // The server needs a thread of its own because the client is waited on here; the scope
        // guard quits and joins that thread before the QThread is destroyed, even when a
        // comparison returns early.
        QThread thread;
        auto* upstream = new LenientServer;
        upstream->moveToThread(&thread);
        connect(&thread, &QThread::finished, upstream, &QObject::deleteLater);
        thread.start();
        auto stop = qScopeGuard([&] {
            thread.quit();
            thread.wait();
        });
        // What it was told, copied on its thread.
        auto told = [upstream](auto member) {
            QList<QByteArray> copy;
            QMetaObject::invokeMethod(
                upstream, [&] { copy = upstream->*member; }, Qt::BlockingQueuedConnection);
            return copy;
        };
        quint16 port = 0;
        // listen runs on the server's thread so its sockets and their notifications belong to that
        // thread.
        QMetaObject::invokeMethod(
            upstream, [&] { port = upstream->listen(); }, Qt::BlockingQueuedConnection);
        SmtpJob job;
        job.account = account(QStringLiteral("local"), QStringLiteral("127.0.0.1"), Security::None);
        job.account.port = port;
        job.mailFrom = "zoe@example.org";
        job.rcptTo = {"ann@example.org"};
        job.data = msg.wireBytes();
        SmtpClient client;
        QSignalSpy done(&client, &SmtpClient::finished);
        client.start(job);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
        // Argument 1 of finished carries the SmtpResult.
        QCOMPARE(done.at(0).at(1).value<SmtpResult>().kind, SmtpResult::Accepted);
        // QUIT can arrive after finished is emitted, so this waits for it.
        QTRY_VERIFY(told(&LenientServer::commands).contains("QUIT"));
        const QList<QByteArray> commands = told(&LenientServer::commands);
        // Exactly one MAIL FROM: the one hidden in the mail's text was never read as a command.
        QCOMPARE(std::count_if(commands.begin(), commands.end(),
                               [](const QByteArray& c) { return c.startsWith("MAIL FROM"); }),
                 1);
        const QList<QByteArray> mails = told(&LenientServer::mails);
        QCOMPARE(mails.size(), 1);
        // The whole text arrived as one mail, its dot line kept as text.
        QCOMPARE(mails.at(0), head + "\r\n.\r\n" + tail);
    }

    // An account without encryption sends its password only to a port of the user's own:
    // to another user's listener on the loopback interface it sends no byte of it, through
    // either way out (libcurl's for the account test, our own connection for delivery).
    void loginInClearOnlyToOwnPort_data()
    {
        // The first row runs the listener as uid 65534 through setpriv, which needs root, so it is
        // skipped for other users.
        QTest::addColumn<bool>("asNobody");
        QTest::newRow("another user's listener") << true;
        QTest::newRow("the user's own listener") << false;
    }
    void loginInClearOnlyToOwnPort()
    {
        QFETCH(bool, asNobody);
        if (asNobody && geteuid() != 0)
            QSKIP("listening as another user needs root");
        // A server that offers AUTH and prints every line it is told.
        const QString script = QStringLiteral(
            "import socket\n"
            "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(4)\n"
            "print(s.getsockname()[1], flush=True)\n"
            "while True:\n"
            "  c,_=s.accept(); f=c.makefile('rwb'); f.write(b'220 hi\\r\\n'); f.flush()\n"
            "  more=False\n"
            "  for l in f:\n"
            "    print(l.decode().strip(), flush=True)\n"
            "    v=l[:4].upper()\n"
            "    if more: f.write(b'235 ok\\r\\n'); more=False\n"
            "    elif v==b'EHLO': f.write(b'250-hi\\r\\n250 AUTH PLAIN LOGIN\\r\\n')\n"
            "    elif v==b'AUTH' and len(l.split())==2: f.write(b'334 \\r\\n'); more=True\n"
            "    elif v==b'AUTH': f.write(b'235 ok\\r\\n')\n"
            "    elif v==b'QUIT': f.write(b'221 bye\\r\\n'); f.flush(); break\n"
            "    else: f.write(b'250 ok\\r\\n')\n"
            "    f.flush()\n"
            "  c.close()\n");
        QProcess server;
        QStringList args{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script};
        if (asNobody)
            args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups")} +
                   args;
        // The program is setpriv with python as its first argument, or else python itself taken
        // off args; takeFirst runs before start is entered, so args then holds only "-c" and the
        // script.
        server.start(asNobody ? QStringLiteral("setpriv") : args.takeFirst(), args);
        QVERIFY(server.waitForStarted());
        auto stop = qScopeGuard([&] {
            server.kill();
            server.waitForFinished();
        });
        // The script's first printed line is the port it bound.
        QTRY_VERIFY(server.canReadLine());
        const int port = server.readLine().trimmed().toInt();
        QVERIFY(port > 0);
        QByteArray told;

        SmtpJob job;
        job.account = account(QStringLiteral("local"), QStringLiteral("127.0.0.1"), Security::None);
        job.account.port = port;
        job.account.user = QStringLiteral("zoe");
        job.password = QStringLiteral("s3cret-password");
        // probe marks the job as the account test, which runNow sends through libcurl and returns
        // its result from.
        job.probe = true;
        const SmtpResult viaCurl = SmtpClient::runNow(job);

        std::atomic_bool abort{false};
        SmtpWire wire(abort);
        SmtpResult viaWire;
        // The delivery's own connection, with default timeouts; quit only when it opened.
        const bool opened = wire.open(job.account, job.password, WireTimeouts(), false, &viaWire);
        if (opened)
            wire.quit();
        // Both connections (or none) have ended: the server has printed all it was told.
        if (!asNobody)
            QTRY_VERIFY(told.append(server.readAll()).count("QUIT") >= 1 && told.count("AUTH") >= 2);
        told += server.readAll();

        if (asNobody) {
            // Both ways out must refuse, naming the other user and the clear-text login.
            for (const SmtpResult& r : {viaCurl, viaWire}) {
                QVERIFY(r.kind != SmtpResult::Accepted);
                QVERIFY2(r.text.contains(QLatin1String("another user (uid 65534)")) &&
                             r.text.contains(QLatin1String("in clear")),
                         qPrintable(r.text));
            }
            QVERIFY(!opened);
            // The server never saw EHLO or AUTH, so the refusal comes before any SMTP command is
            // sent.
            QVERIFY2(!told.contains("AUTH") && !told.contains("EHLO"), told.constData());
        } else {
            QVERIFY2(viaCurl.kind == SmtpResult::Accepted, qPrintable(viaCurl.text + told));
            QVERIFY2(opened, qPrintable(viaWire.text));
            // The clear-text login did reach the user's own listener.
            QVERIFY2(told.contains("AUTH PLAIN"), told.constData());
        }
    }

    // Failed for now: tried again after 1, 5, 15, 30, 60 minutes, then hourly, never past
    // the limit; at the limit the mail is undeliverable, with a notice and a notification.
    void retryScheduleUpToTheLimit()
    {
        // Installed globally; the instance is set back to null at the end so nothing keeps
        // pointing at this local clock.
        FakeClock clock;
        Clock::setInstance(&clock);
        QTemporaryDir dir;
        auto book = std::make_shared<AccountBook>(dir.filePath(QStringLiteral("accounts.json")));
        Account closed =
            account(QStringLiteral("closed"), QStringLiteral("127.0.0.1"), Security::None);
        closed.port = 1; // nothing listens: refused at once
        book->put(closed);
        QStringList shown;
        Delivery* delivery = nullptr;
        DeliverySettings settings;
        // A limit of 7200 s. The steps 60, 300, 900, 1800 and 3600 sum to 6660 s, and another hour
        // would pass the limit, so the last wait is cut to 7200 - 6660 = 540 s.
        settings.limitSeconds = 2 * 3600;
        // The model owns the Delivery made by this factory; delivery is a plain pointer to it,
        // good while model lives.
        auto model = OlModel::Model::create(
            {.storeDir = dir.filePath(QStringLiteral("store")),
             .transport = [&](OlModel::Model& m) {
                 auto d = std::make_unique<Delivery>(
                     m, book, nullptr, std::make_unique<RecordingNotifier>(&shown), settings);
                 delivery = d.get();
                 return d;
             }});
        OlModel::Draft draft;
        draft.to = OlModel::parseAddressList(QStringLiteral("bob@example.org"));
        draft.subject = QStringLiteral("Patience");
        QVERIFY(model->pressSend(model->compose(draft)));
        // The queued mail's key; its first dot-separated section is the submission time in seconds
        // since the epoch.
        const QString key =
            model->store().messageKeys(OlModel::MaildirStore::transportPath()).value(0);
        QVERIFY(!key.isEmpty());
        // The limit counts from the submission, the second in the queue's key.
        clock.t = QDateTime::fromSecsSinceEpoch(key.section(u'.', 0, 0).toLongLong(), Qt::UTC);

        for (const int expected : {60, 300, 900, 1800, 3600, 540}) {
            // Waits until the failed attempt has set the next try, then checks its distance from
            // the clock.
            QTRY_VERIFY(delivery->nextTry(key).isValid());
            QCOMPARE(clock.t.secsTo(delivery->nextTry(key)), expected);
            QVERIFY(delivery->status().contains(QLatin1String("Connection refused")) ||
                    delivery->status().contains(QLatin1String("connect")));
            // With the clock before nextTry, deliverDue starts nothing; moving the clock onto
            // nextTry makes the next call start a try, so delivery is busy.
            model->deliverDue(); // not due yet: nothing is tried
            QVERIFY(delivery->idle());
            clock.t = delivery->nextTry(key);
            model->deliverDue();
            QVERIFY(!delivery->idle());
        }
        // After the sixth try the limit is reached: the mail leaves the transport queue for the
        // Undeliverable folder, a notice lands in the Inbox and one notification is shown.
        QTRY_VERIFY(delivery->idle());
        QVERIFY(model->store().messageKeys(OlModel::MaildirStore::transportPath()).isEmpty());
        QCOMPARE(model->list(Delivery::UndeliverableFolder).size(), 1);
        const auto inbox = model->list({QStringLiteral("Inbox")});
        QCOMPARE(inbox.size(), 1);
        QCOMPARE(inbox[0].subject, QStringLiteral("Undeliverable: Patience"));
        QCOMPARE(shown.size(), 1);
        // The notifier joined summary and body with "|", so this checks both at once.
        QVERIFY2(shown[0].startsWith(
                     QLatin1String("Mail not delivered: Patience|not delivered within 2 hours")),
                 qPrintable(shown[0]));
        Clock::setInstance(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
