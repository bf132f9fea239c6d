// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/clsHeldMails.h"

#include <QLoggingCategory>
#include <QTimeZone>

#include <algorithm>

// Keeps every held mail as one row of a list model, in the order it was added, with a hash from
// each mail's lasting id to its row so that lookups need no scan. Add appends a row in the
// Preparing state. The progress setters change one field and announce it through dataChanged and
// mailChanged. Remove drops a row and renumbers the rows after it. Tick records the time,
// refreshes every countdown and releases the due counting mails through the same Request path the
// user's actions use; once a mail is sending, parking, opening or deleting, Request and
// MoveRelease leave it alone.
Q_LOGGING_CATEGORY(lcHeldMails, "zaft.heldmails")

clsHeldMails::clsHeldMails(QObject* parent) : QAbstractListModel(parent) {}

quint64 clsHeldMails::Add(const QDateTime& sendTime, const QString& msgId, bool isRecovery,
                          const QString& subject, const QString& mark, qint32 intent, bool queued,
                          const QDateTime& firstDue, bool scheduled)
{
    Mail mail;
    // Ids start at 1 and only grow, so an id freed by Remove is never given to another mail, and 0
    // never names a mail.
    mail.id = ++mNextId;
    mail.msgId = msgId;
    mail.subject = subject;
    mail.mark = mark;
    mail.intent = intent;
    mail.recovered = isRecovery;
    mail.queued = queued;
    mail.sendTime = sendTime;
    mail.sendMs = sendTime.toMSecsSinceEpoch();
    mail.firstDue = firstDue;
    mail.scheduled = scheduled;
    // The new row goes at the end, so its index is the current count, no existing row moves, and
    // the hash needs only this one entry.
    const int row = int(mMails.size());
    beginInsertRows({}, row, row);
    mMails.append(mail);
    mRows.insert(mail.id, row);
    endInsertRows();
    emit mailHeld(mail.id);
    return mail.id;
}

void clsHeldMails::Tick(const QDateTime& now, bool languageChanged)
{
    mNowMs = now.toMSecsSinceEpoch();
    // Released in the order they were held; a view that acts on a release may remove rows,
    // so the due ones are collected first.
    QList<quint64> due;
    for (const Mail& mail : std::as_const(mMails)) {
        // A release time equal to the tick's time counts as due.
        if (mail.state == Counting && mail.sendMs <= mNowMs) {
            due.append(mail.id);
        }
    }
    if (!mMails.isEmpty()) {
        // A single dataChanged over all rows, carrying only SecondsLeftRole, redraws every
        // countdown; mailChanged is not emitted for it.
        emit dataChanged(index(0), index(int(mMails.size()) - 1), {SecondsLeftRole});
    }
    for (quint64 id : std::as_const(due)) {
        const Mail* mail = Find(id);
        // Checked again because a handler of an earlier release in this loop may have removed the
        // mail or moved it on; Find gives null for a removed id.
        if (mail && mail->state == Counting) {
            qCInfo(lcHeldMails).noquote() << mail->msgId << "is released";
            Request(id, ActionSend, {});
        }
    }
    emit ticked(languageChanged);
}

int clsHeldMails::RowOf(quint64 id) const
{
    return mRows.value(id, -1);
}

const clsHeldMails::Mail* clsHeldMails::Find(quint64 id) const
{
    const int row = RowOf(id);
    return row < 0 ? nullptr : &mMails.at(row);
}

qint64 clsHeldMails::SecondsLeft(const Mail& mail) const
{
    // Whole seconds between the second boundaries of now and of the release time, as the
    // countdown shows them.
    const qint64 due = mail.sendMs / 1000;
    // Example: sendMs 10 500 and a tick at 9 900 give 10 − 9 = 1 second, though only 600 ms
    // remain; a passed release gives 0, never a negative count.
    return std::max<qint64>(0, due - mNowMs / 1000);
}

void clsHeldMails::Changed(int row, const QList<int>& roles)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at, roles);
    emit mailChanged(mMails.at(row).id);
}

void clsHeldMails::SetMsgId(quint64 id, const QString& msgId)
{
    const int row = RowOf(id);
    // An unknown id, or a message id that has not changed, returns without any signal, so no view
    // redraws for nothing.
    if (row < 0 || mMails[row].msgId == msgId) {
        return;
    }
    mMails[row].msgId = msgId;
    Changed(row, {MsgIdRole});
}

void clsHeldMails::SetRecipients(quint64 id, const QList<QPair<QString, QString>>& recipients)
{
    const int row = RowOf(id);
    if (row < 0) {
        return;
    }
    mMails[row].recipients = recipients;
    Changed(row, {RecipientsRole});
}

void clsHeldMails::SetState(quint64 id, qint32 state)
{
    const int row = RowOf(id);
    if (row < 0 || mMails[row].state == state) {
        return;
    }
    mMails[row].state = state;
    Changed(row, {StateRole});
}

void clsHeldMails::Remove(quint64 id)
{
    const int row = RowOf(id);
    if (row < 0) {
        return;
    }
    // The rows after the removed one each move down by one, so their hash entries are rewritten;
    // removing row 1 of 4 moves the ids at rows 2 and 3 to rows 1 and 2.
    beginRemoveRows({}, row, row);
    mMails.removeAt(row);
    mRows.remove(id);
    for (int r = row; r < mMails.size(); ++r) {
        mRows[mMails.at(r).id] = r;
    }
    endRemoveRows();
    emit mailGone(id);
}

void clsHeldMails::Request(quint64 id, qint32 action, const QDateTime& deliveryTime)
{
    const int row = RowOf(id);
    if (row < 0) {
        return;
    }
    Mail& mail = mMails[row];
    // A mail already on its way somewhere is not turned round by a second request.
    if (OnItsWay(mail)) {
        return;
    }
    // Hold gives Parking, Open and Edit give Opening, Delete gives Deleting, and every other
    // action gives Sending. The state is set before actionRequested, so a second request, from any
    // view, is turned away by OnItsWay.
    mail.state = action == ActionHold     ? Parking
                 : action == ActionOpen || action == ActionEdit ? Opening
                 : action == ActionDelete ? Deleting
                                          : Sending;
    // An invalid time leaves any delivery time chosen earlier in place rather than clearing it.
    if (deliveryTime.isValid()) {
        mail.deliveryTime = deliveryTime;
    }
    Changed(row, {StateRole, DeliveryTimeRole});
    emit actionRequested(id, action, deliveryTime);
}

void clsHeldMails::SendNow(quint64 id)
{
    Request(id, ActionSend, {});
}

void clsHeldMails::Hold(quint64 id)
{
    Request(id, ActionHold, {});
}

void clsHeldMails::Open(quint64 id)
{
    Request(id, ActionOpen, {});
}

void clsHeldMails::Edit(quint64 id)
{
    Request(id, ActionEdit, {});
}

void clsHeldMails::SendAt(quint64 id, const QDateTime& deliveryTime)
{
    Request(id, ActionSend, deliveryTime);
}

void clsHeldMails::Delete(quint64 id)
{
    Request(id, ActionDelete, {});
}

bool clsHeldMails::OnItsWay(const Mail& mail)
{
    return mail.state == Sending || mail.state == Parking || mail.state == Opening ||
           mail.state == Deleting;
}

bool clsHeldMails::MoveRelease(quint64 id, const QDateTime& sendTime, bool scheduled)
{
    const int row = RowOf(id);
    // A Counting or Preparing mail can still be moved, including one already due that no tick has
    // released yet.
    if (row < 0 || !sendTime.isValid() || OnItsWay(mMails.at(row))) {
        return false;
    }
    Mail& mail = mMails[row];
    mail.sendTime = sendTime;
    mail.sendMs = sendTime.toMSecsSinceEpoch();
    // The flag only ever turns on: an Extend of a mail the user scheduled leaves it scheduled.
    mail.scheduled = mail.scheduled || scheduled;
    qCInfo(lcHeldMails).noquote() << mail.msgId << "is now released at"
                                  << sendTime.toUTC().toString(Qt::ISODate);
    // SendTimeRole among these roles is what the engine's dataChanged handler looks for to write
    // the new release into the mail's queue row.
    Changed(row, {SendTimeRole, SecondsLeftRole, ScheduledRole});
    return true;
}

bool clsHeldMails::SetSendTime(quint64 id, const QDateTime& sendTime)
{
    return MoveRelease(id, sendTime, true);
}

bool clsHeldMails::Extend(quint64 id, qint64 seconds)
{
    const Mail* mail = Find(id);
    if (!mail) {
        return false;
    }
    // A mail whose time has come between two ticks is held on from now, not from a moment
    // that has passed.
    const qint64 fromMs = std::max(mail->sendMs, mNowMs);
    return MoveRelease(id, QDateTime::fromMSecsSinceEpoch(fromMs + seconds * 1000, Qt::UTC),
                       false);
}

int clsHeldMails::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(mMails.size());
}

QVariant clsHeldMails::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= mMails.size()) {
        return {};
    }
    const Mail& mail = mMails.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case SubjectRole:
        return mail.subject;
    case IdRole:
        return mail.id;
    case MsgIdRole:
        return mail.msgId;
    case RecipientsRole: {
        QStringList list;
        for (const auto& [name, address] : mail.recipients) {
            // A recipient whose name is empty or repeats the address is shown as the bare address.
            list << (name.isEmpty() || name == address
                         ? address
                         : name + QStringLiteral(" <") + address + QLatin1Char('>'));
        }
        return list;
    }
    case StateRole:
        return mail.state;
    case SendTimeRole:
        return mail.sendTime;
    case SecondsLeftRole:
        return SecondsLeft(mail);
    case RecoveredRole:
        return mail.recovered;
    case DeliveryTimeRole:
        return mail.deliveryTime;
    case ScheduledRole:
        return mail.scheduled;
    default:
        return {};
    }
}

QHash<int, QByteArray> clsHeldMails::roleNames() const
{
    // The base names are kept so that the display role stays reachable by name next to the custom
    // roles.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(MsgIdRole, "msgId");
    names.insert(SubjectRole, "subject");
    names.insert(RecipientsRole, "recipients");
    names.insert(StateRole, "state");
    names.insert(SendTimeRole, "sendTime");
    names.insert(SecondsLeftRole, "secondsLeft");
    names.insert(RecoveredRole, "recovered");
    names.insert(DeliveryTimeRole, "deliveryTime");
    names.insert(ScheduledRole, "scheduled");
    return names;
}
