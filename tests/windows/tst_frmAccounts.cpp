// SPDX-License-Identifier: GPL-3.0-or-later
// Zaft's Accounts window over the real stand-in (its account commands, run by the window) and
// a real SMTP server (aiosmtpd with STARTTLS, AUTH and a self-signed certificate made here):
// an account typed once is saved with its password where the stand-in's own command line
// finds it; a change keeps the password; a refused setting keeps the form; removal takes the
// password too; an untrusted server shows its key's pin and whose it is, and Trust alone
// makes the next test pass. At start, with no account yet and a mail program's server found,
// the window offers that server by itself, unless the user said "not now" before. Every
// language captions every control without clipping.

#include "chrome/GraphicButton.h"
#include "data/clsSettings.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "mock/MockDialogs.h"
#include "util/TestCertificate.h"
#include "util/TestDb.h"
#include "windows/frmAccounts.h"
#include "windows/frmSettings.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace
{

const QString Python = QStringLiteral("/usr/bin/python3");
const QString SinkScript = QStringLiteral(ZAFT_SOURCE_DIR "/tests/transport/smtp_sink.py");
const QString Standin = QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe");

QString Word(const char* label)
{
    return mdlDB::GetWord(QString::fromLatin1(label));
}

// The part of a dictionary text before its first placeholder.
QString Lead(const char* label)
{
    return Word(label).section(QStringLiteral("%1"), 0, 0);
}

QJsonObject Json(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A private config home (the stand-in's account and password files) and dictionary.
struct Fixture {
    explicit Fixture(int lang = 1)
    {
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        // No secret service on a test machine: the stand-in's 0600 file, as where none answers.
        qputenv("ZAFT_STANDIN_NO_KEYRING", "1");
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(lang));
        mdlLang::LoadLanguage();
    }
    ~Fixture() { delete window.data(); }
    frmAccounts& Open()
    {
        window = new frmAccounts;
        window->show();
        return *window;
    }
    bool Idle()
    {
        return QTest::qWaitFor([&] { return !window->Busy(); }, 30000);
    }
    QString AccountsFile() const
    {
        return home.path() + QStringLiteral("/OutlookStandin/accounts.json");
    }
    QString PasswordsFile() const
    {
        return home.path() + QStringLiteral("/OutlookStandin/passwords.json");
    }
    QJsonObject Account(const QString& name) const
    {
        for (const QJsonValue& v :
             Json(AccountsFile()).value(QStringLiteral("accounts")).toArray()) {
            if (v.toObject().value(QStringLiteral("name")).toString() == name) {
                return v.toObject();
            }
        }
        return {};
    }
    void Fill(const QString& name, const QString& server, int port, const char* security,
              const QString& user, const QString& password)
    {
        window->cmdNew_Click();
        window->txtName->setText(name);
        window->txtServer->setText(server);
        window->txtPort->setValue(port);
        window->cmbSecurity->setCurrentIndex(
            window->cmbSecurity->findData(QString::fromLatin1(security)));
        window->txtUser->setText(user);
        window->txtPassword->setText(password);
        window->txtAddresses->setText(user + QStringLiteral("@example.test"));
    }

    QTemporaryDir home;
    TestDb db;
    QPointer<frmAccounts> window;
};

// smtp_sink.py as a child process.
class Sink
{
public:
    explicit Sink(const QStringList& args)
    {
        m_p.start(Python, QStringList{SinkScript, QStringLiteral("--record"),
                                      m_dir.filePath(QStringLiteral("record.jsonl"))} +
                              args);
    }
    ~Sink()
    {
        m_p.kill();
        m_p.waitForFinished();
    }
    int Port()
    {
        if (m_port == 0 && QTest::qWaitFor([&] { return m_p.canReadLine(); }, 15000)) {
            const QByteArray line = m_p.readLine().trimmed();
            m_port = line.startsWith("PORT ") ? line.mid(5).toInt() : 0;
        }
        return m_port;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_p;
    int m_port = 0;
};

// A Thunderbird profile under HOME whose one account sends through that server.
void WriteThunderbird(const QString& home, const QString& server, int port, int trySsl)
{
    QDir().mkpath(home + QStringLiteral("/.thunderbird/p"));
    QFile ini(home + QStringLiteral("/.thunderbird/profiles.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Profile0]\nName=default\nIsRelative=1\nPath=p\n");
    ini.close();
    QFile prefs(home + QStringLiteral("/.thunderbird/p/prefs.js"));
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    prefs.write(QStringLiteral("user_pref(\"mail.smtpservers\", \"smtp1\");\n"
                               "user_pref(\"mail.smtpserver.smtp1.hostname\", \"%1\");\n"
                               "user_pref(\"mail.smtpserver.smtp1.port\", %2);\n"
                               "user_pref(\"mail.smtpserver.smtp1.try_ssl\", %3);\n"
                               "user_pref(\"mail.smtpserver.smtp1.username\", \"ann\");\n"
                               "user_pref(\"mail.identity.id1.useremail\", \"ann@example.test\");\n"
                               "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n")
                    .arg(server)
                    .arg(port)
                    .arg(trySsl)
                    .toUtf8());
    prefs.close();
}

// Counts the times a window is shown.
class ShowCount : public QObject
{
public:
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            ++shown;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class tst_frmAccounts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(Standin), "the stand-in is built beside the tests");
        QVERIFY2(QFile::exists(Python), "Debian's python3 with python3-aiosmtpd is needed");
        const TestCertificate c = MakeTestCertificate(
            m_certs.path(), QStringLiteral("/O=Example Mail/CN=mail.example.test"));
        QVERIFY2(!c.pin.isEmpty(), qPrintable(c.error));
        m_cert = c.cert;
        m_key = c.key;
        m_pin = c.pin;
    }

    // Typed once, saved where the stand-in's command line reads it; changed without the
    // password, which stays; removed with its password.
    void addChangeRemove()
    {
        Fixture f;
        frmAccounts& w = f.Open();
        QVERIFY(f.Idle());
        QCOMPARE(w.lstAccounts->count(), 0);
        QCOMPARE(w.lblStatus->text(), Word("AccNone"));
        QVERIFY(!w.cmdRemove->isEnabled());

        f.Fill(QStringLiteral("home"), QStringLiteral("localhost"), 2525, "none",
               QStringLiteral("ann"), QStringLiteral("s3cret pass"));
        w.cmdSave_Click();
        QVERIFY(f.Idle());
        QCOMPARE(w.lstAccounts->count(), 1);
        QCOMPARE(w.lstAccounts->currentRow(), 0);
        const QJsonObject saved = f.Account(QStringLiteral("home"));
        QCOMPARE(saved.value(QStringLiteral("server")).toString(), QStringLiteral("localhost"));
        QCOMPARE(saved.value(QStringLiteral("port")).toInt(), 2525);
        QCOMPARE(saved.value(QStringLiteral("security")).toString(), QStringLiteral("none"));
        QCOMPARE(saved.value(QStringLiteral("addresses")).toArray().at(0).toString(),
                 QStringLiteral("ann@example.test"));
        QVERIFY(!QFile(f.AccountsFile()).readAll().contains("s3cret"));
        // No keyring: the password is in the 0600 file, and both texts say so.
        QCOMPARE(Json(f.PasswordsFile()).value(QStringLiteral("home")).toString(),
                 QStringLiteral("s3cret pass"));
        QCOMPARE(QFile(f.PasswordsFile()).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY2(w.lblStorage->text().contains(f.PasswordsFile()),
                 qPrintable(w.lblStorage->text()));
        QVERIFY(w.lblStatus->text().contains(f.PasswordsFile()));
        QVERIFY(w.txtPassword->text().isEmpty());
        QCOMPARE(w.txtPassword->placeholderText(), Word("AccPwdUnchanged"));

        // The stand-in's own command line sees the same account.
        QProcess list;
        list.start(Standin, {QStringLiteral("--account-list")});
        QVERIFY(list.waitForFinished(30000));
        QVERIFY(list.readAllStandardOutput().startsWith(
            "home (default)\tann@example.test\tlocalhost:2525\tnone\tann"));

        // A change: the name cannot be changed, the password stays.
        QVERIFY(w.txtName->isReadOnly());
        w.txtPort->setValue(2526);
        w.cmdSave_Click();
        QVERIFY(f.Idle());
        QCOMPARE(f.Account(QStringLiteral("home")).value(QStringLiteral("port")).toInt(), 2526);
        QCOMPARE(Json(f.PasswordsFile()).value(QStringLiteral("home")).toString(),
                 QStringLiteral("s3cret pass"));

        // A new account of a name taken is refused before anything is written.
        f.Fill(QStringLiteral("home"), QStringLiteral("localhost"), 25, "none", QString(),
               QString());
        w.cmdSave_Click();
        QCOMPARE(w.lblStatus->text(), Word("AccExists").arg(QStringLiteral("home")));
        QCOMPARE(f.Account(QStringLiteral("home")).value(QStringLiteral("port")).toInt(), 2526);

        // Removal asks first; No keeps it.
        MockDialogs dialogs;
        QVERIFY(f.Idle());
        w.lstAccounts->setCurrentRow(0);
        dialogs.nextAnswer = Dialogs::Answer::No;
        w.cmdRemove_Click();
        QCOMPARE(dialogs.asked.size(), 1);
        QVERIFY(dialogs.asked.first().contains(Word("AccReqRemove").arg(QStringLiteral("home"))));
        QCOMPARE(dialogs.owners.first().data(), static_cast<QWidget*>(&w));
        QVERIFY(f.Idle());
        QVERIFY(!f.Account(QStringLiteral("home")).isEmpty());
        dialogs.nextAnswer = Dialogs::Answer::Yes;
        w.cmdRemove_Click();
        QVERIFY(f.Idle());
        QCOMPARE(w.lstAccounts->count(), 0);
        QVERIFY(f.Account(QStringLiteral("home")).isEmpty());
        QVERIFY(!Json(f.PasswordsFile()).contains(QStringLiteral("home")));
    }

    // What this window does not show (the account's IMAP server, set on the command line)
    // survives a change made here.
    void keepsWhatItDoesNotShow()
    {
        Fixture f;
        QProcess add;
        add.start(Standin, {QStringLiteral("--account-add"), QStringLiteral("both"),
                            QStringLiteral("--server"), QStringLiteral("localhost"),
                            QStringLiteral("--security"), QStringLiteral("none"),
                            QStringLiteral("--imap-server"), QStringLiteral("imap.example.test"),
                            QStringLiteral("--imap-port"), QStringLiteral("1993"),
                            QStringLiteral("--imap-drafts"), QStringLiteral("Entwürfe")});
        QVERIFY(add.waitForFinished(30000));
        QCOMPARE(add.exitCode(), 0);
        frmAccounts& w = f.Open();
        QVERIFY(f.Idle());
        QCOMPARE(w.lstAccounts->count(), 1);
        w.txtPort->setValue(2526);
        w.cmdSave_Click();
        QVERIFY(f.Idle());
        const QJsonObject saved = f.Account(QStringLiteral("both"));
        QCOMPARE(saved.value(QStringLiteral("port")).toInt(), 2526);
        const QJsonObject imap = saved.value(QStringLiteral("imap")).toObject();
        QCOMPARE(imap.value(QStringLiteral("server")).toString(),
                 QStringLiteral("imap.example.test"));
        QCOMPARE(imap.value(QStringLiteral("port")).toInt(), 1993);
        QCOMPARE(imap.value(QStringLiteral("drafts")).toString(), QStringLiteral("Entwürfe"));
    }

    // The stand-in's rules hold in the window: plain text to another machine is refused,
    // with its reason, and what was typed stays in the form.
    void refusedKeepsForm()
    {
        Fixture f;
        frmAccounts& w = f.Open();
        QVERIFY(f.Idle());
        f.Fill(QStringLiteral("work"), QStringLiteral("smtp.example.org"), 25, "none",
               QStringLiteral("bob"), QStringLiteral("pw"));
        w.cmdSave_Click();
        QVERIFY(f.Idle());
        QVERIFY2(w.lblStatus->text().startsWith(Lead("AccFailed")),
                 qPrintable(w.lblStatus->text()));
        QVERIFY(w.lblStatus->text().contains(QStringLiteral("smtp.example.org")));
        QCOMPARE(w.txtName->text(), QStringLiteral("work"));
        QCOMPARE(w.txtPassword->text(), QStringLiteral("pw"));
        QVERIFY(!QFile::exists(f.AccountsFile()));
    }

    // STARTTLS to a server with a self-signed certificate: Test shows the key's pin and the
    // certificate's subject and issuer; Trust alone (nothing retyped) trusts that key and
    // the test that follows logs in. A wrong password is then told as a refused login.
    void untrustedThenTrust()
    {
        Sink sink({QStringLiteral("--tls"), m_cert, m_key, QStringLiteral("--auth"),
                   QStringLiteral("ann:secret")});
        QVERIFY(sink.Port() > 0);
        Fixture f;
        frmAccounts& w = f.Open();
        QVERIFY(f.Idle());
        f.Fill(QStringLiteral("home"), QStringLiteral("127.0.0.1"), sink.Port(), "starttls",
               QStringLiteral("ann"), QStringLiteral("secret"));
        QVERIFY(w.cmdTest->isEnabled());
        // Test saves what the form holds first.
        w.cmdTest_Click();
        QVERIFY(f.Idle());
        QVERIFY(!f.Account(QStringLiteral("home")).isEmpty());
        const QString status = w.lblStatus->text();
        QVERIFY2(status.startsWith(Lead("AccUntrusted")), qPrintable(status));
        QVERIFY2(status.contains(m_pin), qPrintable(status + " / " + m_pin));
        QVERIFY(status.contains(QStringLiteral("CN = mail.example.test")));
        QVERIFY(status.contains(QStringLiteral("O = Example Mail")));
        QVERIFY(w.cmdTrust->isVisible());
        QVERIFY(f.Account(QStringLiteral("home"))
                    .value(QStringLiteral("trustedKey"))
                    .toString()
                    .isEmpty());
        if (const QString shots = qEnvironmentVariable("ZAFT_SCREENSHOT_DIR"); !shots.isEmpty()) {
            w.grab().save(shots + QStringLiteral("/accounts-untrusted-en.png"));
        }

        QTest::mouseClick(w.cmdTrust, Qt::LeftButton);
        QVERIFY(f.Idle());
        QCOMPARE(f.Account(QStringLiteral("home")).value(QStringLiteral("trustedKey")).toString(),
                 m_pin);
        QVERIFY2(w.lblStatus->text().startsWith(Lead("AccTestOk")),
                 qPrintable(w.lblStatus->text()));
        QVERIFY(!w.cmdTrust->isVisible());
        // The rest of the account is as it was typed.
        QCOMPARE(f.Account(QStringLiteral("home")).value(QStringLiteral("port")).toInt(),
                 sink.Port());
        QCOMPARE(Json(f.PasswordsFile()).value(QStringLiteral("home")).toString(),
                 QStringLiteral("secret"));

        // A changed password that the server refuses; the trusted key stays.
        w.txtPassword->setText(QStringLiteral("wrong"));
        w.cmdTest_Click();
        QVERIFY(f.Idle());
        QVERIFY2(w.lblStatus->text().startsWith(Lead("AccLoginRefused")),
                 qPrintable(w.lblStatus->text()));
        QCOMPARE(f.Account(QStringLiteral("home")).value(QStringLiteral("trustedKey")).toString(),
                 m_pin);
    }

    // The settings window's Accounts button opens the window, one at a time, in front.
    void fromTheSettingsWindow()
    {
        Fixture f;
        frmSettings settings;
        settings.ReadAllSettings();
        settings.show();
        QTest::mouseClick(settings.cmdAccounts, Qt::LeftButton);
        QVERIFY(settings.AccountsWnd);
        QTRY_VERIFY(settings.AccountsWnd->isVisible());
        QCOMPARE(settings.AccountsWnd->windowTitle(), Word("frmAccounts"));
        const QPointer<frmAccounts> first = settings.AccountsWnd;
        settings.cmdAccounts_Click();
        QCOMPARE(settings.AccountsWnd.data(), first.data());
        QVERIFY(QTest::qWaitFor([&] { return !first->Busy(); }, 30000));
        first->close();
        QTRY_VERIFY(!settings.AccountsWnd);
    }

    // Import: nothing found is said; a found server fills the form as a new account (its
    // password typed here, never read from the program) and the status says what to change
    // in that program to send through Zaft, with the bridge's port.
    void importFromMsmtp()
    {
        Fixture f;
        frmAccounts& w = f.Open();
        QVERIFY(f.Idle());
        QTemporaryDir other;
        w.ImportPlaces = {other.path(), other.filePath(QStringLiteral(".config"))};
        w.cmdImport_Click();
        QCOMPARE(w.lblStatus->text(), Word("ImpNone"));

        QFile rc(other.filePath(QStringLiteral(".msmtprc")));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("account work\nhost localhost\nport 2525\ntls off\nuser ann\n"
                 "from ann@example.test\npassword NOTREAD\n");
        rc.close();
        w.SetBridgePort(2999);
        w.cmdImport_Click();
        QCOMPARE(w.ImportMenu->actions().size(), 1);
        QCOMPARE(w.ImportMenu->actions().first()->text(),
                 QStringLiteral("msmtp: localhost:2525 (ann)"));
        w.ImportMenu->actions().first()->trigger();
        w.ImportMenu->hide();
        QCOMPARE(w.txtName->text(), QStringLiteral("msmtp localhost"));
        QCOMPARE(w.txtServer->text(), QStringLiteral("localhost"));
        QCOMPARE(w.txtPort->value(), 2525);
        QCOMPARE(w.cmbSecurity->currentData().toString(), QStringLiteral("none"));
        QCOMPARE(w.txtAddresses->text(), QStringLiteral("ann@example.test"));
        QVERIFY(w.txtPassword->text().isEmpty());
        QVERIFY(w.lblStatus->text().contains(Word("ImpHowMsmtp").arg(2999)));
        QVERIFY(w.lblStatus->text().contains(rc.fileName()));
        w.txtPassword->setText(QStringLiteral("typed"));
        w.cmdSave_Click();
        QVERIFY(f.Idle());
        QCOMPARE(f.Account(QStringLiteral("msmtp localhost")).value(QStringLiteral("port")).toInt(),
                 2525);
        QCOMPARE(Json(f.PasswordsFile()).value(QStringLiteral("msmtp localhost")).toString(),
                 QStringLiteral("typed"));
    }

    // Set up while the bridge is not running (another program may hold its port): the
    // certificate the bridge made at its first start is the one Thunderbird is told to
    // accept, so whoever answers on the port meanwhile is refused rather than offered to the
    // user's trust. Without that certificate Thunderbird is left to ask, and the user told.
    void setUpWhileTheBridgeIsDown_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("folderMode"); // of the certificate's folder
        QTest::addColumn<bool>("pinned");
        QTest::newRow("its certificate kept") << true << 0700 << true;
        QTest::newRow("no certificate yet") << false << 0700 << false;
        // Someone else could have put their own certificate there.
        QTest::newRow("in a folder others can change") << true << 0777 << false;
    }
    void setUpWhileTheBridgeIsDown()
    {
        QFETCH(bool, kept);
        QFETCH(int, folderMode);
        QFETCH(bool, pinned);
        Fixture f;
        frmAccounts& w = f.Open();
        QVERIFY(f.Idle());
        QTemporaryDir other;
        w.ImportPlaces = {other.path(), other.filePath(QStringLiteral(".config"))};
        QString fingerprint;
        if (kept) {
            const QString folder = other.filePath(QStringLiteral(".config/OutlookStandin"));
            QVERIFY(QDir().mkpath(folder));
            const TestCertificate made = MakeTestCertificate(folder);
            QVERIFY2(made.error.isEmpty(), qPrintable(made.error));
            QVERIFY(QFile::rename(made.cert, folder + QStringLiteral("/bridge-cert.pem")));
            // What openssl itself says of it, and Thunderbird compares.
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("x509"), QStringLiteral("-noout"),
                           QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                           QStringLiteral("-in"), folder + QStringLiteral("/bridge-cert.pem")});
            QVERIFY(openssl.waitForFinished());
            fingerprint = QString::fromLatin1(openssl.readAllStandardOutput())
                              .section(u'=', 1)
                              .trimmed()
                              .toUpper();
            QCOMPARE(fingerprint.size(), 95);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
        }
        const QString profile = other.filePath(QStringLiteral(".thunderbird/p"));
        QDir().mkpath(profile);
        QFile ini(other.filePath(QStringLiteral(".thunderbird/profiles.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Profile0]\nName=default\nIsRelative=1\nPath=p\n");
        ini.close();
        QFile js(profile + QStringLiteral("/prefs.js"));
        QVERIFY(js.open(QIODevice::WriteOnly));
        js.write("user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                 "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                 "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
                 "user_pref(\"mail.identity.id1.useremail\", \"ann@example.test\");\n"
                 "user_pref(\"mail.smtpserver.smtp1.authMethod\", 3);\n"
                 "user_pref(\"mail.smtpserver.smtp1.username\", \"ann\");\n"
                 "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.example.test\");\n"
                 "user_pref(\"mail.smtpserver.smtp1.port\", 587);\n"
                 "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 2);\n"
                 "user_pref(\"mail.smtpservers\", \"smtp1\");\n");
        js.close();
        w.cmdImport_Click();
        QCOMPARE(w.ImportMenu->actions().size(), 1);
        w.ImportMenu->actions().first()->trigger();
        w.ImportMenu->hide();
        w.txtPassword->setText(QStringLiteral("typed"));
        w.cmdSave_Click();
        QVERIFY(f.Idle());
        QVERIFY(w.cmdSetUp->isEnabled());
        w.cmdSetUp_Click();
        QVERIFY2(w.lblStatus->text().startsWith(Lead("SetUpDone")),
                 qPrintable(w.lblStatus->text()));
        QFile overrides(profile + QStringLiteral("/cert_override.txt"));
        if (pinned) {
            QVERIFY(w.lblStatus->text().contains(Word("SetUpCertAccepted").arg(fingerprint)));
            QVERIFY(overrides.open(QIODevice::ReadOnly));
            QVERIFY(overrides.readAll().contains("localhost:2587:\tOID.2.16.840.1.101.3.4.2.1\t" +
                                                 fingerprint.toLatin1() + "\t\n"));
        } else {
            QVERIFY(w.lblStatus->text().contains(Word("SetUpCertThunderbird")));
            QVERIFY(!overrides.exists());
        }
        w.close();
    }

    // Import from Thunderbird brings the IMAP server of the account into the stand-in's
    // account; "Set up Thunderbird" is refused while the profile is locked, then changes the
    // imported server to the bridge; Undo is offered again in a new window (as after a
    // restart) and gives back the very bytes. Keyboard: the buttons are in the tab order.
    void importAndSetUpThunderbird()
    {
        Fixture f;
        frmAccounts& w = f.Open();
        QVERIFY(f.Idle());
        QTemporaryDir other;
        w.ImportPlaces = {other.path(), other.filePath(QStringLiteral(".config"))};
        // The backups go to Zaft's config folder, in the fixture's config home.
        QCOMPARE(w.SetUpFolder, f.home.filePath(QStringLiteral("Zaft")));
        w.SetBridgePort(2599);
        w.SetBridgeFingerprint(QStringLiteral("0F:3F:99"));
        const QString profile = other.filePath(QStringLiteral(".thunderbird/p"));
        QDir().mkpath(profile);
        QFile ini(other.filePath(QStringLiteral(".thunderbird/profiles.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Profile0]\nName=default\nIsRelative=1\nPath=p\n");
        ini.close();
        const QByteArray prefs =
            "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
            "user_pref(\"mail.account.account1.server\", \"server1\");\n"
            "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
            "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
            "user_pref(\"mail.identity.id1.useremail\", \"ann@example.test\");\n"
            "user_pref(\"mail.server.server1.hostname\", \"imap.example.test\");\n"
            "user_pref(\"mail.server.server1.port\", 993);\n"
            "user_pref(\"mail.server.server1.socketType\", 3);\n"
            "user_pref(\"mail.server.server1.type\", \"imap\");\n"
            "user_pref(\"mail.server.server1.userName\", \"ann\");\n"
            "user_pref(\"mail.smtpserver.smtp1.authMethod\", 3);\n"
            "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.example.test\");\n"
            "user_pref(\"mail.smtpserver.smtp1.port\", 587);\n"
            "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 2);\n"
            "user_pref(\"mail.smtpserver.smtp1.username\", \"ann\");\n"
            "user_pref(\"mail.smtpservers\", \"smtp1\");\n";
        QFile js(profile + QStringLiteral("/prefs.js"));
        QVERIFY(js.open(QIODevice::WriteOnly));
        js.write(prefs);
        js.close();

        QVERIFY(w.cmdUndoSetUp->isHidden());
        w.cmdImport_Click();
        QCOMPARE(w.ImportMenu->actions().size(), 1);
        w.ImportMenu->actions().first()->trigger();
        w.ImportMenu->hide();
        QVERIFY(w.cmdSetUp->isVisible());
        QCOMPARE(w.cmdSetUp->Caption(), Word("frmAccountsCmdSetUp").arg("Thunderbird"));
        QCOMPARE(QAccessible::queryAccessibleInterface(w.cmdSetUp)->text(QAccessible::Name),
                 w.cmdSetUp->Caption());
        // Not before the account that will deliver Thunderbird's mail is saved.
        QVERIFY(!w.cmdSetUp->isEnabled());
        w.cmdSetUp_Click();
        QVERIFY(!QFile::exists(profile + QStringLiteral("/cert_override.txt")));
        w.txtPassword->setText(QStringLiteral("typed"));
        w.cmdSave_Click();
        QVERIFY(f.Idle());
        QVERIFY(w.cmdSetUp->isEnabled());
        const QJsonObject imap = f.Account(QStringLiteral("Thunderbird smtp.example.test"))
                                     .value(QStringLiteral("imap"))
                                     .toObject();
        QCOMPARE(imap.value(QStringLiteral("server")).toString(),
                 QStringLiteral("imap.example.test"));
        QCOMPARE(imap.value(QStringLiteral("port")).toInt(), 993);
        QCOMPARE(imap.value(QStringLiteral("security")).toString(), QStringLiteral("tls"));
        QCOMPARE(imap.value(QStringLiteral("user")).toString(), QStringLiteral("ann"));

        // Thunderbird has the profile open: nothing is changed, and the user is told why.
        QVERIFY(QFile::link(QStringLiteral("127.0.1.1:+%1").arg(QCoreApplication::applicationPid()),
                            profile + QStringLiteral("/lock")));
        QVERIFY(w.cmdSetUp->isVisible());
        w.cmdSetUp->setFocus();
        QTest::keyClick(w.cmdSetUp, Qt::Key_Space);
        QCOMPARE(w.lblStatus->text(), Word("SetUpRunning").arg("Thunderbird"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        QCOMPARE(js.readAll(), prefs);
        js.close();
        QVERIFY(w.cmdUndoSetUp->isHidden());

        QVERIFY(QFile::remove(profile + QStringLiteral("/lock")));
        QTest::keyClick(w.cmdSetUp, Qt::Key_Space);
        QVERIFY2(w.lblStatus->text().startsWith(Lead("SetUpDone")),
                 qPrintable(w.lblStatus->text()));
        QVERIFY(w.lblStatus->text().contains("2599"));
        QVERIFY(w.lblStatus->text().contains(Word("SetUpCertAccepted").arg("0F:3F:99")));
        QVERIFY(w.cmdSetUp->isHidden());
        QVERIFY(w.cmdUndoSetUp->isVisible());
        QCOMPARE(w.cmdUndoSetUp->Caption(), Word("frmAccountsCmdUndoSetUp").arg("Thunderbird"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        const QByteArray changed = js.readAll();
        js.close();
        QVERIFY(changed.contains("user_pref(\"mail.smtpserver.smtp1.hostname\", \"localhost\");"));
        QVERIFY(changed.contains("user_pref(\"mail.smtpserver.smtp1.port\", 2599);"));
        QVERIFY(changed.contains("user_pref(\"mail.smtpserver.smtp1.authMethod\", 1);"));
        // The bridge's certificate is accepted in the profile: no question at the first send.
        QFile overrides(profile + QStringLiteral("/cert_override.txt"));
        QVERIFY(overrides.open(QIODevice::ReadOnly));
        QVERIFY(overrides.readAll().contains(
            "localhost:2599:\tOID.2.16.840.1.101.3.4.2.1\t0F:3F:99\t\n"));
        overrides.close();
        w.close();

        // A new window, as after Zaft restarts: Undo is there and gives back the bytes.
        frmAccounts& again = f.Open();
        QVERIFY(f.Idle());
        QVERIFY(again.cmdUndoSetUp->isVisible());
        again.cmdUndoSetUp->setFocus();
        QTest::keyClick(again.cmdUndoSetUp, Qt::Key_Space);
        QCOMPARE(again.lblStatus->text(), Word("SetUpUndone").arg("Thunderbird"));
        QVERIFY(again.cmdUndoSetUp->isHidden());
        QVERIFY(js.open(QIODevice::ReadOnly));
        QCOMPARE(js.readAll(), prefs);
        QVERIFY(!overrides.exists());
    }

    // Zaft's start: the Accounts window opens by itself only while the mail client has no
    // account and a mail program's outgoing server is found, and never again after "not
    // now" (a new settings window reads the choice back, as the next start does).
    void offeredAtStart_data()
    {
        QTest::addColumn<bool>("thunderbird");
        QTest::addColumn<bool>("account");
        QTest::addColumn<bool>("declined");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("lang");
        QTest::newRow("no account, a Thunderbird profile") << true << false << false << true << 1;
        QTest::newRow("the same, right to left") << true << false << false << true << 2;
        QTest::newRow("the same, German") << true << false << false << true << 3;
        QTest::newRow("the same, French") << true << false << false << true << 4;
        QTest::newRow("the same, Spanish") << true << false << false << true << 5;
        QTest::newRow("an account exists") << true << true << false << false << 1;
        QTest::newRow("nothing detected") << false << false << false << false << 1;
        QTest::newRow("\"not now\" at the last start") << true << false << true << false << 1;
    }
    void offeredAtStart()
    {
        QFETCH(bool, thunderbird);
        QFETCH(bool, account);
        QFETCH(bool, declined);
        QFETCH(bool, opens);
        QFETCH(int, lang);
        Fixture f(lang);
        QTemporaryDir other;
        const MailImport::Places places{other.path(), other.filePath(QStringLiteral(".config"))};
        if (thunderbird) {
            WriteThunderbird(other.path(), QStringLiteral("smtp.example.test"), 587, 2);
        }
        if (account) {
            f.Open();
            QVERIFY(f.Idle());
            f.Fill(QStringLiteral("work"), QStringLiteral("smtp.example.org"), 587, "starttls",
                   QStringLiteral("ann"), QStringLiteral("pw"));
            f.window->cmdSave_Click();
            QVERIFY(f.Idle());
            QVERIFY(!f.Account(QStringLiteral("work")).isEmpty());
            f.window->close();
            QTRY_VERIFY(!f.window);
        }
        if (declined) {
            frmSettings last;
            last.ReadAllSettings();
            last.ImportPlaces = places;
            last.OfferAccounts();
            QVERIFY(last.AccountsWnd);
            QTRY_VERIFY(last.AccountsWnd->isVisible());
            QVERIFY(last.AccountsWnd->cmdNotNow->isVisible());
            QTest::mouseClick(last.AccountsWnd->cmdNotNow, Qt::LeftButton);
            QTRY_VERIFY(!last.AccountsWnd);
            // Remembered in Zaft's database, not in the window.
            clsSettings stored;
            stored.Load();
            QVERIFY(!stored.OfferImport());
        }

        frmSettings settings;
        settings.ReadAllSettings();
        settings.ImportPlaces = places;
        settings.show();
        settings.OfferAccounts();
        // Only where a program was found and the user did not decline is the list asked for.
        QCOMPARE(bool(settings.AccountsWnd), thunderbird && !declined);
        if (!opens) {
            if (settings.AccountsWnd) {
                // Made to ask the stand-in for its list, then gone unseen.
                ShowCount count;
                settings.AccountsWnd->installEventFilter(&count);
                QTRY_VERIFY_WITH_TIMEOUT(!settings.AccountsWnd, 30000);
                QCOMPARE(count.shown, 0);
            }
            return;
        }
        QVERIFY(settings.AccountsWnd);
        frmAccounts& w = *settings.AccountsWnd;
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 30000);
        QTRY_COMPARE(QApplication::activeWindow(), &w);
        QCOMPARE(w.focusWidget(), w.txtPassword);
        QCOMPARE(w.txtServer->text(), QStringLiteral("smtp.example.test"));
        QCOMPARE(w.txtPort->value(), 587);
        QCOMPARE(w.cmbSecurity->currentData().toString(), QStringLiteral("starttls"));
        QCOMPARE(w.txtUser->text(), QStringLiteral("ann"));
        QCOMPARE(w.txtAddresses->text(), QStringLiteral("ann@example.test"));
        QVERIFY(w.txtPassword->text().isEmpty());
        QVERIFY2(w.lblStatus->text().startsWith(
                     Word("ImpFound").arg("Thunderbird", "smtp.example.test:587 (ann)")),
                 qPrintable(w.lblStatus->text()));
        // What was found and the advice fit above the buttons below them.
        QVERIFY2(w.lblStatus->heightForWidth(w.lblStatus->width()) <= w.lblStatus->height(),
                 qPrintable(w.lblStatus->text()));
        QVERIFY(w.cmdSetUp->isVisible());
        QVERIFY(w.cmdNotNow->isVisible());
        QVERIFY(!w.lblStorage->geometry().intersects(w.cmdNotNow->geometry()));
        QVERIFY(!w.cmdNotNow->geometry().intersects(w.cmdClose->geometry()));
        if (const QString shots = qEnvironmentVariable("ZAFT_SCREENSHOT_DIR"); !shots.isEmpty()) {
            w.grab().save(shots + (lang == 1 ? QStringLiteral("/accounts-offered-en.png")
                                             : QStringLiteral("/accounts-offered-he.png")));
        }
        // A plain Close is no "not now": the offer comes again at the next start.
        w.close();
        QTRY_VERIFY(!settings.AccountsWnd);
        clsSettings stored;
        stored.Load();
        QVERIFY(stored.OfferImport());
    }

    // The path the offer opens, without a Save: the password and Test save the account (the
    // test ending in an untrusted certificate), so Set up is ready at once; Trust pins the key
    // and the test passes; Set up points Thunderbird at the bridge.
    void offeredTestTrustSetUp()
    {
        Sink sink({QStringLiteral("--tls"), m_cert, m_key, QStringLiteral("--auth"),
                   QStringLiteral("ann:secret")});
        QVERIFY(sink.Port() > 0);
        Fixture f;
        QTemporaryDir other;
        WriteThunderbird(other.path(), QStringLiteral("127.0.0.1"), sink.Port(), 2);
        frmSettings settings;
        settings.ReadAllSettings();
        settings.ImportPlaces = {other.path(), other.filePath(QStringLiteral(".config"))};
        settings.OfferAccounts();
        QVERIFY(settings.AccountsWnd);
        frmAccounts& w = *settings.AccountsWnd;
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 30000);
        w.SetUpFolder = other.filePath(QStringLiteral(".config/Zaft"));
        QVERIFY(!w.cmdSetUp->isEnabled());

        QTest::keyClicks(w.txtPassword, QStringLiteral("secret"));
        QTest::mouseClick(w.cmdTest, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !w.Busy(); }, 30000));
        const QString name = w.txtName->text();
        QVERIFY(!f.Account(name).isEmpty());
        QCOMPARE(Json(f.PasswordsFile()).value(name).toString(), QStringLiteral("secret"));
        QVERIFY2(w.lblStatus->text().startsWith(Lead("AccUntrusted")),
                 qPrintable(w.lblStatus->text()));
        QVERIFY(w.cmdTrust->isVisible());
        QVERIFY(w.cmdSetUp->isEnabled());

        QTest::mouseClick(w.cmdTrust, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !w.Busy(); }, 30000));
        QVERIFY2(w.lblStatus->text().startsWith(Lead("AccTestOk")),
                 qPrintable(w.lblStatus->text()));
        QCOMPARE(f.Account(name).value(QStringLiteral("trustedKey")).toString(), m_pin);

        QTest::mouseClick(w.cmdSetUp, Qt::LeftButton);
        QVERIFY2(w.lblStatus->text().startsWith(Lead("SetUpDone")),
                 qPrintable(w.lblStatus->text()));
        QFile prefs(other.filePath(QStringLiteral(".thunderbird/p/prefs.js")));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QVERIFY(prefs.readAll().contains(
            "user_pref(\"mail.smtpserver.smtp1.hostname\", \"localhost\");"));
    }

    // By keyboard alone: Tab walks the list, the form and the buttons in reading order;
    // Return saves what was typed, Escape closes. Screen readers hear each field by its label.
    void keyboard()
    {
        Fixture f;
        frmAccounts& w = f.Open();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(f.Idle());
        w.lstAccounts->setFocus();
        QList<QWidget*> order{w.lstAccounts};
        for (int i = 0; i < 13; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget();
        }
        // The list, the form's fields from the top, then the row of buttons below both
        // (Remove, Save and Test are off while nothing is chosen or typed).
        const QList<QWidget*> expected{
            w.lstAccounts, w.txtName, w.txtAddresses, w.txtServer,          w.txtPort,
            w.cmbSecurity, w.txtUser, w.txtPassword,  w.txtPasswordCommand, w.cmbAuth,
            w.chkDefault,  w.cmdNew,  w.cmdImport};
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY2(order[i] == expected[i] || order[i]->isAncestorOf(expected[i]) ||
                         expected[i]->isAncestorOf(order[i]),
                     qPrintable(QStringLiteral("stop %1: %2").arg(i).arg(order[i]->objectName())));
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(w.txtServer)->text(QAccessible::Name),
                 w.lblServer->text());
        QCOMPARE(QAccessible::queryAccessibleInterface(w.cmdTest)->text(QAccessible::Name),
                 w.cmdTest->Caption());

        w.txtName->setFocus();
        QTest::keyClicks(w.txtName, QStringLiteral("keys"));
        w.txtServer->setText(QStringLiteral("localhost"));
        w.cmbSecurity->setCurrentIndex(w.cmbSecurity->findData(QStringLiteral("none")));
        QTest::keyClick(w.txtName, Qt::Key_Return);
        QVERIFY(f.Idle());
        QCOMPARE(f.Account(QStringLiteral("keys")).value(QStringLiteral("server")).toString(),
                 QStringLiteral("localhost"));
        QPointer<frmAccounts> alive(&w);
        QTest::keyClick(w.lstAccounts, Qt::Key_Escape);
        QTRY_VERIFY(!alive);
    }

    // Each language captions every control from the dictionary, and no caption or one-line
    // label is cut off; Hebrew lays the window out from the right.
    // A Latin account name in the Hebrew window is written as in the English one, not end
    // first ("Lunch?" drawn as "?Lunch"): the row's ink, cut to what is drawn, is the same in
    // both. The first account added is the default, marked in the language; the second not.
    void latinNameInHebrew()
    {
        Fixture f;
        for (const QString& name : {QStringLiteral("home"), QStringLiteral("Lunch?")}) {
            QProcess add;
            add.start(Standin, {QStringLiteral("--account-add"), name,
                                QStringLiteral("--server"), QStringLiteral("localhost"),
                                QStringLiteral("--security"), QStringLiteral("none")});
            QVERIFY(add.waitForFinished(30000));
            QCOMPARE(add.exitCode(), 0);
        }
        auto ink = [](QListWidget* list, int row) {
            const QRect cell = list->visualItemRect(list->item(row));
            const QImage image = list->viewport()->grab(cell).toImage();
            QRect box;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixelColor(x, y).lightness() < 128) {
                        box |= QRect(x, y, 1, 1);
                    }
                }
            }
            return image.copy(box);
        };
        auto rowOf = [](QListWidget* list, const QString& name) {
            for (int i = 0; i < list->count(); ++i) {
                if (list->item(i)->text().contains(name)) {
                    return i;
                }
            }
            return -1;
        };
        QImage english;
        for (const int lang : {1, 2}) {
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(lang));
            mdlLang::LoadLanguage();
            frmAccounts& w = f.Open();
            QVERIFY(f.Idle());
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            const int row = rowOf(w.lstAccounts, QStringLiteral("Lunch?"));
            QVERIFY(row >= 0);
            // Drawn in the list's plain colours, not the chosen row's.
            w.lstAccounts->setCurrentRow(rowOf(w.lstAccounts, QStringLiteral("home")));
            const QImage drawn = ink(w.lstAccounts, row);
            QVERIFY(!drawn.isNull());
            if (lang == 1) {
                english = drawn;
            } else {
                QCOMPARE(w.lstAccounts->layoutDirection(), Qt::RightToLeft);
                // A text placed at another fraction of a pixel is smoothed a little
                // differently: only a pixel that changes a lot counts.
                QCOMPARE(drawn.size(), english.size());
                int changed = 0;
                for (int y = 0; y < drawn.height(); ++y) {
                    for (int x = 0; x < drawn.width(); ++x) {
                        changed += std::abs(drawn.pixelColor(x, y).lightness() -
                                            english.pixelColor(x, y).lightness()) > 128;
                    }
                }
                QVERIFY2(changed < drawn.width() * drawn.height() / 20,
                         qPrintable(QString::number(changed)));
            }
            delete f.window.data();
        }
    }

    void languages_data()
    {
        QTest::addColumn<int>("lang");
        for (int lang = 1; lang <= 5; ++lang) {
            QTest::newRow(qPrintable(QString::number(lang))) << lang;
        }
    }
    void languages()
    {
        QFETCH(int, lang);
        Fixture f(lang);
        frmAccounts& w = f.Open();
        QVERIFY(f.Idle());
        QCOMPARE(w.windowTitle(), Word("frmAccounts"));
        int captioned = 0;
        for (QObject* c : mdlLang::Controls(&w)) {
            const auto* label = qobject_cast<QLabel*>(c);
            const auto* button = qobject_cast<GraphicButton*>(c);
            const auto* check = qobject_cast<QCheckBox*>(c);
            if (!label && !button && !check) {
                continue;
            }
            const QString key =
                mdlLang::ControlLabel(QStringLiteral("frmAccounts"), c->objectName());
            QVERIFY2(mdlDB::FindWord(key), qPrintable(key));
            ++captioned;
            if (label && !label->wordWrap() && label->objectName() != QLatin1String("lblCaption")) {
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                         qPrintable(key + ": " + label->text()));
            }
            if (check) {
                QVERIFY2(check->sizeHint().width() <= check->width(), qPrintable(key));
            }
        }
        // 13 labels (caption, list, nine fields, status, storage), 10 buttons, the default
        // choice.
        QCOMPARE(captioned, 24);
        if (mdlLang::IsRTL) {
            QVERIFY(w.lstAccounts->geometry().left() > w.width() / 2);
            QVERIFY(w.txtName->geometry().right() < w.width() / 2);
        } else {
            QVERIFY(w.lstAccounts->geometry().right() < w.width() / 2);
        }
        // Nothing overlaps the close button at the bottom.
        QVERIFY(!w.lblStorage->geometry().intersects(w.cmdClose->geometry()));
        const QString shots = qEnvironmentVariable("ZAFT_SCREENSHOT_DIR");
        if (!shots.isEmpty() && (lang == 1 || lang == 2)) {
            // The form as an import from Thunderbird leaves it, with its advice.
            QTemporaryDir other;
            w.ImportPlaces = {other.path(), other.filePath(QStringLiteral(".config"))};
            QDir().mkpath(other.filePath(QStringLiteral(".thunderbird/p")));
            QFile ini(other.filePath(QStringLiteral(".thunderbird/profiles.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[Profile0]\nName=default\nIsRelative=1\nPath=p\n");
            ini.close();
            QFile prefs(other.filePath(QStringLiteral(".thunderbird/p/prefs.js")));
            QVERIFY(prefs.open(QIODevice::WriteOnly));
            prefs.write("user_pref(\"mail.smtpservers\", \"smtp1\");\n"
                        "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.example.org\");\n"
                        "user_pref(\"mail.smtpserver.smtp1.port\", 587);\n"
                        "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 2);\n"
                        "user_pref(\"mail.smtpserver.smtp1.username\", \"ann@example.org\");\n"
                        "user_pref(\"mail.identity.id1.useremail\", \"ann@example.org\");\n"
                        "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n");
            prefs.close();
            w.cmdImport_Click();
            QCOMPARE(w.ImportMenu->actions().size(), 1);
            w.ImportMenu->actions().first()->trigger();
            w.ImportMenu->hide();
            const QString tag = lang == 1 ? QStringLiteral("en") : QStringLiteral("he");
            w.grab().save(QStringLiteral("%1/accounts-%2.png").arg(shots, tag));
            // Thunderbird set up for the user once the account is saved, Undo offered.
            w.SetUpFolder = other.filePath(QStringLiteral(".config/Zaft"));
            w.cmdSave_Click();
            QVERIFY(f.Idle());
            w.cmdSetUp_Click();
            QVERIFY(w.cmdUndoSetUp->isVisible());
            w.grab().save(QStringLiteral("%1/accounts-setup-%2.png").arg(shots, tag));
        }
    }

private:
    QTemporaryDir m_certs;
    QString m_cert, m_key, m_pin;
};

QTEST_MAIN(tst_frmAccounts)
#include "tst_frmAccounts.moc"
