// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The classes behind the Ol:: interfaces of the in-process model. Clients see only the
// interfaces; the stand-in's windows and its D-Bus service reach in here for what a mail
// client's own user interface needs (recipients, the body, the submission state).

#include "OlModel.h"

namespace OlModel
{

enum class ItemState {
    Unsaved,   // new, never saved: no entry id
    Stored,    // a file in a folder
    Submitted, // handed to the transport queue; the object stays readable
    Deleted,   // deleted through this object
};

// What every item (mail or not) has; the concrete classes add the interface.
class ItemBase
{
public:
    ItemBase(std::weak_ptr<Model> model, Message message, FolderPath folder, QString key,
             ItemState state);
    virtual ~ItemBase() = default;

    virtual std::shared_ptr<Ol::Item> sharedItem() = 0;

    std::shared_ptr<Model> model() const; // throws when the model has gone
    QString entryId() const;
    void save();
    // Moves (an unsaved item is stored there); the object follows the item.
    void moveTo(const FolderPath& destination);
    void remove();
    void submit();
    void display();
    void closeWindow(int mode);
    FolderPath parentPath() const;
    void requireChangeable(const char* action) const;
    // Stores the unsaved message as a new file in that folder; returns its key.
    QString storeNew(const FolderPath& destination);

    Message message;
    FolderPath folder;
    QString key;
    ItemState state;
    QString lastEntryId;
    QString transportKey;
    std::weak_ptr<Model> m_model;
};

class MailItemImpl : public Ol::MailItem,
                     public ItemBase,
                     public std::enable_shared_from_this<MailItemImpl>
{
    Q_OBJECT
public:
    using ItemBase::ItemBase;
    std::shared_ptr<Ol::Item> sharedItem() override { return shared_from_this(); }
    Ol::MailItemPtr asMailItem() override;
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
    void raiseSend(bool& cancel) { emit Send(cancel); }
};

// An item that is not a mail item (a meeting request): it is stored and sent like one,
// but asMailItem() gives nullptr.
class OtherItemImpl : public Ol::Item,
                      public ItemBase,
                      public std::enable_shared_from_this<OtherItemImpl>
{
    Q_OBJECT
public:
    using ItemBase::ItemBase;
    std::shared_ptr<Ol::Item> sharedItem() override { return shared_from_this(); }
    Ol::MailItemPtr asMailItem() override { return nullptr; }
};

class FolderImpl : public Ol::Folder
{
    Q_OBJECT
public:
    FolderImpl(std::weak_ptr<Model> model, FolderPath path)
        : m_model(std::move(model)), m_path(std::move(path))
    {
    }
    QString Name() override;
    Ol::FoldersPtr Folders() override;
    Ol::MailItemPtr FindItem(const QString& property, const QString& value) override;
    QStringList ItemsWithProperty(const QString& property) override;
    void ItemsWithPropertyLater(const QString& property, QObject* context,
                                IdsAnswer answered) override;
    const FolderPath& path() const { return m_path; }

private:
    std::weak_ptr<Model> m_model;
    FolderPath m_path;
};

class FoldersImpl : public Ol::Folders
{
    Q_OBJECT
public:
    FoldersImpl(std::weak_ptr<Model> model, FolderPath parent)
        : m_model(std::move(model)), m_parent(std::move(parent))
    {
    }
    int Count() override;
    Ol::FolderPtr Item(int i) override;
    Ol::FolderPtr Add(const QString& name) override;
    const FolderPath& parentPath() const { return m_parent; }

private:
    std::weak_ptr<Model> m_model;
    FolderPath m_parent;
};

class SyncObjectImpl : public Ol::SyncObject
{
    Q_OBJECT
public:
    explicit SyncObjectImpl(std::weak_ptr<Model> model) : m_model(std::move(model)) {}
    void Start() override;

private:
    std::weak_ptr<Model> m_model;
};

class NameSpaceImpl : public Ol::NameSpace
{
    Q_OBJECT
public:
    explicit NameSpaceImpl(std::weak_ptr<Model> model) : m_model(std::move(model)) {}
    Ol::ItemPtr GetItemFromID(const QString& entryId) override;
    Ol::FolderPtr GetDefaultFolder(int folder) override;
    void Logon() override;
    void Logoff() override;
    Ol::SyncObjectPtr SyncObjectsItem(int i) override;
    void DescribeItems(const QStringList& entryIds, const QString& property, QObject* context,
                       FactsAnswer answered) override;

private:
    std::weak_ptr<Model> m_model;
};

class InspectorImpl : public Ol::Inspector, public std::enable_shared_from_this<InspectorImpl>
{
    Q_OBJECT
public:
    InspectorImpl(std::weak_ptr<Model> model, std::shared_ptr<Ol::Item> item)
        : m_model(std::move(model)), m_item(std::move(item))
    {
    }
    Ol::ItemPtr CurrentItem() override;
    void Close(int mode) override;

    // Not counted; for the stand-in's own window.
    const std::shared_ptr<Ol::Item>& item() const { return m_item; }
    bool isOpen() const { return m_open; }
    void markClosed() { m_open = false; }
    void raiseClose() { emit CloseEvent(); }

private:
    std::weak_ptr<Model> m_model;
    std::shared_ptr<Ol::Item> m_item;
    bool m_open = true;
};

class InspectorsImpl : public Ol::Inspectors
{
    Q_OBJECT
public:
    explicit InspectorsImpl(std::weak_ptr<Model> model) : m_model(std::move(model)) {}
    int Count() override;
    Ol::InspectorPtr Item(int i) override;
    void raiseNewInspector(const Ol::InspectorPtr& inspector) { emit NewInspector(inspector); }

private:
    std::weak_ptr<Model> m_model;
};

class ApplicationImpl : public Ol::Application
{
    Q_OBJECT
public:
    ApplicationImpl(std::weak_ptr<Model> model, std::shared_ptr<NameSpaceImpl> ns,
                    std::shared_ptr<InspectorsImpl> inspectors)
        : m_model(std::move(model)), m_ns(std::move(ns)), m_inspectors(std::move(inspectors))
    {
    }
    Ol::NameSpacePtr GetNamespace(const QString& type) override;
    QString Version() override;
    int ExplorersCount() override;
    Ol::InspectorsPtr GetInspectors() override;
    Ol::InspectorPtr ActiveInspector() override;
    bool HasActiveWindow() override;

    void raiseItemSend(const Ol::ItemPtr& item, bool& cancel) { emit ItemSend(item, cancel); }
    void raiseQuit() { emit Quit(); }
    void raiseStartup() { emit Startup(); }

private:
    std::weak_ptr<Model> m_model;
    std::shared_ptr<NameSpaceImpl> m_ns;
    std::shared_ptr<InspectorsImpl> m_inspectors;
};

ItemBase* itemBase(const Ol::Item* item); // nullptr when not this model's item

} // namespace OlModel
