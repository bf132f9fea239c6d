// SPDX-License-Identifier: GPL-3.0-or-later
// Edit on a held or a parked mail, end to end: the engine and its balloons in this process, the
// real stand-in on a private bus as the mail client, and a real IMAP server (Debian's dovecot on a
// loopback port, dovecot_imap.py) as the account's IMAP server. The mail goes into the
// user's Drafts there, flagged as a draft; its queue row goes (a parked mail leaves
// "MailOnHold") and the stand-in's copy lies in Deleted Items. Without an IMAP server the same Edit
// parks the mail and opens it in the stand-in's window.

#include "data/clsSettings.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "mock/MockDialogs.h"
#include "notify/clsWinMngr.h"
#include "notify/mdlUtils.h"
#include "outlook/clsMessegeHolding.h"
#include "outlook/clsParkedMails.h"
#include "outlook/mdlOlap.h"
#include "util/StandinProcess.h"
#include "util/TestDb.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace
{

const QString Python = QStringLiteral("/usr/bin/python3");
const QString DovecotScript = QStringLiteral(ZAFT_SOURCE_DIR "/tests/transport/dovecot_imap.py");
const QString Standin = QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe");
const QString HoldFolder = QStringLiteral("/.Outbox.MailOnHold");

// The file names of a maildir folder's mails (new and cur).
QStringList MailsIn(const QString& dir)
{
    QStringList names;
    for (const QString& sub : {QStringLiteral("/cur"), QStringLiteral("/new")}) {
        names += QDir(dir + sub).entryList(QDir::Files);
    }
    return names;
}

int QueueRows()
{
    int n = 0;
    QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectQueue());
    while (q.next()) {
        ++n;
    }
    return n;
}

} // namespace

class tst_edit_imap_bus : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_dovecot;
    QProcess m_instance;
    QString m_store;
    QString m_accounts;
    int m_imapPort = 0;

    void startDovecot()
    {
        // Dovecot's own processes run as another user and read its files below this folder.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther |
                                                 QFile::ExeOther);
        m_dovecot.start(Python, {DovecotScript, m_dir->filePath(QStringLiteral("dovecot"))});
        QVERIFY(QTest::qWaitFor([&] { return m_dovecot.canReadLine(); }, 40000));
        const QByteArray line = m_dovecot.readLine().trimmed();
        QVERIFY2(line.startsWith("PORT "), line.constData());
        m_imapPort = line.mid(5).toInt();
    }

    // An account with that password (with the IMAP server when withImap is set), and the
    // stand-in running with it.
    void startStandin(bool withImap, const QByteArray& password = "secret")
    {
        QStringList args{QStringLiteral("--accounts"), m_accounts,
                         QStringLiteral("--account-add"), QStringLiteral("main"),
                         QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QStringLiteral("2525"),
                         QStringLiteral("--security"), QStringLiteral("none"),
                         QStringLiteral("--user"), QStringLiteral("ann"),
                         QStringLiteral("--password-stdin"), QStringLiteral("--address"),
                         QStringLiteral("ann@example.org")};
        if (withImap) {
            args << QStringLiteral("--imap-server") << QStringLiteral("127.0.0.1")
                 << QStringLiteral("--imap-port") << QString::number(m_imapPort)
                 << QStringLiteral("--imap-security") << QStringLiteral("none");
        }
        QProcess add;
        add.start(Standin, args);
        add.write(password + '\n');
        add.closeWriteChannel();
        QVERIFY(add.waitForFinished(60000));
        QVERIFY2(add.exitCode() == 0, add.readAllStandardError().constData());
        QVERIFY(UsePrivateStore(m_store));
        m_instance.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_instance.start(Standin, {QStringLiteral("--store"), m_store,
                                   QStringLiteral("--accounts"), m_accounts});
        QVERIFY(QTest::qWaitFor([] { return StandinOnBus(); }, 15000));
    }

    // The engine holds a mail sent from the running stand-in and Edit is asked of it: of the
    // held mail, or, with `parked`, of the mail after Hold parked it in "MailOnHold". Returns
    // once the hold has ended (held) or the parked mail has gone from the list or been opened
    // where it lies (its Edit asks the mail client and goes on without waiting).
    void holdAndEdit(const QString& subject, bool parked)
    {
        clsSettings settings;
        settings.SetDelayTime(3600);
        auto engine = std::make_unique<clsMessegeHolding>(&settings);
        auto winMngr = std::make_unique<clsWinMngr>();
        winMngr->set_opener(engine.get());
        clsHeldMails& mails = engine->Mails;
        // The engine's one-second timer, as the program runs it.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, engine.get(), [&] { engine->pulse(); });
        tick.start(200);
        QVERIFY(QTest::qWaitFor([] { return clsMessegeHolding::OlsState == 6; }, 30000));

        // The user sends it from the running client (another process, so that this one
        // answers the client's ItemSend meanwhile); code 3: a client (Zaft) held it.
        const StandinRun sent = RunStandin(
            {QStringLiteral("--compose"), QStringLiteral("--to"),
             QStringLiteral("Ann <ann@example.org>"), QStringLiteral("--subject"), subject,
             QStringLiteral("--send")});
        QVERIFY2(sent.code == 3, qPrintable(sent.out + sent.err));
        QVERIFY(QTest::qWaitFor(
            [&] { return mails.Count() == 1 && mails.At(0).state == clsHeldMails::Counting; },
            30000));
        QCOMPARE(QueueRows(), 1);
        if (parked) {
            clsParkedMails& list = engine->Parked;
            list.Watch();
            mails.Hold(mails.At(0).id);
            QVERIFY(
                QTest::qWaitFor([&] { return mails.Count() == 0 && list.Count() == 1; }, 60000));
            QCOMPARE(QueueRows(), 0);
            QCOMPARE(list.At(0).subject, subject);
            QCOMPARE(MailsIn(m_store + HoldFolder).size(), 1);
            const QString entryId = list.At(0).entryId;
            QVERIFY(list.Edit(entryId));
            // Done: gone from "MailOnHold" and the list; else opened in the stand-in, which
            // then shows one inspector.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    bool ok = false;
                    const Ol::ApplicationPtr app = mdlOlap::GetOutlook(ok);
                    return list.Count() == 0 || (ok && app->GetInspectors()->Count() > 0);
                },
                60000));
            list.Unwatch();
        } else {
            mails.Edit(mails.At(0).id);
            QVERIFY(QTest::qWaitFor([&] { return mails.Count() == 0; }, 60000));
        }
        QCOMPARE(QueueRows(), 0);
        tick.stop();
        winMngr.reset();
        engine.reset();
        mdlOlap::ReleaseOutlook();
    }

    static void heldOrParked()
    {
        QTest::addColumn<bool>("parked");
        QTest::newRow("held") << false;
        QTest::newRow("parked") << true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY2(QFile::exists(QStringLiteral("/usr/sbin/dovecot")),
                 "Debian's dovecot-imapd is needed");
        mdlUtils::SetWorkArea(QRect(0, 0, 1920, 1040));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = m_dir->filePath(QStringLiteral("store"));
        m_accounts = m_dir->filePath(QStringLiteral("cfg/accounts.json"));
        QDir().mkpath(m_dir->filePath(QStringLiteral("cfg")));
        // The stand-in keeps the password in a file of its own, never in a desktop keyring.
        qputenv("ZAFT_STANDIN_NO_KEYRING", "1");
        qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("cfg")).toUtf8());
    }

    void cleanup()
    {
        if (m_instance.state() != QProcess::NotRunning) {
            RunStandin({QStringLiteral("--quit")});
            if (!m_instance.waitForFinished(15000)) {
                m_instance.kill();
            }
            m_instance.waitForFinished();
        }
        if (m_dovecot.state() != QProcess::NotRunning) {
            m_dovecot.closeWriteChannel();
            if (!m_dovecot.waitForFinished(20000)) {
                m_dovecot.kill();
                m_dovecot.waitForFinished();
            }
        }
    }

    // The account has an IMAP server: the mail is in the user's Drafts there, flagged
    // \Draft, with the held mail's subject; the stand-in's copy is in Deleted Items.
    void editGoesToImapDrafts_data() { heldOrParked(); }
    void editGoesToImapDrafts()
    {
        QFETCH(bool, parked);
        TestDb db;
        mdlLang::LoadLanguage();
        MockDialogs dialogs;
        startDovecot();
        startStandin(true);
        holdAndEdit(QStringLiteral("Edit me over IMAP"), parked);

        const QString drafts = m_dir->filePath(QStringLiteral("dovecot/mail/ann/.Drafts"));
        QStringList files;
        QVERIFY(QTest::qWaitFor([&] { return !(files = MailsIn(drafts)).isEmpty(); }, 10000));
        QCOMPARE(files.size(), 1);
        // Maildir keeps the flags after ":2,"; D is \Draft.
        const QString flags = files.first().section(QStringLiteral(":2,"), 1);
        QVERIFY2(flags.contains(u'D'), qPrintable(files.first()));
        QFile mail(drafts + (QFile::exists(drafts + "/cur/" + files.first()) ? "/cur/" : "/new/") +
                   files.first());
        QVERIFY(mail.open(QIODevice::ReadOnly));
        QVERIFY(mail.readAll().contains("Subject: Edit me over IMAP"));
        QCOMPARE(MailsIn(m_store + QStringLiteral("/.Deleted Items")).size(), 1);
        QCOMPARE(MailsIn(m_store + QStringLiteral("/.Drafts")).size(), 0);
        QCOMPARE(MailsIn(m_store + HoldFolder).size(), 0);
        QVERIFY(dialogs.asked.isEmpty());
    }

    // No IMAP server (a user of mutt or msmtp): the mail stays parked in the stand-in (a
    // held one is parked first), where Waiting mail lists it and can send it, and the user
    // is told so, since they never look into the stand-in.
    void editWithoutImapServerStaysInTheClient_data() { heldOrParked(); }
    void editWithoutImapServerStaysInTheClient()
    {
        QFETCH(bool, parked);
        TestDb db;
        mdlLang::LoadLanguage();
        MockDialogs dialogs;
        startStandin(false);
        holdAndEdit(QStringLiteral("Edit me here"), parked);
        QCOMPARE(MailsIn(m_store + HoldFolder).size(), 1);
        QCOMPARE(MailsIn(m_store + QStringLiteral("/.Drafts")).size(), 0);
        QCOMPARE(MailsIn(m_store + QStringLiteral("/.Deleted Items")).size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.asked.size(), 1, 10000);
        QVERIFY2(dialogs.asked.first().contains(QStringLiteral("\"Edit me here\"")) &&
                     dialogs.asked.first().contains(QStringLiteral("no IMAP server")) &&
                     dialogs.asked.first().contains(QStringLiteral("Waiting mail")),
                 qPrintable(dialogs.asked.first()));
    }

    // The IMAP server refuses the password: nothing reaches it, the mail stays parked in the
    // client (opened there), and the user is told why.
    void refusedPasswordOpensItHereAndSaysWhy_data() { heldOrParked(); }
    void refusedPasswordOpensItHereAndSaysWhy()
    {
        QFETCH(bool, parked);
        TestDb db;
        mdlLang::LoadLanguage();
        MockDialogs dialogs;
        startDovecot();
        startStandin(true, "wrong");
        holdAndEdit(QStringLiteral("Edit me, refused"), parked);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.asked.size(), 1, 10000);
        QVERIFY2(dialogs.asked.first().contains(QStringLiteral("\"Edit me, refused\"")) &&
                     dialogs.asked.first().contains(QStringLiteral("refused")),
                 qPrintable(dialogs.asked.first()));
        QVERIFY(MailsIn(m_dir->filePath(QStringLiteral("dovecot/mail/ann/.Drafts"))).isEmpty());
        QCOMPARE(MailsIn(m_store + HoldFolder).size(), 1);
        QCOMPARE(MailsIn(m_store + QStringLiteral("/.Deleted Items")).size(), 0);
    }
};

QTEST_MAIN(tst_edit_imap_bus)
#include "tst_edit_imap_bus.moc"
