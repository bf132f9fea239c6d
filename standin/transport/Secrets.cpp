// SPDX-License-Identifier: GPL-3.0-or-later
#include "Secrets.h"

#include "DurableFile.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

Q_LOGGING_CATEGORY(lcSecrets, "zaft.standin.secrets", QtInfoMsg)

namespace Transport
{

Secrets::Secrets(QString fallbackFile, QObject* parent)
    : QObject(parent), m_file(std::move(fallbackFile))
{
    // The process that reads passwords keeps them (delivery reads each once): a core file
    // of it would hold them, readable by whoever the system's crash handler lets read it.
    // So none is written. (Not PR_SET_DUMPABLE: that also hides /proc/PID/exe from the
    // user's own processes, and Zaft finds the mail client by that link.)
    const rlimit none{0, 0};
    // A failure is only logged; the object works the same either way.
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        qCWarning(lcSecrets, "cannot turn off core files: %s", std::strerror(errno));
}

QString Secrets::defaultFallbackFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/OutlookStandin/passwords.json");
}

// A missing file is no error and gives an empty map; only an unopenable one sets error. Content
// that is not a JSON object yields an empty map, and non-string values become empty passwords.
std::map<QString, QString> Secrets::readFile(QString* error) const
{
    std::map<QString, QString> out;
    QFile f(m_file);
    if (!f.exists())
        return out;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(m_file, f.errorString());
        return out;
    }
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = o.begin(); it != o.end(); ++it)
        out[it.key()] = it.value().toString();
    return out;
}

QString Secrets::writeFile(const std::map<QString, QString>& entries) const
{
    QJsonObject o;
    for (const auto& [k, v] : entries)
        o[k] = v;
    // Every write replaces the whole file through writeFileDurably, so a crash leaves the old or
    // the new set of passwords, in a file of mode 0600.
    return writeFileDurably(m_file, QJsonDocument(o).toJson(QJsonDocument::Indented));
}

QString Secrets::storeInFile(const QString& account, const QString& password)
{
    QString error;
    // An unreadable file stops the store rather than overwriting entries that could not be read;
    // an existing entry of the account is replaced.
    auto entries = readFile(&error);
    if (!error.isEmpty())
        return error;
    entries[account] = password;
    return writeFile(entries);
}

void Secrets::removeFromFile(const QString& account)
{
    // Errors are ignored here; the file is deleted once its last entry goes, and left untouched
    // when the account had none.
    auto entries = readFile(nullptr);
    if (entries.erase(account) > 0) {
        if (entries.empty())
            QFile::remove(m_file);
        else
            writeFile(entries);
    }
}

QStringList Secrets::namesInFile() const
{
    QStringList names;
    for (const auto& [name, password] : readFile(nullptr))
        names << name;
    return names;
}

QString Secrets::fallbackWarning() const
{
    if (readFile(nullptr).empty())
        return {};
    return tr("No secret service is running: passwords are kept in %1, a file only you can "
              "read. Start a secret service (e.g. GNOME Keyring) and add the accounts again to "
              "move them there.")
        .arg(m_file);
}

void Secrets::read(const QString& account, const QString& purpose, ReadDone done)
{
    // Without a keyring the bus is not asked and the read goes straight to readFromKeyring, which
    // then reads the file.
    if (!m_keyring) {
        readFromKeyring(account, std::move(done));
        return;
    }
    // Whether the keyring is locked: the secret service's default collection says so. The
    // answer comes from the bus, so the caller's thread never waits on it.
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    auto* call =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, 10000), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, call, account, purpose, done = std::move(done)]() mutable {
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // No secret service, or no default collection: nothing to unlock, no prompt.
                const bool locked = !reply.isError() && reply.value().variant().toBool();
                if (!locked) {
                    readFromKeyring(account, std::move(done));
                    return;
                }
                qCInfo(lcSecrets).noquote() << "the keyring is locked: the password of" << account
                                            << "is wanted to" << purpose;
                // For a locked keyring the read waits until someone has announced the unlock
                // prompt (told) or the announce wait runs out.
                whenToldOrLate(account, purpose, [this, account, done = std::move(done)]() mutable {
                    readFromKeyring(account, std::move(done));
                });
            });
}

void Secrets::whenToldOrLate(const QString& account, const QString& purpose,
                             std::function<void()> go)
{
    // One entry per account; later reads of the same account join its list and share the one
    // announcement and timer.
    auto [it, first] = m_waiting.try_emplace(account);
    it->second.reads.push_back(std::move(go));
    if (!first)
        return; // told once for all the reads of that account
    it->second.purpose = purpose;
    it->second.late = new QTimer(this);
    it->second.late->setSingleShot(true);
    connect(it->second.late, &QTimer::timeout, this, [this, account] {
        // Looks the account up again rather than keeping the iterator, since told may have removed
        // the entry before the timer fires.
        const auto w = m_waiting.find(account);
        if (w == m_waiting.end())
            return;
        qCInfo(lcSecrets).noquote()
            << "nobody told the user that the password of" << account << "is wanted";
        // Whoever hears this tells the user and then calls told(); with nobody to hear it,
        // the read goes on now.
        if (isSignalConnected(QMetaMethod::fromSignal(&Secrets::passwordUntold)))
            emit passwordUntold(account, w->second.purpose);
        else
            told(account);
    });
    // The timer starts before passwordWanted is emitted, so a listener that calls told at once
    // finds entry and timer in place.
    it->second.late->start(m_announceWaitMs);
    emit passwordWanted(account, purpose);
}

void Secrets::told(const QString& account)
{
    const auto it = m_waiting.find(account);
    if (it == m_waiting.end())
        return;
    // The entry is moved out and erased before the reads run, so a read that starts a new wait for
    // the same account gets a fresh entry; a second told finds nothing and returns.
    Waiting waiting = std::move(it->second);
    m_waiting.erase(it);
    // deleteLater, not delete: told may be running inside that timer's own timeout.
    waiting.late->deleteLater();
    for (auto& go : waiting.reads)
        go();
}

void Secrets::readFromKeyring(const QString& account, ReadDone done)
{

    // Used on every keyring failure: a password in the file wins, else the keyring's reason is
    // given, unless the file itself could not be read.
    auto fromFile = [this, account, done](const QString& why) {
        QString error;
        const auto entries = readFile(&error);
        if (auto it = entries.find(account); it != entries.end()) {
            done(it->second, QString());
            return;
        }
        done(std::nullopt, error.isEmpty() ? why : error);
    };
    if (!m_keyring) {
        fromFile(tr("no password is stored for the account \"%1\"").arg(account));
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(Service, this);
    job->setAutoDelete(true);
    // The library's own plain-text fallback is off; this class's file is the only fallback.
    job->setInsecureFallback(false);
    job->setKey(account);
    connect(job, &QKeychain::Job::finished, this, [job, account, fromFile, done] {
        if (job->error() == QKeychain::NoError) {
            done(job->textData(), QString());
            return;
        }
        qCDebug(lcSecrets) << "secret service:" << job->errorString();
        fromFile(job->error() == QKeychain::EntryNotFound
                     ? tr("no password is stored for the account \"%1\"").arg(account)
                     : tr("the secret service gave no password: %1").arg(job->errorString()));
    });
    job->start();
}

void Secrets::write(const QString& account, const QString& password, WriteDone done)
{
    // On a keyring failure the password goes to the file, the warning signal is emitted, and done
    // gets an empty error plus the warning text.
    auto toFile = [this, account, password, done](const QString& why) {
        const QString error = storeInFile(account, password);
        if (!error.isEmpty()) {
            done(error, QString());
            return;
        }
        const QString w =
            tr("No secret service answered (%1): the password of \"%2\" is kept in %3, a file "
               "only you can read.")
                .arg(why, account, m_file);
        qCWarning(lcSecrets).noquote() << w;
        emit warning(w);
        done(QString(), w);
    };
    if (!m_keyring) {
        toFile(tr("not used"));
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(Service, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this, job, account, toFile, done] {
        if (job->error() == QKeychain::NoError) {
            // After a good keyring write any copy in the file is removed, so the password is kept
            // in one place.
            removeFromFile(account); // the secret service holds it now
            done(QString(), QString());
            return;
        }
        toFile(job->errorString());
    });
    job->start();
}

void Secrets::remove(const QString& account, std::function<void()> done)
{
    // The file copy goes first, whatever the keyring then answers; done runs whether or not the
    // delete job succeeded.
    removeFromFile(account);
    if (!m_keyring) {
        done();
        return;
    }
    auto* job = new QKeychain::DeletePasswordJob(Service, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    connect(job, &QKeychain::Job::finished, this, [done] { done(); });
    job->start();
}

std::optional<QString> Secrets::readNow(const QString& account, QString* error)
{
    QEventLoop loop;
    std::optional<QString> result;
    bool finished = false;
    read(account, [&](std::optional<QString> p, QString e) {
        result = p;
        if (error)
            *error = e;
        finished = true;
        loop.quit();
    });
    // finished covers a callback that ran before exec: a quit sent before exec would be lost and
    // the loop would never end.
    if (!finished)
        loop.exec();
    return result;
}

QString Secrets::writeNow(const QString& account, const QString& password, QString* warningText)
{
    QEventLoop loop;
    QString error;
    bool finished = false;
    write(account, password, [&](QString e, QString w) {
        error = e;
        if (warningText)
            *warningText = w;
        finished = true;
        loop.quit();
    });
    // Same pattern as readNow: returns the error, empty on success, and passes the warning through
    // warningText.
    if (!finished)
        loop.exec();
    return error;
}

void Secrets::removeNow(const QString& account)
{
    QEventLoop loop;
    bool finished = false;
    remove(account, [&] {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
}

} // namespace Transport
