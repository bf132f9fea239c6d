// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An item window (inspector): To, Cc, Subject, an optional delivery time, the body, and
// Send / Save. A mail from another program also shows its Bcc and its attachments (each
// can be removed); of a MIME body the plain-text part is edited, every other part kept. What is typed goes into the item at once, so a client that saves or closes
// the item through the object model sees it. A sent item is shown read-only.

#include "OlModel.h"

#include <QWidget>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class ComposeWindow : public QWidget
{
    Q_OBJECT
public:
    ComposeWindow(std::shared_ptr<OlModel::Model> model, OlModel::InspectorImpl* inspector);

    // The model closed the inspector: the window goes without asking anything.
    void closeFromModel();

    // For tests and for the command line: the form's fields.
    QLineEdit* toField() const { return m_to; }
    QLineEdit* subjectField() const { return m_subject; }
    QPlainTextEdit* bodyField() const { return m_body; }
    QPushButton* sendButton() const { return m_send; }
    QLabel* bccField() const { return m_bcc; }
    QListWidget* attachmentList() const { return m_attachments; }
    QPushButton* removeAttachmentButton() const { return m_removeAttachment; }
    QString statusText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void writeToItem();
    void send();
    void save();
    void updateTitle();
    void removeAttachment();
    void listAttachments();
    Ol::InspectorPtr handle() const;

    std::shared_ptr<OlModel::Model> m_model;
    std::shared_ptr<OlModel::InspectorImpl> m_inspector; // kept until the window goes
    QLineEdit* m_to;
    QLineEdit* m_cc;
    QLabel* m_bcc;
    QLineEdit* m_subject;
    QCheckBox* m_deferred;
    QDateTimeEdit* m_when;
    QPlainTextEdit* m_body;
    QLabel* m_bodyNote;
    QListWidget* m_attachments;
    QPushButton* m_removeAttachment;
    QPushButton* m_send;
    QPushButton* m_save;
    QLabel* m_status;
    bool m_closingFromModel = false;
    bool m_loading = false;
    // The texts the form was filled with: a field left as it was leaves the item's value
    // alone, so looking at a mail from another program keeps its bytes.
    QString m_shownTo, m_shownCc, m_shownSubject, m_shownBody;
};
