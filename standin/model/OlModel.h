// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Outlook stand-in's object model, in process: the Ol:: interfaces of
// src/platform/OlObjectModel.h over a Maildir++ store (see MaildirStore.h), plus the user's
// side (compose and send, open and close windows, start, quit) for tests and for the
// stand-in's own windows.
//
//     auto model = OlModel::Model::create({.storeDir = tmp.path()});
//     Ol::ApplicationPtr app = model->application();
//     QObject::connect(app.get(), &Ol::Application::ItemSend, ...);   // as a client would
//     auto insp = model->compose({.to = {{"Ann", "ann@example.org"}}, .subject = "Hi"});
//     bool sent = model->pressSend(insp);      // Send, ItemSend, then submission
//
// Mail road: a send (pressSend, or SubmitItem for the SafeExt send) moves the message out
// of its folder into the transport queue (ROOT/transport): its entry id stops resolving, so
// it cannot be sent twice. It reaches Sent Items at its deferred delivery time, or at once
// when it has none. deliverDue() (a send/receive, MAPIUtils' deliver-now, the model's own
// timer) moves what is due. The item object that was sent stays readable; its Delete
// succeeds and leaves the submitted message alone.
//
// References: every Ol object handed out (application(), results of calls, event
// arguments) counts as one reference until its last shared_ptr copy goes, as with
// automation objects; references() tells how many are outstanding. Objects outlive the
// model safely: their calls then throw Ol::OlError.
//
// "Now" is Clock::Now() (src/platform/Clock.h), so a test's fake clock drives deferred
// delivery; after advancing it, call deliverDue().
//
// Everything runs on the thread that created the model. Failures throw Ol::OlError.

#include "MaildirStore.h"
#include "Message.h"
#include "platform/OlObjectModel.h"
#include "platform/SafeExt.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace OlModel
{

class ItemBase;
class InspectorImpl;
class InspectorsImpl;
class ApplicationImpl;
class NameSpaceImpl;

class Model;

// Carries submitted messages to a mail server (standin/transport). Without one, a due
// message is delivered into Sent Items, as a stand-in without a server would.
class Transport
{
public:
    virtual ~Transport() = default;
    // A due message of the transport queue (its key). Returns false when the message is
    // not this transport's to carry (no account is set up): the model then delivers it into
    // Sent Items. Returning true, the transport moves the message on when it is done.
    virtual bool offer(const QString& key) = 0;
    // Messages waiting for a retry are tried again at the next offer.
    virtual void retryNow() = 0;
    // Whether a due message would be this transport's to carry now (an account is set up).
    // When not, a submitted message that is due goes straight into Sent Items.
    virtual bool active() = 0;
    // For the main window's status: the last delivery problem, or empty.
    virtual QString status() const = 0;
};

struct Options {
    QString storeDir;                             // created when missing
    QString version = QStringLiteral("16.0.0.0"); // what Application::Version reports
    // Made once the store is open, before the first delivery; may be empty.
    std::function<std::unique_ptr<Transport>(Model&)> transport = nullptr;
};

// What a compose window holds.
struct Draft {
    QList<Address> to;
    QList<Address> cc;
    QString subject;
    QString body;
    QDateTime deferredDelivery;                // invalid: deliver at once
    QString messageClass = Message::MailClass; // another class: not a mail item
    QList<Address> bcc;                        // shown; not changed through a draft
    bool bodyEditable = true;                  // false: the body is not plain text
    QList<MimeAttachment> attachments;         // those of a mail from another program
    QList<QList<int>> removedAttachments;      // of those, the ones left out
};

// One line of a folder listing.
struct ListEntry {
    QString entryId;
    QString subject;
    QString to;
    QString cc;
    QDateTime deferredDelivery;
    QDateTime date;
    QString messageClass;
    QString error; // not empty: the file is not a readable message (it is left as it is)
};

class Model : public QObject, public std::enable_shared_from_this<Model>
{
    Q_OBJECT
public:
    // Opens (or creates) the store; throws Ol::OlError when that fails.
    static std::shared_ptr<Model> create(const Options& options);
    ~Model() override;

    // ---- the client's side
    Ol::ApplicationPtr application();
    // Outstanding references handed out to clients.
    int references() const { return *m_refs; }
    // Wraps an internal object as one counted reference.
    template <class T> std::shared_ptr<T> hand(const std::shared_ptr<T>& object);

    // ---- the user's side
    // Opens a compose window with a new, unsaved item (NewInspector is raised).
    Ol::InspectorPtr compose(const Draft& draft);
    // The user presses Send in the window: the mail item's Send, then the application's
    // ItemSend; when neither cancels, the item is submitted and the window closes.
    // Returns whether it was submitted. A cancelled send leaves the window open.
    bool pressSend(const Ol::InspectorPtr& inspector);
    // Throws what pressSend does for a mail without recipients, so that a compose-and-send
    // request can be refused before a window opens for it.
    static void requireRecipients(const QList<Address>& to, const QList<Address>& cc);
    // Sends an item that is not a mail item (a meeting request) without a window.
    // Returns whether it was submitted; a cancelled one is kept in Drafts.
    bool sendNonMailItem(const Draft& draft);
    // The user closes an item window; save = keep what was typed (unsaved new items go to
    // Drafts). The window's Close event is raised.
    void closeWindow(const Ol::InspectorPtr& inspector, bool save);
    // Brings a window to the front (ActiveInspector).
    void activate(const Ol::InspectorPtr& inspector);
    // The main window (explorer). openExplorer/closeExplorer change only the count.
    void openExplorer();
    void closeExplorer();
    int explorerCount() const { return m_explorers; }
    // The client has finished starting up: Startup is raised, once per model (one process);
    // the first window of any kind does this too. A main window opened later, after a run
    // that began with a compose window or for automation, is no new start.
    void startedUp();
    // A way for the user to send mail without a window (the mail submission front end). While
    // one is open it counts as an explorer for clients (Explorers.Count), so they stay
    // attached; Startup (once per process) and Quit follow as for the main window. userQuit
    // closes it too (frontEndsClosed).
    void openFrontEnd();
    void closeFrontEnd();
    int frontEndCount() const { return m_frontEnds; }
    // A mail handed over by another program (see Message::fromRaw): it becomes a new mail
    // item and is sent as a compose window's Send does (the item's Send, then ItemSend).
    // Not cancelled: submitted to the transport queue. Cancelled: kept where a client put it,
    // else saved to Drafts. Returns where it is once it is durably stored; Deleted when a
    // client deleted it. Throws Ol::OlError when it cannot be stored (nothing is left then).
    enum class Handed { Queued, Kept, Deleted };
    Handed submitFromOutside(const Message& message);
    // A mail program that got no answer (the bridge or Zaft ended between the store and the
    // reply) sends the same mail again. A submission is named by a digest of its envelope and
    // bytes, kept on the stored mail as the user property SubmissionProperty; a digest seen
    // within ResendWindowSecs names a copy that is stored already. The record survives a
    // restart: the first look after one reads the recent mails' properties from the store.
    static constexpr int ResendWindowSecs = 600;
    static inline const QString SubmissionProperty = QStringLiteral("ZaftSubmission");
    bool recentlySubmitted(const QString& digest);
    void rememberSubmission(const QString& digest);
    // The user starts the client: the explorer opens when there was none.
    void userStart();
    // The user quits: every window closes (typed text is kept in Drafts), then Quit.
    void userQuit();
    // Overrides what HasActiveWindow reports (nullopt: "some window is open").
    void setHasActiveWindow(std::optional<bool> value) { m_activeOverride = value; }

    // ---- the store
    MaildirStore& store() { return *m_store; }
    QString version() const { return m_options.version; }
    // Delivers every submitted message that is due; returns how many went to Sent Items
    // at once (a transport's deliveries end later).
    int deliverDue();
    // The user's Send/Receive: messages waiting for a retry are tried now too.
    int sendReceive();
    Transport* transport() const { return m_transport.get(); }
    // A submitted message due now goes straight into Sent Items (no transport carries it).
    bool deliversLocally() const { return !m_transport || !m_transport->active(); }
    // The transport says its status changed.
    void transportChanged() { emit transportStatusChanged(); }
    // Submitted and not yet delivered.
    int queuedCount() const;
    // Folder listing; Ol::OlError for a folder that does not exist.
    QList<ListEntry> list(const FolderPath& folder);
    // What a stored message says of itself that a search by user property needs.
    struct FileFacts {
        bool mail = false; // a readable mail item
        QList<QPair<QString, QString>> properties;
    };
    // Each message of the folder with its facts, in key order. A file is parsed once per
    // version (its inode, size and time): with thousands of held mails in Drafts a search by
    // property would otherwise parse every file each time it is asked.
    QList<QPair<QString, FileFacts>> folderFacts(const FolderPath& folder);
    // The model has written that message as the folder's file of that key.
    void noteFacts(const FolderPath& folder, const QString& key, const Message& message);
    static FolderPath defaultFolderPath(int folder); // throws for an unknown number

    // Entry ids: opaque text naming a folder and a message; resolve throws Ol::OlError for
    // a malformed or unknown id and for a file that is not a readable message.
    static QString makeEntryId(const FolderPath& folder, const QString& key);
    Ol::ItemPtr itemFromId(const QString& entryId); // a counted reference
    // NameSpace.DescribeItems: the facts of each item, in the order asked; an id that names
    // no mail item gives found = false.
    QList<Ol::ItemFacts> describeItems(const QStringList& entryIds, const QString& property);

    // Submission without events (what SafeExt's send does). Throws when the item is
    // already submitted or deleted.
    static void submitItem(const Ol::ItemPtr& item);
    // Recipients of an item (To, Cc, then Bcc).
    static QList<Address> recipientsOf(const Ol::ItemPtr& item);
    // Their types, in the same order: 1 To, 2 Cc, 3 Bcc.
    static QList<int> recipientTypesOf(const Ol::ItemPtr& item);
    // The data of an item and its change (what a compose window shows and writes).
    static Draft draftOf(const Ol::ItemPtr& item);
    static void setDraft(const Ol::ItemPtr& item, const Draft& draft);
    static bool isSubmitted(const Ol::ItemPtr& item);

    // ---- internal, for the model's own objects
    const std::vector<std::shared_ptr<InspectorImpl>>& openInspectors() const
    {
        return m_inspectors;
    }
    std::shared_ptr<InspectorImpl> activeInspector() const;
    bool hasActiveWindow() const;
    std::shared_ptr<Ol::Item> internalItem(const QString& entryId); // not counted
    std::shared_ptr<Ol::Item> newItem(const Message& message);      // unsaved, not counted
    void rekey(ItemBase* item, const QString& oldId, const QString& newId);
    void forget(const QString& entryId);
    std::shared_ptr<InspectorImpl> openInspector(const std::shared_ptr<Ol::Item>& item);
    void closeInspector(InspectorImpl* inspector, bool save);
    void scheduleDelivery();
    void changed(const FolderPath& folder) { emit folderChanged(folder); }
    QString defaultFrom() const;

Q_SIGNALS:
    // For the stand-in's windows and its lifetime rules.
    void windowsChanged();
    void inspectorOpened(OlModel::InspectorImpl* inspector);
    void inspectorClosed(OlModel::InspectorImpl* inspector);
    void explorerCountChanged(int count);
    void folderChanged(const OlModel::FolderPath& folder);
    void quitRequested(); // userQuit ran
    void transportStatusChanged();
    void frontEndsClosed(); // userQuit closed the front ends

private:
    explicit Model(const Options& options);
    void init();

    Options m_options;
    std::unique_ptr<MaildirStore> m_store;
    std::shared_ptr<int> m_refs = std::make_shared<int>(0);
    std::shared_ptr<ApplicationImpl> m_app;
    std::shared_ptr<InspectorsImpl> m_inspectorsObj;
    std::vector<std::shared_ptr<InspectorImpl>> m_inspectors; // open order
    std::weak_ptr<InspectorImpl> m_active;
    std::map<QString, std::weak_ptr<Ol::Item>> m_items; // live items by entry id
    int m_explorers = 0;
    bool m_startedUp = false;
    int m_frontEnds = 0;
    // Recent submissions from other programs: digest -> when (seconds since the epoch).
    QHash<QString, qint64> m_submissions;
    bool m_submissionsRead = false;
    std::optional<bool> m_activeOverride;
    QTimer m_deliveryTimer;
    std::unique_ptr<Transport> m_transport;
    // folderFacts' memory: folder -> file -> (its version, its facts).
    QHash<QString, QHash<QString, QPair<MaildirStore::FileStamp, FileFacts>>> m_facts;
    static FileFacts readFacts(const QString& file);
    void warmFacts();
    QList<QPair<QString, MaildirStore::FileStamp>> m_warmQueue;
};

namespace detail
{
struct Ticket {
    std::shared_ptr<void> object;
    std::shared_ptr<int> refs;
    Ticket(std::shared_ptr<void> o, std::shared_ptr<int> r) : object(std::move(o)), refs(r)
    {
        ++*refs;
    }
    ~Ticket() { --*refs; }
};
} // namespace detail

template <class T> std::shared_ptr<T> Model::hand(const std::shared_ptr<T>& object)
{
    if (!object)
        return nullptr;
    auto ticket = std::make_shared<detail::Ticket>(object, m_refs);
    return std::shared_ptr<T>(ticket, object.get());
}

// SafeExt over the in-process model, for unit tests that install it as the SafeExt factory.
// Items must be this model's items.
class SafeExtFactory : public SafeExt::Factory
{
public:
    explicit SafeExtFactory(std::weak_ptr<Model> model) : m_model(std::move(model)) {}
    std::unique_ptr<SafeExt::SafeMailItem> CreateSafeMailItem() override;
    std::unique_ptr<SafeExt::MAPIUtils> CreateMAPIUtils() override;

private:
    std::weak_ptr<Model> m_model;
};

} // namespace OlModel
