// SPDX-License-Identifier: GPL-3.0-or-later
#include "Account.h"

#include "DurableFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace Transport
{

namespace
{

// Every parse or validation problem in this file ends here, so callers need to catch only
// AccountError; being [[noreturn]] lets parseAuth and parseSecurity end in it without a return
// value.
[[noreturn]] void fail(const QString& text)
{
    throw AccountError(text.toStdString());
}

// Optional settings are written only when they differ from their defaults (a pin, a password
// command, a non-password login, an IMAP server with a host). fromJson reads an absent key back as
// that same default, so a save followed by a read gives back an equal Account.
QJsonObject toJson(const Account& a)
{
    QJsonObject o;
    o[QStringLiteral("name")] = a.name;
    o[QStringLiteral("addresses")] = QJsonArray::fromStringList(a.addresses);
    o[QStringLiteral("server")] = a.host;
    o[QStringLiteral("port")] = a.port;
    o[QStringLiteral("security")] = securityName(a.security);
    o[QStringLiteral("user")] = a.user;
    if (!a.trustedKey.isEmpty())
        o[QStringLiteral("trustedKey")] = a.trustedKey;
    o[QStringLiteral("default")] = a.isDefault;
    if (!a.passwordCommand.isEmpty())
        o[QStringLiteral("passwordCommand")] = a.passwordCommand;
    if (a.auth != Auth::Password)
        o[QStringLiteral("auth")] = authName(a.auth);
    if (!a.imap.host.isEmpty()) {
        QJsonObject imap;
        imap[QStringLiteral("server")] = a.imap.host;
        imap[QStringLiteral("port")] = a.imap.port;
        imap[QStringLiteral("security")] = securityName(a.imap.security);
        if (!a.imap.user.isEmpty())
            imap[QStringLiteral("user")] = a.imap.user;
        if (!a.imap.drafts.isEmpty())
            imap[QStringLiteral("drafts")] = a.imap.drafts;
        if (!a.imap.trustedKey.isEmpty())
            imap[QStringLiteral("trustedKey")] = a.imap.trustedKey;
        o[QStringLiteral("imap")] = imap;
    }
    return o;
}

// An absent key reads as an empty string, 0 or false; port 0 then means the usual port. "security"
// is effectively required: an absent or empty value reaches parseSecurity as "" and throws, which
// makes accounts() refuse the whole file.
Account fromJson(const QJsonObject& o)
{
    Account a;
    a.name = o.value(QStringLiteral("name")).toString();
    for (const QJsonValue& v : o.value(QStringLiteral("addresses")).toArray())
        a.addresses << v.toString();
    a.host = o.value(QStringLiteral("server")).toString();
    a.port = o.value(QStringLiteral("port")).toInt();
    a.security = parseSecurity(o.value(QStringLiteral("security")).toString());
    a.user = o.value(QStringLiteral("user")).toString();
    a.trustedKey = o.value(QStringLiteral("trustedKey")).toString();
    a.isDefault = o.value(QStringLiteral("default")).toBool();
    a.passwordCommand = o.value(QStringLiteral("passwordCommand")).toString();
    // Only parsed when present, so an old file without the key keeps Auth::Password.
    if (o.contains(QStringLiteral("auth")))
        a.auth = parseAuth(o.value(QStringLiteral("auth")).toString());
    // A missing or non-object "imap" value converts to an empty object, which leaves imap.host
    // empty, meaning the account has no IMAP server.
    const QJsonObject imap = o.value(QStringLiteral("imap")).toObject();
    if (!imap.isEmpty()) {
        a.imap.host = imap.value(QStringLiteral("server")).toString();
        a.imap.port = imap.value(QStringLiteral("port")).toInt();
        a.imap.security = parseSecurity(imap.value(QStringLiteral("security")).toString());
        a.imap.user = imap.value(QStringLiteral("user")).toString();
        a.imap.drafts = imap.value(QStringLiteral("drafts")).toString();
        a.imap.trustedKey = imap.value(QStringLiteral("trustedKey")).toString();
    }
    return a;
}

} // namespace

QString authName(Auth a)
{
    // Every enumerator returns inside the switch; the trailing return only covers a value outside
    // the enum.
    switch (a) {
    case Auth::Password:
        return QStringLiteral("password");
    case Auth::XOAuth2:
        return QStringLiteral("xoauth2");
    case Auth::OAuthBearer:
        return QStringLiteral("oauthbearer");
    }
    return {};
}

Auth parseAuth(const QString& text)
{
    // Trimmed and lower-cased, so " XOAuth2 " parses as XOAuth2. An empty text is taken as
    // Password, unlike parseSecurity, which rejects it.
    const QString t = text.trimmed().toLower();
    if (t.isEmpty() || t == QLatin1String("password"))
        return Auth::Password;
    if (t == QLatin1String("xoauth2"))
        return Auth::XOAuth2;
    if (t == QLatin1String("oauthbearer"))
        return Auth::OAuthBearer;
    fail(QStringLiteral("\"%1\" is not a way to log in (password, xoauth2 or oauthbearer)")
             .arg(text));
}

QString securityName(Security s)
{
    switch (s) {
    case Security::Tls:
        return QStringLiteral("tls");
    case Security::StartTls:
        return QStringLiteral("starttls");
    case Security::None:
        return QStringLiteral("none");
    }
    return {};
}

Security parseSecurity(const QString& text)
{
    const QString t = text.trimmed().toLower();
    // "ssl" is accepted as another name for implicit TLS. securityName writes it back as "tls", so
    // a saved file never contains "ssl".
    if (t == QLatin1String("tls") || t == QLatin1String("ssl"))
        return Security::Tls;
    if (t == QLatin1String("starttls"))
        return Security::StartTls;
    if (t == QLatin1String("none"))
        return Security::None;
    fail(QStringLiteral("\"%1\" is not a security setting (tls, starttls or none)").arg(text));
}

int Account::effectivePort() const
{
    if (port > 0)
        return port;
    // An example: port 0 with StartTls gives 587; with None it gives 25.
    return security == Security::Tls ? 465 : security == Security::StartTls ? 587 : 25;
}

QString Account::url() const
{
    QString h = host;
    if (h.contains(u':') && !h.startsWith(u'['))
        h = u'[' + h + u']';
    return QStringLiteral("%1://%2:%3")
        .arg(security == Security::Tls ? QStringLiteral("smtps") : QStringLiteral("smtp"), h)
        .arg(effectivePort());
}

int ImapServer::effectivePort() const
{
    if (port > 0)
        return port;
    // StartTls and None both fall back to 143; only implicit TLS uses 993.
    return security == Security::Tls ? 993 : 143;
}

QString ImapServer::url() const
{
    QString h = host;
    if (h.contains(u':') && !h.startsWith(u'['))
        h = u'[' + h + u']';
    return QStringLiteral("%1://%2:%3/")
        .arg(security == Security::Tls ? QStringLiteral("imaps") : QStringLiteral("imap"), h)
        .arg(effectivePort());
}

bool isLoopbackHost(const QString& hostIn)
{
    QString host = hostIn.trimmed().toLower();
    // Brackets are removed first, so "[::1]" counts as loopback just as "::1" does.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255)
            return false;
    }
    return true;
}

AccountBook::AccountBook(QString file) : m_file(std::move(file)) {}

QString AccountBook::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/OutlookStandin/accounts.json");
}

const QList<Account>& AccountBook::accounts()
{
    // The cache is keyed on the file's modification time and size. A missing file gives a null
    // stamp and size -1, so it is cached as an empty list until the file appears.
    const QFileInfo info(m_file);
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    // The returned reference is m_accounts itself; a later reread replaces its contents.
    if (m_read && stamp == m_readStamp && size == m_readSize)
        return m_accounts;
    QList<Account> list;
    if (info.exists()) {
        QFile f(m_file);
        // Throwing here leaves m_read and the old stamp untouched, so the next call tries to read
        // the file again.
        if (!f.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1: %2").arg(m_file, f.errorString()));
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
        // Malformed JSON gives a null document; valid JSON whose top level is not an object, such
        // as an array, is rejected too.
        if (doc.isNull() || !doc.isObject())
            fail(QStringLiteral("%1 is not an account list: %2").arg(m_file, err.errorString()));
        // A non-object element becomes an empty object, and fromJson then throws on its empty
        // security value.
        for (const QJsonValue& v : doc.object().value(QStringLiteral("accounts")).toArray())
            list << fromJson(v.toObject());
    }
    m_accounts = list;
    m_readStamp = stamp;
    m_readSize = size;
    m_read = true;
    return m_accounts;
}

std::optional<Account> AccountBook::find(const QString& name)
{
    // Names are compared case-sensitively, and the first match wins.
    for (const Account& a : accounts())
        if (a.name == name)
            return a;
    return std::nullopt;
}

std::optional<Account> AccountBook::forSender(const QString& address)
{
    const QString wanted = address.trimmed();
    const QList<Account>& list = accounts();
    for (const Account& a : list)
        for (const QString& served : a.addresses)
            if (served.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
                return a;
    for (const Account& a : list)
        if (a.isDefault)
            return a;
    if (!list.isEmpty())
        return list.first();
    return std::nullopt;
}

void AccountBook::validate(const Account& a)
{
    if (a.name.trimmed().isEmpty())
        fail(QStringLiteral("an account needs a name"));
    if (a.host.trimmed().isEmpty())
        fail(QStringLiteral("the account \"%1\" needs a server").arg(a.name));
    // Port 0 passes here, since it stands for the usual port of the security.
    if (a.port < 0 || a.port > 65535)
        fail(QStringLiteral("%1 is not a port number").arg(a.port));
    if (a.security == Security::None && !isLoopbackHost(a.host))
        fail(QStringLiteral("the account \"%1\": a connection without TLS is allowed only to a "
                            "server on this machine (localhost), not to %2")
                 .arg(a.name, a.host));
    // A pin is "sha256//" (8 characters) followed by base64 that must decode to exactly 32 bytes,
    // the size of a SHA-256 digest.
    if (!a.trustedKey.isEmpty() &&
        (!a.trustedKey.startsWith(QLatin1String("sha256//")) ||
         QByteArray::fromBase64(a.trustedKey.mid(8).toLatin1()).size() != 32))
        fail(QStringLiteral("\"%1\" is not a key pin (sha256//BASE64, as --account-test "
                            "prints it)")
                 .arg(a.trustedKey));
    // A bearer login takes its token from the command, so it needs both a user name and a command.
    if (a.usesBearer() && (a.user.isEmpty() || a.passwordCommand.isEmpty()))
        fail(QStringLiteral("the account \"%1\": %2 needs a user name and a command that "
                            "prints the token (--password-command)")
                 .arg(a.name, authName(a.auth)));
    if (a.passwordCommand.contains(u'\n'))
        fail(QStringLiteral("a password command is one line"));
    if (!a.imap.host.isEmpty()) {
        if (a.imap.port < 0 || a.imap.port > 65535)
            fail(QStringLiteral("%1 is not a port number").arg(a.imap.port));
        if (a.imap.security == Security::None && !isLoopbackHost(a.imap.host))
            fail(QStringLiteral("the account \"%1\": a connection without TLS is allowed only "
                                "to a server on this machine (localhost), not to %2")
                     .arg(a.name, a.imap.host));
        if (!a.imap.trustedKey.isEmpty() &&
            (!a.imap.trustedKey.startsWith(QLatin1String("sha256//")) ||
             QByteArray::fromBase64(a.imap.trustedKey.mid(8).toLatin1()).size() != 32))
            fail(QStringLiteral("\"%1\" is not a key pin (sha256//BASE64)").arg(a.imap.trustedKey));
    }
    // An address is checked only for an '@' and for having no space or '<'; anything beyond that
    // is accepted.
    for (const QString& address : a.addresses)
        if (!address.contains(u'@') || address.contains(u' ') || address.contains(u'<'))
            fail(QStringLiteral("\"%1\" is not a mail address (user@host)").arg(address));
}

void AccountBook::put(Account account)
{
    // Validated before the file is read, so an unusable account leaves the file untouched.
    validate(account);
    QList<Account> list = accounts();
    bool replaced = false;
    for (Account& a : list) {
        if (a.name == account.name) {
            // A replacement keeps the default mark of the account it replaces, so editing the
            // default without setting the flag does not pass the default to the first account.
            account.isDefault = account.isDefault || a.isDefault;
            a = account;
            replaced = true;
        }
    }
    if (!replaced)
        list << account;
    // Marking one account default clears the mark on every other.
    if (account.isDefault)
        for (Account& a : list)
            a.isDefault = a.name == account.name;
    // The list holds at least the new account, so first() is safe here. Putting an account into an
    // empty book makes it the default.
    if (std::none_of(list.begin(), list.end(), [](const Account& a) { return a.isDefault; }))
        list.first().isDefault = true;
    save(list);
}

void AccountBook::remove(const QString& name)
{
    QList<Account> list = accounts();
    const qsizetype before = list.size();
    // Removes every account with that name, not only the first.
    list.removeIf([&](const Account& a) { return a.name == name; });
    if (list.size() == before)
        fail(QStringLiteral("there is no account \"%1\"").arg(name));
    // If the removed account was the default, the first remaining one takes over. An empty list is
    // saved as an empty "accounts" array.
    if (!list.isEmpty() &&
        std::none_of(list.begin(), list.end(), [](const Account& a) { return a.isDefault; }))
        list.first().isDefault = true;
    save(list);
}

void AccountBook::save(const QList<Account>& list)
{
    QJsonArray arr;
    for (const Account& a : list)
        arr << toJson(a);
    const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("accounts"), arr}})
                                .toJson(QJsonDocument::Indented);
    // writeFileDurably returns an empty string on success and the error text otherwise; that text
    // becomes the AccountError.
    if (const QString e = writeFileDurably(m_file, data); !e.isEmpty())
        fail(e);
    m_read = false; // read back on the next use, with the file's new stamp
}

} // namespace Transport
