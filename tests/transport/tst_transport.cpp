// SPDX-License-Identifier: GPL-3.0-or-later
// The transport's accounts and its retry schedule, in process. The schedule runs against
// a loopback port where nothing listens (every try fails at once) under a fake clock.

#include "Account.h"
#include "Delivery.h"
#include "OlModel.h"
#include "platform/Clock.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Transport;

namespace
{

class FakeClock : public Clock
{
public:
    QDateTime t = QDateTime::currentDateTimeUtc();
    QDateTime now() const override { return t; }
};

class RecordingNotifier : public Notifier
{
public:
    QStringList* shown;
    explicit RecordingNotifier(QStringList* s) : shown(s) {}
    void notify(const QString& summary, const QString& body) override
    {
        *shown << summary + u'|' + body;
    }
};

Account account(const QString& name, const QString& host, Security security,
                const QStringList& addresses = {})
{
    Account a;
    a.name = name;
    a.host = host;
    a.security = security;
    a.addresses = addresses;
    return a;
}

} // namespace

class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void validation_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error"); // empty: valid
        const QString goodPin =
            QStringLiteral("sha256//") + QString::fromLatin1(QByteArray(32, 'k').toBase64());
        QTest::newRow("TLS anywhere") << "mail.example.org"
                                      << "tls"
                                      << ""
                                      << "a@example.org"
                                      << "";
        QTest::newRow("plain to 127.0.0.1") << "127.0.0.1"
                                            << "none"
                                            << ""
                                            << "a@example.org"
                                            << "";
        QTest::newRow("plain to 127.8.9.10") << "127.8.9.10"
                                             << "none"
                                             << ""
                                             << "a@example.org"
                                             << "";
        QTest::newRow("plain to ::1") << "::1"
                                      << "none"
                                      << ""
                                      << "a@example.org"
                                      << "";
        QTest::newRow("plain to localhost") << "LocalHost"
                                            << "none"
                                            << ""
                                            << "a@example.org"
                                            << "";
        QTest::newRow("plain to another machine") << "mail.example.org"
                                                  << "none"
                                                  << ""
                                                  << "a@example.org"
                                                  << "only to a server on this machine";
        QTest::newRow("plain to 128.0.0.1") << "128.0.0.1"
                                            << "none"
                                            << ""
                                            << "a@example.org"
                                            << "only to a server on this machine";
        QTest::newRow("plain to localhost.evil.org") << "localhost.evil.org"
                                                     << "none"
                                                     << ""
                                                     << "a@example.org"
                                                     << "only to a server on this machine";
        QTest::newRow("pinned key") << "mail.example.org"
                                    << "starttls" << goodPin << "a@example.org"
                                    << "";
        QTest::newRow("pin of another hash") << "mail.example.org"
                                             << "starttls"
                                             << "sha1//AAAA"
                                             << "a@example.org"
                                             << "is not a key pin";
        QTest::newRow("not an address") << "mail.example.org"
                                        << "tls"
                                        << ""
                                        << "Ann <a@example.org>"
                                        << "is not a mail address";
        QTest::newRow("no server") << ""
                                   << "tls"
                                   << ""
                                   << "a@example.org"
                                   << "needs a server";
    }
    void validation()
    {
        QFETCH(QString, host);
        QFETCH(QString, security);
        QFETCH(QString, pin);
        QFETCH(QString, address);
        QFETCH(QString, error);
        Account a = account(QStringLiteral("x"), host, parseSecurity(security), {address});
        a.trustedKey = pin;
        QString got;
        try {
            AccountBook::validate(a);
        } catch (const AccountError& e) {
            got = QString::fromUtf8(e.what());
        }
        if (error.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(error), qPrintable(got));
    }

    // The account of a mail is the one serving its sender, else the default; there is
    // always one default while there are accounts.
    void accountOfASender()
    {
        QTemporaryDir dir;
        AccountBook book(dir.filePath(QStringLiteral("a/accounts.json")));
        QVERIFY(!book.forSender(QStringLiteral("x@y")));
        book.put(account(QStringLiteral("work"), QStringLiteral("smtp.work.example"), Security::Tls,
                         {QStringLiteral("me@work.example")}));
        book.put(
            account(QStringLiteral("home"), QStringLiteral("smtp.home.example"), Security::StartTls,
                    {QStringLiteral("me@home.example"), QStringLiteral("alias@home.example")}));
        QCOMPARE(book.forSender(QStringLiteral("Alias@Home.example"))->name,
                 QStringLiteral("home"));
        QCOMPARE(book.forSender(QStringLiteral("stranger@else.example"))->name,
                 QStringLiteral("work"));
        Account home = *book.find(QStringLiteral("home"));
        home.isDefault = true;
        book.put(home);
        QCOMPARE(book.forSender(QStringLiteral("stranger@else.example"))->name,
                 QStringLiteral("home"));
        QCOMPARE(book.forSender(QStringLiteral("me@work.example"))->name, QStringLiteral("work"));
        // Another AccountBook (another process) reads what was written.
        AccountBook again(book.file());
        QCOMPARE(again.accounts(), book.accounts());
        book.remove(QStringLiteral("home"));
        QVERIFY(again.find(QStringLiteral("work"))->isDefault);
        QCOMPARE(QFile(book.file()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        QVERIFY_THROWS_EXCEPTION(AccountError, book.remove(QStringLiteral("home")));
    }

    void schedules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("seconds"); // empty: refused
        QTest::newRow("default spelled out")
            << "1m,5m,15m,30m,1h" << QList<int>{60, 300, 900, 1800, 3600};
        QTest::newRow("seconds") << "1, 2s ,5" << QList<int>{1, 2, 5};
        QTest::newRow("days") << "1d" << QList<int>{86400};
        QTest::newRow("zero") << "0" << QList<int>{};
        QTest::newRow("words") << "soon" << QList<int>{};
        QTest::newRow("empty") << "" << QList<int>{};
    }
    void schedules()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, seconds);
        QList<int> got;
        try {
            got = parseSchedule(text);
        } catch (const AccountError&) {
        }
        QCOMPARE(got, seconds);
    }

    // Failed for now: tried again after 1, 5, 15, 30, 60 minutes, then hourly, never past
    // the limit; at the limit the mail is undeliverable, with a notice and a notification.
    void retryScheduleUpToTheLimit()
    {
        FakeClock clock;
        Clock::setInstance(&clock);
        QTemporaryDir dir;
        auto book = std::make_shared<AccountBook>(dir.filePath(QStringLiteral("accounts.json")));
        Account closed =
            account(QStringLiteral("closed"), QStringLiteral("127.0.0.1"), Security::None);
        closed.port = 1; // nothing listens: refused at once
        book->put(closed);
        QStringList shown;
        Delivery* delivery = nullptr;
        DeliverySettings settings;
        settings.limitSeconds = 2 * 3600;
        auto model = OlModel::Model::create(
            {.storeDir = dir.filePath(QStringLiteral("store")),
             .transport = [&](OlModel::Model& m) {
                 auto d = std::make_unique<Delivery>(
                     m, book, nullptr, std::make_unique<RecordingNotifier>(&shown), settings);
                 delivery = d.get();
                 return d;
             }});
        OlModel::Draft draft;
        draft.to = OlModel::parseAddressList(QStringLiteral("bob@example.org"));
        draft.subject = QStringLiteral("Patience");
        QVERIFY(model->pressSend(model->compose(draft)));
        const QString key =
            model->store().messageKeys(OlModel::MaildirStore::transportPath()).value(0);
        QVERIFY(!key.isEmpty());
        // The limit counts from the submission, the second in the queue's key.
        clock.t = QDateTime::fromSecsSinceEpoch(key.section(u'.', 0, 0).toLongLong(), Qt::UTC);

        for (const int expected : {60, 300, 900, 1800, 3600, 540}) {
            QTRY_VERIFY(delivery->nextTry(key).isValid());
            QCOMPARE(clock.t.secsTo(delivery->nextTry(key)), expected);
            QVERIFY(delivery->status().contains(QLatin1String("Connection refused")) ||
                    delivery->status().contains(QLatin1String("connect")));
            model->deliverDue(); // not due yet: nothing is tried
            QVERIFY(delivery->idle());
            clock.t = delivery->nextTry(key);
            model->deliverDue();
            QVERIFY(!delivery->idle());
        }
        QTRY_VERIFY(delivery->idle());
        QVERIFY(model->store().messageKeys(OlModel::MaildirStore::transportPath()).isEmpty());
        QCOMPARE(model->list(Delivery::UndeliverableFolder).size(), 1);
        const auto inbox = model->list({QStringLiteral("Inbox")});
        QCOMPARE(inbox.size(), 1);
        QCOMPARE(inbox[0].subject, QStringLiteral("Undeliverable: Patience"));
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(
                     QLatin1String("Mail not delivered: Patience|not delivered within 2 hours")),
                 qPrintable(shown[0]));
        Clock::setInstance(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
