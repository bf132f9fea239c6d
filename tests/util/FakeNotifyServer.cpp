// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/FakeNotifyServer.h"

#include <ctime>

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace
{
// The notification name and object path the server claims, and the name of the bus connection it
// opens for itself. Clients therefore reach it as a separate peer on the session bus.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString ConnectionName = QStringLiteral("fake-notification-server");
} // namespace

// Opens a new session-bus connection named ConnectionName instead of sharing the process's default
// one. If the bus cannot be reached, mBus stays unconnected and Start returns false.
FakeNotifyServer::FakeNotifyServer(QStringList capabilities)
    : mBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, ConnectionName)),
      mCapabilities(std::move(capabilities))
{
}

// Stop runs first, so the name and object are given up while the connection still exists.
// Disconnecting by name then closes that connection.
FakeNotifyServer::~FakeNotifyServer()
{
    Stop();
    QDBusConnection::disconnectFromBus(ConnectionName);
}

// A second Start after a successful one returns true at once and registers nothing again.
bool FakeNotifyServer::Start()
{
    if (mStarted) {
        return true;
    }
    if (!mBus.isConnected() ||
        !mBus.registerObject(Path, this, QDBusConnection::ExportAllSlots)) {
        return false;
    }
    // When the name cannot be taken (for example, it already has an owner), the object registered
    // just before is withdrawn, so a later Start can register it again.
    if (!mBus.registerService(Service)) {
        mBus.unregisterObject(Path);
        return false;
    }
    mStarted = true;
    return true;
}

void FakeNotifyServer::Stop()
{
    if (!mStarted) {
        return;
    }
    // Clearing mShown makes every earlier id unknown. Dismiss or CloseNotification on such an id
    // then emits nothing, and a Notify replacing it gets a fresh id. mCalls is kept for the test
    // to read.
    mStarted = false;
    mShown.clear();
    mBus.unregisterService(Service);
    mBus.unregisterObject(Path);
}

// Keeps the recorded calls whose method matches, in the order they arrived.
QList<FakeNotifyServer::Call> FakeNotifyServer::calls(const QString& method) const
{
    QList<Call> matching;
    for (const Call& call : mCalls) {
        if (call.method == method) {
            matching << call;
        }
    }
    return matching;
}

QStringList FakeNotifyServer::GetCapabilities()
{
    return mCapabilities;
}

uint FakeNotifyServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                              const QString& summary, const QString& body,
                              const QStringList& actions, const QVariantMap& hints, int timeout)
{
    // As a notification server does: replacing a notice that is no longer shown makes a new one.
    const uint id = replacesId != 0 && mShown.contains(replacesId) ? replacesId : mNext++;
    // Worked example of the id rule: with mNext at 5 and id 3 shown, replacesId 3 keeps 3. A
    // replacesId of 7 that is not shown yields 5 and leaves mNext at 6.
    Call call{QStringLiteral("Notify"),
              id,
              replacesId,
              appName,
              appIcon,
              summary,
              body,
              actions,
              hints,
              timeout};
    // Seconds plus nanoseconds as a fraction, so 12 s and 500000000 ns give 12.5.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    call.monotonic = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    mCalls << call;
    // Keyed by id, so a replacing Notify overwrites the earlier entry and shown() keeps only the
    // latest call per notification.
    mShown.insert(id, call);
    return id;
}

// Every close request is recorded, even for an unknown id. NotificationClosed follows only when
// the id was still shown, with reason 3, the notification spec's "closed by a call to
// CloseNotification".
void FakeNotifyServer::CloseNotification(uint id)
{
    Call call;
    call.method = QStringLiteral("CloseNotification");
    call.id = id;
    mCalls << call;
    if (mShown.remove(id) > 0) {
        Emit(QStringLiteral("NotificationClosed"), {id, 3u});
    }
}

// The three out parameters and the return value make up the four strings of the bus reply, with
// the server's name as the returned one.
QString FakeNotifyServer::GetServerInformation(QString& vendor, QString& version,
                                               QString& specVersion)
{
    vendor = QStringLiteral("Zaft tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

// Emits ActionInvoked whether or not the id is shown, and leaves the notification in mShown.
void FakeNotifyServer::Invoke(uint id, const QString& key)
{
    Emit(QStringLiteral("ActionInvoked"), {id, key});
}

// Reason 2 is the spec's "dismissed by the user". An id that is not shown emits nothing.
void FakeNotifyServer::Dismiss(uint id)
{
    if (mShown.remove(id) > 0) {
        Emit(QStringLiteral("NotificationClosed"), {id, 2u});
    }
}

// Sent on mBus, from Path, with the notifications interface, so listeners see the signal coming
// from the same peer that answered Notify.
void FakeNotifyServer::Emit(const QString& signal, const QList<QVariant>& args)
{
    QDBusMessage message =
        QDBusMessage::createSignal(Path, QStringLiteral("org.freedesktop.Notifications"), signal);
    message.setArguments(args);
    mBus.send(message);
}
