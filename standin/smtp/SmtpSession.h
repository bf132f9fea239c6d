// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One SMTP submission conversation (RFC 5321 and 6409, the part mail programs use), apart
// from any socket: bytes come in through receive(), replies go out through the output
// signal. The owner (SubmissionServer) ties it to a connection and hands a finished mail
// to the deliver hook, whose answer is the final reply to DATA.
//
// Commands: EHLO/HELO, STARTTLS (when the owner offers it), AUTH PLAIN/LOGIN, MAIL FROM (SIZE,
// BODY=7BIT/8BITMIME, SMTPUTF8, AUTH=), RCPT TO, DATA, RSET, NOOP, QUIT, VRFY (252), HELP; others
// are refused with the code RFC 5321 gives. Extensions: PIPELINING, SIZE, 8BITMIME, SMTPUTF8,
// ENHANCEDSTATUSCODES, AUTH, STARTTLS. Everything the client can make large or slow is bounded:
// line lengths, message size, recipients, errors, and three timers (no byte at all; one
// command line taking too long, so a client trickling bytes cannot hold a connection; the
// whole DATA phase).

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QTemporaryFile;

namespace Smtp
{

struct Limits {
    qint64 maxMessageBytes = 25 * 1024 * 1024; // advertised with SIZE
    int maxRecipients = 100;                   // per mail (RFC 5321 asks for at least 100)
    int maxCommandLine = 4096;                 // octets with CRLF (AUTH lines are long)
    int maxTextLine = 1000;                    // octets with CRLF, in DATA (RFC 5322)
    int maxErrors = 20;                        // refused commands before the session ends
    int idleMs = 5 * 60 * 1000;                // no byte from the client
    int commandMs = 5 * 60 * 1000;             // from a line's first byte to its end
    int dataMs = 10 * 60 * 1000;               // the whole DATA phase
    // A client the kernel does not vouch for: from the greeting to a successful AUTH,
    // whatever it sends meanwhile (NOOP, RSET), so outsiders cannot hold a slot for long.
    int authMs = 30 * 1000;
};

// A mail handed over: its envelope and its bytes as received (dot-unstuffed, CRLF line
// ends). A session streams the bytes into a spool file as they arrive, so a large mail, or
// many at once, costs the server only a line's worth of memory each; callers that have the
// bytes at hand (tests, tools) give them directly.
struct Mail {
    QString sender;
    QStringList recipients;
    QString file;     // the spooled bytes, or
    QByteArray bytes; // the bytes themselves (when file is empty)
    qint64 offset = 0; // where in the file they begin (after the owner's spool head)
    qint64 size = 0;
    // SHA-256 (hex) over the envelope and the bytes: the same mail sent again has the same.
    QByteArray digest;

    // A mail from bytes in memory, its digest computed.
    static Mail inMemory(const QString& sender, const QStringList& recipients,
                         const QByteArray& bytes);
    // The bytes; empty (and *ok false) when the spool file cannot be read.
    QByteArray readAll(bool* ok = nullptr) const;
    // The digest begins with the envelope, so it can be taken while the bytes stream in.
    static void addEnvelope(QCryptographicHash* hash, const QString& sender,
                            const QStringList& recipients);
};

struct Reply {
    int code = 250;
    QByteArray text; // enhanced status code and text, e.g. "2.0.0 Ok"
};

class Session : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        // A complete mail: the envelope and its bytes as received (dot-unstuffed, CRLF line
        // ends). The reply is the final answer to DATA. May run a local event loop.
        std::function<Reply(const Mail& mail)> deliver;
        // AUTH: true when the user name and secret are right.
        std::function<bool(const QString& user, const QString& secret)> authenticate;
        // Set: STARTTLS is offered. Called right after its 220 reply has been handed to
        // output; the owner then starts the TLS handshake and calls tlsStarted() once it is
        // done. Nothing the client sent in clear after STARTTLS is read (RFC 3207).
        std::function<void()> startTls;
        // A failed AUTH: returns how long to wait (ms) before its 535 is sent; nothing more
        // of the client is read meanwhile. The owner counts and logs the failures.
        std::function<int()> authFailed;
        // True while the client has not read enough of its replies: no more of its input is
        // processed until the owner calls outputDrained(). So a client that writes without
        // reading cannot make the server pile up replies (or its own input) without bound.
        std::function<bool()> outputFull;
        // Set: what the spool file begins with, ahead of the mail (neither part of the
        // mail's bytes nor of its digest). The owner can so make the spool file the form
        // it stores a mail in, and take it over by a rename instead of copying it.
        std::function<QByteArray(const QString& sender, const QStringList& recipients)>
            spoolHead;
    };

    // trusted: the kernel says the client is the user, so no AUTH is needed.
    Session(Hooks hooks, Limits limits, bool trusted, QByteArray hostName,
            QObject* parent = nullptr);

    // Where DATA is spooled (a folder only the user can read: the store's tmp/); empty: the
    // system's temporary folder.
    void setSpoolFolder(const QString& folder) { m_spoolFolder = folder; }

    // Sends the greeting and starts the idle timer.
    void start();
    void receive(const QByteArray& bytes);
    // A mail is being handed over (the deliver hook is running).
    bool delivering() const { return m_delivering; }
    bool closed() const { return m_closed; }
    bool authenticated() const { return m_authenticated; }
    // The TLS handshake after STARTTLS is done: the conversation starts afresh (EHLO).
    void tlsStarted();
    bool encrypted() const { return m_tls && !m_waitingTls; }
    // How many more bytes of input the session takes now: 0 while it waits (a mail being
    // handed over, a TLS handshake, a slowed AUTH answer, replies not read) or holds enough
    // unprocessed input already. The owner reads no more than this from the client.
    qint64 inputWanted() const;
    // The client has read its replies (see Hooks::outputFull): processing goes on.
    void outputDrained();

Q_SIGNALS:
    void output(const QByteArray& bytes);
    // The deliver hook has returned (the session may have been closed meanwhile).
    void delivered();
    // The session takes input again after it had stopped (see inputWanted()).
    void readyForInput();
    // After 221 or 421: the connection is to be closed once the output is written.
    void finished();

private:
    enum class Phase { Command, Data, AuthPlain, AuthLoginUser, AuthLoginSecret };
    enum class DataFault { None, TooBig, LongLine, Nul, BareLineEnd, Spool };

    void process();
    void handleLine(QByteArray line);
    void handleCommand(const QByteArray& line);
    void handleDataLine(const QByteArray& line);
    void endData();
    bool spool(const QByteArray& bytes);
    void handleAuthLine(const QByteArray& line);
    void cmdEhlo(const QByteArray& arg, bool extended);
    void cmdMail(const QByteArray& arg);
    void cmdRcpt(const QByteArray& arg);
    void cmdData(const QByteArray& arg);
    void cmdAuth(const QByteArray& arg);
    void cmdStartTls(const QByteArray& arg);
    void refuseLogin();
    bool checkPlain(const QByteArray& base64);
    void reply(int code, const QByteArray& text);
    void replyLines(int code, const QList<QByteArray>& lines);
    void refuse(int code, const QByteArray& text); // counts towards maxErrors
    void close(int code, const QByteArray& text);
    void resetTransaction();

    Hooks m_hooks;
    Limits m_limits;
    bool m_trusted;
    QByteArray m_host;

    QByteArray m_in;
    qsizetype m_inPos = 0; // m_in before this has been processed
    bool m_discarding = false; // a line over the limit: dropped up to its end
    Phase m_phase = Phase::Command;
    bool m_greeted = false;
    bool m_authenticated = false;
    bool m_smtputf8 = false;
    bool m_haveSender = false;
    QString m_sender;
    QStringList m_recipients;
    QString m_spoolFolder;
    std::unique_ptr<QTemporaryFile> m_spool; // the mail's bytes so far
    QByteArray m_data;                       // not yet written to m_spool
    QCryptographicHash m_digest{QCryptographicHash::Sha256};
    qint64 m_dataSize = 0;
    qint64 m_spoolHead = 0; // bytes of the spool file ahead of the mail
    DataFault m_fault = DataFault::None;
    bool m_lineStart = true; // the previous data line ended with CRLF
    QByteArray m_loginUser;
    int m_errors = 0;
    bool m_delivering = false;
    bool m_closed = false;
    bool m_tls = false;        // STARTTLS was answered
    bool m_waitingTls = false; // its handshake is under way
    bool m_slowed = false;     // a failed AUTH's answer is held back
    bool m_outputHeld = false; // stopped until the client reads its replies

    QTimer m_idle, m_lineTimer, m_dataTimer, m_authTimer;

public:
    ~Session() override;
};

// Parses the address of "FROM:<a@b> PARAMS" / "TO:<a@b> PARAMS" (after the keyword);
// returns false on a syntax error. Exposed for tests.
bool parsePath(const QByteArray& arg, QByteArray* address, QList<QByteArray>* params);

} // namespace Smtp
