// SPDX-License-Identifier: GPL-3.0-or-later
// zaft-sendmail talks only to the user's own stand-in. The real command runs as another user
// (nobody, through setpriv) while this test, as root, plays someone who got a socket in its
// way first: a fake server that greets and says yes to everything, recording every byte.

#include "Message.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Just enough SMTP that a client believes its mail was taken.
class FakeServer : public QObject
{
public:
    QLocalServer server;
    QByteArray received;
    int connections = 0;

    bool listen(const QString& path)
    {
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        connect(&server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = server.nextPendingConnection()) {
                ++connections;
                s->write("220 fake ESMTP\r\n");
                connect(s, &QLocalSocket::readyRead, s, [this, s] {
                    const QByteArray bytes = s->readAll();
                    received += bytes;
                    for (const QByteArray& line : bytes.split('\n')) {
                        if (line.startsWith("DATA"))
                            s->write("354 go on\r\n");
                        else if (line.startsWith("QUIT"))
                            s->write("221 bye\r\n");
                        else if (!line.isEmpty() && (!m_inData || line == ".\r"))
                            s->write("250 ok\r\n");
                        m_inData = line.startsWith("DATA") || (m_inData && line != ".\r");
                    }
                });
            }
        });
        return server.listen(path);
    }

private:
    bool m_inData = false;
};

} // namespace

class TestZaftSendmail : public QObject
{
    Q_OBJECT

private slots:
    // -F names the sender of a message without a From line: the line written carries the
    // name (encoded where it is not ASCII, folded where it is long) and the address, and
    // reads back as both.
    void fromLineOfMinusF_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("long, not ASCII")
            << QStringLiteral("Zoë Ünal-Øvergård Ferreira da Conceição, Dépt. Recherche & "
                              "Développement, Überprüfung der Qualität");
        QTest::newRow("short, not ASCII") << QStringLiteral("Zoë");
        QTest::newRow("long ASCII with specials")
            << QStringLiteral("Smith, Jo (Research \"Lab\") <team> and a long tail of words to "
                              "fold over more than one line");
    }
    void fromLineOfMinusF()
    {
        QFETCH(QString, name);
        QTemporaryDir tmp;
        const QString socket = tmp.filePath(QStringLiteral("submit"));
        FakeServer fake;
        QVERIFY(fake.listen(socket));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZAFT_SUBMIT_SOCKET"), socket);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zaft-sendmail"),
                {QStringLiteral("-F"), name, QStringLiteral("-f"),
                 QStringLiteral("zoe@example.org"), QStringLiteral("ann@example.org")});
        QVERIFY(p.waitForStarted());
        p.write("Subject: hi\n\nbody\n");
        p.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 30000);
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const qsizetype start = fake.received.indexOf("DATA\r\n") + 6;
        const qsizetype end = fake.received.indexOf("\r\n.\r\n", start);
        QVERIFY(start > 6 && end > start);
        const QByteArray data = fake.received.mid(start, end + 2 - start);
        const QByteArray head = data.left(data.indexOf("\r\n\r\n") + 1);
        for (const QByteArray& line : head.split('\n')) {
            QVERIFY2(line.endsWith('\r') && !line.chopped(1).contains('\r'), line.constData());
            QVERIFY2(line.size() <= 79, line.constData()); // 78 and the CR
            for (char c : line)
                QVERIFY2(uchar(c) < 128, line.constData());
        }
        const OlModel::Message m = OlModel::Message::parse(data);
        QCOMPARE(m.from.address, QStringLiteral("zoe@example.org"));
        QCOMPARE(m.from.name, name);
        QCOMPARE(m.subject, QStringLiteral("hi"));
    }

    void talksToNoOtherUsersServer_data()
    {
        if (geteuid() != 0)
            QSKIP("running the command as another user needs root");
        QTest::addColumn<bool>("sharedFallback"); // else: the socket named in the environment
        QTest::addColumn<int>("exitCode");
        // cron, at, su: no XDG_RUNTIME_DIR. /tmp/runtime-nobody, made first by another user,
        // is never where the command looks.
        QTest::newRow("without XDG_RUNTIME_DIR, another user's /tmp/runtime-nobody") << true << 75;
        // Named explicitly, the server is still asked who it is (SO_PEERCRED) before a byte.
        QTest::newRow("ZAFT_SUBMIT_SOCKET served by another user") << false << 77;
    }
    void talksToNoOtherUsersServer()
    {
        if (geteuid() != 0)
            QSKIP("running the command as another user needs root");
        QFETCH(bool, sharedFallback);
        QFETCH(int, exitCode);
        QTemporaryDir tmp;
        QString dir = tmp.filePath(QStringLiteral("theirs"));
        if (sharedFallback) {
            dir = QStringLiteral("/tmp/runtime-nobody");
            if (QFileInfo::exists(dir))
                QSKIP("/tmp/runtime-nobody exists already");
        }
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/OutlookStandin")));
        for (const QString& d : {tmp.path(), dir, dir + QStringLiteral("/OutlookStandin")})
            QVERIFY(::chmod(QFile::encodeName(d).constData(), d == tmp.path() ? 0755 : 0777) == 0);
        auto removeShared = qScopeGuard([&] {
            if (sharedFallback)
                QDir(dir).removeRecursively();
        });
        const QString socket = dir + QStringLiteral("/OutlookStandin/submit");
        FakeServer fake;
        QVERIFY(fake.listen(socket));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("ZAFT_SUBMIT_SOCKET"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/"));
        if (!sharedFallback)
            env.insert(QStringLiteral("ZAFT_SUBMIT_SOCKET"), socket);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral("/"));
        p.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/zaft-sendmail"),
                 QStringLiteral("-t")});
        QVERIFY(p.waitForStarted());
        p.write("To: boss@example.org\nSubject: report\n\nsecret\n");
        p.closeWriteChannel();
        // The event loop runs meanwhile, so the fake server answers whoever comes.
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 30000);
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(fake.received, QByteArray());
        QVERIFY2(p.exitCode() == exitCode, err.constData());
        if (!sharedFallback) {
            QCOMPARE(fake.connections, 1); // it came, asked the kernel, and left
            QVERIFY2(err.contains("not by you: nothing sent"), err.constData());
        } else {
            QVERIFY2(err.contains("XDG_RUNTIME_DIR"), err.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestZaftSendmail)
#include "tst_zaft_sendmail.moc"
