// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/StandinProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace
{
const QString Service = QStringLiteral("org.zaft.Outlook");
}

StandinRun RunStandin(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"), args);
    p.waitForStarted();
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

bool StandinOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(Service).value();
}

uint StandinPid()
{
    return QDBusConnection::sessionBus().interface()->servicePid(Service).value();
}

bool ProcessEnded(uint pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray s = stat.readAll();
    return s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
}
