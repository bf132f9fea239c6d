// SPDX-License-Identifier: GPL-3.0-or-later
#include "MimeParts.h"

#include <QHash>

#include <algorithm>

namespace OlModel
{

namespace
{

// One leaf part of the body, by its offsets in the body's bytes.
struct Leaf {
    // An index at each level of nesting: {1, 0} is the first part of a multipart that is the
    // body's second part. [delimStart, contentEnd) is what goes when the part is removed;
    // [contentStart, contentEnd) is what a new text part replaces.
    QList<int> path;
    qsizetype delimStart = 0;   // the line break before its boundary line (or that line)
    qsizetype contentStart = 0; // its first header line
    qsizetype headerEnd = 0;    // end of its header block (before the empty line)
    qsizetype bodyStart = 0;    // its content
    qsizetype contentEnd = 0;   // before the line break that precedes the next boundary
    QByteArray type, charset, transferEncoding, disposition, name;
    bool inAlternative = false; // one of several forms of the same content
};

// headersOf lower-cases the name and trims both, so lookups must use lower-case names.
struct Header {
    QByteArray name, value;
};

// Unfolded header lines of a part's header block.
QList<Header> headersOf(const QByteArray& block)
{
    QList<Header> out;
    // A line starting with a space or tab continues the previous header and is joined with one
    // space; one before any header is dropped. Lines with no colon, or a colon first, are ignored.
    for (QByteArray line : block.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
            if (!out.isEmpty())
                out.last().value += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            out.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return out;
}

// The first header of that name wins; an absent header gives an empty value.
QByteArray valueOf(const QList<Header>& headers, const QByteArray& name)
{
    for (const Header& h : headers)
        if (h.name == name)
            return h.value;
    return {};
}

// The value before its first ';', lower case: "Text/Plain; charset=utf-8" gives "text/plain".
QByteArray mainValue(const QByteArray& value)
{
    return value.split(';').first().trimmed().toLower();
}

// A file name from filename*= (RFC 2231: charset''percent-encoded), filename= or name=.
QString fileNameOf(const QByteArray& disposition, const QByteArray& contentType)
{
    QByteArray extended = MimeCodec::parameter(disposition, "filename*");
    if (!extended.isEmpty()) {
        // For "utf-8''a%20b.txt", q is 5, the charset "utf-8" and the rest percent-decodes to "a
        // b.txt".
        const qsizetype q = extended.indexOf("''");
        const QByteArray charset = q > 0 ? extended.left(q) : QByteArray();
        return MimeCodec::decodeCharset(QByteArray::fromPercentEncoding(extended.mid(q + 2)),
                                        charset);
    }
    // Without filename*, the disposition's filename wins over Content-Type's name; the plain value
    // goes through decodeHeaderText.
    QByteArray plain = MimeCodec::parameter(disposition, "filename");
    if (plain.isEmpty())
        plain = MimeCodec::parameter(contentType, "name");
    return MimeCodec::decodeHeaderText(plain);
}

// The end of the line that starts at pos (after its line break).
qsizetype lineEnd(const QByteArray& all, qsizetype pos, qsizetype end)
{
    // A line with no '\n' before end runs to end, so the last line of a range needs no line break.
    const qsizetype nl = all.indexOf('\n', pos);
    return nl < 0 || nl >= end ? end : nl + 1;
}

// Where the header block of the part at [start, end) ends, and where its content begins.
void splitPart(const QByteArray& all, qsizetype start, qsizetype end, qsizetype* headerEnd,
               qsizetype* bodyStart)
{
    qsizetype pos = start;
    while (pos < end) {
        const qsizetype next = lineEnd(all, pos, end);
        const QByteArray line = all.mid(pos, next - pos);
        // The first empty line (LF or CRLF) ends the headers: headerEnd is its start, bodyStart
        // just after it. With no empty line the whole part counts as headers and its content is
        // empty.
        if (line == "\n" || line == "\r\n") {
            *headerEnd = pos;
            *bodyStart = next;
            return;
        }
        pos = next;
    }
    *headerEnd = end;
    *bodyStart = end;
}

bool isDelimiter(const QByteArray& all, qsizetype pos, qsizetype next, const QByteArray& dash,
                 bool* close)
{
    // A line is a delimiter when it starts with "--boundary" and what follows, after an optional
    // "--" that marks the closing one, is only whitespace. With boundary "b": "--b\r\n" opens a
    // part, "--b--\n" closes the multipart, "--bx\n" is neither.
    if (next - pos < dash.size() || all.mid(pos, dash.size()) != dash)
        return false;
    QByteArray rest = all.mid(pos + dash.size(), next - pos - dash.size());
    *close = rest.startsWith("--");
    if (*close)
        rest = rest.mid(2);
    return rest.trimmed().isEmpty();
}

// The multipart at [start, end) of all: its leaves (and those of nested multiparts) in
// order. Returns the number of its own parts.
int walk(const QByteArray& all, qsizetype start, qsizetype end, const QByteArray& contentType,
         const QList<int>& path, int depth, QList<Leaf>& leaves)
{
    // Without a boundary parameter no span is found and the multipart adds no leaves.
    const QByteArray boundary = MimeCodec::parameter(contentType, "boundary");
    if (boundary.isEmpty())
        return 0;
    const QByteArray dash = "--" + boundary;
    const bool alternative = mainValue(contentType) == "multipart/alternative";
    struct Span {
        qsizetype delimStart, contentStart, contentEnd;
    };
    QList<Span> spans;
    qsizetype pos = start;
    while (pos < end) {
        const qsizetype next = lineEnd(all, pos, end);
        bool close = false;
        if (isDelimiter(all, pos, next, dash, &close)) {
            // The line break before a delimiter line belongs to the delimiter (RFC 2046), so
            // before backs up over "\n" or "\r\n", never past start. It ends the previous part's
            // content and starts the span a removal takes out, so removing a part leaves no stray
            // blank line.
            qsizetype before = pos;
            if (before > start && all.at(before - 1) == '\n') {
                --before;
                if (before > start && all.at(before - 1) == '\r')
                    --before;
            }
            if (!spans.isEmpty())
                spans.last().contentEnd = before;
            // What follows the closing delimiter (the epilogue), like what precedes the first one
            // (the preamble), lies in no span and is never touched.
            if (close)
                break;
            // contentEnd starts as end, so when the closing delimiter is missing the last part
            // runs to the end of the range.
            spans.append({before, next, end});
        }
        pos = next;
    }
    for (int i = 0; i < spans.size(); ++i) {
        Leaf leaf;
        leaf.path = path;
        leaf.path << i;
        leaf.delimStart = spans[i].delimStart;
        leaf.contentStart = spans[i].contentStart;
        leaf.contentEnd = spans[i].contentEnd;
        splitPart(all, leaf.contentStart, leaf.contentEnd, &leaf.headerEnd, &leaf.bodyStart);
        const QList<Header> headers =
            headersOf(all.mid(leaf.contentStart, leaf.headerEnd - leaf.contentStart));
        const QByteArray type = valueOf(headers, "content-type");
        // A part without Content-Type counts as text/plain.
        leaf.type = type.isEmpty() ? QByteArrayLiteral("text/plain") : mainValue(type);
        // A nested multipart is walked with this part's path as prefix and is not itself a leaf.
        // At MaxDepth it becomes a leaf; its type is not text/, so it is listed as an attachment
        // and kept whole.
        if (leaf.type.startsWith("multipart/") && depth < MimeBody::MaxDepth) {
            walk(all, leaf.bodyStart, leaf.contentEnd, type, leaf.path, depth + 1, leaves);
            continue;
        }
        leaf.charset = MimeCodec::parameter(type, "charset");
        leaf.transferEncoding = mainValue(valueOf(headers, "content-transfer-encoding"));
        leaf.disposition = valueOf(headers, "content-disposition");
        leaf.name = fileNameOf(leaf.disposition, type).toUtf8();
        // Only the immediate parent counts: leaves of a multipart/related inside an alternative
        // get false.
        leaf.inAlternative = alternative;
        leaves.append(leaf);
    }
    return int(spans.size());
}

QList<Leaf> leavesOf(const QByteArray& contentType, const QByteArray& body)
{
    QList<Leaf> leaves;
    if (mainValue(contentType).startsWith("multipart/"))
        walk(body, 0, body.size(), contentType, {}, 1, leaves);
    return leaves;
}

// An explicit attachment disposition wins; otherwise an alternative form never is one; otherwise a
// file name or a non-text type makes it one. An inline image/png is listed, while an unnamed
// text/html in a multipart/mixed is neither listed nor editable, and is just kept.
bool isAttachment(const Leaf& leaf)
{
    if (mainValue(leaf.disposition) == "attachment")
        return true;
    if (leaf.inAlternative)
        return false; // another form of the text (HTML): kept, not listed
    return !leaf.name.isEmpty() || !leaf.type.startsWith("text/");
}

bool isEditableText(const Leaf& leaf)
{
    return leaf.type == "text/plain" && !isAttachment(leaf);
}

// Any other encoding (7bit, 8bit, binary, none) is taken as it is.
QByteArray decodeContent(const QByteArray& bytes, const QByteArray& transferEncoding)
{
    if (transferEncoding == "base64")
        return QByteArray::fromBase64(bytes);
    if (transferEncoding == "quoted-printable")
        return MimeCodec::decodeQuotedPrintable(bytes, false);
    return bytes;
}

QString textOf(const QByteArray& content, const QByteArray& transferEncoding,
               const QByteArray& charset)
{
    QString text = MimeCodec::decodeCharset(decodeContent(content, transferEncoding), charset);
    // The text is held with LF line ends; rewrite compares it with newText to tell whether the
    // part changed.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// A plain-text part's headers (the others of the old part kept, line by line) and content.
QByteArray textPart(const QByteArray& oldHeaders, const QString& text, const QByteArray& eol)
{
    QByteArray out;
    bool skipping = false;
    // Keeps every old header line but Content-Type and Content-Transfer-Encoding, which are
    // written anew below; skipping carries over their continuation lines. Kept lines get eol as
    // line end.
    for (QByteArray line : oldHeaders.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.at(0) == ' ' || line.at(0) == '\t') {
            if (!skipping)
                out += line + eol;
            continue;
        }
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        skipping = name == "content-type" || name == "content-transfer-encoding";
        if (!skipping)
            out += line + eol;
    }
    QByteArray bytes = text.toUtf8();
    bytes.replace("\r\n", "\n");
    // 7bit is written only when every byte is ASCII, there is no CR, and no line is longer than
    // 998 bytes (the RFC 5322 limit); "naïve" has a non-ASCII byte, so it goes as base64.
    bool plain = true;
    for (char c : bytes)
        plain = plain && (uchar(c) < 128) && (c != '\r');
    for (const QByteArray& line : bytes.split('\n'))
        plain = plain && line.size() <= 998;
    out += "Content-Type: text/plain; charset=utf-8" + eol;
    if (plain) {
        out += "Content-Transfer-Encoding: 7bit" + eol + eol;
        bytes.replace("\n", eol);
        out += bytes;
    } else {
        out += "Content-Transfer-Encoding: base64" + eol + eol;
        const QByteArray b64 = bytes.toBase64();
        // Lines of 76 base64 characters (RFC 2045) with no eol after the last; the line break
        // before the next delimiter lies past contentEnd and stays.
        for (qsizetype i = 0; i < b64.size(); i += 76) {
            if (i > 0)
                out += eol;
            out += b64.mid(i, 76);
        }
    }
    return out;
}

} // namespace

MimeBody MimeBody::read(const QByteArray& contentType, const QByteArray& transferEncoding,
                        const QByteArray& body)
{
    MimeBody out;
    const QByteArray type = mainValue(contentType);
    // A body that is not multipart yields no text here; only a non-text type is listed, as one
    // attachment with an empty path and the size of the body as given, not decoded.
    if (!type.startsWith("multipart/")) {
        // One part that is not plain text (HTML alone, a file): nothing to edit here.
        Leaf whole;
        whole.type = type;
        whole.disposition = QByteArrayLiteral("inline");
        whole.name = fileNameOf({}, contentType).toUtf8();
        if (!type.startsWith("text/"))
            out.attachments.append(
                {{},
                 whole.name.isEmpty() ? QString::fromLatin1(type) : QString::fromUtf8(whole.name),
                 type,
                 body.size()});
        Q_UNUSED(transferEncoding);
        return out;
    }
    for (const Leaf& leaf : leavesOf(contentType, body)) {
        // Only the first editable plain-text part becomes the text; a later plain-text part is no
        // attachment either, so it is kept but not listed.
        if (!out.hasText && isEditableText(leaf)) {
            out.hasText = true;
            out.textPath = leaf.path;
            out.text = textOf(body.mid(leaf.bodyStart, leaf.contentEnd - leaf.bodyStart),
                              leaf.transferEncoding, leaf.charset);
        } else if (isAttachment(leaf)) {
            out.attachments.append(
                {leaf.path,
                 leaf.name.isEmpty() ? QString::fromLatin1(leaf.type)
                                     : QString::fromUtf8(leaf.name),
                 leaf.type,
                 decodeContent(body.mid(leaf.bodyStart, leaf.contentEnd - leaf.bodyStart),
                               leaf.transferEncoding)
                     .size()});
        }
    }
    return out;
}

QByteArray MimeBody::rewrite(const QByteArray& contentType, const QByteArray& body,
                             const QString& newText, const QList<QList<int>>& removed) const
{
    // A body that is not multipart comes back unchanged: neither new text nor removals apply to
    // it.
    if (!mainValue(contentType).startsWith("multipart/"))
        return body;
    // New parts use CRLF when the body has any CRLF, else LF.
    const QByteArray eol = body.contains("\r\n") ? QByteArrayLiteral("\r\n") : "\n";
    struct Edit {
        qsizetype start, end;
        QByteArray with;
    };
    QList<Edit> edits;
    const QList<Leaf> leaves = leavesOf(contentType, body);
    // A multipart keeps at least one part: removing every part of one would leave a body
    // no mail program reads.
    QHash<QList<int>, int> parts, goneParts;
    // Counts leaf parts under each parent path; nested multiparts are not leaves and are not
    // counted.
    for (const Leaf& leaf : leaves)
        ++parts[leaf.path.mid(0, leaf.path.size() - 1)];
    for (const Leaf& leaf : leaves) {
        if (removed.contains(leaf.path) && isAttachment(leaf)) {
            const QList<int> parent = leaf.path.mid(0, leaf.path.size() - 1);
            // The removal of the last counted part of a parent is skipped: with two attachments
            // both removed, goneParts goes 1 < 2 (removed), then 2 < 2 fails, and the second
            // stays.
            if (++goneParts[parent] < parts[parent])
                edits.append({leaf.delimStart, leaf.contentEnd, {}});
        } else if (hasText && leaf.path == textPath && newText != text) {
            // The replacement runs from the part's first header line to its content end, so its
            // delimiter line stays and textPart carries its other headers over.
            edits.append({leaf.contentStart, leaf.contentEnd,
                          textPart(body.mid(leaf.contentStart, leaf.headerEnd - leaf.contentStart),
                                   newText, eol)});
        }
    }
    if (!hasText && !newText.isEmpty()) {
        // The new text becomes the first part, before the first boundary line.
        const QByteArray dash = "--" + MimeCodec::parameter(contentType, "boundary");
        // The insert goes at the start of the first delimiter line; ++first steps past the '\n'
        // indexOf found. With no delimiter in the body, nothing is inserted.
        qsizetype first = body.startsWith(dash) ? 0 : body.indexOf("\n" + dash);
        if (first >= 0) {
            if (first > 0)
                ++first;
            edits.append({first, first, dash + eol + textPart({}, newText, eol) + eol});
        }
    }
    // Edits are applied from the highest start down, so each replacement leaves the offsets of
    // those still to come unchanged.
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.start > b.start; });
    QByteArray out = body;
    for (const Edit& e : edits)
        out.replace(e.start, e.end - e.start, e.with);
    return out;
}

} // namespace OlModel
