// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExplorerWindow.h"

#include "AccountsDialog.h"
#include "Delivery.h"
#include "ModelObjects.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

using namespace OlModel;

namespace
{
// PathRole holds a folder row's full path as a string list, and IdRole holds an item row's entry
// id. Both are stored on column 0, which is where currentFolder and currentEntryId read them back.
constexpr int PathRole = Qt::UserRole;
constexpr int IdRole = Qt::UserRole + 1;
} // namespace

// Lays out the folder tree and the item list side by side, then adds the toolbar and the queue
// label. It ends by filling the tree, selecting Inbox and showing the queue. If no Inbox row
// exists, selectFolder changes nothing and the item list stays empty.
ExplorerWindow::ExplorerWindow(std::shared_ptr<Model> model) : m_model(std::move(model))
{
    // Once a close is accepted, Qt deletes the window. closeEvent accepts only a close that
    // closeFromModel started, so the user's close never deletes it directly.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Outlook stand-in - %1").arg(m_model->store().root()));

    m_folders = new QTreeWidget;
    m_folders->setHeaderLabel(tr("Folders"));
    m_items = new QTreeWidget;
    m_items->setRootIsDecorated(false);
    m_items->setAlternatingRowColors(true);
    m_items->setHeaderLabels({tr("Subject"), tr("Recipients"), tr("Deliver after"), tr("Date")});
    m_items->header()->resizeSection(0, 210);
    m_items->header()->resizeSection(1, 250);
    m_items->header()->resizeSection(2, 120);
    auto* split = new QSplitter;
    split->addWidget(m_folders);
    split->addWidget(m_items);
    split->setStretchFactor(1, 1);
    split->setSizes({180, 620});
    setCentralWidget(split);

    QToolBar* bar = addToolBar(tr("Actions"));
    bar->setMovable(false);
    bar->addAction(tr("New Mail"), this, [this] { m_model->compose({}); });
    bar->addAction(tr("New Meeting Request"), this, [this] {
        Draft d;
        d.messageClass = Message::MeetingRequestClass;
        m_model->compose(d);
    });
    bar->addAction(tr("Open"), this, &ExplorerWindow::openCurrent);
    bar->addAction(tr("Delete"), this, &ExplorerWindow::deleteCurrent);
    bar->addAction(tr("New Folder"), this, &ExplorerWindow::newFolder);
    bar->addAction(tr("Send/Receive"), this, [this] { m_model->sendReceive(); });
    // Only a Transport::Delivery has accounts to edit, so any other transport gets no Accounts
    // button.
    if (auto* delivery = dynamic_cast<Transport::Delivery*>(m_model->transport())) {
        bar->addAction(tr("Accounts"), this, [this, delivery] {
            AccountsDialog dialog(delivery, this);
            dialog.exec();
            m_model->sendReceive(); // a changed account may let waiting mail go now
        });
    }
    m_queue = new QLabel;
    statusBar()->addWidget(m_queue);

    connect(m_folders, &QTreeWidget::currentItemChanged, this, &ExplorerWindow::refreshItems);
    // itemActivated fires when a row is activated (double-click or Enter, depending on the
    // platform), and it opens the current row.
    connect(m_items, &QTreeWidget::itemActivated, this, &ExplorerWindow::openCurrent);
    connect(m_model.get(), &Model::transportStatusChanged, this, &ExplorerWindow::refreshStatus);
    // A change to the store is shown a moment later, many changes at once: reading the store
    // again (every folder's directory, the shown folder's messages) inside the change would
    // make the call that changed it (a client's Save, often in the middle of its ItemSend)
    // wait for this window.
    m_refresh = new QTimer(this);
    // The first folderChanged starts the 100 ms timer, and any later change while it runs is
    // folded into the same refresh. Changes at 0, 30 and 90 ms therefore give one refresh at 100
    // ms.
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(100);
    connect(m_refresh, &QTimer::timeout, this, &ExplorerWindow::refreshAll);
    // The timer is not restarted while it runs, so a steady stream of changes cannot push the
    // refresh back forever.
    connect(m_model.get(), &Model::folderChanged, this, [this] {
        if (!m_refresh->isActive())
            m_refresh->start();
    });
    refreshFolders();
    selectFolder({QStringLiteral("Inbox")});
    refreshStatus();
    resize(960, 520);
}

// Rebuilds the whole tree from the store and keeps the selection by path. The blocker stops
// clear() and the rebuild from sending currentItemChanged for every step. It is still in force
// when selectFolder runs at the end, which is why selectFolder calls refreshItems itself.
void ExplorerWindow::refreshFolders()
{
    const FolderPath current = currentFolder();
    const QSignalBlocker block(m_folders);
    m_folders->clear();
    // The lambda calls itself, so it must be a std::function. With Inbox and Outbox/MailOnHold in
    // the store it adds {Inbox}, {Outbox} and {Outbox, MailOnHold}, each one under its parent row.
    std::function<void(QTreeWidgetItem*, const FolderPath&)> add = [&](QTreeWidgetItem* parent,
                                                                       const FolderPath& path) {
        for (const QString& name : m_model->store().subfolderNames(path)) {
            const FolderPath child = path + QStringList{name};
            auto* item = parent ? new QTreeWidgetItem(parent, {name})
                                : new QTreeWidgetItem(m_folders, {name});
            item->setData(0, PathRole, child);
            add(item, child);
        }
    };
    // An empty path means the top level, so those rows go straight into m_folders.
    add(nullptr, {});
    m_folders->expandAll();
    // If the selected folder has gone, no row matches and nothing is selected. refreshAll's later
    // refreshItems then finds no folder and leaves the list empty.
    if (!current.isEmpty())
        selectFolder(current);
}

void ExplorerWindow::refreshAll()
{
    // selectFolder may call this while the timer still runs. Stopping the timer avoids a second,
    // redundant refresh, and it also keeps the selectFolder call inside refreshFolders from
    // recursing back here.
    m_refresh->stop();
    refreshFolders();
    refreshItems();
    refreshStatus();
}

void ExplorerWindow::selectFolder(const FolderPath& folder)
{
    // A folder made a moment ago is in the tree once the pending change is shown.
    if (m_refresh && m_refresh->isActive())
        refreshAll();
    // Walks every row depth-first and compares the whole path, so two folders with the same name
    // under different parents are not confused. If nothing matches, the selection and the list are
    // left as they were.
    for (QTreeWidgetItemIterator it(m_folders); *it; ++it) {
        if ((*it)->data(0, PathRole).toStringList() == folder) {
            m_folders->setCurrentItem(*it);
            // This call is needed whenever refreshFolders' signal blocker is active. Without that
            // blocker, a change of current row has already refilled the list through
            // currentItemChanged.
            refreshItems();
            return;
        }
    }
}

FolderPath ExplorerWindow::currentFolder() const
{
    const QTreeWidgetItem* item = m_folders->currentItem();
    // An empty path stands for "no folder selected". refreshItems and newFolder both stop on it.
    return item ? item->data(0, PathRole).toStringList() : FolderPath();
}

QString ExplorerWindow::currentEntryId() const
{
    const QTreeWidgetItem* item = m_items->currentItem();
    return item ? item->data(0, IdRole).toString() : QString();
}

void ExplorerWindow::refreshItems()
{
    // The list is cleared first, so a folder that fails to list leaves the list empty rather than
    // stale.
    m_items->clear();
    const FolderPath folder = currentFolder();
    if (folder.isEmpty())
        return;
    QList<ListEntry> entries;
    try {
        entries = m_model->list(folder);
    } catch (const Ol::OlError&) {
        return; // the folder went away under us
    }
    for (const ListEntry& e : entries) {
        QStringList cols;
        // A row the model could not read shows its error in the subject column and as its tooltip.
        // It still carries its entry id, so Open and Delete can try it.
        if (!e.error.isEmpty()) {
            cols = {tr("(unreadable: %1)").arg(e.error), QString(), QString(), QString()};
        } else {
            // For example, to "a@x" with cc "b@y" gives "a@x, b@y". An empty to with cc "b@y"
            // gives just "b@y".
            QString recipients = e.to;
            if (!e.cc.isEmpty())
                recipients += (recipients.isEmpty() ? QString() : QStringLiteral(", ")) + e.cc;
            QString subject = e.subject.isEmpty() ? tr("(no subject)") : e.subject;
            // A class other than mail prefixes the subject. A meeting request titled "Plan"
            // therefore shows as "[<its class>] Plan".
            if (e.messageClass != Message::MailClass)
                subject = tr("[%1] %2").arg(e.messageClass, subject);
            // Both times are shown in local time to the minute, and an invalid time leaves its
            // cell empty.
            cols = {
                subject, recipients,
                e.deferredDelivery.isValid()
                    ? e.deferredDelivery.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                    : QString(),
                e.date.isValid() ? e.date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                 : QString()};
        }
        auto* row = new QTreeWidgetItem(m_items, cols);
        row->setData(0, IdRole, e.entryId);
        row->setToolTip(0, e.error.isEmpty() ? e.entryId : e.error);
    }
}

void ExplorerWindow::refreshStatus()
{
    const int queued = m_model->queuedCount();
    // Spelled out: without a loaded translation, tr's %n plural form is not resolved.
    m_queue->setText(queued == 0   ? tr("Nothing waiting to be delivered.")
                     : queued == 1 ? tr("1 message waiting to be delivered.")
                                   : tr("%1 messages waiting to be delivered.").arg(queued));
    // The last delivery problem (or where passwords are kept), from the transport.
    if (const OlModel::Transport* t = m_model->transport(); t && !t->status().isEmpty())
        m_queue->setText(m_queue->text() + u' ' + t->status());
}

// Does nothing when no row is selected. A model error becomes a warning box and is not rethrown.
void ExplorerWindow::openCurrent()
{
    const QString id = currentEntryId();
    if (id.isEmpty())
        return;
    try {
        auto item = m_model->itemFromId(id);
        itemBase(item.get())->display();
    } catch (const Ol::OlError& e) {
        QMessageBox::warning(this, tr("Open"), QString::fromUtf8(e.what()));
    }
}

// Removes the selected item without asking first. Errors are shown the same way as in openCurrent.
void ExplorerWindow::deleteCurrent()
{
    const QString id = currentEntryId();
    if (id.isEmpty())
        return;
    try {
        auto item = m_model->itemFromId(id);
        itemBase(item.get())->remove();
    } catch (const Ol::OlError& e) {
        QMessageBox::warning(this, tr("Delete"), QString::fromUtf8(e.what()));
    }
}

// A new folder is always made under the selected folder, so nothing happens without a selection. A
// cancelled dialog or an empty name also does nothing.
void ExplorerWindow::newFolder()
{
    const FolderPath parent = currentFolder();
    if (parent.isEmpty())
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(
        this, tr("New Folder"), tr("Name of the new folder under %1:").arg(parent.join(u'/')),
        QLineEdit::Normal, QString(), &ok);
    if (!ok || name.isEmpty())
        return;
    try {
        FoldersImpl(m_model, parent).Add(name);
    } catch (const Ol::OlError& e) {
        QMessageBox::warning(this, tr("New Folder"), QString::fromUtf8(e.what()));
    }
}

void ExplorerWindow::closeFromModel()
{
    // The flag must be set before close(), because closeEvent reads it to accept the close.
    m_closingFromModel = true;
    close();
}

void ExplorerWindow::closeEvent(QCloseEvent* event)
{
    if (m_closingFromModel) {
        event->accept();
        return;
    }
    // The user closes the main window; the model's count drives the window's end.
    event->ignore();
    // The window stays open here. The model decides, and when it does it ends the window through
    // closeFromModel.
    m_model->closeExplorer();
}
