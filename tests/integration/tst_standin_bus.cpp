// SPDX-License-Identifier: GPL-3.0-or-later
// The real stand-in (Outlook.exe) on a private session bus, driven from its command line,
// with this process (through the program's D-Bus client) and a helper process as clients.

#include "platform/OlDBusClient.h"
#include "platform/SafeExtLoader.h"
#include "util/StandinProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QSet>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace
{

const QString Bin = QStringLiteral(ZAFT_BIN_DIR);

QStringList lines(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

bool waitForLine(QProcess& p, const QString& prefix, QString* line = nullptr)
{
    QString got;
    const bool ok = QTest::qWaitFor(
        [&] {
            while (p.canReadLine()) {
                const QString l = QString::fromUtf8(p.readLine()).trimmed();
                if (l.startsWith(prefix)) {
                    got = l;
                    return true;
                }
            }
            return p.state() == QProcess::NotRunning;
        },
        30000);
    if (line)
        *line = got;
    return ok && !got.isEmpty();
}

// The user writes a mail to Ann in the running client and presses Send.
StandinRun SendMailTo(const QString& subject)
{
    return RunStandin({QStringLiteral("--compose"), QStringLiteral("--to"),
                       QStringLiteral("Ann <ann@example.org>"), QStringLiteral("--subject"),
                       subject, QStringLiteral("--send")});
}

// A mail client whose answer to SafeExt's recipient question is not a recipient list.
class NoRecipientList : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zaft.Outlook.SafeMailItem")
public slots:
    void Recipients() {}
};

} // namespace

class TestStandinBus : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store;
    Ol::ApplicationPtr m_app;
    QProcess m_userStandin;

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = m_dir->path() + QStringLiteral("/store");
        // Started by us or by the bus's activation: the same private store.
        QVERIFY(UsePrivateStore(m_store, false));
    }

    void cleanup()
    {
        m_app.reset();
        if (StandinOnBus()) {
            const uint pid = StandinPid();
            RunStandin({QStringLiteral("--quit")});
            if (!QTest::qWaitFor([] { return !StandinOnBus(); }, 15000)) {
                ::kill(pid_t(pid), SIGKILL);
                QFAIL("the stand-in did not end after --quit with no reference held");
            }
        }
        if (m_userStandin.state() != QProcess::NotRunning) {
            m_userStandin.kill();
            m_userStandin.waitForFinished();
        }
    }

    void itemSendCancelKeepsTheMailSavedAndUnsent()
    {
        m_app = OlDBus::CreateApplication(); // activation starts it, windowless
        QVERIFY(StandinOnBus());
        QCOMPARE(m_app->ExplorersCount(), 0);
        QString heldId;
        bool onUiThread = false;
        connect(m_app.get(), &Ol::Application::ItemSend, this, [&](Ol::ItemPtr item, bool& cancel) {
            onUiThread = QThread::currentThread() == thread();
            auto mail = item->asMailItem();
            mail->Save(); // a call back into the stand-in while it waits for our answer
            heldId = mail->EntryID();
            cancel = true;
        });
        const StandinRun r = RunStandin({"--compose", "--to", "Ann <ann@example.org>", "--subject",
                                         "Held", "--body", "wait", "--send"});
        QCOMPARE(r.code, 3);
        QCOMPARE(r.out.trimmed(), QStringLiteral("not sent: a client cancelled the send"));
        QVERIFY(onUiThread);
        QVERIFY(!heldId.isEmpty());

        auto ns = m_app->GetNamespace(QStringLiteral("MAPI"));
        auto held = ns->GetItemFromID(heldId)->asMailItem();
        QCOMPARE(held->Subject(), QStringLiteral("Held"));
        QCOMPARE(held->Parent()->Name(), QStringLiteral("Drafts"));
        QCOMPARE(lines(RunStandin({"--list", "Sent Items"}).out), QStringList());
        QVERIFY(RunStandin({"--list", "Drafts"}).out.startsWith(heldId + u'\t'));

        // The compose window stayed open on the held mail; closing it saving keeps it.
        QCOMPARE(m_app->GetInspectors()->Count(), 1);
        held->Close(0);
        QCOMPARE(m_app->GetInspectors()->Count(), 0);
        QCOMPARE(lines(RunStandin({"--list", "Drafts"}).out).size(), 1);
    }

    void aHeldMailIsFoundByItsMarkWhereverItMoves()
    {
        // Two attachments of one client, as a process-wide reference and a temporary one
        // are: a folder fetched through one serves a Move of an item fetched through the other.
        m_app = OlDBus::CreateApplication();
        const Ol::ApplicationPtr other = OlDBus::CreateApplication();
        QString heldId;
        connect(m_app.get(), &Ol::Application::ItemSend, this, [&](Ol::ItemPtr item, bool& cancel) {
            auto mail = item->asMailItem();
            mail->SetUserProperty(QStringLiteral("ZaftHoldMark"), QStringLiteral("mark-42"));
            mail->Save();
            heldId = mail->EntryID();
            cancel = true;
        });
        QCOMPARE(RunStandin({"--compose", "--to", "ann@example.org", "--subject", "Marked", "--send"})
                     .code,
                 3);
        auto mail = m_app->GetNamespace(QStringLiteral("MAPI"))->GetItemFromID(heldId)->asMailItem();
        mail->Close(0);
        const Ol::NameSpacePtr ns = other->GetNamespace(QStringLiteral("MAPI"));
        const Ol::FolderPtr outbox = ns->GetDefaultFolder(Ol::olFolderOutbox);
        const Ol::MailItemPtr moved = mail->Move(outbox);
        QCOMPARE(moved->Parent()->Name(), QStringLiteral("Outbox"));

        // The old id no longer resolves; the mark finds the mail in its new folder only.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, ns->GetItemFromID(heldId));
        QVERIFY(!ns->GetDefaultFolder(Ol::olFolderDrafts)
                     ->FindItem(QStringLiteral("ZaftHoldMark"), QStringLiteral("mark-42")));
        const Ol::MailItemPtr found =
            outbox->FindItem(QStringLiteral("ZaftHoldMark"), QStringLiteral("mark-42"));
        QVERIFY(found);
        QCOMPARE(found->EntryID(), moved->EntryID());
        QCOMPARE(found->UserProperty(QStringLiteral("ZaftHoldMark")), QStringLiteral("mark-42"));
        QVERIFY(!found->Submitted());
        QVERIFY(!outbox->FindItem(QStringLiteral("ZaftHoldMark"), QStringLiteral("mark-43")));

        // The same asked in bulk over the bus, answered later from the event loop.
        std::optional<QList<Ol::ItemFacts>> facts;
        bool answered = false;
        ns->DescribeItems({heldId, moved->EntryID()}, QStringLiteral("ZaftHoldMark"), this,
                          [&](std::optional<QList<Ol::ItemFacts>> got) {
                              facts = std::move(got);
                              answered = true;
                          });
        QVERIFY(!answered);
        QTRY_VERIFY(answered);
        QVERIFY(facts);
        QCOMPARE(facts->size(), 2);
        QCOMPARE(facts->at(0).entryId, heldId);
        QVERIFY(!facts->at(0).found);
        const Ol::ItemFacts& f = facts->at(1);
        QVERIFY(f.found && !f.submitted);
        QCOMPARE(f.folder, QStringLiteral("Outbox"));
        QCOMPARE(f.property, QStringLiteral("mark-42"));
        QCOMPARE(f.recipients.size(), 1);
        QCOMPARE(f.recipients.at(0).address, QStringLiteral("ann@example.org"));
        QCOMPARE(f.recipients.at(0).type, 1);
    }

    void itemSendNotCancelledReachesSentItems()
    {
        m_app = OlDBus::CreateApplication();
        int itemSends = 0;
        connect(m_app.get(), &Ol::Application::ItemSend, this,
                [&](Ol::ItemPtr, bool&) { ++itemSends; });
        const StandinRun r =
            RunStandin({"--compose", "--to", "bob@example.org", "--cc", "Cy <cy@example.org>",
                        "--subject", "Grüße", "--body", "Hallo", "--send"});
        QCOMPARE(r.code, 0);
        QCOMPARE(itemSends, 1);
        const QStringList sent = lines(RunStandin({"--list", "Sent Items"}).out);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().section(u'\t', 1),
                 QStringLiteral("Grüße\tbob@example.org, Cy <cy@example.org>\t"));

        // A reader nobody here wrote.
        QProcess py;
        py.start(QStringLiteral("python3"),
                 {"-c",
                  "import mailbox,sys,email.header\n"
                  "for m in mailbox.Maildir(sys.argv[1]).get_folder('Sent Items'):\n"
                  "  print(email.header.make_header(email.header.decode_header(m['Subject'])),"
                  " m['To'], m['Cc'], m.get_payload(decode=True).decode().strip(), sep='|')",
                  m_store});
        QVERIFY(py.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(py.readAllStandardOutput()).trimmed(),
                 QStringLiteral("Grüße|bob@example.org|Cy <cy@example.org>|Hallo"));
    }

    void mailItemSendAndInspectorEvents()
    {
        m_app = OlDBus::CreateApplication();
        auto inspectors = m_app->GetInspectors();
        Ol::InspectorPtr opened;
        connect(inspectors.get(), &Ol::Inspectors::NewInspector, this,
                [&](Ol::InspectorPtr insp) { opened = insp; });
        int itemSends = 0;
        connect(m_app.get(), &Ol::Application::ItemSend, this,
                [&](Ol::ItemPtr, bool&) { ++itemSends; });
        QCOMPARE(RunStandin({"--compose", "--to", "x@example.org", "--subject", "Tracked"}).code,
                 0);
        QTRY_VERIFY(opened);
        QCOMPARE(m_app->ActiveInspector().get(), opened.get()); // the same proxy

        auto mail = opened->CurrentItem()->asMailItem();
        int sends = 0;
        connect(mail.get(), &Ol::MailItem::Send, this, [&](bool& cancel) {
            ++sends;
            cancel = true;
        });
        bool closed = false;
        connect(opened.get(), &Ol::Inspector::CloseEvent, this, [&] { closed = true; });
        const StandinRun r = RunStandin({"--press-send"});
        QCOMPARE(r.code, 3);
        QCOMPARE(sends, 1);
        QCOMPARE(itemSends, 0); // cancelled at the item: ItemSend is not raised

        opened->Close(0);
        QTRY_VERIFY(closed);
        QCOMPARE(lines(RunStandin({"--list", "Drafts"}).out).size(), 1);
    }

    void automationStartEndsWhenReleased()
    {
        m_app = OlDBus::CreateApplication();
        auto ns = m_app->GetNamespace(QStringLiteral("MAPI"));
        auto outbox = ns->GetDefaultFolder(Ol::olFolderOutbox);
        const uint pid = StandinPid();
        QVERIFY(pid != 0);
        m_app.reset();
        ns.reset();
        QCOMPARE(outbox->Name(), QStringLiteral("Outbox")); // one reference still keeps it
        QVERIFY(!ProcessEnded(pid));
        outbox.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!StandinOnBus(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(ProcessEnded(pid), 15000);
    }

    void afterQuitTheStandinWaitsForTheClient()
    {
        m_userStandin.start(Bin + QStringLiteral("/Outlook.exe"),
                            {QStringLiteral("--version-string"), QStringLiteral("11.0.0.1")});
        QTRY_VERIFY_WITH_TIMEOUT(StandinOnBus(), 15000);
        m_app = OlDBus::CreateApplication();
        QCOMPARE(m_app->Version(), QStringLiteral("11.0.0.1"));
        QCOMPARE(m_app->ExplorersCount(), 1);
        bool quit = false;
        connect(m_app.get(), &Ol::Application::Quit, this, [&] { quit = true; });

        QCOMPARE(RunStandin({"--quit"}).code, 0);
        QTRY_VERIFY(quit);
        // Windows gone, reference held: still there and answering.
        QCOMPARE(m_app->ExplorersCount(), 0);
        QCOMPARE(m_userStandin.state(), QProcess::Running);

        m_app.reset();
        QTRY_VERIFY_WITH_TIMEOUT(m_userStandin.state() == QProcess::NotRunning, 15000);
        QCOMPARE(m_userStandin.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_userStandin.exitCode(), 0);
    }

    // A "--serve" that finds an instance running without the bridge has that instance take
    // mail (no waiting for it to end) on the ports it was given, TLS from the first byte
    // included, and stays while it does; stopped, it stops the taking; the instance gone, it
    // ends so that whoever runs the bridge starts it afresh. Asking for a TLS port that the
    // bridge already running does not listen on is an error, not a silent success.
    void aRunningInstanceTakesTheBridgeOn()
    {
        const QString socket = m_dir->path() + QStringLiteral("/run/submit");
        QDir().mkpath(m_dir->path() + QStringLiteral("/run"));
        QFile::setPermissions(m_dir->path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_userStandin.start(Bin + QStringLiteral("/Outlook.exe"), {});
        QTRY_VERIFY_WITH_TIMEOUT(StandinOnBus(), 15000);

        const QStringList serveArgs{QStringLiteral("--serve"), QStringLiteral("--smtp-port"),
                                    QStringLiteral("0"), QStringLiteral("--submit-socket"),
                                    socket};
        QProcess bridge;
        bridge.start(Bin + QStringLiteral("/Outlook.exe"),
                     serveArgs + QStringList{QStringLiteral("--smtps-port"), QStringLiteral("0")});
        QString line;
        QVERIFY(waitForLine(bridge, QStringLiteral("Outlook.exe: taking mail by SMTP"), &line));
        QVERIFY2(line.contains(QStringLiteral("instance that was running")), qPrintable(line));
        const quint16 port = quint16(line.section(QStringLiteral("port "), 1).section(u' ', 0, 0).toUInt());
        QVERIFY(port > 0);
        const quint16 tlsPort =
            quint16(line.section(QStringLiteral("from the first byte on port "), 1)
                        .section(u')', 0, 0)
                        .toUInt());
        QVERIFY2(tlsPort > 0 && tlsPort != port, qPrintable(line));
        QCOMPARE(bridge.state(), QProcess::Running);
        // The running instance itself answers on those ports and the socket.
        QTcpSocket smtp;
        smtp.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(smtp.waitForConnected(5000));
        QTRY_VERIFY(smtp.canReadLine() || smtp.waitForReadyRead(100));
        QVERIFY(smtp.readLine().startsWith("220"));
        smtp.abort();
        QSslSocket smtps;
        smtps.setPeerVerifyMode(QSslSocket::VerifyNone); // the bridge's own certificate
        smtps.connectToHostEncrypted(QStringLiteral("127.0.0.1"), tlsPort);
        QVERIFY2(smtps.waitForEncrypted(10000), qPrintable(smtps.errorString()));
        QTRY_VERIFY(smtps.canReadLine() || smtps.waitForReadyRead(100));
        QVERIFY(smtps.readLine().startsWith("220"));
        smtps.abort();
        QVERIFY(QFileInfo::exists(socket));

        // Stopped: the instance stops taking mail, and runs on for its user.
        bridge.terminate();
        QVERIFY(bridge.waitForFinished(10000));
        QCOMPARE(bridge.exitCode(), 0);
        QTRY_VERIFY(!QFileInfo::exists(socket));
        QCOMPARE(m_userStandin.state(), QProcess::Running);

        // Asked again, then the instance ends: the watcher ends with it, saying so.
        QProcess again;
        again.start(Bin + QStringLiteral("/Outlook.exe"), serveArgs);
        QVERIFY(waitForLine(again, QStringLiteral("Outlook.exe: taking mail by SMTP"), &line));
        QVERIFY2(!line.contains(QStringLiteral("first byte")), qPrintable(line));
        QCOMPARE(again.state(), QProcess::Running);
        // The bridge runs without TLS from the first byte now: a mail program set up for
        // it would find nothing, so a --serve that asks for it is told, and ends.
        const StandinRun tls = RunStandin(
            serveArgs + QStringList{QStringLiteral("--smtps-port"), QStringLiteral("0")});
        QCOMPARE(tls.code, 1);
        QVERIFY2(tls.err.contains(QStringLiteral("without TLS from the first byte")),
                 qPrintable(tls.err));
        QCOMPARE(again.state(), QProcess::Running);
        QCOMPARE(RunStandin({QStringLiteral("--quit")}).code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(again.state() == QProcess::NotRunning, 15000);
        QCOMPARE(again.exitCode(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(m_userStandin.state() == QProcess::NotRunning, 15000);
    }

    void eachSendRaisesItemSendOnce_data()
    {
        // attach: this process attaches (again); drop: it lets go of its application objects
        // but keeps the held items; dropall: it lets go of everything; send: a mail is sent.
        QTest::addColumn<QString>("script");
        QTest::newRow("attached twice at once") << "attach attach send send";
        QTest::newRow("attached again while an item is held")
            << "attach send drop attach send attach send";
        QTest::newRow("attached again after letting go of everything")
            << "attach send dropall attach send dropall attach send";
    }

    void eachSendRaisesItemSendOnce()
    {
        // However often this process attached to the running client, each send raises
        // ItemSend to it once: counted where it is raised (the stand-in's log) and where it
        // arrives.
        QFETCH(QString, script);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zaft.standin.events.debug=true"));
        m_userStandin.setProcessEnvironment(env);
        m_userStandin.start(Bin + QStringLiteral("/Outlook.exe"), {QStringLiteral("--automation")});
        QTRY_VERIFY_WITH_TIMEOUT(StandinOnBus(), 15000);

        QList<Ol::ApplicationPtr> apps;
        QList<Ol::MailItemPtr> held;
        QSet<Ol::Application*> handled;
        int arrived = 0;
        int sent = 0;
        for (const QString& step : script.split(u' ')) {
            if (step == QLatin1String("attach")) {
                apps << OlDBus::CreateApplication();
                Ol::Application* app = apps.last().get();
                if (handled.contains(app))
                    continue; // the same object again: already handled
                handled.insert(app);
                connect(app, &Ol::Application::ItemSend, this,
                        [&](Ol::ItemPtr item, bool& cancel) {
                            ++arrived;
                            held << item->asMailItem();
                            held.last()->Save();
                            cancel = true;
                        });
            } else if (step == QLatin1String("drop")) {
                apps.clear();
                handled.clear();
            } else if (step == QLatin1String("dropall")) {
                apps.clear();
                handled.clear();
                held.clear();
            } else {
                ++sent;
                const StandinRun r = SendMailTo(QStringLiteral("mail %1").arg(sent));
                QCOMPARE(r.code, 3);
            }
        }
        apps.clear();
        held.clear();
        QCOMPARE(arrived, sent);
        QCOMPARE(lines(RunStandin({"--list", "Drafts"}).out).size(), sent);
        QCOMPARE(RunStandin({"--quit"}).code, 0); // the held mails' windows are still open
        QTRY_VERIFY_WITH_TIMEOUT(m_userStandin.state() == QProcess::NotRunning, 15000);
        const QString log = QString::fromUtf8(m_userStandin.readAllStandardError());
        QCOMPARE(log.count(QStringLiteral("ItemSend to")), sent);
    }

    void aKilledClientsReferencesAreDropped()
    {
        QProcess helper;
        helper.start(Bin + QStringLiteral("/olclient_helper"));
        QString line;
        QVERIFY(waitForLine(helper, QStringLiteral("attached"), &line));
        QCOMPARE(line, QStringLiteral("attached 16.0.0.0"));
        const uint pid = StandinPid();
        helper.kill();
        helper.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(!StandinOnBus(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(ProcessEnded(pid), 15000);
    }

    void aClientKilledWhileAnsweringItemSendLosesNoMail()
    {
        QProcess helper;
        helper.start(Bin + QStringLiteral("/olclient_helper"), {QStringLiteral("--hang")});
        QVERIFY(waitForLine(helper, QStringLiteral("attached")));

        QProcess send;
        send.start(Bin + QStringLiteral("/Outlook.exe"),
                   {"--compose", "--to", "a@example.org", "--subject", "Orphan", "--send"});
        QVERIFY(waitForLine(helper, QStringLiteral("ItemSend Orphan")));
        helper.kill(); // mid-call: the stand-in's question is never answered
        helper.waitForFinished();
        QVERIFY(send.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(send.readAllStandardOutput()).trimmed(), QStringLiteral("sent"));
        QTRY_VERIFY_WITH_TIMEOUT(!StandinOnBus(), 15000);
        // Read without an instance: straight from the store.
        const QStringList sent = lines(RunStandin({"--list", "Sent Items"}).out);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().section(u'\t', 1, 1), QStringLiteral("Orphan"));
    }

    void safeExtReadsRecipientsAndHonoursTheDeliveryTime()
    {
        m_app = OlDBus::CreateApplication();
        QCOMPARE(RunStandin({"--compose", "--to", "Ann <ann@example.org>", "--cc",
                             "bob@example.org", "--subject", "Later"})
                     .code,
                 0);
        auto ns = m_app->GetNamespace(QStringLiteral("MAPI"));
        auto insp = m_app->ActiveInspector();
        QVERIFY(insp);
        auto mail = insp->CurrentItem()->asMailItem();
        mail->Save();
        auto moved = mail->Move(ns->GetDefaultFolder(Ol::olFolderOutbox));
        const QString id = moved->EntryID();
        const QDateTime due = QDateTime::currentDateTime().addSecs(3);
        moved->SetDeferredDeliveryTime(due);
        moved->Save();

        auto safe = SafeExtLoader::CreateSafeMailItem();
        safe->setItem(moved);
        QCOMPARE(safe->RecipientsCount(), 2);
        QCOMPARE(safe->RecipientsItem(1).Name, QStringLiteral("Ann"));
        QCOMPARE(safe->RecipientsItem(1).Address, QStringLiteral("ann@example.org"));
        QCOMPARE(safe->RecipientsItem(2).Name, QStringLiteral("bob@example.org"));
        // The type goes over the wire too: Ann is To, Bob Cc.
        QCOMPARE(safe->RecipientsItem(1).Type, SafeExt::Recipient::To);
        QCOMPARE(safe->RecipientsItem(2).Type, SafeExt::Recipient::Cc);
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, safe->RecipientsItem(3));
        safe->Send();
        SafeExtLoader::CreateMAPIUtils()->DeliverNow(0, 0);
        ns->SyncObjectsItem(1)->Start();

        // Submitted: its id no longer resolves, so it cannot be sent twice; the object
        // still reads, and deleting it does not cancel the message.
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, ns->GetItemFromID(id));
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, safe->Send());
        QCOMPARE(moved->Subject(), QStringLiteral("Later"));
        moved->Delete();
        safe->setItem(nullptr);
        QCOMPARE(lines(RunStandin({"--list", "Outbox"}).out), QStringList());

        // Delivered by the stand-in's own timer, not before its time.
        QStringList sent;
        QTRY_VERIFY_WITH_TIMEOUT(
            (sent = lines(RunStandin({"--list", "Sent Items"}).out)).size() == 1, 20000);
        QCOMPARE(QDateTime::fromString(sent.first().section(u'\t', 3, 3), Qt::ISODate),
                 due.addMSecs(-due.time().msec()));
        const auto files =
            QDir(m_store + QStringLiteral("/.Sent Items/cur")).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        // A stored message's name begins with the second it was stored (delivered).
        QVERIFY2(files.first().section(u'.', 0, 0).toLongLong() >= due.toSecsSinceEpoch(),
                 qPrintable(files.first()));
    }

    void safeExtCreationFailsWithoutTheLibrary()
    {
        // Beside the built library it loads; elsewhere creation fails with the reason.
        QProcess here;
        here.start(Bin + QStringLiteral("/olclient_helper"), {QStringLiteral("--safeext")});
        QVERIFY(here.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(here.readAllStandardOutput()).trimmed(), QStringLiteral("ok"));

        const QString elsewhere = m_dir->path() + QStringLiteral("/olclient_helper");
        QVERIFY(QFile::copy(Bin + QStringLiteral("/olclient_helper"), elsewhere));
        for (const QByteArray& library : {QByteArray(), QByteArray("not a library")}) {
            if (!library.isNull()) {
                QFile junk(m_dir->path() + QStringLiteral("/libSafeExt.so"));
                QVERIFY(junk.open(QIODevice::WriteOnly));
                junk.write(library);
            }
            QProcess p;
            p.start(elsewhere, {QStringLiteral("--safeext")});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 1);
            QVERIFY(QString::fromUtf8(p.readAllStandardOutput())
                        .startsWith(QStringLiteral("error the SafeExt library cannot be loaded")));
        }
    }

    // An answer that is no list of (name, address) is an error, not "nobody to send to"
    // (which would drop the held mail from the queue unsent).
    void safeExtRefusesAnAnswerThatIsNoRecipientList()
    {
        NoRecipientList peer;
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString path = QStringLiteral("/test/NoRecipientList");
        QVERIFY(bus.registerObject(path, &peer, QDBusConnection::ExportAllSlots));
        m_app = OlDBus::CreateApplication();
        QCOMPARE(RunStandin({"--compose", "--subject", "Nobody yet"}).code, 0);
        auto mail = m_app->ActiveInspector()->CurrentItem()->asMailItem();
        auto safe = SafeExtLoader::CreateSafeMailItem();
        // An empty list is still a list.
        safe->setItem(mail);
        QCOMPARE(safe->RecipientsCount(), 0);
        mail->setProperty("olDBusService", bus.baseService());
        mail->setProperty("olDBusPath", path);
        safe->setItem(mail);
        QVERIFY_THROWS_EXCEPTION(Ol::OlError, safe->RecipientsCount());
        safe->setItem(nullptr);
        bus.unregisterObject(path);
    }

    void badInputGivesClearErrors()
    {
        // A send without a recipient is refused before any window opens, whether this
        // command starts the instance or passes the request to a running one.
        const QStringList noRecipient{"--compose", "--subject", "Nobody", "--send"};
        StandinRun r = RunStandin(noRecipient);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("at least one recipient")), qPrintable(r.err));
        m_app = OlDBus::CreateApplication();
        r = RunStandin(noRecipient);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("at least one recipient")), qPrintable(r.err));
        QCOMPARE(m_app->GetInspectors()->Count(), 0);

        auto ns = m_app->GetNamespace(QStringLiteral("MAPI"));
        auto expectError = [](auto&& call, const QString& text) {
            try {
                call();
            } catch (const Ol::OlError& e) {
                return QString::fromUtf8(e.what()).contains(text);
            }
            return false;
        };
        QVERIFY(expectError([&] { ns->GetItemFromID(QStringLiteral("00FF")); },
                            QStringLiteral("is not an entry id")));
        auto outbox = ns->GetDefaultFolder(Ol::olFolderOutbox)->Folders();
        QVERIFY(expectError([&] { outbox->Add(QStringLiteral("Mail/OnHold")); },
                            QStringLiteral("contains a \"/\"")));
        QCOMPARE(outbox->Count(), 0);

        // A file in the store that is not a message is listed as such and left alone.
        const QString junkFile = m_store + QStringLiteral("/.Drafts/cur/1.M1P1Q1.elsewhere:2,");
        {
            QFile f(junkFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("garbage without any header\n");
        }
        const QStringList drafts = lines(RunStandin({"--list", "Drafts"}).out);
        QCOMPARE(drafts.size(), 1);
        QVERIFY2(drafts.first().contains(QStringLiteral("(unreadable: line 1 is not a header")),
                 qPrintable(drafts.first()));
        QVERIFY(expectError([&] { ns->GetItemFromID(drafts.first().section(u'\t', 0, 0)); },
                            QStringLiteral("not a readable message")));
        QVERIFY(QFile::exists(junkFile));

        // The stand-in goes away under a client: a clear error, not a hang or a crash.
        const uint pid = StandinPid();
        ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!StandinOnBus(), 15000);
        QVERIFY(expectError([&] { m_app->Version(); }, QStringLiteral("no longer reachable")));
    }
};

QTEST_GUILESS_MAIN(TestStandinBus)
#include "tst_standin_bus.moc"
