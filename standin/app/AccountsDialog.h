// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window's "Accounts" dialog: the mail accounts the transport delivers through
// (add, change, remove, and a test that connects and logs in without sending).

#include "Account.h"

#include <QDialog>

#include <memory>

class QLabel;
class QListWidget;

namespace Transport
{
class Delivery;
class SmtpClient;
} // namespace Transport

class AccountsDialog : public QDialog
{
    Q_OBJECT
public:
    AccountsDialog(Transport::Delivery* delivery, QWidget* parent = nullptr);
    // The form for one account; name empty: a new one. Public for tests.
    void editAccount(const QString& name);
    QLabel* statusLabel() const { return m_status; }
    QListWidget* list() const { return m_list; }

private:
    void refresh();
    QString current() const;
    void removeCurrent();
    void testCurrent();

    Transport::Delivery* m_delivery;
    QListWidget* m_list;
    QLabel* m_status;
    Transport::SmtpClient* m_smtp;
};
