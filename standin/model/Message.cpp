// SPDX-License-Identifier: GPL-3.0-or-later
#include "Message.h"
#include "MaildirStore.h"
#include "MimeHeaders.h"
#include "MimeParts.h"

#include <QFile>

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OlModel
{

namespace
{

using MimeCodec::decodeCharset;
using MimeCodec::decodeHeaderText;
using MimeCodec::decodeQuotedPrintable;
using MimeCodec::parameter;

bool isAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 126 || (c.unicode() < 32 && c != u'\t'))
            return false;
    return true;
}

// RFC 2047 "B" encoded words, each at most 75 characters, split on character boundaries.
QByteArray encodeWords(const QString& text)
{
    // Encoded words are collected in out. Each one after the first starts on a folded continuation
    // line ("\n "), so every header line stays short. Empty text yields an empty result.
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Each character is taken whole. A surrogate pair is two UTF-16 units read together, so a
    // four-byte UTF-8 sequence is never split across two encoded words.
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString one = text.mid(i, text.at(i).isHighSurrogate() ? 2 : 1);
        if (one.size() == 2)
            ++i;
        QByteArray bytes = one.toUtf8();
        // 45 bytes of UTF-8 become 60 base64 characters. Adding the 10 of "=?UTF-8?B?" and the 2
        // of "?=" gives 72, which stays under the 75-character limit per word.
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray encodeHeaderText(const QString& text)
{
    // Text of printable ASCII and tabs is written unchanged. Anything else, even a single accented
    // letter, turns the whole value into encoded words.
    return isAscii(text) ? text.toUtf8() : encodeWords(text);
}

} // namespace

namespace MimeCodec
{
// Labels that are empty, "utf-8", "utf8" or "us-ascii" (after trimming and lower-casing) decode as
// UTF-8. Other labels go to QStringDecoder. A label it does not know falls back to Latin-1, so
// every byte still yields one character.
QString decodeCharset(const QByteArray& bytes, const QByteArray& charset)
{
    QByteArray cs = charset.trimmed().toLower();
    if (cs.isEmpty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii")
        return QString::fromUtf8(bytes);
    QStringDecoder dec(cs.constData());
    if (!dec.isValid())
        return QString::fromLatin1(bytes);
    return dec.decode(bytes);
}

QByteArray decodeQuotedPrintable(const QByteArray& in, bool header)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        char c = in.at(i);
        // In header mode (RFC 2047 "Q"), an underscore stands for a space. In body mode it is
        // copied as is.
        if (header && c == '_') {
            out += ' ';
        } else if (c == '=') {
            // An "=" directly before LF or CRLF is a soft line break: both it and the line break
            // are dropped, which joins the two lines.
            if (in.mid(i + 1, 1) == "\n") { // soft line break
                ++i;
                continue;
            }
            if (in.mid(i + 1, 2) == "\r\n") {
                i += 2;
                continue;
            }
            bool ok = false;
            const QByteArray hex = in.mid(i + 1, 2);
            int v = hex.toInt(&ok, 16);
            // Only two hex digits after "=" make a byte; for example "=41" gives 'A' and skips the
            // digits. A lone "=" or "=Z" is copied literally.
            if (ok && hex.size() == 2) {
                out += char(v);
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Decodes RFC 2047 encoded words; blanks between two encoded words are dropped.
QString decodeHeaderText(const QByteArray& raw)
{
    QString out;
    qsizetype i = 0;
    bool lastWasEncoded = false;
    QString pendingBlank;
    // Each pass finds the next "=?charset?e?text?=". It copies the text before that word, then
    // decodes the word.
    while (i < raw.size()) {
        qsizetype start = raw.indexOf("=?", i);
        if (start < 0) {
            out += pendingBlank + QString::fromUtf8(raw.mid(i));
            break;
        }
        qsizetype q1 = raw.indexOf('?', start + 2);
        qsizetype q2 = q1 < 0 ? -1 : raw.indexOf('?', q1 + 1);
        qsizetype end = q2 < 0 ? -1 : raw.indexOf("?=", q2 + 1);
        // The encoding must be exactly one character between the second and third question marks.
        // Any malformed or unterminated word stops decoding, and the rest is copied as UTF-8.
        if (q1 < 0 || q2 != q1 + 2 || end < 0) {
            out += pendingBlank + QString::fromUtf8(raw.mid(i));
            break;
        }
        QByteArray between = raw.mid(i, start - i);
        // The gap between two encoded words is dropped only when it is blank. "=?UTF-8?Q?a?=
        // =?UTF-8?Q?b?=" gives "ab", while ordinary text before a word is kept.
        if (!(lastWasEncoded && between.trimmed().isEmpty()))
            out += QString::fromUtf8(between);
        QByteArray charset = raw.mid(start + 2, q1 - start - 2);
        // A language suffix is cut off, so "utf-8*en" is looked up as "utf-8".
        if (qsizetype star = charset.indexOf('*'); star >= 0) // RFC 2231 language
            charset.truncate(star);
        // Setting bit 0x20 lower-cases the letter, so "B" and "b" both select base64. Any other
        // letter is read as quoted-printable.
        char enc = char(raw.at(q1 + 1) | 0x20);
        QByteArray text = raw.mid(q2 + 1, end - q2 - 1);
        QByteArray bytes =
            enc == 'b' ? QByteArray::fromBase64(text) : decodeQuotedPrintable(text, true);
        out += decodeCharset(bytes, charset);
        lastWasEncoded = true;
        i = end + 2;
    }
    return out;
}
} // namespace MimeCodec

namespace
{

// Trims the text. A double-quoted string loses its outer quotes and has its backslash escapes
// resolved; for example "\"A \\\"B\\\"\"" becomes A "B". Unquoted text is returned trimmed only.
QString unquote(QString s)
{
    s = s.trimmed();
    if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"')) {
        s = s.mid(1, s.size() - 2);
        QString out;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s.at(i) == u'\\' && i + 1 < s.size())
                ++i;
            out += s.at(i);
        }
        return out;
    }
    return s;
}

// The name is left out when it is empty or equal to the address, which is the default
// parseAddressHeader fills in. A non-ASCII name becomes encoded words. A name with RFC 5322
// specials is quoted with backslash and quote escaped, so Doe, Jane is written "Doe, Jane"
// <address>.
QByteArray formatAddress(const Address& a)
{
    if (a.name.isEmpty() || a.name == a.address)
        return a.address.toUtf8();
    QByteArray name;
    if (!isAscii(a.name)) {
        name = encodeWords(a.name);
    } else if (a.name.contains(QRegularExpression(QStringLiteral("[()<>\\[\\]:;@\\\\,.\"]")))) {
        QString q = a.name;
        q.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        name = "\"" + q.toUtf8() + "\"";
    } else {
        name = a.name.toUtf8();
    }
    return name + " <" + a.address.toUtf8() + ">";
}

QByteArray formatAddressHeader(const QList<Address>& list)
{
    QByteArray out;
    // Starts at 4 for the "To: " or "Cc: " prefix before the value. After a fold it restarts at 1
    // for the leading space.
    int lineLen = 4;
    for (const Address& a : list) {
        QByteArray one = formatAddress(a);
        if (!out.isEmpty()) {
            out += ",";
            // For example, at column 60 a 20-byte address would reach 80, past 76. So the comma
            // ends the line and the address goes on a continuation line.
            if (lineLen + one.size() > 76) {
                out += "\n ";
                lineLen = 1;
            } else {
                out += " ";
                lineLen += 2;
            }
        }
        out += one;
        lineLen += int(one.size());
    }
    return out;
}

// Splits at commas that are outside quotes, angle brackets and comments.
QStringList splitAddresses(const QString& text)
{
    QStringList parts;
    QString cur;
    bool quoted = false;
    // Bracket depths are counted so that commas inside "<...>" or a "(...)" comment do not split.
    // Stray closers are clamped at zero.
    int angle = 0, paren = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (quoted) {
            // Inside quotes, a backslash and the character after it are both kept, so an escaped
            // quote does not end the quoted part.
            if (c == u'\\' && i + 1 < text.size()) {
                cur += c;
                c = text.at(++i);
            } else if (c == u'"') {
                quoted = false;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'<') {
            ++angle;
        } else if (c == u'>') {
            angle = qMax(0, angle - 1);
        } else if (c == u'(') {
            ++paren;
        } else if (c == u')') {
            paren = qMax(0, paren - 1);
        } else if ((c == u',' || c == u';') && angle == 0 && paren == 0) {
            // The comma or semicolon itself is not kept in either part. Empty text still yields
            // one empty part, which the callers skip.
            parts << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    parts << cur;
    return parts;
}

QList<Address> parseAddressHeader(const QByteArray& raw)
{
    // Encoded words are decoded per address so that a comma inside one cannot split it.
    QList<Address> out;
    for (const QString& part : splitAddresses(QString::fromUtf8(raw))) {
        QString p = part.trimmed();
        if (p.isEmpty())
            continue;
        Address a;
        // The last "<...>" pair is the address. The text before it is the display name, unquoted
        // first and then decoded, so a quoted "Doe, J" keeps its comma.
        qsizetype lt = p.lastIndexOf(u'<');
        qsizetype gt = p.lastIndexOf(u'>');
        if (lt >= 0 && gt > lt) {
            a.address = p.mid(lt + 1, gt - lt - 1).trimmed();
            a.name = decodeHeaderText(unquote(p.left(lt)).toUtf8()).trimmed();
        } else {
            // Without angle brackets, a parenthesised comment supplies the name. "x (Jane)" gives
            // the address x and the name Jane.
            qsizetype lp = p.indexOf(u'(');
            qsizetype rp = p.lastIndexOf(u')');
            if (lp >= 0 && rp > lp) {
                a.name = decodeHeaderText(p.mid(lp + 1, rp - lp - 1).toUtf8()).trimmed();
                p = (p.left(lp) + p.mid(rp + 1)).trimmed();
            }
            a.address = p;
        }
        // A name that comes out empty takes the address, so the writers print such an entry as a
        // bare address.
        if (a.name.isEmpty())
            a.name = a.address;
        out << a;
    }
    return out;
}

} // namespace

namespace MimeCodec
{
// Looks only at the parts after the first ';'. The caller must pass the name in lower case,
// because only the header side is lower-cased. The first match wins, and one pair of surrounding
// quotes is removed. For example, charset="utf-8" gives utf-8. A missing parameter gives an empty
// array, which decodeCharset reads as UTF-8.
QByteArray parameter(const QByteArray& headerValue, const QByteArray& name)
{
    for (QByteArray part : headerValue.split(';').mid(1)) {
        part = part.trimmed();
        qsizetype eq = part.indexOf('=');
        if (eq > 0 && part.left(eq).trimmed().toLower() == name) {
            QByteArray v = part.mid(eq + 1).trimmed();
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return {};
}
} // namespace MimeCodec

namespace
{

// Writes the date in RFC 2822 form. Callers write it only for a valid date.
QString formatDate(const QDateTime& dt)
{
    return dt.toString(Qt::RFC2822Date);
}

QDateTime parseDate(const QByteArray& raw)
{
    QString s = QString::fromLatin1(raw).trimmed();
    // Some writers append a zone comment, e.g. "+0000 (UTC)".
    if (qsizetype c = s.indexOf(u'('); c > 0)
        s = s.left(c).trimmed();
    // Text that does not parse gives an invalid QDateTime. It is still stored, and composed()
    // leaves the Date header out for it.
    return QDateTime::fromString(s, Qt::RFC2822Date);
}

} // namespace

QList<Address> parseAddressList(const QString& text)
{
    // Typed or passed-in text: a line break or other control character in it is a space,
    // so that no part of a recipient can be written out as a header line of its own.
    QString flat = text;
    // Tab, CR, LF and DEL all become spaces before the text is parsed as a header value.
    for (QChar& c : flat)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    return parseAddressHeader(flat.toUtf8());
}

// Gives text for display and editing: "name <address>" joined by ", ". Unlike formatAddress, the
// name is neither quoted nor encoded.
QString formatAddressList(const QList<Address>& list)
{
    QStringList parts;
    for (const Address& a : list)
        parts << ((a.name.isEmpty() || a.name == a.address)
                      ? a.address
                      : QStringLiteral("%1 <%2>").arg(a.name, a.address));
    return parts.join(QStringLiteral(", "));
}

namespace
{

// The message alone, without the store's own block.
Message parseMessage(const QByteArray& input)
{
    // Input of only whitespace is refused before any parsing.
    if (input.trimmed().isEmpty())
        throw MessageFormatError("the file is empty");
    QByteArray data = input;
    // With CRLF turned into LF, a single "\n\n" search finds the end of the headers in either
    // style.
    data.replace("\r\n", "\n");

    // Without an empty line, the whole input is header lines and the body is empty.
    qsizetype headerEnd = data.indexOf("\n\n");
    QByteArray head = headerEnd < 0 ? data : data.left(headerEnd);
    QByteArray body = headerEnd < 0 ? QByteArray() : data.mid(headerEnd + 2);
    if (head.contains('\0'))
        throw MessageFormatError("the header block contains binary data");

    // Unfold and split into (name, value) pairs.
    QList<QPair<QByteArray, QByteArray>> headers;
    int lineNo = 0;
    for (const QByteArray& line : head.split('\n')) {
        ++lineNo;
        // A line starting with a space or tab continues the previous header and is joined with one
        // space. Such a line before any header is an error.
        if (!line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
            if (headers.isEmpty())
                throw MessageFormatError("line 1 is not a header line");
            headers.last().second += ' ' + line.trimmed();
            continue;
        }
        // An mbox separator is skipped only as the very first line.
        if (lineNo == 1 && line.startsWith("From ")) // mbox separator line
            continue;
        qsizetype colon = line.indexOf(':');
        bool ok = colon > 0;
        // The name must be non-empty and made only of printable ASCII other than space. A line
        // such as "hello world" with no colon throws, and the error quotes its first 40 bytes.
        for (qsizetype i = 0; ok && i < colon; ++i)
            ok = line.at(i) > 32 && line.at(i) < 127;
        if (!ok)
            throw MessageFormatError(QStringLiteral("line %1 is not a header line (\"%2\")")
                                         .arg(lineNo)
                                         .arg(QString::fromUtf8(line.left(40)))
                                         .toStdString());
        headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    Message m;
    // The class is cleared so that a missing X-Message-Class can be told apart and defaulted to
    // MailClass below.
    m.messageClass.clear();
    QByteArray contentType, transferEncoding, mimeVersion;
    // Repeated To and Cc headers add up. For From, Subject and Date the last header wins, and From
    // keeps only its first address. Unknown headers keep their order and spelling in otherHeaders.
    for (const auto& [name, value] : headers) {
        const QByteArray key = name.toLower();
        if (key == "from") {
            auto list = parseAddressHeader(value);
            if (!list.isEmpty())
                m.from = list.first();
        } else if (key == "to") {
            m.to += parseAddressHeader(value);
        } else if (key == "cc") {
            m.cc += parseAddressHeader(value);
        } else if (key == "subject") {
            m.subject = decodeHeaderText(value);
        } else if (key == "date") {
            m.date = parseDate(value);
        } else if (key == "message-id") {
            m.messageId = QString::fromUtf8(value);
        } else if (key == "deferred-delivery") {
            m.deferredDelivery = parseDate(value);
        } else if (key == "x-message-class") {
            m.messageClass = QString::fromUtf8(value).trimmed();
        } else if (key == "content-type") {
            contentType = value;
        } else if (key == "content-transfer-encoding") {
            transferEncoding = value;
        } else if (key == "mime-version") {
            mimeVersion = value;
        } else {
            m.otherHeaders.append({name, value});
        }
    }
    if (m.messageClass.isEmpty())
        m.messageClass = Message::MailClass;

    // The media type is the part of Content-Type before the first ';', lower-cased. A missing
    // header counts as text/plain.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type.isEmpty() || type == "text/plain") {
        const QByteArray cte = transferEncoding.trimmed().toLower();
        QByteArray bytes = body;
        if (cte == "base64")
            bytes = QByteArray::fromBase64(body);
        else if (cte == "quoted-printable")
            bytes = decodeQuotedPrintable(body, false);
        // The file ends its last line; that final line break is not part of the text.
        if (cte != "base64" && bytes.endsWith('\n'))
            bytes.chop(1);
        m.body = decodeCharset(bytes, parameter(contentType, "charset"));
    } else {
        // Multipart and other content: kept byte for byte; the body text is shown raw.
        m.rawBodyKept = true;
        // The MIME headers were taken out of the loop above. They are added back to otherHeaders
        // so that composed() writes them again with the untouched body.
        m.rawBody = body;
        m.readParts(contentType, transferEncoding);
        if (!mimeVersion.isEmpty())
            m.otherHeaders.append({"MIME-Version", mimeVersion});
        m.otherHeaders.append({"Content-Type", contentType});
        if (!transferEncoding.isEmpty())
            m.otherHeaders.append({"Content-Transfer-Encoding", transferEncoding});
    }
    return m;
}

// Every line end, CRLF, a CR alone or an LF alone, becomes CRLF.
QByteArray toCrlf(const QByteArray& in)
{
    bool bare = false;
    for (qsizetype i = 0; i < in.size() && !bare; ++i) {
        // A CR consumes a following LF as one pair. Any CR without an LF, or any LF without a CR,
        // marks the input as needing conversion.
        if (in.at(i) == '\r')
            bare = i + 1 == in.size() || in.at(++i) != '\n';
        else
            bare = in.at(i) == '\n';
    }
    if (!bare)
        return in; // the usual case, kept without a copy
    QByteArray out;
    // Leaves about one extra byte per 32 for added CRs. For example, "a\nb" and "a\rb" both become
    // "a\r\nb".
    out.reserve(in.size() + in.size() / 32);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < in.size() && in.at(i + 1) == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Judged by the first LF only. No LF at all, or an LF as the first byte, counts as LF style.
bool endsLinesWithCrlf(const QByteArray& data)
{
    const qsizetype nl = data.indexOf('\n');
    return nl > 0 && data.at(nl - 1) == '\r';
}

QByteArray angle(const QString& address)
{
    return '<' + address.toUtf8() + '>';
}

QString unangle(const QByteArray& value)
{
    QByteArray v = value.trimmed();
    if (v.startsWith('<') && v.endsWith('>'))
        v = v.mid(1, v.size() - 2);
    return QString::fromUtf8(v);
}

// Where the header lines of a mail end (after the line break of the last one); -1 when
// no empty line follows them (all of it is header lines).
qsizetype headerLinesEnd(const QByteArray& raw)
{
    // Takes the earlier of "\n\r\n" and "\n\n". For "A: b\n\nbody" this gives 5, and for "A:
    // b\r\n\r\nbody" it gives 6: just after the last header's line break.
    qsizetype end = raw.indexOf("\n\r\n");
    const qsizetype lf = raw.indexOf("\n\n");
    if (end < 0 || (lf >= 0 && lf < end))
        end = lf;
    return end < 0 ? -1 : end + 1;
}

// The same with the empty line after them.
qsizetype headerRegionEnd(const QByteArray& raw)
{
    const qsizetype end = headerLinesEnd(raw);
    // Adds the length of the empty line, so the result is where the body starts. In the CRLF
    // example, position 6 holds '\r', so the result is 8.
    return end < 0 ? -1 : end + (raw.at(end) == '\r' ? 2 : 1);
}

// What the stand-in shows of a kept mail is read as mail programs read it; what GMime
// cannot read keeps the simple reading.
void readKept(Message& m, const QByteArray& raw)
{
    // The header block alone: what is shown comes from the headers, and GMime would
    // otherwise build every MIME part of the body (a crafted mail of 100,000 nested parts
    // took seconds).
    const qsizetype end = headerLinesEnd(raw);
    // When readShownHeaders fails, the values parseMessage already set stay in place.
    const ShownHeaders h = readShownHeaders(end < 0 ? raw : raw.left(end));
    if (!h.ok)
        return;
    // From and Subject are replaced only when present. To and Cc are always replaced, possibly
    // with empty lists.
    if (h.from)
        m.from = *h.from;
    m.to = h.to;
    m.cc = h.cc;
    if (h.subject)
        m.subject = *h.subject;
}

// The envelope recipients that To and Cc do not name: a kept mail's Bcc.
QList<Address> unnamedRecipients(const QList<Address>& to, const QList<Address>& cc,
                                 const QStringList& recipients)
{
    // Addresses are compared without regard to case. A recipient listed twice is added once. Each
    // result uses the address as its name, so it is written bare. For example, To A with
    // recipients a, b, B gives [b].
    QSet<QString> named;
    for (const Address& a : to + cc)
        named.insert(a.address.toLower());
    QList<Address> out;
    for (const QString& r : recipients) {
        if (!named.contains(r.toLower())) {
            named.insert(r.toLower());
            out << Address{r, r};
        }
    }
    return out;
}

// The store's own block at the top of input: its lines (names lower case, without the
// prefix) and where the message begins. It ends after "X-Zaft-Raw" for a kept mail, so the
// client's own header lines, whatever their names, are never read as it.
qsizetype readOwnBlock(const QByteArray& input, QList<QPair<QByteArray, QByteArray>>* own,
                       bool* kept)
{
    *kept = false;
    // Reads lines only while each starts with InternalPrefix (in any case) followed by a non-empty
    // name and a colon. The first other line, or a last line without a line break, ends the block.
    // The result is the offset of the first byte after the block.
    qsizetype pos = 0;
    while (!*kept && pos < input.size()) {
        const qsizetype nl = input.indexOf('\n', pos);
        if (nl < 0)
            break;
        QByteArray line = input.mid(pos, nl - pos);
        // A trailing CR is dropped, so the block can be read in either line-ending style.
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= Message::InternalPrefix.size() ||
            line.left(Message::InternalPrefix.size())
                    .compare(Message::InternalPrefix, Qt::CaseInsensitive) != 0)
            break;
        const QByteArray name = line.mid(Message::InternalPrefix.size(),
                                         colon - Message::InternalPrefix.size())
                                    .trimmed()
                                    .toLower();
        own->append({name, line.mid(colon + 1).trimmed()});
        *kept = name == "raw";
        // The block ends after the Raw line. The next line is then the client's, even if it
        // carries the prefix.
        pos = nl + 1;
    }
    return pos;
}

// The store's own lines, in the order a reader expects them.
struct OwnBlock {
    // Written as Envelope-From in angle brackets. Without a value there is no line, and
    // envelopeSender() falls back to From.
    std::optional<QString> sender;
    QStringList recipients;
    // A Bcc line is written only when this holds a non-empty list.
    std::optional<QList<Address>> bcc; // none: no Bcc line
    QList<QPair<QString, QString>> properties;
    // Written here only for a kept mail. Otherwise composed() puts Deferred-Delivery into the
    // message headers.
    QDateTime deferredDelivery;
    bool kept = false;

    // The Raw line is written last, because readOwnBlock stops reading the block right after it.
    QByteArray write(const QByteArray& eol) const
    {
        QByteArray out;
        auto line = [&](const QByteArray& name, const QByteArray& value) {
            // Values are one line each: a line break cannot come in from an address.
            QByteArray v = value;
            // CR and LF in a value become spaces, so a value can never end the line early and add
            // a block line of its own.
            v.replace('\r', ' ').replace('\n', ' ');
            out += Message::InternalPrefix + name + ": " + v + eol;
        };
        if (sender)
            line("Envelope-From", angle(*sender));
        for (const QString& r : recipients)
            line("Envelope-To", angle(r));
        if (bcc && !bcc->isEmpty()) {
            QByteArrayList parts;
            for (const Address& a : *bcc)
                parts << formatAddress(a);
            line("Bcc", parts.join(", "));
        }
        for (const auto& [name, value] : properties)
            line("Property-" + name.toUtf8(), value.toUtf8());
        if (kept) {
            if (deferredDelivery.isValid())
                line("Deferred-Delivery", formatDate(deferredDelivery).toLatin1());
            line("Raw", "kept");
        }
        return out;
    }
};

} // namespace

// A kept mail's bytes in a file, held open: the descriptor follows the file through a
// rename into a folder and keeps the bytes readable when the file is replaced.
struct RawFile {
    // Used in error messages and handed out by takeable().
    QString path; // where it was opened
    int fd = -1;
    // The length of the store's block at the start of the file.
    qint64 offset = 0; // where the client's bytes begin
    // The length of the client's bytes from offset to the end of the file, as measured when the
    // file was opened.
    qint64 size = 0;
    // Each RawFile owns its descriptor. fromSpool creates it through std::make_shared, so Message
    // copies share one RawFile, and the descriptor closes with the last of them.
    ~RawFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Reads at absolute offsets with pread, so no shared file position is moved. Short reads are
    // continued and EINTR is retried. A length of 0 returns an empty array.
    QByteArray read(qint64 from, qint64 length) const
    {
        QByteArray out(length, Qt::Uninitialized);
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, out.data() + done, size_t(length - done), from + done);
            if (n < 0 && errno == EINTR)
                continue;
            // A read that returns 0 before length bytes means the file has shrunk since it was
            // opened.
            if (n <= 0)
                throw MessageReadError(
                    QStringLiteral("cannot read %1: %2")
                        .arg(path, n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                         : QStringLiteral("the file is shorter than it was"))
                        .toStdString());
            done += n;
        }
        return out;
    }
};

namespace
{

void applyOwnBlock(Message& m, const QList<QPair<QByteArray, QByteArray>>& own,
                   std::optional<QString>* sender, QStringList* recipients, bool* bccLine)
{
    *bccLine = false;
    // Envelope-From overwrites, Envelope-To appends in order, and Bcc lines add to m.bcc and set
    // the flag. Names are already lower case, so property names come back lower-cased. Unknown
    // names, such as raw, are ignored.
    for (const auto& [name, value] : own) {
        if (name == "envelope-from") {
            *sender = unangle(value);
        } else if (name == "envelope-to") {
            *recipients << unangle(value);
        } else if (name == "bcc") {
            *bccLine = true;
            m.bcc += parseAddressHeader(value);
        } else if (name == "deferred-delivery") {
            m.deferredDelivery = parseDate(value);
        } else if (name.startsWith("property-") && name.size() > 9) {
            m.userProperties.append({QString::fromUtf8(name.mid(9)), QString::fromUtf8(value)});
        }
    }
}

} // namespace

// The order matters. Shown headers are read first, then class and deferral are reset, and only
// then is the shown snapshot taken. hasRaw() compares against that snapshot, so any later edit to
// a shown field stops the raw bytes from being used.
void Message::keep(const QByteArray& headRegion, const QString& sender,
                   const QStringList& recipients)
{
    readKept(*this, headRegion);
    messageClass = MailClass;
    // The client's own Deferred-Delivery header is no instruction to this store.
    deferredDelivery = QDateTime();
    m_rawShown = shown();
    setEnvelope(sender, recipients);
    // Any envelope recipient that To and Cc do not name becomes Bcc.
    bcc = unnamedRecipients(to, cc, recipients);
    m_rawCrlf = endsLinesWithCrlf(headRegion);
}

Message Message::parse(const QByteArray& input)
{
    QList<QPair<QByteArray, QByteArray>> own;
    bool kept = false;
    // The store's block comes off first. Everything after it is the message as its writer wrote
    // it.
    const qsizetype pos = readOwnBlock(input, &own, &kept);
    const QByteArray data = input.mid(pos);
    Message m = parseMessage(data);
    std::optional<QString> sender;
    QStringList recipients;
    bool bccLine = false;
    if (kept) {
        m.keep(data, QString(), {});
        m.m_raw = data;
        // Bcc is cleared so that it comes only from the block's Bcc lines or from the envelope
        // below, not from the mail's own headers.
        m.bcc.clear();
    }
    // Runs after keep(), so the block's envelope replaces the empty one keep() set.
    applyOwnBlock(m, own, &sender, &recipients, &bccLine);
    m.m_envelopeSender = sender;
    m.m_envelopeRecipients = recipients;
    // A kept mail names its Bcc only where they are not simply the envelope recipients
    // that To and Cc leave out (a spooled submission's block is written before its headers
    // are read).
    if (kept && !bccLine)
        m.bcc = unnamedRecipients(m.to, m.cc, recipients);
    return m;
}

// Keeps the given bytes in memory as the raw mail, with the given envelope.
Message Message::fromRaw(const QByteArray& data, const QString& sender,
                         const QStringList& recipients)
{
    Message m = parseMessage(data);
    m.keep(data, sender, recipients);
    m.m_raw = data;
    return m;
}

Message Message::fromSpool(const QString& file, qint64 blockSize, const QString& sender,
                           const QStringList& recipients)
{
    auto raw = std::make_shared<RawFile>();
    raw->path = file;
    raw->fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {
    };
    // The file must be at least blockSize bytes long. Otherwise there are no client bytes to read.
    if (raw->fd < 0 || ::fstat(raw->fd, &st) != 0 || st.st_size < blockSize)
        throw MessageReadError(QStringLiteral("cannot read %1: %2")
                                   .arg(file, QString::fromLocal8Bit(std::strerror(errno)))
                                   .toStdString());
    raw->offset = blockSize;
    raw->size = st.st_size - blockSize;
    // The header block and the empty line after it, read a piece at a time.
    constexpr qint64 Piece = 64 * 1024;
    QByteArray head;
    qsizetype regionEnd = -1;
    // Reads 64 KiB pieces until the header region's end turns up or the whole file has been read.
    // For example, a 100 KiB header block takes two reads.
    while (regionEnd < 0 && head.size() < raw->size) {
        head += raw->read(raw->offset + head.size(), qMin(Piece, raw->size - head.size()));
        regionEnd = headerRegionEnd(head);
    }
    if (regionEnd >= 0)
        head.truncate(regionEnd);
    // Only the header region is parsed here. The body stays on disk until loadBody().
    Message m = parseMessage(head);
    m.keep(head, sender, recipients);
    // With no block, the sender and recipients passed to keep() remain the envelope.
    if (blockSize > 0) { // read as parse() reads it
        QList<QPair<QByteArray, QByteArray>> own;
        bool kept = false;
        readOwnBlock(raw->read(0, blockSize), &own, &kept);
        std::optional<QString> s;
        QStringList r;
        bool bccLine = false;
        m.bcc.clear();
        applyOwnBlock(m, own, &s, &r, &bccLine);
        m.m_envelopeSender = s;
        m.m_envelopeRecipients = r;
        if (!bccLine)
            m.bcc = unnamedRecipients(m.to, m.cc, r);
    }
    m.m_file = raw;
    // The body is pending only when bytes follow the empty line. If no empty line was found, the
    // whole file was headers.
    m.m_bodyPending = regionEnd >= 0 && regionEnd < raw->size;
    m.m_takeable = true;
    m.m_blockSize = blockSize;
    return m;
}

Message Message::fromFile(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw MessageReadError(
            QStringLiteral("cannot read %1: %2").arg(file, f.errorString()).toStdString());
    // The store's block is a few lines at the top; a kept mail's ends with its Raw line.
    const QByteArray first = f.read(64 * 1024);
    QList<QPair<QByteArray, QByteArray>> own;
    bool kept = false;
    const qsizetype blockSize = readOwnBlock(first, &own, &kept);
    // A block without a Raw line means an ordinary stored message, which is parsed in memory. Only
    // a block that ends within the first 64 KiB is found.
    if (!kept)
        return parse(first + f.readAll());
    // A kept mail is reopened through fromSpool, so its body stays on disk.
    Message m = fromSpool(file, blockSize, QString(), {});
    m.m_takeable = false; // the store's own file
    return m;
}

void Message::loadBody()
{
    if (!m_bodyPending)
        return;
    // The whole client part is parsed again, but only the body-related fields are copied. Headers
    // read by readKept stay as they are.
    const Message full = parseMessage(m_file->read(m_file->offset, m_file->size));
    body = full.body;
    rawBody = full.rawBody;
    rawBodyKept = full.rawBodyKept;
    bodyEditable = full.bodyEditable;
    attachments = full.attachments;
    otherHeaders = full.otherHeaders;
    m_mime = full.m_mime;
    m_mimeType = full.m_mimeType;
    // The snapshot was taken while the body was still empty. It is updated so that hasRaw() keeps
    // matching after loading.
    if (m_rawShown)
        m_rawShown->body = body;
    m_bodyPending = false;
}

// Loads on a copy, so a const caller can get the full body without changing this object.
Message Message::loaded() const
{
    Message m = *this;
    m.loadBody();
    return m;
}

// Always uses CRLF and marks the mail as kept. It writes no Bcc line, so parse() derives Bcc from
// the envelope.
QByteArray Message::spoolBlock(const QString& sender, const QStringList& recipients,
                               const QList<QPair<QString, QString>>& properties)
{
    OwnBlock b;
    b.sender = sender;
    b.recipients = recipients;
    b.properties = properties;
    b.kept = true;
    return b.write("\r\n");
}

// Only a message opened directly by fromSpool, still backed by its file and unedited, reports its
// path and block size. Otherwise the result is empty.
Message::Takeable Message::takeable() const
{
    if (!m_takeable || !m_file || !hasRaw())
        return {};
    return {m_file->path, m_blockSize};
}

FileContent Message::content() const
{
    if (!m_file || !hasRaw())
        return FileContent(serialize());
    // The block is built in memory. The tail is described by descriptor, offset and size, so the
    // client bytes can be copied from the file without reading them into memory here.
    FileContent c(internalBlock(true, rawEol()));
    c.tailFd = m_file->fd;
    c.tailOffset = m_file->offset;
    c.tailSize = m_file->size;
    return c;
}

QByteArray Message::rawBytes() const
{
    return m_file ? m_file->read(m_file->offset, m_file->size) : m_raw;
}

qint64 Message::rawBytesSize() const
{
    return m_file ? m_file->size : m_raw.size();
}

// A file-backed mail uses the flag taken from its header region. An in-memory one checks its
// bytes. The block's line endings then match the raw mail's.
QByteArray Message::rawEol() const
{
    return (m_file ? m_rawCrlf : endsLinesWithCrlf(m_raw)) ? "\r\n" : "\n";
}

// These are the fields whose change makes the kept raw bytes stale.
Message::Shown Message::shown() const
{
    return {from, to, cc, subject, body, messageId, messageClass, removedAttachments};
}

void Message::readParts(const QByteArray& contentType, const QByteArray& transferEncoding)
{
    MimeBody parts = MimeBody::read(contentType, transferEncoding, rawBody);
    body = parts.text;
    // Any multipart body counts as editable even without a text part, so composed() goes through
    // rewrite for it.
    bodyEditable = parts.hasText || contentType.trimmed().toLower().startsWith("multipart/");
    attachments = parts.attachments;
    m_mime = std::move(parts);
    m_mimeType = contentType;
}

// True only when raw bytes exist (in memory or in a file) and no shown field differs from the
// snapshot taken by keep().
bool Message::hasRaw() const
{
    return (!m_raw.isEmpty() || m_file) && m_rawShown && *m_rawShown == shown();
}

QString Message::envelopeSender() const
{
    return m_envelopeSender ? *m_envelopeSender : from.address;
}

// Explicit envelope recipients win. Otherwise it uses To, Cc and Bcc in that order, skipping empty
// addresses and case-insensitive repeats and keeping the first spelling.
QStringList Message::envelopeRecipients() const
{
    if (!m_envelopeRecipients.isEmpty())
        return m_envelopeRecipients;
    QStringList out;
    QSet<QString> seen;
    for (const Address& a : to + cc + bcc) {
        if (a.address.isEmpty() || seen.contains(a.address.toLower()))
            continue;
        seen.insert(a.address.toLower());
        out << a.address;
    }
    return out;
}

void Message::setEnvelope(const QString& sender, const QStringList& recipients)
{
    m_envelopeSender = sender;
    m_envelopeRecipients = recipients;
}

QByteArray Message::internalBlock(bool kept, const QByteArray& eol) const
{
    // For example, To x, envelope x and y, and Bcc [y] give no Bcc line for a kept mail, because
    // parse() derives the same list. For a mail that is not kept, Bcc is always passed on and
    // written when non-empty.
    OwnBlock b;
    b.sender = m_envelopeSender;
    b.recipients = m_envelopeRecipients;
    // A kept mail whose Bcc are the envelope's unnamed recipients needs no line for them.
    if (!kept || bcc != unnamedRecipients(to, cc, m_envelopeRecipients))
        b.bcc = bcc;
    b.properties = userProperties;
    b.deferredDelivery = deferredDelivery;
    b.kept = kept;
    return b.write(eol);
}

QByteArray Message::serialize() const
{
    // An unchanged raw mail is written back byte for byte after a block in its own line-ending
    // style.
    if (hasRaw())
        return internalBlock(true, rawEol()) + rawBytes();
    // Without loading first, composed() would write an empty body for a mail whose body is still
    // on disk.
    if (m_bodyPending)
        return loaded().serialize();
    // The block uses LF, matching the LF-only headers and body composed() produces.
    return internalBlock(false, "\n") + composed(false);
}

QByteArray Message::wireBytes() const
{
    // Every line end, not only the first one's, decides: a server reading a CR or LF alone
    // as the end of a line could take "\n.\n" for the end of the data, and what follows
    // for a second mail. With CRLF everywhere, the dot-stuffing on the way (which looks
    // for CRLF and a dot) covers every line that starts with a dot.
    if (hasRaw())
        return toCrlf(rawBytes());
    // Unchanged raw bytes go out as received, with only their line endings made CRLF.
    return toCrlf(m_bodyPending ? loaded().composed(true) : composed(true));
}

QByteArray Message::composed(bool forWire) const
{
    QByteArray out;
    // Headers are built with LF only. wireBytes() converts the whole result with toCrlf.
    auto header = [&](const char* name, const QByteArray& value) {
        out += name;
        out += ": ";
        out += value;
        out += '\n';
    };
    if (!from.address.isEmpty())
        header("From", formatAddress(from));
    if (!to.isEmpty())
        header("To", formatAddressHeader(to));
    if (!cc.isEmpty())
        header("Cc", formatAddressHeader(cc));
    // Subject is always written, even when empty.
    header("Subject", encodeHeaderText(subject));
    if (date.isValid())
        header("Date", formatDate(date).toLatin1());
    if (!messageId.isEmpty())
        header("Message-ID", messageId.toUtf8());
    // Ordinary mail carries no class header. On reading, its absence means MailClass.
    if (!isMail())
        header("X-Message-Class", messageClass.toUtf8());
    // The deferral is an instruction to the store, so it is left out of what goes on the wire.
    if (deferredDelivery.isValid() && !forWire)
        header("Deferred-Delivery", formatDate(deferredDelivery).toLatin1());
    for (const auto& [name, value] : otherHeaders) {
        out += name + ": " + value + '\n';
    }
    // A kept MIME body is rewritten with the edited text and without removed attachments when it
    // is editable. Otherwise it is copied unchanged.
    if (rawBodyKept) {
        out += '\n';
        out += m_mime && bodyEditable
                   ? m_mime->rewrite(m_mimeType, rawBody, body, removedAttachments)
                   : rawBody;
        return out;
    }

    QByteArray bytes = body.toUtf8();
    bytes.replace("\r\n", "\n");
    bool longLine = false;
    // Any line over 998 bytes, the RFC 5322 line limit, forces base64 in 76-character lines.
    for (const QByteArray& line : bytes.split('\n'))
        longLine = longLine || line.size() > 998;
    header("MIME-Version", "1.0");
    header("Content-Type", "text/plain; charset=utf-8");
    if (longLine) {
        header("Content-Transfer-Encoding", "base64");
        out += '\n';
        QByteArray b64 = bytes.toBase64();
        for (qsizetype i = 0; i < b64.size(); i += 76)
            out += b64.mid(i, 76) + '\n';
    } else {
        header("Content-Transfer-Encoding", "8bit");
        out += '\n';
        out += bytes;
        // The final LF ends the last line. parseMessage chops it off again on reading, so the body
        // round-trips unchanged.
        out += '\n';
    }
    return out;
}

} // namespace OlModel
