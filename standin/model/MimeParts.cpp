// SPDX-License-Identifier: GPL-3.0-or-later
#include "MimeParts.h"

#include <QHash>

#include <algorithm>
#include <optional>

namespace OlModel
{

namespace
{

// One leaf part of the body, by its offsets in the body's bytes.
struct Leaf {
    QList<int> path;
    qsizetype delimStart = 0;   // the line break before its boundary line (or that line)
    qsizetype contentStart = 0; // its first header line
    qsizetype headerEnd = 0;    // end of its header block (before the empty line)
    qsizetype bodyStart = 0;    // its content
    qsizetype contentEnd = 0;   // before the line break that precedes the next boundary
    QByteArray type, charset, transferEncoding, disposition, name;
    bool inAlternative = false; // one of several forms of the same content
};

struct Header {
    QByteArray name, value;
};

// Unfolded header lines of a part's header block.
QList<Header> headersOf(const QByteArray& block)
{
    QList<Header> out;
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

QByteArray valueOf(const QList<Header>& headers, const QByteArray& name)
{
    for (const Header& h : headers)
        if (h.name == name)
            return h.value;
    return {};
}

QByteArray mainValue(const QByteArray& value)
{
    return value.split(';').first().trimmed().toLower();
}

// A file name from filename*= (RFC 2231: charset''percent-encoded), filename= or name=.
QString fileNameOf(const QByteArray& disposition, const QByteArray& contentType)
{
    QByteArray extended = MimeCodec::parameter(disposition, "filename*");
    if (!extended.isEmpty()) {
        const qsizetype q = extended.indexOf("''");
        const QByteArray charset = q > 0 ? extended.left(q) : QByteArray();
        return MimeCodec::decodeCharset(QByteArray::fromPercentEncoding(extended.mid(q + 2)),
                                        charset);
    }
    QByteArray plain = MimeCodec::parameter(disposition, "filename");
    if (plain.isEmpty())
        plain = MimeCodec::parameter(contentType, "name");
    return MimeCodec::decodeHeaderText(plain);
}

// The end of the line that starts at pos (after its line break).
qsizetype lineEnd(const QByteArray& all, qsizetype pos, qsizetype end)
{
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
        const QByteArrayView line(all.constData() + pos, next - pos);
        if (line == "\n" || line == "\r\n") {
            *headerEnd = pos;
            *bodyStart = next;
            return;
        }
        if (line.startsWith("--")) { // a boundary line: a part with no body
            *headerEnd = pos;
            *bodyStart = pos;
            return;
        }
        pos = next;
    }
    *headerEnd = end;
    *bodyStart = end;
}

// Whether the line at [pos, next) is the boundary line "--boundary" (closing: "--boundary--"),
// trailing blanks allowed.
bool isDelimiter(const QByteArray& all, qsizetype pos, qsizetype next, const QByteArray& dash,
                 bool* close)
{
    QByteArrayView line(all.constData() + pos, next - pos);
    if (!line.startsWith(dash))
        return false;
    QByteArrayView rest = line.sliced(dash.size());
    *close = rest.startsWith("--");
    if (*close)
        rest = rest.sliced(2);
    return rest.trimmed().isEmpty();
}

// Reads the multipart whose body begins at start (the region ends at end at the latest):
// its leaves, and those of nested multiparts, in order, into leaves. One pass over the
// bytes, however deep the nesting: a nested multipart is read where it stands, and ends at
// its closing boundary line, else at a boundary line of one that encloses it (outer).
// Returns where reading goes on for the enclosing one.
qsizetype walk(const QByteArray& all, qsizetype start, qsizetype end, const QByteArray& contentType,
               const QList<int>& path, int depth, QList<QByteArray>& outer, QList<Leaf>& leaves)
{
    const QByteArray boundary = MimeCodec::parameter(contentType, "boundary");
    if (boundary.isEmpty())
        return end;
    const QByteArray dash = "--" + boundary;
    const bool alternative = mainValue(contentType) == "multipart/alternative";
    int parts = 0;
    std::optional<Leaf> open; // the part being read, until the next boundary line
    const auto finish = [&](qsizetype boundaryLine) {
        if (!open)
            return;
        qsizetype before = boundaryLine;
        if (before > open->contentStart && all.at(before - 1) == '\n') {
            --before;
            if (before > open->contentStart && all.at(before - 1) == '\r')
                --before;
        }
        open->contentEnd = before;
        if (open->headerEnd > before)
            open->headerEnd = open->bodyStart = before;
        if (!open->type.isEmpty()) // a nested multipart's leaves are read already
            leaves.append(*open);
        open.reset();
    };
    qsizetype pos = start;
    while (pos < end) {
        const qsizetype hit = all.indexOf("--", pos);
        if (hit < 0 || hit >= end)
            break;
        if (hit > start && all.at(hit - 1) != '\n') {
            pos = hit + 2;
            continue;
        }
        const qsizetype next = lineEnd(all, hit, end);
        bool close = false;
        if (!isDelimiter(all, hit, next, dash, &close)) {
            bool outerClose = false;
            for (const QByteArray& o : outer) {
                if (isDelimiter(all, hit, next, o, &outerClose)) {
                    finish(hit);
                    return hit; // ended without its closing line: the enclosing one goes on
                }
            }
            pos = next;
            continue;
        }
        finish(hit);
        if (close)
            return next;
        // A new part: its headers, and a nested multipart read right away.
        Leaf leaf;
        leaf.path = path;
        leaf.path << parts++;
        leaf.delimStart = hit;
        if (hit > start && all.at(hit - 1) == '\n') {
            --leaf.delimStart;
            if (leaf.delimStart > start && all.at(leaf.delimStart - 1) == '\r')
                --leaf.delimStart;
        }
        leaf.contentStart = next;
        splitPart(all, leaf.contentStart, end, &leaf.headerEnd, &leaf.bodyStart);
        const QList<Header> headers =
            headersOf(all.mid(leaf.contentStart, leaf.headerEnd - leaf.contentStart));
        const QByteArray type = valueOf(headers, "content-type");
        leaf.type = type.isEmpty() ? QByteArrayLiteral("text/plain") : mainValue(type);
        leaf.charset = MimeCodec::parameter(type, "charset");
        leaf.transferEncoding = mainValue(valueOf(headers, "content-transfer-encoding"));
        leaf.disposition = valueOf(headers, "content-disposition");
        leaf.name = fileNameOf(leaf.disposition, type).toUtf8();
        leaf.inAlternative = alternative;
        pos = leaf.bodyStart;
        if (leaf.type.startsWith("multipart/") && depth < MimeBody::MaxDepth &&
            !MimeCodec::parameter(type, "boundary").isEmpty()) {
            outer.append(dash);
            pos = walk(all, leaf.bodyStart, end, type, leaf.path, depth + 1, outer, leaves);
            outer.removeLast();
            leaf.type.clear(); // not a leaf itself
        }
        open = leaf;
    }
    finish(end);
    return end;
}

QList<Leaf> leavesOf(const QByteArray& contentType, const QByteArray& body)
{
    QList<Leaf> leaves;
    if (mainValue(contentType).startsWith("multipart/")) {
        QList<QByteArray> outer;
        walk(body, 0, body.size(), contentType, {}, 1, outer, leaves);
    }
    return leaves;
}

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
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// A plain-text part's headers (the others of the old part kept, line by line) and content.
QByteArray textPart(const QByteArray& oldHeaders, const QString& text, const QByteArray& eol)
{
    QByteArray out;
    bool skipping = false;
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
    if (!mainValue(contentType).startsWith("multipart/"))
        return body;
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
    for (const Leaf& leaf : leaves)
        ++parts[leaf.path.mid(0, leaf.path.size() - 1)];
    for (const Leaf& leaf : leaves) {
        if (removed.contains(leaf.path) && isAttachment(leaf)) {
            const QList<int> parent = leaf.path.mid(0, leaf.path.size() - 1);
            if (++goneParts[parent] < parts[parent])
                edits.append({leaf.delimStart, leaf.contentEnd, {}});
        } else if (hasText && leaf.path == textPath && newText != text) {
            edits.append({leaf.contentStart, leaf.contentEnd,
                          textPart(body.mid(leaf.contentStart, leaf.headerEnd - leaf.contentStart),
                                   newText, eol)});
        }
    }
    if (!hasText && !newText.isEmpty()) {
        // The new text becomes the first part, before the first boundary line.
        const QByteArray dash = "--" + MimeCodec::parameter(contentType, "boundary");
        qsizetype first = body.startsWith(dash) ? 0 : body.indexOf("\n" + dash);
        if (first >= 0) {
            if (first > 0)
                ++first;
            edits.append({first, first, dash + eol + textPart({}, newText, eol) + eol});
        }
    }
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.start > b.start; });
    QByteArray out = body;
    for (const Edit& e : edits)
        out.replace(e.start, e.end - e.start, e.with);
    return out;
}

} // namespace OlModel
