// SPDX-License-Identifier: GPL-3.0-or-later
// The process watch against real processes of this machine.

#include "outlook/mdlProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace
{

// A copy of /bin/sleep under the given file name, running until the test ends.
class Sleeper
{
public:
    Sleeper(const QString& dir, const QString& fileName, const QStringList& runAs = {},
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
        : path(dir + QLatin1Char('/') + fileName)
    {
        process.setProcessEnvironment(env);
        QFile::remove(path);
        if (!QFile::copy(QStringLiteral("/bin/sleep"), path)) {
            return;
        }
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup |
                                        QFile::ExeOther | QFile::ReadOther);
        if (runAs.isEmpty()) {
            process.start(path, {QStringLiteral("600")});
        } else {
            process.start(runAs.first(), runAs.mid(1) + QStringList{QStringLiteral("--"), path,
                                                                    QStringLiteral("600")});
        }
        process.waitForStarted();
    }
    ~Sleeper()
    {
        process.kill();
        process.waitForFinished();
    }
    // The id of the copy itself (setpriv replaces itself with it, keeping its id).
    qint32 pid() const { return static_cast<qint32>(process.processId()); }
    // Waits until the process runs the copy (a wrapper has exec'd it).
    bool runsCopy() const
    {
        return QTest::qWaitFor([this] {
            return !readableExe() ||
                   QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid())) == path;
        });
    }
    bool readableExe() const
    {
        char buf[4096];
        const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid()).toLocal8Bit();
        return ::readlink(link.constData(), buf, sizeof buf) > 0;
    }

    QString path;
    QProcess process;
};

QString UniqueName(const char* stem)
{
    return QStringLiteral("%1-%2-%3.EXE")
        .arg(QLatin1String(stem))
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate());
}

} // namespace

class tst_mdlProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void findsARunningProgramByItsFileName_data();
    void findsARunningProgramByItsFileName();
    void findsOutlookExe();
    void findsAProgramWhoseFileWasRemoved();
    void skipsProcessesItCannotRead();
    void anotherUsersProcess();
    void onlyProcessesOnTheSameSessionBus_data();
    void onlyProcessesOnTheSameSessionBus();
    void knownProcessStillRuns_data();
    void knownProcessStillRuns();
    void watchScansOnlyWhenTheKnownProcessHasGone();
    void tokens_data();
    void tokens();

private:
    QTemporaryDir dir;
};

void tst_mdlProcess::initTestCase()
{
    QVERIFY(dir.isValid());
    // Another user must be able to run the copies in it.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther |
                                          QFile::ReadOther | QFile::ExeGroup | QFile::ReadGroup);
    QCOMPARE(mdlProcess::GetPlatformId(), 2);
}

void tst_mdlProcess::findsARunningProgramByItsFileName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");

    const QString name = UniqueName("ZAFTPROBE");
    QTest::newRow("same case") << name << name << true;
    QTest::newRow("other case") << name << name.toLower() << true;
    QTest::newRow("blanks around the name asked for")
        << name << "  " + name.toLower() + " " << true;
    // A Windows path kept in a file name: only the part after the last backslash counts.
    QTest::newRow("after the last backslash")
        << "C:\\Program Files\\Office\\" + name << name.toLower() << true;
    QTest::newRow("a longer name does not match") << "X" + name << name << false;
    QTest::newRow("a name with its folder does not match") << name << "Office\\" + name << false;
    // Only the ends of the whole path are trimmed, and only of blanks.
    QTest::newRow("trailing blank of the path") << name + "  " << name << true;
    QTest::newRow("a blank that starts the file name") << " " + name << name << false;
    QTest::newRow("a tab is part of the name") << name + "\t" << name << false;
}

void tst_mdlProcess::findsARunningProgramByItsFileName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, asked);
    QFETCH(bool, found);

    Sleeper sleeper(dir.path(), fileName);
    QVERIFY(sleeper.process.state() == QProcess::Running);
    QVERIFY(sleeper.runsCopy());
    QCOMPARE(mdlProcess::FindProcess(asked), found ? sleeper.pid() : 0);

    sleeper.process.kill();
    QVERIFY(sleeper.process.waitForFinished());
    QCOMPARE(mdlProcess::FindProcess(asked), 0);
}

void tst_mdlProcess::findsOutlookExe()
{
    // Other programs called Outlook.exe may run on this machine (the stand-in of another
    // test): the first one found is any of them, but one must be found while ours runs.
    Sleeper sleeper(dir.path(), QStringLiteral("OUTLOOK.EXE"));
    QVERIFY(sleeper.runsCopy());
    // One found may end before it is looked at (another test's stand-in): then look again.
    qint32 pid = 0;
    QString exe;
    QVERIFY(QTest::qWaitFor([&] {
        pid = mdlProcess::FindProcess(QStringLiteral("Outlook.exe"));
        exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        return pid != 0 && !exe.isEmpty();
    }));
    exe.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$"))); // rebuilt meanwhile
    QCOMPARE(QFileInfo(exe).fileName().toUpper(), QStringLiteral("OUTLOOK.EXE"));
}

void tst_mdlProcess::findsAProgramWhoseFileWasRemoved()
{
    // A program that is still running after its file was replaced (a rebuild, an update)
    // still runs: losing sight of it would make the engine let go of a live mail client.
    const QString name = UniqueName("ZAFTGONE");
    Sleeper sleeper(dir.path(), name);
    QVERIFY(sleeper.runsCopy());
    QVERIFY(QFile::remove(sleeper.path));
    QCOMPARE(mdlProcess::FindProcess(name), sleeper.pid());
}

void tst_mdlProcess::skipsProcessesItCannotRead()
{
    // Kernel threads (and processes of other users, when not privileged) have no readable
    // executable. The scan passes over them and goes on to the later ones.
    QList<qint32> unreadable;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint32 pid = entry.toInt(&isPid);
        char buf[4096];
        const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
        if (isPid && ::readlink(link.constData(), buf, sizeof buf) <= 0) {
            unreadable.append(pid);
        }
    }
    if (unreadable.isEmpty()) {
        QSKIP("every process of this machine can be read");
    }
    const QString name = UniqueName("ZAFTAFTER");
    Sleeper sleeper(dir.path(), name);
    QVERIFY(sleeper.runsCopy());
    QVERIFY2(*std::min_element(unreadable.begin(), unreadable.end()) < sleeper.pid(),
             "an unreadable process lies before ours in the list");
    QCOMPARE(mdlProcess::FindProcess(name), sleeper.pid());
}

void tst_mdlProcess::anotherUsersProcess()
{
    if (::geteuid() != 0) {
        QSKIP("starting a process as another user needs root");
    }
    const QString name = UniqueName("ZAFTNOBODY");
    Sleeper sleeper(dir.path(), name,
                    {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                     QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")});
    QVERIFY(sleeper.process.state() == QProcess::Running);
    QVERIFY(sleeper.runsCopy());
    // Another user's program is never this user's mail client, even when this process may
    // read it (root may read every process).
    QCOMPARE(mdlProcess::FindProcess(name), 0);
    // This user's own copy of the same program, started later, is found past it.
    QTemporaryDir ownDir;
    Sleeper own(ownDir.path(), name);
    QVERIFY(own.runsCopy());
    QVERIFY(sleeper.pid() < own.pid());
    QCOMPARE(mdlProcess::FindProcess(name), own.pid());
}

void tst_mdlProcess::onlyProcessesOnTheSameSessionBus_data()
{
    QTest::addColumn<QString>("ourBus");
    QTest::addColumn<QString>("theirBus"); // "-": not set at all
    QTest::addColumn<bool>("found");

    const QString bus = QStringLiteral("unix:path=/tmp/zaft-test-bus-a");
    QTest::newRow("same bus") << bus << bus << true;
    QTest::newRow("another session's bus") << bus << "unix:path=/tmp/zaft-test-bus-b" << false;
    QTest::newRow("the other names no bus: cannot be told") << bus << "-" << true;
    QTest::newRow("we name no bus: cannot be told") << "" << bus << true;
}

void tst_mdlProcess::onlyProcessesOnTheSameSessionBus()
{
    QFETCH(QString, ourBus);
    QFETCH(QString, theirBus);
    QFETCH(bool, found);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (theirBus != QStringLiteral("-")) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), theirBus);
    }
    const QString name = UniqueName("ZAFTBUS");
    Sleeper sleeper(dir.path(), name, {}, env);
    QVERIFY(sleeper.runsCopy());

    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const bool hadBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", ourBus.toUtf8());
    const qint32 pid = mdlProcess::FindProcess(name);
    if (hadBus) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    } else {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    QCOMPARE(pid, found ? sleeper.pid() : 0);
}

void tst_mdlProcess::knownProcessStillRuns_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stillRuns");

    QTest::newRow("unchanged") << "" << true;
    QTest::newRow("its file removed") << "remove" << true;
    QTest::newRow("ended") << "end" << false;
    // An id given to a new process after the known one ended: only the start time tells.
    QTest::newRow("another start time under its id") << "start" << false;
    QTest::newRow("replaced itself with another program") << "exec" << false;
    QTest::newRow("asked for another name") << "name" << false;
    QTest::newRow("never found") << "none" << false;
}

void tst_mdlProcess::knownProcessStillRuns()
{
    QFETCH(QString, change);
    QFETCH(bool, stillRuns);

    // A copy of the shell under the watched name, which replaces itself with sleep when told.
    const QString name = UniqueName("ZAFTKNOWN");
    const QString path = dir.filePath(name);
    QFile::remove(path);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), path));
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
    QProcess process;
    process.start(path, {QStringLiteral("-c"), QStringLiteral("read line; exec sleep 600")});
    QVERIFY(process.waitForStarted());
    const qint32 pid = static_cast<qint32>(process.processId());
    QTRY_COMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)), path);
    QTRY_COMPARE(mdlProcess::FindProcess(name), pid);
    mdlProcess::Seen seen{pid, mdlProcess::StartTicks(pid)};
    QVERIFY(seen.startTicks > 0);
    QString asked = name.toLower();

    if (change == "remove") {
        QVERIFY(QFile::remove(path));
    } else if (change == "end") {
        process.kill();
        QVERIFY(process.waitForFinished());
    } else if (change == "start") {
        seen.startTicks += 1;
    } else if (change == "exec") {
        process.write("\n");
        QTRY_VERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != path);
    } else if (change == "name") {
        asked = UniqueName("ZAFTOTHER");
    } else if (change == "none") {
        seen = {};
    }
    QCOMPARE(mdlProcess::StillRuns(seen, asked), stillRuns);
    process.kill();
    process.waitForFinished();
}

void tst_mdlProcess::watchScansOnlyWhenTheKnownProcessHasGone()
{
    const QString name = UniqueName("ZAFTWATCH");
    auto first = std::make_unique<Sleeper>(dir.path(), name);
    QVERIFY(first->runsCopy());

    quint64 scans = mdlProcess::ScanCount();
    QCOMPARE(mdlProcess::WatchProcess(name), first->pid());
    QCOMPARE(mdlProcess::ScanCount(), scans + 1);
    // Known: each look checks that one process, and a second instance does not displace it.
    QTemporaryDir otherDir;
    Sleeper second(otherDir.path(), name);
    QVERIFY(second.runsCopy());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(mdlProcess::WatchProcess(name), first->pid());
    }
    QCOMPARE(mdlProcess::ScanCount(), scans + 1);

    // Gone: one scan finds the other instance, which is then the one known.
    first.reset();
    QCOMPARE(mdlProcess::WatchProcess(name), second.pid());
    QCOMPARE(mdlProcess::WatchProcess(name), second.pid());
    QCOMPARE(mdlProcess::ScanCount(), scans + 2);

    // Another name asked for is looked for afresh.
    QCOMPARE(mdlProcess::WatchProcess(UniqueName("ZAFTNOTHING")), 0);
    QCOMPARE(mdlProcess::ScanCount(), scans + 3);

    // Nothing runs: every look scans, so a start is seen at the next look.
    second.process.kill();
    QVERIFY(second.process.waitForFinished());
    scans = mdlProcess::ScanCount();
    QCOMPARE(mdlProcess::WatchProcess(name), 0);
    QCOMPARE(mdlProcess::WatchProcess(name), 0);
    QCOMPARE(mdlProcess::ScanCount(), scans + 2);
    Sleeper third(dir.path(), name);
    QVERIFY(third.runsCopy());
    QCOMPARE(mdlProcess::WatchProcess(name), third.pid());
}

void tst_mdlProcess::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("empty") << ""
                           << "." << 0 << QStringList{};
    QTest::newRow("one piece") << "16"
                               << "." << 1 << QStringList{"16"};
    QTest::newRow("version") << "16.0.0.0"
                             << "." << 4 << QStringList{"16", "0", "0", "0"};
    QTest::newRow("trailing delimiter") << "a.b."
                                        << "." << 3 << QStringList{"a", "b", ""};
    QTest::newRow("empty pieces") << ".."
                                  << "." << 3 << QStringList{"", "", ""};
    QTest::newRow("long delimiter") << "a::b"
                                    << "::" << 2 << QStringList{"a", "b"};
}

void tst_mdlProcess::tokens()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(int, count);
    QFETCH(QStringList, pieces);

    QCOMPARE(mdlProcess::CountTokens(text, delimiter), count);
    for (int n = 0; n < pieces.size(); ++n) {
        QCOMPARE(mdlProcess::GetToken(text, delimiter, n), pieces.at(n));
    }
    // Past the last piece: empty.
    QCOMPARE(mdlProcess::GetToken(text, delimiter, count), QString());
}

QTEST_GUILESS_MAIN(tst_mdlProcess)
#include "tst_mdlProcess.moc"
