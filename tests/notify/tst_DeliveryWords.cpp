// SPDX-License-Identifier: GPL-3.0-or-later
// Why a mail did not go out, from what the mail client reports (its cause and the words of
// the server or its transport) to the plain sentence the user reads, with those words kept
// behind it, shortened.

#include "notify/DeliveryWords.h"

#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "platform/OlDeliveries.h"
#include "util/TestDb.h"
#include "windows/clsWaitingRows.h"

#include <QTest>

using DeliveryWords::Why;

// Registering Why as a metatype lets addColumn<Why> and QFETCH below carry it as a data column;
// without it those lines do not compile.
Q_DECLARE_METATYPE(DeliveryWords::Why)

class tst_DeliveryWords : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the mail client's cause, the text it reported and whether the mail is
    // undeliverable, then the Why and detail that Classify must return. The detail is the part the
    // user sees behind the sentence: the account prefix and the client's own lead-in are dropped.
    void classify_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("undeliverable");
        QTest::addColumn<Why>("why");
        QTest::addColumn<QString>("detail");

        // Lead-in of the client's text for a reply that means "not now"; the account's name is
        // quoted inside it. The expected details below never keep it, nor the refused lead-in.
        const QString busy =
            QStringLiteral("account \"Work\": the server cannot take the mail now: ");
        const QString refused = QStringLiteral("the server refused the mail: ");
        // Replies for now (4xx): the server's words from the code on.
        QTest::newRow("451 4.3.0") << "refused" << busy + "451 4.3.0 try later" << false
                                   << Why::Busy << "451 4.3.0 try later";
        // A basic 421 with no enhanced code still counts as Busy, so the first digit 4 is enough.
        QTest::newRow("421 basic") << "refused" << busy + "421 Service not available" << false
                                   << Why::Busy << "421 Service not available";
        QTest::newRow("450 4.7.1 greylisted")
            << "refused" << busy + "450 4.7.1 Greylisted, try again" << false << Why::Busy
            << "450 4.7.1 Greylisted, try again";
        // The lead-in here differs from busy, yet the detail still starts at 454, so the cut is
        // made where the reply code begins and not after a fixed prefix.
        QTest::newRow("454 4.7.0 login for now")
            << "refused"
            << "the server cannot log in now: 454 4.7.0 Temporary failure" << false << Why::Busy
            << "454 4.7.0 Temporary failure";
        // Although 452 is a reply for now, the enhanced code 4.2.2 names a full mailbox and wins
        // over Busy.
        QTest::newRow("452 4.2.2 full") << "refused" << busy + "452 4.2.2 Mailbox full" << false
                                        << Why::MailboxFull << "452 4.2.2 Mailbox full";

        // Refused for good (5xx): enhanced codes first, then the basic code and its words.
        QTest::newRow("550 5.1.1")
            << "refused" << refused + "550 5.1.1 <bob@example.org>: User unknown" << true
            << Why::RecipientUnknown << "550 5.1.1 <bob@example.org>: User unknown";
        QTest::newRow("550 multi-line")
            << "refused"
            << refused + "550-5.1.1 The account does not exist.\r\n550-5.1.1 Check the "
                         "spelling.\r\n550 5.1.1 https://help.example/nx"
            << true << Why::RecipientUnknown
            << "550-5.1.1 The account does not exist. Check the spelling. "
               "https://help.example/nx";
        // Bad syntax (5.1.3) falls under RecipientUnknown too, but a 5.1 class is not enough:
        // 5.1.8 further down is PolicyRefused.
        QTest::newRow("553 5.1.3 syntax")
            << "refused" << refused + "553 5.1.3 Bad address syntax" << true
            << Why::RecipientUnknown << "553 5.1.3 Bad address syntax";
        // 5.4.1 is also taken as an unknown recipient.
        QTest::newRow("550 5.4.1 access denied")
            << "refused" << refused + "550 5.4.1 Recipient address rejected: Access denied" << true
            << Why::RecipientUnknown << "550 5.4.1 Recipient address rejected: Access denied";
        // Without an enhanced code, the basic 550 and its words ("No such user") decide.
        QTest::newRow("550 basic no such user")
            << "refused" << refused + "550 No such user here" << true << Why::RecipientUnknown
            << "550 No such user here";
        // The enhanced code 5.3.4 alone gives TooBig.
        QTest::newRow("552 5.3.4 size")
            << "refused" << refused + "552 5.3.4 Message size exceeds fixed limit" << true
            << Why::TooBig << "552 5.3.4 Message size exceeds fixed limit";
        // A basic 552 is split by its words: this one, about size, gives TooBig, and the next,
        // about storage, gives MailboxFull.
        QTest::newRow("552 basic size") << "refused" << refused + "552 Message size too large"
                                        << true << Why::TooBig << "552 Message size too large";
        QTest::newRow("552 basic storage")
            << "refused" << refused + "552 Requested action aborted: exceeded storage allocation"
            << true << Why::MailboxFull
            << "552 Requested action aborted: exceeded storage allocation";
        // 5.7.1 is a policy refusal, which here is a block list.
        QTest::newRow("554 5.7.1 blocked")
            << "refused" << refused + "554 5.7.1 Client host blocked using a block list" << true
            << Why::PolicyRefused << "554 5.7.1 Client host blocked using a block list";
        // 5.1.8 concerns the sender, not the recipient, so it is PolicyRefused despite sharing the
        // 5.1 class with unknown recipients.
        QTest::newRow("550 5.1.8 sender")
            << "refused" << refused + "550 5.1.8 Sender address rejected" << true
            << Why::PolicyRefused << "550 5.1.8 Sender address rejected";
        // A basic 554 whose words mention spam is a policy refusal.
        QTest::newRow("554 basic spam")
            << "refused" << refused + "554 Message looks like spam" << true << Why::PolicyRefused
            << "554 Message looks like spam";
        // A basic 554 with no telling words falls back to RefusedForGood, the catch-all for
        // refusals for good.
        QTest::newRow("554 basic") << "refused" << refused + "554 Transaction failed" << true
                                   << Why::RefusedForGood << "554 Transaction failed";
        // Even under the cause "refused", the code 530 5.7.0 makes it a login problem.
        QTest::newRow("530 5.7.0 login required")
            << "refused" << refused + "530 5.7.0 Authentication required" << true
            << Why::LoginRefused << "530 5.7.0 Authentication required";

        // The mail client's own causes: what the user has to do decides, not the code.
        QTest::newRow("535 login refused")
            << "auth"
            << "account \"Work\": the server refused the user name or password (535 5.7.8 "
               "Authentication credentials invalid)"
            << false << Why::LoginRefused << "535 5.7.8 Authentication credentials invalid";
        // There is no reply code here, so the detail is the whole text after the account prefix.
        // In the auth row above, the detail is only the code and words inside the parentheses.
        QTest::newRow("certificate")
            << "certificate"
            << "account \"Work\": the server's certificate is not trusted (SSL certificate "
               "problem: self-signed certificate)"
            << false << Why::CertificateUntrusted
            << "the server's certificate is not trusted (SSL certificate problem: self-signed "
               "certificate)";
        // The same cause "password" is split by its words: the secret service giving none means
        // KeyringLocked, while no stored password means NoPassword.
        QTest::newRow("keyring locked")
            << "password"
            << "account \"Work\": the secret service gave no password: Unlock failed" << false
            << Why::KeyringLocked << "the secret service gave no password: Unlock failed";
        QTest::newRow("no password")
            << "password"
            << "account \"Work\": no password is stored for the account \"Work\"" << false
            << Why::NoPassword << "no password is stored for the account \"Work\"";
        // The text has no account prefix, so the detail is the text unchanged.
        QTest::newRow("no account") << "account"
                                    << "no account is set up to send it" << false << Why::NoAccount
                                    << "no account is set up to send it";

        // The transport's own failures: no reply code (a port number is none).
        QTest::newRow("name not found")
            << "network"
            << "account \"Work\": cannot find the server smtp.nowhere.invalid: Name or service "
               "not known"
            << false << Why::NameNotFound
            << "cannot find the server smtp.nowhere.invalid: Name or service not known";
        // "port 587" must not be read as a reply code; the detail is the text without the account
        // prefix.
        QTest::newRow("connection refused")
            << "network"
            << "account \"Work\": Failed to connect to 127.0.0.1 port 587: Connection refused"
            << false << Why::ConnectionRefused
            << "Failed to connect to 127.0.0.1 port 587: Connection refused";
        // An unreachable network and, in the next row, no route to host both give NetworkDown.
        QTest::newRow("network unreachable")
            << "network"
            << "account \"Work\": Failed to connect to 10.0.0.1 port 465: Network is unreachable"
            << false << Why::NetworkDown
            << "Failed to connect to 10.0.0.1 port 465: Network is unreachable";
        QTest::newRow("no route") << "network"
                                  << "Failed to connect to 192.0.2.1 port 25: No route to host"
                                  << false << Why::NetworkDown
                                  << "Failed to connect to 192.0.2.1 port 25: No route to host";
        // "60 s" is not a reply code either; this is recognised by its words.
        QTest::newRow("timed out")
            << "network"
            << "account \"Work\": the server did not answer within 60 s" << false << Why::TimedOut
            << "the server did not answer within 60 s";
        QTest::newRow("connection lost")
            << "network"
            << "account \"Work\": the connection to the server failed: the connection was closed"
            << false << Why::ConnectionLost
            << "the connection to the server failed: the connection was closed";
        QTest::newRow("TLS handshake")
            << "network"
            << "account \"Work\": the TLS handshake failed (wrong version)" << false
            << Why::SecureFailed << "the TLS handshake failed (wrong version)";
        QTest::newRow("no STARTTLS")
            << "network"
            << "the server offers no STARTTLS, and the account requires it" << false
            << Why::SecureFailed << "the server offers no STARTTLS, and the account requires it";
        // Network text with no known words falls back to ConnectionLost, and the detail keeps it
        // as it is.
        QTest::newRow("network, unknown words")
            << "network"
            << "something odd" << false << Why::ConnectionLost << "something odd";
        // Under the cause "other", library-style words are still recognised: resolving gives
        // NameNotFound and a denied login gives LoginRefused.
        QTest::newRow("curl resolve") << "other"
                                      << "Couldn't resolve host name" << false << Why::NameNotFound
                                      << "Couldn't resolve host name";
        QTest::newRow("curl login")
            << "other"
            << "Login denied" << false << Why::LoginRefused << "Login denied";

        // The delivery's own outcomes.
        QTest::newRow("in doubt")
            << "other"
            << "in doubt: the mail was sent, and the server did not confirm it within 600 s; "
               "not sent again before 14:05"
            << false << Why::InDoubt
            << "in doubt: the mail was sent, and the server did not confirm it within 600 s; "
               "not sent again before 14:05";
        // Giving up wins over the 451 of the last error: the detail keeps only that last reply
        // from its code on.
        QTest::newRow("gave up") << "refused"
                                 << "not delivered within 72 hours; the last error was: " + busy +
                                        "451 4.3.0 try later"
                                 << true << Why::GaveUp << "451 4.3.0 try later";
        // With no reply code and no known words, the cause "other" gives Other even when
        // undeliverable.
        QTest::newRow("no recipients") << "other"
                                       << "the message has no recipients" << true << Why::Other
                                       << "the message has no recipients";
    }

    // Runs once per row of classify_data.
    void classify()
    {
        QFETCH(QString, cause);
        QFETCH(QString, text);
        QFETCH(bool, undeliverable);
        QFETCH(Why, why);
        QFETCH(QString, detail);
        const DeliveryWords::Plain plain = DeliveryWords::Classify(cause, text, undeliverable);
        // The labels are compared rather than the Why values, so a mismatch prints as two readable
        // strings; this relies on each Why having its own label.
        QCOMPARE(DeliveryWords::Label(plain.why), DeliveryWords::Label(why));
        QCOMPARE(plain.detail, detail);
    }

    // Every sentence is in the dictionary in each of the five languages, different from the
    // English, with the account's name in it where it has a place for one.
    void everySentenceInEveryLanguage()
    {
        // The database stays open for the whole loop, because each language switch below writes
        // its default language there.
        TestDb db;
        QStringList english;
        // Languages are numbered 1 to 5, and 1 is the English the others are checked against.
        for (int lang = 1; lang <= 5; ++lang) {
            // The default language is set first and then loaded, so that WordOrEmpty and Sentence
            // read the new language in this pass.
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(lang));
            mdlLang::LoadLanguage();
            // Walks the enum from Busy to Other, taking these as its first and last values with no
            // gaps between them.
            for (int w = int(Why::Busy); w <= int(Why::Other); ++w) {
                const Why why = Why(w);
                const QString word = mdlDB::WordOrEmpty(DeliveryWords::Label(why));
                QVERIFY2(!word.isEmpty(), qPrintable(DeliveryWords::Label(why)));
                const QString sentence = DeliveryWords::Sentence(why, QStringLiteral("Work"));
                QVERIFY(!sentence.contains(QLatin1String("%1")));
                // The account name appears exactly when the dictionary word has a %1 place for it,
                // and the check above ensures no placeholder is left unfilled.
                QCOMPARE(sentence.contains(QLatin1String("Work")),
                         word.contains(QLatin1String("%1")));
                if (lang == 1) {
                    english << word;
                } else {
                    // english.at(w) finds the same Why's English word only if Busy is 0, because
                    // english is filled from Busy upward.
                    QVERIFY2(word != english.at(w), qPrintable(word));
                }
            }
        }
    }

    // The row says the sentence first, then when it is tried next, then the server's words,
    // shortened; its tool tip keeps them whole.
    void rowText()
    {
        TestDb db;
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
        mdlLang::LoadLanguage();
        // A fixed local moment keeps the next-try text the same from run to run; the next try is
        // set 300 s (five minutes) later.
        const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime);
        OlDeliveries::Mail mail;
        mail.account = QStringLiteral("Work");
        mail.cause = QStringLiteral("refused");
        // 300 filler characters after the reply code make the detail far longer than the row can
        // hold, so it must be cut.
        mail.detail = QStringLiteral("account \"Work\": the server cannot take the mail now: "
                                     "451 4.3.0 ") +
                      QString(300, u'x');
        mail.nextTry = now.addSecs(300);
        // The row is built with no third argument; the tool tip further down passes true.
        const QString row = clsWaitingRows::DeliveryText(mail, now);
        const QString sentence = DeliveryWords::Sentence(Why::Busy, QStringLiteral("Work"));
        // A mail that is not undeliverable begins with "Not sent yet. ", followed directly by the
        // Busy sentence chosen from its cause and detail.
        QVERIFY2(row.startsWith(QStringLiteral("Not sent yet. ") + sentence), qPrintable(row));
        const QString next =
            QStringLiteral("Next try %1.").arg(clsWaitingRows::MomentText(mail.nextTry, now));
        QVERIFY2(row.contains(next), qPrintable(row));
        // The next-try text comes before the server's words, which follow in parentheses.
        QVERIFY(row.indexOf(next) < row.indexOf(QLatin1String("(451 4.3.0 ")));
        // A cut is marked by an ellipsis (U+2026) just before the closing parenthesis.
        QVERIFY2(row.endsWith(QChar(0x2026) + QStringLiteral(")")), qPrintable(row));
        // The row stays under 300 characters even though the detail alone is longer.
        QVERIFY(row.size() < 300);
        const QString tip = clsWaitingRows::DeliveryText(mail, now, true);
        // The tool tip keeps all 300 filler characters, uncut.
        QVERIFY(tip.endsWith(QString(300, u'x') + QStringLiteral(")")));

        // For an undeliverable mail with no next try, the row is just the label, the sentence and
        // the short words in parentheses, with no next-try part and nothing cut.
        mail.undeliverable = true;
        mail.nextTry = {};
        mail.detail = QStringLiteral("the server refused the mail: 550 5.1.1 User unknown");
        QCOMPARE(clsWaitingRows::DeliveryText(mail, now),
                 QStringLiteral("Undeliverable. ") +
                     DeliveryWords::Sentence(Why::RecipientUnknown, QStringLiteral("Work")) +
                     QStringLiteral(" (550 5.1.1 User unknown)"));
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(tst_DeliveryWords)
#include "tst_DeliveryWords.moc"
