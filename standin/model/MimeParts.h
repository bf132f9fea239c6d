// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parts of a MIME body as the compose window needs them: the text a person edits (the
// first plain-text part that is not an attachment, decoded), and the attachments (every
// other leaf part). An edit rewrites only what changed: the text part gets the new text,
// a removed attachment goes with its boundary line, and every other byte (HTML
// alternatives, nested messages, the other attachments, preamble and epilogue) stays as it
// came. Nesting deeper than MaxDepth is not looked into: such a part is kept whole, as an
// attachment.

#include <QByteArray>
#include <QList>
#include <QString>

namespace OlModel
{

namespace MimeCodec
{
QString decodeCharset(const QByteArray& bytes, const QByteArray& charset);
QByteArray decodeQuotedPrintable(const QByteArray& in, bool header);
QString decodeHeaderText(const QByteArray& raw);
// A parameter of a structured header value ("boundary" of a Content-Type), unquoted.
QByteArray parameter(const QByteArray& headerValue, const QByteArray& name);
} // namespace MimeCodec

struct MimeAttachment {
    QList<int> path;     // the part's position: an index at each level of nesting
    QString name;        // its file name, else its content type
    QByteArray type;     // "application/pdf", lower case
    qsizetype bytes = 0; // the size of its content, decoded
    bool operator==(const MimeAttachment&) const = default;
};

struct MimeBody {
    static constexpr int MaxDepth = 100;

    bool hasText = false; // a plain-text part was found
    QList<int> textPath;  // where (empty with hasText: the body itself)
    QString text;         // its text, decoded
    QList<MimeAttachment> attachments;

    // Reads a body of the given Content-Type and Content-Transfer-Encoding.
    static MimeBody read(const QByteArray& contentType, const QByteArray& transferEncoding,
                         const QByteArray& body);
    // The body with the text part's text replaced by newText (when it differs from text)
    // and the attachments at the given paths removed; everything else byte for byte. A
    // body that had no text part gets one as its first part (multipart bodies only).
    QByteArray rewrite(const QByteArray& contentType, const QByteArray& body,
                       const QString& newText, const QList<QList<int>>& removed) const;
};

} // namespace OlModel
