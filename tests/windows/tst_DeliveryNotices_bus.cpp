// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery notices against the real stand-in on a private bus, delivering to a real SMTP
// server (Debian's aiosmtpd, smtp_sink.py) on a loopback port, with a notification server of
// the tests' own: a refused login is told at once, naming the account and the mail; a 4xx
// only once the grace has passed (on a clock the test moves), and word follows when the mail
// goes out after all; the notice's action opens the program's Waiting mail window on that
// mail's row.

#include "app/clsProgram.h"
#include "data/mdlLang.h"
#include "notify/DeliveryNotices.h"
#include "notify/DeliveryWords.h"
#include "platform/Clock.h"
#include "platform/OlDeliveries.h"
#include "util/FakeNotifyServer.h"
#include "util/StandinProcess.h"
#include "util/TestCertificate.h"
#include "util/TestDb.h"
#include "windows/clsWaitingRows.h"
#include "windows/frmWaiting.h"

#include <QDBusConnection>
#include <QFile>
#include <QItemSelectionModel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace
{

const QString Python = QStringLiteral("/usr/bin/python3");
const QString SinkScript = QStringLiteral(ZAFT_SOURCE_DIR "/tests/transport/smtp_sink.py");
const QString Standin = QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe");

class MovedClock : public Clock
{
public:
    qint64 offsetMs = 0;
    QDateTime now() const override { return QDateTime::currentDateTimeUtc().addMSecs(offsetMs); }
};

// Zaft's notices only (the stand-in tells of undeliverable mail in notifications of its own).
QList<FakeNotifyServer::Call> ZaftNotices(const FakeNotifyServer& server)
{
    QList<FakeNotifyServer::Call> out;
    for (const FakeNotifyServer::Call& c : server.calls(QStringLiteral("Notify"))) {
        if (c.appName == QLatin1String("Zaft")) {
            out << c;
        }
    }
    return out;
}

} // namespace

class tst_DeliveryNotices_bus : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_certs;
    QString m_cert, m_key, m_pin;
    QProcess m_sink;
    QProcess m_instance;
    QString m_record;

    // The sink with those options, the account "Work" towards it (STARTTLS, its certificate
    // pinned unless told otherwise, the password given), and a running stand-in.
    void start(const QStringList& sinkArgs, const QString& password = {}, bool trust = true)
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_record = m_dir->filePath(QStringLiteral("record.jsonl"));
        const QString accounts = m_dir->filePath(QStringLiteral("accounts.json"));
        m_sink.start(Python, QStringList{SinkScript, QStringLiteral("--record"), m_record,
                                         QStringLiteral("--tls"), m_cert, m_key} +
                                 sinkArgs);
        QVERIFY(QTest::qWaitFor([&] { return m_sink.canReadLine(); }, 15000));
        const QByteArray line = m_sink.readLine().trimmed();
        QVERIFY2(line.startsWith("PORT "), line.constData());
        QStringList args{QStringLiteral("--accounts"),    accounts,
                         QStringLiteral("--account-add"), QStringLiteral("Work"),
                         QStringLiteral("--server"),      QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"),        QString::fromLatin1(line.mid(5)),
                         QStringLiteral("--security"),    QStringLiteral("starttls"),
                         QStringLiteral("--address"),     QStringLiteral("ann@example.org")};
        if (trust) {
            args << QStringLiteral("--trust") << m_pin;
        }
        if (!password.isEmpty()) {
            args << QStringLiteral("--user") << QStringLiteral("ann")
                 << QStringLiteral("--password-stdin");
        }
        QProcess add;
        add.start(Standin, args);
        add.write(password.toUtf8() + '\n');
        add.closeWriteChannel();
        QVERIFY(add.waitForFinished(60000));
        QCOMPARE(add.exitCode(), 0);
        m_instance.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_instance.start(Standin,
                         {QStringLiteral("--store"), m_dir->filePath(QStringLiteral("store")),
                          QStringLiteral("--accounts"), accounts, QStringLiteral("--smtp-timeout"),
                          QStringLiteral("5"), QStringLiteral("--retry-schedule"),
                          QStringLiteral("1h")});
        QVERIFY(QTest::qWaitFor([] { return StandinOnBus(); }, 15000));
    }

    void send(const QString& subject)
    {
        QCOMPARE(SendFromStandin(subject).out, QStringLiteral("sent\n"));
    }

    int arrivals() const
    {
        return LinesIn(m_record);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY2(QFile::exists(Python), "Debian's python3 with python3-aiosmtpd is needed");
        const TestCertificate c = MakeTestCertificate(m_certs.path());
        QVERIFY2(!c.pin.isEmpty(), qPrintable(c.error));
        m_cert = c.cert;
        m_key = c.key;
        m_pin = c.pin;
    }

    void cleanup()
    {
        Clock::setInstance(nullptr);
        if (m_instance.state() != QProcess::NotRunning) {
            RunStandin({QStringLiteral("--quit")});
            if (!m_instance.waitForFinished(15000)) {
                m_instance.kill();
            }
            m_instance.waitForFinished();
        }
        m_sink.kill();
        m_sink.waitForFinished();
    }

    // 535: told at once, naming the mail and the account, with what to do; a second mail
    // held up the same way updates that notice in place. The action opens the Waiting mail
    // window with the newest mail's row selected.
    void refusedLoginAtOnce()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        FakeNotifyServer server;
        QVERIFY(server.Start());
        start({QStringLiteral("--auth"), QStringLiteral("ann:right")}, QStringLiteral("wrong"));
        OlDeliveries deliveries;
        DeliveryNotices notices(&deliveries);
        QString opened;
        connect(&notices, &DeliveryNotices::openRequested, this,
                [&opened](const QString& key) { opened = key; });
        deliveries.Start();

        send(QStringLiteral("Quarterly figures"));
        QTRY_COMPARE_WITH_TIMEOUT(ZaftNotices(server).size(), 1, 20000);
        const FakeNotifyServer::Call first = ZaftNotices(server).first();
        QVERIFY2(first.summary.contains(QStringLiteral("Quarterly figures")),
                 qPrintable(first.summary));
        // What to do in plain words, then the server's own.
        QVERIFY2(first.body.startsWith(DeliveryWords::Sentence(DeliveryWords::Why::LoginRefused,
                                                               QStringLiteral("Work"))) &&
                     first.body.contains(QStringLiteral("(535")),
                 qPrintable(first.body));
        QCOMPARE(first.actions,
                 (QStringList{DeliveryNotices::ActionKey, QStringLiteral("Show waiting mail")}));
        QTRY_VERIFY(server.shown().contains(first.id));

        send(QStringLiteral("Minutes"));
        QTRY_COMPARE_WITH_TIMEOUT(deliveries.Count(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ZaftNotices(server).size(), 2, 5000);
        const FakeNotifyServer::Call second = ZaftNotices(server).last();
        QCOMPARE(second.replacesId, first.id);
        QVERIFY2(second.summary.startsWith(QStringLiteral("2 mails")), qPrintable(second.summary));
        QVERIFY2(second.body.contains(QStringLiteral("Minutes")), qPrintable(second.body));
        QCOMPARE(server.shown().size(), 1);
        QCOMPARE(arrivals(), 0);

        // The program opens Waiting mail on the action, with the row of the newest mail chosen.
        qputenv("ZAFT_BRIDGE", "off");
        clsProgram program;
        connect(&notices, &DeliveryNotices::openRequested, &program, &clsProgram::ShowDelivery);
        QVERIFY(!program.WaitingWindow());
        server.Invoke(first.id, DeliveryNotices::ActionKey);
        QTRY_VERIFY(!opened.isEmpty());
        QCOMPARE(deliveries.At(deliveries.RowOf(opened)).subject, QStringLiteral("Minutes"));
        QTRY_VERIFY(program.WaitingWindow());
        frmWaiting* window = program.WaitingWindow();
        QVERIFY(window->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(window->SelectedDeliveries(), QStringList{opened}, 10000);
        QCOMPARE(window->tvMails->currentIndex().row(), window->Rows->RowOfDelivery(opened));
    }

    // 451: nothing while the grace runs; once the clock has passed it, one notice; when the
    // mail goes out after all, that notice goes and word of the delivery comes.
    void temporaryAfterGrace()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        MovedClock clock;
        Clock::setInstance(&clock);
        FakeNotifyServer server;
        QVERIFY(server.Start());
        start({QStringLiteral("--fail-first"), QStringLiteral("1")});
        OlDeliveries deliveries;
        DeliveryNotices notices(&deliveries);
        deliveries.Start();

        send(QStringLiteral("Server busy"));
        QTRY_COMPARE_WITH_TIMEOUT(deliveries.Count(), 1, 20000);
        QCOMPARE(deliveries.At(0).cause, QStringLiteral("refused"));
        QCOMPARE(deliveries.At(0).account, QStringLiteral("Work"));
        // The grace timer is set for the end of the grace (a coarse timer: within 5 %).
        const int remaining = notices.GraceRemainingMs();
        QVERIFY2(remaining > DeliveryWatch::GraceMs - 15000 &&
                     remaining <= DeliveryWatch::GraceMs + DeliveryWatch::GraceMs / 20,
                 qPrintable(QString::number(remaining)));
        notices.Check();
        QVERIFY(ZaftNotices(server).isEmpty());

        clock.offsetMs = DeliveryWatch::GraceMs + 1000;
        notices.Check();
        QTRY_COMPARE_WITH_TIMEOUT(ZaftNotices(server).size(), 1, 5000);
        const FakeNotifyServer::Call told = ZaftNotices(server).first();
        QVERIFY2(told.summary.contains(QStringLiteral("Server busy")), qPrintable(told.summary));
        QVERIFY2(told.body.startsWith(
                     DeliveryWords::Sentence(DeliveryWords::Why::Busy, QStringLiteral("Work"))) &&
                     told.body.contains(QStringLiteral("(451")),
                 qPrintable(told.body));
        QTRY_VERIFY(server.shown().contains(told.id));

        deliveries.Retry(deliveries.At(0).key);
        QTRY_COMPARE_WITH_TIMEOUT(arrivals(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!server.shown().contains(told.id), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ZaftNotices(server).size(), 2, 10000);
        const FakeNotifyServer::Call sent = ZaftNotices(server).last();
        QVERIFY2(sent.summary.contains(QStringLiteral("Server busy")) &&
                     sent.summary.contains(QStringLiteral("sent after all")),
                 qPrintable(sent.summary));
    }

    // A certificate nobody vouches for: told at once, as a certificate problem.
    void untrustedCertificateAtOnce()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        FakeNotifyServer server;
        QVERIFY(server.Start());
        start({}, {}, false);
        OlDeliveries deliveries;
        DeliveryNotices notices(&deliveries);
        deliveries.Start();
        send(QStringLiteral("Contract"));
        QTRY_COMPARE_WITH_TIMEOUT(ZaftNotices(server).size(), 1, 20000);
        const FakeNotifyServer::Call told = ZaftNotices(server).first();
        QVERIFY2(told.body.startsWith(DeliveryWords::Sentence(
                     DeliveryWords::Why::CertificateUntrusted, QStringLiteral("Work"))),
                 qPrintable(told.body));
        QCOMPARE(deliveries.At(0).cause, QStringLiteral("certificate"));
        QCOMPARE(arrivals(), 0);
    }

    // 5xx: told at once that the server refused it for good, with what to do.
    void undeliverableAtOnce()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        FakeNotifyServer server;
        QVERIFY(server.Start());
        start({QStringLiteral("--reject-rcpt")});
        OlDeliveries deliveries;
        DeliveryNotices notices(&deliveries);
        deliveries.Start();
        send(QStringLiteral("No such user"));
        QTRY_COMPARE_WITH_TIMEOUT(ZaftNotices(server).size(), 1, 20000);
        const FakeNotifyServer::Call told = ZaftNotices(server).first();
        QVERIFY2(told.summary.contains(QStringLiteral("No such user")), qPrintable(told.summary));
        QVERIFY2(told.body.startsWith(
                     DeliveryWords::Sentence(DeliveryWords::Why::RecipientUnknown, QString())) &&
                     told.body.contains(QStringLiteral("(550 5.1.1")),
                 qPrintable(told.body));
        QCOMPARE(deliveries.Count(), 1);
        QVERIFY(deliveries.At(0).undeliverable);
        QCOMPARE(deliveries.At(0).cause, QStringLiteral("refused"));
    }
};

QTEST_MAIN(tst_DeliveryNotices_bus)
#include "tst_DeliveryNotices_bus.moc"
