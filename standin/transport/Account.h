// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The user's mail accounts: which server carries the mail of which sender addresses.
//
// Accounts live in one JSON file (default $XDG_CONFIG_HOME/OutlookStandin/accounts.json),
// written durably; passwords are never in it (see Secrets.h). The account of a mail is the
// one that serves its envelope sender; when none does, the default account.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace Transport
{

class AccountError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class Security {
    Tls,      // implicit TLS from the first byte (submissions, port 465)
    StartTls, // plain connection upgraded with STARTTLS before anything else (port 587)
    None,     // plain text: only to a server on this machine
};

// How the account logs in: a password (AUTH PLAIN or LOGIN), or an OAuth 2.0 bearer token
// (SASL XOAUTH2 or OAUTHBEARER) that the account's password command prints.
enum class Auth {
    Password,
    XOAuth2,
    OAuthBearer,
};

QString authName(Auth a);
// "password", "xoauth2", "oauthbearer" (case-insensitive); throws AccountError otherwise.
Auth parseAuth(const QString& text);

QString securityName(Security s);
// "tls", "starttls", "none" (case-insensitive); throws AccountError otherwise.
Security parseSecurity(const QString& text);

// The account's IMAP server, where a held mail can be put back into the user's Drafts to be
// edited in their own mail program. The password is the account's.
struct ImapServer {
    QString host; // empty: the account has none
    int port = 0; // 0: the usual port of the security (993, 143)
    Security security = Security::Tls;
    QString user;   // empty: the account's user
    QString drafts; // the mailbox; empty: the one the server marks as Drafts, else "Drafts"
    QString trustedKey; // as the account's, for this server
    int effectivePort() const;
    // "imaps://host:port/" or "imap://host:port/".
    QString url() const;
    bool operator==(const ImapServer&) const = default;
};

struct Account {
    QString name;
    QStringList addresses; // sender addresses it serves
    QString host;
    int port = 0; // 0: the usual port of the security (465, 587, 25)
    Security security = Security::StartTls;
    QString user; // empty: no authentication
    // A server whose certificate does not verify (self-signed) is trusted when its public
    // key has this pin, "sha256//BASE64". Empty: the certificate must verify.
    QString trustedKey;
    bool isDefault = false;
    // Not empty: the password (or bearer token) is the first line this shell command
    // prints, run each time one is needed (msmtp's passwordeval), never stored.
    QString passwordCommand;
    Auth auth = Auth::Password;

    bool usesBearer() const { return auth != Auth::Password; }
    ImapServer imap;

    int effectivePort() const;
    // "smtps://host:port" or "smtp://host:port".
    QString url() const;
    bool operator==(const Account&) const = default;
};

// True for "localhost", 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString& host);

class AccountBook
{
public:
    explicit AccountBook(QString file);
    static QString defaultFile();
    QString file() const { return m_file; }

    // Reads the file when it changed since the last read (a missing file: no accounts).
    // Throws AccountError for a file that is not an account list.
    const QList<Account>& accounts();
    bool isEmpty() { return accounts().isEmpty(); }
    std::optional<Account> find(const QString& name);
    // The account serving this sender address, else the default one; nullopt when there
    // are no accounts.
    std::optional<Account> forSender(const QString& address);

    // Throws AccountError for an account that cannot be used: no name or server, a port
    // out of range, no security towards another machine, a malformed pin.
    static void validate(const Account& account);
    // Adds or replaces (same name). The first account, or one marked default, becomes the
    // default; there is always exactly one default while there are accounts.
    void put(Account account);
    // Throws when there is no such account.
    void remove(const QString& name);

private:
    void save(const QList<Account>& list);

    QString m_file;
    QList<Account> m_accounts;
    QDateTime m_readStamp;
    qint64 m_readSize = -1;
    bool m_read = false;
};

} // namespace Transport
