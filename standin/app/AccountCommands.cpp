// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountCommands.h"

#include "Secrets.h"
#include "SmtpClient.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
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
            QStringLiteral(
                "Add (or change) a mail account: --server, --port, --security, --user, "
                "--address (repeatable), --password-stdin, --trust, --default, --imap-server and "
                "the other --imap- options."),
            QStringLiteral("name")),
      m_list(QStringLiteral("account-list"), QStringLiteral("Print the mail accounts.")),
      m_remove(QStringLiteral("account-remove"),
               QStringLiteral("Remove a mail account and its password."), QStringLiteral("name")),
      m_test(QStringLiteral("account-test"),
             QStringLiteral("Connect to an account's server and log in, without sending."),
             QStringLiteral("name")),
      m_trustCommand(QStringLiteral("account-trust"),
                     QStringLiteral("Trust the key given by --trust (sha256//...) for an account's "
                                    "server, changing nothing else."),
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
      m_passwordCommand(QStringLiteral("password-command"),
                        QStringLiteral("A shell command whose first line of output is the "
                                       "password, or the OAuth 2.0 token with --auth; run each "
                                       "time one is needed, never stored."),
                        QStringLiteral("command")),
      m_auth(QStringLiteral("auth"),
             QStringLiteral("How to log in: password (default), xoauth2 or oauthbearer (a bearer "
                            "token from --password-command)."),
             QStringLiteral("kind")),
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
                  QStringLiteral("Keep passwords in the 0600 file; do not ask a secret service.")),
      m_json(QStringLiteral("json"),
             QStringLiteral("The account commands answer with one JSON object on standard output.")),
      m_imapServer(QStringLiteral("imap-server"),
                   QStringLiteral("The account's IMAP server, where a held mail can be put into "
                                  "Drafts to edit it in your own mail program."),
                   QStringLiteral("host")),
      m_imapPort(QStringLiteral("imap-port"),
                 QStringLiteral("The IMAP server's port (default: 993 tls, 143 starttls or "
                                "none)."),
                 QStringLiteral("port")),
      m_imapSecurity(QStringLiteral("imap-security"),
                     QStringLiteral("tls (default), starttls or none (only to localhost)."),
                     QStringLiteral("kind")),
      m_imapUser(QStringLiteral("imap-user"),
                 QStringLiteral("The user name on the IMAP server (default: --user); the "
                                "password is the account's."),
                 QStringLiteral("name")),
      m_imapDrafts(QStringLiteral("imap-drafts"),
                   QStringLiteral("The IMAP mailbox for drafts (default: the one the server "
                                  "marks as Drafts, else Drafts)."),
                   QStringLiteral("mailbox")),
      m_imapTrust(QStringLiteral("imap-trust"),
                  QStringLiteral("Trust an IMAP server whose certificate does not verify when "
                                 "its key has this pin (sha256//...)."),
                  QStringLiteral("pin"))
{
}

void AccountCommands::addTo(QCommandLineParser& p) const
{
    p.addOptions({m_add,          m_list,       m_remove,        m_test,
                  m_trustCommand, m_server,     m_port,          m_security,
                  m_user,         m_address,    m_passwordStdin, m_passwordCommand,
                  m_auth,         m_trust,      m_default,       m_accounts,
                  m_timeout,      m_dataTimeout, m_schedule,     m_limit,
                  m_noKeyring,    m_json,       m_imapServer,    m_imapPort,
                  m_imapSecurity, m_imapUser,   m_imapDrafts,    m_imapTrust});
}

QString AccountCommands::passwordsFile() const
{
    return QFileInfo(m_accountsFile).absolutePath() + QStringLiteral("/passwords.json");
}

bool AccountCommands::read(const QCommandLineParser& p, QString* why)
{
    try {
        m_accountsFile = p.isSet(m_accounts) ? p.value(m_accounts) : AccountBook::defaultFile();
        m_jsonOut = p.isSet(m_json);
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
        for (const auto* o : {&m_add, &m_list, &m_remove, &m_test, &m_trustCommand}) {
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
            m_account.passwordCommand = p.value(m_passwordCommand).trimmed();
            if (p.isSet(m_auth))
                m_account.auth = parseAuth(p.value(m_auth));
            m_account.imap.host = p.value(m_imapServer);
            if (p.isSet(m_imapPort)) {
                bool ok = false;
                m_account.imap.port = p.value(m_imapPort).toInt(&ok);
                if (!ok || m_account.imap.port <= 0)
                    throw AccountError(QStringLiteral("\"%1\" is not a port number")
                                           .arg(p.value(m_imapPort))
                                           .toStdString());
            }
            if (p.isSet(m_imapSecurity))
                m_account.imap.security = parseSecurity(p.value(m_imapSecurity));
            m_account.imap.user = p.value(m_imapUser);
            m_account.imap.drafts = p.value(m_imapDrafts);
            m_account.imap.trustedKey = p.value(m_imapTrust);
            if (m_account.imap.host.isEmpty() &&
                (p.isSet(m_imapPort) || p.isSet(m_imapSecurity) || p.isSet(m_imapUser) ||
                 p.isSet(m_imapDrafts) || p.isSet(m_imapTrust)))
                throw AccountError("the IMAP settings need --imap-server");
            m_readPassword = p.isSet(m_passwordStdin);
            if (m_readPassword && m_account.user.isEmpty())
                throw AccountError("a password needs a user name (--user)");
            AccountBook::validate(m_account);
        }
        if (m_command == QLatin1String("account-trust")) {
            m_account.trustedKey = p.value(m_trust);
            if (m_account.trustedKey.isEmpty())
                throw AccountError("--account-trust needs the key's pin: --trust sha256//...");
            Account check;
            check.name = m_name;
            check.host = QStringLiteral("localhost");
            check.trustedKey = m_account.trustedKey;
            AccountBook::validate(check);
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
        if (m_command == QLatin1String("account-trust")) {
            const int code = trust();
            if (code == 0)
                TellRunningInstance();
            return code;
        }
        return test();
    } catch (const AccountError& e) {
        return answer(1, QJsonObject{{QStringLiteral("error"), QString::fromUtf8(e.what())}},
                      QStringLiteral("Outlook.exe: ") + QString::fromUtf8(e.what()));
    }
}

int AccountCommands::answer(int code, QJsonObject object, const QString& text)
{
    if (m_jsonOut) {
        object[QStringLiteral("ok")] = code == 0;
        out() << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
        out().flush();
    } else if (!text.isEmpty()) {
        (code == 0 ? out() : err()) << text << '\n';
        out().flush();
    }
    return code;
}

int AccountCommands::add()
{
    AccountBook book(m_accountsFile);
    QString password;
    if (m_readPassword) {
        QTextStream in(stdin);
        password = in.readLine();
        if (password.isEmpty())
            return answer(
                1, {{QStringLiteral("error"), QStringLiteral("no password on standard input")}},
                QStringLiteral("Outlook.exe: no password on standard input"));
    }
    book.put(m_account);
    Secrets secrets(passwordsFile());
    secrets.setKeyringEnabled(m_keyring);
    QJsonObject o{{QStringLiteral("account"), m_account.name},
                  {QStringLiteral("file"), m_accountsFile}};
    o[QStringLiteral("password")] = !m_account.passwordCommand.isEmpty() ? QStringLiteral("command")
                                    : m_readPassword                     ? QStringLiteral("keyring")
                                                     : QStringLiteral("unchanged");
    if (m_readPassword) {
        // Where it went (a file, when no secret service answers) is logged by Secrets.
        QString warning;
        const QString error = secrets.writeNow(m_account.name, password, &warning);
        if (!error.isEmpty())
            return answer(1, {{QStringLiteral("error"), error}, {QStringLiteral("saved"), true}},
                          QStringLiteral("Outlook.exe: the account was saved, its password not: ") +
                              error);
        if (!warning.isEmpty()) {
            o[QStringLiteral("password")] = QStringLiteral("file");
            o[QStringLiteral("passwordsFile")] = secrets.fallbackFile();
            o[QStringLiteral("warning")] = warning;
        }
    }
    return answer(0, o,
                  QStringLiteral("account \"%1\" saved in %2").arg(m_account.name, m_accountsFile));
}

int AccountCommands::trust()
{
    AccountBook book(m_accountsFile);
    std::optional<Account> account = book.find(m_name);
    if (!account)
        throw AccountError(QStringLiteral("there is no account \"%1\"").arg(m_name).toStdString());
    account->trustedKey = m_account.trustedKey;
    book.put(*account);
    return answer(
        0, {{QStringLiteral("account"), m_name}, {QStringLiteral("trusts"), account->trustedKey}},
        QStringLiteral("account \"%1\" trusts %2").arg(m_name, account->trustedKey));
}

int AccountCommands::list()
{
    AccountBook book(m_accountsFile);
    if (m_jsonOut) {
        QJsonArray list;
        for (const Account& a : book.accounts()) {
            QJsonObject o{
                {QStringLiteral("name"), a.name},
                {QStringLiteral("addresses"), QJsonArray::fromStringList(a.addresses)},
                {QStringLiteral("server"), a.host},
                {QStringLiteral("port"), a.port},
                {QStringLiteral("effectivePort"), a.effectivePort()},
                {QStringLiteral("security"), securityName(a.security)},
                {QStringLiteral("user"), a.user},
                {QStringLiteral("trustedKey"), a.trustedKey},
                {QStringLiteral("default"), a.isDefault},
                {QStringLiteral("passwordCommand"), a.passwordCommand},
                {QStringLiteral("auth"), authName(a.auth)}};
            if (!a.imap.host.isEmpty())
                o[QStringLiteral("imap")] =
                    QJsonObject{{QStringLiteral("server"), a.imap.host},
                                {QStringLiteral("port"), a.imap.port},
                                {QStringLiteral("security"), securityName(a.imap.security)},
                                {QStringLiteral("user"), a.imap.user},
                                {QStringLiteral("drafts"), a.imap.drafts},
                                {QStringLiteral("trustedKey"), a.imap.trustedKey}};
            list << o;
        }
        Secrets secrets(passwordsFile());
        return answer(
            0,
            {{QStringLiteral("file"), m_accountsFile},
             {QStringLiteral("passwordsFile"), secrets.fallbackFile()},
             {QStringLiteral("passwordsInFile"), QJsonArray::fromStringList(secrets.namesInFile())},
             {QStringLiteral("accounts"), list}},
            QString());
    }
    for (const Account& a : book.accounts()) {
        out() << a.name << (a.isDefault ? " (default)" : "") << '\t' << a.addresses.join(u',')
              << '\t' << a.host << ':' << a.effectivePort() << '\t' << securityName(a.security)
              << '\t' << (a.user.isEmpty() ? QStringLiteral("-") : a.user);
        if (!a.trustedKey.isEmpty())
            out() << "\ttrusts " << a.trustedKey;
        if (!a.imap.host.isEmpty())
            out() << "\timap " << a.imap.host << ':' << a.imap.effectivePort() << ' '
                  << securityName(a.imap.security);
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
    return answer(0, {{QStringLiteral("account"), m_name}},
                  QStringLiteral("account \"%1\" removed").arg(m_name));
}

int AccountCommands::test()
{
    AccountBook book(m_accountsFile);
    const std::optional<Account> account = book.find(m_name);
    if (!account)
        throw AccountError(QStringLiteral("there is no account \"%1\"").arg(m_name).toStdString());
    SmtpJob job;
    job.account = *account;
    job.probe = true;
    job.stallTimeoutMs = m_settings.stallTimeoutMs;
    if (!account->user.isEmpty() && account->passwordCommand.isEmpty()) {
        Secrets secrets(passwordsFile());
        secrets.setKeyringEnabled(m_keyring);
        QString why;
        const auto password = secrets.readNow(account->name, &why);
        if (!password)
            return answer(1, {{QStringLiteral("error"), why}, {QStringLiteral("noPassword"), true}},
                          QStringLiteral("Outlook.exe: ") + why);
        job.password = *password;
    }
    const SmtpResult r = SmtpClient::runNow(job);
    QJsonObject o{{QStringLiteral("account"), m_name},
                  {QStringLiteral("url"), account->url()},
                  {QStringLiteral("reply"), r.reply},
                  {QStringLiteral("text"), r.text},
                  {QStringLiteral("loginRefused"), r.loginRefused},
                  {QStringLiteral("certificateRefused"), r.certificateRefused}};
    if (r.kind == SmtpResult::Accepted)
        return answer(0, o,
                      QStringLiteral("account \"%1\": %2%3: %4")
                          .arg(m_name, account->url(),
                               account->user.isEmpty()
                                   ? QStringLiteral(", no login")
                                   : QStringLiteral(", logged in as ") + account->user,
                               r.reply));
    o[QStringLiteral("error")] = r.text;
    QString text = QStringLiteral("Outlook.exe: account \"%1\": %2").arg(m_name, r.text);
    if (r.certificateRefused) {
        // What the user needs to decide whether this is their server: the key's pin, and
        // whose the certificate says it is.
        const SmtpResult cert =
            SmtpClient::fetchServerCertificate(*account, m_settings.stallTimeoutMs);
        if (!cert.serverKey.isEmpty()) {
            o[QStringLiteral("pin")] = cert.serverKey;
            o[QStringLiteral("subject")] = cert.serverSubject;
            o[QStringLiteral("issuer")] = cert.serverIssuer;
            text +=
                QStringLiteral("\nThe server's key has the pin %1 (certificate of %2, issued by %3)"
                               "\nIf you know it is your server's, trust it with: Outlook.exe "
                               "--account-trust %4 --trust %1")
                    .arg(cert.serverKey, cert.serverSubject, cert.serverIssuer, m_name);
        }
    }
    return answer(1, o, text);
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
