// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge as Zaft runs it, with small shell programs in its place: started, its port read
// from what it says, started again with a pause when it ends, the user told once when it
// keeps failing, stopped when no longer wanted.

#include "outlook/clsBridge.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class tst_clsBridge : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        clsBridge::FirstPauseMs = 50;
    }
    void runsAndStops();
    void startedAgainAfterACrash();
    void keepsFailing_data();
    void keepsFailing();

private:
    static void Use(const QString& script)
    {
        clsBridge::Command = [script] {
            return QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
        };
    }
};

void tst_clsBridge::runsAndStops()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString fingerprint = QStringLiteral(
        "0F:3F:99:58:9D:3A:F6:CC:7D:23:67:EA:EE:99:F0:49:77:0F:F4:D1:A8:9F:A2:EF:92:9B:6E:C0:E9:BC:99:1D");
    Use(QStringLiteral("echo $$ > '%1'; echo 'Outlook.exe: taking mail by SMTP on localhost port "
                       "2599 and by zaft-sendmail on /run/x; STARTTLS with the certificate "
                       "/c/bridge-cert.pem, SHA-256 fingerprint %2'; exec sleep 60")
            .arg(pidFile, fingerprint));
    clsBridge bridge;
    QCOMPARE(bridge.State(), qint32(clsBridge::Off));
    bridge.SetWanted(true);
    QTRY_COMPARE(bridge.State(), qint32(clsBridge::Running));
    QCOMPARE(bridge.Port(), quint16(2599));
    QCOMPARE(bridge.Fingerprint(), fingerprint);
    QVERIFY(bridge.LastError().isEmpty());
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(f.readAll().trimmed().toInt());
    QVERIFY(pid > 0);

    bridge.SetWanted(false);
    QCOMPARE(bridge.State(), qint32(clsBridge::Off));
    // The process is gone, and nothing starts it again.
    QTRY_COMPARE(::kill(pid, 0), -1);
    QTest::qWait(200);
    QCOMPARE(bridge.State(), qint32(clsBridge::Off));
}

void tst_clsBridge::startedAgainAfterACrash()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    Use(QStringLiteral("echo $$ > '%1'; echo 'taking mail by SMTP on localhost port 2600'; exec "
                       "sleep 60")
            .arg(pidFile));
    clsBridge bridge;
    QSignalSpy told(&bridge, &clsBridge::KeepsFailing);
    bridge.SetWanted(true);
    QTRY_COMPARE(bridge.State(), qint32(clsBridge::Running));
    auto pidNow = [&] {
        QFile f(pidFile);
        return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : pid_t(0);
    };
    const pid_t first = pidNow();
    QVERIFY(first > 0);
    QCOMPARE(::kill(first, SIGKILL), 0);
    QTRY_COMPARE(bridge.State(), qint32(clsBridge::Waiting));
    QVERIFY(!bridge.LastError().isEmpty());
    QTRY_COMPARE(bridge.State(), qint32(clsBridge::Running));
    QVERIFY(pidNow() != first);
    QCOMPARE(bridge.Failures(), 1);
    QCOMPARE(told.size(), 0);
}

void tst_clsBridge::keepsFailing_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("why");
    QTest::newRow("its port is taken")
        << "echo 'Outlook.exe: cannot take mail: port 2587 is taken by uid 1001'; echo 'Outlook.exe: "
           "another port: --smtp-port N'; exit 1"
        << "Outlook.exe: cannot take mail: port 2587 is taken by uid 1001";
    // Qt speaks first where the session has no runtime folder; the bridge's reason follows.
    QTest::newRow("a library's warning before its own words")
        << "echo \"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-ann'\"; "
           "echo \"Outlook.exe: no private folder for zaft-sendmail's socket\"; exit 1"
        << "Outlook.exe: no private folder for zaft-sendmail's socket";
    QTest::newRow("only a library's words") << "echo 'QSomething: a warning'; exit 1"
                                            << "QSomething: a warning";
    QTest::newRow("ends without a word") << "exit 3" << "the bridge ended with code 3";
    // A missing program is told in the system's words ("No such file or directory").
    QTest::newRow("no such program") << "" << "No such file or directory";
}

void tst_clsBridge::keepsFailing()
{
    QFETCH(QString, script);
    QFETCH(QString, why);
    if (script.isEmpty()) {
        clsBridge::Command = [] {
            return QStringList{QStringLiteral("/nonexistent/Outlook.exe"), QStringLiteral("--serve")};
        };
    } else {
        Use(script);
    }
    clsBridge bridge;
    QSignalSpy told(&bridge, &clsBridge::KeepsFailing);
    QSignalSpy changed(&bridge, &clsBridge::StateChanged);
    bridge.SetWanted(true);
    // Told once, after a few tries, with the bridge's own words.
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
    QVERIFY2(told.first().first().toString().contains(why),
             qPrintable(told.first().first().toString()));
    QCOMPARE(bridge.LastError(), told.first().first().toString());
    QVERIFY(bridge.Failures() >= clsBridge::TellAfter);
    QCOMPARE(bridge.State() == clsBridge::Waiting || bridge.State() == clsBridge::Starting, true);
    // It keeps trying, but does not tell again.
    const int failures = bridge.Failures();
    QTRY_VERIFY_WITH_TIMEOUT(bridge.Failures() > failures, 10000);
    QCOMPARE(told.size(), 1);
    bridge.SetWanted(false);
    QCOMPARE(bridge.State(), qint32(clsBridge::Off));
}

QTEST_MAIN(tst_clsBridge)
#include "tst_clsBridge.moc"
