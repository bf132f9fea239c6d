// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>

class QDBusPendingCallWatcher;

// The mail client's own waiting mail, as the stand-in reports it on the session bus: mail it
// failed to deliver for now (it waits for its next try, with the last error) and mail it
// could not deliver (with the server's reason). The list is read when watching starts and
// again whenever the stand-in says a mail's delivery changed (its DeliveryChanged signal):
// nothing is polled.
//
// Every call is asynchronous and never starts the stand-in: the stand-in may be calling
// Zaft at that moment (a mail's ItemSend), and a synchronous call back could wait on it.
class OlDeliveries : public QAbstractListModel
{
    Q_OBJECT
public:
    struct Mail {
        QString key;
        bool undeliverable = false;
        QString subject;
        QString recipients;
        QString detail;    // the last error, or the reason
        QDateTime nextTry; // invalid: undeliverable, or a try under way
        QString account;   // the account it went through; empty when none was reached
        // What kind of trouble: "auth", "certificate", "password", "network", "refused",
        // "account" or "other".
        QString cause;
    };

    explicit OlDeliveries(QObject* parent = nullptr);
    ~OlDeliveries() override;

    // Listens to the stand-in and reads the list; Stop forgets it.
    void Start();
    void Stop();

    // Asks the stand-in to try the mail again now / to move it to Deleted Items unsent. The
    // list follows from the stand-in's news.
    void Retry(const QString& key);
    void Delete(const QString& key);
    // Tells the stand-in that the user has been told why its keyring asks to be unlocked
    // (after passwordWanted): its read of that account's password goes on.
    void PasswordTold(const QString& account);

    qsizetype Count() const { return mMails.size(); }
    const Mail& At(qsizetype row) const { return mMails.at(row); }
    int RowOf(const QString& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    // The list was read (changed or not).
    void refreshed();
    // A mail's delivery changed (the stand-in's words: "waiting", "undeliverable",
    // "delivered", "deleted", "queued").
    void deliveryChanged(const QString& key, const QString& state);
    // The stand-in is about to read the password of that account from a locked keyring (for
    // purpose "send" or "edit"); it waits for PasswordTold before the unlock prompt shows.
    void passwordWanted(const QString& account, const QString& purpose);

private slots:
    void Stand_In_DeliveryChanged(const QString& key, const QString& state);
    void Stand_In_PasswordWanted(const QString& account, const QString& purpose);

private:
    void Fetch();
    void Fetched(QDBusPendingCallWatcher* call);
    void Replace(const QList<Mail>& mails);
    void Ask(const QString& member, const QString& key);

    QList<Mail> mMails;
    bool mStarted = false;
    bool mFetching = false;
    bool mFetchAgain = false;
};
