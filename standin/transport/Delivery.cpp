// SPDX-License-Identifier: GPL-3.0-or-later
#include "Delivery.h"

#include "Secrets.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDelivery, "zaft.standin.delivery", QtInfoMsg)

using namespace OlModel;

namespace Transport
{

namespace
{

// The store's own lines at the top of a file are a few, each one line: whatever of them
// this transport looks for lies within this many bytes.
constexpr qint64 OwnBlockLimit = 64 * 1024;

const FolderPath SentItems{QStringLiteral("Sent Items")};
const FolderPath Inbox{QStringLiteral("Inbox")};

QString oneLine(QString text)
{
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    return text.simplified();
}

QString describeSchedule(const QDateTime& when)
{
    return when.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// The top of a stored mail's file, where the store's own lines are, without the rest of a
// mail that may be large. Throws StoreError.
QByteArray ownBlockOf(const MaildirStore& store, const FolderPath& path, const QString& key)
{
    const QString file = store.fileOf(path, key);
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("cannot read the mail %1: %2")
                             .arg(key, file.isEmpty() ? QStringLiteral("gone") : f.errorString())
                             .toStdString());
    return f.read(OwnBlockLimit);
}

// Adds one of the store's own lines at the top of a stored mail; the mail's bytes are
// copied by the kernel, not read into memory. Throws StoreError.
void addOwnLine(MaildirStore& store, const FolderPath& path, const QString& key,
                const QByteArray& name, const QString& value,
                MaildirStore::FolderFlush flush = MaildirStore::FolderFlush::Yes)
{
    const QString file = store.fileOf(path, key);
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("cannot read the mail %1: %2")
                             .arg(key, file.isEmpty() ? QStringLiteral("gone") : f.errorString())
                             .toStdString());
    store.replace(path, key, withOwnLine(f.handle(), name, value), flush);
}

} // namespace

QByteArray withOwnLine(const QByteArray& stored, const QByteArray& name, const QString& value)
{
    const qsizetype nl = stored.indexOf('\n');
    const QByteArray eol = nl > 0 && stored.at(nl - 1) == '\r' ? "\r\n" : "\n";
    return name + ": " + oneLine(value).toUtf8() + eol + stored;
}

FileContent withOwnLine(int fd, const QByteArray& name, const QString& value)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0)
        throw StoreError(QStringLiteral("cannot read a stored mail: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))
                             .toStdString());
    char first[1024];
    ssize_t n;
    do
        n = ::pread(fd, first, sizeof first, 0);
    while (n < 0 && errno == EINTR);
    const QByteArray top(first, qMax<ssize_t>(n, 0));
    FileContent c(withOwnLine(top, name, value).chopped(top.size()));
    c.tailFd = fd;
    c.tailSize = st.st_size;
    return c;
}

QByteArray ownLine(const QByteArray& stored, const QByteArray& name)
{
    qsizetype pos = 0;
    while (pos < stored.size()) {
        const qsizetype nl = stored.indexOf('\n', pos);
        const QByteArray line = stored.mid(pos, nl < 0 ? -1 : nl - pos).trimmed();
        if (!line.startsWith(Message::InternalPrefix))
            return {};
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
        if (line.left(colon).trimmed().compare("X-Zaft-Raw", Qt::CaseInsensitive) == 0 || nl < 0)
            return {};
        pos = nl + 1;
    }
    return {};
}

QList<int> parseSchedule(const QString& text)
{
    QList<int> out;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const qint64 s = parseDuration(part);
        if (s <= 0 || s > 7 * 24 * 3600)
            throw AccountError(
                QStringLiteral("\"%1\" is not a retry delay").arg(part).toStdString());
        out << int(s);
    }
    if (out.isEmpty())
        throw AccountError(QStringLiteral("\"%1\" is not a retry schedule (e.g. "
                                          "\"1m,5m,15m,30m,1h\")")
                               .arg(text)
                               .toStdString());
    return out;
}

qint64 parseDuration(const QString& textIn)
{
    const QString text = textIn.trimmed().toLower();
    qint64 unit = 1;
    QString number = text;
    if (text.endsWith(u'd'))
        unit = 86400;
    else if (text.endsWith(u'h'))
        unit = 3600;
    else if (text.endsWith(u'm'))
        unit = 60;
    if (unit != 1 || text.endsWith(u's'))
        number.chop(1);
    bool ok = false;
    const qint64 v = number.toLongLong(&ok);
    if (!ok || v < 0)
        throw AccountError(QStringLiteral("\"%1\" is not a duration (e.g. 3d, 12h, 90m, 45s)")
                               .arg(textIn)
                               .toStdString());
    return v * unit;
}

void DesktopNotifier::notify(const QString& summary, const QString& body)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    m << QStringLiteral("Outlook stand-in") << 0u << QStringLiteral("mail-mark-important")
      << summary << body << QStringList() << QVariantMap() << -1;
    // Nobody waits for the answer: without a notification server the call just fails.
    QDBusConnection::sessionBus().asyncCall(m);
}

void DesktopNotifier::notifyThen(const QString& summary, const QString& body,
                                 std::function<void()> shown)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    m << QStringLiteral("Outlook stand-in") << 0u << QStringLiteral("dialog-password") << summary
      << body << QStringList() << QVariantMap() << -1;
    // Bounded: a notification server that does not answer must not hold what waits on it.
    auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m, 5000));
    QObject::connect(call, &QDBusPendingCallWatcher::finished, call,
                     [call, shown = std::move(shown)] {
                         call->deleteLater();
                         shown();
                     });
}

Delivery::Delivery(Model& model, std::shared_ptr<AccountBook> accounts, Secrets* secrets,
                   std::unique_ptr<Notifier> notifier, DeliverySettings settings)
    : m_model(model), m_accounts(std::move(accounts)), m_secrets(secrets),
      m_notifier(std::move(notifier)), m_settings(std::move(settings))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &Delivery::retryDue);
    connect(&m_pool, &SmtpPool::finished, this, &Delivery::onFinished);
    if (m_secrets) {
        // Nobody on the bus told the user why the keyring asks to be unlocked: this program
        // says it, so that the prompt never comes without a word of who asks.
        connect(m_secrets, &Secrets::passwordUntold, this,
                [this](const QString& account, const QString& purpose) {
                    // The read goes on once the notice is up, not while it is on its way.
                    m_notifier->notifyThen(
                        tr("The password of account \"%1\" is wanted").arg(account),
                        purpose == QLatin1String("edit")
                            ? tr("The Outlook stand-in needs it to put a mail into your Drafts "
                                 "on the mail server; your keyring asks to be unlocked.")
                            : tr("The Outlook stand-in needs it to send mail; your keyring "
                                 "asks to be unlocked."),
                        [secrets = QPointer<Secrets>(m_secrets), account] {
                            if (secrets)
                                secrets->told(account);
                        });
                });
    }
    if (m_settings.networkSettleMs > 0) {
        m_network = std::make_unique<NetworkWatch>(m_settings.networkSettleMs);
        connect(m_network.get(), &NetworkWatch::cameBack, this, &Delivery::networkBack);
    }
}

Delivery::~Delivery()
{
    m_stopImap = true;
    for (std::thread& t : m_imapJobs)
        t.join();
}

void Delivery::putInImapDrafts(const OlModel::Message& message,
                               std::function<void(const ImapResult&)> done)
{
    const auto fail = [&done](const QString& text) {
        ImapResult r;
        r.text = text;
        done(r);
    };
    std::optional<Account> account;
    try {
        account = m_accounts->forSender(message.envelopeSender());
    } catch (const AccountError& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    if (!account)
        return fail(tr("no mail account is set up"));
    if (account->imap.host.isEmpty())
        return fail(tr("the account \"%1\" has no IMAP server").arg(account->name));
    const QByteArray bytes = message.wireBytes();
    const int timeoutMs = m_settings.stallTimeoutMs;
    QPointer<Delivery> self(this);
    const auto withIt = [self, account = *account, bytes, timeoutMs,
                         done](std::optional<QString> password, QString error) {
        if (!self)
            return;
        if (!password) {
            ImapResult r;
            r.text = error.isEmpty() ? tr("no password is stored") : error;
            done(r);
            return;
        }
        auto* running = &self->m_imapJobs.emplace_back();
        *running = std::thread([self, account, bytes, timeoutMs, done, running, p = *password,
                                abort = &self->m_stopImap] {
            // An account whose password comes from a command logs in to IMAP with what the
            // command prints now (a bearer token is not offered to IMAP: a password is).
            ImapResult r;
            std::optional<QString> password = p;
            if (!account.passwordCommand.isEmpty())
                password = runPasswordCommand(account.passwordCommand, timeoutMs, &r.text);
            if (password)
                r = appendToDrafts(account, *password, bytes, *abort, timeoutMs);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, done, r, running] {
                    if (!self)
                        return;
                    const auto it =
                        std::find_if(self->m_imapJobs.begin(), self->m_imapJobs.end(),
                                     [running](const std::thread& t) { return &t == running; });
                    if (it != self->m_imapJobs.end()) {
                        it->join();
                        self->m_imapJobs.erase(it);
                    }
                    done(r);
                },
                Qt::QueuedConnection);
        });
    };
    withPassword(*account, withIt, QStringLiteral("edit"));
}

bool Delivery::offer(const QString& key)
{
    bool none = true;
    try {
        none = m_accounts->isEmpty();
    } catch (const AccountError& e) {
        // A damaged account file must not make a mail look delivered: it waits.
        Entry& entry = m_entries[key];
        entry.lastError = QString::fromStdString(e.what());
        entry.lastErrorAt = Clock::Now();
        m_model.transportChanged();
        return true;
    }
    if (none && !m_entries.contains(key))
        return false;
    Entry& entry = m_entries[key];
    if (entry.waiting || entry.inFlight)
        return true;
    if (entry.nextTry.isValid() && entry.nextTry > Clock::Now()) {
        scheduleRetry();
        return true;
    }
    entry.nextTry = QDateTime();
    entry.waiting = true;
    m_waiting.push_back(key);
    // Started from the event loop: the caller (a send, a deliver-now) returns first.
    QMetaObject::invokeMethod(this, &Delivery::pump, Qt::QueuedConnection);
    return true;
}

void Delivery::retryNow()
{
    const QDateTime now = Clock::Now();
    for (auto& [key, entry] : m_entries) {
        // A mail in doubt waits out the long wait whoever asks: the server may have it.
        if (!entry.inFlight && !(entry.inDoubtUntil.isValid() && entry.inDoubtUntil > now))
            entry.nextTry = QDateTime();
    }
}

bool Delivery::active()
{
    try {
        return !m_accounts->isEmpty();
    } catch (const AccountError&) {
        return true; // a damaged account file: the mail waits in the queue, never "sent"
    }
}

int Delivery::waitingInDoubt() const
{
    const QDateTime now = Clock::Now();
    int n = 0;
    for (const auto& [key, entry] : m_entries)
        n += entry.inDoubtUntil.isValid() && entry.inDoubtUntil > now ? 1 : 0;
    return n;
}

QString Delivery::status() const
{
    const Entry* last = nullptr;
    for (const auto& [key, entry] : m_entries)
        if (!entry.lastError.isEmpty() && (!last || entry.lastErrorAt > last->lastErrorAt))
            last = &entry;
    QString text;
    if (last) {
        text = tr("Last delivery error: %1").arg(last->lastError);
        if (last->nextTry.isValid())
            text += tr(" (next try at %1)").arg(describeSchedule(last->nextTry));
    }
    if (m_secrets) {
        if (const QString w = m_secrets->fallbackWarning(); !w.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + w;
    }
    return text;
}

void Delivery::pump()
{
    // Every waiting mail is handed on: the pool sends an account's mails one after another
    // over its connection.
    while (!m_waiting.empty()) {
        const QString key = m_waiting.front();
        m_waiting.pop_front();
        auto it = m_entries.find(key);
        if (it == m_entries.end() || !it->second.waiting)
            continue;
        it->second.waiting = false;
        it->second.inFlight = true;
        ++m_busy;
        start(key);
    }
    if (idle())
        emit becameIdle();
}

void Delivery::settle(const QString& key)
{
    if (auto it = m_entries.find(key); it != m_entries.end() && it->second.inFlight) {
        it->second.inFlight = false;
        --m_busy;
    }
}

QDateTime Delivery::submittedAt(const QString& key) const
{
    // A key begins with the second it was made, and the queue's key is made at submission.
    bool ok = false;
    const qint64 secs = key.section(u'.', 0, 0).toLongLong(&ok);
    return ok ? QDateTime::fromSecsSinceEpoch(secs, Qt::UTC) : Clock::Now();
}

void Delivery::start(const QString& key)
{
    const FolderPath queue = MaildirStore::transportPath();
    // Only the top of the file, where the store's own lines are: a mail waiting here may be
    // large, and many may fall due together. Its bytes are read as they go out.
    QByteArray stored;
    QString file;
    try {
        if (!m_model.store().hasMessage(queue, key)) { // gone meanwhile
            settle(key);
            m_entries.erase(key);
            QMetaObject::invokeMethod(this, &Delivery::pump, Qt::QueuedConnection);
            return;
        }
        file = m_model.store().fileOf(queue, key);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw StoreError(
                QStringLiteral("cannot read %1: %2").arg(file, f.errorString()).toStdString());
        stored = f.read(OwnBlockLimit);
    } catch (const StoreError& e) {
        settle(key);
        failedForNow(key, QString::fromStdString(e.what()));
        return;
    }
    // Decided before a crash: carried on, never sent again.
    if (hasPassedFlag(file) || !ownLine(stored, DeliveredHeader).isEmpty()) {
        SmtpResult r;
        r.kind = SmtpResult::Accepted;
        settle(key);
        accepted(key, QString(), r);
        return;
    }
    if (const QByteArray why = ownLine(stored, UndeliverableHeader); !why.isEmpty()) {
        settle(key);
        undeliverable(key, QString::fromUtf8(why));
        return;
    }
    // Sent before (by this process or one before it) without a reply: not again before the
    // reply's long wait has passed since.
    if (const QByteArray doubt = ownLine(stored, InDoubtHeader); !doubt.isEmpty()) {
        const QDateTime since =
            QDateTime::fromString(QString::fromUtf8(doubt.left(doubt.indexOf(';'))), Qt::ISODate);
        const QDateTime until =
            since.isValid() ? since.addMSecs(m_settings.dataEndTimeoutMs) : QDateTime();
        if (until.isValid() && until > Clock::Now()) {
            settle(key);
            Entry& entry = m_entries[key];
            entry.inDoubtUntil = until;
            entry.nextTry = until;
            entry.lastError =
                tr("in doubt: %1; not sent again before %2")
                    .arg(QString::fromUtf8(doubt.mid(doubt.indexOf(';') + 1).trimmed()),
                         describeSchedule(until));
            entry.lastErrorAt = Clock::Now();
            scheduleRetry();
            m_model.transportChanged();
            return;
        }
    }
    Message msg;
    try {
        msg = Message::fromFile(file);
    } catch (const MessageReadError& e) {
        settle(key);
        failedForNow(key, QString::fromUtf8(e.what()));
        return;
    } catch (const MessageFormatError& e) {
        settle(key);
        undeliverable(
            key,
            tr("the queued file is not a readable message: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    const QString sender = msg.envelopeSender();
    const QStringList recipients = msg.envelopeRecipients();
    if (recipients.isEmpty()) {
        settle(key);
        undeliverable(key, tr("the message has no recipients"));
        return;
    }
    std::optional<Account> account;
    try {
        account = m_accounts->forSender(sender);
    } catch (const AccountError& e) {
        settle(key);
        failedForNow(key, QString::fromStdString(e.what()));
        return;
    }
    if (!account) { // every account was removed meanwhile: kept until there is one
        settle(key);
        failedForNow(key, tr("no account is set up to send it"), QDateTime(), QString(),
                     Cause::Account);
        return;
    }
    SmtpJob job;
    job.account = *account;
    job.mailFrom = sender.toUtf8();
    for (const QString& r : recipients)
        job.rcptTo << r.toUtf8();
    // A mail kept as its program handed it over is sent from its file, from where its bytes
    // begin; a composed one is made in memory (it is the stand-in's own, and small).
    if (const FileContent kept = msg.content(); kept.tailFd >= 0) {
        job.dataFile = file;
        job.dataOffset = kept.tailOffset;
    } else {
        job.data = msg.wireBytes();
    }
    job.markFile = file;
    job.recordDir = m_model.store().folderDirectory(SentItems);
    job.recordKey = key;
    job.stallTimeoutMs = m_settings.stallTimeoutMs;
    job.dataEndTimeoutMs = m_settings.dataEndTimeoutMs;
    withPassword(*account,
                 [this, key, job](std::optional<QString> password, QString error) mutable {
                     if (!password) {
                         settle(key);
                         failedForNow(key, tr("account \"%1\": %2").arg(job.account.name, error),
                                      QDateTime(), job.account.name, Cause::Password);
                         return;
                     }
                     job.password = *password;
                     const quint64 id = m_pool.deliver(job);
                     m_inFlight[id] = {key, job.account.name};
                     qCDebug(lcDelivery)
                         << "sending" << key << "through" << job.account.name << "transfer" << id;
                 });
}

void Delivery::withPassword(const Account& account,
                            std::function<void(std::optional<QString>, QString)> done,
                            const QString& purpose)
{
    // A password command runs where the connection logs in (on its own thread), each time.
    if (account.user.isEmpty() || !account.passwordCommand.isEmpty()) {
        done(QString(), QString());
        return;
    }
    if (auto it = m_passwords.find(account.name); it != m_passwords.end()) {
        done(it->second, QString());
        return;
    }
    if (!m_secrets) {
        done(std::nullopt, tr("no password is stored"));
        return;
    }
    const QString name = account.name;
    m_secrets->read(name, purpose, [this, name, done](std::optional<QString> p, QString error) {
        if (p)
            m_passwords[name] = *p;
        done(p, error);
    });
}

void Delivery::onFinished(quint64 id, const SmtpResult& result)
{
    const auto it = m_inFlight.find(id);
    if (it == m_inFlight.end())
        return;
    const auto [key, account] = it->second;
    m_inFlight.erase(it);
    settle(key);
    switch (result.kind) {
    case SmtpResult::Accepted:
        accepted(key, account, result);
        break;
    case SmtpResult::Temporary:
        if (result.loginRefused)
            m_passwords.erase(account); // read again: the user may have changed it
        failedForNow(key, tr("account \"%1\": %2").arg(account, result.text), QDateTime(),
                     account, causeOf(result));
        break;
    case SmtpResult::Permanent:
        undeliverable(key, result.text);
        break;
    case SmtpResult::InDoubt:
        inDoubt(key, result);
        break;
    }
    pump();
}

void Delivery::accepted(const QString& key, const QString& account, const SmtpResult& result)
{
    MaildirStore& store = m_model.store();
    const FolderPath queue = MaildirStore::transportPath();
    Entry& entry = m_entries[key];
    if (result.markedAtNs > 0)
        qCDebug(lcDelivery).noquote()
            << QStringLiteral("recorded %1 at %2 ns, %3 ns after the client read the acceptance")
                   .arg(key)
                   .arg(result.markedAtNs)
                   .arg(result.markedAtNs - result.endedAtNs);
    const QString value = QStringLiteral("%1; account %2; %3")
                              .arg(Clock::Now().toString(Qt::RFC2822Date), account,
                                   result.reply.isEmpty() ? QStringLiteral("250") : result.reply);
    if (result.recordedInFolder) {
        // Out of the queue already, under its queue key. The server's words are added with
        // the content flushed and the folder not: a power cut may lose the line, never the
        // mail, which is in Sent Items either way.
        if (!result.deliveredLineWritten)
            try {
                addOwnLine(store, SentItems, key, DeliveredHeader, value,
                           MaildirStore::FolderFlush::No);
            } catch (const StoreError& e) {
                qCWarning(lcDelivery)
                    << "cannot record the server's reply to" << key << ":" << e.what();
            }
        m_entries.erase(key);
        ++m_delivered;
        m_model.changed(queue);
        m_model.changed(SentItems);
        m_model.transportChanged();
        emit deliveryChanged(key, QStringLiteral("delivered"));
        return;
    }
    if (!account.isEmpty() && !entry.recordedDelivered) {
        // The server's words go into the message before it moves; where the worker could
        // not mark the file, this line is the record that keeps it from being sent again.
        try {
            addOwnLine(store, queue, key, DeliveredHeader, value);
            entry.recordedDelivered = true;
            if (result.markedAtNs == 0) {
                const qint64 now = monotonicNs();
                qCDebug(lcDelivery).noquote()
                    << QStringLiteral("recorded %1 at %2 ns, %3 ns after the client read the "
                                      "acceptance")
                           .arg(key)
                           .arg(now)
                           .arg(now - result.endedAtNs);
            }
        } catch (const StoreError& e) {
            // Not written (a full disk): this process still knows, and the move below
            // needs no space.
            entry.recordedDelivered = true;
            qCWarning(lcDelivery) << "cannot record the delivery of" << key << ":" << e.what();
        }
    }
    try {
        store.move(queue, key, SentItems);
    } catch (const StoreError& e) {
        entry.recordedDelivered = true;
        entry.lastError =
            tr("delivered, but cannot be moved to Sent Items: %1").arg(QString::fromUtf8(e.what()));
        entry.lastErrorAt = Clock::Now();
        m_model.transportChanged();
        return;
    }
    m_entries.erase(key);
    ++m_delivered;
    m_model.changed(queue);
    m_model.changed(SentItems);
    m_model.transportChanged();
    emit deliveryChanged(key, QStringLiteral("delivered"));
}

void Delivery::inDoubt(const QString& key, const SmtpResult& result)
{
    // The wait counts from the moment the mail's end went out.
    const qint64 sinceMs =
        result.dataEndAtNs > 0 ? (monotonicNs() - result.dataEndAtNs) / 1000000 : 0;
    const QDateTime since = Clock::Now().addMSecs(-sinceMs);
    const QDateTime until = since.addMSecs(m_settings.dataEndTimeoutMs);
    ++m_inDoubt;
    qCWarning(lcDelivery).noquote() << key << "is in doubt:" << result.text;
    try {
        MaildirStore& store = m_model.store();
        const FolderPath queue = MaildirStore::transportPath();
        addOwnLine(store, queue, key, InDoubtHeader,
                   since.toUTC().toString(Qt::ISODate) + QStringLiteral("; ") + result.text);
    } catch (const StoreError& e) {
        // This process still knows; a next one would send it at once.
        qCWarning(lcDelivery) << "cannot record" << key << "in doubt:" << e.what();
    }
    m_entries[key].inDoubtUntil = until;
    failedForNow(
        key, tr("in doubt: %1; not sent again before %2").arg(result.text, describeSchedule(until)),
        until);
}

QString causeOf(const SmtpResult& result)
{
    if (result.loginRefused)
        return Cause::Auth;
    if (result.certificateRefused)
        return Cause::Certificate;
    // A reply code is the server's own word; without one the server was not reached.
    return result.code >= 400 ? Cause::Refused : Cause::Network;
}

void Delivery::failedForNow(const QString& key, const QString& error, const QDateTime& notBefore,
                            const QString& account, const QString& cause)
{
    Entry& entry = m_entries[key];
    const QDateTime now = Clock::Now();
    ++entry.attempts;
    entry.account = account;
    entry.cause = cause.isEmpty() ? Cause::Other : cause;
    entry.lastError = error;
    entry.lastErrorAt = now;
    const QDateTime limit = submittedAt(key).addSecs(m_settings.limitSeconds);
    qCInfo(lcDelivery).noquote()
        << QStringLiteral("%1 not delivered (try %2): %3").arg(key).arg(entry.attempts).arg(error);
    if (now >= limit) {
        undeliverable(key, tr("not delivered within %1 hours; the last error was: %2")
                               .arg(m_settings.limitSeconds / 3600.0, 0, 'g', 3)
                               .arg(error));
        return;
    }
    const int step = int(std::min<qsizetype>(entry.attempts, m_settings.retrySeconds.size())) - 1;
    entry.nextTry = std::min(now.addSecs(m_settings.retrySeconds.at(step)), limit);
    if (notBefore.isValid() && notBefore > entry.nextTry)
        entry.nextTry = notBefore;
    scheduleRetry();
    m_model.transportChanged();
    emit deliveryChanged(key, QStringLiteral("waiting"));
}

void Delivery::undeliverable(const QString& key, const QString& reason)
{
    MaildirStore& store = m_model.store();
    const FolderPath queue = MaildirStore::transportPath();
    m_entries.erase(key);
    qCWarning(lcDelivery).noquote() << key << "is undeliverable:" << reason;
    try {
        if (ownLine(ownBlockOf(store, queue, key), UndeliverableHeader).isEmpty())
            addOwnLine(store, queue, key, UndeliverableHeader, reason);
    } catch (const StoreError& e) {
        qCWarning(lcDelivery) << "cannot mark" << key << "undeliverable:" << e.what();
    }
    Message original;
    try {
        if (const QString file = store.fileOf(queue, key); !file.isEmpty())
            original = Message::fromFile(file);
    } catch (const MessageFormatError&) {
    }
    // The notice, then the move: a crash between them repeats the notice, never loses it.
    Message notice;
    notice.from = {QStringLiteral("Mail Delivery System"),
                   QStringLiteral("MAILER-DAEMON@localhost")};
    if (!original.from.address.isEmpty())
        notice.to = {original.from};
    else
        notice.to = parseAddressList(m_model.defaultFrom());
    notice.subject = tr("Undeliverable: %1").arg(original.subject);
    notice.date = Clock::Now();
    notice.messageId = QStringLiteral("<%1@outlook-standin>")
                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    notice.body = tr("Your message could not be delivered.\n\n"
                     "  Subject:    %1\n"
                     "  Recipients: %2\n"
                     "  Reason:     %3\n\n"
                     "The message is kept in the folder \"Undeliverable\".\n")
                      .arg(original.subject,
                           original.envelopeRecipients().join(QStringLiteral(", ")), reason);
    try {
        store.add(Inbox, notice.serialize());
        m_model.changed(Inbox);
    } catch (const StoreError& e) {
        qCWarning(lcDelivery) << "cannot write the non-delivery notice:" << e.what();
    }
    QString movedTo;
    try {
        if (!store.folderExists(UndeliverableFolder))
            store.createFolder(UndeliverableFolder);
        movedTo = store.move(queue, key, UndeliverableFolder);
        ++m_undeliverable;
        m_model.changed(queue);
        m_model.changed(UndeliverableFolder);
    } catch (const StoreError& e) {
        qCWarning(lcDelivery) << "cannot move" << key << "to Undeliverable:" << e.what();
    }
    if (m_notifier)
        m_notifier->notify(tr("Mail not delivered: %1").arg(original.subject), reason);
    m_model.transportChanged();
    emit deliveryChanged(movedTo.isEmpty() ? key : movedTo, QStringLiteral("undeliverable"));
}

QList<Delivery::Waiting> Delivery::waitingMail() const
{
    QList<Waiting> out;
    const MaildirStore& store = m_model.store();
    auto describe = [&](const FolderPath& folder, const QString& key, Waiting& w) {
        // Of a kept mail only the top is read: the list is asked for often, and what waits
        // may be many large mails.
        try {
            const QString file = store.fileOf(folder, key);
            if (file.isEmpty())
                return false;
            const Message m = Message::fromFile(file);
            w.subject = m.subject;
            w.recipients = m.envelopeRecipients();
            if (w.undeliverable)
                w.detail =
                    QString::fromUtf8(ownLine(ownBlockOf(store, folder, key), UndeliverableHeader));
            return true;
        } catch (const std::exception&) {
            return false; // gone meanwhile, or unreadable: not the user's to act on here
        }
    };
    for (const auto& [key, entry] : m_entries) {
        if (entry.lastError.isEmpty())
            continue;
        Waiting w;
        w.key = key;
        w.detail = entry.lastError;
        w.account = entry.account;
        w.cause = entry.cause;
        w.nextTry = entry.inFlight || entry.waiting ? QDateTime() : entry.nextTry;
        if (describe(MaildirStore::transportPath(), key, w))
            out << w;
    }
    if (store.folderExists(UndeliverableFolder)) {
        for (const QString& key : store.messageKeys(UndeliverableFolder)) {
            Waiting w;
            w.key = key;
            w.undeliverable = true;
            w.cause = Cause::Refused;
            if (describe(UndeliverableFolder, key, w))
                out << w;
        }
    }
    return out;
}

QString Delivery::retryMail(const QString& key)
{
    MaildirStore& store = m_model.store();
    const FolderPath queue = MaildirStore::transportPath();
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        Entry& entry = it->second;
        // A mail in doubt waits out the long wait whoever asks: the server may have it.
        if (entry.inFlight || entry.waiting ||
            (entry.inDoubtUntil.isValid() && entry.inDoubtUntil > Clock::Now()))
            return key;
        entry.nextTry = QDateTime();
        offer(key);
        return key;
    }
    try {
        if (!store.folderExists(UndeliverableFolder) ||
            !store.hasMessage(UndeliverableFolder, key))
            return {};
        // Back into the queue under a new key, which dates its limit from now; the reason
        // line goes, so a second failure writes its own.
        // The file is copied by the kernel, not read into memory.
        const QString file = store.fileOf(UndeliverableFolder, key);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw StoreError(
                QStringLiteral("cannot read %1: %2").arg(file, f.errorString()).toStdString());
        const QByteArray top = f.read(OwnBlockLimit);
        FileContent stored;
        stored.tailFd = f.handle();
        stored.tailSize = f.size();
        if (!ownLine(top, UndeliverableHeader).isEmpty()) {
            stored.tailOffset = top.indexOf('\n') + 1;
            stored.tailSize -= stored.tailOffset;
        }
        const QString queued = store.add(queue, stored);
        store.remove(UndeliverableFolder, key);
        m_model.changed(UndeliverableFolder);
        m_model.changed(queue);
        qCInfo(lcDelivery).noquote() << key << "is sent again as" << queued;
        emit deliveryChanged(key, QStringLiteral("queued"));
        offer(queued);
        m_model.transportChanged();
        return queued;
    } catch (const StoreError& e) {
        qCWarning(lcDelivery) << "cannot send" << key << "again:" << e.what();
        return {};
    }
}

bool Delivery::deleteMail(const QString& key)
{
    MaildirStore& store = m_model.store();
    const FolderPath deleted = Model::defaultFolderPath(Ol::olFolderDeletedItems);
    FolderPath from;
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        if (it->second.inFlight)
            return false;
        from = MaildirStore::transportPath();
    } else if (store.folderExists(UndeliverableFolder) &&
               store.hasMessage(UndeliverableFolder, key)) {
        from = UndeliverableFolder;
    } else {
        return false;
    }
    try {
        store.move(from, key, deleted);
    } catch (const StoreError& e) {
        qCWarning(lcDelivery) << "cannot delete" << key << ":" << e.what();
        return false;
    }
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        if (it->second.waiting)
            std::erase(m_waiting, key);
        m_entries.erase(it);
    }
    qCInfo(lcDelivery).noquote() << key << "was deleted unsent at the user's request";
    m_model.changed(from);
    m_model.changed(deleted);
    m_model.transportChanged();
    scheduleRetry();
    emit deliveryChanged(key, QStringLiteral("deleted"));
    return true;
}

void Delivery::retryDue()
{
    const QDateTime now = Clock::Now();
    for (auto& [key, entry] : m_entries) {
        if (entry.inFlight || entry.waiting || !entry.nextTry.isValid() || entry.nextTry > now)
            continue;
        entry.nextTry = QDateTime();
        entry.waiting = true;
        m_waiting.push_back(key);
    }
    pump();
    scheduleRetry();
}

void Delivery::networkBack()
{
    // A link, an address or a route came up: mail that waits for its server goes now rather
    // than at its next back-off time, minutes away. Not the mail whose trouble only the user
    // can mend (a refused login, a certificate, a locked keyring: trying would only ask for
    // the keyring again, unbidden), nor one in doubt, which waits out the long wait whatever
    // happens.
    const QDateTime now = Clock::Now();
    int woken = 0;
    for (auto& [key, entry] : m_entries) {
        if (entry.inFlight || entry.waiting || !entry.nextTry.isValid() || entry.nextTry <= now)
            continue;
        if (entry.inDoubtUntil.isValid() && entry.inDoubtUntil > now)
            continue;
        if (entry.cause == Cause::Auth || entry.cause == Cause::Certificate ||
            entry.cause == Cause::Password || entry.cause == Cause::Account)
            continue;
        entry.nextTry = now;
        ++woken;
    }
    if (woken == 0)
        return;
    qCInfo(lcDelivery) << "the network is back: trying" << woken << "waiting mails now";
    retryDue();
}

void Delivery::scheduleRetry()
{
    QDateTime next;
    for (const auto& [key, entry] : m_entries)
        if (!entry.inFlight && !entry.waiting && entry.nextTry.isValid() &&
            (!next.isValid() || entry.nextTry < next))
            next = entry.nextTry;
    if (!next.isValid()) {
        m_retry.stop();
        return;
    }
    // Looked at again at least once a minute, so a changed clock is noticed.
    m_retry.start(int(std::clamp<qint64>(Clock::Now().msecsTo(next) + 1, 0, 60000)));
}

} // namespace Transport
