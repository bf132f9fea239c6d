// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MailImport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace MailImport
{

namespace
{

constexpr int BridgePort = 2587;

QString Read(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

bool IsBridge(const StandinAccounts::Account& a)
{
    const QString h = a.server.toLower();
    return (h == QLatin1String("127.0.0.1") || h == QLatin1String("localhost") ||
            h == QLatin1String("::1")) &&
           a.port == BridgePort;
}

void Add(QList<Found>& out, Program program, const QString& source, StandinAccounts::Account a,
         const QString& key = QString())
{
    a.server = a.server.trimmed();
    if (a.server.isEmpty() || IsBridge(a)) {
        return;
    }
    a.addresses.removeDuplicates();
    a.addresses.removeAll(QString());
    a.name = ProgramName(program) + QLatin1Char(' ') + a.server;
    out.append({program, source, a, key});
}

// A simple "key value" or key=value INI file read by hand: QSettings would also read (and
// could write back) keys we must not touch, and it does not know msmtp's or git's forms.
QString Unquote(QString v)
{
    v = v.trimmed();
    if (v.size() >= 2 && (v.startsWith(u'"') && v.endsWith(u'"'))) {
        v = v.mid(1, v.size() - 2);
    }
    return v;
}

// --- Thunderbird -------------------------------------------------------------------------

// The IMAP server of the first account that holds one of these identities: the incoming
// server that belongs with the outgoing one, where a held mail goes back to Drafts.
QJsonObject ThunderbirdImap(const QMap<QString, QString>& prefs, const QStringList& identities)
{
    QStringList accounts =
        prefs.value(QStringLiteral("mail.accountmanager.accounts")).split(u',', Qt::SkipEmptyParts);
    for (QString& account : accounts) {
        account = account.trimmed();
    }
    if (accounts.isEmpty()) { // a profile written by hand: every account, in key order
        static const QRegularExpression server(
            QStringLiteral(R"(^mail\.account\.([^.]+)\.server$)"));
        for (auto i = prefs.constBegin(); i != prefs.constEnd(); ++i) {
            const auto m = server.match(i.key());
            if (m.hasMatch()) {
                accounts << m.captured(1);
            }
        }
    }
    for (const QString& account : std::as_const(accounts)) {
        const QString k = QStringLiteral("mail.account.%1.").arg(account);
        const QStringList ids =
            prefs.value(k + QStringLiteral("identities")).split(u',', Qt::SkipEmptyParts);
        if (!std::any_of(ids.cbegin(), ids.cend(),
                         [&](const QString& id) { return identities.contains(id.trimmed()); })) {
            continue;
        }
        const QString s =
            QStringLiteral("mail.server.%1.").arg(prefs.value(k + QStringLiteral("server")));
        if (prefs.value(s + QStringLiteral("type")) != QLatin1String("imap") ||
            prefs.value(s + QStringLiteral("hostname")).isEmpty()) {
            continue;
        }
        QJsonObject imap;
        imap[QStringLiteral("server")] = prefs.value(s + QStringLiteral("hostname"));
        // socketType: 0 none, 1 STARTTLS if offered (taken as required), 2 STARTTLS, 3 TLS;
        // a server without one is Thunderbird's default, TLS.
        const int socket =
            prefs.value(s + QStringLiteral("socketType"), QStringLiteral("3")).toInt();
        imap[QStringLiteral("security")] = socket == 3   ? QStringLiteral("tls")
                                           : socket == 0 ? QStringLiteral("none")
                                                         : QStringLiteral("starttls");
        const int port = prefs.value(s + QStringLiteral("port")).toInt();
        if (port > 0) {
            imap[QStringLiteral("port")] = port;
        }
        const QString user = prefs.value(s + QStringLiteral("userName"));
        if (!user.isEmpty()) {
            imap[QStringLiteral("user")] = user;
        }
        return imap;
    }
    return {};
}

void Thunderbird(const Places& p, QList<Found>& out)
{
    const QString base = p.home + QStringLiteral("/.thunderbird");
    QSettings profiles(base + QStringLiteral("/profiles.ini"), QSettings::IniFormat);
    QStringList dirs;
    for (const QString& group : profiles.childGroups()) {
        if (!group.startsWith(QLatin1String("Profile"))) {
            continue;
        }
        profiles.beginGroup(group);
        const QString path = profiles.value(QStringLiteral("Path")).toString();
        const bool relative = profiles.value(QStringLiteral("IsRelative"), 1).toInt() != 0;
        profiles.endGroup();
        if (!path.isEmpty()) {
            dirs << (relative ? base + QLatin1Char('/') + path : path);
        }
    }
    dirs.removeDuplicates();
    static const QRegularExpression pref(
        QStringLiteral(R"re(user_pref\("([^"]+)",\s*("(?:[^"\\]|\\.)*"|[^)\s]+)\);)re"));
    for (const QString& dir : std::as_const(dirs)) {
        const QString file = dir + QStringLiteral("/prefs.js");
        QMap<QString, QString> prefs;
        auto it = pref.globalMatch(Read(file));
        while (it.hasNext()) {
            const auto m = it.next();
            prefs[m.captured(1)] = Unquote(m.captured(2));
        }
        const QStringList servers =
            prefs.value(QStringLiteral("mail.smtpservers")).split(u',', Qt::SkipEmptyParts);
        for (const QString& key : servers) {
            const QString k = QStringLiteral("mail.smtpserver.%1.").arg(key.trimmed());
            StandinAccounts::Account a;
            a.server = prefs.value(k + QStringLiteral("hostname"));
            a.port = prefs.value(k + QStringLiteral("port")).toInt();
            // try_ssl: 0 none, 1 STARTTLS if offered (taken as required), 2 STARTTLS, 3 SSL/TLS.
            const int ssl = prefs.value(k + QStringLiteral("try_ssl"), QStringLiteral("0")).toInt();
            a.security = ssl == 3   ? QStringLiteral("tls")
                         : ssl == 0 ? QStringLiteral("none")
                                    : QStringLiteral("starttls");
            a.user = prefs.value(k + QStringLiteral("username"));
            // The identities that send through this server give its addresses; an identity
            // without a server of its own uses the default one.
            const QString defaultServer = prefs.value(QStringLiteral("mail.smtp.defaultserver"));
            QStringList identities;
            for (auto i = prefs.constBegin(); i != prefs.constEnd(); ++i) {
                if (!i.key().startsWith(QLatin1String("mail.identity.")) ||
                    !i.key().endsWith(QLatin1String(".useremail"))) {
                    continue;
                }
                const QString id = i.key().chopped(int(qstrlen(".useremail")));
                const QString uses = prefs.value(id + QStringLiteral(".smtpServer"));
                if (uses == key.trimmed() || (uses.isEmpty() && defaultServer == key.trimmed())) {
                    identities << id.mid(int(qstrlen("mail.identity.")));
                    a.addresses << i.value();
                }
            }
            a.imap = ThunderbirdImap(prefs, identities);
            if (a.security == QLatin1String("none") && a.port == 0) {
                a.port = 25;
            }
            Add(out, Program::Thunderbird, file, a, key.trimmed());
        }
    }
}

// --- msmtp ---------------------------------------------------------------------------------

void Msmtp(const Places& p, QList<Found>& out)
{
    for (const QString& file :
         {p.home + QStringLiteral("/.msmtprc"), p.configHome + QStringLiteral("/msmtp/config")}) {
        const QString text = Read(file);
        if (text.isEmpty()) {
            continue;
        }
        QMap<QString, QString> defaults;
        QMap<QString, QString> current;
        bool inAccount = false;
        auto flush = [&] {
            if (!inAccount) {
                return;
            }
            StandinAccounts::Account a;
            a.server = current.value(QStringLiteral("host"));
            a.port = current.value(QStringLiteral("port")).toInt();
            const bool tls = current.value(QStringLiteral("tls")) == QLatin1String("on");
            const bool starttls = current.value(QStringLiteral("tls_starttls"),
                                                QStringLiteral("on")) != QLatin1String("off");
            a.security = !tls       ? QStringLiteral("none")
                         : starttls ? QStringLiteral("starttls")
                                    : QStringLiteral("tls");
            a.user = current.value(QStringLiteral("user"));
            a.addresses << current.value(QStringLiteral("from"));
            Add(out, Program::Msmtp, file, a);
        };
        for (QString line : text.split(u'\n')) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(u'#')) {
                continue;
            }
            const QString key = line.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
            const QString value = Unquote(line.mid(key.size()));
            if (key == QLatin1String("defaults")) {
                flush();
                inAccount = false;
                continue;
            }
            if (key == QLatin1String("account")) {
                flush();
                // "account default : other" names an account, defines none.
                inAccount = !value.contains(u':');
                current = defaults;
                continue;
            }
            // password, passwordeval: never read.
            if (key.startsWith(QLatin1String("password"))) {
                continue;
            }
            (inAccount ? current : defaults)[key] = value;
        }
        flush();
    }
}

// --- mutt and neomutt ------------------------------------------------------------------------

void Mutt(const Places& p, QList<Found>& out)
{
    static const QRegularExpression set(
        QStringLiteral(R"re(^\s*set\s+(smtp_url|from)\s*=\s*(?:"([^"]*)"|'([^']*)'|(\S+)))re"),
        QRegularExpression::MultilineOption);
    for (const QString& file :
         {p.home + QStringLiteral("/.muttrc"), p.home + QStringLiteral("/.mutt/muttrc"),
          p.configHome + QStringLiteral("/mutt/muttrc"), p.home + QStringLiteral("/.neomuttrc"),
          p.configHome + QStringLiteral("/neomutt/neomuttrc")}) {
        QString url, from;
        auto it = set.globalMatch(Read(file));
        while (it.hasNext()) {
            const auto m = it.next();
            const QString value = m.captured(2) + m.captured(3) + m.captured(4);
            (m.captured(1) == QLatin1String("smtp_url") ? url : from) = value;
        }
        if (url.isEmpty()) {
            continue;
        }
        const QUrl u(url);
        StandinAccounts::Account a;
        a.server = u.host();
        a.security = u.scheme() == QLatin1String("smtps") ? QStringLiteral("tls")
                                                          : QStringLiteral("starttls");
        a.port = u.port(0);
        a.user = u.userName(); // the URL's password, if any, is left alone
        static const QRegularExpression address(QStringLiteral("[^<\\s]+@[^>\\s]+"));
        a.addresses << address.match(from).captured(0);
        Add(out, Program::Mutt, file, a);
    }
}

// --- git ------------------------------------------------------------------------------------

void Git(const Places& p, QList<Found>& out)
{
    for (const QString& file :
         {p.home + QStringLiteral("/.gitconfig"), p.configHome + QStringLiteral("/git/config")}) {
        QString section;
        QMap<QString, QString> values;
        for (QString line : Read(file).split(u'\n')) {
            line = line.trimmed();
            if (line.startsWith(u'[')) {
                section = line.mid(1, line.indexOf(u']') - 1).trimmed().toLower();
                continue;
            }
            const qsizetype eq = line.indexOf(u'=');
            if (eq < 0 || line.startsWith(u'#') || line.startsWith(u';')) {
                continue;
            }
            const QString key = line.left(eq).trimmed().toLower();
            if (key == QLatin1String("smtppass")) {
                continue;
            }
            values[section + u'.' + key] = Unquote(line.mid(eq + 1));
        }
        const QString server = values.value(QStringLiteral("sendemail.smtpserver"));
        if (server.isEmpty() || server.startsWith(u'/')) { // a command, not a server
            continue;
        }
        StandinAccounts::Account a;
        a.server = server;
        a.port = values.value(QStringLiteral("sendemail.smtpserverport")).toInt();
        const QString enc = values.value(QStringLiteral("sendemail.smtpencryption")).toLower();
        a.security = enc == QLatin1String("ssl")   ? QStringLiteral("tls")
                     : enc == QLatin1String("tls") ? QStringLiteral("starttls")
                                                   : QStringLiteral("none");
        a.user = values.value(QStringLiteral("sendemail.smtpuser"));
        QString from = values.value(QStringLiteral("sendemail.from"));
        if (from.isEmpty()) {
            from = values.value(QStringLiteral("user.email"));
        }
        static const QRegularExpression address(QStringLiteral("[^<\\s]+@[^>\\s]+"));
        a.addresses << address.match(from).captured(0);
        Add(out, Program::Git, file, a);
    }
}

// --- Evolution, KMail, Geary (INI files) ----------------------------------------------------

// "ssl-on-alternate-port", "starttls-on-standard-port", "none".
QString EvolutionSecurity(const QString& method)
{
    return method.startsWith(QLatin1String("ssl"))        ? QStringLiteral("tls")
           : method.startsWith(QLatin1String("starttls")) ? QStringLiteral("starttls")
                                                          : QStringLiteral("none");
}

void Evolution(const Places& p, QList<Found>& out)
{
    const QDir dir(p.configHome + QStringLiteral("/evolution/sources"));
    // Each identity names its transport; each mail account names its identity. The IMAP
    // server of a transport is that of the account whose identity sends through it.
    QMap<QString, QStringList> addressesOf;  // transport uid -> identity addresses
    QMap<QString, QStringList> identitiesOf; // transport uid -> identity uids
    QMap<QString, QJsonObject> imapOf;       // identity uid -> its account's IMAP server
    const QStringList files = dir.entryList({QStringLiteral("*.source")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QSettings s(dir.filePath(name), QSettings::IniFormat);
        const QString transport =
            s.value(QStringLiteral("Mail Submission/TransportUid")).toString();
        const QString address = s.value(QStringLiteral("Mail Identity/Address")).toString();
        if (!transport.isEmpty() && !address.isEmpty()) {
            addressesOf[transport] << address;
            identitiesOf[transport] << name.chopped(int(qstrlen(".source")));
        }
        const QString backend = s.value(QStringLiteral("Mail Account/BackendName")).toString();
        const QString identity = s.value(QStringLiteral("Mail Account/IdentityUid")).toString();
        const QString host = s.value(QStringLiteral("Authentication/Host")).toString();
        if ((backend == QLatin1String("imapx") || backend == QLatin1String("imap")) &&
            !identity.isEmpty() && !host.isEmpty()) {
            QJsonObject imap;
            imap[QStringLiteral("server")] = host;
            imap[QStringLiteral("security")] =
                EvolutionSecurity(s.value(QStringLiteral("Security/Method")).toString());
            const int port = s.value(QStringLiteral("Authentication/Port")).toInt();
            if (port > 0) {
                imap[QStringLiteral("port")] = port;
            }
            const QString user = s.value(QStringLiteral("Authentication/User")).toString();
            if (!user.isEmpty()) {
                imap[QStringLiteral("user")] = user;
            }
            imapOf[identity] = imap;
        }
    }
    for (const QString& name : files) {
        QSettings s(dir.filePath(name), QSettings::IniFormat);
        if (s.value(QStringLiteral("Mail Transport/BackendName")).toString() !=
            QLatin1String("smtp")) {
            continue;
        }
        StandinAccounts::Account a;
        a.server = s.value(QStringLiteral("Authentication/Host")).toString();
        a.port = s.value(QStringLiteral("Authentication/Port")).toInt();
        a.user = s.value(QStringLiteral("Authentication/User")).toString();
        a.security = EvolutionSecurity(s.value(QStringLiteral("Security/Method")).toString());
        const QString uid = name.chopped(int(qstrlen(".source")));
        a.addresses = addressesOf.value(uid);
        for (const QString& identity : identitiesOf.value(uid)) {
            if (imapOf.contains(identity)) {
                a.imap = imapOf.value(identity);
                break;
            }
        }
        Add(out, Program::Evolution, dir.filePath(name), a);
    }
}

void KMail(const Places& p, QList<Found>& out)
{
    const QString file = p.configHome + QStringLiteral("/mailtransports");
    QSettings s(file, QSettings::IniFormat);
    for (const QString& group : s.childGroups()) {
        if (!group.startsWith(QLatin1String("Transport "))) {
            continue;
        }
        s.beginGroup(group);
        StandinAccounts::Account a;
        a.server = s.value(QStringLiteral("host")).toString();
        a.port = s.value(QStringLiteral("port")).toInt();
        a.user = s.value(QStringLiteral("user")).toString();
        const QString enc = s.value(QStringLiteral("encryption")).toString().toLower();
        a.security = enc == QLatin1String("ssl")   ? QStringLiteral("tls")
                     : enc == QLatin1String("tls") ? QStringLiteral("starttls")
                                                   : QStringLiteral("none");
        s.endGroup();
        Add(out, Program::KMail, file, a);
    }
}

void Geary(const Places& p, QList<Found>& out)
{
    const QDir dir(p.configHome + QStringLiteral("/geary"));
    for (const QString& account : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString file = dir.filePath(account + QStringLiteral("/geary.ini"));
        if (!QFile::exists(file)) {
            continue;
        }
        QSettings s(file, QSettings::IniFormat);
        StandinAccounts::Account a;
        a.server = s.value(QStringLiteral("Outgoing/host")).toString();
        a.port = s.value(QStringLiteral("Outgoing/port")).toInt();
        a.user = s.value(QStringLiteral("Outgoing/login")).toString();
        const QString security = s.value(QStringLiteral("Outgoing/transport_security")).toString();
        a.security = security == QLatin1String("transport")   ? QStringLiteral("tls")
                     : security == QLatin1String("start-tls") ? QStringLiteral("starttls")
                                                              : QStringLiteral("none");
        const QString incoming = s.value(QStringLiteral("Incoming/host")).toString();
        if (!incoming.isEmpty()) {
            const QString in = s.value(QStringLiteral("Incoming/transport_security")).toString();
            a.imap[QStringLiteral("server")] = incoming;
            a.imap[QStringLiteral("security")] =
                in == QLatin1String("start-tls") ? QStringLiteral("starttls")
                : in == QLatin1String("none")    ? QStringLiteral("none")
                                                 : QStringLiteral("tls");
            const int port = s.value(QStringLiteral("Incoming/port")).toInt();
            if (port > 0) {
                a.imap[QStringLiteral("port")] = port;
            }
            const QString login = s.value(QStringLiteral("Incoming/login")).toString();
            if (!login.isEmpty()) {
                a.imap[QStringLiteral("user")] = login;
            }
        }
        static const QRegularExpression address(QStringLiteral("[^<\\s;]+@[^>\\s;]+"));
        auto it = address.globalMatch(
            s.value(QStringLiteral("Account/sender_mailboxes")).toStringList().join(u';'));
        while (it.hasNext()) {
            a.addresses << it.next().captured(0);
        }
        Add(out, Program::Geary, file, a);
    }
}

} // namespace

Places UserPlaces()
{
    return {QDir::homePath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
}

QString ProgramName(Program program)
{
    switch (program) {
    case Program::Thunderbird:
        return QStringLiteral("Thunderbird");
    case Program::Evolution:
        return QStringLiteral("Evolution");
    case Program::KMail:
        return QStringLiteral("KMail");
    case Program::Geary:
        return QStringLiteral("Geary");
    case Program::Msmtp:
        return QStringLiteral("msmtp");
    case Program::Mutt:
        return QStringLiteral("mutt");
    case Program::Git:
        return QStringLiteral("git");
    }
    return {};
}

QString AdviceLabel(Program program)
{
    return QStringLiteral("ImpHow") + ProgramName(program).left(1).toUpper() +
           ProgramName(program).mid(1);
}

QList<Found> Detect(const Places& places)
{
    QList<Found> out;
    Thunderbird(places, out);
    Evolution(places, out);
    KMail(places, out);
    Geary(places, out);
    Msmtp(places, out);
    Mutt(places, out);
    Git(places, out);
    return out;
}

} // namespace MailImport
