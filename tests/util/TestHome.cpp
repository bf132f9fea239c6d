// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/TestHome.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The runtime folder gets owner-only permissions (0700), as the XDG base directory spec requires
// of XDG_RUNTIME_DIR.
TestHome::TestHome()
{
    QDir().mkpath(dataHome());
    QDir().mkpath(runtimeDir());
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Unlike environment(), sets neither ZAFT_DIALOG_LOG nor QT_QPA_PLATFORM, and leaves every other
// variable as it is.
void TestHome::applyToThisProcess() const
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    qputenv("ZAFT_BRIDGE", "off");
}

// Starts from this process's environment, so unrelated variables pass through. A QT_QPA_PLATFORM
// already present is kept; only a missing one becomes offscreen.
QProcessEnvironment TestHome::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("ZAFT_DIALOG_LOG"), dialogLog());
    // A test's Zaft runs no bridge of its own: tests that want one start it themselves.
    env.insert(QStringLiteral("ZAFT_BRIDGE"), QStringLiteral("off"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    return env;
}

// Empty when the log cannot be opened, for example because no dialog has been written yet.
QString TestHome::dialogs() const
{
    QFile f(dialogLog());
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

// Standard error is accumulated across polls because the awaited text may arrive in pieces. The
// wait ends on "running; data folder" or on the process ending, and true comes only when it is
// still running afterwards. Start-up gets 10 s and the report 20 s.
bool TestHome::startZaft(QProcess& process, const QString& program) const
{
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program.isEmpty() ? builtZaft() : program, {});
    if (!process.waitForStarted(10000)) {
        return false;
    }
    QByteArray err;
    return QTest::qWaitFor(
               [&] {
                   err += process.readAllStandardError();
                   return err.contains("running; data folder") ||
                          process.state() == QProcess::NotRunning;
               },
               20000) &&
           process.state() == QProcess::Running;
}

// ZAFT_BIN_DIR is fixed when the tests are built, so both paths point into the build tree.
QString TestHome::builtZaft()
{
    return QStringLiteral(ZAFT_BIN_DIR "/zaft");
}

QString TestHome::pristineDb()
{
    return QStringLiteral(ZAFT_BIN_DIR "/data77.mdb");
}
