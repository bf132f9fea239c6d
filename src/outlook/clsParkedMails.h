// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "outlook/mdlOlap.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class clsHeldMails;

// The mails parked by Hold in the mail client's Outbox/"MailOnHold", as a list the waiting
// mail window shows below the held mails: subject, recipients, since when. Their hold has
// ended, so no queue row names them; the mail client's folder is the list, read again when
// somebody watches (the window is open) and something may have changed it (a mail was just
// parked, an action here), never on a timer.
//
// What the user can do with a parked mail:
// - Send now: it goes out at once. The user has had the second thought already (that is why
//   the mail was parked) and chose it by name in a list of waiting mail; a second countdown
//   after a button that says "now" would surprise, and the same button on a held mail sends
//   at once too. It is carried by a balloon like any held mail (queue row first, so a crash
//   loses nothing), only with no countdown.
// - A send time: it is held again until then (scheduled), so it can still be changed, parked
//   or deleted in the window until it goes.
// - Edit: as a held mail's Edit, it goes into the user's own Drafts on the account's IMAP
//   server (and out of "MailOnHold"); where the account has no IMAP server, or the server
//   refuses (the user is told why), it opens in the mail client's window where it lies.
// - Delete: it goes to Deleted Items.
class clsParkedMails : public QAbstractListModel
{
    Q_OBJECT
public:
    using Mail = mdlOlap::ParkedMail;
    // How the engine takes a parked mail up again: at release (scheduled), or, with sendNow,
    // to go out at once. False when it could not (the mail client is held off, the mail is
    // no longer there, the queue row could not be written).
    using TakeUp = std::function<bool(const Mail& mail, const QDateTime& release, bool sendNow)>;

    explicit clsParkedMails(QObject* parent = nullptr);

    // Set by the engine that owns the list.
    void SetTakeUp(TakeUp takeUp) { mTakeUp = std::move(takeUp); }
    // The held mails whose parking ends a hold: the list is read again when one has parked.
    void Follow(clsHeldMails* mails);

    // A view shows the list (counted: two views may watch). The first watch reads it, the mail
    // client attached for its user or not: the user asked what waits, and a parked mail lies
    // only in the mail client. A client not attached is started first, without waiting for it
    // (the list is read once the bus has answered); the engine lets it go again.
    void Watch();
    void Unwatch();
    bool Watched() const { return mWatchers > 0; }
    // Whether the mail client runs attached for its user: only then is the folder read again
    // after the first watch, for reading on a hold's end or a failed action must never start
    // a client. Set by the engine each tick; becoming available while watched reads the list.
    void SetClientAvailable(bool available);
    // Reads the hold folder now (only while watched). False when the mail client could not be
    // asked; the list stays as it was then. orStart: even when the client is not attached
    // for its user.
    bool Refresh(bool orStart = false);
    // Refresh from the event loop, after whatever runs now (a balloon's step, a bus call).
    void RefreshSoon();

    // The user's actions, by entry id; false when it could not be done (the list is read
    // again then, for the mail may have moved on). Edit only asks: it is true when the mail
    // is listed, and its outcome shows in the list (the row goes) or in the mail client.
    bool SendNow(const QString& entryId);
    bool SendAt(const QString& entryId, const QDateTime& release);
    bool Edit(const QString& entryId);
    bool Delete(const QString& entryId);

    qsizetype Count() const { return mMails.size(); }
    const Mail& At(qsizetype row) const { return mMails.at(row); }
    // -1 when that mail is not listed.
    int RowOf(const QString& entryId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    // Refresh read the folder (changed or not).
    void refreshed();

private:
    bool mClientAvailable = false;
    bool Open(const QString& entryId);
    bool TakeUpRow(const QString& entryId, const QDateTime& release, bool sendNow);
    void Forget(const QString& entryId);
    void Replace(const QList<Mail>& mails);

    QList<Mail> mMails;
    TakeUp mTakeUp;
    int mWatchers = 0;
    bool mRefreshQueued = false;
    // Held mails on their way to "MailOnHold": when one of them is gone, it has arrived.
    QSet<quint64> mParking;
    // Parked mails whose way into the IMAP Drafts is under way.
    QSet<QString> mEditing;
};
