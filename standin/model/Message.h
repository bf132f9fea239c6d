// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One stored message as an RFC 5322 file: the headers the stand-in knows (From, To, Cc,
// Subject, Date, Message-ID, Deferred-Delivery, X-Message-Class) and a text body. Headers
// it does not know are kept as they are and written back unchanged, so a message put into
// the store by another mail tool survives a save by the stand-in.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <stdexcept>

namespace OlModel
{

struct Address {
    QString name;    // display name; equals the address when the message gives none
    QString address; // the mailbox, "user@host"
    bool operator==(const Address&) const = default;
};

// Parses "A <a@x>, b@y, \"Last, First\" <c@z>"; blanks and empty entries are skipped.
QList<Address> parseAddressList(const QString& text);
// The inverse, as a person would type it: "A <a@x>, b@y".
QString formatAddressList(const QList<Address>& list);

class MessageFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Message {
    // The message class of an ordinary mail; any other class is not a mail item.
    static inline const QString MailClass = QStringLiteral("IPM.Note");
    static inline const QString MeetingRequestClass =
        QStringLiteral("IPM.Schedule.Meeting.Request");

    QString messageClass = MailClass;
    Address from;
    QList<Address> to;
    QList<Address> cc;
    QString subject;
    QString body;
    QDateTime date;             // invalid: not set
    QDateTime deferredDelivery; // invalid: deliver at once
    QString messageId;

    // Headers the stand-in does not interpret, in their original order (names as written,
    // values unfolded but otherwise raw), and the raw body when its content type is not
    // plain text.
    QList<QPair<QByteArray, QByteArray>> otherHeaders;
    QByteArray rawBody;
    bool rawBodyKept = false;

    bool isMail() const { return messageClass.compare(MailClass, Qt::CaseInsensitive) == 0; }

    // Throws MessageFormatError when the data is not a message (empty, binary, no header
    // block); the text says what is wrong.
    static Message parse(const QByteArray& data);
    QByteArray serialize() const;
};

} // namespace OlModel
