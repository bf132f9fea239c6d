// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in's in-process object model over a real Maildir++ store in a temporary folder.

#include "ModelObjects.h"
#include "OlModel.h"
#include "platform/Clock.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace OlModel;

namespace
{

// Installed through Clock::setInstance in init, so the model reads its time from t; tests step t
// forward by hand to make deferred mail due.
class FakeClock : public Clock
{
public:
    // A fixed UTC instant, so deferred times computed from it with addSecs compare exactly.
    QDateTime t = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    QDateTime now() const override { return t; }
};

// A draft with recipients parsed from a comma-separated list, the given subject and a two-line
// body; the first line, "Hello", is what the Python check reads back.
Draft mail(const QString& subject, const QString& to = QStringLiteral("ann@example.org"))
{
    Draft d;
    d.to = parseAddressList(to);
    d.subject = subject;
    d.body = QStringLiteral("Hello\nsecond line");
    return d;
}

// Keeps the order of Model::list, so a comparison of the returned list also checks the folder's
// order.
QStringList subjects(Model& m, const FolderPath& folder)
{
    QStringList out;
    for (const ListEntry& e : m.list(folder))
        out << e.subject;
    return out;
}

// Top-level folders of the store, named as the model names its default folders.
const FolderPath Sent{QStringLiteral("Sent Items")};
const FolderPath Drafts{QStringLiteral("Drafts")};
const FolderPath Outbox{QStringLiteral("Outbox")};

} // namespace

// Each slot gets a fresh model over store/ inside one temporary directory that all slots share;
// cleanup drops every reference and removes store, so the next init starts on an empty store.
class TestOlModel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared before the model, so as a member it is destroyed after it; the model reaches it
    // only through Clock's global instance.
    FakeClock m_clock;
    // A shared pointer, because SafeExtFactory is handed the same pointer and the reference test
    // lets objects outlive it.
    std::shared_ptr<Model> m_model;
    // Together with m_ns, the two references the fixture holds; referencesAreCounted takes them as
    // its base of 2.
    Ol::ApplicationPtr m_app;
    Ol::NameSpacePtr m_ns;

    Model& model() { return *m_model; }

private slots:
    // The fake clock is installed first; the store lives in a subfolder so cleanup can remove it
    // while the temporary directory stays valid for later slots.
    void init()
    {
        QVERIFY(m_dir.isValid());
        Clock::setInstance(&m_clock);
        m_model = Model::create({.storeDir = m_dir.path() + QStringLiteral("/store")});
        m_app = m_model->application();
        m_ns = m_app->GetNamespace(QStringLiteral("MAPI"));
    }
    // References go in reverse of creation, objects before the model, and the global clock is
    // cleared only after the model is released; removing store makes the next slot create its
    // default folders anew.
    void cleanup()
    {
        m_ns.reset();
        m_app.reset();
        m_model.reset();
        Clock::setInstance(nullptr);
        QDir(m_dir.path() + QStringLiteral("/store")).removeRecursively();
    }

    // Every folder of the store is the user's only: a new store, a new subfolder, and the
    // folders of a store made open to all (fixed when it is opened).
    void storeFoldersAreTheUsersOnly()
    {
        // Each Maildir folder has cur, new and tmp, so every folder adds four directories to the
        // count.
        const QString root = m_dir.path() + QStringLiteral("/store");
        m_model->store().createFolder({QStringLiteral("Outbox"), QStringLiteral("MailOnHold")});
        // Collects the root and every directory below it, hidden ones included, and reports those
        // that lstat cannot read or whose group or other bits are set; also returns the total
        // count.
        const auto openFolders = [&] {
            QStringList open;
            QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            QStringList all{root};
            while (it.hasNext())
                all << it.next();
            for (const QString& d : all) {
                struct stat st {
                };
                // 077 masks the group and other bits: a mode of 0700 passes, 0755 is reported.
                if (::lstat(QFile::encodeName(d).constData(), &st) != 0 || (st.st_mode & 077) != 0)
                    open << d;
            }
            return std::make_pair(open, all.size());
        };
        auto [open, count] = openFolders();
        QVERIFY2(open.isEmpty(), qPrintable(open.join(u' ')));
        QVERIFY(count > 20); // the default folders, their cur/new/tmp, the new subfolder

        // Every reference is released so the model is gone before the permissions change under it.
        m_ns.reset();
        m_app.reset();
        m_model.reset();
        QProcess chmod;
        // chmod -R go+rx opens every directory to others; the next check confirms it took effect,
        // so the reopen below really has something to change.
        chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("go+rx"), root});
        QVERIFY(chmod.waitForFinished() && chmod.exitCode() == 0);
        QVERIFY(!openFolders().first.isEmpty());
        // Opening the same store again must take the group and other bits off every folder.
        m_model = Model::create({.storeDir = root});
        m_app = m_model->application();
        m_ns = m_app->GetNamespace(QStringLiteral("MAPI"));
        open = openFolders().first;
        QVERIFY2(open.isEmpty(), qPrintable(open.join(u' ')));
    }

    // A mail whose parts nest 100,000 deep (what froze the stand-in): what it shows comes
    // from the top header block only, parts' headers are never taken for the mail's, and
    // the bytes go through the store untouched. (Its time: bench/bench_nested_mime.)
    void deeplyNestedMailIsReadByItsHeadersOnly()
    {
        // The opening lines of all levels and their closing delimiters are built apart, so the
        // innermost text sits between them.
        QByteArray open, close;
        for (int i = 0; i < 100000; ++i) {
            // Boundary b0 is the mail's own level; every level i > 0 has a Subject in its part
            // header that must never be taken for the mail's.
            const QByteArray b = "b" + QByteArray::number(i);
            // Each part but the mail itself has a subject of its own.
            open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n" +
                    (i > 0 ? "Subject: =?UTF-8?Q?part_" + QByteArray::number(i) + "?=\r\n"
                           : QByteArray()) +
                    "\r\n--" + b + "\r\n";
            // Closing delimiters are prepended, so the innermost level closes first and 100,000
            // pairs nest properly.
            close.prepend("\r\n--" + b + "--\r\n");
        }
        // The top header block has encoded From and Subject words; the expected values come from
        // decoding those words.
        const QByteArray raw = "From: =?UTF-8?B?Wm/DqQ==?= <zoe@example.org>\r\nTo: Ann <ann@example.org>\r\n"
                               "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nMIME-Version: 1.0\r\n" +
                               open + "Content-Type: text/plain\r\n\r\ninnermost\r\n" + close;
        const Message m = Message::fromRaw(raw, QStringLiteral("zoe@example.org"),
                                           {QStringLiteral("ann@example.org")});
        QCOMPARE(m.subject, QStringLiteral("Grüße"));
        QCOMPARE(m.from.name, QStringLiteral("Zoé"));
        QCOMPARE(m.to.size(), 1);
        QCOMPARE(m.to.at(0).address, QStringLiteral("ann@example.org"));
        // Serialize and parse keep the raw bytes, so the whole nested mail survives the store byte
        // for byte.
        const Message back = Message::parse(m.serialize());
        QCOMPARE(back.rawBytes(), raw);
        QCOMPARE(back.subject, QStringLiteral("Grüße"));

        // Header lines and an empty body.
        const Message bare = Message::fromRaw("Subject: =?UTF-8?Q?only_headers?=\r\nTo: a@x\r\n\r\n",
                                              QStringLiteral("z@x"), {QStringLiteral("a@x")});
        // A mail of header lines and the empty line, with no body, still parses and its encoded
        // subject is decoded.
        QCOMPARE(bare.subject, QStringLiteral("only headers"));
    }

    // Each row is a recipient list, a subject and a body that must survive a serialize and parse
    // unchanged.
    void messageRoundTrip_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain") << "Ann <ann@example.org>, bob@example.org"
                               << "Hi"
                               << "a\nb";
        // A quoted display name with a comma in it, non-ASCII names, and a subject too long for
        // one encoded word.
        QTest::newRow("non-ascii, specials in name")
            << "\"Smith, Jo\" <jo@example.org>, Zoë Ünal <z@example.org>"
            << "Grüße – 日本語 and a rather long subject that needs more than one encoded word"
            << "Ça va?\n";
        // A single line of 3000 characters, longer than a mail line may be; whatever the
        // serializer does to it, parse must undo.
        QTest::newRow("long line") << "a@x"
                                   << "" << QString(3000, u'x');
        // A line break typed into a recipient must not start a header of its own.
        QTest::newRow("line break in recipients")
            << "a@x\nDeferred-Delivery: Mon, 1 Jan 2035 00:00:00 +0000, \"B\r\n\r\nc\" <b@x>"
            << "s"
            << "b";
        // An empty body must come back empty.
        QTest::newRow("empty body") << "a@x"
                                    << "s"
                                    << "";
    }
    // Each row goes through serialize and parse with a deferred time set, which must come back
    // unchanged as well.
    void messageRoundTrip()
    {
        QFETCH(QString, to);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        Message m;
        m.to = parseAddressList(to);
        m.subject = subject;
        m.body = body;
        // Seconds are set, so the round trip also shows the delivery time is kept to the second.
        m.deferredDelivery = QDateTime(QDate(2026, 5, 2), QTime(8, 30, 5), Qt::UTC);
        const Message back = Message::parse(m.serialize());
        QCOMPARE(back.to, m.to);
        QCOMPARE(back.subject, subject);
        QCOMPARE(back.body, body);
        QCOMPARE(back.deferredDelivery, m.deferredDelivery);
        // A message built from fields counts as mail, not as another item class.
        QVERIFY(back.isMail());
    }

    // Each row is bytes that parse must refuse rather than read as some message.
    void malformedMessageIsRejected_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Only an empty line: no header at all.
        QTest::newRow("empty") << QByteArray("\n\n");
        QTest::newRow("not a header") << QByteArray("hello world\n\nbody");
        // The length 15 is given so the NUL byte inside the header stays in the data instead of
        // ending the literal.
        QTest::newRow("binary") << QByteArray("Subject: a\0b\n\nx", 15);
        // A folded continuation line with no header before it to continue.
        QTest::newRow("continuation first") << QByteArray(" folded\nSubject: x\n\n");
    }
    void malformedMessageIsRejected()
    {
        QFETCH(QByteArray, data);
        // Each is refused with MessageFormatError.
        QVERIFY_THROWS_EXCEPTION(MessageFormatError, Message::parse(data));
    }

    // The multipart parameter here is b, not boundary, so the body cannot be split by it; after a
    // subject change it must still come back byte for byte.
    void foreignHeadersSurviveASave()
    {
        // A multipart message written by another tool keeps its body and headers.
        const QByteArray raw = "From: x@y\nTo: a@b\nSubject: s\nX-Mailer: other\n"
                               "MIME-Version: 1.0\nContent-Type: multipart/mixed; b=\"zz\"\n\n"
                               "--zz\nContent-Type: text/plain\n\nhi\n--zz--\n";
        Message m = Message::parse(raw);
        m.subject = QStringLiteral("changed");
        const QByteArray out = m.serialize();
        // A header line the model does not know stays in the rewritten message.
        QVERIFY(out.contains("X-Mailer: other\n"));
        QVERIFY(out.contains("Content-Type: multipart/mixed; b=\"zz\"\n"));
        QVERIFY(out.endsWith("\n\n--zz\nContent-Type: text/plain\n\nhi\n--zz--\n"));
    }

    // Each row is a mail as a client hands it over, with the subject and sender name read from it.
    void keptMailAndEnvelope_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("fromName");
        // An 8-bit body with a line starting with a dot; the stored bytes must keep it exactly as
        // given.
        QTest::newRow("CRLF, 8-bit, encoded subject")
            << QByteArray("From: =?UTF-8?B?Wm/Dqw==?= <zoe@example.org>\r\n"
                          "To: ann@example.org\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "Content-Transfer-Encoding: 8bit\r\n\r\n\xc3\xa7"
                          "a va\r\n.dot\r\n")
            << QStringLiteral("Grüße") << QStringLiteral("Zoë");
        // LF line ends and raw binary bytes in an attachment, kept as given and turned to CRLF
        // only on the wire.
        QTest::newRow("LF, multipart")
            << QByteArray("From: zoe@example.org\nTo: ann@example.org\nSubject: files\n"
                          "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                          "--b\nContent-Type: text/plain\n\nsee\n--b\n"
                          "Content-Type: application/octet-stream\n\n\x01\x02\n--b--\n")
            << QStringLiteral("files") << QStringLiteral("zoe@example.org");
        // The client's own header lines never count as the store's.
        QTest::newRow("client writes store lines")
            << QByteArray("X-Zaft-Envelope-To: <evil@example.org>\r\nX-Zaft-Raw: kept\r\n"
                          "Deferred-Delivery: Mon, 1 Jan 2035 00:00:00 +0000\r\n"
                          "From: zoe@example.org\r\nTo: ann@example.org\r\nSubject: s\r\n"
                          "\r\nbody\r\n")
            << QStringLiteral("s") << QStringLiteral("zoe@example.org");
    }
    void keptMailAndEnvelope()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, subject);
        QFETCH(QString, fromName);
        // The second recipient is in neither To nor Cc, so it must come out as a Bcc known only
        // from the envelope.
        const QStringList rcpt{QStringLiteral("ann@example.org"),
                               QStringLiteral("hidden@example.org")};
        // The envelope sender differs from the From header; envelopeSender must give the
        // envelope's.
        const Message m = Message::fromRaw(raw, QStringLiteral("bounce@example.org"), rcpt);
        QVERIFY(m.hasRaw());
        QCOMPARE(m.rawBytes(), raw);
        QCOMPARE(m.envelopeSender(), QStringLiteral("bounce@example.org"));
        QCOMPARE(m.envelopeRecipients(), rcpt);
        // A Bcc taken from the envelope has the same string in both fields of its Address.
        QCOMPARE(m.bcc, (QList<Address>{{"hidden@example.org", "hidden@example.org"}}));
        // In the third row the client's Deferred-Delivery line does not set the model's delivery
        // time.
        QVERIFY(!m.deferredDelivery.isValid());
        QCOMPARE(m.subject, subject);
        QCOMPARE(m.from.name, fromName);
        QCOMPARE(m.to, (QList<Address>{{"ann@example.org", "ann@example.org"}}));

        // Stored and read back: the same bytes, envelope and Bcc, never in the message.
        Message back = Message::parse(m.serialize());
        QVERIFY(back.hasRaw());
        QCOMPARE(back.rawBytes(), raw);
        QCOMPARE(back.envelopeSender(), m.envelopeSender());
        QCOMPARE(back.envelopeRecipients(), rcpt);
        QCOMPARE(back.bcc, m.bcc);
        QCOMPARE(back.subject, m.subject);
        QVERIFY(!back.deferredDelivery.isValid());
        // The Bcc recipient appears nowhere in what would be sent.
        QVERIFY(!back.wireBytes().contains("hidden@"));
        // The expected wire form: every CR LF first made LF, then every LF made CR LF, so a CRLF
        // mail stays as it is and "a\nb\n" becomes "a\r\nb\r\n".
        const QByteArray crlf = QByteArray(raw).replace("\r\n", "\n").replace("\n", "\r\n");
        QCOMPARE(back.wireBytes(), crlf);

        // A delivery time set by the store is the store's, and the bytes stay.
        back.deferredDelivery = QDateTime(QDate(2026, 5, 2), QTime(8, 30), Qt::UTC);
        // Setting the delivery time alone keeps the raw bytes: the time is stored beside the mail,
        // not written into it.
        Message timed = Message::parse(back.serialize());
        QCOMPARE(timed.deferredDelivery, back.deferredDelivery);
        QCOMPARE(timed.rawBytes(), raw);
        QCOMPARE(timed.wireBytes(), crlf);

        // A change to what the stand-in shows writes the message anew; the envelope stays.
        timed.subject = QStringLiteral("changed");
        // Changing the subject drops the raw form, so serialize now builds the message from its
        // fields.
        QVERIFY(!timed.hasRaw());
        const Message changed = Message::parse(timed.serialize());
        QCOMPARE(changed.subject, QStringLiteral("changed"));
        QCOMPARE(changed.envelopeRecipients(), rcpt);
        QCOMPARE(changed.bcc, m.bcc);
        QVERIFY(!changed.wireBytes().contains("hidden@"));
        // The model's delivery time is not written into the rebuilt message either.
        QVERIFY(!changed.wireBytes().contains("Deferred-Delivery"));
    }

    // A mail read from its spool file (headers now, body on demand) is the mail read from
    // memory; the store takes the file over by a rename when its block keeps its size, and
    // writes a grown block anew with the mail's bytes copied over, the spooled file left.
    void aSpooledMailIsTheMailInMemory_data() { keptMailAndEnvelope_data(); }
    // Reads one mail twice, from a spool file and from memory, compares every field, then lets the
    // store take the spool file over and checks whether that was a rename or a copy.
    void aSpooledMailIsTheMailInMemory()
    {
        QFETCH(QByteArray, raw);
        const QString sender = QStringLiteral("bounce@example.org");
        const QStringList rcpt{QStringLiteral("ann@example.org"),
                               QStringLiteral("hidden@example.org")};
        // The spool block holds the envelope and properties ahead of the raw mail in one file; its
        // size tells fromSpool where the mail starts.
        const QByteArray block = Message::spoolBlock(sender, rcpt, {{"Mark", "0000"}});
        const QString root = model().store().root();
        // Writes block and mail into the store's tmp directory, the directory take later moves
        // files from, and aborts the run on a short write.
        auto spool = [&](const QString& name) {
            QFile f(root + QStringLiteral("/tmp/") + name);
            if (!f.open(QIODevice::WriteOnly) || f.write(block + raw) != block.size() + raw.size())
                qFatal("cannot write the spool file");
            return f.fileName();
        };
        const QString file = spool(QStringLiteral("one"));
        // Only the headers are read now; bodyPending stays true until loadBody.
        Message spooled = Message::fromSpool(file, block.size(), sender, rcpt);
        Message inMemory = Message::fromRaw(raw, sender, rcpt);
        // The block was given the property Mark and it comes back as mark, so the in-memory copy
        // gets the same pair.
        inMemory.userProperties = {{"mark", "0000"}};
        QVERIFY(spooled.bodyPending());
        QVERIFY(spooled.hasRaw());
        QCOMPARE(spooled.from, inMemory.from);
        QCOMPARE(spooled.to, inMemory.to);
        QCOMPARE(spooled.subject, inMemory.subject);
        QCOMPARE(spooled.bcc, inMemory.bcc);
        QCOMPARE(spooled.envelopeRecipients(), rcpt);
        QCOMPARE(spooled.userProperties, inMemory.userProperties);
        QCOMPARE(spooled.rawBytes(), raw);
        QCOMPARE(spooled.wireBytes(), inMemory.wireBytes());
        // Even with its body pending, the spooled mail serializes to the same bytes as the one
        // read in memory.
        QCOMPARE(spooled.serialize(), inMemory.serialize());
        spooled.loadBody();
        QVERIFY(!spooled.bodyPending());
        QVERIFY(spooled.hasRaw());
        QCOMPARE(spooled.body, inMemory.body);
        QCOMPARE(spooled.attachments.size(), inMemory.attachments.size());
        QCOMPARE(spooled.bodyEditable, inMemory.bodyEditable);

        // The spool file's inode is taken before take, to tell a rename from a copy afterwards.
        struct stat before {
        }, after{};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
        // Only the value changes, and 1234 has the length of 0000, so the head can keep its size.
        spooled.userProperties = {{"mark", "1234"}};
        const FolderPath drafts{QStringLiteral("Drafts")};
        // The head the store would write, compared with the spool block to predict whether take
        // can rename the file.
        const bool sameSize = spooled.content().head.size() == block.size();
        // Mail over SMTP has CRLF line ends, as the spool block has.
        QCOMPARE(sameSize, raw.contains("\r\n"));
        // take gets the spool file, where its mail starts, and the content to store; it returns
        // the message's key in Drafts.
        const QString key = model().store().take(drafts, file, block.size(), spooled.content());
        QCOMPARE(::stat(QFile::encodeName(model().store().fileOf(drafts, key)).constData(), &after),
                 0);
        // The same inode means the spool file itself became the message; otherwise a new file was
        // written.
        QCOMPARE(after.st_ino == before.st_ino, sameSize);
        // A renamed spool file is gone from tmp; a copied one is left in place.
        QCOMPARE(QFile::exists(file), !sameSize);
        QCOMPARE(model().store().read(drafts, key), spooled.serialize());
        QCOMPARE(Message::parse(model().store().read(drafts, key)).userProperties,
                 spooled.userProperties);

        // A second spool file, with a property added so the head grows and take has to copy.
        const QString other = spool(QStringLiteral("two"));
        Message grown = Message::fromSpool(other, block.size(), sender, rcpt);
        grown.userProperties.append({QStringLiteral("held"), QStringLiteral("yes")});
        const QString copied = model().store().take(drafts, other, block.size(), grown.content());
        QVERIFY(QFile::exists(other));
        const Message back = Message::parse(model().store().read(drafts, copied));
        QCOMPARE(back.rawBytes(), raw);
        // The added property is kept with the copied mail.
        QCOMPARE(back.userProperties, grown.userProperties);
        QCOMPARE(back.bcc, inMemory.bcc);
    }

    // A message built from fields has no raw bytes, so its envelope comes from its headers: the
    // sender from From, the recipients from To, Cc and Bcc.
    void composedMailDerivesItsEnvelope()
    {
        Message m;
        m.from = {QStringLiteral("Zoë"), QStringLiteral("zoe@example.org")};
        m.to = parseAddressList(QStringLiteral("Ann <ann@example.org>, bob@example.org"));
        // The first Cc address differs from a To address only in case; the envelope list holds it
        // once, so duplicates are found regardless of case.
        m.cc = parseAddressList(QStringLiteral("ANN@example.org, cy@example.org"));
        m.bcc = parseAddressList(QStringLiteral("dee@example.org"));
        m.subject = QStringLiteral("s");
        m.deferredDelivery = QDateTime(QDate(2026, 5, 2), QTime(8, 30), Qt::UTC);
        const Message back = Message::parse(m.serialize());
        QVERIFY(!back.hasRaw());
        QCOMPARE(back.envelopeSender(), QStringLiteral("zoe@example.org"));
        // To, Cc and Bcc in that order, the duplicate dropped.
        QCOMPARE(back.envelopeRecipients(), (QStringList{"ann@example.org", "bob@example.org",
                                                         "cy@example.org", "dee@example.org"}));
        const QByteArray wire = back.wireBytes();
        QVERIFY(!wire.contains("dee@"));
        QVERIFY(!wire.contains("X-Zaft"));
        QVERIFY(!wire.contains("Deferred-Delivery"));
        QVERIFY(wire.startsWith("From: "));
        // Every LF on the wire has a CR before it, and no CR is doubled.
        QVERIFY(!wire.contains("\r\r") && wire.count("\n") == wire.count("\r\n"));
    }

    void defaultFoldersAndSubfolders()
    {
        // Each default folder number is checked against its name; 7 is not among them and throws
        // OlError.
        for (auto [n, name] : {std::pair{3, "Deleted Items"},
                               {4, "Outbox"},
                               {5, "Sent Items"},
                               {6, "Inbox"},
                               {16, "Drafts"}})
            QCOMPARE(m_ns->GetDefaultFolder(n)->Name(), QString::fromLatin1(name));
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, m_ns->GetDefaultFolder(7));

        auto outbox = m_ns->GetDefaultFolder(Ol::olFolderOutbox)->Folders();
        QCOMPARE(outbox->Count(), 0);
        // A differently cased folder is a different folder; names are kept exactly.
        outbox->Add(QStringLiteral("mailonhold"));
        outbox->Add(QStringLiteral("MailOnHold"));
        outbox->Add(QStringLiteral("v1.2 & Ünïcode"));
        // Three folders: the two spellings that differ only in case both exist.
        QCOMPARE(outbox->Count(), 3);
        QStringList names;
        for (int i = 1; i <= outbox->Count(); ++i)
            names << outbox->Item(i)->Name();
        // Items come sorted with uppercase before lowercase, as in a byte order: "M" sorts before
        // "m", and "v" after both.
        QCOMPARE(names, (QStringList{"MailOnHold", "mailonhold", "v1.2 & Ünïcode"}));
        // The directory name spells the dot, the ampersand and the non-ASCII letters in IMAP's
        // modified UTF-7, since a plain dot would part a parent's name from a child's.
        QVERIFY(QFileInfo(m_dir.path() + "/store/.Outbox.v1&AC4-2 &- &ANw-n&AO8-code/cur").isDir());
        // Nested levels below a subfolder.
        outbox->Item(1)->Folders()->Add(QStringLiteral("Deeper"));
        // Item(1) is MailOnHold; its own subfolder appears there and not in the Outbox's count.
        QCOMPARE(outbox->Item(1)->Folders()->Item(1)->Name(), QStringLiteral("Deeper"));
        QCOMPARE(outbox->Count(), 3);
        // A directory another tool spelled so that it decodes to an empty name is not shown:
        // under that name the folder would be the transport queue.
        QVERIFY(QDir().mkpath(m_dir.path() + "/store/.&A-/cur"));
        // The same kind of name one level down, below Outbox.
        QVERIFY(QDir().mkpath(m_dir.path() + "/store/.Outbox.&AB-/cur"));
        // subfolderNames with an empty path gives the top-level names; neither directory may show
        // up as an empty name.
        QVERIFY(!model().store().subfolderNames({}).contains(QString()));
        QCOMPARE(outbox->Count(), 3);
    }

    // Each row is a folder name Add must refuse and a part of the error text it must give.
    void badFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("slash") << "a/b"
                               << "contains a \"/\"";
        // Spaces alone count as empty.
        QTest::newRow("empty") << "  "
                               << "must not be empty";
        QTest::newRow("control") << "a\nb"
                                 << "control character";
        // Held is added by the test before each row, so this name collides.
        QTest::newRow("exists") << "Held"
                                << "exists already";
    }
    void badFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        auto folders = m_ns->GetDefaultFolder(Ol::olFolderOutbox)->Folders();
        folders->Add(QStringLiteral("Held"));
        try {
            folders->Add(name);
            QFAIL("Add accepted a bad name");
        } catch (const Ol::OlError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
        // After a refused name only Held is there.
        QCOMPARE(folders->Count(), 1);
    }

    void entryIdChangesOnMove()
    {
        auto insp = model().compose(mail(QStringLiteral("Moving")));
        auto item = insp->CurrentItem()->asMailItem();
        QVERIFY(item);
        QCOMPARE(item->EntryID(), QString()); // not stored yet
        item->Save();
        // The id exists only once Save has stored the mail in Drafts.
        const QString draftId = item->EntryID();
        QVERIFY(!draftId.isEmpty());
        QCOMPARE(item->Parent()->Name(), QStringLiteral("Drafts"));
        // Looking it up gives the same object.
        QCOMPARE(m_ns->GetItemFromID(draftId).get(), static_cast<Ol::Item*>(item.get()));
        // Hexadecimal digits in either case, so this spelling names the same item too.
        QCOMPARE(m_ns->GetItemFromID(draftId.toLower()).get(), static_cast<Ol::Item*>(item.get()));

        // Move returns a new item object for the target folder; an id is built from folder and
        // key, so it changes with the folder.
        auto moved = item->Move(m_ns->GetDefaultFolder(Ol::olFolderOutbox));
        const QString outboxId = moved->EntryID();
        QVERIFY(outboxId != draftId);
        QCOMPARE(moved->Parent()->Name(), QStringLiteral("Outbox"));
        // The old id no longer resolves once the file left Drafts.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, m_ns->GetItemFromID(draftId));
        QCOMPARE(m_ns->GetItemFromID(outboxId)->asMailItem()->Subject(), QStringLiteral("Moving"));
        QCOMPARE(subjects(model(), Drafts), QStringList());
        QCOMPARE(subjects(model(), Outbox), QStringList{"Moving"});
        // A model over the same store (a restarted stand-in) resolves the id too.
        insp.reset();
        // A second model on the same root resolves the id, so ids come from folder and file, not
        // from objects in memory.
        auto again = Model::create({.storeDir = model().store().root()});
        QCOMPARE(again->itemFromId(outboxId)->asMailItem()->Subject(), QStringLiteral("Moving"));
    }

    void userPropertyFindsTheMailThroughTransportAndSentItems()
    {
        // A named text kept with the mail: stored by Save, found by Items.Find in whichever
        // folder the mail is now, the transport queue counting as the Outbox's.
        auto insp = model().compose(mail(QStringLiteral("Followed")));
        auto item = insp->CurrentItem()->asMailItem();
        // Set before Save, so the property is written with the mail.
        item->SetUserProperty(QStringLiteral("Mark"), QStringLiteral("m-1"));
        item->Save();
        QCOMPARE(item->UserProperty(QStringLiteral("Mark")), QStringLiteral("m-1"));
        // A property never set reads as an empty string.
        QCOMPARE(item->UserProperty(QStringLiteral("Other")), QString());
        const auto find = [this](int folder) {
            return m_ns->GetDefaultFolder(folder)->FindItem(QStringLiteral("Mark"),
                                                            QStringLiteral("m-1"));
        };
        // FindItem returns the item with that property value, or a null pointer when there is
        // none.
        QCOMPARE(find(Ol::olFolderDrafts)->EntryID(), item->EntryID());
        QVERIFY(!find(Ol::olFolderOutbox));
        // A property name with a space is refused.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError,
                                 item->SetUserProperty(QStringLiteral("bad name"), QString()));

        auto moved = item->Move(m_ns->GetDefaultFolder(Ol::olFolderOutbox));
        // Due one hour after the fake clock's time, so the mail waits in the queue.
        moved->SetDeferredDeliveryTime(m_clock.t.addSecs(3600));
        moved->Save();
        // Submitting takes the mail out of Outbox's own files, yet a search of the Outbox still
        // finds it waiting.
        Model::submitItem(moved);
        QVERIFY(moved->Submitted());
        // Submitted and waiting: still found in the Outbox, and known to be submitted.
        QVERIFY(!find(Ol::olFolderDrafts));
        const Ol::MailItemPtr waiting = find(Ol::olFolderOutbox);
        QVERIFY(waiting);
        QVERIFY(waiting->Submitted());
        QCOMPARE(waiting->Parent()->Name(), QStringLiteral("Outbox"));
        // A mail already submitted cannot be submitted again.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, Model::submitItem(waiting));

        // Delivered: in Sent Items with its property.
        m_clock.t = m_clock.t.addSecs(3601);
        // One second past the due time, deliverDue sends the one waiting mail and returns that
        // count.
        QCOMPARE(model().deliverDue(), 1);
        QVERIFY(!find(Ol::olFolderOutbox));
        const Ol::MailItemPtr sent = find(Ol::olFolderSentMail);
        QVERIFY(sent);
        // Once delivered, the mail is no longer marked submitted.
        QVERIFY(!sent->Submitted());
        QCOMPARE(sent->Subject(), QStringLiteral("Followed"));
    }

    // A search by property reads each file once and remembers what it found; whatever
    // changes a file afterwards (a Save of the model, a move, another program rewriting or
    // removing it) must be seen by the next search, never the remembered answer.
    void searchByPropertyFollowsTheFiles()
    {
        // Subjects of the Drafts items that carry Mark, in the order ItemsWithProperty gives; an
        // item whose value was cleared to empty is not among them.
        const auto marked = [this] {
            QStringList subjects;
            const Ol::FolderPtr drafts = m_ns->GetDefaultFolder(Ol::olFolderDrafts);
            for (const QString& id : drafts->ItemsWithProperty(QStringLiteral("Mark")))
                subjects << m_ns->GetItemFromID(id)->asMailItem()->Subject();
            return subjects;
        };
        // The subject of the Drafts item whose Mark equals value, or an empty string when none has
        // it.
        const auto findMark = [this](const QString& value) {
            const Ol::MailItemPtr m =
                m_ns->GetDefaultFolder(Ol::olFolderDrafts)->FindItem(QStringLiteral("Mark"), value);
            return m ? m->Subject() : QString();
        };
        QList<Ol::MailItemPtr> items;
        // Three saved drafts, each marked with its own subject.
        for (const char* subject : {"one", "two", "three"}) {
            auto insp = model().compose(mail(QString::fromLatin1(subject)));
            items << insp->CurrentItem()->asMailItem();
            items.last()->SetUserProperty(QStringLiteral("Mark"), QString::fromLatin1(subject));
            items.last()->Save();
        }
        QCOMPARE(marked(), (QStringList{"one", "two", "three"}));
        QCOMPARE(findMark(QStringLiteral("two")), QStringLiteral("two"));

        // Changed through the model: cleared, given another value, moved away.
        items[0]->SetUserProperty(QStringLiteral("Mark"), QString());
        items[0]->Save();
        items[1]->SetUserProperty(QStringLiteral("Mark"), QStringLiteral("two-b"));
        items[1]->Save();
        // Clearing a value to empty takes the item out of the search.
        QCOMPARE(marked(), (QStringList{"two", "three"}));
        // The old value finds nothing after the change.
        QCOMPARE(findMark(QStringLiteral("two")), QString());
        QCOMPARE(findMark(QStringLiteral("two-b")), QStringLiteral("two"));
        // Moved to Outbox, the third leaves the Drafts search.
        items[2]->Move(m_ns->GetDefaultFolder(Ol::olFolderOutbox));
        QCOMPARE(marked(), QStringList{"two"});

        // Changed behind the model's back, as another mail program may: the same file name
        // with other bytes, and a file removed.
        const QString dir = model().store().root() + QStringLiteral("/.Drafts/cur/");
        // Two files remain in Drafts: those of one and two.
        const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 2);
        QString twoFile;
        for (const QString& f : files) {
            QFile file(dir + f);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The file of the mail with subject two is found by its bytes, not by any name the
            // model gives.
            if (file.readAll().contains("Subject: two"))
                twoFile = dir + f;
        }
        QVERIFY(!twoFile.isEmpty());
        {
            // The new bytes go to a side file that is renamed over the original, so the file name
            // stays and only the content differs.
            QFile file(twoFile + QStringLiteral(".new"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The first line is the header the store keeps Mark in, here with a value the model
            // never set.
            file.write("X-Zaft-Property-Mark: outside\nFrom: a@example.org\nTo: b@example.org\n"
                       "Subject: two\n\nrewritten\n");
        }
        // Removed first, so the rename lands on a free name.
        QVERIFY(QFile::remove(twoFile));
        QVERIFY(QFile::rename(twoFile + QStringLiteral(".new"), twoFile));
        // The value seen by the earlier search must not be given back after the rewrite.
        QCOMPARE(findMark(QStringLiteral("two-b")), QString());
        QCOMPARE(findMark(QStringLiteral("outside")), QStringLiteral("two"));
        QVERIFY(QFile::remove(twoFile));
        // With the file gone, no marked draft remains.
        QCOMPARE(marked(), QStringList());
        QCOMPARE(findMark(QStringLiteral("outside")), QString());
    }

    // Many items' facts in one request, in the order asked, without holding a reference.
    void describeItems()
    {
        // One To and one Cc recipient, which come back below as types 1 and 2.
        Draft d = mail(QStringLiteral("Kept"), QStringLiteral("Ann <ann@example.org>"));
        d.cc = parseAddressList(QStringLiteral("bo@example.org"));
        auto kept = model().compose(d)->CurrentItem()->asMailItem();
        kept->SetUserProperty(QStringLiteral("Mark"), QStringLiteral("m-k"));
        kept->Save();
        auto sent = model().compose(mail(QStringLiteral("Sent")))->CurrentItem()->asMailItem();
        sent->Save();
        const QString sentId = sent->EntryID();
        // Submitted without a move, so its Drafts id goes with it.
        Model::submitItem(sent);
        auto moved = model().compose(mail(QStringLiteral("Moved")))->CurrentItem()->asMailItem();
        moved->Save();
        const QString movedFrom = moved->EntryID();
        // moved now refers to the item in Deleted Items; its old Drafts id is kept in movedFrom.
        moved = moved->Move(m_ns->GetDefaultFolder(Ol::olFolderDeletedItems));
        // The count now, to show DescribeItems holds no reference once it returns.
        const int refs = model().references();

        std::optional<QList<Ol::ItemFacts>> got;
        QObject context;
        // Four ids: one stale, two live, one not an id at all. The answer has one entry per id in
        // the same order, and the callback has run before DescribeItems returns, since got is
        // checked right after.
        m_ns->DescribeItems({movedFrom, kept->EntryID(), moved->EntryID(), QStringLiteral("zz")},
                            QStringLiteral("Mark"), &context,
                            [&](std::optional<QList<Ol::ItemFacts>> facts) { got = facts; });
        QVERIFY(got);
        QCOMPARE(model().references(), refs);
        QCOMPARE(got->size(), 4);
        QCOMPARE(got->at(0).entryId, movedFrom);
        QVERIFY(!got->at(0).found); // the id went with the move
        const Ol::ItemFacts& k = got->at(1);
        QVERIFY(k.found && !k.submitted);
        QCOMPARE(k.folder, QStringLiteral("Drafts"));
        QCOMPARE(k.property, QStringLiteral("m-k"));
        QCOMPARE(k.recipients.size(), 2);
        QCOMPARE(k.recipients.at(0).name, QStringLiteral("Ann"));
        QCOMPARE(k.recipients.at(0).address, QStringLiteral("ann@example.org"));
        // Type 1 for a To recipient, 2 for a Cc recipient.
        QCOMPARE(k.recipients.at(0).type, 1);
        QCOMPARE(k.recipients.at(1).address, QStringLiteral("bo@example.org"));
        QCOMPARE(k.recipients.at(1).type, 2);
        QVERIFY(got->at(2).found);
        QCOMPARE(got->at(2).folder, QStringLiteral("Deleted Items"));
        // The moved item has no Mark, so its property is empty.
        QVERIFY(got->at(2).property.isEmpty());
        // A string that is no id gives a not-found entry instead of failing the whole request.
        QVERIFY(!got->at(3).found);
        // A submitted mail keeps no entry id in a folder; asked by its old one, it is gone.
        got.reset();
        m_ns->DescribeItems({sentId}, QStringLiteral("Mark"), &context,
                            [&](std::optional<QList<Ol::ItemFacts>> facts) { got = facts; });
        // The submitted mail's old id is answered as not found.
        QVERIFY(got && got->size() == 1 && !got->at(0).found);
    }

    // Each row is an id GetItemFromID must refuse and the part of the error text that tells why.
    void badEntryIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << ""
                               << "not an entry id";
        // Characters outside the hex digits.
        QTest::newRow("not hex") << "XYZ"
                                 << "not an entry id";
        // Three hex digits cannot form whole bytes.
        QTest::newRow("odd hex") << "ABC"
                                 << "not an entry id";
        // Well-formed hex of text that has no folder part.
        QTest::newRow("no folder")
            << QString::fromLatin1(QByteArray("nofolder").toHex()) << "not an entry id";
        // makeEntryId builds a well-formed id, but this key names no file, so the error says no
        // item has it.
        QTest::newRow("unknown") << Model::makeEntryId({"Drafts"}, "1.M1P1Q1.h") << "no item has";
        // A key that climbs out of its folder is refused as malformed rather than looked up.
        QTest::newRow("traversal")
            << Model::makeEntryId({"Drafts"}, "../../x") << "not an entry id";
        // Well-formed, but no folder has that name.
        QTest::newRow("no such folder")
            << Model::makeEntryId({"Nope"}, "1.M1P1Q1.h") << "no item has";
    }
    void badEntryIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, reason);
        try {
            m_ns->GetItemFromID(id);
            QFAIL("resolved a bad id");
        } catch (const Ol::OlError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
    }

    // A plain send with no handler cancelling: the mail goes straight to Sent Items and its window
    // closes.
    void sendReachesSentItems()
    {
        int itemSend = 0;
        // Counts ItemSend; the handler leaves cancel as it is.
        connect(m_app.get(), &Ol::Application::ItemSend, this,
                [&](Ol::ItemPtr, bool&) { ++itemSend; });
        auto insp = model().compose(mail(QStringLiteral("Straight")));
        // pressSend returns true when the mail went out.
        QVERIFY(model().pressSend(insp));
        QCOMPARE(itemSend, 1);
        QCOMPARE(subjects(model(), Sent), QStringList{"Straight"});
        QCOMPARE(m_app->GetInspectors()->Count(), 0);
        // With no delivery time, nothing waits in the queue.
        QCOMPARE(model().queuedCount(), 0);
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, model().pressSend(insp)); // window is gone
    }

    void itemSendCancelKeepsMailSavedAndUnsent()
    {
        QString heldId;
        // The handler saves the item before cancelling, so the id it records is that of the saved
        // draft.
        connect(m_app.get(), &Ol::Application::ItemSend, this, [&](Ol::ItemPtr item, bool& cancel) {
            auto mail = item->asMailItem();
            mail->Save();
            heldId = mail->EntryID();
            cancel = true;
        });
        auto insp = model().compose(mail(QStringLiteral("Held")));
        // A cancelled send returns false and the draft stays in Drafts.
        QVERIFY(!model().pressSend(insp));
        QCOMPARE(subjects(model(), Drafts), QStringList{"Held"});
        QCOMPARE(subjects(model(), Sent), QStringList());
        // The window stays open on the saved item; closing it saving keeps it.
        QCOMPARE(m_app->ActiveInspector().get(), insp.get());
        // The item reached by its id closes the window open on it.
        m_ns->GetItemFromID(heldId)->asMailItem()->Close(0);
        QCOMPARE(m_app->GetInspectors()->Count(), 0);
        QCOMPARE(subjects(model(), Drafts), QStringList{"Held"});
    }

    void mailItemSendCancelStopsBeforeItemSend()
    {
        int itemSend = 0;
        connect(m_app.get(), &Ol::Application::ItemSend, this,
                [&](Ol::ItemPtr, bool&) { ++itemSend; });
        auto insp = model().compose(mail(QStringLiteral("Tracked")));
        auto item = insp->CurrentItem()->asMailItem();
        // The item's own Send is raised first; cancelling it means ItemSend never runs and nothing
        // is queued.
        connect(item.get(), &Ol::MailItem::Send, this, [](bool& cancel) { cancel = true; });
        QVERIFY(!model().pressSend(insp));
        QCOMPARE(itemSend, 0);
        QCOMPARE(model().queuedCount(), 0);
    }

    void deferredDeliveryWaitsAndSentItemCannotBeSentTwice()
    {
        auto insp = model().compose(mail(QStringLiteral("Later")));
        auto item = insp->CurrentItem()->asMailItem();
        item->Save();
        auto moved = item->Move(m_ns->GetDefaultFolder(Ol::olFolderOutbox));
        const QString id = moved->EntryID();
        // Due an hour after the fake clock's time.
        moved->SetDeferredDeliveryTime(m_clock.t.addSecs(3600));
        moved->Save();

        // The factory shares the model pointer; the wrappers it makes act on the model through it.
        SafeExtFactory safe(m_model);
        auto wrapper = safe.CreateSafeMailItem();
        wrapper->setItem(moved);
        // The wrapper reads recipients from the item it wraps, counting from 1.
        QCOMPARE(wrapper->RecipientsCount(), 1);
        QCOMPARE(wrapper->RecipientsItem(1).Address, QStringLiteral("ann@example.org"));
        // Sending through the wrapper submits the mail with its delivery time.
        wrapper->Send();

        // Submitted: gone from its folder and from the id space, not yet delivered.
        QCOMPARE(model().queuedCount(), 1);
        QCOMPARE(subjects(model(), Outbox), QStringList());
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, m_ns->GetItemFromID(id));
        // A second Send on the same wrapper fails.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, wrapper->Send());
        // Nor can a hand-made id reach the queue through a folder name that decodes to
        // nothing (modified UTF-7 with too few bits for one character).
        const QStringList queued =
            QDir(model().store().root() + QStringLiteral("/transport/cur")).entryList(QDir::Files);
        // Exactly one file in the transport queue's cur.
        QCOMPARE(queued.size(), 1);
        // The key is the file name before the colon, without the flags.
        const QString queuedKey = queued.first().section(u':', 0, 0);
        // Each alias is the hex of a directory name whose folder decodes to nothing, joined to the
        // queued key; neither may resolve to the queued mail.
        for (const char* dirName : {".&A-", ".&AB-"}) {
            const QString alias = QString::fromLatin1(
                (QByteArray(dirName) + '/' + queuedKey.toUtf8()).toHex().toUpper());
            QVERIFY_THROWS_EXCEPTION(Ol::OlError, m_ns->GetItemFromID(alias));
        }
        // Starting the first sync object delivers nothing early: the mail is due an hour on.
        m_ns->SyncObjectsItem(1)->Start();
        QCOMPARE(subjects(model(), Sent), QStringList());

        // The object stays readable, and deleting it does not cancel the message.
        QCOMPARE(moved->Subject(), QStringLiteral("Later"));
        moved->Delete();
        // Deleting the item object leaves the queued message in place.
        QCOMPARE(model().queuedCount(), 1);

        // One second short of the due time: still queued.
        m_clock.t = m_clock.t.addSecs(3599);
        safe.CreateMAPIUtils()->DeliverNow(0, 0);
        QCOMPARE(model().queuedCount(), 1);
        // At the due time itself it goes out: 3599 + 1 = 3600 seconds, so due means at or after
        // that time.
        m_clock.t = m_clock.t.addSecs(1);
        safe.CreateMAPIUtils()->DeliverNow(0, 0);
        QCOMPARE(model().queuedCount(), 0);
        const auto sent = model().list(Sent);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().subject, QStringLiteral("Later"));
        // The copy in Sent Items keeps its delivery time, which is now the clock's time.
        QCOMPARE(sent.first().deferredDelivery, m_clock.t);

        // The delivered message, opened again from Sent Items, cannot go out a second time:
        // neither through SafeExt nor through Send in the window it opens in.
        auto delivered = m_ns->GetItemFromID(sent.first().entryId)->asMailItem();
        auto again = safe.CreateSafeMailItem();
        again->setItem(delivered);
        // A delivered mail refuses a second send.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, again->Send());
        // Display opens a window on it, which becomes the active inspector.
        delivered->Display();
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, model().pressSend(m_app->ActiveInspector()));
        QCOMPARE(model().queuedCount(), 0);
        QCOMPARE(model().list(Sent).size(), 1);
    }

    void queuedMailIsDeliveredAfterARestart()
    {
        auto insp = model().compose(mail(QStringLiteral("Across restart")));
        // setDraft replaces the window's draft with one due 60 seconds on.
        Model::setDraft(insp->CurrentItem(), [&] {
            Draft d = mail(QStringLiteral("Across restart"));
            d.deferredDelivery = m_clock.t.addSecs(60);
            return d;
        }());
        // pressSend queues it instead of delivering.
        QVERIFY(model().pressSend(insp));
        QCOMPARE(model().queuedCount(), 1);
        // The clock is past due before a second model opens the same store; that model has the
        // mail in Sent Items without any call to deliverDue.
        m_clock.t = m_clock.t.addSecs(61);
        auto restarted = Model::create({.storeDir = model().store().root()});
        QCOMPARE(subjects(*restarted, Sent), QStringList{"Across restart"});
    }

    void deleteMovesToDeletedItemsThenRemoves()
    {
        auto insp = model().compose(mail(QStringLiteral("Bin")));
        auto item = insp->CurrentItem()->asMailItem();
        item->Save();
        // Delete on a draft moves it to Deleted Items and closes its window.
        item->Delete();
        QCOMPARE(m_app->GetInspectors()->Count(), 0);
        QCOMPARE(subjects(model(), {"Deleted Items"}), QStringList{"Bin"});
        // The moved-from object no longer works: Save and Delete both throw.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, item->Save());
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, item->Delete());
        auto binned = m_ns->GetItemFromID(model().list({"Deleted Items"}).first().entryId);
        // Deleting from Deleted Items removes the mail for good.
        binned->asMailItem()->Delete();
        QCOMPARE(subjects(model(), {"Deleted Items"}), QStringList());
    }

    // Startup, Quit and NewInspector are counted while main and compose windows open and close.
    void windowsAndApplicationEvents()
    {
        QSignalSpy startup(m_app.get(), &Ol::Application::Startup);
        QSignalSpy quit(m_app.get(), &Ol::Application::Quit);
        auto inspectors = m_app->GetInspectors();
        QSignalSpy newInspector(inspectors.get(), &Ol::Inspectors::NewInspector);

        QCOMPARE(m_app->ExplorersCount(), 0);
        QVERIFY(!m_app->HasActiveWindow());
        QVERIFY(!m_app->ActiveInspector());
        model().userStart();
        model().userStart(); // started again while running: the same main window
        // The second userStart raised no second Startup.
        QCOMPARE(startup.size(), 1);
        QCOMPARE(m_app->ExplorersCount(), 1);
        QVERIFY(m_app->HasActiveWindow());

        auto first = model().compose(mail(QStringLiteral("one")));
        auto second = model().compose(mail(QStringLiteral("two")));
        QCOMPARE(newInspector.size(), 2);
        QCOMPARE(inspectors->Count(), 2);
        // The newest compose window is the active one.
        QCOMPARE(m_app->ActiveInspector().get(), second.get());
        model().activate(first);
        QCOMPARE(m_app->ActiveInspector().get(), first.get());

        QSignalSpy closed(first.get(), &Ol::Inspector::CloseEvent);
        first->Close(0); // saves what was typed
        QCOMPARE(closed.size(), 1);
        QCOMPARE(subjects(model(), Drafts), QStringList{"one"});
        // With first closed, the remaining window becomes active.
        QCOMPARE(m_app->ActiveInspector().get(), second.get());
        // A closed inspector's item cannot be fetched.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, first->CurrentItem());

        model().closeExplorer();
        QCOMPARE(quit.size(), 0); // a window is still open
        // Closed with false, the window's mail is not saved; the last window closing raises Quit.
        model().closeWindow(second, false);
        QCOMPARE(quit.size(), 1);
        QCOMPARE(subjects(model(), Drafts), QStringList{"one"});

        // The main window reopens; userQuit then closes it and the compose window, saving what was
        // typed, and raises Quit again.
        model().openExplorer();
        model().compose(mail(QStringLiteral("typed, not sent")));
        model().userQuit();
        QCOMPARE(quit.size(), 2);
        // One start of the process, however often its main window opens again.
        QCOMPARE(startup.size(), 1);
        QCOMPARE(m_app->ExplorersCount(), 0);
        QCOMPARE(inspectors->Count(), 0);
        QCOMPARE(subjects(model(), Drafts), (QStringList{"one", "typed, not sent"}));
    }

    void startupOncePerProcess_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("started for a compose window") << "compose";
        QTest::newRow("started for automation") << "automation";
    }

    void startupOncePerProcess()
    {
        // A client started without its main window raises Startup with that start; its user
        // opening the main window later is no new start.
        QFETCH(QString, first);
        QSignalSpy startup(m_app.get(), &Ol::Application::Startup);
        // Either a compose window or startedUp makes the process's first start.
        if (first == QLatin1String("compose"))
            model().compose(mail(QStringLiteral("from a file manager")));
        else
            model().startedUp();
        QCOMPARE(startup.size(), 1);
        // Opening, closing and reopening the main window raises no further Startup.
        model().userStart();
        model().closeExplorer();
        model().userStart();
        QCOMPARE(m_app->ExplorersCount(), 1);
        QCOMPARE(startup.size(), 1);
    }

    void frontEndCountsAsAnExplorer()
    {
        QSignalSpy startup(m_app.get(), &Ol::Application::Startup);
        QSignalSpy quit(m_app.get(), &Ol::Application::Quit);
        QSignalSpy closed(&model(), &Model::frontEndsClosed);
        // A front end counts as an explorer, and opening it is the process's start.
        model().openFrontEnd();
        QCOMPARE(startup.size(), 1);
        QCOMPARE(m_app->ExplorersCount(), 1);
        model().userStart(); // the main window as well: no second Startup
        QCOMPARE(startup.size(), 1);
        QCOMPARE(m_app->ExplorersCount(), 2);
        model().closeExplorer();
        QCOMPARE(quit.size(), 0); // the front end still runs
        QCOMPARE(m_app->ExplorersCount(), 1);
        // userQuit closes the front end as well and emits frontEndsClosed once.
        model().userQuit();
        QCOMPARE(quit.size(), 1);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(m_app->ExplorersCount(), 0);
    }

    // The three rows differ only in what the ItemSend handler does; the expected folder and Handed
    // value follow from it.
    void mailFromOutsideIsSentLikeAComposeWindowsSend_data()
    {
        QTest::addColumn<int>("handler"); // 0 none, 1 cancels, 2 cancels and moves
        QTest::newRow("no client: queued, then delivered") << 0;
        QTest::newRow("cancelled: kept in Drafts") << 1;
        QTest::newRow("cancelled, the client moved it") << 2;
    }
    void mailFromOutsideIsSentLikeAComposeWindowsSend()
    {
        QFETCH(int, handler);
        const QByteArray raw = "From: zoe@example.org\r\nTo: ann@example.org\r\nSubject: out\r\n"
                               "\r\nbody\r\n";
        // The second recipient is in no header, so it is a Bcc known from the envelope.
        const Message m = Message::fromRaw(
            raw, QStringLiteral("zoe@example.org"),
            {QStringLiteral("ann@example.org"), QStringLiteral("bcc@example.org")});
        Ol::FolderPtr deleted = m_ns->GetDefaultFolder(Ol::olFolderDeletedItems);
        int sends = 0;
        QString recipients;
        connect(m_app.get(), &Ol::Application::ItemSend, this,
                [&](const Ol::ItemPtr& item, bool& cancel) {
                    ++sends;
                    // recipientsOf includes the envelope Bcc.
                    for (const Address& a : Model::recipientsOf(item))
                        recipients += a.address + u' ';
                    // With handler 0 the send goes ahead.
                    if (handler == 0)
                        return;
                    cancel = true;
                    // A holding program marks the mail as its own, as Zaft does.
                    item->asMailItem()->SetUserProperty(QStringLiteral("Mark"),
                                                        QStringLiteral("m-2"));
                    // Saved after marking, so FindItem later sees the mark.
                    item->asMailItem()->Save();
                    // Handler 2 also moves the mail into Deleted Items from within the handler.
                    if (handler == 2)
                        item->asMailItem()->Move(deleted);
                });
        const Model::Handed h = model().submitFromOutside(m);
        QCOMPARE(sends, 1);
        QCOMPARE(recipients, QStringLiteral("ann@example.org bcc@example.org "));
        // Where the mail ends: Sent Items when it went out, Drafts when cancelled, Deleted Items
        // when the handler moved it.
        const FolderPath where = handler == 0   ? Sent
                                 : handler == 1 ? Drafts
                                                : FolderPath{QStringLiteral("Deleted Items")};
        // Queued when the send went ahead, Kept when a handler held the mail.
        QCOMPARE(h, handler == 0 ? Model::Handed::Queued : Model::Handed::Kept);
        const QStringList keys = model().store().messageKeys(where);
        QCOMPARE(keys.size(), 1);
        const Message back = Message::parse(model().store().read(where, keys.first()));
        // The raw bytes survive ItemSend, the property and any move.
        QCOMPARE(back.rawBytes(), raw);
        // Both envelope recipients are kept.
        QCOMPARE(back.envelopeRecipients().size(), 2);
        // The mark is kept with the mail kept byte for byte, and is no part of what a mail
        // server gets.
        QVERIFY(!back.wireBytes().contains("m-2"));
        if (handler != 0) {
            const Ol::MailItemPtr found =
                m_ns->GetDefaultFolder(handler == 1 ? Ol::olFolderDrafts
                                                    : Ol::olFolderDeletedItems)
                    ->FindItem(QStringLiteral("Mark"), QStringLiteral("m-2"));
            QVERIFY(found);
            QCOMPARE(found->Subject(), QStringLiteral("out"));
        }
    }

    void referencesAreCounted()
    {
        const int base = model().references(); // m_app and m_ns of the fixture
        QCOMPARE(base, 2);
        {
            auto insp = model().compose(mail(QStringLiteral("x")));
            auto item = insp->CurrentItem();
            auto mailItem = item->asMailItem();
            auto folder = mailItem->Parent();
            // Four more: the inspector, the item, its mail view and the folder; each object
            // reference counts.
            QCOMPARE(model().references(), base + 4);
        }
        // Leaving the scope drops all four.
        QCOMPARE(model().references(), base);
        // Objects outlive the model; their calls then fail cleanly.
        auto app = m_app;
        m_ns.reset();
        m_app.reset();
        m_model.reset();
        // The app object outlives the model; its calls then throw OlError.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, app->ExplorersCount());
    }

    void nonMailItem()
    {
        Ol::ItemPtr seen;
        connect(m_app.get(), &Ol::Application::ItemSend, this,
                [&](Ol::ItemPtr item, bool&) { seen = item; });
        // The item sent here is not mail: asMailItem gives null, and the copy in Sent Items has
        // the meeting request class.
        QVERIFY(model().sendNonMailItem(mail(QStringLiteral("Meeting"))));
        QVERIFY(seen);
        QVERIFY(!seen->asMailItem());
        const auto sent = model().list(Sent);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().messageClass, Message::MeetingRequestClass);
        QVERIFY(!m_ns->GetItemFromID(sent.first().entryId)->asMailItem());

        // A cancelled one is kept, not lost.
        disconnect(m_app.get(), &Ol::Application::ItemSend, this, nullptr);
        connect(m_app.get(), &Ol::Application::ItemSend, this,
                [](Ol::ItemPtr, bool& cancel) { cancel = true; });
        // A cancelled send of such an item returns false and keeps the item in Drafts.
        QVERIFY(!model().sendNonMailItem(mail(QStringLiteral("Kept"))));
        QCOMPARE(subjects(model(), Drafts), QStringList{"Kept"});
    }

    void malformedFileInStoreIsReportedAndKept()
    {
        // A file name in Maildir's key form with the :2,S flags, in Drafts' cur.
        const QString file = model().store().root() + "/.Drafts/cur/100.M1P1Q1.host:2,S";
        // The length 16 keeps the NUL bytes in the data.
        const QByteArray junk("\x89PNG\r\n\x1a\n\0\0binary", 16);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(junk);
        }
        auto insp = model().compose(mail(QStringLiteral("Good")));
        insp->CurrentItem()->asMailItem()->Save();

        const auto entries = model().list(Drafts);
        // The unreadable file is listed with an error instead of skipped, and comes first.
        QCOMPARE(entries.size(), 2);
        QVERIFY(!entries.at(0).error.isEmpty());
        QCOMPARE(entries.at(1).subject, QStringLiteral("Good"));
        try {
            m_ns->GetItemFromID(entries.at(0).entryId);
            QFAIL("a malformed file resolved");
        } catch (const Ol::OlError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains("not a readable message"), e.what());
        }
        // Sending the good draft leaves the unreadable file as it was.
        QVERIFY(model().pressSend(insp));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), junk);
    }

    void messageFileWithoutInfoSuffixIsAMessage()
    {
        // Other Maildir tools may leave "cur/KEY" without ":2,FLAGS"; such a message is
        // listed, opened and, in the transport queue, delivered like any other.
        const QByteArray text("From: a@example.org\r\nTo: b@example.org\r\n"
                              "Subject: Plain name\r\n\r\nBody\r\n");
        // The same file name in Drafts and in the transport queue, with no info suffix after the
        // key.
        for (const QString dir : {"/.Drafts/cur/", "/transport/cur/"}) {
            QFile f(model().store().root() + dir + "1700000000.M1P1Q1.other");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        const auto drafts = model().list(Drafts);
        QCOMPARE(drafts.size(), 1);
        QCOMPARE(drafts.first().error, QString());
        QCOMPARE(drafts.first().subject, QStringLiteral("Plain name"));
        QCOMPARE(m_ns->GetItemFromID(drafts.first().entryId)->asMailItem()->Subject(),
                 QStringLiteral("Plain name"));
        // deliverDue counts the one mail in the queue.
        QCOMPARE(model().deliverDue(), 1);
        QCOMPARE(subjects(model(), Sent), QStringList{"Plain name"});
        QCOMPARE(model().queuedCount(), 0);
    }

    void pythonMailboxReadsTheStore()
    {
        // A non-ASCII subject and a display name, which Python must decode from their encoded
        // words.
        auto insp = model().compose(mail(QStringLiteral("Grüße"), "Zoë <z@example.org>, b@x.org"));
        QVERIFY(model().pressSend(insp));
        m_ns->GetDefaultFolder(Ol::olFolderOutbox)->Folders()->Add(QStringLiteral("MailOnHold"));
        auto held = model().compose(mail(QStringLiteral("On hold")));
        auto heldItem = held->CurrentItem()->asMailItem();
        // GetDefaultFolder(4) is Outbox, so Item(1) is the MailOnHold just added.
        heldItem->Move(m_ns->GetDefaultFolder(4)->Folders()->Item(1));

        // The script prints the folder names, then per message its decoded subject, To addresses
        // and first body line, joined by " | ".
        const QString script = QStringLiteral(R"(
import mailbox, sys, email.header, email.utils
root = mailbox.Maildir(sys.argv[1], create=False)
print(sorted(root.list_folders()))
def show(name):
    for msg in root.get_folder(name):
        subj = str(email.header.make_header(email.header.decode_header(msg['Subject'])))
        to = [a for _, a in email.utils.getaddresses([msg['To']])]
        print(name, '|', subj, '|', ','.join(to), '|', msg.get_payload(decode=True).decode().splitlines()[0])
show('Sent Items')
show('Outbox.MailOnHold')
)");
        QProcess py;
        // The store root is passed as sys.argv[1].
        py.start(QStringLiteral("python3"), {"-c", script, model().store().root()});
        // Waits up to 30 seconds for Python to finish.
        QVERIFY(py.waitForFinished(30000));
        QCOMPARE(py.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n');
        // Python's Maildir lists only directories that start with a dot, so the transport
        // directory is not there, and the subfolder shows as Outbox.MailOnHold.
        QCOMPARE(lines.value(0), QStringLiteral("['Deleted Items', 'Drafts', 'Inbox', 'Outbox', "
                                                "'Outbox.MailOnHold', 'Sent Items']"));
        QCOMPARE(lines.value(1),
                 QStringLiteral("Sent Items | Grüße | z@example.org,b@x.org | Hello"));
        QCOMPARE(lines.value(2),
                 QStringLiteral("Outbox.MailOnHold | On hold | ann@example.org | Hello"));
    }
};

QTEST_GUILESS_MAIN(TestOlModel)
#include "tst_olmodel.moc"
