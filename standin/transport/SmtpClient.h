// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Hands mail to an SMTP server with libcurl, one worker thread per transfer, so that the
// windows and the bus never wait on the network. (curl's multi interface is no way out
// here: its SMTP waits for the answer to the end of DATA, and to QUIT, in a blocking loop.)
// A worker touches nothing but its own curl handle and copies of the job; the result comes
// back to the owner's thread as the finished() signal, and everything the result leads to
// (the store, the queue) happens there.

#include "Account.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

struct x509_st; // OpenSSL's X509

namespace Transport
{

// The pin of a certificate's public key as --trust and --account-test write it
// ("sha256//" and the base64 SHA-256 of the key's DER form); empty when it cannot be read.
QString KeyPin(x509_st* cert);

// Runs an account's password command (/bin/sh -c) and returns the first line it printed.
// nullopt with *error filled when it failed, printed nothing, or ran past timeoutMs.
std::optional<QString> runPasswordCommand(const QString& command, int timeoutMs, QString* error);

// The file name of a Maildir message with the flag "P" added (sorted among its flags).
QString withPassedFlag(const QString& file);
// Whether a Maildir message's file name carries the flag "P".
bool hasPassedFlag(const QString& file);
// Renames the file to carry the flag "P" and flushes its folder. Returns the new name, or
// empty when that failed.
QString markPassed(const QString& file);

// CLOCK_MONOTONIC in nanoseconds (what Python's time.monotonic reads), for the figures.
qint64 monotonicNs();

struct SmtpJob {
    Account account;
    QString password;
    QByteArray mailFrom;      // envelope sender, "" for the null sender
    QList<QByteArray> rcptTo; // envelope recipients
    QByteArray data;          // the message, CRLF line ends
    // Or, for delivery's connections (SmtpPool), the message is this file's bytes from
    // dataOffset to its end, read a piece at a time as it goes out (line ends made CRLF on
    // the way): a large mail is never held in memory whole, however many wait.
    QString dataFile;
    qint64 dataOffset = 0;
    bool probe = false;         // connect, (STARTTLS,) authenticate, NOOP: nothing is sent
    int stallTimeoutMs = 60000; // no answer, or no progress, for this long: a failure
    // How long the reply to the end of the mail's DATA is awaited (delivery only).
    int dataEndTimeoutMs = 600000;
    bool learnKey = false; // check nothing, send no password, note the server's key
    // The queued message's file. The moment the server has accepted the mail, the worker
    // records it delivered before the result travels to the owner's thread, which keeps the
    // at-most-once window short: it moves the file into the folder whose directory is
    // recordDir as recordKey (one rename, both folders flushed); without recordDir, or
    // when that fails, it marks the file in place (the Maildir flag "P", passed on).
    QString markFile;
    QString recordDir;
    QString recordKey;
};

struct SmtpResult {
    enum Kind {
        Accepted,  // the server took the mail (its final "250")
        Temporary, // try again later: 4xx, network, timeout, TLS or login trouble
        Permanent, // the server refused the mail for good (5xx)
        InDoubt,   // the mail's end was sent and no reply came: the server may have it
    };
    Kind kind = Temporary;
    int code = 0;                  // the server's last reply code, 0 when it gave none
    QString reply;                 // the server's last reply, as it wrote it
    QString text;                  // what happened, for a person
    QString serverKey;             // the server's key pin ("sha256//..."), when a probe learnt it
    QString serverSubject;         // whose the certificate says it is, when a probe learnt it
    QString serverIssuer;          // who signed it (the subject again when self-signed)
    qint64 endedAtNs = 0;          // monotonicNs() when curl reported the end
    qint64 markedAtNs = 0;         // monotonicNs() when markFile was marked (0: not marked)
    QString markedFile;            // its name since
    bool recordedInFolder = false; // markedFile lies in the job's recordDir
    bool deliveredLineWritten = false; // the server's reply is in markedFile
    qint64 dataEndAtNs = 0;            // monotonicNs() when the mail's end was sent (0: never)
    bool connectionLost = false;       // the connection cannot carry another mail
    bool loginRefused = false;
    bool certificateRefused = false;
};

class SmtpClient : public QObject
{
    Q_OBJECT
public:
    explicit SmtpClient(QObject* parent = nullptr);
    ~SmtpClient() override;

    // Starts a transfer; finished(id, result) follows later, never from inside start().
    quint64 start(const SmtpJob& job);
    int running() const { return int(m_transfers.size()); }
    // Pending transfers are aborted (within a second) and waited for.
    void abortAll();

    // Runs one job to its end on this thread (the command line's --account-test).
    static SmtpResult runNow(const SmtpJob& job);
    // The pin of the server's public key: a connection that checks nothing and sends
    // nothing (no password, no mail). Empty when it could not be learnt.
    static QString fetchServerKey(const Account& account, int timeoutMs, QString* error);
    // The same, with the certificate's subject and issuer in the result.
    static SmtpResult fetchServerCertificate(const Account& account, int timeoutMs);

Q_SIGNALS:
    void finished(quint64 id, const Transport::SmtpResult& result);

private:
    // Runs the account's password command first when it has one.
    static void perform(const SmtpJob& job, const std::atomic_bool& abort,
                        const std::function<void(const SmtpResult&)>& report);
    static void performOnce(const SmtpJob& job, const std::atomic_bool& abort,
                            const std::function<void(const SmtpResult&)>& report);

    std::map<quint64, std::thread> m_transfers;
    std::shared_ptr<std::atomic_bool> m_abort = std::make_shared<std::atomic_bool>(false);
    quint64 m_nextId = 1;
};

} // namespace Transport

Q_DECLARE_METATYPE(Transport::SmtpResult)
