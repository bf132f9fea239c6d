// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The proxy classes behind OlDBus::CreateApplication (see OlDBusClient.h). Private to the
// client. (No Q_OBJECT of their own: they add no signals, and the event object is a
// virtual D-Bus object that reads its calls itself.)

#include "platform/OlObjectModel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QPointer>

#include <map>

namespace OlDBus::detail
{

class Session;
class EventSink;

// What every proxy has: its session, its path, and how many references it holds.
class ProxyBase
{
public:
    ProxyBase(std::shared_ptr<Session> session, QString path);
    virtual ~ProxyBase();
    ProxyBase(const ProxyBase&) = delete;
    ProxyBase& operator=(const ProxyBase&) = delete;

    const QString& path() const { return m_path; }
    Session& session() const { return *m_session; }
    quint32 references = 1;

protected:
    QVariantList call(const char* iface, const char* member, const QVariantList& args = {});

private:
    std::shared_ptr<Session> m_session;
    QString m_path;
};

// One attachment to the stand-in: the connection, the owner's unique name, the exported
// event object and the live proxies by path.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(QDBusConnection bus, QString owner);
    ~Session();
    void attach();

    QVariantList call(const QString& path, const char* iface, const char* member,
                      const QVariantList& args);
    // Takes over one reference to the object at path; nullptr for "/".
    std::shared_ptr<QObject> adopt(const QString& path);
    template <class T> std::shared_ptr<T> adoptAs(const QVariant& pathValue)
    {
        auto o = adopt(pathValue.value<QDBusObjectPath>().path());
        auto t = std::dynamic_pointer_cast<T>(o);
        if (o && !t)
            throw Ol::OlError("the mail client returned an object of an unexpected kind");
        return t;
    }
    std::shared_ptr<QObject> live(const QString& path) const;
    void released(const QString& path, quint32 count);

    const QString& owner() const { return m_owner; }
    QDBusConnection& bus() { return m_bus; }
    QString applicationPath;

private:
    QDBusConnection m_bus;
    QString m_owner;
    QString m_eventsPath;
    EventSink* m_sink = nullptr;
    std::map<QString, std::weak_ptr<QObject>> m_proxies;
};

// The client's event object (org.zaft.Outlook.Events). Each call is answered later from
// the event loop, so handlers run outside the bus library and may call the stand-in.
class EventSink : public QDBusVirtualObject
{
public:
    EventSink(std::weak_ptr<Session> session, QString owner);
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    std::weak_ptr<Session> m_session;
    QString m_owner;
};

class DBusApplication : public Ol::Application, public ProxyBase
{
public:
    using ProxyBase::ProxyBase;
    Ol::NameSpacePtr GetNamespace(const QString& type) override;
    QString Version() override;
    int ExplorersCount() override;
    Ol::InspectorsPtr GetInspectors() override;
    Ol::InspectorPtr ActiveInspector() override;
    bool HasActiveWindow() override;
};

class DBusNameSpace : public Ol::NameSpace, public ProxyBase
{
public:
    using ProxyBase::ProxyBase;
    Ol::ItemPtr GetItemFromID(const QString& entryId) override;
    Ol::FolderPtr GetDefaultFolder(int folder) override;
    void Logon() override;
    void Logoff() override;
    Ol::SyncObjectPtr SyncObjectsItem(int i) override;
    void DescribeItems(const QStringList& entryIds, const QString& property, QObject* context,
                       FactsAnswer answered) override;
};

class DBusSyncObject : public Ol::SyncObject, public ProxyBase
{
public:
    using ProxyBase::ProxyBase;
    void Start() override;
};

class DBusFolder : public Ol::Folder, public ProxyBase
{
public:
    using ProxyBase::ProxyBase;
    QString Name() override;
    Ol::FoldersPtr Folders() override;
    Ol::MailItemPtr FindItem(const QString& property, const QString& value) override;
    QStringList ItemsWithProperty(const QString& property) override;
    void ItemsWithPropertyLater(const QString& property, QObject* context,
                                IdsAnswer answered) override;
};

class DBusFolders : public Ol::Folders, public ProxyBase
{
public:
    using ProxyBase::ProxyBase;
    int Count() override;
    Ol::FolderPtr Item(int i) override;
    Ol::FolderPtr Add(const QString& name) override;
};

class DBusItem : public Ol::Item, public ProxyBase
{
public:
    using ProxyBase::ProxyBase;
    Ol::MailItemPtr asMailItem() override { return nullptr; }
};

class DBusMailItem : public Ol::MailItem,
                     public ProxyBase,
                     public std::enable_shared_from_this<DBusMailItem>
{
public:
    using ProxyBase::ProxyBase;
    Ol::MailItemPtr asMailItem() override { return shared_from_this(); }
    void Save() override;
    QString EntryID() override;
    QString Subject() override;
    Ol::FolderPtr Parent() override;
    Ol::MailItemPtr Move(const Ol::FolderPtr& destination) override;
    void Display() override;
    void Close(int mode) override;
    void SetDeferredDeliveryTime(const QDateTime& when) override;
    void Delete() override;
    void SetUserProperty(const QString& name, const QString& value) override;
    QString UserProperty(const QString& name) override;
    bool Submitted() override;
};

class DBusInspector : public Ol::Inspector, public ProxyBase
{
public:
    using ProxyBase::ProxyBase;
    Ol::ItemPtr CurrentItem() override;
    void Close(int mode) override;
};

class DBusInspectors : public Ol::Inspectors, public ProxyBase
{
public:
    using ProxyBase::ProxyBase;
    int Count() override;
    Ol::InspectorPtr Item(int i) override;
};

} // namespace OlDBus::detail
