// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/mdlRunning.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcRunning, "zaft.app")

namespace mdlRunning
{
namespace
{

constexpr char Interface[] = "org.freedesktop.Application";

// The freedesktop application interface, as far as Zaft has anything to offer: Activate. It is
// the interface desktops use for a program's name on the bus, so a launcher that knows it
// reaches the same door as a second start.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    ApplicationAdaptor(QObject* parent, std::function<void()> onActivate)
        : QDBusAbstractAdaptor(parent), m_onActivate(std::move(onActivate))
    {
    }

public Q_SLOTS:
    // platform_data (a startup token, for instance) is not used: the window raises itself.
    void Activate(const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        // After the answer has gone out, so the caller never waits for the window.
        QTimer::singleShot(0, parent(), m_onActivate);
    }

private:
    std::function<void()> m_onActivate;
};

} // namespace

bool Serve(std::function<void()> onActivate)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcRunning) << "no session bus: a second start cannot show this instance";
        return false;
    }
    auto* door = new QObject(QCoreApplication::instance());
    new ApplicationAdaptor(door, std::move(onActivate));
    if (!bus.registerObject(QString::fromLatin1(ObjectPath), door)) {
        delete door;
        return false;
    }
    if (!bus.registerService(QString::fromLatin1(ServiceName))) {
        qCWarning(lcRunning) << "cannot own" << ServiceName << ":" << bus.lastError().message();
        bus.unregisterObject(QString::fromLatin1(ObjectPath));
        delete door;
        return false;
    }
    return true;
}

bool ActivateRunning(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    const QString service = QString::fromLatin1(ServiceName);
    const QDeadlineTimer deadline(timeoutMs);
    if (!bus.interface()->isServiceRegistered(service)) {
        QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop,
                         &QEventLoop::quit);
        QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
        // The name may have come between the test and the watch.
        if (!bus.interface()->isServiceRegistered(service)) {
            loop.exec();
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(ObjectPath),
                                                       QString::fromLatin1(Interface),
                                                       QStringLiteral("Activate"));
    call << QVariantMap();
    const int left = int(qMax<qint64>(deadline.remainingTime(), 500));
    const QDBusMessage reply = bus.call(call, QDBus::Block, left);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcRunning) << "the running instance did not answer:" << reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace mdlRunning

#include "mdlRunning.moc"
