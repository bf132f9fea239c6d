// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/BaloonNotice.h"

#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "notify/frmBaloon.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcNotice, "zaft.notice")

namespace
{

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// The action keys; the server shows the captions that follow them.
const QString KeySend = QStringLiteral("send");
const QString KeyHold = QStringLiteral("hold");
const QString KeyInfo = QStringLiteral("info");

QString Word(const char* label, const char* english)
{
    // The Hold caption keeps room for the button's picture in leading spaces.
    const QString word = mdlDB::WordOrEmpty(QString::fromLatin1(label)).trimmed();
    return word.isEmpty() ? QString::fromUtf8(english) : word;
}

} // namespace

// --- the notice

BaloonNotice::BaloonNotice(frmBaloon* worker) : mWorker(worker)
{
    NoticeServer& server = NoticeServer::instance();
    connect(&server, &NoticeServer::Ready, this, &BaloonNotice::Push);
    server.Ask();
}

BaloonNotice::~BaloonNotice()
{
    // A Notify still under way is closed when its number comes back (the server's side holds
    // on to the answer, not this object).
    CloseShown();
}

bool BaloonNotice::Chosen()
{
    const QByteArray choice = qgetenv("ZAFT_BALLOONS").trimmed().toLower();
    if (choice == "notifications") {
        return true;
    }
    if (choice == "windows") {
        return false;
    }
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool BaloonNotice::InUse()
{
    return Chosen() && NoticeServer::instance().state() != NoticeServer::State::Missing;
}

void BaloonNotice::SetCountdown(const QString& text)
{
    if (text == mCountdown) {
        return;
    }
    mCountdown = text;
    mDirty = true;
    Push();
}

void BaloonNotice::SetMessageInfo()
{
    mDirty = true;
    Push();
}

void BaloonNotice::ReDesign()
{
    mDirty = true;
    Push();
}

void BaloonNotice::Show()
{
    if (mShown) {
        return;
    }
    mShown = true;
    mDirty = true;
    Push();
}

void BaloonNotice::Hide()
{
    mShown = false;
    CloseShown();
}

void BaloonNotice::CloseShown()
{
    if (mId != 0) {
        NoticeServer::instance().Unregister(mId);
        // A call under way closes the number it gets back instead.
        if (!mPending) {
            NoticeServer::instance().Close(mId);
        }
        mId = 0;
    }
}

QString BaloonNotice::Summary() const
{
    if (mWorker && !mWorker->subject().isEmpty()) {
        return mWorker->subject();
    }
    return Word("frmBaloon", "Zaft");
}

QString BaloonNotice::Body(bool markup) const
{
    const QString recipients = mWorker ? frmBaloon::RecipientList(mWorker->recipients()) : QString();
    QString body = mCountdown;
    if (!recipients.isEmpty()) {
        const QString to = mdlDB::WordOrEmpty(QStringLiteral("txtToolTipTo"));
        body += QLatin1Char('\n') + (to.isEmpty() ? recipients : to + QLatin1Char(' ') + recipients);
    }
    // A server that reads markup would take "<ann@example.org>" for a tag.
    return markup ? body.toHtmlEscaped() : body;
}

QStringList BaloonNotice::Actions() const
{
    return {KeySend, Word("frmBaloonCmdSendNow", "Send Now"),
            KeyHold, Word("frmBaloonCmdHold", "Hold"),
            KeyInfo, Word("frmBaloonLblMsgInfo", "Message Info")};
}

void BaloonNotice::Push()
{
    NoticeServer& server = NoticeServer::instance();
    // Not before the balloon has a countdown to show: a notice without one says nothing.
    if (!mShown || !mDirty || mPending || mCountdown.isEmpty() ||
        server.state() != NoticeServer::State::Ready) {
        return;
    }
    mPending = true;
    mDirty = false;
    // Updates make no sound: the countdown replaces its notification every second.
    server.Notify(this, mId, Summary(), Body(server.Markup()), Actions(), mSentOnce);
    mSentOnce = true;
}

void BaloonNotice::Answered(uint id)
{
    mPending = false;
    if (!mShown) {
        // Hidden while the call was under way.
        NoticeServer::instance().Close(id);
        return;
    }
    if (id != mId) {
        if (mId != 0) {
            NoticeServer::instance().Unregister(mId);
        }
        mId = id;
        NoticeServer::instance().Register(mId, this);
    }
    Push();
}

void BaloonNotice::Failed()
{
    mPending = false;
    mDirty = true;
}

void BaloonNotice::Lost()
{
    mId = 0;
    mSentOnce = false;
    mDirty = true;
    Push();
}

void BaloonNotice::ActionInvoked(const QString& key)
{
    // The request goes to the balloon as the window's click would; the balloon hides, and the
    // manager takes this notice back.
    const QPointer<frmBaloon> worker = mWorker;
    if (!worker) {
        return;
    }
    qCInfo(lcNotice).noquote() << "notification" << mId << "action" << key << "for"
                               << worker->msgId();
    if (key == KeySend) {
        worker->cmdSendNow_Click();
    } else if (key == KeyHold) {
        worker->cmdHold_Click();
    } else if (key == KeyInfo) {
        worker->lblMsgInfo_Click();
    }
}

void BaloonNotice::ClosedByServer()
{
    // Dismissed by the user (or expired): as the close picture, the balloon hides and counts
    // down invisibly; Show All brings it back.
    mId = 0;
    mShown = false;
    if (mWorker) {
        mWorker->fd_Quit();
    }
}

// --- the server

NoticeServer& NoticeServer::instance()
{
    static NoticeServer* server = new NoticeServer();
    return *server;
}

NoticeServer::NoticeServer() = default;

void NoticeServer::Connect()
{
    if (mConnected) {
        return;
    }
    mConnected = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(OnClosed(uint, uint)));
    mWatch = new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(mWatch, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (mState == State::Missing) {
            qCInfo(lcNotice) << "a notification server has appeared";
            mState = State::Unknown;
            emit Changed();
        }
    });
    connect(mWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Its notifications have gone with it. Shown again through the bus, which starts a
        // server that can be started; when none answers, the balloons become windows.
        const auto shown = mShown;
        mShown.clear();
        for (const QPointer<BaloonNotice>& notice : shown) {
            if (notice) {
                notice->Lost();
            }
        }
    });
}

void NoticeServer::Ask()
{
    if (mState != State::Unknown) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Told after the caller's pass: the manager is lending notices right now.
        mState = State::Asking;
        QTimer::singleShot(0, this, [this] { SetMissing(QStringLiteral("no session bus")); });
        return;
    }
    Connect();
    mState = State::Asking;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (mState != State::Asking) {
            return;
        }
        if (reply.isError()) {
            SetMissing(reply.error().message());
            return;
        }
        const QStringList capabilities = reply.value();
        if (!capabilities.contains(QStringLiteral("actions"))) {
            // Without buttons the user could neither send nor hold a mail from it.
            SetMissing(QStringLiteral("the notification server shows no buttons"));
            return;
        }
        mMarkup = capabilities.contains(QStringLiteral("body-markup"));
        mState = State::Ready;
        qCInfo(lcNotice).noquote() << "held mails are shown as notifications; the server can"
                                   << capabilities.join(QLatin1Char(' '));
        emit Ready();
    });
}

void NoticeServer::SetMissing(const QString& why)
{
    if (mState == State::Missing) {
        return;
    }
    // Logged once; a server that appears later is noticed by the watch on its name.
    qCWarning(lcNotice).noquote() << "held mails are shown in windows:" << why;
    mState = State::Missing;
    mShown.clear();
    emit Changed();
}

void NoticeServer::Forget()
{
    mState = State::Unknown;
    mMarkup = false;
    mShown.clear();
}

void NoticeServer::Notify(BaloonNotice* notice, uint replacesId, const QString& summary,
                          const QString& body, const QStringList& actions, bool quiet)
{
    QVariantMap hints;
    // Kept after an action and never expiring: it stands for the mail until the mail goes.
    hints.insert(QStringLiteral("resident"), true);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("category"), QStringLiteral("email"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.zaft.Zaft"));
    if (quiet) {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    call << QStringLiteral("Zaft") << replacesId << QStringLiteral("org.zaft.Zaft") << summary
         << body << actions << hints << qint32(0);
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    const QPointer<BaloonNotice> to = notice;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, to](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    if (to) {
                        to->Failed();
                    }
                    SetMissing(reply.error().message());
                    return;
                }
                if (to) {
                    to->Answered(reply.value());
                } else {
                    // Its balloon went while the call was under way.
                    Close(reply.value());
                }
            });
}

void NoticeServer::Close(uint id)
{
    if (id == 0 || !QDBusConnection::sessionBus().isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    // Nobody waits for it: a notification that is gone already is no failure.
    QDBusConnection::sessionBus().asyncCall(call);
}

void NoticeServer::Register(uint id, BaloonNotice* notice)
{
    mShown.insert(id, notice);
}

void NoticeServer::Unregister(uint id)
{
    mShown.remove(id);
}

void NoticeServer::OnActionInvoked(uint id, const QString& key)
{
    if (const QPointer<BaloonNotice> notice = mShown.value(id)) {
        notice->ActionInvoked(key);
    }
}

void NoticeServer::OnClosed(uint id, uint reason)
{
    const QPointer<BaloonNotice> notice = mShown.take(id);
    if (!notice) {
        return;
    }
    // Ours are forgotten before they are closed: whoever closed this one (the user, the
    // server's time-out, another program), the balloon is no longer seen.
    qCDebug(lcNotice) << "notification" << id << "closed, reason" << reason;
    notice->ClosedByServer();
}
