// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModelObjects.h"
#include "platform/Clock.h"

#include <QDebug>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>

namespace OlModel
{

namespace
{

// Every failure in the model goes through this function, so callers catch one exception type,
// Ol::OlError, which carries the message text. It never returns.
[[noreturn]] void fail(const QString& text)
{
    throw Ol::OlError(text.toStdString());
}

// Store and parse failures become the object model's one error type.
template <class F> auto guarded(F&& f) -> decltype(f())
{
    try {
        // The callable's own return type passes through unchanged, so the same wrapper serves
        // bodies that return nothing and bodies that return keys or lists. Exceptions of any other
        // type are not converted and pass through as they are.
        return f();
    } catch (const StoreError& e) {
        fail(QString::fromStdString(e.what()));
    } catch (const MessageFormatError& e) {
        fail(QString::fromStdString(e.what()));
    }
}

std::shared_ptr<Model> lock(const std::weak_ptr<Model>& model)
{
    // Every public entry point calls this first. A call on an object that has outlived its model
    // then throws UnreachableError instead of touching freed state. Some callers use it only as
    // this check and discard the result.
    auto m = model.lock();
    if (!m)
        throw Ol::UnreachableError("the mail client has gone");
    return m;
}

// Some checks compare only the first element of these paths, as for Sent Items and Deleted Items
// below, so a subfolder beneath one of them counts as that folder.
const FolderPath DeletedItems{QStringLiteral("Deleted Items")};
const FolderPath Outbox{QStringLiteral("Outbox")};
const FolderPath SentItems{QStringLiteral("Sent Items")};
const FolderPath Drafts{QStringLiteral("Drafts")};

// A user property is kept as a header of the message, so it travels with the file
// wherever the message goes (other folders, the transport queue, Sent Items).
QString propertyOf(const Message& m, const QString& name)
{
    // Matching is case-insensitive and the first match wins. A missing property yields an empty
    // string, just as an empty value does.
    for (const auto& [key, value] : m.userProperties)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    return {};
}

// A stored message for a look at it; of a kept mail (one from another program, possibly
// large) only the store's block and the headers are read. It holds the file open: an item
// that a client may keep for long reads its message whole instead (readWhole), so that
// thousands of held items hold no thousands of open files.
Message readMessage(const MaildirStore& store, const FolderPath& folder, const QString& key)
{
    // An empty file name is taken to mean that no such message exists. The store.read call is made
    // only so that the store raises its own error for that case.
    const QString file = store.fileOf(folder, key);
    if (file.isEmpty())
        store.read(folder, key); // throws what a missing message throws
    return Message::fromFile(file);
}

Message readWhole(const MaildirStore& store, const FolderPath& folder, const QString& key)
{
    // The whole content goes through the store and is parsed in memory, so, as the comment above
    // says, the resulting message keeps no file open.
    return Message::parse(store.read(folder, key));
}

bool hasContent(const Message& m)
{
    // Decides whether closing an unsaved compose window is worth a save. Any of To, Cc, the
    // subject or the body counts, including a body that is still pending load. From, Bcc and
    // attachments alone do not count.
    return !m.to.isEmpty() || !m.cc.isEmpty() || !m.subject.isEmpty() || m.bodyPending() ||
           !m.body.isEmpty();
}

} // namespace

ItemBase* itemBase(const Ol::Item* item)
{
    // Returns null for a null item and for any item that is not an ItemBase, and callers test for
    // null to reject foreign items. The const_cast lets callers that hold a const item pointer
    // reach the item's mutable state.
    return dynamic_cast<ItemBase*>(const_cast<Ol::Item*>(item));
}

// ---------------------------------------------------------------- items

ItemBase::ItemBase(std::weak_ptr<Model> model, Message msg, FolderPath f, QString k, ItemState st)
    : message(std::move(msg)), folder(std::move(f)), key(std::move(k)), state(st),
      m_model(std::move(model))
{
}

std::shared_ptr<Model> ItemBase::model() const
{
    // Each item operation holds a strong reference to the model for as long as it runs, and throws
    // if the model has already gone.
    return lock(m_model);
}

QString ItemBase::entryId() const
{
    // A stored item's id is computed from its current folder and key, so it changes with every
    // move. Once the item is submitted or deleted, the id it had last (lastEntryId) is returned
    // instead. For an item that was never stored, that id is empty.
    return state == ItemState::Stored ? Model::makeEntryId(folder, key) : lastEntryId;
}

// The action string is used in the error text, and its exact value "send" also turns on the Sent
// Items rule below, so callers must pass that literal for the rule to apply.
void ItemBase::requireChangeable(const char* action) const
{
    if (state == ItemState::Submitted)
        fail(QStringLiteral("cannot %1 the item \"%2\": it has been sent")
                 .arg(QLatin1String(action), message.subject));
    if (state == ItemState::Deleted)
        fail(QStringLiteral("cannot %1 the item \"%2\": it has been deleted")
                 .arg(QLatin1String(action), message.subject));
    // What lies in Sent Items has gone out once; sending it again would deliver it twice.
    if (state == ItemState::Stored && qstrcmp(action, "send") == 0 && !folder.isEmpty() &&
        folder.first() == SentItems.first())
        fail(QStringLiteral("cannot send the item \"%1\": it has been sent").arg(message.subject));
}

void ItemBase::save()
{
    // An unsaved item is written into Drafts and registered under its new id. A stored item is
    // rewritten in place under the same key.
    requireChangeable("save");
    auto m = model();
    if (!message.date.isValid())
        message.date = Clock::Now();
    // The default sender is filled in only for a message without kept raw content. value(0) yields
    // an empty Address if the default sender does not parse.
    if (message.from.address.isEmpty() && !message.hasRaw())
        message.from = parseAddressList(m->defaultFrom()).value(0);
    if (state == ItemState::Unsaved) {
        // storeNew runs before folder and state change, so a failing write leaves the item Unsaved
        // and without a key.
        key = storeNew(Drafts);
        folder = Drafts;
        state = ItemState::Stored;
        // An empty old id makes rekey a pure insert. The new id is derived from Drafts and the new
        // key.
        m->rekey(this, QString(), entryId());
    } else {
        guarded([&] { m->store().replace(folder, key, message.content()); });
    }
    // This records the headers just written in the facts cache, so a later search by property need
    // not read the file back.
    m->noteFacts(folder, key, message);
    m->changed(folder);
}

QString ItemBase::storeNew(const FolderPath& destination)
{
    auto m = model();
    return guarded([&] {
        // A mail spooled as it arrived becomes its stored file by a rename where it can:
        // its bytes are neither read nor copied.
        if (const Message::Takeable spooled = message.takeable(); !spooled.file.isEmpty()) {
            // take moves the spooled file into the destination and also receives the content.
            // message.taken() runs only after take has returned, so a throwing take leaves the
            // message still offering its spooled file.
            const QString made = m->store().take(destination, spooled.file, spooled.blockSize,
                                                 message.content());
            message.taken();
            return made;
        }
        // A message without a spooled file is written as new content, and the returned key names
        // its file in the destination.
        return m->store().add(destination, message.content());
    });
}

void ItemBase::moveTo(const FolderPath& destination)
{
    // Submitted and deleted items are refused before anything is touched, and a destination that
    // does not exist is refused next.
    requireChangeable("move");
    auto m = model();
    if (!m->store().folderExists(destination))
        fail(QStringLiteral("the folder \"%1\" does not exist").arg(destination.join(u'/')));
    // An unsaved item is written straight into the destination, with the same defaults that save
    // fills in. A stored item is moved by the store, which hands back a new key.
    if (state == ItemState::Unsaved) {
        if (message.from.address.isEmpty() && !message.hasRaw())
            message.from = parseAddressList(m->defaultFrom()).value(0);
        if (!message.date.isValid())
            message.date = Clock::Now();
        key = storeNew(destination);
        folder = destination;
        state = ItemState::Stored;
        m->rekey(this, QString(), entryId());
        m->noteFacts(folder, key, message);
    } else if (destination != folder) {
        // The old id is taken before key and folder change, since entryId derives from them.
        const QString oldId = entryId();
        const FolderPath from = folder;
        key = guarded([&] { return m->store().move(folder, key, destination); });
        folder = destination;
        m->rekey(this, oldId, entryId());
        m->noteFacts(folder, key, message);
        // The folder left is reported only when the item actually moved. A move to its own folder
        // changes nothing but still reports the destination below.
        m->changed(from);
    }
    m->changed(destination);
}

void ItemBase::remove()
{
    // A second delete fails. A submitted item is only marked deleted, and its message stays where
    // submit put it.
    if (state == ItemState::Deleted)
        fail(QStringLiteral("the item \"%1\" has been deleted already").arg(message.subject));
    auto m = model();
    // Deleting the object of a sent item lets go of it; the submitted message goes on.
    if (state == ItemState::Submitted) {
        state = ItemState::Deleted;
        return;
    }
    // Mode 1 maps to save=false in closeWindow, so an open window on the item closes without
    // writing what it shows.
    closeWindow(1);
    if (state == ItemState::Stored) {
        const QString oldId = entryId();
        const FolderPath from = folder;
        // An item already under Deleted Items is removed for good. Anything else is moved there,
        // which gives it a new key that this object does not follow.
        if (!folder.isEmpty() && folder.first() == DeletedItems.first()) {
            guarded([&] { m->store().remove(folder, key); });
        } else {
            guarded([&] { m->store().move(folder, key, DeletedItems); });
            m->changed(DeletedItems);
        }
        m->forget(oldId);
        // The id is dropped from the map but kept in lastEntryId, so EntryID still answers for the
        // deleted object.
        lastEntryId = oldId;
        m->changed(from);
    }
    state = ItemState::Deleted;
}

void ItemBase::submit()
{
    // Passing "send" also rejects stored items in Sent Items, so a message cannot go out twice.
    requireChangeable("send");
    auto m = model();
    if (message.envelopeRecipients().isEmpty())
        fail(QStringLiteral("the item \"%1\" has no recipients").arg(message.subject));
    // A mail from outside goes on as its client wrote it.
    const bool kept = message.hasRaw();
    // The date is always reset to the moment of sending, even for kept mail whose sender and id
    // stay untouched.
    message.date = Clock::Now();
    if (message.from.address.isEmpty() && !kept)
        message.from = parseAddressList(m->defaultFrom()).value(0);
    // A generated id is a random UUID without braces, wrapped in angle brackets.
    if (message.messageId.isEmpty() && !kept)
        message.messageId = QStringLiteral("<%1@outlook-standin>")
                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Due now and no server to carry it: straight into Sent Items, one durable write instead
    // of a write into the queue and a move out of it.
    const bool local =
        (!message.deferredDelivery.isValid() || message.deferredDelivery <= Clock::Now()) &&
        m->deliversLocally();
    const FolderPath target = local ? SentItems : MaildirStore::transportPath();
    QString stored;
    // The message is rewritten in its folder first and then moved with one rename, so at
    // every moment exactly one complete copy exists.
    if (state == ItemState::Unsaved) {
        // An unsaved item takes one write straight into the target.
        stored = storeNew(target);
    } else {
        guarded([&] { m->store().replace(folder, key, message.content()); });
        const QString oldId = entryId();
        stored = guarded([&] { return m->store().move(folder, key, target); });
        // lastEntryId keeps the id from before the move, so EntryID still answers after the item
        // has left its folder.
        lastEntryId = oldId;
        m->forget(oldId);
        // folder is not updated by submit, so this reports the folder the item left. parentPath
        // answers Outbox from now on.
        m->changed(folder);
    }
    // Only a queued message keeps a key, the one it has in the transport queue.
    transportKey = local ? QString() : stored;
    state = ItemState::Submitted;
    // The state is already Submitted here, so a window on the item closes without a save.
    closeWindow(1);
    if (local)
        m->changed(SentItems);
    else
        m->deliverDue();
}

void ItemBase::display()
{
    if (state == ItemState::Deleted)
        fail(QStringLiteral("the item \"%1\" has been deleted").arg(message.subject));
    // openInspector returns and activates an existing window on the same item instead of opening a
    // second one.
    model()->openInspector(sharedItem());
}

// Mode 1 closes without saving, and any other mode saves first. Only the first window found
// showing the item is closed, and if none shows it nothing happens.
void ItemBase::closeWindow(int mode)
{
    auto m = model();
    for (const auto& insp : m->openInspectors()) {
        if (insp->item().get() == sharedItem().get()) {
            m->closeInspector(insp.get(), mode != 1);
            return;
        }
    }
}

// A submitted item reports Outbox whether it went to Sent Items or into the queue. An unsaved item
// reports Drafts, though nothing is stored there yet.
FolderPath ItemBase::parentPath() const
{
    switch (state) {
    case ItemState::Stored:
        return folder;
    case ItemState::Submitted:
        return Outbox;
    case ItemState::Unsaved:
        return Drafts;
    case ItemState::Deleted:
        break;
    }
    // Reached only for a deleted item, whose parent cannot be given.
    fail(QStringLiteral("the item \"%1\" has been deleted").arg(message.subject));
}

Ol::MailItemPtr MailItemImpl::asMailItem()
{
    return model()->hand(shared_from_this());
}

void MailItemImpl::Save()
{
    save();
}

QString MailItemImpl::EntryID()
{
    return entryId();
}

QString MailItemImpl::Subject()
{
    return message.subject;
}

Ol::FolderPtr MailItemImpl::Parent()
{
    auto m = model();
    // Each call builds a new folder object for the current parent path.
    return m->hand(std::make_shared<FolderImpl>(m, parentPath()));
}

Ol::MailItemPtr MailItemImpl::Move(const Ol::FolderPtr& destination)
{
    // Only folder objects of this model are accepted, since moveTo needs their store path.
    auto* dest = dynamic_cast<FolderImpl*>(destination.get());
    if (!dest)
        fail(QStringLiteral("Move needs a folder of this mail client"));
    moveTo(dest->path());
    // The same object is handed back after the move, now carrying its new folder, key and id.
    return model()->hand(shared_from_this());
}

void MailItemImpl::Display()
{
    display();
}

void MailItemImpl::Close(int mode)
{
    closeWindow(mode);
}

void MailItemImpl::SetDeferredDeliveryTime(const QDateTime& when)
{
    requireChangeable("change");
    // The time is held in memory only, and reaches the file at the next save or submit.
    message.deferredDelivery = when;
}

void MailItemImpl::Delete()
{
    remove();
}

void MailItemImpl::SetUserProperty(const QString& name, const QString& value)
{
    requireChangeable("change");
    // A property is stored as a message header, so a name with a colon, a line break or a space is
    // refused. The error message quotes at most the first 80 characters of the name.
    if (name.isEmpty() || name.contains(u':') || name.contains(u'\n') || name.contains(u'\r') ||
        name.contains(u' '))
        fail(QStringLiteral("\"%1\" cannot be the name of a property").arg(name.left(80)));
    QString text = value;
    // Line breaks in the value become spaces, so the value fits on one header line.
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    for (auto& [key, v] : message.userProperties) {
        // An existing name that matches case-insensitively keeps its original spelling and gets
        // the new value. Nothing is written until the next save or submit.
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            v = text;
            return;
        }
    }
    message.userProperties.append({name, text});
}

QString MailItemImpl::UserProperty(const QString& name)
{
    // This call only checks that the model is still alive.
    model();
    return propertyOf(message, name);
}

bool MailItemImpl::Submitted()
{
    model();
    return state == ItemState::Submitted;
}

// ---------------------------------------------------------------- folders, namespace

QString FolderImpl::Name()
{
    lock(m_model);
    // value() returns an empty string for an empty path instead of going out of range.
    return m_path.value(m_path.size() - 1);
}

Ol::FoldersPtr FolderImpl::Folders()
{
    auto m = lock(m_model);
    // A folder that has been removed from the store fails here, though the object that names it
    // still exists.
    if (!m->store().folderExists(m_path))
        fail(QStringLiteral("the folder \"%1\" does not exist").arg(m_path.join(u'/')));
    return m->hand(std::make_shared<FoldersImpl>(m, m_path));
}

namespace
{

QString factOf(const Model::FileFacts& facts, const QString& name)
{
    // This works like propertyOf, but reads from the cached header facts instead of a parsed
    // message.
    for (const auto& [key, value] : facts.properties)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    return {};
}

} // namespace

Ol::MailItemPtr FolderImpl::FindItem(const QString& property, const QString& value)
{
    auto m = lock(m_model);
    if (!m->store().folderExists(m_path))
        fail(QStringLiteral("the folder \"%1\" does not exist").arg(m_path.join(u'/')));
    // Cached facts answer the search without reading files again. A match is resolved through
    // itemFromId, so the caller gets the same live object as every other lookup.
    for (const auto& [key, facts] : m->folderFacts(m_path)) {
        if (facts.mail && factOf(facts, property) == value) {
            const Ol::ItemPtr item = m->itemFromId(Model::makeEntryId(m_path, key));
            // A match that resolves to a non-mail item, or that fails to resolve, is skipped and
            // the scan goes on.
            if (Ol::MailItemPtr mail = item ? item->asMailItem() : nullptr)
                return mail;
        }
    }
    // A submitted message counts as an item of the Outbox until it is delivered.
    if (m_path == Outbox) {
        // Only the store's block and the headers are read here. The whole message is read only for
        // the match that is returned.
        const auto matches = [&](const FolderPath& where, const QString& key) {
            try {
                const Message msg = readMessage(m->store(), where, key);
                return msg.isMail() && propertyOf(msg, property) == value;
            } catch (const std::exception&) {
                return false; // an unreadable file is nobody's item
            }
        };
        const FolderPath transport = MaildirStore::transportPath();
        for (const QString& key : m->store().messageKeys(transport)) {
            if (!matches(transport, key))
                continue;
            // A fresh object is made for each call and is not registered in the id map. Its empty
            // key and Submitted state make it answer as a sent item, and transportKey records
            // where it lies in the queue.
            auto item =
                std::make_shared<MailItemImpl>(m, readWhole(m->store(), transport, key),
                                               transport, QString(), ItemState::Submitted);
            item->transportKey = key;
            return m->hand(std::static_pointer_cast<Ol::MailItem>(item));
        }
    }
    return nullptr;
}

QStringList FolderImpl::ItemsWithProperty(const QString& property)
{
    auto m = lock(m_model);
    if (!m->store().folderExists(m_path))
        fail(QStringLiteral("the folder \"%1\" does not exist").arg(m_path.join(u'/')));
    // Collects the ids of mail items whose value for the property is not empty, in the order the
    // store lists them.
    QStringList ids;
    for (const auto& [key, facts] : m->folderFacts(m_path)) {
        if (facts.mail && !factOf(facts, property).isEmpty())
            ids << Model::makeEntryId(m_path, key);
    }
    return ids;
}

void FolderImpl::ItemsWithPropertyLater(const QString& property, QObject* context,
                                        IdsAnswer answered)
{
    // The work runs at once, not later. A model error becomes an empty optional instead of an
    // exception, and the answer goes out only if both context and callback are given.
    std::optional<QStringList> ids;
    try {
        ids = ItemsWithProperty(property);
    } catch (const Ol::OlError&) {
    }
    if (context && answered)
        answered(ids);
}

int FoldersImpl::Count()
{
    auto m = lock(m_model);
    // The subfolder list is read from the store on every call.
    return int(m->store().subfolderNames(m_parent).size());
}

Ol::FolderPtr FoldersImpl::Item(int i)
{
    auto m = lock(m_model);
    const QStringList names = m->store().subfolderNames(m_parent);
    // Positions count from 1, so i=1 maps to names.at(0). The list is read again on each call, so
    // positions can shift if folders are added between calls.
    if (i < 1 || i > names.size())
        fail(QStringLiteral("there is no folder number %1 under \"%2\" (it has %3)")
                 .arg(i)
                 .arg(m_parent.join(u'/'))
                 .arg(names.size()));
    return m->hand(std::make_shared<FolderImpl>(m, m_parent + QStringList{names.at(i - 1)}));
}

Ol::FolderPtr FoldersImpl::Add(const QString& name)
{
    auto m = lock(m_model);
    const FolderPath path = m_parent + QStringList{name};
    // A store error while creating becomes an OlError, and the parent is then reported changed.
    guarded([&] { m->store().createFolder(path); });
    m->changed(m_parent);
    return m->hand(std::make_shared<FolderImpl>(m, path));
}

void SyncObjectImpl::Start()
{
    // Delivers whatever is due now. Messages whose time has not come stay queued.
    lock(m_model)->deliverDue();
}

Ol::ItemPtr NameSpaceImpl::GetItemFromID(const QString& entryId)
{
    return lock(m_model)->itemFromId(entryId);
}

void NameSpaceImpl::DescribeItems(const QStringList& entryIds, const QString& property,
                                  QObject* context, FactsAnswer answered)
{
    auto m = lock(m_model);
    // This runs synchronously, and the callback gets the result only if both context and callback
    // are given.
    const QList<Ol::ItemFacts> facts = m->describeItems(entryIds, property);
    if (context && answered)
        answered(facts);
}

Ol::FolderPtr NameSpaceImpl::GetDefaultFolder(int folder)
{
    auto m = lock(m_model);
    return m->hand(std::make_shared<FolderImpl>(m, Model::defaultFolderPath(folder)));
}

void NameSpaceImpl::Logon()
{
    // Logon only checks that the model is still alive.
    lock(m_model);
}

void NameSpaceImpl::Logoff()
{
    // Logoff, too, only checks that the model is still alive.
    lock(m_model);
}

Ol::SyncObjectPtr NameSpaceImpl::SyncObjectsItem(int i)
{
    auto m = lock(m_model);
    // Only one send/receive group exists, and it has number 1.
    if (i != 1)
        fail(QStringLiteral("there is no send/receive group number %1 (there is one)").arg(i));
    return m->hand(std::make_shared<SyncObjectImpl>(m));
}

// ---------------------------------------------------------------- windows, application

Ol::ItemPtr InspectorImpl::CurrentItem()
{
    auto m = lock(m_model);
    // An inspector that has been closed stays a valid object but refuses every call.
    if (!m_open)
        fail(QStringLiteral("the window has been closed"));
    return m->hand(m_item);
}

void InspectorImpl::Close(int mode)
{
    auto m = lock(m_model);
    if (!m_open)
        fail(QStringLiteral("the window has been closed"));
    m->closeInspector(this, mode != 1);
}

int InspectorsImpl::Count()
{
    return int(lock(m_model)->openInspectors().size());
}

Ol::InspectorPtr InspectorsImpl::Item(int i)
{
    auto m = lock(m_model);
    const auto& list = m->openInspectors();
    // Windows are numbered from 1 in the order they were opened.
    if (i < 1 || i > int(list.size()))
        fail(QStringLiteral("there is no window number %1 (there are %2)").arg(i).arg(list.size()));
    return m->hand(list.at(size_t(i - 1)));
}

Ol::NameSpacePtr ApplicationImpl::GetNamespace(const QString& type)
{
    auto m = lock(m_model);
    // The type is compared case-insensitively against the one namespace name that is supported.
    if (type.compare(QLatin1String("MAPI"), Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("unknown namespace \"%1\" (only \"MAPI\" exists)").arg(type));
    return m->hand(m_ns);
}

QString ApplicationImpl::Version()
{
    return lock(m_model)->version();
}

int ApplicationImpl::ExplorersCount()
{
    auto m = lock(m_model);
    // Front ends count as explorer windows here.
    return m->explorerCount() + m->frontEndCount();
}

Ol::InspectorsPtr ApplicationImpl::GetInspectors()
{
    auto m = lock(m_model);
    return m->hand(m_inspectors);
}

Ol::InspectorPtr ApplicationImpl::ActiveInspector()
{
    auto m = lock(m_model);
    return m->hand(m->activeInspector());
}

bool ApplicationImpl::HasActiveWindow()
{
    return lock(m_model)->hasActiveWindow();
}

// ---------------------------------------------------------------- the model

std::shared_ptr<Model> Model::create(const Options& options)
{
    // init needs weak_from_this, which works only once a shared_ptr owns the object. That is why
    // it runs as a separate step after construction. Store and parse errors from it become
    // OlError.
    std::shared_ptr<Model> m(new Model(options));
    guarded([&] { m->init(); });
    return m;
}

Model::Model(const Options& options) : m_options(options)
{
    // A single-shot timer that scheduleDelivery re-arms after every delivery pass, pointing at the
    // next deferred time.
    m_deliveryTimer.setSingleShot(true);
    connect(&m_deliveryTimer, &QTimer::timeout, this, [this] { deliverDue(); });
}

Model::~Model() = default;

void Model::init()
{
    // An empty store folder is refused before any store object is made.
    if (m_options.storeDir.isEmpty())
        fail(QStringLiteral("no store folder given"));
    m_store = std::make_unique<MaildirStore>(m_options.storeDir);
    // Child objects get only a weak reference, so they never keep the model alive.
    auto self = weak_from_this();
    m_inspectorsObj = std::make_shared<InspectorsImpl>(self);
    m_app = std::make_shared<ApplicationImpl>(self, std::make_shared<NameSpaceImpl>(self),
                                              m_inspectorsObj);
    if (m_options.transport)
        m_transport = m_options.transport(*this);
    deliverDue(); // what fell due while the stand-in was not running
    // The read-ahead is posted to the event loop, so create returns before any file is read.
    QTimer::singleShot(0, this, [this] { warmFacts(); });
}

Ol::ApplicationPtr Model::application()
{
    return hand(m_app);
}

QString Model::defaultFrom() const
{
    // Taken from the USER environment variable, or "user" if it is unset. For example, USER=build
    // gives "build <build@localhost>".
    const QString user = qEnvironmentVariable("USER", QStringLiteral("user"));
    return QStringLiteral("%1 <%1@localhost>").arg(user);
}

FolderPath Model::defaultFolderPath(int folder)
{
    // Only these five folder numbers are known, and any other number throws.
    switch (folder) {
    case Ol::olFolderDeletedItems:
        return DeletedItems;
    case Ol::olFolderOutbox:
        return Outbox;
    case Ol::olFolderSentMail:
        return SentItems;
    case Ol::olFolderInbox:
        return {QStringLiteral("Inbox")};
    case Ol::olFolderDrafts:
        return Drafts;
    }
    fail(QStringLiteral("there is no default folder number %1").arg(folder));
}

QString Model::makeEntryId(const FolderPath& folder, const QString& key)
{
    // The folder's directory name, a slash and the key are UTF-8 encoded and written as upper-case
    // hex. For example, "D/k" becomes 442F6B.
    return QString::fromLatin1(
        (MaildirStore::directoryName(folder) + u'/' + key).toUtf8().toHex().toUpper());
}

std::shared_ptr<Ol::Item> Model::internalItem(const QString& entryId)
{
    // Only a non-empty, even-length, all-hex string is decoded. Anything else gives empty text, no
    // folder, and the error below.
    const QByteArray hex = entryId.trimmed().toLatin1();
    bool isHex = !hex.isEmpty() && hex.size() % 2 == 0;
    for (char c : hex)
        isHex = isHex && std::isxdigit(uchar(c));
    const QString text = isHex ? QString::fromUtf8(QByteArray::fromHex(hex)) : QString();
    // The split is at the last slash because the key follows it. slash > 0 requires a non-empty
    // directory part.
    const qsizetype slash = text.lastIndexOf(u'/');
    const FolderPath folder =
        slash > 0 ? MaildirStore::pathFromDirectoryName(text.left(slash)) : FolderPath();
    if (folder.isEmpty())
        fail(QStringLiteral("\"%1\" is not an entry id").arg(entryId.left(80)));
    const QString key = text.mid(slash + 1);
    // One object per stored message, however the id's hex digits are written.
    if (auto it = m_items.find(makeEntryId(folder, key)); it != m_items.end()) {
        // Map entries are weak. An entry whose object is gone falls through, and the message is
        // read afresh.
        if (auto live = it->second.lock())
            return live;
    }
    // The existence check comes first, so a moved or deleted message gets its own error message
    // instead of a store error.
    if (!m_store->hasMessage(folder, key))
        fail(QStringLiteral("no item has the entry id %1 (it was moved, sent or deleted)")
                 .arg(entryId.left(80)));
    Message msg;
    try {
        // The whole message is read because the object may be held for a long time, as explained
        // at readWhole.
        msg = readWhole(*m_store, folder, key);
    } catch (const StoreError& e) {
        fail(QString::fromStdString(e.what()));
    } catch (const MessageFormatError& e) {
        fail(QStringLiteral("the item %1 is not a readable message: %2 (the file %3 is left as "
                            "it is)")
                 .arg(entryId.left(80), QString::fromStdString(e.what()),
                      m_store->fileOf(folder, key)));
    }
    std::shared_ptr<Ol::Item> item;
    // The item's class decides its type: mail becomes a MailItemImpl, and anything else an
    // OtherItemImpl.
    if (msg.isMail())
        item =
            std::make_shared<MailItemImpl>(weak_from_this(), msg, folder, key, ItemState::Stored);
    else
        item =
            std::make_shared<OtherItemImpl>(weak_from_this(), msg, folder, key, ItemState::Stored);
    // The map is keyed by the canonical upper-case id, whatever case the caller's hex digits were
    // in.
    m_items[Model::makeEntryId(folder, key)] = item;
    return item;
}

QList<Ol::ItemFacts> Model::describeItems(const QStringList& entryIds, const QString& property)
{
    QList<Ol::ItemFacts> out;
    out.reserve(entryIds.size());
    for (const QString& id : entryIds) {
        Ol::ItemFacts facts;
        facts.entryId = id;
        // Any model error while describing one id leaves that entry with its id only and found
        // false, and the other ids are still described.
        try {
            const std::shared_ptr<Ol::Item> item = internalItem(id);
            const Ol::MailItemPtr mail = item ? item->asMailItem() : nullptr;
            if (mail) {
                facts.submitted = mail->Submitted();
                const Ol::FolderPtr parent = facts.submitted ? nullptr : mail->Parent();
                facts.folder = parent ? parent->Name() : QString();
                facts.property = mail->UserProperty(property);
                // Types come in the same order as recipientsOf (To, then Cc, then Bcc). A missing
                // type defaults to 1.
                const QList<int> types = recipientTypesOf(item);
                for (const Address& a : recipientsOf(item))
                    facts.recipients.append(
                        {a.name, a.address, types.value(facts.recipients.size(), 1)});
                facts.found = true;
            }
        } catch (const Ol::OlError&) {
            facts = Ol::ItemFacts{};
            facts.entryId = id;
        }
        out.append(facts);
    }
    return out;
}

Ol::ItemPtr Model::itemFromId(const QString& entryId)
{
    return hand(internalItem(entryId));
}

std::shared_ptr<Ol::Item> Model::newItem(const Message& message)
{
    // A new item has no folder, no key and no id, and is not in the map until it is first stored.
    if (message.isMail())
        return std::make_shared<MailItemImpl>(weak_from_this(), message, FolderPath(), QString(),
                                              ItemState::Unsaved);
    return std::make_shared<OtherItemImpl>(weak_from_this(), message, FolderPath(), QString(),
                                           ItemState::Unsaved);
}

void Model::rekey(ItemBase* item, const QString& oldId, const QString& newId)
{
    // An empty id on either side is skipped, so this one call can add, remove or re-key an entry.
    if (!oldId.isEmpty())
        m_items.erase(oldId);
    if (!newId.isEmpty())
        m_items[newId] = item->sharedItem();
}

void Model::forget(const QString& entryId)
{
    m_items.erase(entryId);
}

std::shared_ptr<InspectorImpl> Model::activeInspector() const
{
    // The last activated window wins while it is open. Otherwise the most recently opened window
    // is used, and with no windows the result is null.
    auto a = m_active.lock();
    if (a && a->isOpen())
        return a;
    return m_inspectors.empty() ? nullptr : m_inspectors.back();
}

bool Model::hasActiveWindow() const
{
    // An override, when set, answers in place of the window counts.
    if (m_activeOverride)
        return *m_activeOverride;
    return m_explorers > 0 || !m_inspectors.empty();
}

std::shared_ptr<InspectorImpl> Model::openInspector(const std::shared_ptr<Ol::Item>& item)
{
    for (const auto& insp : m_inspectors) {
        // An existing window on the item is only activated, and no signals are raised for it.
        if (insp->item() == item) {
            m_active = insp;
            return insp;
        }
    }
    auto insp = std::make_shared<InspectorImpl>(weak_from_this(), item);
    // startedUp runs before the window is added, so the startup event comes before any event for
    // this window.
    startedUp(); // a run for a compose window only has started up with it
    m_inspectors.push_back(insp);
    m_active = insp;
    emit inspectorOpened(insp.get());
    emit windowsChanged();
    m_inspectorsObj->raiseNewInspector(hand(insp));
    return insp;
}

void Model::closeInspector(InspectorImpl* inspector, bool save)
{
    auto it = std::find_if(m_inspectors.begin(), m_inspectors.end(),
                           [&](const auto& p) { return p.get() == inspector; });
    if (it == m_inspectors.end())
        return;
    // This shared copy keeps the inspector alive through the signals and events below, after it
    // leaves the list.
    auto keep = *it;
    if (save) {
        ItemBase* base = itemBase(keep->item().get());
        if (base->state == ItemState::Stored ||
            (base->state == ItemState::Unsaved && hasContent(base->message)))
            base->save(); // a failure keeps the window open: nothing typed is lost
    }
    keep->markClosed();
    // The iterator from before the save is not reused. The window is looked up again by its shared
    // pointer.
    m_inspectors.erase(std::find(m_inspectors.begin(), m_inspectors.end(), keep));
    emit inspectorClosed(keep.get());
    keep->raiseClose();
    emit windowsChanged();
    // Quit is raised when the last window of any kind closes.
    if (m_inspectors.empty() && m_explorers == 0 && m_frontEnds == 0)
        m_app->raiseQuit();
}

static std::shared_ptr<InspectorImpl> findInspector(const Model& m, const Ol::InspectorPtr& p)
{
    // A handle is matched by identity against the open windows, and a handle to a closed window
    // fails.
    for (const auto& insp : m.openInspectors())
        if (insp.get() == p.get())
            return insp;
    fail(QStringLiteral("the window has been closed"));
}

Ol::InspectorPtr Model::compose(const Draft& draft)
{
    Message msg;
    msg.messageClass = draft.messageClass;
    // The new item carries only the class until setDraft fills in its fields.
    auto item = newItem(msg);
    setDraft(item, draft);
    return hand(openInspector(item));
}

void Model::setDraft(const Ol::ItemPtr& item, const Draft& draft)
{
    ItemBase* b = itemBase(item.get());
    if (!b)
        fail(QStringLiteral("not an item of this mail client"));
    b->requireChangeable("change");
    // What is shown is compared with what came, body included, to know whether the mail
    // is still written as it came.
    guarded([&] { b->message.loadBody(); });
    b->message.to = draft.to;
    b->message.cc = draft.cc;
    b->message.subject = draft.subject;
    b->message.body = draft.body;
    b->message.deferredDelivery = draft.deferredDelivery;
    b->message.removedAttachments = draft.removedAttachments;
}

Draft Model::draftOf(const Ol::ItemPtr& item)
{
    ItemBase* b = itemBase(item.get());
    if (!b)
        fail(QStringLiteral("not an item of this mail client"));
    guarded([&] { b->message.loadBody(); });
    const Message& m = b->message;
    // The field order here must match the order of Draft's members, since brace initialisation
    // assigns them by position.
    return {m.to,           m.cc,          m.subject,     m.body,
            m.deferredDelivery, m.messageClass, m.bcc,       m.bodyEditable,
            m.attachments,  m.removedAttachments};
}

bool Model::isSubmitted(const Ol::ItemPtr& item)
{
    ItemBase* b = itemBase(item.get());
    // A foreign item counts as not submitted instead of throwing.
    return b && b->state == ItemState::Submitted;
}

QList<Address> Model::recipientsOf(const Ol::ItemPtr& item)
{
    ItemBase* b = itemBase(item.get());
    if (!b)
        fail(QStringLiteral("not an item of this mail client"));
    return b->message.to + b->message.cc + b->message.bcc;
}

QList<int> Model::recipientTypesOf(const Ol::ItemPtr& item)
{
    ItemBase* b = itemBase(item.get());
    if (!b)
        fail(QStringLiteral("not an item of this mail client"));
    // Codes are 1 for To, 2 for Cc and 3 for Bcc, in recipientsOf order. With two To addresses and
    // one Cc this gives [1,1,2].
    return QList<int>(b->message.to.size(), 1) + QList<int>(b->message.cc.size(), 2) +
           QList<int>(b->message.bcc.size(), 3);
}

void Model::submitItem(const Ol::ItemPtr& item)
{
    ItemBase* b = itemBase(item.get());
    if (!b)
        fail(QStringLiteral("not an item of this mail client"));
    b->submit();
}

void Model::requireRecipients(const QList<Address>& to, const QList<Address>& cc)
{
    if (to.isEmpty() && cc.isEmpty())
        fail(QStringLiteral("there must be at least one recipient"));
}

bool Model::pressSend(const Ol::InspectorPtr& inspector)
{
    // Holding the model here keeps it alive even if an event handler drops the last reference to
    // it.
    auto keepModel = shared_from_this();
    auto insp = findInspector(*this, inspector);
    auto item = insp->item();
    ItemBase* base = itemBase(item.get());
    base->requireChangeable("send");
    // Only To and Cc count here, so a message addressed by Bcc alone cannot be sent from a window.
    requireRecipients(base->message.to, base->message.cc);
    bool cancel = false;
    // The item's own send event comes first. The application-wide event runs only if the first did
    // not cancel, and both share one cancel flag.
    if (auto* mail = dynamic_cast<MailItemImpl*>(item.get()))
        mail->raiseSend(cancel);
    if (!cancel)
        m_app->raiseItemSend(hand(item), cancel);
    if (cancel)
        return false;
    // A handler may have dealt with the item itself meanwhile.
    if (base->state == ItemState::Submitted)
        return true;
    if (base->state == ItemState::Deleted)
        return false;
    base->submit();
    return true;
}

bool Model::sendNonMailItem(const Draft& draft)
{
    auto keepModel = shared_from_this();
    Message msg;
    // A draft that claims the mail class gets the meeting-request class instead, so the item made
    // here is never a mail item.
    msg.messageClass = draft.messageClass.compare(Message::MailClass, Qt::CaseInsensitive) == 0
                           ? Message::MeetingRequestClass
                           : draft.messageClass;
    auto item = newItem(msg);
    setDraft(Ol::ItemPtr(item), draft);
    bool cancel = false;
    m_app->raiseItemSend(hand(item), cancel);
    ItemBase* base = itemBase(item.get());
    // A handler that already submitted the item counts as sent, and one that deleted it counts as
    // not sent.
    if (base->state != ItemState::Unsaved && base->state != ItemState::Stored)
        return base->state == ItemState::Submitted;
    if (cancel) {
        // A cancelled new item is kept in Drafts, not thrown away.
        if (base->state == ItemState::Unsaved)
            base->save();
        return false;
    }
    base->submit();
    return true;
}

void Model::closeWindow(const Ol::InspectorPtr& inspector, bool save)
{
    closeInspector(findInspector(*this, inspector).get(), save);
}

void Model::activate(const Ol::InspectorPtr& inspector)
{
    // Only a window that is still open can become the active one.
    m_active = findInspector(*this, inspector);
}

void Model::startedUp()
{
    // The startup event is raised at most once per model, whichever window comes first.
    if (m_startedUp)
        return;
    m_startedUp = true;
    m_app->raiseStartup();
}

void Model::openExplorer()
{
    // Opening an explorer also counts as startup and raises the startup event on the first window.
    ++m_explorers;
    startedUp();
    emit explorerCountChanged(m_explorers);
    emit windowsChanged();
}

void Model::userStart()
{
    // A user start opens an explorer only if none is open, so repeated starts add no windows.
    if (m_explorers == 0)
        openExplorer();
}

void Model::closeExplorer()
{
    // A close with no explorers open is ignored, so the count never goes below zero.
    if (m_explorers == 0)
        return;
    --m_explorers;
    emit explorerCountChanged(m_explorers);
    emit windowsChanged();
    if (m_explorers == 0 && m_inspectors.empty() && m_frontEnds == 0)
        m_app->raiseQuit();
}

void Model::openFrontEnd()
{
    ++m_frontEnds;
    startedUp();
    emit windowsChanged();
}

void Model::closeFrontEnd()
{
    // As with explorers, an extra close is ignored.
    if (m_frontEnds == 0)
        return;
    --m_frontEnds;
    emit windowsChanged();
    if (m_frontEnds == 0 && m_explorers == 0 && m_inspectors.empty())
        m_app->raiseQuit();
}

Model::Handed Model::submitFromOutside(const Message& message)
{
    auto keepModel = shared_from_this();
    // Unlike pressSend, this check uses all envelope recipients, Bcc included.
    if (message.envelopeRecipients().isEmpty())
        fail(QStringLiteral("there must be at least one recipient"));
    auto item = newItem(message);
    ItemBase* base = itemBase(item.get());
    bool cancel = false;
    if (auto* mail = dynamic_cast<MailItemImpl*>(item.get()))
        mail->raiseSend(cancel);
    if (!cancel)
        m_app->raiseItemSend(hand(item), cancel);
    // A handler may have dealt with the item itself meanwhile.
    switch (base->state) {
    case ItemState::Submitted:
        return Handed::Queued;
    case ItemState::Deleted:
        return Handed::Deleted;
    case ItemState::Stored:
        if (cancel)
            return Handed::Kept;
        break;
    case ItemState::Unsaved:
        if (cancel) {
            base->save();
            return Handed::Kept;
        }
        break;
    }
    base->submit();
    return Handed::Queued;
}

bool Model::recentlySubmitted(const QString& digest)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The folders are scanned only on the first call. Afterwards the map is kept up to date by
    // rememberSubmission and the pruning below.
    if (!m_submissionsRead) {
        m_submissionsRead = true;
        // Every place a submitted mail can be within the window; a store key begins with the
        // second it was made, so only recent files are read.
        QList<FolderPath> places{defaultFolderPath(Ol::olFolderDrafts),
                                 defaultFolderPath(Ol::olFolderOutbox),
                                 defaultFolderPath(Ol::olFolderSentMail),
                                 MaildirStore::transportPath()};
        FolderPath hold = defaultFolderPath(Ol::olFolderOutbox);
        hold << QStringLiteral("MailOnHold");
        if (m_store->folderExists(hold))
            places << hold;
        for (const FolderPath& place : places) {
            for (const QString& key : m_store->messageKeys(place)) {
                // The part of the key before the first dot is read as seconds. With now 10000 and
                // a window of 600, a key starting "9300." is skipped, as is one that does not
                // start with a number, which reads as 0.
                const qint64 made = key.section(u'.', 0, 0).toLongLong();
                if (made < now - ResendWindowSecs)
                    continue;
                try {
                    const QString seen =
                        propertyOf(readMessage(*m_store, place, key), SubmissionProperty);
                    if (!seen.isEmpty())
                        m_submissions.insert(seen, made);
                } catch (const std::exception&) {
                    // an unreadable file names no submission
                }
            }
        }
    }
    // Entries older than the window are dropped on every call, so a digest matches only while it
    // is recent.
    m_submissions.removeIf([now](const auto& it) { return it.value() < now - ResendWindowSecs; });
    return m_submissions.contains(digest);
}

void Model::rememberSubmission(const QString& digest)
{
    // The time recorded is the moment of remembering, which is what the window is measured from.
    m_submissions.insert(digest, QDateTime::currentSecsSinceEpoch());
}

void Model::userQuit()
{
    auto keepModel = shared_from_this();
    // The open windows are copied because closeInspector removes entries from the list while it
    // runs.
    const auto open = m_inspectors;
    const bool hadFrontEnd = m_frontEnds > 0;
    bool hadWindows = m_explorers > 0 || !open.empty() || hadFrontEnd;
    // Front ends are cleared first without raising quit, so closing the last inspector below does
    // not count them.
    if (hadFrontEnd) {
        m_frontEnds = 0;
        emit frontEndsClosed();
        emit windowsChanged();
    }
    for (const auto& insp : open) {
        try {
            // A window whose save fails stays open, and the loop goes on with the rest.
            closeInspector(insp.get(), true);
        } catch (const Ol::OlError& e) {
            // The window stays open so that what was typed is not lost.
            qWarning("Outlook stand-in: cannot save a window's item: %s", e.what());
        }
    }
    // Quit is raised once. If explorers were open, it comes here once every inspector has closed.
    // If only inspectors were open, the last closeInspector already raised it. Otherwise it comes
    // here when there were no windows or only front ends.
    if (m_explorers > 0) {
        m_explorers = 0;
        emit explorerCountChanged(0);
        emit windowsChanged();
        if (m_inspectors.empty())
            m_app->raiseQuit();
    } else if (!hadWindows || (hadFrontEnd && open.empty())) {
        m_app->raiseQuit();
    }
    // Emitted in every case, even when some windows stayed open.
    emit quitRequested();
}

int Model::deliverDue()
{
    const QDateTime now = Clock::Now();
    const FolderPath transport = MaildirStore::transportPath();
    int delivered = 0;
    QStringList keys;
    try {
        // If the queue cannot even be listed, nothing is delivered and no timer is set.
        keys = m_store->messageKeys(transport);
    } catch (const StoreError& e) {
        qWarning("Outlook stand-in: cannot read the transport queue: %s", e.what());
        return 0;
    }
    for (const QString& key : keys) {
        try {
            QDateTime when;
            try {
                // Only the headers are read to get the deferred time. A file that does not parse
                // has no time and so counts as due.
                when = readMessage(*m_store, transport, key).deferredDelivery;
            } catch (const MessageFormatError&) {
                // Not a message we can read: delivered as it is, never thrown away.
            }
            if (when.isValid() && when > now)
                continue;
            // A message the transport accepts stays in the queue for the transport to handle. Only
            // what no transport takes is moved to Sent Items here.
            if (m_transport && m_transport->offer(key))
                continue;
            m_store->move(transport, key, SentItems);
            ++delivered;
        } catch (const StoreError& e) {
            // A store error affects only its own message, and the pass continues with the next
            // key.
            qWarning("Outlook stand-in: delivery failed, the message stays queued: %s", e.what());
        }
    }
    if (delivered > 0)
        emit folderChanged(SentItems);
    // Each pass ends by re-arming the timer for the next deferred time still queued.
    scheduleDelivery();
    return delivered;
}

int Model::sendReceive()
{
    if (m_transport)
        m_transport->retryNow();
    return deliverDue();
}

void Model::scheduleDelivery()
{
    QDateTime next;
    try {
        const FolderPath transport = MaildirStore::transportPath();
        for (const QString& key : m_store->messageKeys(transport)) {
            try {
                const QDateTime when =
                    readMessage(*m_store, transport, key).deferredDelivery;
                // The earliest valid deferred time wins. Messages without one, and unreadable
                // files, do not set the timer.
                if (when.isValid() && (!next.isValid() || when < next))
                    next = when;
            } catch (const std::exception&) {
            }
        }
    } catch (const StoreError&) {
    }
    if (!next.isValid()) {
        m_deliveryTimer.stop();
        return;
    }
    // Looked at again at least once a minute, so a changed clock is noticed.
    const qint64 ms = std::clamp<qint64>(Clock::Now().msecsTo(next) + 1, 0, 60000);
    m_deliveryTimer.start(int(ms));
}

int Model::queuedCount() const
{
    try {
        // A queue that cannot be listed counts as empty.
        return int(m_store->messageKeys(MaildirStore::transportPath()).size());
    } catch (const StoreError&) {
        return 0;
    }
}

Model::FileFacts Model::readFacts(const QString& file)
{
    FileFacts facts;
    try {
        // A short look: of a kept mail (possibly large) only the headers are read.
        const Message msg = Message::fromFile(file);
        // If the file cannot be read, the facts stay at their defaults, and the file is then never
        // found by a property search.
        facts.mail = msg.isMail();
        facts.properties = msg.userProperties;
    } catch (const std::exception&) {
        // an unreadable file is nobody's item
    }
    return facts;
}

QList<QPair<QString, Model::FileFacts>> Model::folderFacts(const FolderPath& folder)
{
    const QString dirKey = folder.join(u'/');
    // Cached facts are reused only when the stored stamp equals the current one and the inode is
    // known. The map is rebuilt on every call, so files that have gone drop out of the cache.
    const QHash<QString, QPair<MaildirStore::FileStamp, FileFacts>> known = m_facts.value(dirKey);
    QHash<QString, QPair<MaildirStore::FileStamp, FileFacts>> now;
    QList<QPair<QString, FileFacts>> out;
    for (const MaildirStore::FileStamp& stamp : m_store->messageFiles(folder)) {
        const auto it = known.constFind(stamp.file);
        // A file without a stamp (it went between the listing and the look) is read afresh.
        const FileFacts facts = it != known.constEnd() && it->first == stamp && stamp.inode != 0
                                    ? it->second
                                    : readFacts(stamp.file);
        now.insert(stamp.file, {stamp, facts});
        out.append({stamp.key, facts});
    }
    m_facts.insert(dirKey, now);
    return out;
}

void Model::noteFacts(const FolderPath& folder, const QString& key, const Message& message)
{
    // What the model has just written it knows without reading it back: held mails are
    // written one by one as they are caught, thousands of them, after the read-ahead.
    const QString file = m_store->fileOf(folder, key);
    // The stamp is taken from the file as it now lies on disk, so it equals what the next listing
    // reports unless the file changes again.
    struct stat st {
    };
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &st) != 0)
        return;
    MaildirStore::FileStamp stamp;
    stamp.key = key;
    stamp.file = file;
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    // The modification time is in nanoseconds. tv_sec 2 with tv_nsec 5 gives 2000000005.
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    FileFacts facts;
    facts.mail = message.isMail();
    // As the file gives them back: a value on one line.
    for (const auto& [name, value] : message.userProperties)
        facts.properties.append({name, QString(value).replace(u'\r', u' ').replace(u'\n', u' ')});
    m_facts[folder.join(u'/')].insert(file, {stamp, facts});
}

void Model::warmFacts()
{
    // The folders where held mails lie are read ahead, a slice per turn of the event loop,
    // so that the first search by property after a start finds them read: with thousands
    // held, reading them inside that call would keep its caller waiting for a second.
    if (m_warmQueue.isEmpty()) {
        // Only Drafts and the Outbox are read ahead. The queue is filled only when it is empty, so
        // a call after it has drained lists the folders again.
        for (const FolderPath& folder : {Drafts, Outbox}) {
            try {
                for (const MaildirStore::FileStamp& stamp : m_store->messageFiles(folder))
                    m_warmQueue.append({folder.join(u'/'), stamp});
            } catch (const std::exception&) {
                // a folder that is not there has nothing to read ahead
            }
        }
    }
    constexpr qsizetype Slice = 64;
    for (qsizetype n = 0; n < Slice && !m_warmQueue.isEmpty(); ++n) {
        const auto [dirKey, stamp] = m_warmQueue.takeFirst();
        auto& folder = m_facts[dirKey];
        // Files that folderFacts or noteFacts already recorded, and stamps without an inode, are
        // skipped.
        if (!folder.contains(stamp.file) && stamp.inode != 0)
            folder.insert(stamp.file, {stamp, readFacts(stamp.file)});
    }
    // Another slice of 64 is posted for as long as files remain, so other events run in between.
    if (!m_warmQueue.isEmpty())
        QTimer::singleShot(0, this, [this] { warmFacts(); });
}

QList<ListEntry> Model::list(const FolderPath& folder)
{
    QList<ListEntry> out;
    // A folder that cannot be listed throws OlError. A single unreadable message only sets that
    // entry's error.
    const QStringList keys = guarded([&] { return m_store->messageKeys(folder); });
    for (const QString& key : keys) {
        ListEntry e;
        e.entryId = makeEntryId(folder, key);
        // Only the store's block and headers are read for each entry. On failure the error text is
        // kept and the other fields stay at their defaults.
        try {
            const Message m = readMessage(*m_store, folder, key);
            e.subject = m.subject;
            e.to = formatAddressList(m.to);
            e.cc = formatAddressList(m.cc);
            e.deferredDelivery = m.deferredDelivery;
            e.date = m.date;
            e.messageClass = m.messageClass;
        } catch (const std::exception& ex) {
            e.error = QString::fromStdString(ex.what());
        }
        out << e;
    }
    return out;
}

// ---------------------------------------------------------------- SafeExt in process

namespace
{

class InProcessSafeMailItem : public SafeExt::SafeMailItem
{
public:
    explicit InProcessSafeMailItem(std::weak_ptr<Model> m) : m_model(std::move(m)) {}
    void setItem(const Ol::MailItemPtr& item) override
    {
        // A null item is accepted and clears the wrapper. A non-null item must be one of this
        // model's items.
        if (item && !itemBase(item.get()))
            fail(QStringLiteral("not an item of this mail client"));
        m_item = item;
    }
    int RecipientsCount() override { return int(recipients().size()); }
    SafeExt::Recipient RecipientsItem(int i) override
    {
        const auto list = recipients();
        if (i < 1 || i > list.size())
            fail(QStringLiteral("there is no recipient number %1 (there are %2)")
                     .arg(i)
                     .arg(list.size()));
        // A missing type defaults to To, and the same position i-1 picks the address and its type.
        return {list.at(i - 1).name, list.at(i - 1).address,
                Model::recipientTypesOf(m_item).value(i - 1, SafeExt::Recipient::To)};
    }
    void Send() override
    {
        lock(m_model);
        if (!m_item)
            fail(QStringLiteral("no item is wrapped"));
        // This submits directly and raises no send events, unlike pressSend and submitFromOutside.
        Model::submitItem(m_item);
    }

private:
    QList<Address> recipients()
    {
        // Checks that the model is alive and that an item is wrapped before it lists To, Cc and
        // Bcc in that order.
        lock(m_model);
        if (!m_item)
            fail(QStringLiteral("no item is wrapped"));
        return Model::recipientsOf(m_item);
    }
    std::weak_ptr<Model> m_model;
    Ol::MailItemPtr m_item;
};

class InProcessMAPIUtils : public SafeExt::MAPIUtils
{
public:
    explicit InProcessMAPIUtils(std::weak_ptr<Model> m) : m_model(std::move(m)) {}
    // Both arguments are ignored. Each call runs one delivery pass.
    void DeliverNow(int, int) override { lock(m_model)->deliverDue(); }

private:
    std::weak_ptr<Model> m_model;
};

} // namespace

std::unique_ptr<SafeExt::SafeMailItem> SafeExtFactory::CreateSafeMailItem()
{
    // The wrapper gets the model's weak reference, so it throws once the model has gone.
    return std::make_unique<InProcessSafeMailItem>(m_model);
}

std::unique_ptr<SafeExt::MAPIUtils> SafeExtFactory::CreateMAPIUtils()
{
    return std::make_unique<InProcessMAPIUtils>(m_model);
}

} // namespace OlModel
