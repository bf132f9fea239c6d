// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/DeliveryWords.h"

#include "data/mdlDB.h"

#include <QRegularExpression>
#include <QStringList>

namespace DeliveryWords
{

namespace
{

// One row of the reason table: the reason, the dictionary label that Label and Sentence use, and
// the built-in English sentence. Its %1 is where Sentence puts the account's name.
struct Entry {
    Why why;
    const char* label;
    const char* english; // used where the dictionary is older than this program
};

// clang-format off
const Entry Entries[] = {
    {Why::Busy, "WhyBusy", "The server of account “%1” is busy or down; the mail is tried again by itself."},
    {Why::LoginRefused, "WhyLogin", "The server of account “%1” did not accept its login: change the password in Mail accounts."},
    {Why::CertificateUntrusted, "WhyCertificate", "The certificate of the server of account “%1” is not trusted: see Mail accounts."},
    {Why::SecureFailed, "WhySecure", "No secure connection to the server of account “%1” could be made: check its security in Mail accounts."},
    {Why::NameNotFound, "WhyNameNotFound", "Cannot reach the server of account “%1”: its name is not found. Check the name in Mail accounts, or the network."},
    {Why::ConnectionRefused, "WhyConnRefused", "Cannot reach the server of account “%1”: it refused the connection (a wrong port, or the server is down)."},
    {Why::TimedOut, "WhyTimedOut", "Cannot reach the server of account “%1”: it did not answer in time."},
    {Why::NetworkDown, "WhyNetworkDown", "Cannot reach the server of account “%1”: the network is down. The mail goes when it is back."},
    {Why::ConnectionLost, "WhyConnLost", "The connection to the server of account “%1” broke off; the mail is tried again by itself."},
    {Why::InDoubt, "WhyInDoubt", "The server of account “%1” may have the mail but did not confirm it; it is not sent again before a long wait."},
    {Why::KeyringLocked, "WhyKeyring", "The keyring is locked: the password of account “%1” could not be read. Unlock it, then choose Retry now."},
    {Why::NoPassword, "WhyNoPassword", "No password is stored for account “%1”: enter it in Mail accounts."},
    {Why::NoAccount, "WhyNoAccount", "No account is set up to send it: add one in Mail accounts."},
    {Why::RecipientUnknown, "WhyRecipient", "The server refused the mail for good: an address does not exist. Correct it and choose Retry now, or delete the mail."},
    {Why::MailboxFull, "WhyMailboxFull", "A recipient's mailbox is full."},
    {Why::TooBig, "WhyTooBig", "The mail is too large for the server: send it with smaller attachments."},
    {Why::PolicyRefused, "WhyPolicy", "The server refused the mail for good by its rules (the sender is not allowed, or it looks like spam)."},
    {Why::RefusedForGood, "WhyRefused", "The server refused the mail for good."},
    {Why::GaveUp, "WhyGaveUp", "The mail could not be delivered in the time allowed and was given up."},
    {Why::Other, "WhyOther", "The mail client could not send it."},
};
// clang-format on

const Entry& EntryOf(Why why)
{
    // A linear scan that returns the first row whose reason matches, so a reason listed twice only
    // ever gets its first row.
    for (const Entry& e : Entries) {
        if (e.why == why) {
            return e;
        }
    }
    // A reason with no row falls back to the last row. That is Why::Other's only while Other stays
    // last in the table.
    return Entries[std::size(Entries) - 1];
}

// A reply code where the server's words begin: at the start of the text, or after ": " or
// "(" (so a port number in "port 587: ..." is not one), with its enhanced code if it has one.
const QRegularExpression ReplyCode(
    QStringLiteral(R"((?:^|: |\()([2-5]\d\d)(?:[ -]([2-5])\.(\d{1,3})\.(\d{1,3}))?(?=[ -]|$|\)))"));
// The same code again at the start of a multi-line reply's further lines.
const QRegularExpression
    Continuation(QStringLiteral(R"(^\s*[2-5]\d\d[ -](?:[2-5]\.\d{1,3}\.\d{1,3} ?)?)"));
// Matches a client-side prefix such as `account "work": ` anywhere in the words, as long as the
// name holds no quote. Classify removes it before looking for a reply code.
const QRegularExpression AccountPrefix(QStringLiteral(R"(account "[^"]*": )"));

// A case-insensitive substring test that is true as soon as any of the words occurs. For example,
// "Unknown user" matches "unknown". An empty list gives false.
bool Has(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words) {
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// One line: the further lines of a multi-line reply lose their repeated code.
QString OneLine(const QString& text)
{
    // Splits on LF or CRLF and drops empty lines.
    const QStringList lines =
        text.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    QStringList parts;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i).trimmed();
        if (i > 0) {
            // Only the lines after the first lose their leading code, so the first keeps the one
            // that ReplyCode looks for. For example, "550-5.1.1 User\n550 5.1.1 does not exist"
            // becomes "550-5.1.1 User does not exist".
            line.remove(Continuation);
        }
        if (!line.isEmpty()) {
            parts << line;
        }
    }
    // simplified() also collapses runs of whitespace inside a line.
    return parts.join(QLatin1Char(' ')).simplified();
}

// cls is 0 when the reply had no enhanced code, and then the class comes from the basic code's
// hundreds digit. The order of the checks matters. Login, full mailbox and size are tested before
// the class, so "452 4.2.2" reads as MailboxFull although it is temporary. For "550 5.1.1", none
// of the first checks match and the class is 5, so subject 1 gives RecipientUnknown.
Why FromCode(int basic, int cls, int subject, int detail, const QString& text)
{
    const bool enhanced = cls > 0;
    const int klass = enhanced ? cls : basic / 100;
    if (enhanced) {
        if (subject == 7 && (detail == 8 || detail == 9 || detail == 11 || detail == 12 ||
                             (detail == 0 && basic == 530))) {
            return Why::LoginRefused;
        }
        if (subject == 2 && detail == 2) {
            return Why::MailboxFull;
        }
        if ((subject == 3 && detail == 4) || (subject == 2 && detail == 3)) {
            return Why::TooBig;
        }
    }
    // Basic login codes count whatever the class, so "530" without an enhanced code is
    // LoginRefused, not a permanent refusal.
    if (basic == 530 || basic == 534 || basic == 535 || basic == 538) {
        return Why::LoginRefused;
    }
    if (klass == 4) {
        return Why::Busy;
    }
    if (enhanced) {
        if (subject == 1 && (detail == 7 || detail == 8)) {
            return Why::PolicyRefused; // the sender's address, not a recipient's
        }
        if (subject == 1 || (subject == 4 && detail == 1)) {
            return Why::RecipientUnknown;
        }
        if (subject == 7) {
            return Why::PolicyRefused;
        }
        // Any other enhanced code that is not of class 4 ends here.
        return Why::RefusedForGood;
    }
    // Without an enhanced code, only the server's words can tell a missing recipient from another
    // refusal.
    if ((basic == 550 || basic == 551 || basic == 553) &&
        Has(text, {"unknown", "no such", "does not exist", "doesn't exist", "not found",
                   "invalid recipient", "mailbox unavailable"})) {
        return Why::RecipientUnknown;
    }
    // For 552 without an enhanced code, the words choose between a mail that is too large and a
    // full mailbox. Words naming neither give MailboxFull.
    if (basic == 552) {
        return Has(text, {"size", "too large", "too big", "too long"}) ? Why::TooBig
                                                                       : Why::MailboxFull;
    }
    if (Has(text, {"spam", "policy", "blocked", "blacklist", "denied", "not permitted"})) {
        return Why::PolicyRefused;
    }
    return Why::RefusedForGood;
}

// The transport's own failures, from its words (and libcurl's, for the IMAP transfer).
Why FromTransport(const QString& text)
{
    // The first group that matches wins, so order decides overlapping texts. "TLS certificate
    // expired" gives CertificateUntrusted, because "certificate" is tested before "tls". "TLS
    // handshake timed out" gives SecureFailed, because "tls" comes before "timed out".
    if (Has(text, {"cannot find the server", "resolve", "name or service not known",
                   "name resolution", "no address associated", "host not found"})) {
        return Why::NameNotFound;
    }
    if (Has(text, {"network is unreachable", "no route to host", "network is down"})) {
        return Why::NetworkDown;
    }
    if (Has(text, {"connection refused", "couldn't connect to server"})) {
        return Why::ConnectionRefused;
    }
    if (Has(text, {"certificate"})) {
        return Why::CertificateUntrusted;
    }
    if (Has(text, {"refused the user name or password", "refused the token", "login denied",
                   "does not offer auth", "no way to log in"})) {
        return Why::LoginRefused;
    }
    if (Has(text, {"tls", "ssl", "handshake"})) {
        return Why::SecureFailed;
    }
    if (Has(text, {"did not answer within", "timed out", "timeout"})) {
        return Why::TimedOut;
    }
    if (Has(text, {"connection was closed", "connection reset", "broken pipe",
                   "connection to the server failed", "connection ended"})) {
        return Why::ConnectionLost;
    }
    return Why::Other;
}

} // namespace

Plain Classify(const QString& cause, const QString& text, bool undeliverable)
{
    Plain p;
    // The account prefix and the code are looked for in the cleaned single line, but the password
    // check below reads the raw text.
    QString words = OneLine(text);
    // The sentence names the account; the words need not again.
    words.remove(AccountPrefix);
    const QRegularExpressionMatch code = ReplyCode.match(words);
    p.detail = words;
    if (code.hasMatch()) {
        // The server's own words from their code on: what was framed around them ("the
        // server cannot take the mail now: ") is what the sentence says.
        qsizetype from = code.capturedStart(1);
        // The detail starts at the code and drops the framing in front of it. For example, "the
        // server cannot take the mail now: 451 4.3.0 try later" gives "451 4.3.0 try later".
        QString server = words.mid(from);
        // A code that opened a parenthesis, as in "failed (550 5.1.1 no such user)", also loses
        // the closing one.
        if (from > 0 && words.at(from - 1) == u'(' && server.endsWith(u')')) {
            server.chop(1);
        }
        p.detail = server.trimmed();
    }

    // The client's own cause comes before anything the words say. Only "password" still reads the
    // text, to tell a missing password from a locked keyring.
    if (cause == QLatin1String("password")) {
        p.why = Has(text, {"no password is stored"}) ? Why::NoPassword : Why::KeyringLocked;
    } else if (cause == QLatin1String("account")) {
        p.why = Why::NoAccount;
    } else if (cause == QLatin1String("certificate")) {
        p.why = Why::CertificateUntrusted;
    } else if (cause == QLatin1String("auth")) {
        p.why = Why::LoginRefused;
    } else if (undeliverable && Has(words, {"not delivered within"})) {
        p.why = Why::GaveUp;
    } else if (words.startsWith(QLatin1String("in doubt"), Qt::CaseInsensitive)) {
        p.why = Why::InDoubt;
        // Here the detail keeps the full words, not the part from a code on.
        p.detail = words; // its words say until when
    } else if (code.hasMatch()) {
        // Groups 2 to 4 are empty when the reply has no enhanced code, and QString::toInt gives 0
        // for them. That 0 in cls is what FromCode reads as "not enhanced".
        p.why = FromCode(code.captured(1).toInt(), code.captured(2).toInt(),
                         code.captured(3).toInt(), code.captured(4).toInt(), p.detail);
    } else {
        p.why = FromTransport(words);
        // With a "network" cause, words that no transport pattern knows still read as a broken
        // connection rather than Other.
        if (p.why == Why::Other && cause == QLatin1String("network")) {
            p.why = Why::ConnectionLost;
        }
    }
    return p;
}

QString Label(Why why)
{
    // Goes through EntryOf, so a reason with no row gives the last row's label.
    return QString::fromLatin1(EntryOf(why).label);
}

QString Sentence(Why why, const QString& account)
{
    const Entry& e = EntryOf(why);
    // When the lookup gives an empty text, the built-in English sentence is used instead.
    QString text = mdlDB::WordOrEmpty(QString::fromLatin1(e.label));
    if (text.isEmpty()) {
        text = QString::fromUtf8(e.english);
    }
    // Isolated, so that a name written right to left keeps its place in the sentence.
    return text.replace(QStringLiteral("%1"), QChar(0x2068) + account + QChar(0x2069));
}

// Keeps max - 1 characters, trims them and adds an ellipsis. With max 160 and 200 characters of
// detail, that is at most 159 characters plus "…", so never more than 160. Trailing spaces cut by
// the trim can make it shorter still.
QString Shortened(const QString& detail, int max)
{
    if (detail.size() <= max) {
        return detail;
    }
    return detail.left(max - 1).trimmed() + QChar(0x2026);
}

} // namespace DeliveryWords
