// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountCommands.h"

#include "Secrets.h"
#include "SmtpClient.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

using namespace Transport;

namespace
{

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

} // namespace

AccountCommands::AccountCommands()
    : m_add(QStringLiteral("account-add"),
            QStringLiteral("Add (or change) a mail account: --server, --port, --security, --user, "
                           "--address (repeatable), --password-stdin, --trust, --default."),
            QStringLiteral("name")),
      m_list(QStringLiteral("account-list"), QStringLiteral("Print the mail accounts.")),
      m_remove(QStringLiteral("account-remove"),
               QStringLiteral("Remove a mail account and its password."), QStringLiteral("name")),
      m_test(QStringLiteral("account-test"),
             QStringLiteral("Connect to an account's server and log in, without sending."),
             QStringLiteral("name")),
      m_server(QStringLiteral("server"), QStringLiteral("The account's outgoing mail server."),
               QStringLiteral("host")),
      m_port(QStringLiteral("port"),
             QStringLiteral("The server's port (default: 465 tls, 587 starttls, 25 none)."),
             QStringLiteral("port")),
      m_security(QStringLiteral("security"),
                 QStringLiteral("tls, starttls (default) or none (only to localhost)."),
                 QStringLiteral("kind")),
      m_user(QStringLiteral("user"), QStringLiteral("The account's user name on the server."),
             QStringLiteral("name")),
      m_address(QStringLiteral("address"),
                QStringLiteral("A sender address the account serves (repeatable)."),
                QStringLiteral("address")),
      m_passwordStdin(QStringLiteral("password-stdin"),
                      QStringLiteral("Read the account's password from the first line of "
                                     "standard input.")),
      m_trust(QStringLiteral("trust"),
              QStringLiteral("Trust a server whose certificate does not verify when its key has "
                             "this pin (sha256//..., as --account-test prints it)."),
              QStringLiteral("pin")),
      m_default(QStringLiteral("default"), QStringLiteral("Make the account the default one.")),
      m_accounts(QStringLiteral("accounts"),
                 QStringLiteral("The account file (default "
                                "~/.config/OutlookStandin/accounts.json)."),
                 QStringLiteral("file")),
      m_timeout(QStringLiteral("smtp-timeout"),
                QStringLiteral("Seconds a mail server may stay silent before a delivery counts "
                               "as failed for now (default 60)."),
                QStringLiteral("seconds")),
      m_dataTimeout(QStringLiteral("smtp-data-timeout"),
                    QStringLiteral("Seconds to wait for the server's reply to the end of a mail "
                                   "(default 600). A mail without that reply is in doubt: the "
                                   "server may have it, so it is not sent again before this "
                                   "long has passed."),
                    QStringLiteral("seconds")),
      m_schedule(QStringLiteral("retry-schedule"),
                 QStringLiteral("Waits between tries of a delivery that failed for now (default "
                                "1m,5m,15m,30m,1h; the last repeats)."),
                 QStringLiteral("list")),
      m_limit(QStringLiteral("retry-limit"),
              QStringLiteral("How long after its sending a mail may be retried before it is "
                             "undeliverable (default 3d)."),
              QStringLiteral("duration")),
      m_noKeyring(QStringLiteral("no-keyring"),
                  QStringLiteral("Keep passwords in the 0600 file; do not ask a secret service."))
{
}

void AccountCommands::addTo(QCommandLineParser& p) const
{
    p.addOptions({m_add, m_list, m_remove, m_test, m_server, m_port, m_security, m_user, m_address,
                  m_passwordStdin, m_trust, m_default, m_accounts, m_timeout, m_dataTimeout,
                  m_schedule, m_limit, m_noKeyring});
}

QString AccountCommands::passwordsFile() const
{
    return QFileInfo(m_accountsFile).absolutePath() + QStringLiteral("/passwords.json");
}

bool AccountCommands::read(const QCommandLineParser& p, QString* why)
{
    try {
        m_accountsFile = p.isSet(m_accounts) ? p.value(m_accounts) : AccountBook::defaultFile();
        m_keyring = !p.isSet(m_noKeyring) && qEnvironmentVariableIsEmpty("ZAFT_STANDIN_NO_KEYRING");
        if (p.isSet(m_timeout)) {
            bool ok = false;
            const double s = p.value(m_timeout).toDouble(&ok);
            if (!ok || s <= 0)
                throw AccountError(QStringLiteral("--smtp-timeout wants seconds, not \"%1\"")
                                       .arg(p.value(m_timeout))
                                       .toStdString());
            m_settings.stallTimeoutMs = int(s * 1000);
        }
        if (p.isSet(m_dataTimeout)) {
            bool ok = false;
            const double s = p.value(m_dataTimeout).toDouble(&ok);
            if (!ok || s <= 0 || s > 24 * 3600)
                throw AccountError(QStringLiteral("--smtp-data-timeout wants seconds, not \"%1\"")
                                       .arg(p.value(m_dataTimeout))
                                       .toStdString());
            m_settings.dataEndTimeoutMs = int(s * 1000);
        }
        if (p.isSet(m_schedule))
            m_settings.retrySeconds = parseSchedule(p.value(m_schedule));
        if (p.isSet(m_limit))
            m_settings.limitSeconds = parseDuration(p.value(m_limit));

        int commands = 0;
        for (const auto* o : {&m_add, &m_list, &m_remove, &m_test}) {
            if (p.isSet(*o)) {
                ++commands;
                m_command = o->names().first();
                m_name = o->valueName().isEmpty() ? QString() : p.value(*o);
            }
        }
        if (commands > 1)
            throw AccountError("give one account command at a time");
        if (m_command == QLatin1String("account-add")) {
            m_account.name = m_name;
            m_account.host = p.value(m_server);
            if (p.isSet(m_port)) {
                bool ok = false;
                m_account.port = p.value(m_port).toInt(&ok);
                if (!ok || m_account.port <= 0)
                    throw AccountError(QStringLiteral("\"%1\" is not a port number")
                                           .arg(p.value(m_port))
                                           .toStdString());
            }
            if (p.isSet(m_security))
                m_account.security = parseSecurity(p.value(m_security));
            m_account.user = p.value(m_user);
            m_account.addresses = p.values(m_address);
            m_account.trustedKey = p.value(m_trust);
            m_account.isDefault = p.isSet(m_default);
            m_readPassword = p.isSet(m_passwordStdin);
            if (m_readPassword && m_account.user.isEmpty())
                throw AccountError("a password needs a user name (--user)");
            AccountBook::validate(m_account);
        }
    } catch (const AccountError& e) {
        *why = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

namespace
{

// A running instance reads its accounts and passwords again and tries what waits: a changed
// password or server lets waiting mail go at once. One that is not running is not started.
void TellRunningInstance()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.zaft.Outlook"), QStringLiteral("/org/zaft/Outlook"),
        QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("AccountsChanged"));
    call.setAutoStartService(false);
    bus.call(call, QDBus::Block, 10000);
}

} // namespace

int AccountCommands::run()
{
    try {
        if (m_command == QLatin1String("account-add")) {
            const int code = add();
            if (code == 0)
                TellRunningInstance();
            return code;
        }
        if (m_command == QLatin1String("account-list"))
            return list();
        if (m_command == QLatin1String("account-remove")) {
            const int code = remove();
            if (code == 0)
                TellRunningInstance();
            return code;
        }
        return test();
    } catch (const AccountError& e) {
        err() << "Outlook.exe: " << e.what() << '\n';
        return 1;
    }
}

int AccountCommands::add()
{
    AccountBook book(m_accountsFile);
    QString password;
    if (m_readPassword) {
        QTextStream in(stdin);
        password = in.readLine();
        if (password.isEmpty()) {
            err() << "Outlook.exe: no password on standard input\n";
            return 1;
        }
    }
    book.put(m_account);
    Secrets secrets(passwordsFile());
    secrets.setKeyringEnabled(m_keyring);
    if (m_readPassword) {
        // Where it went (a file, when no secret service answers) is logged by Secrets.
        const QString error = secrets.writeNow(m_account.name, password, nullptr);
        if (!error.isEmpty()) {
            err() << "Outlook.exe: the account was saved, its password not: " << error << '\n';
            return 1;
        }
    }
    out() << "account \"" << m_account.name << "\" saved in " << m_accountsFile << '\n';
    return 0;
}

int AccountCommands::list()
{
    AccountBook book(m_accountsFile);
    for (const Account& a : book.accounts()) {
        out() << a.name << (a.isDefault ? " (default)" : "") << '\t' << a.addresses.join(u',')
              << '\t' << a.host << ':' << a.effectivePort() << '\t' << securityName(a.security)
              << '\t' << (a.user.isEmpty() ? QStringLiteral("-") : a.user);
        if (!a.trustedKey.isEmpty())
            out() << "\ttrusts " << a.trustedKey;
        out() << '\n';
    }
    out().flush();
    return 0;
}

int AccountCommands::remove()
{
    AccountBook book(m_accountsFile);
    book.remove(m_name);
    Secrets secrets(passwordsFile());
    secrets.setKeyringEnabled(m_keyring);
    secrets.removeNow(m_name);
    out() << "account \"" << m_name << "\" removed\n";
    return 0;
}

int AccountCommands::test()
{
    AccountBook book(m_accountsFile);
    const std::optional<Account> account = book.find(m_name);
    if (!account) {
        err() << "Outlook.exe: there is no account \"" << m_name << "\"\n";
        return 1;
    }
    SmtpJob job;
    job.account = *account;
    job.probe = true;
    job.stallTimeoutMs = m_settings.stallTimeoutMs;
    if (!account->user.isEmpty()) {
        Secrets secrets(passwordsFile());
        secrets.setKeyringEnabled(m_keyring);
        QString why;
        const auto password = secrets.readNow(account->name, &why);
        if (!password) {
            err() << "Outlook.exe: " << why << '\n';
            return 1;
        }
        job.password = *password;
    }
    const SmtpResult r = SmtpClient::runNow(job);
    if (r.kind == SmtpResult::Accepted) {
        out() << "account \"" << m_name << "\": " << account->url()
              << (account->user.isEmpty() ? ", no login" : ", logged in as " + account->user)
              << ": " << r.reply << '\n';
        return 0;
    }
    err() << "Outlook.exe: account \"" << m_name << "\": " << r.text << '\n';
    if (r.certificateRefused) {
        QString why;
        const QString pin = SmtpClient::fetchServerKey(*account, m_settings.stallTimeoutMs, &why);
        if (!pin.isEmpty())
            err() << "The server's key has the pin " << pin
                  << "\nIf you know it is your server's, trust it with: Outlook.exe --account-add "
                  << m_name << " ... --trust " << pin << '\n';
    }
    return 1;
}

std::function<std::unique_ptr<OlModel::Transport>(OlModel::Model&)>
AccountCommands::transportFactory(Secrets* secrets) const
{
    const QString file = m_accountsFile;
    const DeliverySettings settings = m_settings;
    return [file, settings, secrets](OlModel::Model& model) -> std::unique_ptr<OlModel::Transport> {
        return std::make_unique<Delivery>(model, std::make_shared<AccountBook>(file), secrets,
                                          std::make_unique<DesktopNotifier>(), settings);
    };
}
