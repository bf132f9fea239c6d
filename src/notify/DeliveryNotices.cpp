// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/DeliveryNotices.h"

#include "data/mdlDB.h"
#include "notify/DeliveryWords.h"
#include "platform/Clock.h"
#include "platform/OlDeliveries.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDeliveryNotice, "zaft.deliverynotice")

namespace
{

// The freedesktop notification server on the session bus. The constructor listens to its
// ActionInvoked and NotificationClosed signals, Send and PasswordWanted call its Notify, and Send
// and the destructor call its CloseNotification.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// The dictionary's word, else the English one (a dictionary older than this program).
QString Word(const char* label, const char* english)
{
    // An empty word counts as missing, so a label the dictionary lacks still shows the English
    // text.
    const QString w = mdlDB::WordOrEmpty(QString::fromLatin1(label));
    return w.isEmpty() ? QString::fromUtf8(english) : w;
}

// A name or subject inside a sentence: isolated, so that a right-to-left one keeps its place.
QString Isolated(const QString& text)
{
    // FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE: the text takes its direction from its own
    // first strong letter and cannot reorder the words of the sentence around it.
    return QChar(0x2068) + text + QChar(0x2069);
}

} // namespace

// The one action key sent with each delivery notice; OnActionInvoked ignores every other key.
const QString DeliveryNotices::ActionKey = QStringLiteral("open");

DeliveryNotices::DeliveryNotices(OlDeliveries* deliveries, QObject* parent)
    : QObject(parent), mDeliveries(deliveries), mGrace(new QTimer(this))
{
    // One shot: after each Apply, Arm starts it again for the watch's next check time, and Check
    // runs when it fires.
    mGrace->setSingleShot(true);
    connect(mGrace, &QTimer::timeout, this, &DeliveryNotices::Check);
    connect(mDeliveries, &OlDeliveries::refreshed, this, &DeliveryNotices::Refreshed);
    connect(mDeliveries, &OlDeliveries::deliveryChanged, this, &DeliveryNotices::DeliveryChanged);
    connect(mDeliveries, &OlDeliveries::passwordWanted, this, &DeliveryNotices::PasswordWanted);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The server sends these signals for every notification, other programs' too; the handlers act
    // only on a server id held in mShownIds.
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(OnClosed(uint, uint)));
}

DeliveryNotices::~DeliveryNotices()
{
    // Their action would open nothing any more.
    QList<uint> ids;
    for (const Shown& s : std::as_const(mShownIds)) {
        ids << s.serverId;
    }
    ids << mPasswordIds.values();
    for (uint id : std::as_const(ids)) {
        // A zero id means Notify has not answered or failed, so there is no notification to close.
        if (id != 0) {
            QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                               QStringLiteral("CloseNotification"));
            call << id;
            QDBusConnection::sessionBus().asyncCall(call);
        }
    }
}

void DeliveryNotices::Check()
{
    // Time alone can make a notice due; the changes this yields are posted by Apply.
    mWatch.Check(NowMs());
    Apply();
}

int DeliveryNotices::GraceRemainingMs() const
{
    // -1 when no check is armed.
    return mGrace->isActive() ? mGrace->remainingTime() : -1;
}

qint64 DeliveryNotices::NowMs()
{
    return Clock::Now().toMSecsSinceEpoch();
}

DeliveryNotices::Text DeliveryNotices::TextOf(const DeliveryWatch::Notice& n)
{
    Text t;
    t.action = Word("DeliveryNoticeOpen", "Show waiting mail");
    const QString subject = Isolated(n.subject);
    if (n.kind == DeliveryWatch::Notice::Delivered) {
        // One mail names its subject; for several, the count leads and the body names n's subject,
        // e.g. count 3 gives "3 mails that had waited have been sent".
        t.summary = n.count == 1
                        ? Word("DeliveryNoticeSentOne", "“%1” has been sent after all").arg(subject)
                        : Word("DeliveryNoticeSentMany", "%1 mails that had waited have been sent")
                              .arg(n.count);
        if (n.count > 1) {
            t.body = Word("DeliveryNoticeLatest", "The latest: “%1”.").arg(subject);
        }
        return t;
    }
    t.summary = n.count == 1
                    ? Word("DeliveryNoticeWaitOne", "“%1” has not been sent").arg(subject)
                    : Word("DeliveryNoticeWaitMany", "%1 mails have not been sent").arg(n.count);
    // Why, in a plain sentence with what to do, then the words of whoever failed.
    const DeliveryWords::Plain plain = DeliveryWords::Classify(n.cause, n.detail, n.undeliverable);
    t.body = DeliveryWords::Sentence(plain.why, n.account);
    if (!plain.detail.isEmpty()) {
        t.body += QStringLiteral(" (") + DeliveryWords::Shortened(plain.detail) + QLatin1Char(')');
    }
    if (n.count > 1) {
        t.body += QLatin1Char(' ') + Word("DeliveryNoticeLatest", "The latest: “%1”.").arg(subject);
    }
    return t;
}

DeliveryNotices::Text DeliveryNotices::PasswordText(const QString& account, const QString& purpose)
{
    Text t;
    t.summary = Word("PasswordWantedTitle", "Zaft needs a password");
    t.body =
        (purpose == QLatin1String("edit")
             ? Word("PasswordWantedEdit", "Zaft needs the password of account “%1” to put "
                                          "a mail into your Drafts.")
             : Word("PasswordWantedSend",
                    "Zaft needs the password of account “%1” to send your mail."))
            .replace(QStringLiteral("%1"), Isolated(account)) +
        QLatin1Char(' ') +
        Word("PasswordWantedBody", "Your keyring is locked and will ask you now to unlock it.");
    return t;
}

void DeliveryNotices::PasswordWanted(const QString& account, const QString& purpose)
{
    // The mail client waits with its read (and the keyring's unlock prompt) until it hears
    // that the user has been told: told once the notice is up, or the tray has said it.
    const Text t = PasswordText(account, purpose);
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.zaft.Zaft"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // The account's last server id, 0 the first time: under the notification spec 0 asks for a new
    // notice, otherwise the account's earlier one is replaced. The timeout -1 leaves expiry to the
    // server.
    call << QStringLiteral("Zaft") << mPasswordIds.value(account) << QStringLiteral("org.zaft.Zaft")
         << t.summary << t.body << QStringList() << hints << qint32(-1);
    qCInfo(lcDeliveryNotice).noquote() << t.summary << "-" << t.body;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, account, t](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    qCInfo(lcDeliveryNotice) << "no notification:" << reply.error().message();
                    emit unshown(t.summary, t.body, QString());
                } else {
                    mPasswordIds.insert(account, reply.value());
                }
                emit posted(QStringLiteral("password:") + account, t.summary, t.body);
                mDeliveries->PasswordTold(account);
            });
}

void DeliveryNotices::Refreshed()
{
    QList<OlDeliveries::Mail> mails;
    // A snapshot of every mail OlDeliveries holds now; Observe compares it with what the watch saw
    // before.
    for (qsizetype i = 0; i < mDeliveries->Count(); ++i) {
        mails << mDeliveries->At(i);
    }
    mWatch.Observe(mails, NowMs());
    Apply();
}

void DeliveryNotices::DeliveryChanged(const QString& key, const QString& state)
{
    // Only a mail reported delivered matters here; every other state is ignored.
    if (state == QLatin1String("delivered")) {
        mWatch.Delivered(key, NowMs());
        Apply();
    }
}

void DeliveryNotices::Apply()
{
    // Take hands over the changes once. operator[] creates an entry for a new id; a change that is
    // not shown only marks its entry to be closed and keeps the earlier notice.
    for (const DeliveryWatch::Change& c : mWatch.Take()) {
        Shown& s = mShownIds[c.id];
        s.close = !c.shown;
        if (c.shown) {
            s.notice = c.notice;
        }
        Send(c.id);
    }
    Arm();
}

void DeliveryNotices::Arm()
{
    // Negative means nothing is waiting for a time.
    const qint64 next = mWatch.NextCheckMs();
    if (next < 0) {
        mGrace->stop();
        return;
    }
    // The delay is clamped to 0 through one day: a time already past fires at once, and one
    // further off is armed again after a day. Example: next five seconds ahead gives 5000.
    mGrace->start(int(std::clamp<qint64>(next - NowMs(), 0, 24 * 3600 * 1000)));
}

void DeliveryNotices::Send(const QString& id)
{
    auto it = mShownIds.find(id);
    if (it == mShownIds.end()) {
        return;
    }
    Shown& s = *it;
    // Only one Notify per id is in flight, so the next one can carry the server id of the first; a
    // change meanwhile is marked dirty and sent from the reply.
    if (s.pending) {
        s.dirty = true;
        return;
    }
    // To close: the server notice goes if it has an id, and the entry goes in any case.
    if (s.close) {
        if (s.serverId != 0) {
            QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                               QStringLiteral("CloseNotification"));
            call << s.serverId;
            QDBusConnection::sessionBus().asyncCall(call);
        }
        mShownIds.erase(it);
        return;
    }
    const Text t = TextOf(s.notice);
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email.bounced"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.zaft.Zaft"));
    // Under the spec, 2 is critical, for a Failing notice, and 1 is normal.
    hints.insert(
        QStringLiteral("urgency"),
        QVariant::fromValue(uchar(s.notice.kind == DeliveryWatch::Notice::Failing ? 2 : 1)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // s.serverId is 0 for a first notice and otherwise replaces the one already up; the actions
    // list pairs ActionKey with its label.
    call << QStringLiteral("Zaft") << s.serverId << QStringLiteral("org.zaft.Zaft") << t.summary
         << t.body << QStringList{ActionKey, t.action} << hints << qint32(-1);
    s.pending = true;
    s.dirty = false;
    // Emitted as soon as the call goes out, before the server answers or fails.
    emit posted(id, t.summary, t.body);
    qCInfo(lcDeliveryNotice).noquote() << t.summary << "-" << t.body;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                auto it = mShownIds.find(id);
                // Nothing to do once the entry is gone.
                if (it == mShownIds.end()) {
                    return;
                }
                it->pending = false;
                if (reply.isError()) {
                    qCInfo(lcDeliveryNotice) << "no notification:" << reply.error().message();
                    // Reported as unshown only if the entry is still wanted and no newer text is
                    // about to follow it.
                    if (!it->close && !it->dirty) {
                        const Text t = TextOf(it->notice);
                        emit unshown(t.summary, t.body, it->notice.key);
                    }
                } else {
                    it->serverId = reply.value();
                }
                // What changed while the call was out is sent now, with the server id just
                // learned, so it replaces or closes that notification.
                if (it->dirty || it->close) {
                    Send(id);
                }
            });
}

void DeliveryNotices::OnActionInvoked(uint id, const QString& key)
{
    for (auto it = mShownIds.cbegin(); it != mShownIds.cend(); ++it) {
        // Only a notice of ours with a real id and the open action opens its mail, by the notice's
        // key.
        if (it->serverId == id && id != 0 && key == ActionKey) {
            emit openRequested(it->notice.key);
            return;
        }
    }
}

void DeliveryNotices::OnClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    for (auto it = mShownIds.begin(); it != mShownIds.end(); ++it) {
        // An entry waiting for its Notify reply is left alone, so a close signal for the id it had
        // before is not taken as a dismissal.
        if (it->serverId == id && id != 0 && !it->pending) {
            // Dismissed (or expired): the next trouble of its kind is news again.
            mWatch.Dismissed(it.key());
            mShownIds.erase(it);
            return;
        }
    }
}
