// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The mail accounts the stand-in delivers through, as Zaft's Accounts window sees them.
//
// The stand-in owns them: its account file, its keyring entries (or its 0600 password file),
// its checks and its connection test. Zaft drives its account commands (Outlook.exe
// --account-list / -add / -remove / -test / -trust --json) in a child process, so that there is
// one keeper of the file's format and rules, the stand-in's own Accounts dialog and command
// line go on working on the same file, and a test that waits on a slow server never holds up
// Zaft's one thread: each command's answer arrives as a callback from the event loop.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class QProcess;

class StandinAccounts : public QObject
{
    Q_OBJECT
public:
    struct Account {
        QString name;
        QStringList addresses;
        QString server;
        int port = 0;                                  // 0: the usual port of the security
        QString security = QStringLiteral("starttls"); // tls, starttls, none
        QString user;
        QString trustedKey;
        bool isDefault = false;
        QString passwordCommand;
        QString auth = QStringLiteral("password"); // password, xoauth2, oauthbearer
        // The account's IMAP server as the stand-in keeps it (server, port, security, user,
        // drafts, trustedKey): not shown here, but given back with every save so that a
        // change made here keeps it.
        QJsonObject imap;
    };
    struct Listing {
        QList<Account> accounts;
        QString file;                // the account file
        QString passwordsFile;       // the 0600 file used where no keyring answers
        QStringList passwordsInFile; // accounts whose password lies in that file
    };
    // ok false: error says why (the stand-in's own words). answer: the command's JSON.
    using Done = std::function<void(bool ok, const QString& error, const QJsonObject& answer)>;

    explicit StandinAccounts(QObject* parent = nullptr);
    ~StandinAccounts() override;

    static Listing ReadListing(const QJsonObject& answer);

    void List(Done done);
    // Adds or changes. password empty: the stored one stays.
    void Save(const Account& account, const QString& password, Done done);
    void Remove(const QString& name, Done done);
    // Connects and logs in without sending. A certificate that does not verify: the answer
    // has "certificateRefused", and "pin", "subject", "issuer" of the server's certificate.
    void Test(const QString& name, Done done);
    // Trusts this key for the account's server; nothing else changes.
    void Trust(const QString& name, const QString& pin, Done done);

    // Whether a command is running or waiting. Commands run one at a time, in the order
    // asked, so a test asked after a save tests what was saved.
    bool Busy() const { return mProcess != nullptr || !mPending.empty(); }

private:
    struct Command {
        QStringList arguments;
        QByteArray input;
        Done done;
    };
    void Run(const QStringList& arguments, const QByteArray& input, Done done);
    void StartNext();

    QProcess* mProcess = nullptr;
    std::deque<Command> mPending;
};
