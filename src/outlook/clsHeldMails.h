// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// Every mail Zaft holds, in one list that the windows observe: the balloons, the desktop
// notices and any list of waiting mail are views of it. The engine adds a mail once its
// queue row is on disk; what carries the mail to its end (the balloon's step machine)
// reports its progress here; the engine's tick counts every mail down and releases the mails
// whose time has come. A user's request (send now, hold, open, a delivery time) reaches the
// mail through the action calls, whichever view it came from.
//
// Rows are kept in the order the mails were held. A mail is named by an id that stays the
// same for its whole hold, while its entry id changes with every move in the store.
class clsHeldMails : public QAbstractListModel
{
    Q_OBJECT
public:
    enum States : qint32 {
        Preparing = 0, // being looked at (recipients, exclude list); not shown yet
        Counting = 1,  // counting down to its release time
        Sending = 2,   // released or sent early: on its way out
        Parking = 3,   // on its way to the hold folder
        Opening = 4,   // being handed back to its user in the mail client
        Deleting = 5,  // on its way to Deleted Items
    };
    // The same values as the queue row's intent.
    enum Actions : qint32 {
        ActionNone = 0,
        ActionHold = 1,
        ActionSend = 2,
        ActionOpen = 3,
        ActionDelete = 4,
        // Handed back for editing in the user's own mail program: put into the Drafts of the
        // account's IMAP server, or, where that cannot be, opened as ActionOpen does.
        ActionEdit = 5,
    };
    enum Roles : int {
        IdRole = Qt::UserRole + 1,
        MsgIdRole,
        SubjectRole,
        RecipientsRole, // "name <address>" per recipient, a QStringList
        StateRole,
        SendTimeRole,
        SecondsLeftRole,
        RecoveredRole,
        DeliveryTimeRole,
        ScheduledRole,
    };

    struct Mail {
        quint64 id = 0;
        QString msgId;
        QString subject;
        QString mark;
        qint32 intent = ActionNone;
        bool recovered = false;
        // The row was written before the mail was added (the engine's catch).
        bool queued = false;
        QDateTime sendTime;
        // sendTime in UTC milliseconds: what every tick compares (a local-time QDateTime
        // asks the time zone on each conversion, and a tick makes one per mail).
        qint64 sendMs = 0;
        // A delivery time the user chose, else null.
        QDateTime deliveryTime;
        // The user chose the release time itself (rather than the hold delay giving it).
        bool scheduled = false;
        // When a mail taken up again was first due (null when not known).
        QDateTime firstDue;
        qint32 state = Preparing;
        // (display name, address) per recipient, once read.
        QList<QPair<QString, QString>> recipients;
    };

    explicit clsHeldMails(QObject* parent = nullptr);

    // --- the engine
    // Adds a held mail; returns its id. Emits mailHeld. scheduled: sendTime is not the hold
    // delay's but a time the mail keeps (as after SetSendTime).
    quint64 Add(const QDateTime& sendTime, const QString& msgId, bool isRecovery,
                const QString& subject, const QString& mark = {}, qint32 intent = ActionNone,
                bool queued = false, const QDateTime& firstDue = {}, bool scheduled = false);
    // One tick at the given time (read once for the whole tick): counting mails whose time
    // has come are released, the views hear ticked (and dataChanged for the countdowns).
    void Tick(const QDateTime& now, bool languageChanged = false);
    // The time of the last tick in UTC milliseconds (0 before the first).
    qint64 NowMs() const { return mNowMs; }

    // --- what carries a mail reports its progress
    void SetMsgId(quint64 id, const QString& msgId);
    void SetRecipients(quint64 id, const QList<QPair<QString, QString>>& recipients);
    void SetState(quint64 id, qint32 state);
    // The mail's hold has ended (sent, parked, handed back, gone). Emits mailGone.
    void Remove(quint64 id);

    // --- the user's actions, from any view
    void SendNow(quint64 id);
    void Hold(quint64 id);
    void Open(quint64 id);
    // To the user's own Drafts on the account's IMAP server (else opened, as Open).
    void Edit(quint64 id);
    // Send now, to be delivered at that time.
    void SendAt(quint64 id, const QDateTime& deliveryTime);
    // Moves the mail to Deleted Items instead of sending it.
    void Delete(quint64 id);
    // A new release time the user chose for a mail that still counts down (or prepares);
    // the mail is scheduled from then on. False when the mail is on its way already or gone.
    // Emits dataChanged and mailChanged.
    bool SetSendTime(quint64 id, const QDateTime& sendTime);
    // The hold runs that many seconds longer: counted from the release time, or from now when
    // that has passed. False as for SetSendTime.
    bool Extend(quint64 id, qint64 seconds);

    // nullptr for an id that is not (or no longer) held.
    const Mail* Find(quint64 id) const;
    // Whole seconds until the mail's release, from the last tick; 0 once due.
    qint64 SecondsLeft(const Mail& mail) const;
    qsizetype Count() const { return mMails.size(); }
    const Mail& At(qsizetype row) const { return mMails.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void mailHeld(quint64 id);
    void mailChanged(quint64 id);
    void mailGone(quint64 id);
    // A mail is to be sent, parked or opened: by the user's request or because its time has
    // come. deliveryTime is set when the user chose one.
    void actionRequested(quint64 id, qint32 action, const QDateTime& deliveryTime);
    // After each tick's countdown: the views take their turn.
    void ticked(bool languageChanged);

private:
    // The row of an id, or -1.
    int RowOf(quint64 id) const;
    void Changed(int row, const QList<int>& roles);
    void Request(quint64 id, qint32 action, const QDateTime& deliveryTime);
    // Sending, parking, opening or deleting: no request turns it round any more.
    static bool OnItsWay(const Mail& mail);
    bool MoveRelease(quint64 id, const QDateTime& sendTime, bool scheduled);

    QList<Mail> mMails;
    // id -> row; rebuilt when a row goes, which moves the rows after it.
    QHash<quint64, int> mRows;
    quint64 mNextId = 0;
    qint64 mNowMs = 0;
};
