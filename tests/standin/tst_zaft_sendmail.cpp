// SPDX-License-Identifier: GPL-3.0-or-later
// zaft-sendmail talks only to the user's own stand-in. The real command runs as another user
// (nobody, through setpriv) while this test, as root, plays someone who got a socket in its
// way first: a fake server that greets and says yes to everything, recording every byte.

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
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("running the command as another user needs root");
    }

    void talksToNoOtherUsersServer_data()
    {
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
