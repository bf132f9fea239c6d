// SPDX-License-Identifier: GPL-3.0-or-later
// The process watch against real processes of this machine.

#include "outlook/mdlProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace
{

// A copy of /bin/sleep under the given file name, running until the test ends.
class Sleeper
{
public:
    Sleeper(const QString& dir, const QString& fileName, const QStringList& runAs = {})
        : path(dir + QLatin1Char('/') + fileName)
    {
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
    const qint32 pid = mdlProcess::FindProcess(QStringLiteral("Outlook.exe"));
    QVERIFY(pid != 0);
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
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
    // What this process may read decides: skipped when its executable cannot be read (as an
    // ordinary user), found when it can (root may read every process).
    const qint32 expected = sleeper.readableExe() ? sleeper.pid() : 0;
    QCOMPARE(mdlProcess::FindProcess(name), expected);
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
