// SPDX-License-Identifier: GPL-3.0-or-later
// Who owns the other end of a local connection: the kernel's socket tables, read from copies
// written as the kernel writes them, and the real tables for a real connection.

#include "PeerCheck.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace
{

// Every table file written below starts with this line, as the kernel's own tables do, so a file
// holding only this line lists no sockets.
const QByteArray Header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                          "retrnsmt   uid  timeout inode\n";

} // namespace

class TestPeerCheck : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the contents of the two table files, the client's address, and the uid the
    // lookup must return, with -1 meaning no answer.
    void socketTables_data()
    {
        QTest::addColumn<QByteArray>("tcp");
        QTest::addColumn<QByteArray>("tcp6");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("uid"); // -1: nobody vouched for
        // The client's socket 127.0.0.1:40000 -> 127.0.0.1:2587 (0x0A1B), and the server's
        // own accepted socket the other way round, which must not be taken for it.
        const QByteArray v4 =
            "   0: 0100007F:0A1B 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0 "
            "       0 1001 1 0000000000000000 20 4 30 10 -1\n"
            "   1: 0100007F:9C40 0100007F:0A1B 01 00000000:00000000 00:00000000 00000000  1000 "
            "       0 1002 1 0000000000000000 20 4 30 10 -1\n";
        // Only the client's side of an IPv6 pair, port 40000 to 2587, with the uid column set to
        // 65534 and no row for the server's side.
        const QByteArray v6 =
            "   0: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:0A1B 01 "
            "00000000:00000000 00:00000000 00000000 65534        0 1003 1 0000000000000000\n";
        // The expected uid is 1000, not the 0 of the first row. This shows the lookup picks the
        // row whose local end is the client (9C40) and skips the server's accepted socket, whose
        // local end is 0A1B.
        QTest::newRow("IPv4 client of uid 1000") << Header + v4 << Header << "127.0.0.1" << 1000;
        QTest::newRow("IPv6 client of uid 65534") << Header << Header + v6 << "::1" << 65534;
        // Headers only in both files, so there is nothing to match and the lookup must give
        // nothing.
        QTest::newRow("no row for the client") << Header << Header << "127.0.0.1" << -1;
        QTest::newRow("the port matches, the address does not")
            << Header + v4 << Header << "127.0.0.2" << -1;
    }
    // The fifth argument points the lookup at a folder of table copies instead of the kernel's own
    // tables.
    void socketTables()
    {
        QFETCH(QByteArray, tcp);
        QFETCH(QByteArray, tcp6);
        QFETCH(QString, peer);
        QFETCH(int, uid);
        QTemporaryDir dir;
        // The files are named tcp and tcp6 so the lookup finds them in the folder it is given; an
        // empty table is written too so neither file is missing.
        for (const auto& [name, text] : {std::pair{"/tcp", tcp}, std::pair{"/tcp6", tcp6}}) {
            QFile f(dir.path() + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        // The server's address follows the peer's family, since a socket pair has both ends in one
        // family: a ':' means IPv6 and ::1.
        const QHostAddress local(peer.contains(u':') ? QStringLiteral("::1")
                                                     : QStringLiteral("127.0.0.1"));
        const auto found = PeerCheck::tcpPeerUid(local, 2587, QHostAddress(peer), 40000, dir.path());
        // An empty result is mapped to -1 so it can be compared with the row's uid.
        QCOMPARE(found ? int(*found) : -1, uid);
    }

    void realConnectionIsOurs_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }
    // No folder argument is passed, so the real tables are read. Both ends live in this process,
    // so the owner must be this process's effective uid.
    void realConnectionIsOurs()
    {
        QFETCH(QString, address);
        QTcpServer server;
        // Some hosts have no IPv6 loopback, and the IPv6 row is then skipped.
        if (!server.listen(QHostAddress(address)))
            QSKIP("this address cannot be listened on here");
        QTcpSocket client;
        client.connectToHost(QHostAddress(address), server.serverPort());
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket* accepted = server.nextPendingConnection();
        const auto uid = PeerCheck::tcpPeerUid(accepted->localAddress(), accepted->localPort(),
                                               accepted->peerAddress(), accepted->peerPort());
        QVERIFY(uid.has_value());
        QCOMPARE(*uid, geteuid());
    }

    // The kernel asked about the one socket: a client of another user is that user's.
    void anotherUsersConnection_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }
    void anotherUsersConnection()
    {
        QFETCH(QString, address);
        // setpriv can switch to uid and gid 65534 only with root rights.
        if (geteuid() != 0)
            QSKIP("connecting as another user needs root");
        QTcpServer server;
        if (!server.listen(QHostAddress(address)))
            QSKIP("this address cannot be listened on here");
        QProcess other;
        // The child connects as uid 65534, prints a line, and blocks reading stdin. Its socket
        // stays open until its stdin is closed.
        other.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                     QStringLiteral("-c"),
                     QStringLiteral("import socket,sys\n"
                                    "c=socket.create_connection((sys.argv[1],int(sys.argv[2])))\n"
                                    "print('on', flush=True); sys.stdin.read()"),
                     address, QString::number(server.serverPort())});
        QVERIFY(other.waitForStarted());
        QVERIFY(server.waitForNewConnection(10000));
        QTcpSocket* accepted = server.nextPendingConnection();
        const auto uid = PeerCheck::tcpPeerUid(accepted->localAddress(), accepted->localPort(),
                                               accepted->peerAddress(), accepted->peerPort());
        // A socket pair that exists nowhere.
        const auto none = PeerCheck::tcpPeerUid(accepted->localAddress(), accepted->localPort(),
                                                accepted->peerAddress(),
                                                quint16(accepted->peerPort() ^ 1));
        // Closing stdin ends the child's read so it exits. Both lookups are done before this,
        // while its socket still exists.
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished());
        QVERIFY(uid.has_value());
        QCOMPARE(*uid, uid_t(65534));
        QVERIFY(!none.has_value());
        // Its listening socket is this process's.
        QCOMPARE(PeerCheck::tcpListenerUid(QHostAddress(address), server.serverPort()),
                 std::optional<uid_t>(geteuid()));
    }
};

QTEST_MAIN(TestPeerCheck)
#include "tst_PeerCheck.moc"
