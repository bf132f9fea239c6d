// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The mail client's object model as Zaft uses it: exactly the operations and events that
// Zaft calls on or receives from the client. Two implementations exist: the in-process
// model of the stand-in (unit tests link it directly) and the D-Bus client that talks to
// the running stand-in (what the program uses).
//
// Lifetime follows the client's rules for automation objects: every object handed out is
// a reference that is given back when the last std::shared_ptr to it goes. A client holds
// the mail client alive only while it holds references.
//
// Every call that fails throws Ol::OlError (the analogue of an automation error); callers
// catch exactly where they mean to ignore or retry a failure. Events are Qt signals,
// delivered on the UI thread; ItemSend and Send are synchronous: the mail client waits
// for the handlers and goes on sending only when Cancel stays false.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace Ol
{

class OlError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The call never reached a living mail client, or its answer was lost (the client ended,
// or did not answer in time). It tells nothing about the item or folder called: whatever
// the call asked may or may not have been done.
class UnreachableError : public OlError
{
public:
    using OlError::OlError;
};

// Default folder numbers, as the mail client names them.
enum DefaultFolder : int {
    olFolderDeletedItems = 3,
    olFolderOutbox = 4,
    olFolderSentMail = 5,
    olFolderInbox = 6,
    olFolderDrafts = 16,
};

class Application;
class Folder;
class Folders;
class Inspector;
class Inspectors;
class MailItem;
class NameSpace;
class SyncObject;

using ApplicationPtr = std::shared_ptr<Application>;
using FolderPtr = std::shared_ptr<Folder>;
using FoldersPtr = std::shared_ptr<Folders>;
using InspectorPtr = std::shared_ptr<Inspector>;
using InspectorsPtr = std::shared_ptr<Inspectors>;
using MailItemPtr = std::shared_ptr<MailItem>;
using NameSpacePtr = std::shared_ptr<NameSpace>;
using SyncObjectPtr = std::shared_ptr<SyncObject>;

// Any stored item; not every item is a mail item (a meeting request is not).
class Item : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The same item as a mail item, or nullptr when it does not offer that interface.
    virtual MailItemPtr asMailItem() = 0;
};
using ItemPtr = std::shared_ptr<Item>;

class MailItem : public Item
{
    Q_OBJECT
public:
    using Item::Item;
    virtual void Save() = 0;
    // Stored identifier; changes when the item moves to another folder.
    virtual QString EntryID() = 0;
    virtual QString Subject() = 0;
    // The folder that holds the item.
    virtual FolderPtr Parent() = 0;
    // Moves the item and returns the moved item (with its new EntryID).
    virtual MailItemPtr Move(const FolderPtr& destination) = 0;
    // Opens the item in its own window.
    virtual void Display() = 0;
    // Closes the item's window; mode 0 saves.
    virtual void Close(int mode) = 0;
    virtual void SetDeferredDeliveryTime(const QDateTime& when) = 0;
    virtual void Delete() = 0;
    // UserProperties: a named text kept with the item (stored by the next Save), which
    // follows the item wherever it moves, into the transport and Sent Items too.
    virtual void SetUserProperty(const QString& name, const QString& value) = 0;
    // The property's text; empty when the item has none of that name.
    virtual QString UserProperty(const QString& name) = 0;
    // True once the item has been handed to the transport (it has gone out, or waits for
    // its delivery time); such an item cannot be sent, moved or changed again.
    virtual bool Submitted() = 0;

Q_SIGNALS:
    // The user sent this item from its window. Set Cancel to keep it unsent.
    void Send(bool& Cancel);
};

class Folder : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString Name() = 0;
    virtual FoldersPtr Folders() = 0;
    // Items.Find on a user property: the first mail item of this folder whose property
    // has exactly that text, or nullptr. The Outbox's items include the submitted ones
    // that the transport has not delivered yet.
    virtual MailItemPtr FindItem(const QString& property, const QString& value) = 0;
    // Items.Restrict on a user property: the entry ids of this folder's stored mail items
    // whose property is set (not empty), in no particular order. Submitted items are not
    // stored items of the Outbox here.
    virtual QStringList ItemsWithProperty(const QString& property) = 0;
    // The same without waiting: the mail client reads the whole folder for it. `answered`
    // runs later from the calling thread's event loop (an in-process model may answer at
    // once), with nullopt when the client could not answer; not once `context` has gone.
    using IdsAnswer = std::function<void(std::optional<QStringList>)>;
    virtual void ItemsWithPropertyLater(const QString& property, QObject* context,
                                        IdsAnswer answered) = 0;
};

class Folders : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual int Count() = 0;
    // i from 1.
    virtual FolderPtr Item(int i) = 0;
    virtual FolderPtr Add(const QString& name) = 0;
};

class SyncObject : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts a send/receive of this group.
    virtual void Start() = 0;
};

// What a look-up of a held mail needs to know of one stored item, read for many at once
// (NameSpace::DescribeItems).
struct ItemFacts {
    QString entryId;    // as asked
    bool found = false; // the id names a mail item
    bool submitted = false;
    QString folder;   // the name of the folder it lies in
    QString property; // the value of the user property asked for; empty when not set
    struct Recipient {
        QString name;
        QString address;
        int type = 1; // 1 To, 2 Cc, 3 Bcc
    };
    QList<Recipient> recipients; // To, Cc, then Bcc
};

class NameSpace : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The facts of many items in one request, in the order asked, without a reference to
    // any of them. The calling thread does not wait: `answered` runs later from its event
    // loop (an in-process model may answer at once), with nullopt when the client could
    // not answer; it does not run once `context` has gone.
    using FactsAnswer = std::function<void(std::optional<QList<ItemFacts>>)>;
    virtual void DescribeItems(const QStringList& entryIds, const QString& property,
                               QObject* context, FactsAnswer answered) = 0;
    // Throws when no item has that identifier.
    virtual ItemPtr GetItemFromID(const QString& entryId) = 0;
    virtual FolderPtr GetDefaultFolder(int folder) = 0;
    virtual void Logon() = 0;
    virtual void Logoff() = 0;
    // SyncObjects.Item(i), i from 1.
    virtual SyncObjectPtr SyncObjectsItem(int i) = 0;
};

class Inspector : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual ItemPtr CurrentItem() = 0;
    // Mode 0 saves.
    virtual void Close(int mode) = 0;

Q_SIGNALS:
    // The window closed. (The event of the same name as the method.)
    void CloseEvent();
};

class Inspectors : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual int Count() = 0;
    // i from 1.
    virtual InspectorPtr Item(int i) = 0;

Q_SIGNALS:
    void NewInspector(Ol::InspectorPtr inspector);
};

class Application : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Only "MAPI" exists.
    virtual NameSpacePtr GetNamespace(const QString& type) = 0;
    virtual QString Version() = 0;
    // Explorers.Count: 0 = no main window is open.
    virtual int ExplorersCount() = 0;
    virtual InspectorsPtr GetInspectors() = 0;
    // The front item window, or nullptr.
    virtual InspectorPtr ActiveInspector() = 0;
    // Whether any window of the client is in front (ActiveWindow is not empty).
    virtual bool HasActiveWindow() = 0;

Q_SIGNALS:
    // Raised before an item goes out. Set Cancel to keep it unsent.
    void ItemSend(Ol::ItemPtr Item, bool& Cancel);
    void Quit();
    void Startup();
};

} // namespace Ol
