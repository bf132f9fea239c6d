// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting mail window and the mail client's own waiting mail: the real stand-in on a
// private bus delivering to a real SMTP server (Debian's aiosmtpd, smtp_sink.py) on a
// loopback port. A 4xx leaves the mail waiting for the server, a 5xx makes it undeliverable;
// the window hears of each from the stand-in (no polling) and its Retry now and Delete act.

#include "chrome/GraphicButton.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "mock/MockDialogs.h"
#include "notify/DeliveryWords.h"
#include "platform/OlDeliveries.h"
#include "util/StandinProcess.h"
#include "util/TestDb.h"
#include "windows/clsWaitingRows.h"
#include "windows/frmWaiting.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{

const QString Python = QStringLiteral("/usr/bin/python3");
const QString SinkScript = QStringLiteral(ZAFT_SOURCE_DIR "/tests/transport/smtp_sink.py");
const QString Standin = QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe");

int FilesIn(const QString& dir)
{
    int n = 0;
    for (const QString& sub : {QStringLiteral("/cur"), QStringLiteral("/new")}) {
        n += int(QDir(dir + sub).entryList(QDir::Files).size());
    }
    return n;
}

} // namespace

class tst_frmWaiting_bus : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_sink;
    QProcess m_instance;
    QString m_store;
    QString m_record;

    // The sink with those options, an account towards it, and a running stand-in.
    void start(const QStringList& sinkArgs)
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = m_dir->filePath(QStringLiteral("store"));
        m_record = m_dir->filePath(QStringLiteral("record.jsonl"));
        const QString accounts = m_dir->filePath(QStringLiteral("accounts.json"));
        m_sink.start(Python, QStringList{SinkScript, QStringLiteral("--record"), m_record} +
                                 sinkArgs);
        QVERIFY(QTest::qWaitFor([&] { return m_sink.canReadLine(); }, 15000));
        const QByteArray line = m_sink.readLine().trimmed();
        QVERIFY2(line.startsWith("PORT "), line.constData());
        QProcess add;
        add.start(Standin, {QStringLiteral("--accounts"), accounts, QStringLiteral("--account-add"),
                            QStringLiteral("test"), QStringLiteral("--server"),
                            QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                            QString::fromLatin1(line.mid(5)), QStringLiteral("--security"),
                            QStringLiteral("none"), QStringLiteral("--address"),
                            QStringLiteral("ann@example.org")});
        QVERIFY(add.waitForFinished(60000));
        QCOMPARE(add.exitCode(), 0);
        m_instance.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_instance.start(Standin, {QStringLiteral("--store"), m_store, QStringLiteral("--accounts"),
                                   accounts, QStringLiteral("--smtp-timeout"), QStringLiteral("1"),
                                   QStringLiteral("--retry-schedule"), QStringLiteral("1h")});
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

    static QString Cell(const frmWaiting& window, int row, int column)
    {
        return window.Rows->index(row, column).data().toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY2(QFile::exists(Python), "Debian's python3 with python3-aiosmtpd is needed");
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
        m_sink.kill();
        m_sink.waitForFinished();
    }

    // 4xx: the mail is listed as waiting for the server, with the server's words and the
    // next try an hour away; Retry now delivers it at once and its row goes.
    void waitingForTheServer()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        start({QStringLiteral("--fail-first"), QStringLiteral("1")});
        frmWaiting window(nullptr);
        window.WatchDeliveries();
        window.show();
        QCOMPARE(window.Rows->rowCount(), 0);
        send(QStringLiteral("Server busy"));
        QTRY_COMPARE_WITH_TIMEOUT(window.Rows->rowCount(), 1, 15000);
        const OlDeliveries::Mail* mail = window.Rows->DeliveryAt(0);
        QVERIFY(mail && !mail->undeliverable);
        QCOMPARE(Cell(window, 0, clsWaitingRows::ColSubject), QStringLiteral("Server busy"));
        QCOMPARE(Cell(window, 0, clsWaitingRows::ColRecipients), QStringLiteral("bob@example.org"));
        const QString state = Cell(window, 0, clsWaitingRows::ColState);
        // Why in plain words first, then the next try, then the server's own words.
        QVERIFY2(
            state.startsWith(QStringLiteral("Not sent yet. ") +
                             DeliveryWords::Sentence(DeliveryWords::Why::Busy, mail->account)) &&
                state.contains(QStringLiteral("Next try")) &&
                state.contains(QStringLiteral("(451 ")),
            qPrintable(state));
        QCOMPARE(arrivals(), 0);

        window.SelectDelivery(mail->key);
        // Chosen, its state is read whole below the list (the column cuts it off).
        QCOMPARE(window.lblHint->text(), state);
        QVERIFY(window.cmdRetry->isEnabled());
        QVERIFY(window.cmdDelete->isEnabled());
        QVERIFY(!window.cmdSendNow->isEnabled());
        QVERIFY(!window.cmdHold->isEnabled());
        window.cmdRetry->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.Rows->rowCount(), 0, 15000);
        QCOMPARE(arrivals(), 1);
        QCOMPARE(FilesIn(m_store + QStringLiteral("/.Sent Items")), 1);
    }

    // 5xx: listed as undeliverable with the server's reason (also when the window opens
    // after the fact); Delete, confirmed, moves it to Deleted Items and its row goes.
    void undeliverable()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        MockDialogs dialogs;
        dialogs.nextAnswer = Dialogs::Answer::Yes;
        start({QStringLiteral("--reject-rcpt")});
        send(QStringLiteral("No such user"));
        QTRY_COMPARE_WITH_TIMEOUT(FilesIn(m_store + QStringLiteral("/.Undeliverable")), 1, 15000);
        frmWaiting window(nullptr);
        window.WatchDeliveries();
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(window.Rows->rowCount(), 1, 5000);
        const QString state = Cell(window, 0, clsWaitingRows::ColState);
        QVERIFY2(state.startsWith(
                     QStringLiteral("Undeliverable. ") +
                     DeliveryWords::Sentence(DeliveryWords::Why::RecipientUnknown, QString())) &&
                     state.contains(QStringLiteral("(550 5.1.1")),
                 qPrintable(state));
        window.SelectDelivery(window.Rows->DeliveryAt(0)->key);
        window.cmdDelete->click();
        QCOMPARE(dialogs.asked.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(window.Rows->rowCount(), 0, 15000);
        // Nothing chosen any more: the window's own hint is back below the list.
        QCOMPARE(window.lblHint->text(), mdlDB::WordOrEmpty(QStringLiteral("frmWaitingLblHint")));
        QVERIFY(!window.lblHint->text().isEmpty());
        QCOMPARE(FilesIn(m_store + QStringLiteral("/.Deleted Items")), 1);
        QCOMPARE(arrivals(), 0);
    }
};

QTEST_MAIN(tst_frmWaiting_bus)
#include "tst_frmWaiting_bus.moc"
