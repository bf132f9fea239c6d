// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's account dialog: a new account typed into its form is saved in the
// account file and its password beside it (no secret service runs for unit tests); a
// connection without TLS to another machine is refused and the form keeps what was typed.

#include "AccountsDialog.h"
#include "Delivery.h"
#include "Secrets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Transport;

// Each test drives the modal account form from zero-delay timers, because editAccount does not
// return until the form is closed.
class TestAccountsDialog : public QObject
{
    Q_OBJECT

    template <class T> static T* field(QWidget* form, const char* name)
    {
        // Finds a form widget by its objectName. Names such as "server" or "port" must match those
        // the form gives its fields.
        return form->findChild<T*>(QString::fromLatin1(name));
    }

private slots:
    void addAnAccount()
    {
        QTemporaryDir dir;
        Secrets secrets(dir.filePath(QStringLiteral("passwords.json")));
        // With the keyring off, the password is written to the fallback file named above, which
        // the status label later shows.
        secrets.setKeyringEnabled(false);
        // Shared with the Delivery. The results are read back from its file by a new AccountBook,
        // so they show what was written to disk.
        auto book = std::make_shared<AccountBook>(dir.filePath(QStringLiteral("accounts.json")));
        Delivery* delivery = nullptr;
        // The transport factory stores the Delivery it builds, so the dialog below works on the
        // model's own transport.
        auto model =
            OlModel::Model::create({.storeDir = dir.filePath(QStringLiteral("store")),
                                    .transport = [&](OlModel::Model& m) {
                                        auto d = std::make_unique<Delivery>(
                                            m, book, &secrets, nullptr, DeliverySettings());
                                        delivery = d.get();
                                        return d;
                                    }});
        AccountsDialog dialog(delivery);
        int refusals = 0;
        // Fires once the form's modal loop is running, while editAccount below is still blocked in
        // it.
        QTimer::singleShot(0, this, [&] {
            QWidget* form = QApplication::activeModalWidget();
            QVERIFY(form && form->objectName() == QLatin1String("accountForm"));
            field<QLineEdit>(form, "name")->setText(QStringLiteral("work"));
            field<QLineEdit>(form, "addresses")
                ->setText(QStringLiteral("me@work.example, alias@work.example"));
            field<QLineEdit>(form, "server")->setText(QStringLiteral("smtp.work.example"));
            // Index 2 is no security. Index 1 is STARTTLS and index 0 is TLS, as the later steps
            // show.
            field<QComboBox>(form, "security")
                ->setCurrentIndex(2); // none: refused towards another machine
            field<QLineEdit>(form, "user")->setText(QStringLiteral("me"));
            field<QLineEdit>(form, "password")->setText(QStringLiteral("pa55"));
            // The refusal's message box is answered; the form stays open with what was typed.
            QTimer::singleShot(0, this, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    ++refusals;
                    QVERIFY(
                        box->text().contains(QLatin1String("only to a server on this machine")));
                    box->accept();
                }
            });
            form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
            // After the refusal is answered, the form is still the modal widget and keeps what was
            // typed.
            QCOMPARE(QApplication::activeModalWidget(), form);
            QCOMPARE(field<QLineEdit>(form, "server")->text(), QStringLiteral("smtp.work.example"));
            field<QComboBox>(form, "security")->setCurrentIndex(1); // STARTTLS
            field<QSpinBox>(form, "port")->setValue(2587);
            // The second Save is accepted, so the form closes and editAccount returns.
            form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        });
        dialog.editAccount(QString());
        // Only the first Save was refused.
        QCOMPARE(refusals, 1);
        const auto saved = AccountBook(book->file()).find(QStringLiteral("work"));
        QVERIFY(saved);
        QCOMPARE(saved->addresses, (QStringList{QStringLiteral("me@work.example"),
                                                QStringLiteral("alias@work.example")}));
        QCOMPARE(saved->host, QStringLiteral("smtp.work.example"));
        QCOMPARE(saved->port, 2587);
        QCOMPARE(saved->security, Security::StartTls);
        // The first and only account is saved as the default.
        QVERIFY(saved->isDefault);
        QCOMPARE(dialog.list()->count(), 1);
        // The password was written beside the accounts, in the fallback file.
        QCOMPARE(secrets.readNow(QStringLiteral("work")),
                 std::optional<QString>(QStringLiteral("pa55")));
        QVERIFY(dialog.statusLabel()->text().contains(secrets.fallbackFile()));
    }

    // The password command and the way to sign in are fields of the form: typed, saved, shown
    // again by Change, and kept by a Change that touches something else.
    void tokenCommand()
    {
        QTemporaryDir dir;
        Secrets secrets(dir.filePath(QStringLiteral("passwords.json")));
        secrets.setKeyringEnabled(false);
        auto book = std::make_shared<AccountBook>(dir.filePath(QStringLiteral("accounts.json")));
        Delivery* delivery = nullptr;
        auto model =
            OlModel::Model::create({.storeDir = dir.filePath(QStringLiteral("store")),
                                    .transport = [&](OlModel::Model& m) {
                                        auto d = std::make_unique<Delivery>(
                                            m, book, &secrets, nullptr, DeliverySettings());
                                        delivery = d.get();
                                        return d;
                                    }});
        AccountsDialog dialog(delivery);
        QTimer::singleShot(0, this, [&] {
            QWidget* form = QApplication::activeModalWidget();
            QVERIFY(form);
            field<QLineEdit>(form, "name")->setText(QStringLiteral("cloud"));
            field<QLineEdit>(form, "server")->setText(QStringLiteral("smtp.cloud.example"));
            field<QLineEdit>(form, "user")->setText(QStringLiteral("me@cloud.example"));
            field<QLineEdit>(form, "passwordCommand")->setText(QStringLiteral("oauth-helper me"));
            auto* auth = field<QComboBox>(form, "auth");
            // findData picks the entry by its data "oauthbearer", whatever its position in the
            // list.
            auth->setCurrentIndex(auth->findData(QStringLiteral("oauthbearer")));
            form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        });
        dialog.editAccount(QString());
        auto saved = AccountBook(book->file()).find(QStringLiteral("cloud"));
        QVERIFY(saved);
        QCOMPARE(saved->passwordCommand, QStringLiteral("oauth-helper me"));
        QCOMPARE(saved->auth, Auth::OAuthBearer);
        // No password was typed, so none is stored for this account.
        QVERIFY(!secrets.readNow(QStringLiteral("cloud")));
        // An IMAP server set elsewhere (the command line) is not in the form.
        saved->imap.host = QStringLiteral("imap.cloud.example");
        // The IMAP host written here is not shown in the form; the Change below must leave it as
        // it is.
        book->put(*saved);

        QTimer::singleShot(0, this, [&] {
            QWidget* form = QApplication::activeModalWidget();
            QVERIFY(form);
            QCOMPARE(field<QLineEdit>(form, "passwordCommand")->text(),
                     QStringLiteral("oauth-helper me"));
            QCOMPARE(field<QComboBox>(form, "auth")->currentData().toString(),
                     QStringLiteral("oauthbearer"));
            field<QSpinBox>(form, "port")->setValue(465);
            field<QComboBox>(form, "security")->setCurrentIndex(0); // TLS
            form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        });
        // Opening the form with a name edits the existing account: its fields come back filled in,
        // as the timer above checks.
        dialog.editAccount(QStringLiteral("cloud"));
        saved = AccountBook(book->file()).find(QStringLiteral("cloud"));
        QCOMPARE(saved->port, 465);
        // Saving through the form keeps values it does not show.
        QCOMPARE(saved->imap.host, QStringLiteral("imap.cloud.example"));
        QCOMPARE(saved->passwordCommand, QStringLiteral("oauth-helper me"));
        QCOMPARE(saved->auth, Auth::OAuthBearer);
    }
};

QTEST_MAIN(TestAccountsDialog)
#include "tst_AccountsDialog.moc"
