// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stand-in's D-Bus service: the object model under /org/zaft/Outlook on the session
// bus (interfaces in standin/dbus/org.zaft.Outlook.xml), with automation-style references
// and the events to attached clients.
//
// Incoming calls are taken off the bus and answered from the main event loop, so a call
// that raises a synchronous event (which waits for the clients' answers in a local event
// loop, answering their calls back meanwhile) never runs inside the bus library.

#include "OlModel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <functional>

class QDBusServiceWatcher;
class QEventLoop;

class StandinServer : public QDBusVirtualObject
{
    Q_OBJECT
public:
    static inline const QString Service = QStringLiteral("org.zaft.Outlook");
    static inline const QString RootPath = QStringLiteral("/org/zaft/Outlook");
    static inline const QString ErrorName = QStringLiteral("org.zaft.Outlook.Error");

    StandinServer(std::shared_ptr<OlModel::Model> model, QDBusConnection bus, int eventTimeoutMs,
                  QObject* parent = nullptr);
    ~StandinServer() override;

    // Exports the objects and takes the bus name; false when the name has an owner.
    bool start(QString* error);

    // References held by clients, over all objects.
    quint32 totalReferences() const;
    // The bus has gone: every client's references go with it.
    void dropAllClients();
    // A call is being answered or an event is waiting for its clients.
    bool busy() const { return m_busy > 0; }

    // The programs registered for this client's sends (OlSubscribers) that run now: the first
    // send of this run waits until each has attached, at most boundMs from now, as a mail
    // client loads its add-ins before its user can send. A program that is not running is not
    // waited for; one that does not attach in time is given up on, once.
    void awaitSubscribers(const QStringList& busNames, int boundMs);

    // Takes mail for other mail programs (the bridge) in this instance: returns what it says
    // where it takes mail, or an empty text with why. Set by the program; asked by a later
    // "--serve" that found this instance running. smtpsPort as --smtps-port (-1: none asked).
    std::function<QString(int smtpPort, const QString& socketPath, int smtpsPort, QString* why)>
        onServe;
    // Stops taking mail for other programs (the one who asked for it stops the bridge).
    std::function<void()> onStopServing;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

Q_SIGNALS:
    // References or the busy state changed; the owner looks at its exit rule again.
    void lifetimeChanged();
    void showExplorerRequested();

private:
    struct Exported {
        std::shared_ptr<QObject> object;
        QList<QMetaObject::Connection> connections;
    };
    struct Attachment {
        QString client;
        QString events;
        bool operator==(const Attachment&) const = default;
    };

    void process(const QDBusMessage& message);
    void putInImapDrafts(const QDBusMessage& message);
    QVariantList dispatch(const QDBusMessage& message);
    QVariantList callServer(const QString& member, const QDBusMessage& m);
    QVariantList callObject(const QString& kind, const QString& rest, const QString& member,
                            const QDBusMessage& m);

    QDBusObjectPath hand(const QString& client, const std::shared_ptr<QObject>& object);
    QString pathOf(const std::shared_ptr<QObject>& object);
    void addReference(const QString& client, const QString& path,
                      const std::shared_ptr<QObject>& object);
    void release(const QString& client, const QString& path, quint32 count);
    void dropClient(const QString& client);
    void watch(const QString& client);
    std::shared_ptr<QObject> exported(const QString& path) const;

    // Events.
    bool raiseSync(const Attachment& a, const QString& member, const QString& path, bool cancel);
    void raiseAsync(const Attachment& a, const QString& member, const QVariantList& args);
    void onItemSend(const Ol::ItemPtr& item, bool& cancel);
    void onMailSend(const QString& path, bool& cancel);
    void onNewInspector(const Ol::InspectorPtr& inspector);
    void onInspectorClose(const QString& path);
    void onAppEvent(const QString& member);
    bool holds(const QString& client, const QString& path) const;
    void waitForSubscribers();
    void subscriberSettled(const QString& client);

    std::shared_ptr<OlModel::Model> m_model;
    QDBusConnection m_bus;
    int m_eventTimeoutMs;
    Ol::ApplicationPtr m_app;
    Ol::NameSpacePtr m_ns;
    Ol::InspectorsPtr m_inspectors;

    QHash<QString, Exported> m_objects;             // path -> object held for clients
    QHash<const QObject*, QString> m_numbered;      // item/inspector -> its path
    QHash<QString, QHash<QString, quint32>> m_refs; // client -> path -> count
    QList<Attachment> m_attached;
    QSet<QString> m_watched;
    QDBusServiceWatcher* m_watcher = nullptr;
    quint64 m_serial = 0;
    int m_busy = 0;
    QHash<QString, QString> m_interfaceXml; // interface name -> XML
    // Unique bus names of running subscribers not attached yet -> their registered name.
    QHash<QString, QString> m_awaited;
    QDeadlineTimer m_awaitUntil;
    QElapsedTimer m_awaitingSince;
    QList<QEventLoop*> m_gates; // sends waiting for the subscribers (nested when several)
};
