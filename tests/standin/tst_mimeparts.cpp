// SPDX-License-Identifier: GPL-3.0-or-later
// A MIME mail from another program as the compose window sees it: its plain text decoded,
// its attachments listed; an edited text or a removed attachment changes only that part,
// every other byte stays.

#include "Message.h"
#include "MimeParts.h"

#include <QTest>

using namespace OlModel;

namespace
{

// A mail with a quoted-printable Latin-1 text, an HTML alternative and a PDF attachment;
// line ends as given.
QByteArray mixedMail(const QByteArray& eol)
{
    // The mail is written with LF and converted at the end, so one text serves both line-end
    // forms. The PDF has a Content-Type name and a Disposition filename* that differ, and the
    // PNG's filename is an encoded word, so the expected names show which source read takes. The
    // quoted-printable "=" at a line end is a soft break: "see the =" followed by "report."
    // decodes to "see the report.".
    QByteArray m = "From: zoe@example.org\n"
                   "To: ann@example.org\n"
                   "Subject: report\n"
                   "MIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=\"outer\"\n"
                   "\n"
                   "This is a multi-part message in MIME format.\n"
                   "--outer\n"
                   "Content-Type: multipart/alternative; boundary=inner\n"
                   "\n"
                   "--inner\n"
                   "Content-Type: text/plain; charset=iso-8859-1\n"
                   "Content-Transfer-Encoding: quoted-printable\n"
                   "\n"
                   "Gr=FC=DFe, see the =\n"
                   "report.\n"
                   "--inner\n"
                   "Content-Type: text/html; charset=utf-8\n"
                   "\n"
                   "<p>Gr\xc3\xbc\xc3\x9f"
                   "e</p>\n"
                   "--inner--\n"
                   "--outer\n"
                   "Content-Type: application/pdf; name=\"old.pdf\"\n"
                   "Content-Disposition: attachment; filename*=utf-8''R%C3%A9sum%C3%A9.pdf\n"
                   "Content-Transfer-Encoding: base64\n"
                   "\n"
                   "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK\n"
                   "--outer\n"
                   "Content-Type: image/png\n"
                   "Content-Disposition: attachment; filename=\"=?UTF-8?B?w6lsw6kucG5n?=\"\n"
                   "Content-Transfer-Encoding: base64\n"
                   "\n"
                   "iVBORw0KGgo=\n"
                   "--outer--\n"
                   "epilogue\n";
    // Every LF is replaced, including the one after the soft-break "=", so in the CRLF variant
    // "=\r\n" must also count as a soft break for the decoded text to come out the same.
    m.replace("\n", eol);
    return m;
}

// Cuts off the header block at the first empty line and keeps what follows, starting at the
// preamble. A mail with any CR LF is taken as CRLF throughout, so it looks for "\r\n\r\n" and
// skips 4 bytes; otherwise it looks for "\n\n" and skips 2.
QByteArray bodyOf(const QByteArray& mail)
{
    // Which separator to look for decides where the body starts; a CRLF mail searched for "\n\n"
    // alone would find nothing at the header end.
    const QByteArray eol = mail.contains("\r\n") ? "\r\n\r\n" : "\n\n";
    return mail.mid(mail.indexOf(eol) + eol.size());
}

// The top-level Content-Type value handed to read and rewrite; the body carries no header of its
// own, so the outer boundary comes only from here.
const QByteArray MixedType = "multipart/mixed; boundary=\"outer\"";

// A part's lines from its boundary line to the next one: must survive an edit unchanged.
QByteArray partBytes(const QByteArray& body, const QByteArray& firstLine)
{
    // The span runs up to the next "--outer", which also matches the closing "--outer--", so the
    // last part's span ends just before the closing boundary and keeps its final line end.
    const qsizetype start = body.indexOf(firstLine);
    return body.mid(start, body.indexOf("--outer", start) - start);
}

} // namespace

// Each slot builds its mail in memory and calls MimeBody::read for the decoded text, its part path
// and the attachment list, then rewrite with the original body, the new text and the paths of
// attachments to drop.
class TestMimeParts : public QObject
{
    Q_OBJECT

private slots:
    // Each row names the line end the test mail is built with, so boundary and header splitting
    // are checked for LF and for CRLF alike.
    void readsTheTextAndListsTheAttachments_data()
    {
        QTest::addColumn<QByteArray>("eol");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CRLF") << QByteArray("\r\n");
    }

    void readsTheTextAndListsTheAttachments()
    {
        QFETCH(QByteArray, eol);
        // Path {0, 0} means the first part of the outer multipart, then the first part of the
        // inner alternative: the quoted-printable text.
        const MimeBody parts = MimeBody::read(MixedType, {}, bodyOf(mixedMail(eol)));
        QVERIFY(parts.hasText);
        QCOMPARE(parts.textPath, (QList<int>{0, 0}));
        QCOMPARE(parts.text, QStringLiteral("Grüße, see the report."));
        // The HTML form of the same text is no attachment.
        QCOMPARE(parts.attachments.size(), 2);
        // The Disposition's RFC 2231 filename* wins over the Content-Type's name="old.pdf", whose
        // value appears nowhere in what read reports.
        QCOMPARE(parts.attachments[0].name, QStringLiteral("Résumé.pdf"));
        QCOMPARE(parts.attachments[0].type, QByteArray("application/pdf"));
        // Paths index into nested multiparts: the PDF is the outer multipart's second part, index
        // 1; the alternative is index 0.
        QCOMPARE(parts.attachments[0].path, QList<int>{1});
        // The PNG's name comes from an RFC 2047 encoded word inside the quoted filename.
        QCOMPARE(parts.attachments[1].name, QStringLiteral("élé.png"));
    }

    void anEditChangesOnlyWhatChanged_data()
    {
        QTest::addColumn<QByteArray>("eol");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CRLF") << QByteArray("\r\n");
    }

    void anEditChangesOnlyWhatChanged()
    {
        QFETCH(QByteArray, eol);
        const QByteArray body = bodyOf(mixedMail(eol));
        const MimeBody parts = MimeBody::read(MixedType, {}, body);

        // Nothing changed: the same bytes.
        QCOMPARE(parts.rewrite(MixedType, body, parts.text, {}), body);

        // New text, and the PDF removed.
        const QString text = QStringLiteral("Hello again,\nthe report is attached. Ünïcode.");
        // The removal list holds one path, {1}, the PDF; the image at outer index 2 stays.
        const QByteArray out = parts.rewrite(MixedType, body, text, {{1}});
        const MimeBody again = MimeBody::read(MixedType, {}, out);
        QCOMPARE(again.text, text);
        QCOMPARE(again.attachments.size(), 1);
        QCOMPARE(again.attachments[0].name, QStringLiteral("élé.png"));
        // The HTML alternative, the image, preamble and epilogue byte for byte.
        QVERIFY(out.startsWith("This is a multi-part message in MIME format." + eol));
        // The closing outer boundary and the epilogue must reach the output unchanged, line ends
        // included.
        QVERIFY(out.endsWith("--outer--" + eol + "epilogue" + eol));
        // The HTML part from its Content-Type line up to the inner closing boundary: its header
        // and content must appear byte for byte in the output.
        const QByteArray html =
            body.mid(body.indexOf("Content-Type: text/html"),
                     body.indexOf("--inner--") - body.indexOf("Content-Type: text/html"));
        QVERIFY(out.contains(html));
        QVERIFY(out.contains(partBytes(body, "Content-Type: image/png")));
        // The PDF's base64 start is absent only if its whole part was dropped.
        QVERIFY(!out.contains("JVBERi0xLjQK"));
        // The line ends of the mail throughout.
        if (eol == "\r\n")
            QCOMPARE(out.count('\n'), out.count("\r\n"));
        else
            QVERIFY(!out.contains('\r'));
    }

    // A multipart with HTML and a zip: read finds no text part, and the HTML part is not counted
    // among the attachments, so only the zip is listed.
    void aMultipartKeepsAPartAndGetsATextPart()
    {
        const QByteArray type = "multipart/mixed; boundary=b";
        const QByteArray body = "--b\n"
                                "Content-Type: text/html\n"
                                "\n"
                                "<p>only html</p>\n"
                                "--b\n"
                                "Content-Type: application/zip\n"
                                "Content-Disposition: attachment; filename=a.zip\n"
                                "\n"
                                "UEsDBA==\n"
                                "--b--\n";
        const MimeBody parts = MimeBody::read(type, {}, body);
        QVERIFY(!parts.hasText);
        QCOMPARE(parts.attachments.size(), 1);

        // Typed text becomes the first part; the others stay.
        const QByteArray out = parts.rewrite(type, body, QStringLiteral("typed"), {});
        const MimeBody again = MimeBody::read(type, {}, out);
        QCOMPARE(again.text, QStringLiteral("typed"));
        // The new text part is put in front and the old body follows byte for byte, so the output
        // ends with it.
        QVERIFY(out.endsWith(body));

        // The last part of a multipart is never removed.
        const QByteArray one = "--b\nContent-Type: application/zip\n"
                               "Content-Disposition: attachment\n\nUEsDBA==\n--b--\n";
        // The zip at index 0 is asked away, yet the bytes come back equal to the input.
        QCOMPARE(MimeBody::read(type, {}, one).rewrite(type, one, {}, {{0}}), one);
    }

    void deepNestingIsBounded()
    {
        // 150 levels of multiparts around one text: read without running away, the parts
        // deeper than the bound kept whole as one opaque part.
        QByteArray body = "Content-Type: text/plain\n\ndeep text\n";
        // Built from the inside out: i counts down, so boundary l149 wraps the text and l0 ends up
        // outermost; each level adds a header line, an empty line, an opening delimiter, the inner
        // part and a closing delimiter.
        for (int i = 149; i >= 0; --i)
            body = "Content-Type: multipart/mixed; boundary=l" + QByteArray::number(i) + "\n\n--l" +
                   QByteArray::number(i) + "\n" + body + "--l" + QByteArray::number(i) + "--\n";
        // The first empty line ends the outermost level's Content-Type header; what follows is its
        // body, handed to read with the matching type.
        const qsizetype split = body.indexOf("\n\n");
        const QByteArray type = "multipart/mixed; boundary=l0";
        const QByteArray inner = body.mid(split + 2);
        const MimeBody parts = MimeBody::read(type, {}, inner);
        QVERIFY(!parts.hasText);
        QCOMPARE(parts.attachments.size(), 1);
        // The opaque part's path holds MaxDepth indexes, one per level entered before reading
        // stops; each level has a single part, so every index is 0.
        QCOMPARE(parts.attachments[0].path.size(), MimeBody::MaxDepth);
        // The type is reported without its parameters, so the boundary does not appear.
        QCOMPARE(parts.attachments[0].type, QByteArray("multipart/mixed"));
    }

    // A whole mail, not just a body, goes through Message: fromRaw reads the headers, the text and
    // the attachments; an edit of the text or a removed attachment then reaches the wire bytes.
    void aKeptMailIsEditedThroughItsText()
    {
        const QByteArray raw = mixedMail("\r\n");
        // The arguments after the bytes are the envelope sender and recipients; the second
        // recipient is in no header, so it becomes a Bcc entry.
        Message m = Message::fromRaw(
            raw, QStringLiteral("zoe@example.org"),
            {QStringLiteral("ann@example.org"), QStringLiteral("hidden@example.org")});
        QCOMPARE(m.body, QStringLiteral("Grüße, see the report."));
        QVERIFY(m.bodyEditable);
        QCOMPARE(m.attachments.size(), 2);
        QCOMPARE(m.bcc.value(0).address, QStringLiteral("hidden@example.org"));

        // Stored and read back unchanged: still the client's bytes.
        Message stored = Message::parse(m.serialize());
        QVERIFY(stored.hasRaw());
        // The input is already CRLF, so the wire form equals it byte for byte.
        QCOMPARE(stored.wireBytes(), raw);

        stored.body = QStringLiteral("Changed text.");
        // Path {2} is the PNG, the third part of the outer multipart.
        stored.removedAttachments = {{2}};
        // The edited message is stored and parsed again before its wire form is taken, so the edit
        // must survive the stored form.
        const QByteArray wire = Message::parse(stored.serialize()).wireBytes();
        const Message back = Message::parse(wire);
        QCOMPARE(back.body, QStringLiteral("Changed text."));
        QCOMPARE(back.attachments.size(), 1);
        QCOMPARE(back.attachments[0].name, QStringLiteral("Résumé.pdf"));
        QVERIFY(wire.contains("JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK"));
        QVERIFY(!wire.contains("iVBORw0KGgo="));
        // The Subject header stays as it was.
        QCOMPARE(back.subject, QStringLiteral("report"));
    }

    // An HTML-only mail has no text to edit: bodyEditable is false, the body is empty, and no
    // attachment is listed.
    void htmlAloneIsNotEditable()
    {
        const QByteArray raw = "From: zoe@example.org\nTo: ann@example.org\nSubject: h\n"
                               "Content-Type: text/html\n\n<p>x</p>\n";
        Message m = Message::fromRaw(raw, {}, {QStringLiteral("ann@example.org")});
        QVERIFY(!m.bodyEditable);
        QVERIFY(m.body.isEmpty());
        QVERIFY(m.attachments.isEmpty());
        m.subject = QStringLiteral("h2"); // written anew: the HTML body goes with it
        // The subject change rebuilds the message, and the HTML body must go along instead of
        // being replaced by the empty text body.
        QVERIFY(Message::parse(m.serialize()).wireBytes().contains("<p>x</p>"));
    }
};

QTEST_GUILESS_MAIN(TestMimeParts)
#include "tst_mimeparts.moc"
