// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Why a mail did not go out, in words a user can act on. The mail client reports a cause of
// its own (see OlDeliveries::Mail::cause) and the words of whoever failed: the server's reply
// ("451 4.3.0 try later", "550-5.1.1 ... does not exist"), or its own transport's text
// ("Failed to connect to ... Connection refused", "the TLS handshake failed"). Those words
// stay, shortened, as the detail; in front of them goes one plain sentence chosen from the
// reply code (basic and enhanced, RFC 3463) and the transport's own failures, which says
// what happened and what to do.
namespace DeliveryWords
{

enum class Why {
    Busy,                 // 4xx: the server cannot take it now; tried again by itself
    LoginRefused,         // the password (or token) was refused, or a login is required
    CertificateUntrusted, // the server's certificate is not trusted
    SecureFailed,         // no TLS could be set up (handshake, STARTTLS missing)
    NameNotFound,         // the server's name does not resolve
    ConnectionRefused,    // nothing listens there (or a firewall says no)
    TimedOut,             // no answer in time
    NetworkDown,          // no route, the network is unreachable
    ConnectionLost,       // the connection broke off
    InDoubt,              // sent, never confirmed: not sent again before the long wait
    KeyringLocked,        // the password could not be read from the keyring
    NoPassword,           // none is stored
    NoAccount,            // no account serves the mail
    RecipientUnknown,     // 5.1.x: an address does not exist
    MailboxFull,          // x.2.2
    TooBig,               // x.3.4, x.2.3
    PolicyRefused,        // 5.7.x: the server's rules (sender not allowed, spam)
    RefusedForGood,       // any other 5xx
    GaveUp,               // retried up to the limit
    Other,
};

struct Plain {
    Why why = Why::Other;
    // The words of whoever failed, shortened (one line, the account's name and the
    // transport's own framing taken off when the server's reply is in it); never empty when
    // there were words.
    QString detail;
};

// From the mail client's cause, its text, and whether the mail is undeliverable.
Plain Classify(const QString& cause, const QString& text, bool undeliverable);

// The dictionary label of the sentence for that reason; its %1 is the account's name.
QString Label(Why why);
// The sentence in the display language, the account put in.
QString Sentence(Why why, const QString& account);

// The detail at most this long in a row; the full words are in its tool tip.
constexpr int ShortDetail = 160;
QString Shortened(const QString& detail, int max = ShortDetail);

} // namespace DeliveryWords
