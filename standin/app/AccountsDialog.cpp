// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountsDialog.h"

#include "Delivery.h"
#include "Secrets.h"
#include "SmtpClient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Transport;

// Wires four action buttons and Close to the dialog. The SmtpClient is parented to the dialog, so
// it lives exactly as long as the dialog and its finished signal can always reach m_status. The
// list is filled once by refresh() before the first show.
AccountsDialog::AccountsDialog(Delivery* delivery, QWidget* parent)
    : QDialog(parent), m_delivery(delivery), m_smtp(new SmtpClient(this))
{
    setWindowTitle(tr("Accounts"));
    m_list = new QListWidget;
    m_status = new QLabel;
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* add = new QPushButton(tr("Add..."));
    auto* edit = new QPushButton(tr("Change..."));
    auto* remove = new QPushButton(tr("Remove"));
    auto* test = new QPushButton(tr("Test"));
    auto* close = new QPushButton(tr("Close"));
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add, edit, remove, test})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* top = new QHBoxLayout;
    top->addWidget(m_list, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Sent mail goes out through the account that serves its "
                                    "sender address, else the default account. Without any "
                                    "account it only goes into Sent Items.")));
    layout->addLayout(top);
    layout->addWidget(m_status);
    // An empty name is how editAccount knows it should open a blank form for a new account.
    connect(add, &QPushButton::clicked, this, [this] { editAccount(QString()); });
    connect(edit, &QPushButton::clicked, this, [this] {
        if (!current().isEmpty())
            editAccount(current());
    });
    // An activated row always has an item, so current() is non-empty here and needs no guard,
    // unlike the Change button above.
    connect(m_list, &QListWidget::itemActivated, this, [this] { editAccount(current()); });
    connect(remove, &QPushButton::clicked, this, &AccountsDialog::removeCurrent);
    connect(test, &QPushButton::clicked, this, &AccountsDialog::testCurrent);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The job id is ignored: the dialog shows one status line, so a later test's result simply
    // overwrites an earlier one. Accepted shows the server's reply; any other kind shows the
    // result's text.
    connect(m_smtp, &SmtpClient::finished, this, [this](quint64, const SmtpResult& r) {
        m_status->setText(r.kind == SmtpResult::Accepted
                              ? tr("The server accepted the login: %1").arg(r.reply)
                              : tr("Test failed: %1").arg(r.text));
    });
    refresh();
    resize(560, 340);
}

// Rebuilds the list from the accounts store on every call. For example, a default account "work"
// on mail.example.org at effective port 465 reads "work (default) - mail.example.org:465 (...)",
// with its security name in the brackets. The bare name goes in Qt::UserRole, so current() never
// has to parse the display text.
void AccountsDialog::refresh()
{
    m_list->clear();
    try {
        for (const Account& a : m_delivery->accounts()->accounts()) {
            auto* item = new QListWidgetItem(
                tr("%1%2 - %3:%4 (%5)")
                    .arg(a.name, a.isDefault ? tr(" (default)") : QString(), a.host)
                    .arg(a.effectivePort())
                    .arg(securityName(a.security)),
                m_list);
            item->setData(Qt::UserRole, a.name);
        }
    } catch (const AccountError& e) {
        m_status->setText(QString::fromUtf8(e.what()));
    }
    // A non-empty fallback warning from the secrets store replaces any error text set just above.
    if (m_delivery->secrets())
        if (const QString w = m_delivery->secrets()->fallbackWarning(); !w.isEmpty())
            m_status->setText(w);
}

// Returns an empty string when no row is selected; callers treat empty as "nothing to do" or "new
// account".
QString AccountsDialog::current() const
{
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Opens a modal form. For an existing name it is filled from the stored account; if the name is
// not found, the Account stays default-constructed. After the form closes, whether saved or
// cancelled, the list is rebuilt.
void AccountsDialog::editAccount(const QString& name)
{
    Account a;
    if (!name.isEmpty()) {
        if (auto found = m_delivery->accounts()->find(name))
            a = *found;
    }
    QDialog form(this);
    form.setObjectName(QStringLiteral("accountForm"));
    form.setWindowTitle(name.isEmpty() ? tr("New account") : tr("Account %1").arg(name));
    auto* nameEdit = new QLineEdit(a.name);
    nameEdit->setObjectName(QStringLiteral("name"));
    // The name is the key for put, remove and the secrets store, so an existing account's name
    // cannot be edited here.
    nameEdit->setReadOnly(!name.isEmpty());
    auto* addresses = new QLineEdit(a.addresses.join(QStringLiteral(", ")));
    addresses->setObjectName(QStringLiteral("addresses"));
    auto* host = new QLineEdit(a.host);
    host->setObjectName(QStringLiteral("server"));
    auto* port = new QSpinBox;
    port->setObjectName(QStringLiteral("port"));
    // Port 0 is shown as "usual"; that 0 is saved as is, and effectivePort() decides the actual
    // port when the list is drawn.
    port->setRange(0, 65535);
    port->setSpecialValueText(tr("usual"));
    port->setValue(a.port);
    auto* security = new QComboBox;
    security->setObjectName(QStringLiteral("security"));
    // Each item's data is the securityName string. findData can then select the account's current
    // value, and parseSecurity turns the chosen item back into a value on save.
    security->addItem(tr("TLS"), securityName(Security::Tls));
    security->addItem(tr("STARTTLS"), securityName(Security::StartTls));
    security->addItem(tr("None (this machine only)"), securityName(Security::None));
    security->setCurrentIndex(security->findData(securityName(a.security)));
    auto* user = new QLineEdit(a.user);
    user->setObjectName(QStringLiteral("user"));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    // For an existing account, an empty password field means the stored secret is left alone (see
    // the check before secrets()->write).
    password->setPlaceholderText(name.isEmpty() ? QString() : tr("unchanged"));
    auto* trust = new QLineEdit(a.trustedKey);
    trust->setObjectName(QStringLiteral("trust"));
    trust->setPlaceholderText(tr("sha256//... only for a server with a self-signed certificate"));
    auto* command = new QLineEdit(a.passwordCommand);
    command->setObjectName(QStringLiteral("passwordCommand"));
    command->setPlaceholderText(tr("first line of its output; e.g. pass show mail/work"));
    auto* auth = new QComboBox;
    auth->setObjectName(QStringLiteral("auth"));
    auth->addItem(tr("Password"), authName(Auth::Password));
    auth->addItem(tr("OAuth 2.0 token (XOAUTH2)"), authName(Auth::XOAuth2));
    auth->addItem(tr("OAuth 2.0 token (OAUTHBEARER)"), authName(Auth::OAuthBearer));
    auth->setCurrentIndex(auth->findData(authName(a.auth)));
    auto* isDefault = new QCheckBox(tr("Default account"));
    isDefault->setObjectName(QStringLiteral("default"));
    isDefault->setChecked(a.isDefault);
    auto* fields = new QFormLayout;
    fields->addRow(tr("Name"), nameEdit);
    fields->addRow(tr("Sender addresses"), addresses);
    fields->addRow(tr("Outgoing server"), host);
    fields->addRow(tr("Port"), port);
    fields->addRow(tr("Security"), security);
    fields->addRow(tr("User name"), user);
    fields->addRow(tr("Password"), password);
    fields->addRow(tr("Password command"), command);
    fields->addRow(tr("Sign in with"), auth);
    fields->addRow(tr("Trusted key"), trust);
    fields->addRow(QString(), isDefault);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(&form);
    layout->addLayout(fields);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::rejected, &form, &QDialog::reject);
    // Capturing by reference is sound because form.exec() runs inside this function, so every
    // captured local outlives the dialog.
    connect(box, &QDialogButtonBox::accepted, &form, [&] {
        Account b = a; // what the form does not show (the IMAP server) stays
        b.name = nameEdit->text().trimmed();
        b.addresses.clear();
        for (const QString& s : addresses->text().split(u',', Qt::SkipEmptyParts))
            b.addresses << s.trimmed();
        b.host = host->text().trimmed();
        b.port = port->value();
        b.security = parseSecurity(security->currentData().toString());
        b.user = user->text().trimmed();
        b.trustedKey = trust->text().trimmed();
        b.isDefault = isDefault->isChecked();
        b.passwordCommand = command->text().trimmed();
        try {
            b.auth = parseAuth(auth->currentData().toString());
            // The duplicate check applies only to a new account. When editing, put is given the
            // same name and replaces the stored entry. Any AccountError thrown in this block
            // leaves the form open with its warning.
            if (name.isEmpty() && m_delivery->accounts()->find(b.name))
                throw AccountError(
                    tr("there is an account \"%1\" already").arg(b.name).toStdString());
            m_delivery->accounts()->put(b);
        } catch (const AccountError& e) {
            QMessageBox::warning(&form, form.windowTitle(), QString::fromUtf8(e.what()));
            return; // the form stays open with what was typed
        }
        // The account is stored before the password. A failed password write therefore leaves the
        // account saved and only reports "not saved" in the status line. Without a secrets store,
        // a typed password is dropped.
        if (!password->text().isEmpty() && m_delivery->secrets()) {
            m_delivery->secrets()->write(
                b.name, password->text(), [this](QString error, QString warning) {
                    m_status->setText(!error.isEmpty()
                                          ? tr("The password was not saved: %1").arg(error)
                                          : warning);
                });
        }
        // Runs after every successful put, whether or not a password was typed.
        m_delivery->forgetPasswords();
        form.accept();
    });
    form.exec();
    refresh();
}

// Does nothing without a selection. If removing the account throws, the stored secret and
// passwords are left untouched and the error is shown. The completion callback of the secret
// removal is ignored.
void AccountsDialog::removeCurrent()
{
    const QString name = current();
    if (name.isEmpty())
        return;
    try {
        m_delivery->accounts()->remove(name);
        if (m_delivery->secrets())
            m_delivery->secrets()->remove(name, [] {});
        m_delivery->forgetPasswords();
    } catch (const AccountError& e) {
        m_status->setText(QString::fromUtf8(e.what()));
    }
    refresh();
}

// Finds the selected account; with no selection, find gets an empty name and the test stops if
// nothing comes back. The start lambda sends a probe job with a 30000 ms (30 s) stall timeout. The
// stored password is read only when the account has a user, has no password command, and a secrets
// store exists. A failed read ends the test with its error, and no connection is made.
void AccountsDialog::testCurrent()
{
    const auto account = m_delivery->accounts()->find(current());
    if (!account)
        return;
    m_status->setText(tr("Connecting to %1...").arg(account->url()));
    auto start = [this, account](const QString& password) {
        SmtpJob job;
        job.account = *account;
        job.password = password;
        job.probe = true;
        job.stallTimeoutMs = 30000;
        m_smtp->start(job);
    };
    // A password command is run by the test itself, on its own thread.
    if (account->user.isEmpty() || !account->passwordCommand.isEmpty() || !m_delivery->secrets()) {
        start(QString());
        return;
    }
    m_delivery->secrets()->read(account->name,
                                [this, start](std::optional<QString> p, QString error) {
                                    if (p)
                                        start(*p);
                                    else
                                        m_status->setText(tr("Test failed: %1").arg(error));
                                });
}
