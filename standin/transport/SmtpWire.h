// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One SMTP client connection, spoken directly (plain, STARTTLS or TLS from the first byte,
// AUTH PLAIN or LOGIN, or XOAUTH2 / OAUTHBEARER with a bearer token) on the calling thread, with
// blocking waits that each have a limit. Delivery's sessions (SmtpPool) run it on worker threads,
// one mail after another over one connection, which a library that opens a connection per transfer
// cannot do while also telling apart the waits:
//
//   - connecting and every command's reply wait at most the command timeout (short);
//   - the reply to the end of a mail's DATA waits the long data timeout (ten minutes by
//     default, as RFC 5321 asks of a client): a server may be storing or scanning the mail
//     meanwhile, and giving up early is how a mail reaches a server twice;
//   - a mail whose end was sent and whose reply never came is "in doubt": the server may
//     have it. The caller must not send it again before that long wait has passed.
//
// Nothing here touches Qt's event loop or any state outside the object; an abort flag
// shared with the owner ends every wait within a fraction of a second.

#include "Account.h"
#include "SmtpClient.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace Transport
{

struct WireTimeouts {
    int commandMs = 60000;
    int dataEndMs = 600000;
};

// Whether a password may go to host:port without TLS: only when every address the name
// stands for is this machine's loopback and the kernel says the one listening there is
// this user. A port on the loopback interface is anyone's who binds it first, and a login in
// clear would tell the password to whoever that is. False, with *why, otherwise.
bool loginInClearAllowed(const QString& host, int port, QString* why);

// A mail's data as it goes on the wire, made piece by piece so that a large mail read from
// its file never lies in memory whole: every line end CRLF (a CR or LF alone becomes one,
// as Message::wireBytes makes them), a "." doubled at the start of a line, and at the end
// the CRLF a last line may lack and the lone "." that ends the data. A CR at the end of a
// piece waits for the next one to tell whether its LF follows.
class DataStuffer
{
public:
    // The next piece of the mail; appends what can be sent of it to *out.
    void feed(const char* data, qsizetype size, QByteArray* out);
    // Appends the rest and the end of the data to *out.
    void finish(QByteArray* out);

private:
    void put(char c, QByteArray* out);
    bool m_lineStart = true;
    bool m_pendingCr = false;
    bool m_endsWithCrlf = false; // what was put so far ends with CRLF
};

// What a mail's data is read from: bytes in memory, or a file from an offset to its end.
struct MailData {
    MailData(QByteArray inMemory = {}) : bytes(std::move(inMemory)) {}
    MailData(QString fromFile, qint64 from) : file(std::move(fromFile)), offset(from) {}
    QByteArray bytes;
    QString file;
    qint64 offset = 0;
};

class SmtpWire
{
public:
    explicit SmtpWire(const std::atomic_bool& abort);
    ~SmtpWire(); // closes the connection without QUIT
    SmtpWire(const SmtpWire&) = delete;
    SmtpWire& operator=(const SmtpWire&) = delete;

    // Connects, reads the greeting, says EHLO, upgrades with STARTTLS when the account
    // wants it, checks the certificate (or the pinned key), logs in. learnKey: checks
    // nothing and sends no password; serverKey() tells the key's pin afterwards. False
    // with *failure filled (kind Temporary) when any of it failed.
    bool open(const Account& account, const QString& password, const WireTimeouts& timeouts,
              bool learnKey, SmtpResult* failure);
    bool isOpen() const { return m_fd >= 0; }
    QString serverKey() const { return m_serverKey; }

    // One mail over the open connection: MAIL, RCPT for each recipient, DATA, the bytes
    // (CRLF line ends; dot-stuffed here, a piece at a time from a file), the end. onAccepted
    // runs on this thread the moment the server's final 250 is read, before anything else
    // happens. The result's connectionLost says the connection cannot carry another mail.
    // A file that cannot be read before DATA fails the mail for now; one that fails while
    // its data goes out ends the connection (a server never takes a mail without its end).
    SmtpResult send(const QByteArray& mailFrom, const QList<QByteArray>& rcptTo,
                    const MailData& data, const std::function<void(SmtpResult&)>& onAccepted);
    // RSET, so the next mail starts a clean transaction. False: the connection is gone.
    bool reset();
    // NOOP; the reply in *result (kind Accepted on 250).
    bool noop(SmtpResult* result);
    // QUIT (its answer awaited briefly), then closes.
    void quit();
    void close();

private:
    bool connectTo(const QString& host, int port, QString* error);
    bool startTls(const Account& account, bool learnKey, SmtpResult* failure);
    bool wait(short events, qint64 deadlineNs);
    bool writeAll(const QByteArray& bytes, int idleMs);
    // The mail's data, stuffed, and its end; false when the connection failed (m_ioError)
    // or the file could not be read (*readError).
    bool writeData(const MailData& data, int fd, QString* readError);
    bool fill(qint64 deadlineNs);
    // The code of the next complete reply, 0 when none came in time or the connection
    // ended; the reply's text is in m_reply.
    int readReply(int timeoutMs);
    int command(const QByteArray& line, int timeoutMs);
    bool ehlo();
    // Logs in with the password, or the first line of the account's password command
    // (run again once when the server refuses a bearer token).
    bool login(const Account& account, const QString& password, SmtpResult* failure);
    // One AUTH exchange; the final reply's code, 0 when the connection failed, -1 (with
    // failure->text) when the server offers no mechanism the account can use.
    int authenticate(const Account& account, const QByteArrayList& mechanisms,
                     const QByteArray& secret, SmtpResult* failure);
    QString lostText() const;

    const std::atomic_bool& m_abort;
    WireTimeouts m_timeouts;
    int m_fd = -1;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    QByteArray m_in;
    QByteArrayList m_lines; // the last reply's lines
    QByteArray m_reply;     // the same, joined by " / "
    int m_code = 0;         // its code
    QString m_ioError;      // why the last wait, read or write failed
    QByteArrayList m_ehlo;  // the server's EHLO lines, without the code
    QString m_serverKey;
    QString m_host;
};

} // namespace Transport
