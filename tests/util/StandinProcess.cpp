// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/StandinProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const QString Service = QStringLiteral("org.zaft.Outlook");
}

// qWaitFor keeps processing this process's events while polling, so bus calls to it are still
// answered. After 60 s the process is killed and reaped before its output is read.
StandinRun RunStandin(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"), args);
    p.waitForStarted();
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
        p.kill();
        p.waitForFinished();
    }
    // A crash or a kill gives a non-normal exit status, and code becomes -1. Standard output and
    // error are read in one go after the end.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

StandinRun SendFromStandin(const QString& subject)
{
    return RunStandin({QStringLiteral("--compose"), QStringLiteral("--to"),
                       QStringLiteral("bob@example.org"), QStringLiteral("--subject"), subject,
                       QStringLiteral("--body"), QStringLiteral("Hi"), QStringLiteral("--send")});
}

// Counts newline bytes, so a final line without a trailing newline is not counted: "a\nb" gives 1.
int LinesIn(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

// value() waits for the bus daemon's reply. An error reply yields the default value, false.
bool StandinOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(Service).value();
}

// Reads 0 when the name has no owner, since the error reply carries the default value.
uint StandinPid()
{
    return QDBusConnection::sessionBus().interface()->servicePid(Service).value();
}

// A missing /proc entry means the process is gone. The state letter comes two bytes after the last
// ')', because the command name in parentheses may itself hold spaces or ')': "42 (a b) Z 1" gives
// "Z".
bool ProcessEnded(uint pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray s = stat.readAll();
    return s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
}

SendOutcome SendThroughClient(const QString& subject)
{
    QDBusMessage m = QDBusMessage::createMethodCall(Service, QStringLiteral("/org/zaft/Outlook"),
                                                    QStringLiteral("org.zaft.Outlook.Server"),
                                                    QStringLiteral("Compose"));
    m.setArguments({QStringList{QStringLiteral("Ann <ann@example.org>")}, QStringList{}, subject,
                    QStringLiteral("Hello"), QString(), false, true});
    m.setAutoStartService(false);
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 60000);
    if (r.type() != QDBusMessage::ReplyMessage) {
        return SendOutcome::Refused;
    }
    return r.arguments().value(0).toBool() ? SendOutcome::Unheld : SendOutcome::Held;
}

// Only adds QT_QPA_PLATFORM=offscreen when asked. The store variable is added by the other
// overload.
bool UsePrivateStore(const QString& store, bool offscreen)
{
    QMap<QString, QString> environment;
    if (offscreen) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    return UsePrivateStore(store, environment);
}

bool UsePrivateStore(const QString& store, const QMap<QString, QString>& environment)
{
    // Registering the string map lets it be marshalled as a bus dictionary of strings; otherwise
    // the argument could not be sent.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> vars = environment;
    vars.insert(QStringLiteral("ZAFT_OUTLOOK_STORE"), store);
    // Set in this process, so its own children inherit them, and sent to the bus below for the
    // services it activates. Names are converted to Latin-1.
    for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
        qputenv(it.key().toLatin1().constData(), QFile::encodeName(it.value()));
    }
    QDBusMessage env = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    env.setArguments({QVariant::fromValue(vars)});
    // Waits with the default call timeout. An error reply gives false, but this process's
    // environment stays changed.
    return QDBusConnection::sessionBus().call(env).type() == QDBusMessage::ReplyMessage;
}

// The marker breaks the loop: the re-executed copy finds it set and returns at once.
void RunOnPrivateBus(int argc, char* argv[], const char* marker, const char* busConfig)
{
    if (!qEnvironmentVariableIsEmpty(marker)) {
        return;
    }
    ::setenv(marker, "1", 1);
    // Built outside the if, so the string behind c_str stays alive until execvp uses it.
    const std::string config = busConfig ? std::string("--config-file=") + busConfig : std::string();
    std::vector<char*> args{const_cast<char*>("dbus-run-session")};
    if (busConfig) {
        args.push_back(const_cast<char*>(config.c_str()));
    }
    args.push_back(const_cast<char*>("--"));
    // The program's own argv, name included, follows "--", so dbus-run-session starts the same
    // command line. execvp needs the list to end with nullptr.
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    // Reached only when execvp failed: prints the reason and exits with 1.
    std::perror("dbus-run-session");
    std::exit(1);
}
