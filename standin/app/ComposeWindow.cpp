// SPDX-License-Identifier: GPL-3.0-or-later
#include "ComposeWindow.h"

#include "ModelObjects.h"
#include "platform/Clock.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace OlModel;

// Holds the model and a shared reference to the inspector, so the item outlives any inspector-side
// release while the window is open. WA_DeleteOnClose deletes the window once a close is accepted,
// which closeEvent allows only through closeFromModel.
ComposeWindow::ComposeWindow(std::shared_ptr<Model> model, InspectorImpl* inspector)
    : m_model(std::move(model)), m_inspector(inspector->shared_from_this())
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new QFormLayout;
    m_to = new QLineEdit;
    m_cc = new QLineEdit;
    m_subject = new QLineEdit;
    m_to->setPlaceholderText(tr("Ann <ann@example.org>, bob@example.org"));
    form->addRow(tr("&To:"), m_to);
    form->addRow(tr("&Cc:"), m_cc);
    m_bcc = new QLabel;
    m_bcc->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_bcc->setWordWrap(true);
    form->addRow(tr("Bcc:"), m_bcc);
    form->addRow(tr("S&ubject:"), m_subject);
    m_deferred = new QCheckBox(tr("&Do not deliver before"));
    m_when = new QDateTimeEdit;
    m_when->setCalendarPopup(true);
    m_when->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    auto* whenRow = new QHBoxLayout;
    whenRow->addWidget(m_deferred);
    whenRow->addWidget(m_when, 1);
    form->addRow(QString(), whenRow);

    m_body = new QPlainTextEdit;
    m_bodyNote = new QLabel(
        tr("This mail has no plain text to edit (HTML or another format); it is sent as it is."));
    m_bodyNote->setWordWrap(true);
    m_attachments = new QListWidget;
    m_attachments->setAccessibleName(tr("Attachments"));
    m_attachments->setMaximumHeight(90);
    m_removeAttachment = new QPushButton(tr("&Remove attachment"));
    auto* attachmentsRow = new QHBoxLayout;
    attachmentsRow->addWidget(m_attachments, 1);
    attachmentsRow->addWidget(m_removeAttachment, 0, Qt::AlignTop);
    m_send = new QPushButton(tr("&Send"));
    m_save = new QPushButton(tr("Sa&ve"));
    m_status = new QLabel;
    m_status->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_send);
    buttons->addWidget(m_save);
    buttons->addWidget(m_status, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(form);
    layout->addWidget(m_bodyNote);
    layout->addWidget(m_body, 1);
    layout->addLayout(attachmentsRow);
    resize(560, 420);

    // Fill the form from the item.
    m_loading = true;
    const Ol::ItemPtr item = inspector->item();
    const Draft d = Model::draftOf(item);
    m_to->setText(formatAddressList(d.to));
    m_cc->setText(formatAddressList(d.cc));
    m_subject->setText(d.subject);
    m_body->setPlainText(d.body);
    m_bcc->setText(formatAddressList(d.bcc));
    form->setRowVisible(m_bcc, !d.bcc.isEmpty());
    m_body->setReadOnly(!d.bodyEditable);
    m_bodyNote->setVisible(!d.bodyEditable);
    // These snapshots of the formatted text let writeToItem overwrite only the fields the user
    // changed. An untouched field keeps the item's own value rather than one that has gone through
    // formatting and parsing.
    m_shownTo = m_to->text();
    m_shownCc = m_cc->text();
    m_shownSubject = m_subject->text();
    m_shownBody = m_body->toPlainText();
    m_deferred->setChecked(d.deferredDelivery.isValid());
    // Without a deferral the picker shows one hour (3600 s) from now, but disabled and unchecked,
    // so nothing is written until the box is ticked.
    m_when->setDateTime(d.deferredDelivery.isValid() ? d.deferredDelivery.toLocalTime()
                                                     : Clock::Now().addSecs(3600));
    m_when->setEnabled(d.deferredDelivery.isValid());
    m_loading = false;
    listAttachments();

    ItemBase* base = itemBase(item.get());
    // Counts as sent when the item was submitted, or when it is stored and the first part of its
    // folder path is "Sent Items".
    const bool sent = base->state == ItemState::Submitted ||
                      (base->state == ItemState::Stored && !base->folder.isEmpty() &&
                       base->folder.first() == QLatin1String("Sent Items"));
    if (sent) {
        // Fields are enabled but made read-only so the text can still be selected. m_to's
        // read-only state then serves as the "sent" flag in writeToItem, listAttachments,
        // removeAttachment and closeEvent.
        for (QWidget* w : std::initializer_list<QWidget*>{m_to, m_cc, m_subject, m_body})
            w->setEnabled(true);
        m_to->setReadOnly(true);
        m_cc->setReadOnly(true);
        m_subject->setReadOnly(true);
        m_body->setReadOnly(true);
        m_deferred->setEnabled(false);
        m_when->setEnabled(false);
        m_send->hide();
        m_save->hide();
        m_removeAttachment->hide();
        m_status->setText(tr("This message has been sent."));
    }

    // Connected only after the form is filled, so loading does not trigger writes.
    for (QLineEdit* e : {m_to, m_cc, m_subject})
        connect(e, &QLineEdit::textChanged, this, &ComposeWindow::writeToItem);
    connect(m_body, &QPlainTextEdit::textChanged, this, &ComposeWindow::writeToItem);
    connect(m_deferred, &QCheckBox::toggled, this, [this](bool on) {
        m_when->setEnabled(on);
        writeToItem();
    });
    connect(m_when, &QDateTimeEdit::dateTimeChanged, this, &ComposeWindow::writeToItem);
    connect(m_removeAttachment, &QPushButton::clicked, this, &ComposeWindow::removeAttachment);
    connect(m_send, &QPushButton::clicked, this, &ComposeWindow::send);
    connect(m_save, &QPushButton::clicked, this, &ComposeWindow::save);
    updateTitle();
}

QString ComposeWindow::statusText() const
{
    return m_status->text();
}

Ol::InspectorPtr ComposeWindow::handle() const
{
    return m_model->hand(m_inspector);
}

// Reads the item's current draft and overlays only the fields that differ from their loaded text,
// so each field stays as the item holds it until the user edits it. The deferral is always
// written, and an invalid QDateTime clears it when unchecked. Errors go to the status line, and
// the title is refreshed either way.
void ComposeWindow::writeToItem()
{
    if (m_loading || m_to->isReadOnly())
        return;
    Draft d = Model::draftOf(m_inspector->item());
    if (m_to->text() != m_shownTo)
        d.to = parseAddressList(m_to->text());
    if (m_cc->text() != m_shownCc)
        d.cc = parseAddressList(m_cc->text());
    if (m_subject->text() != m_shownSubject)
        d.subject = m_subject->text();
    if (m_body->toPlainText() != m_shownBody)
        d.body = m_body->toPlainText();
    d.deferredDelivery = m_deferred->isChecked() ? m_when->dateTime() : QDateTime();
    try {
        Model::setDraft(m_inspector->item(), d);
    } catch (const Ol::OlError& e) {
        m_status->setText(QString::fromUtf8(e.what()));
    }
    updateTitle();
}

// The attachments still in the mail, each with its path in the MIME tree.
void ComposeWindow::listAttachments()
{
    const Draft d = Model::draftOf(m_inspector->item());
    m_attachments->clear();
    for (const MimeAttachment& a : d.attachments) {
        if (d.removedAttachments.contains(a.path))
            continue;
        // Sizes round up to whole KB: 1500 bytes gives (1500+1023)/1024 = 2 KB; 1023 bytes stays
        // "1023 bytes".
        const QString size = a.bytes >= 1024 ? tr("%1 KB").arg((a.bytes + 1023) / 1024)
                                             : tr("%1 bytes").arg(a.bytes);
        auto* row = new QListWidgetItem(
            QStringLiteral("%1 (%2, %3)").arg(a.name, QString::fromLatin1(a.type), size));
        // The attachment's path in the MIME tree, a QList<int>, is stored on the row so
        // removeAttachment can name exactly this part.
        row->setData(Qt::UserRole, QVariant::fromValue(a.path));
        m_attachments->addItem(row);
    }
    if (m_attachments->count() > 0)
        m_attachments->setCurrentRow(0);
    const bool any = m_attachments->count() > 0;
    m_attachments->setVisible(any);
    // The list is hidden when empty, and the remove button is also hidden for a sent message.
    m_removeAttachment->setVisible(any && !m_to->isReadOnly());
}

void ComposeWindow::removeAttachment()
{
    QListWidgetItem* row = m_attachments->currentItem();
    if (!row || m_to->isReadOnly())
        return;
    Draft d = Model::draftOf(m_inspector->item());
    // Marks the part as removed rather than deleting it. listAttachments then skips it because it
    // is in removedAttachments.
    d.removedAttachments << row->data(Qt::UserRole).value<QList<int>>();
    try {
        Model::setDraft(m_inspector->item(), d);
    } catch (const Ol::OlError& e) {
        m_status->setText(QString::fromUtf8(e.what()));
    }
    listAttachments();
}

void ComposeWindow::updateTitle()
{
    // A mail item with an empty subject is titled "Untitled - Message"; any other message class is
    // titled as a meeting request.
    const bool mail = Model::draftOf(m_inspector->item()).messageClass == Message::MailClass;
    const QString kind = mail ? tr("Message") : tr("Meeting Request");
    const QString subject = m_subject->text().isEmpty() ? tr("Untitled") : m_subject->text();
    setWindowTitle(QStringLiteral("%1 - %2").arg(subject, kind));
}

// Writes the typed fields first so the send uses what is on screen. The window may be gone when
// pressSend returns; self is then null and no widget is touched.
void ComposeWindow::send()
{
    writeToItem();
    m_send->setEnabled(false); // no second press while clients are being asked
    QPointer<ComposeWindow> self(this);
    try {
        const bool sent = m_model->pressSend(handle());
        if (self && !sent)
            m_status->setText(tr("The send was cancelled by a client; the message stays here."));
    } catch (const Ol::OlError& e) {
        if (self)
            QMessageBox::warning(this, tr("Send"), QString::fromUtf8(e.what()));
    }
    if (self)
        m_send->setEnabled(true);
}

// Writes pending edits, then saves the item. The status names its folder path joined with '/',
// e.g. a folder of {"Drafts"} gives "Saved in Drafts.".
void ComposeWindow::save()
{
    writeToItem();
    try {
        itemBase(m_inspector->item().get())->save();
        m_status->setText(
            tr("Saved in %1.").arg(itemBase(m_inspector->item().get())->folder.join(u'/')));
    } catch (const Ol::OlError& e) {
        QMessageBox::warning(this, tr("Save"), QString::fromUtf8(e.what()));
    }
}

// Sets the flag that lets closeEvent accept this close; with WA_DeleteOnClose the window is then
// deleted.
void ComposeWindow::closeFromModel()
{
    m_closingFromModel = true;
    close();
}

// A close from the user is ignored here. The edits are written, and the model is asked to close
// the window, with the second argument true unless the message is sent. The window stays open
// unless closeFromModel is called.
void ComposeWindow::closeEvent(QCloseEvent* event)
{
    if (m_closingFromModel) {
        event->accept();
        return;
    }
    // The user closes the window: what was typed is kept (in Drafts for a new item).
    event->ignore();
    writeToItem();
    try {
        m_model->closeWindow(handle(), !m_to->isReadOnly());
    } catch (const Ol::OlError& e) {
        QMessageBox::warning(this, tr("Close"), QString::fromUtf8(e.what()));
    }
}

// When the window becomes active while the inspector is still open, the model is told to make it
// the active inspector. The base class still handles the event.
void ComposeWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_inspector->isOpen())
        m_model->activate(handle());
    QWidget::changeEvent(event);
}
