// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clsProgram.h"
#include "base/mdlApp.h"
#include "chrome/GraphicButton.h"
#include "data/mdlDB.h"
#include "mock/MockDialogs.h"
#include "outlook/clsBridge.h"
#include "outlook/clsMessegeHolding.h"
#include "util/TestHome.h"
#include "windows/frmSettings.h"
#include "windows/frmWaiting.h"

#include <QMenu>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>

namespace
{

// A folder that looks like an installed program: the executable and, optionally, the
// pristine database beside it.
struct ProgramFolder {
    QTemporaryDir dir;
    QString exe() const { return dir.path() + QStringLiteral("/zaft"); }
    QString pristine() const { return dir.path() + QStringLiteral("/data77.mdb"); }
    explicit ProgramFolder(bool withDb, QFile::Permissions dbPerms = {})
    {
        QFile::copy(TestHome::builtZaft(), exe());
        if (withDb) {
            QFile::copy(TestHome::pristineDb(), pristine());
            QFile::setPermissions(pristine(), dbPerms);
        }
    }
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int storedHoldTime(const QString& dbPath)
{
    mdlDB::CloseDB();
    mdlApp::DBPath = dbPath;
    QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectSettings());
    const int value = q.next() ? q.value("holdTime").toInt() : -1;
    q = QSqlQuery();
    mdlDB::CloseDB();
    return value;
}

bool endsWith(QProcess& p, int code)
{
    if (!p.waitForFinished(20000)) {
        p.kill();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == code;
}

} // namespace

class tst_startup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // In this process the desktop has a notification area unless a test says otherwise.
    void initTestCase() { frmSettings::TrayAvailable = [] { return true; }; }
    void cleanup()
    {
        mdlDB::CloseDB();
        frmSettings::TrayAvailable = [] { return true; };
    }

    void firstStartCopiesTheDatabaseAndShowsTheWindow()
    {
        TestHome home;
        home.applyToThisProcess();
        frmSettings w;
        w.Form_Load();
        QCOMPARE(mdlApp::AppDataFolder, home.zaftFolder() + '/');
        QCOMPARE(mdlApp::DBPath, home.dbPath());
        QVERIFY(QFileInfo(home.dbPath()).isFile());
        QVERIFY(QFileInfo(home.dbPath()).permission(QFile::WriteOwner));
        QVERIFY(w.isVisible());
        QVERIFY(w.Timer1->isActive());
        QVERIFY(w.bLoaded);
        QVERIFY(w.GetDelayTime() > 0);
        w.Timer1->stop();
        // Starting at login is on after the first run, and the window says so.
        QVERIFY(QFileInfo(home.autostartEntry()).isFile());
        QVERIFY(readAll(home.autostartEntry())
                    .contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + "\n"));
        QVERIFY(w.chkAutostart->isChecked());
    }

    // A database left by an older release: the start brings the shipped texts into it (the
    // window shows them) and keeps the user's settings.
    void laterStartUpgradesTheDictionary()
    {
        TestHome home;
        home.applyToThisProcess();
        QDir().mkpath(home.zaftFolder());
        QFile::copy(TestHome::pristineDb(), home.dbPath());
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        mdlApp::DBPath = home.dbPath();
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateHoldTime(777));
        for (const char* sql : {"PRAGMA user_version = 0",
                                "UPDATE DICT SET wordText = 'Delay messeges for' "
                                "WHERE wordLabel = 'frmSettingsLblDelay' AND langId = 1"}) {
            mdlDB::ExecuteSQL({QString::fromLatin1(sql), {}});
        }
        mdlDB::CloseDB();

        frmSettings w;
        w.Form_Load();
        w.Timer1->stop();
        QCOMPARE(w.lblDelay->text(), QStringLiteral("Delay messages for"));
        QCOMPARE(w.GetDelayTime(), 777);
    }

    // A user who turned starting at login off keeps it off: only the first run turns it on.
    void laterStartLeavesAutostartAlone()
    {
        TestHome home;
        home.applyToThisProcess();
        QDir().mkpath(home.zaftFolder());
        QFile::copy(TestHome::pristineDb(), home.dbPath());
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        frmSettings w;
        w.Form_Load();
        w.Timer1->stop();
        QVERIFY(!QFileInfo::exists(home.autostartEntry()));
        QVERIFY(!w.chkAutostart->isChecked());
    }

    void laterStartKeepsTheDatabaseAndStaysHidden()
    {
        TestHome home;
        home.applyToThisProcess();
        QDir().mkpath(home.zaftFolder());
        QFile::copy(TestHome::pristineDb(), home.dbPath());
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        mdlApp::DBPath = home.dbPath();
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateHoldTime(777));
        mdlDB::CloseDB();

        frmSettings w;
        w.Form_Load();
        QVERIFY(!w.isVisible());
        QCOMPARE(w.GetDelayTime(), 777);
        w.Timer1->stop();
        QCOMPARE(storedHoldTime(home.dbPath()), 777);
    }

    void existingFolderWithoutDatabaseStillGetsTheCopy()
    {
        TestHome home;
        home.applyToThisProcess();
        QVERIFY(QDir().mkpath(home.zaftFolder()));
        frmSettings w;
        w.Form_Load();
        QVERIFY(QFileInfo(home.dbPath()).isFile());
        QVERIFY(w.isVisible());
        w.Timer1->stop();
    }

    // A new account has no per-user data folder yet; the first start makes it.
    void firstStartWithoutDataFolder()
    {
        TestHome home;
        QVERIFY(QDir(home.dataHome()).removeRecursively());
        QProcess zaft;
        QVERIFY(home.startZaft(zaft));
        QVERIFY(QFileInfo(home.dbPath()).isFile());
        QVERIFY(home.dialogs().isEmpty());
        ::kill(zaft.processId(), SIGTERM);
        QVERIFY(endsWith(zaft, 0));
    }

    // The first start speaks the system's language when it is shipped; later starts keep
    // what the user chose.
    void firstStartTakesTheSystemLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("langId");
        QTest::newRow("German") << "de_DE.UTF-8" << 3;
        QTest::newRow("Spanish") << "es_ES.UTF-8" << 5;
        QTest::newRow("not shipped") << "ja_JP.UTF-8" << 1;
    }

    void firstStartTakesTheSystemLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(int, langId);
        TestHome home;
        QProcess zaft;
        QProcessEnvironment env = home.environment();
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
            env.remove(QString::fromLatin1(name));
        }
        env.insert(QStringLiteral("LANG"), lang);
        zaft.setProcessEnvironment(env);
        zaft.start(TestHome::builtZaft(), {});
        QByteArray err;
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += zaft.readAllStandardError();
                return err.contains("running; data folder");
            },
            20000));
        ::kill(zaft.processId(), SIGTERM);
        QVERIFY(endsWith(zaft, 0));
        mdlApp::DBPath = home.dbPath();
        QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectSettings());
        QVERIFY(q.next());
        QCOMPARE(q.value("defaultLang").toInt(), langId);
    }

    void closeAndMinimiseOnlyHide()
    {
        TestHome home;
        home.applyToThisProcess();
        frmSettings w;
        w.Form_Load();
        w.Timer1->stop();
        QVERIFY(w.isVisible());
        w.close();
        QVERIFY(!w.isVisible());
        QVERIFY(mdlDB::bDBOpen);
        w.show();
        w.showMinimized();
        QTRY_VERIFY(!w.isVisible());
        w.fd_Quit();
        QVERIFY(!w.isVisible());
        QVERIFY(mdlDB::bDBOpen);
    }

    // Without a notification area the window is the way to Zaft: it shows at a later start
    // too, a close asks (in the window's name) whether to keep running, and minimising leaves
    // it on the task bar. The tray may also go away while Zaft runs: the close asks then.
    void withoutTrayTheWindowShowsAndClosingAsks()
    {
        TestHome home;
        home.applyToThisProcess();
        QDir().mkpath(home.zaftFolder());
        QFile::copy(TestHome::pristineDb(), home.dbPath());
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        MockDialogs dialogs;
        bool tray = false;
        frmSettings::TrayAvailable = [&tray] { return tray; };
        // No time to wait for a notification area: the window shows on the first tick.
        qputenv("ZAFT_TRAY_WAIT", "0");
        auto unset = qScopeGuard([] { qunsetenv("ZAFT_TRAY_WAIT"); });

        clsProgram program;
        frmSettings& w = program.Window();
        w.Form_Load();
        QTRY_VERIFY(w.isVisible());
        w.Timer1->stop();
        dialogs.nextAnswer = Dialogs::Answer::Yes;
        w.fd_Quit();
        QVERIFY(!w.isVisible());
        QCOMPARE(dialogs.asked,
                 QStringList{QStringLiteral("Zaft|") + mdlDB::GetWord(QStringLiteral("ReqKeepRunning"))});
        QVERIFY(dialogs.asked.first().contains(QStringLiteral("background")));
        QCOMPARE(dialogs.owners.first(), QPointer<QWidget>(&w));
        QVERIFY(mdlDB::bDBOpen);
        QVERIFY(program.HoldMng());

        w.mRestore_Click();
        w.showMinimized();
        // The tray's way hides the window on the next turn of the event loop.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(w.isVisible());

        // A tray came: a close only hides, without a question.
        tray = true;
        w.showNormal();
        w.close();
        QVERIFY(!w.isVisible());
        QCOMPARE(dialogs.asked.size(), 1);
        // ...and went away again.
        tray = false;
        w.mRestore_Click();
        w.close();
        QCOMPARE(dialogs.asked.size(), 2);
        QVERIFY(!w.isVisible());
    }

    // At login the panel's notification area may start after Zaft: the window waits for one
    // (ZAFT_TRAY_WAIT seconds, 30 unless set) before it shows itself instead; an area that
    // comes later takes the icon and hides a window shown only for want of it.
    void aLateNotificationAreaTakesTheIcon_data()
    {
        QTest::addColumn<int>("waitSeconds");
        QTest::addColumn<bool>("userOpensIt");
        QTest::addColumn<bool>("shownAtAll");
        QTest::addColumn<bool>("shownAtTheEnd");
        QTest::newRow("the area comes within the wait") << 30 << false << false << false;
        QTest::newRow("the area comes after the window") << 0 << false << true << false;
        QTest::newRow("the user opened the window") << 0 << true << true << true;
    }

    void aLateNotificationAreaTakesTheIcon()
    {
        QFETCH(int, waitSeconds);
        QFETCH(bool, userOpensIt);
        QFETCH(bool, shownAtAll);
        QFETCH(bool, shownAtTheEnd);
        TestHome home;
        home.applyToThisProcess();
        QDir().mkpath(home.zaftFolder());
        QFile::copy(TestHome::pristineDb(), home.dbPath());
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        MockDialogs dialogs;
        bool tray = false;
        frmSettings::TrayAvailable = [&tray] { return tray; };
        qputenv("ZAFT_TRAY_WAIT", QByteArray::number(waitSeconds));
        auto unset = qScopeGuard([] { qunsetenv("ZAFT_TRAY_WAIT"); });

        clsProgram program;
        frmSettings& w = program.Window();
        QSignalSpy ticks(&w, &frmSettings::Timer1Tick);
        w.Form_Load();
        w.Timer1->setInterval(20);
        bool everShown = false;
        QTRY_VERIFY((everShown = everShown || w.isVisible(), ticks.count() >= 3));
        QCOMPARE(everShown, shownAtAll);
        if (userOpensIt) {
            w.mRestore_Click();
        }
        tray = true;
        const int at = int(ticks.count());
        QTRY_VERIFY((everShown = everShown || w.isVisible(), ticks.count() >= at + 3));
        w.Timer1->stop();
        QCOMPARE(everShown, shownAtAll);
        QCOMPARE(w.isVisible(), shownAtTheEnd);
        QVERIFY(dialogs.asked.isEmpty());
    }

    // The waiting mail opens from the tray menu and the settings window's button, over the
    // engine's held mails, one window at a time; a second start opens it where there is no
    // notification area; at exit it goes before the engine.
    void waitingMailIsReachable()
    {
        TestHome home;
        home.applyToThisProcess();
        QDir().mkpath(home.zaftFolder());
        QFile::copy(TestHome::pristineDb(), home.dbPath());
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        bool tray = true;
        frmSettings::TrayAvailable = [&tray] { return tray; };
        auto program = std::make_unique<clsProgram>();
        frmSettings& w = program->Window();
        w.Form_Load();
        w.Timer1->stop();
        QVERIFY(program->HoldMng());
        QVERIFY(!program->WaitingWindow());
        QCOMPARE(w.mWaiting->text(), mdlDB::GetWord(QStringLiteral("frmSettingsMWaiting")));
        QVERIFY(w.mPopupSys->actions().contains(w.mWaiting));

        w.mWaiting->trigger();
        QPointer<frmWaiting> waiting = program->WaitingWindow();
        QVERIFY(waiting && waiting->isVisible());
        QCOMPARE(waiting->Mails(), &program->HoldMng()->Mails);
        w.cmdWaiting->click();
        QCOMPARE(program->WaitingWindow(), waiting.data());
        waiting->close();
        QTRY_VERIFY(!waiting);

        // A second start with a notification area shows the settings window only.
        w.Activated();
        QVERIFY(w.isVisible());
        QVERIFY(!program->WaitingWindow());
        // Without one it opens the waiting mail too.
        tray = false;
        w.Activated();
        waiting = program->WaitingWindow();
        QVERIFY(waiting && waiting->isVisible());

        program.reset();
        QTRY_VERIFY(!waiting);
    }

    // A bridge that keeps failing (another user holds its port) is told in a box that blocks
    // every window of Zaft until answered. Zaft's windows stay on top, so the box belongs to
    // the window in front, else to the settings window while it shows: a box of no window
    // opened under them at the first start, out of reach.
    void bridgeFailureBoxBelongsToAWindowShown_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("another window in front") << "front";
        QTest::newRow("the settings window") << "settings";
        QTest::newRow("no window") << "none";
    }
    void bridgeFailureBoxBelongsToAWindowShown()
    {
        QFETCH(QString, shown);
        TestHome home;
        home.applyToThisProcess();
        const auto command = clsBridge::Command;
        const int pause = clsBridge::FirstPauseMs;
        clsBridge::FirstPauseMs = 10;
        clsBridge::Command = [] {
            return QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                               QStringLiteral("echo 'Outlook.exe: cannot take mail: the port is "
                                              "held by user nobody'; exit 1")};
        };
        qputenv("ZAFT_BRIDGE", "on");
        MockDialogs dialogs;
        QWidget front;
        {
            clsProgram program;
            frmSettings& w = program.Window();
            w.Form_Load(); // the first start: the window shows, the bridge starts
            w.Timer1->stop();
            QVERIFY(w.isVisible());
            if (shown == QLatin1String("front")) {
                front.show();
                front.activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(&front));
            } else if (shown == QLatin1String("none")) {
                w.hide();
            }
            QTRY_COMPARE_WITH_TIMEOUT(dialogs.asked.size(), 1, 10000);
            QVERIFY2(dialogs.asked.first().contains(QLatin1String("held by user nobody")),
                     qPrintable(dialogs.asked.first()));
            QWidget* expected = shown == QLatin1String("front")      ? &front
                                : shown == QLatin1String("settings") ? static_cast<QWidget*>(&w)
                                                                     : nullptr;
            QCOMPARE(dialogs.owners.first().data(), expected);
        }
        qputenv("ZAFT_BRIDGE", "off");
        clsBridge::Command = command;
        clsBridge::FirstPauseMs = pause;
    }

    void copyIsTheOwnersAloneWhateverTheUmask()
    {
        // A read-only pristine file and a permissive umask: the copy is still writable, and
        // the data folder and database are the owner's alone (held mails' subjects are in it).
        ProgramFolder program(true, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        TestHome home;
        const mode_t old = ::umask(022);
        QProcess zaft;
        const bool started = home.startZaft(zaft, program.exe());
        ::umask(old);
        QVERIFY(started);
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(home.dbPath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(home.dbPath() + "-wal").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(home.zaftFolder()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        ::kill(zaft.processId(), SIGTERM);
        QVERIFY(endsWith(zaft, 0));
    }

    void lockNeverLivesInAFolderOthersCanWrite_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::newRow("no runtime folder") << QString();
        QTest::newRow("a shared folder") << QStringLiteral("/tmp");
    }
    void lockNeverLivesInAFolderOthersCanWrite()
    {
        QFETCH(QString, runtime);
        TestHome home;
        QProcessEnvironment env = home.environment();
        if (runtime.isEmpty()) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        }
        // Another user's trap in the old shared place changes nothing.
        QProcess zaft;
        zaft.setProcessEnvironment(env);
        zaft.start(TestHome::builtZaft(), {});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.zaftFolder() + "/ZaftIsRunning.lock"), 20000);
        QVERIFY(!QFileInfo::exists(runtime + "/ZaftIsRunning.lock") || runtime.isEmpty());
        // A second instance of the same user finds the same lock and ends.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(TestHome::builtZaft(), {});
        QVERIFY(endsWith(second, 0));
        QCOMPARE(zaft.state(), QProcess::Running);
        ::kill(zaft.processId(), SIGTERM);
        QVERIFY(endsWith(zaft, 0));
    }

    void noPristineDatabaseEndsWithTheFailureMessage()
    {
        ProgramFolder program(false);
        TestHome home;
        QProcess zaft;
        zaft.setProcessEnvironment(home.environment());
        zaft.start(program.exe(), {});
        QVERIFY(zaft.waitForFinished(20000));
        QCOMPARE(zaft.exitStatus(), QProcess::NormalExit);
        QVERIFY(zaft.exitCode() != 0);
        QCOMPARE(home.dialogs(),
                 QStringLiteral("msgbox|critical|Zaft|Cannot write Zaft application data, Please "
                                "contact your system administrator\n"));
        // Nothing is left behind but the folder with its instance lock (which lives beside
        // the database).
        QCOMPARE(QDir(home.zaftFolder())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("ZaftIsRunning.lock")});
    }

    // A second start writes nothing and leaves the first running; without a session bus to
    // reach the first one through, it ends as well.
    void secondInstanceWritesNothing()
    {
        TestHome home;
        QProcess first;
        QVERIFY(home.startZaft(first));

        // Same user (same runtime folder), a data folder of its own to show that it writes nothing.
        TestHome other;
        QProcessEnvironment env = other.environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.runtimeDir());
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(TestHome::builtZaft(), {});
        QVERIFY(endsWith(second, 0));
        QVERIFY(!second.readAllStandardError().contains("running"));
        QVERIFY(!QFileInfo::exists(other.zaftFolder()));
        QVERIFY(other.dialogs().isEmpty());
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(first.processId(), SIGTERM);
        QVERIFY(endsWith(first, 0));
        // The lock went with the process: a new start succeeds.
        QProcess third;
        QVERIFY(home.startZaft(third));
        third.kill();
        third.waitForFinished();
    }

    // A Zaft that holds the lock but cannot be reached from this start (another session that
    // uses the same data folder, or another bus with the same runtime folder) leaves this
    // session's mail unheld: the second start says so and ends with a failure, and the first
    // keeps running with its queue untouched.
    void unreachableFirstInstanceIsReported_data()
    {
        QTest::addColumn<bool>("sameRuntime");
        QTest::addColumn<QString>("says");
        QTest::newRow("another session, the same data folder") << false << "another session";
        QTest::newRow("another bus, the same runtime folder") << true << "cannot be reached";
    }
    void unreachableFirstInstanceIsReported()
    {
        QFETCH(bool, sameRuntime);
        QFETCH(QString, says);
        TestHome home;
        QProcess first;
        QVERIFY(home.startZaft(first));

        TestHome other;
        QProcessEnvironment env = other.environment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.dataHome());
        if (sameRuntime) {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.runtimeDir());
        }
        // A session bus of its own, on which no Zaft answers.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), TestHome::builtZaft()});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(other.dialogs().contains(says), qPrintable(other.dialogs()));
        QVERIFY(other.dialogs().contains(QStringLiteral("not held")));
        QCOMPARE(first.state(), QProcess::Running);
        ::kill(first.processId(), SIGTERM);
        QVERIFY(endsWith(first, 0));
    }

    // A database another program holds locked at start is no reason to give up: Zaft says why
    // nothing is held yet, keeps trying in the background and starts once the file is free.
    void lockedDatabaseAtStartIsWaitedOut()
    {
        TestHome home;
        QDir().mkpath(home.zaftFolder());
        QVERIFY(QFile::copy(TestHome::pristineDb(), home.dbPath()));
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "locker");
            other.setDatabaseName(home.dbPath());
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

            QProcess zaft;
            zaft.setProcessEnvironment(home.environment());
            zaft.setProcessChannelMode(QProcess::SeparateChannels);
            zaft.start(TestHome::builtZaft(), {});
            QTRY_VERIFY_WITH_TIMEOUT(home.dialogs().contains(QStringLiteral("in use by another")),
                                     30000);
            QCOMPARE(zaft.state(), QProcess::Running);
            QVERIFY(!zaft.readAllStandardError().contains("running; data folder"));

            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            lock.finish();
            other.close();
            QByteArray err;
            QTRY_VERIFY_WITH_TIMEOUT((err += zaft.readAllStandardError()).contains(
                                         "running; data folder"),
                                     30000);
            QVERIFY(!home.dialogs().contains(QStringLiteral("Cannot write")));
            ::kill(zaft.processId(), SIGTERM);
            QVERIFY(endsWith(zaft, 0));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }

    void killedInstanceDoesNotBlockTheNextStart()
    {
        TestHome home;
        QProcess first;
        QVERIFY(home.startZaft(first));
        first.kill();
        first.waitForFinished();
        QProcess second;
        QVERIFY(home.startZaft(second));
        ::kill(second.processId(), SIGTERM);
        QVERIFY(endsWith(second, 0));
    }

    // A requested exit closes the database cleanly (its write-ahead log is folded back and
    // removed) and ends with code 0.
    void requestedExitClosesTheDatabase()
    {
        TestHome home;
        QProcess zaft;
        QVERIFY(home.startZaft(zaft));
        QVERIFY(QFileInfo::exists(home.dbPath() + "-wal"));
        ::kill(zaft.processId(), SIGTERM);
        QVERIFY(endsWith(zaft, 0));
        QVERIFY(!QFileInfo::exists(home.dbPath() + "-wal"));
        QVERIFY(home.dialogs().isEmpty());
    }

    void damagedCopyIsSetAsideAndRebuilt_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asFolder");
        QByteArray pristine = readAll(TestHome::pristineDb());
        QTest::newRow("not sqlite")
            << QByteArray("this is not a database\n").repeated(100) << false;
        QTest::newRow("truncated") << pristine.left(pristine.size() / 3) << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("unreadable (a folder)") << QByteArray() << true;
    }
    void damagedCopyIsSetAsideAndRebuilt()
    {
        // The user's own copy is damaged: reinstalling would not help, so the program sets it
        // aside, starts from a fresh copy and says so; nothing of the old file is destroyed.
        QFETCH(QByteArray, content);
        QFETCH(bool, asFolder);
        TestHome home;
        QDir().mkpath(home.zaftFolder());
        if (asFolder) {
            QDir().mkpath(home.dbPath());
        } else {
            QFile f(home.dbPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QProcess zaft;
        QVERIFY(home.startZaft(zaft));
        QTRY_VERIFY(home.dialogs().contains("database was damaged"));
        const QStringList aside =
            QDir(home.zaftFolder()).entryList({QStringLiteral("data77.mdb.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(home.dialogs().contains(aside.first()));
        if (!asFolder) {
            QCOMPARE(readAll(home.zaftFolder() + '/' + aside.first()), content);
        }
        ::kill(zaft.processId(), SIGTERM);
        QVERIFY(endsWith(zaft, 0));
        QCOMPARE(storedHoldTime(home.dbPath()), 120);
        mdlDB::CloseDB();
    }

    void damagedCopyKeepsWhatCanBeRead()
    {
        // A copy that lacks a table counts as damaged; its settings, exclude list and queue
        // are carried over into the fresh one.
        TestHome home;
        QDir().mkpath(home.zaftFolder());
        QVERIFY(QFile::copy(TestHome::pristineDb(), home.dbPath()));
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        mdlDB::CloseDB();
        mdlApp::DBPath = home.dbPath();
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateHoldTime(77));
        mdlDB::ExecuteSQL(mdlDB::Sql::InsertExclude(QStringLiteral("boss@example.org")));
        mdlDB::QueueMail({QStringLiteral("ID1"), QStringLiteral("Kept"), QStringLiteral("m-1"), 2});
        mdlDB::ExecuteSQL({QStringLiteral("DROP TABLE LANGS"), {}});
        mdlDB::CloseDB();

        QProcess zaft;
        QVERIFY(home.startZaft(zaft));
        QTRY_VERIFY(home.dialogs().contains("database was damaged"));
        ::kill(zaft.processId(), SIGTERM);
        QVERIFY(endsWith(zaft, 0));
        QCOMPARE(storedHoldTime(home.dbPath()), 77);
        QCOMPARE(mdlDB::ReadQueue(), (QList<mdlDB::QueueRow>{{"ID1", "Kept", "m-1", 2}}));
        QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectExclude());
        QVERIFY(q.next());
        QCOMPARE(q.value("email").toString(), QStringLiteral("boss@example.org"));
        q = QSqlQuery();
        mdlDB::CloseDB();
    }

    void damagedPristineGivesTheCorruptedMessage()
    {
        // Only a broken installation says so: the pristine file itself cannot be used.
        ProgramFolder program(false);
        {
            QFile bad(program.pristine());
            QVERIFY(bad.open(QIODevice::WriteOnly));
            bad.write("not a database");
        }
        TestHome home;
        QDir().mkpath(home.zaftFolder());
        {
            QFile f(home.dbPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("damaged too");
        }
        QProcess zaft;
        zaft.setProcessEnvironment(home.environment());
        zaft.start(program.exe(), {});
        QVERIFY(zaft.waitForFinished(20000));
        QVERIFY(zaft.exitCode() != 0);
        QCOMPARE(home.dialogs(),
                 QStringLiteral(
                     "msgbox|none|Zaft|Zaft installation corrupted, please reinstall Zaft\n"));
        QCOMPARE(readAll(home.dbPath()), QByteArray("damaged too"));
    }
};

QTEST_MAIN(tst_startup)
#include "tst_startup.moc"
