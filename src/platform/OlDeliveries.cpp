// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OlDeliveries.h"

#include "platform/OlDBusClient.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDeliveries, "zaft.deliveries")

namespace
{

const QString Path = QStringLiteral("/org/zaft/Outlook");
const QString Interface = QStringLiteral("org.zaft.Outlook.Server");

QDBusMessage Call(const QString& member)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(OlDBus::ServiceName, Path, Interface, member);
    // Only a running stand-in is asked: opening a list must not start a mail client.
    call.setAutoStartService(false);
    return call;
}

} // namespace

OlDeliveries::OlDeliveries(QObject* parent) : QAbstractListModel(parent) {}

OlDeliveries::~OlDeliveries()
{
    // Removes the bus connections that name this object's slots before the object goes; if Start
    // never ran, Stop returns at once.
    Stop();
}

void OlDeliveries::Start()
{
    // A second Start would connect both signals again, and each signal would then arrive twice.
    if (mStarted) {
        return;
    }
    mStarted = true;
    QDBusConnection::sessionBus().connect(OlDBus::ServiceName, Path, Interface,
                                          QStringLiteral("DeliveryChanged"), this,
                                          SLOT(Stand_In_DeliveryChanged(QString, QString)));
    QDBusConnection::sessionBus().connect(OlDBus::ServiceName, Path, Interface,
                                          QStringLiteral("PasswordWanted"), this,
                                          SLOT(Stand_In_PasswordWanted(QString, QString)));
    // The list is read here once; after that only DeliveryChanged, or a refused Ask, leads to
    // another read.
    Fetch();
}

void OlDeliveries::Stop()
{
    if (!mStarted) {
        return;
    }
    // With mStarted cleared, every later Fetch returns at once; a read already under way still
    // ends in Fetched and replaces the list.
    mStarted = false;
    QDBusConnection::sessionBus().disconnect(OlDBus::ServiceName, Path, Interface,
                                             QStringLiteral("DeliveryChanged"), this,
                                             SLOT(Stand_In_DeliveryChanged(QString, QString)));
    QDBusConnection::sessionBus().disconnect(OlDBus::ServiceName, Path, Interface,
                                             QStringLiteral("PasswordWanted"), this,
                                             SLOT(Stand_In_PasswordWanted(QString, QString)));
}

void OlDeliveries::Stand_In_PasswordWanted(const QString& account, const QString& purpose)
{
    qCInfo(lcDeliveries).noquote()
        << "the mail client wants the password of" << account << "to" << purpose;
    emit passwordWanted(account, purpose);
}

void OlDeliveries::PasswordTold(const QString& account)
{
    Ask(QStringLiteral("PasswordTold"), account);
}

void OlDeliveries::Stand_In_DeliveryChanged(const QString& key, const QString& state)
{
    qCDebug(lcDeliveries).noquote() << key << state;
    emit deliveryChanged(key, state);
    // The signal carries only the key and state, so the whole list is read again to get the
    // subject, detail, next try and cause.
    Fetch();
}

void OlDeliveries::Fetch()
{
    if (!mStarted) {
        return;
    }
    // One read at a time; news during it reads once more afterwards.
    if (mFetching) {
        // For example, three DeliveryChanged signals during one pending read set this flag three
        // times but cause only one more read, started from Fetched.
        mFetchAgain = true;
        return;
    }
    mFetching = true;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(Call(QStringLiteral("Deliveries"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &OlDeliveries::Fetched);
}

void OlDeliveries::Fetched(QDBusPendingCallWatcher* call)
{
    // The watcher is still emitting finished while this runs, so it is deleted later rather than
    // at once.
    call->deleteLater();
    // This is cleared before the reread at the end of this method; otherwise that Fetch would see
    // a read under way, set mFetchAgain and return.
    mFetching = false;
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ReplyMessage) {
        QList<Mail> mails;
        // The first reply argument is an array of structures of eight strings: key, state,
        // subject, recipients, detail, next try, account and cause. The extraction order must
        // match this.
        const QDBusArgument a = reply.arguments().value(0).value<QDBusArgument>();
        a.beginArray();
        while (!a.atEnd()) {
            QString key, state, subject, recipients, detail, next, account, cause;
            a.beginStructure();
            a >> key >> state >> subject >> recipients >> detail >> next >> account >> cause;
            a.endStructure();
            // Only the state "undeliverable" sets the flag; any other state counts as waiting. An
            // empty or malformed next-try string gives an invalid QDateTime.
            mails.append({key, state == QLatin1String("undeliverable"), subject, recipients,
                          detail, QDateTime::fromString(next, Qt::ISODate), account, cause});
        }
        a.endArray();
        Replace(mails);
    } else {
        // No stand-in (or one without a transport): nothing of its own waits.
        qCDebug(lcDeliveries) << "no list of waiting mail:" << reply.errorMessage();
        // A failed call empties the model instead of keeping a list that can no longer be
        // confirmed.
        Replace({});
    }
    // Fires after every read, whether it succeeded or failed, and before any queued reread.
    emit refreshed();
    if (mFetchAgain) {
        mFetchAgain = false;
        Fetch();
    }
}

void OlDeliveries::Replace(const QList<Mail>& mails)
{
    // If the keys match in count and order, the rows keep their places and one dataChanged covers
    // all of them. Otherwise every row is removed and the new list inserted. For example, keys a,b
    // followed by b,a count as a change.
    bool same = mails.size() == mMails.size();
    for (qsizetype i = 0; same && i < mails.size(); ++i) {
        same = mails.at(i).key == mMails.at(i).key;
    }
    if (same) {
        mMails = mails;
        // When both the old and the new list are empty, nothing is emitted.
        if (!mMails.isEmpty()) {
            emit dataChanged(index(0), index(int(mMails.size()) - 1));
        }
        return;
    }
    if (!mMails.isEmpty()) {
        beginRemoveRows({}, 0, int(mMails.size()) - 1);
        mMails.clear();
        endRemoveRows();
    }
    if (!mails.isEmpty()) {
        beginInsertRows({}, 0, int(mails.size()) - 1);
        mMails = mails;
        endInsertRows();
    }
}

void OlDeliveries::Ask(const QString& member, const QString& key)
{
    QDBusMessage call = Call(member);
    call << key;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, member, key](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                if (done->isError()) {
                    qCInfo(lcDeliveries).noquote()
                        << member << key << "was refused:" << done->error().message();
                    Fetch();
                }
            });
}

void OlDeliveries::Retry(const QString& key)
{
    Ask(QStringLiteral("RetryDelivery"), key);
}

void OlDeliveries::Delete(const QString& key)
{
    Ask(QStringLiteral("DeleteDelivery"), key);
}

int OlDeliveries::RowOf(const QString& key) const
{
    // Searches the rows in order; returns -1 when the key is not in the current list.
    for (qsizetype r = 0; r < mMails.size(); ++r) {
        if (mMails.at(r).key == key) {
            return int(r);
        }
    }
    return -1;
}

int OlDeliveries::rowCount(const QModelIndex& parent) const
{
    // A flat list, so a valid parent index has no child rows.
    return parent.isValid() ? 0 : int(mMails.size());
}

QVariant OlDeliveries::data(const QModelIndex& index, int role) const
{
    // Only the subject is exposed, and only under the display role; the other fields are read
    // through At.
    if (!index.isValid() || index.row() >= mMails.size() || role != Qt::DisplayRole) {
        return {};
    }
    return mMails.at(index.row()).subject;
}
