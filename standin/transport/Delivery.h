// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stand-in's transport to the user's mail servers, as a mail transfer agent's queue:
//
//   - a due message of the transport queue goes to the server of its account (the one
//     serving its envelope sender, else the default account) with its envelope (Bcc
//     included) and its bytes without the store's own lines;
//   - mails due together for one account share one connection (SmtpPool), RSET between
//     them; a refused mail ends only its own transaction;
//   - accepted: at once, on the connection's own thread, the queued file moves into Sent
//     Items under its queue key (one rename, both folders flushed); a mail out of the queue
//     is never sent again, so a crash can repeat a delivery only between the server's "250"
//     and that move (the at-most-once window). Then the server's reply is written into the
//     message (one line of the store's own block, "X-Zaft-Delivered");
//   - in doubt: the mail's end was sent and no reply came (the server may have it): the
//     time is written into the queued file ("X-Zaft-In-Doubt") and the mail is not sent
//     again, by this process or the next, before the reply's long wait has passed since;
//   - a temporary failure (4xx, network, timeout, TLS or login trouble) keeps it queued,
//     retried on a schedule (1, 5, 15, 30, 60 minutes, then hourly) until a limit (3 days
//     after its submission); the last error is the main window's status;
//   - a permanent failure (5xx, or the limit reached) moves it to the folder
//     "Undeliverable" with the reason ("X-Zaft-Undeliverable"), puts a non-delivery notice
//     into the Inbox and shows a desktop notification. Nothing is ever dropped.
//
// With no account set up, offer() declines and the model delivers into Sent Items.

#include "Account.h"
#include "ImapDrafts.h"
#include "NetworkWatch.h"
#include "OlModel.h"
#include "SmtpClient.h"
#include "SmtpPool.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <thread>

namespace Transport
{

class Secrets;

// Tells the user something went wrong, outside the windows.
class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void notify(const QString& summary, const QString& body) = 0;
    // The same, and `shown` once the notice is up (or could not be shown).
    virtual void notifyThen(const QString& summary, const QString& body,
                            std::function<void()> shown)
    {
        notify(summary, body);
        shown();
    }
};

// org.freedesktop.Notifications on the session bus (asynchronous).
class DesktopNotifier : public Notifier
{
public:
    void notify(const QString& summary, const QString& body) override;
    void notifyThen(const QString& summary, const QString& body,
                    std::function<void()> shown) override;
};

struct DeliverySettings {
    QList<int> retrySeconds{60, 300, 900, 1800, 3600}; // the last one repeats
    qint64 limitSeconds = 3 * 24 * 3600;
    int stallTimeoutMs = 60000;    // connecting, and each command's reply
    int dataEndTimeoutMs = 600000; // the reply to the end of a mail (RFC 5321: 10 minutes)
    // How long the network's news must be quiet before waiting mail is tried again; 0: the
    // network is not watched.
    int networkSettleMs = 2000;
};

// "1m,5m,15m,30m,1h" or seconds "1,5,15"; throws AccountError for anything else.
QList<int> parseSchedule(const QString& text);
// "3d", "12h", "90m", "45s" or seconds; throws AccountError.
qint64 parseDuration(const QString& text);

// The store's own header lines this transport writes.
inline const QByteArray DeliveredHeader = QByteArrayLiteral("X-Zaft-Delivered");
inline const QByteArray UndeliverableHeader = QByteArrayLiteral("X-Zaft-Undeliverable");
inline const QByteArray InDoubtHeader = QByteArrayLiteral("X-Zaft-In-Doubt");
// The value of one of the store's own lines at the top of a stored message, or empty.
QByteArray ownLine(const QByteArray& stored, const QByteArray& name);
// The stored bytes with one more line of the store's own block at the top, written with the
// file's own line ends.
QByteArray withOwnLine(const QByteArray& stored, const QByteArray& name, const QString& value);
// The same for a stored file that stays where it is: the line, then the whole file copied
// by the kernel when it is written (fd must stay open until then). Throws StoreError.
OlModel::FileContent withOwnLine(int fd, const QByteArray& name, const QString& value);

// What kind of trouble keeps a mail from its server, in the words listeners on the bus get:
// what the user has to do differs for each (type a password, trust a certificate, wait for
// the network, read the server's reason).
namespace Cause
{
inline const QString Auth = QStringLiteral("auth");               // the server refused the login
inline const QString Certificate = QStringLiteral("certificate"); // its certificate is not trusted
inline const QString Password = QStringLiteral("password"); // no password (keyring locked, none stored)
inline const QString Network = QStringLiteral("network");   // no answer, connection lost, timeout
inline const QString Refused = QStringLiteral("refused");   // the server said no (4xx for now, 5xx for good)
inline const QString Account = QStringLiteral("account");   // no account serves the mail
inline const QString Other = QStringLiteral("other");       // the store, an unreadable file
} // namespace Cause

// The cause of a failed transfer.
QString causeOf(const SmtpResult& result);

class Delivery : public QObject, public OlModel::Transport
{
    Q_OBJECT
public:
    Delivery(OlModel::Model& model, std::shared_ptr<AccountBook> accounts, Secrets* secrets,
             std::unique_ptr<Notifier> notifier, DeliverySettings settings);
    ~Delivery() override;

    bool offer(const QString& key) override;
    void retryNow() override;
    bool active() override;
    QString status() const override;

    // Nothing is being sent and nothing waits for a free transfer (retries may be due later).
    bool idle() const { return m_busy == 0 && m_waiting.empty(); }
    int deliveredCount() const { return m_delivered; }
    // For the main window's account dialog.
    std::shared_ptr<AccountBook> accounts() const { return m_accounts; }
    Secrets* secrets() const { return m_secrets; }
    // Passwords read earlier are read again (one was changed).
    void forgetPasswords() { m_passwords.clear(); }
    // When a message that failed for now is tried again (invalid: not waiting for a retry).
    QDateTime nextTry(const QString& key) const
    {
        const auto it = m_entries.find(key);
        return it == m_entries.end() ? QDateTime() : it->second.nextTry;
    }
    int undeliverableCount() const { return m_undeliverable; }
    // Mails that went in doubt in this process (their end sent, no reply).
    int inDoubtCount() const { return m_inDoubt; }
    // Queued mails that wait out the reply's long wait now.
    int waitingInDoubt() const;
    static inline const OlModel::FolderPath UndeliverableFolder{QStringLiteral("Undeliverable")};

    // Puts a mail into the Drafts mailbox of its account's IMAP server (the account that
    // serves its sender, else the default one), for the user to edit in their own mail
    // program. The transfer runs on a thread of its own; done runs on this thread.
    void putInImapDrafts(const OlModel::Message& message,
                         std::function<void(const ImapResult&)> done);

    // A mail the user may want to act on: one that failed for now (it waits for its next
    // try) or one that could not be delivered (in "Undeliverable"). Keys name it in
    // deliveryChanged, retryMail and deleteMail.
    struct Waiting {
        QString key;
        bool undeliverable = false;
        QString subject;
        QStringList recipients;
        QString detail;    // the last error, or the reason it could not be delivered
        QDateTime nextTry; // invalid: undeliverable, or a try under way
        QString account;   // the account it went through (empty: none was reached)
        QString cause;     // what kind of trouble: see Cause
    };
    QList<Waiting> waitingMail() const;
    // Tries that mail again now; an undeliverable one goes back into the queue (its limit
    // counted afresh). Returns the key it has now, empty when no such mail waits.
    QString retryMail(const QString& key);
    // Moves that mail to Deleted Items unsent. False when no such mail waits, or it is being
    // sent this moment (the server may be taking it).
    bool deleteMail(const QString& key);

Q_SIGNALS:
    void becameIdle();
    // A mail's delivery changed: "waiting" (failed for now), "undeliverable", "delivered",
    // "deleted", or "queued" (an undeliverable mail sent again).
    void deliveryChanged(const QString& key, const QString& state);

private:
    struct Entry {
        int attempts = 0;
        QString account; // of the last failure
        QString cause;   // of the last failure (a Cause)
        QDateTime nextTry; // invalid: at the next offer
        QString lastError;
        QDateTime lastErrorAt;
        bool waiting = false;
        bool inFlight = false;
        bool recordedDelivered = false; // accepted, yet not moved (the store refused)
        QDateTime inDoubtUntil;         // valid: not sent again before then
    };

    void pump();
    void start(const QString& key);
    // purpose: what the password is for, as the keyring's announcement says ("send", "edit").
    void withPassword(const Account& account,
                      std::function<void(std::optional<QString>, QString)> done,
                      const QString& purpose = QStringLiteral("send"));
    void onFinished(quint64 id, const SmtpResult& result);
    void accepted(const QString& key, const QString& account, const SmtpResult& result);
    void failedForNow(const QString& key, const QString& error,
                      const QDateTime& notBefore = QDateTime(), const QString& account = {},
                      const QString& cause = {});
    void inDoubt(const QString& key, const SmtpResult& result);
    void undeliverable(const QString& key, const QString& reason);
    void retryDue();
    void scheduleRetry();
    void networkBack();
    void settle(const QString& key);
    QDateTime submittedAt(const QString& key) const;

    OlModel::Model& m_model;
    std::shared_ptr<AccountBook> m_accounts;
    Secrets* m_secrets;
    std::unique_ptr<Notifier> m_notifier;
    DeliverySettings m_settings;
    SmtpPool m_pool;
    std::atomic_bool m_stopImap{false};
    std::list<std::thread> m_imapJobs; // joined when the delivery goes
    std::map<QString, Entry> m_entries; // by transport key
    std::deque<QString> m_waiting;      // offered, waiting for a free transfer
    std::map<quint64, std::pair<QString, QString>> m_inFlight; // transfer -> key, account
    std::map<QString, QString> m_passwords;                    // by account, read once
    QTimer m_retry;
    std::unique_ptr<NetworkWatch> m_network;
    int m_busy = 0; // started, not yet ended (reading a password, or a transfer)
    int m_delivered = 0;
    int m_undeliverable = 0;
    int m_inDoubt = 0;
};

} // namespace Transport
