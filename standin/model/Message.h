// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One stored message as an RFC 5322 file: the headers the stand-in knows (From, To, Cc,
// Subject, Date, Message-ID, Deferred-Delivery, X-Message-Class) and a text body. Headers
// it does not know are kept as they are and written back unchanged, so a message put into
// the store by another mail tool survives a save by the stand-in.
//
// A mail that came from outside (SMTP submission, the sendmail command) is kept byte for
// byte: rawBytes() is what the client sent, and a save writes those bytes again as long as
// nothing the stand-in shows (addresses, subject, body) was changed. Every message has an
// envelope: the sender and every recipient a mail server is given. A mail from outside
// keeps the envelope its client gave (Bcc recipients are in it and never in the headers);
// a composed mail derives it from From, To, Cc and Bcc.
//
// What belongs to the store and not to the message sits in a block of "X-Zaft-" header
// lines at the top of the file (envelope, Bcc, the deferred delivery time of a kept mail);
// wireBytes() is the message without that block, as a mail server is to get it:
//
//   X-Zaft-Envelope-From: <ann@example.org>
//   X-Zaft-Envelope-To: <bob@example.org>
//   X-Zaft-Envelope-To: <hidden@example.org>
//   X-Zaft-Raw: kept                  (last line of the block of a kept mail)
//   From: Ann <ann@example.org>       (the client's bytes from here on, unchanged)

#include "MimeParts.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace OlModel
{

struct FileContent;
struct RawFile;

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

// The file a message's bytes are in could not be read (not: they are no message).
class MessageReadError : public MessageFormatError
{
public:
    using MessageFormatError::MessageFormatError;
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
    QList<Address> bcc; // recipients that no header names (kept in the store's own block)
    QString subject;
    QString body;
    QDateTime date;             // invalid: not set
    QDateTime deferredDelivery; // invalid: deliver at once
    QString messageId;

    // Headers the stand-in does not interpret, in their original order (names as written,
    // values unfolded but otherwise raw), and the raw body when its content type is not
    // plain text.
    QList<QPair<QByteArray, QByteArray>> otherHeaders;
    // The item's named properties set by a client (a program's own mark on a mail). They are
    // the store's, never part of the message: kept in the store's own block, so they survive
    // a mail kept byte for byte and never reach a mail server.
    QList<QPair<QString, QString>> userProperties;
    QByteArray rawBody;
    bool rawBodyKept = false;
    // A kept MIME body: body is its plain-text part (empty where it has none), which is
    // what a person edits; bodyEditable is false where a changed text could not be written
    // back (a single part that is not plain text, HTML alone). The attachments are listed;
    // those named in removedAttachments are left out when the message is written. Every
    // other part stays byte for byte.
    bool bodyEditable = true;
    QList<MimeAttachment> attachments;
    QList<QList<int>> removedAttachments;
    // Reads rawBody (of that Content-Type and transfer encoding) into body, bodyEditable
    // and attachments.
    void readParts(const QByteArray& contentType, const QByteArray& transferEncoding);

    bool isMail() const { return messageClass.compare(MailClass, Qt::CaseInsensitive) == 0; }

    // Throws MessageFormatError when the data is not a message (empty, binary, no header
    // block); the text says what is wrong. The store's own block is read and taken off.
    static Message parse(const QByteArray& data);
    // The file as stored: the store's own block, then the message.
    QByteArray serialize() const;

    // ---- mail from outside, envelope
    // A mail as a client handed it over: data is kept byte for byte (line ends included);
    // sender is the envelope sender ("" for the null sender <>), recipients every envelope
    // recipient. Those not named in To or Cc become bcc. Throws MessageFormatError as parse.
    static Message fromRaw(const QByteArray& data, const QString& sender,
                           const QStringList& recipients);
    // A kept mail whose bytes are in a file (a submission spooled as it arrived): only the
    // store's own block at its top (blockSize bytes; 0: none, the envelope is the one given)
    // and the mail's header block are read now; the body stays in the file until something
    // asks for it (loadBody). The file is held open, so it may be renamed or replaced
    // meanwhile. The store may take the file over (takeable()). Throws MessageFormatError
    // as parse does, and when the file cannot be read.
    static Message fromSpool(const QString& file, qint64 blockSize, const QString& sender,
                             const QStringList& recipients);
    // A stored message's file, as parse() reads its bytes; of a kept mail only the store's
    // block and the header block are read now, the body on first need (as fromSpool).
    static Message fromFile(const QString& file);
    // The body of a mail read from a file is read on first need: until then body,
    // rawBody, attachments and bodyEditable are those of an empty body. loadBody reads it
    // (nothing when it is read already); throws MessageFormatError when the file cannot
    // be read.
    bool bodyPending() const { return m_bodyPending; }
    void loadBody();
    // The store's own block at the top of a spooled file, before the mail: the envelope
    // and properties as serialize() writes them for a kept mail whose Bcc are the envelope
    // recipients that To and Cc do not name. Written ahead of the mail as it arrives, it
    // lets the spooled file become the stored file by a rename.
    static QByteArray spoolBlock(const QString& sender, const QStringList& recipients,
                                 const QList<QPair<QString, QString>>& properties);
    // The spooled file the store may take over as this message's file, with the size of
    // the block at its top; empty file when there is none (or the message is no longer
    // written as it came). taken(): the store has it now.
    struct Takeable {
        QString file;
        qint64 blockSize = 0;
    };
    Takeable takeable() const;
    void taken() { m_takeable = false; }
    // What serialize() gives, with the bytes of a mail kept in a file left there (the store
    // copies them file to file).
    FileContent content() const;
    // Whether the message's bytes are kept as they came (and will be written so).
    bool hasRaw() const;
    // The bytes as they came; empty for a composed message.
    QByteArray rawBytes() const;
    qint64 rawBytesSize() const;
    // Envelope sender: the one given by the client, else From's address.
    QString envelopeSender() const;
    // Envelope recipients: the ones given by the client, else the addresses of To, Cc and
    // Bcc (each once, in that order).
    QStringList envelopeRecipients() const;
    // Sets the envelope explicitly (the client's); a composed message does not need it.
    void setEnvelope(const QString& sender, const QStringList& recipients);
    // What to hand to a mail server: the message without the store's own block, with
    // every line end CRLF (a CR or LF alone becomes CRLF). For a kept mail received with CRLF
    // line ends these are its bytes.
    QByteArray wireBytes() const;
    // The name prefix of the store's own header lines.
    static inline const QByteArray InternalPrefix = QByteArrayLiteral("X-Zaft-");

private:
    // What the stand-in shows of a kept mail, as parsed from its bytes: when it still is
    // so, the bytes are written unchanged.
    struct Shown {
        Address from;
        QList<Address> to, cc;
        QString subject, body, messageId, messageClass;
        QList<QList<int>> removedAttachments;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    // The message with its body read (itself when it is read already).
    Message loaded() const;
    // Keeps the bytes as they came: what is shown (from the header block, headRegion),
    // the envelope, and Bcc for the envelope recipients To and Cc do not name.
    void keep(const QByteArray& headRegion, const QString& sender,
              const QStringList& recipients);
    QByteArray rawEol() const;
    // The headers and body as the stand-in writes them; forWire leaves out what is an
    // instruction to the store (the deferred delivery time).
    QByteArray composed(bool forWire) const;
    QByteArray internalBlock(bool kept, const QByteArray& eol) const;

    QByteArray m_raw;
    // A kept mail's bytes in a file instead of m_raw.
    std::shared_ptr<const RawFile> m_file;
    bool m_bodyPending = false;
    bool m_takeable = false; // m_file is a spooled file the store may rename into place
    qint64 m_blockSize = 0;  // of the block at its top
    bool m_rawCrlf = false;
    std::optional<Shown> m_rawShown;
    // The parts of a kept MIME body as read, to write an edited text or removed
    // attachments back into rawBody.
    std::optional<MimeBody> m_mime;
    QByteArray m_mimeType;
    std::optional<QString> m_envelopeSender;
    QStringList m_envelopeRecipients;
};

} // namespace OlModel
