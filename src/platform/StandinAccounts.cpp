// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/StandinAccounts.h"

#include "base/mdlPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcess>

Q_LOGGING_CATEGORY(lcAccounts, "zaft.accounts")

StandinAccounts::StandinAccounts(QObject* parent) : QObject(parent) {}

// The destructor answers no one: waiting commands are dropped with their callbacks never called,
// and a running process is cut loose from this object so it can finish on its own.
StandinAccounts::~StandinAccounts()
{
    // Clearing the queue first means the finish handler cannot start another command.
    mPending.clear();
    if (mProcess) {
        // A command under way (a save, a removal) is let finish: stopped halfway, an account
        // could be written without its password. Nobody hears its answer.
        QProcess* process = mProcess;
        // The process's signal links to this object go, so the finish handler, which captures
        // this, cannot run after this object has gone.
        process->disconnect(this);
        // A child would be deleted with this object, and deleting a running QProcess kills it;
        // without a parent it runs to its end.
        process->setParent(nullptr);
        // The orphaned process frees itself once its command ends.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
}

// Turns a list answer into a Listing. Missing keys read as empty strings, empty lists, port 0 and
// isDefault false, so a partial answer still yields accounts.
StandinAccounts::Listing StandinAccounts::ReadListing(const QJsonObject& answer)
{
    Listing l;
    l.file = answer.value(QStringLiteral("file")).toString();
    l.passwordsFile = answer.value(QStringLiteral("passwordsFile")).toString();
    for (const QJsonValue& v : answer.value(QStringLiteral("passwordsInFile")).toArray()) {
        l.passwordsInFile << v.toString();
    }
    for (const QJsonValue& v : answer.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject o = v.toObject();
        Account a;
        a.name = o.value(QStringLiteral("name")).toString();
        for (const QJsonValue& address : o.value(QStringLiteral("addresses")).toArray()) {
            a.addresses << address.toString();
        }
        a.server = o.value(QStringLiteral("server")).toString();
        // A missing or non-numeric port reads as 0, which Account takes as the usual port of its
        // security.
        a.port = o.value(QStringLiteral("port")).toInt();
        a.security = o.value(QStringLiteral("security")).toString();
        a.user = o.value(QStringLiteral("user")).toString();
        a.trustedKey = o.value(QStringLiteral("trustedKey")).toString();
        a.isDefault = o.value(QStringLiteral("default")).toBool();
        a.passwordCommand = o.value(QStringLiteral("passwordCommand")).toString();
        // Any auth that is not a string reads as "password", matching Account's default.
        a.auth = o.value(QStringLiteral("auth")).toString(QStringLiteral("password"));
        // The IMAP block is kept as it came, so Save can hand it back unchanged.
        a.imap = o.value(QStringLiteral("imap")).toObject();
        l.accounts << a;
    }
    return l;
}

void StandinAccounts::List(Done done)
{
    // The raw answer goes to done; ReadListing turns it into a Listing.
    Run({QStringLiteral("--account-list")}, {}, std::move(done));
}

// Optional values go on the command line only when set. For example, port 587 with an empty user
// adds "--port 587" and no "--user".
void StandinAccounts::Save(const Account& a, const QString& password, Done done)
{
    QStringList args{
        QStringLiteral("--account-add"), a.name,     QStringLiteral("--server"), a.server,
        QStringLiteral("--security"),    a.security, QStringLiteral("--auth"),   a.auth};
    if (a.port > 0) {
        args << QStringLiteral("--port") << QString::number(a.port);
    }
    if (!a.user.isEmpty()) {
        args << QStringLiteral("--user") << a.user;
    }
    for (const QString& address : a.addresses) {
        args << QStringLiteral("--address") << address;
    }
    if (!a.trustedKey.isEmpty()) {
        args << QStringLiteral("--trust") << a.trustedKey;
    }
    if (!a.passwordCommand.isEmpty()) {
        args << QStringLiteral("--password-command") << a.passwordCommand;
    }
    if (a.isDefault) {
        args << QStringLiteral("--default");
    }
    // IMAP options are sent only when the IMAP block names a server; an IMAP port or user without
    // a server is left off.
    const QString imapServer = a.imap.value(QStringLiteral("server")).toString();
    if (!imapServer.isEmpty()) {
        args << QStringLiteral("--imap-server") << imapServer;
        const int imapPort = a.imap.value(QStringLiteral("port")).toInt();
        if (imapPort > 0) {
            args << QStringLiteral("--imap-port") << QString::number(imapPort);
        }
        // Each set key becomes "--imap-<key>", except trustedKey, which becomes "--imap-trust";
        // for example drafts "Drafts" adds "--imap-drafts Drafts".
        for (const char* key : {"security", "user", "drafts", "trustedKey"}) {
            const QString value = a.imap.value(QLatin1String(key)).toString();
            if (!value.isEmpty()) {
                args << (qstrcmp(key, "trustedKey") == 0
                             ? QStringLiteral("--imap-trust")
                             : QStringLiteral("--imap-") + QLatin1String(key))
                     << value;
            }
        }
    }
    // Never an argument: others could read it in the process list.
    QByteArray input;
    if (!password.isEmpty()) {
        args << QStringLiteral("--password-stdin");
        input = password.toUtf8() + '\n';
    }
    Run(args, input, std::move(done));
}

void StandinAccounts::Remove(const QString& name, Done done)
{
    Run({QStringLiteral("--account-remove"), name}, {}, std::move(done));
}

void StandinAccounts::Test(const QString& name, Done done)
{
    Run({QStringLiteral("--account-test"), name}, {}, std::move(done));
}

void StandinAccounts::Trust(const QString& name, const QString& pin, Done done)
{
    Run({QStringLiteral("--account-trust"), name, QStringLiteral("--trust"), pin}, {},
        std::move(done));
}

// Queues the command and starts it only when none is running, so commands run one at a time in the
// order asked.
void StandinAccounts::Run(const QStringList& arguments, const QByteArray& input, Done done)
{
    mPending.push_back({arguments, input, std::move(done)});
    if (!mProcess) {
        StartNext();
    }
}

// Takes the oldest queued command. mProcess is set before the process starts, so a Run during this
// call only queues.
void StandinAccounts::StartNext()
{
    if (mPending.empty()) {
        return;
    }
    Command command = std::move(mPending.front());
    mPending.pop_front();
    auto* process = new QProcess(this);
    mProcess = process;
    qCDebug(lcAccounts) << "stand-in:" << command.arguments.value(0) << command.arguments.value(1);
    // The guard ignores a second call for the same process: once it has been answered, mProcess no
    // longer points at it.
    auto finish = [this, process, done = command.done](bool started) {
        if (mProcess != process) {
            return;
        }
        mProcess = nullptr;
        // Deletion waits for the event loop, so reading its output below stays valid.
        process->deleteLater();
        const QByteArray out = process->readAllStandardOutput();
        const QString err = QString::fromUtf8(process->readAllStandardError()).trimmed();
        // Output that is not a JSON object gives an empty answer, which is handled as a refusal
        // below.
        const QJsonObject answer = QJsonDocument::fromJson(out.trimmed()).object();
        if (!started) {
            done(false, process->errorString(), answer);
        } else if (answer.isEmpty()) {
            // A refused command line (exit code 2) says why on standard error only; the
            // stand-in's log lines come before it.
            QString why = err.section(QLatin1Char('\n'), -1);
            why.remove(QStringLiteral("Outlook.exe: "));
            done(false, why.isEmpty() ? process->errorString() : why, answer);
        } else {
            // A JSON answer without "ok" counts as a failure.
            done(answer.value(QStringLiteral("ok")).toBool(),
                 answer.value(QStringLiteral("error")).toString(), answer);
        }
        // done may itself call Run, which then starts the next command; this check keeps a second
        // one from starting over it.
        if (!mProcess) {
            StartNext();
        }
    };
    // Every exit, whatever its code, is answered here; success is read from the JSON.
    connect(process, &QProcess::finished, this, [finish] { finish(true); });
    // Only a failure to start ends the command here; the other errors are left to the finished
    // signal.
    connect(process, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            finish(false);
        }
    });
    // "--json" always comes first, so answers come back as JSON.
    process->start(mdlPaths::StandinExe(),
                   QStringList{QStringLiteral("--json")} + command.arguments);
    if (!command.input.isEmpty()) {
        process->write(command.input);
    }
    process->closeWriteChannel();
}
