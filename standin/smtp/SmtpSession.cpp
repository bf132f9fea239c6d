// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpSession.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryFile>

namespace Smtp
{

namespace
{

// Input taken from the client but not yet processed: enough for a few command lines or a
// data line; more waits in the kernel (TCP then holds the client back).
constexpr qint64 MaxPendingInput = 64 * 1024;
// Data bytes gathered before they are written to the spool file.
constexpr qsizetype SpoolChunk = 64 * 1024;

// True when no byte is above 127. An empty string counts as ASCII.
bool isAscii(const QByteArray& s)
{
    for (char c : s)
        if (uchar(c) > 127)
            return false;
    return true;
}

// A mailbox as RFC 5321 (and RFC 6531 for UTF-8) allows it, loosely: no blanks, controls or
// angle brackets; "local@domain", or a bare local part (postmaster).
bool plausibleAddress(const QByteArray& a)
{
    // Examples: "postmaster" passes with no '@'. "@host" fails (at is 0), and so does "user@" (at
    // is the last byte).
    if (a.isEmpty() || a.size() > 254)
        return false;
    for (char c : a)
        if (uchar(c) <= 32 || c == 127 || c == '<' || c == '>' || c == ',')
            return false;
    const qsizetype at = a.lastIndexOf('@');
    if (at < 0)
        return !a.contains('@');
    return at > 0 && at < a.size() - 1 && !a.mid(at + 1).contains('@');
}

} // namespace

// Takes the text after "FROM:" or "TO:", which must start with "<". For example, " <a@b> SIZE=100
// BODY=8BITMIME" gives "a@b" and the two parameters. "<>" gives an empty address.
bool parsePath(const QByteArray& arg, QByteArray* address, QList<QByteArray>* params)
{
    QByteArray rest = arg.trimmed();
    if (!rest.startsWith('<'))
        return false;
    // The first '>' ends the path, so an address can never contain '>'.
    const qsizetype end = rest.indexOf('>');
    if (end < 0)
        return false;
    QByteArray path = rest.mid(1, end - 1);
    // A source route (<@a,@b:user@c>) is ignored, as RFC 5321 asks.
    if (path.startsWith('@')) {
        // For example, "@a,@b:user@c" leaves "user@c". A route with no colon is refused.
        const qsizetype colon = path.indexOf(':');
        if (colon < 0)
            return false;
        path = path.mid(colon + 1);
    }
    *address = path;
    params->clear();
    const QByteArray tail = rest.mid(end + 1);
    // Text stuck to the '>', as in "<a@b>X", is refused: parameters must follow a blank.
    if (!tail.isEmpty() && tail.at(0) != ' ')
        return false;
    for (const QByteArray& p : tail.split(' '))
        if (!p.isEmpty())
            *params << p;
    return true;
}

void Mail::addEnvelope(QCryptographicHash* hash, const QString& sender,
                       const QStringList& recipients)
{
    // Sender and recipients are joined with newlines in front of the content. inMemory() and
    // cmdData() both start the hash this way, so the same envelope and content give the same
    // digest.
    hash->addData(sender.toUtf8() + '\n' + recipients.join(u',').toUtf8() + '\n');
}

Mail Mail::inMemory(const QString& sender, const QStringList& recipients, const QByteArray& bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addEnvelope(&hash, sender, recipients);
    hash.addData(bytes);
    // A mail kept in memory has no file name, offset 0, and a size equal to its bytes.
    return Mail{sender, recipients, {}, bytes, 0, bytes.size(), hash.result().toHex()};
}

// For a spooled mail it reads from offset to the end of the file. If the file cannot be opened or
// seeked, or holds a different count than size (for example, after it has been cut or extended),
// ok is false and the result is empty.
QByteArray Mail::readAll(bool* ok) const
{
    if (ok)
        *ok = true;
    if (file.isEmpty())
        return bytes;
    QFile f(file);
    QByteArray data;
    if (f.open(QIODevice::ReadOnly) && f.seek(offset))
        data = f.readAll();
    if (data.size() != size) {
        if (ok)
            *ok = false;
        return {};
    }
    return data;
}

Session::~Session() = default;

Session::Session(Hooks hooks, Limits limits, bool trusted, QByteArray hostName, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_limits(limits), m_trusted(trusted),
      m_host(std::move(hostName))
{
    // Every timer is single-shot and closes the session with 421 when it fires. The code that
    // tracks each activity restarts its timer.
    for (QTimer* t : {&m_idle, &m_lineTimer, &m_dataTimer, &m_authTimer})
        t->setSingleShot(true);
    connect(&m_authTimer, &QTimer::timeout, this,
            [this] { close(421, "4.7.0 " + m_host + " Not authenticated in time, closing"); });
    connect(&m_idle, &QTimer::timeout, this,
            [this] { close(421, "4.4.2 " + m_host + " Idle too long, closing"); });
    connect(&m_lineTimer, &QTimer::timeout, this,
            [this] { close(421, "4.4.2 " + m_host + " A line took too long, closing"); });
    connect(&m_dataTimer, &QTimer::timeout, this,
            [this] { close(421, "4.4.2 " + m_host + " The message took too long, closing"); });
}

void Session::start()
{
    reply(220, m_host + " ESMTP Outlook stand-in, mail submission");
    m_idle.start(m_limits.idleMs);
    // When m_trusted is false, the client must log in within authMs.
    if (!m_trusted)
        m_authTimer.start(m_limits.authMs);
}

void Session::receive(const QByteArray& bytes)
{
    if (m_closed || bytes.isEmpty())
        return;
    // Each chunk received restarts the idle timer.
    m_idle.start(m_limits.idleMs);
    m_in += bytes;
    process();
}

qint64 Session::inputWanted() const
{
    // The owner reads only this many bytes. It is 0 while closed, delivering, waiting for TLS,
    // delayed after a failed login, or held for full output. Otherwise it is the room left, e.g.
    // 65536 - 10000 buffered = 55536.
    if (m_closed || m_delivering || m_waitingTls || m_slowed || m_outputHeld)
        return 0;
    return qMax<qint64>(0, MaxPendingInput - m_in.size());
}

void Session::outputDrained()
{
    // Processing resumes only if process() stopped because the output was full.
    if (!m_outputHeld)
        return;
    m_outputHeld = false;
    process();
}

void Session::process()
{
    // While a mail is handed over, what the client pipelined waits for its answer.
    QPointer<Session> self(this);
    while (self && !m_closed && !m_delivering && !m_waitingTls && !m_slowed) {
        // The loop stops before reading another line, so replies don't pile up for a client that
        // does not read. outputDrained() resumes it.
        if (m_hooks.outputFull && m_hooks.outputFull()) {
            m_outputHeld = true;
            break;
        }
        // Lines are taken from m_inPos on; the buffer is compacted once, below.
        const qsizetype nl = m_in.indexOf('\n', m_inPos);
        // A data line may carry one more octet: the dot that dot-stuffing added.
        const int limit =
            m_phase == Phase::Data ? m_limits.maxTextLine + 1 : m_limits.maxCommandLine;
        if (nl < 0) {
            // A partial line already longer than the limit is dropped, and m_discarding throws
            // away the rest of it up to its LF. For example, 600 bytes with no LF against a limit
            // of 512.
            if (m_in.size() - m_inPos > limit) {
                m_discarding = true;
                m_in.clear();
                m_inPos = 0;
            }
            // The line timer runs only while a partial line is pending or being discarded, so a
            // client that stops in mid-line is closed after commandMs.
            if (m_in.size() == m_inPos && !m_discarding)
                m_lineTimer.stop();
            else if (!m_lineTimer.isActive())
                m_lineTimer.start(m_limits.commandMs);
            break;
        }
        QByteArray line = m_in.mid(m_inPos, nl + 1 - m_inPos);
        m_inPos = nl + 1;
        m_lineTimer.stop();
        // In data, a line that is too long marks the mail faulty, but reading goes on until the
        // final dot. In a command or AUTH exchange, it returns to commands and refuses.
        if (m_discarding || line.size() > limit) {
            m_discarding = false;
            if (m_phase == Phase::Data) {
                if (m_fault == DataFault::None)
                    m_fault = DataFault::LongLine;
                // Whether the next line begins a line depends on this one ending in CRLF. The end
                // dot is only seen at a real line start.
                m_lineStart = line.endsWith("\r\n");
            } else {
                m_phase = Phase::Command;
                refuse(500, "5.5.2 Line too long");
            }
            continue;
        }
        handleLine(line);
    }
    if (!self)
        return;
    // The buffer is compacted once per call rather than once per line.
    m_in.remove(0, m_inPos);
    m_inPos = 0;
    // Input still left, such as a partial line or pipelined commands held during a delivery, keeps
    // the line timer running.
    if (!m_closed && !m_in.isEmpty() && !m_lineTimer.isActive())
        m_lineTimer.start(m_limits.commandMs);
    // The owner reads no more than the session wants; what the client sent beyond that is
    // still in the socket.
    if (inputWanted() > 0)
        emit readyForInput();
}

void Session::handleLine(QByteArray line)
{
    if (m_phase == Phase::Data) {
        handleDataLine(line);
        return;
    }
    // Data lines keep their line end; command and AUTH lines lose CRLF or a lone LF.
    line.chop(line.endsWith("\r\n") ? 2 : 1);
    if (line.contains('\0')) {
        // A NUL also ends an AUTH exchange, by returning to Phase::Command.
        m_phase = Phase::Command;
        refuse(500, "5.5.2 A NUL byte in a command line");
        return;
    }
    if (m_phase == Phase::Command)
        handleCommand(line);
    else
        handleAuthLine(line);
}

// An HTTP request line or header field. A web page can make the browser send any body to
// a local port (a POST whose body is an SMTP conversation); the request line and headers
// come first, and no SMTP command looks like them.
bool looksLikeHttp(const QByteArray& verb)
{
    static const QList<QByteArray> methods{"GET",    "POST",  "PUT",   "HEAD",   "OPTIONS",
                                           "DELETE", "PATCH", "TRACE", "CONNECT"};
    // The verb arrives upper-cased. A header line such as "Host: x" has ':' in its first word,
    // while in "MAIL FROM:<a>" the colon lies in the argument.
    return verb.contains(':') || methods.contains(verb);
}

void Session::handleCommand(const QByteArray& line)
{
    const qsizetype sp = line.indexOf(' ');
    // The verb is matched without regard to case; the argument keeps its case.
    const QByteArray verb = (sp < 0 ? line : line.left(sp)).toUpper();
    const QByteArray arg = sp < 0 ? QByteArray() : line.mid(sp + 1);
    if (looksLikeHttp(verb)) {
        // Not one more line is read: the rest of the request is the attack.
        close(421, "4.7.0 " + m_host + " This is a mail server, not a web server; closing");
        return;
    }
    if (verb == "EHLO" || verb == "HELO") {
        cmdEhlo(arg, verb == "EHLO");
    } else if (verb == "MAIL") {
        cmdMail(arg);
    } else if (verb == "RCPT") {
        cmdRcpt(arg);
    } else if (verb == "DATA") {
        cmdData(arg);
    } else if (verb == "RSET") {
        if (!arg.trimmed().isEmpty())
            return refuse(501, "5.5.4 RSET takes no argument");
        resetTransaction();
        reply(250, "2.0.0 Ok");
    } else if (verb == "NOOP") {
        reply(250, "2.0.0 Ok");
    } else if (verb == "QUIT") {
        close(221, "2.0.0 " + m_host + " Bye");
    } else if (verb == "VRFY") {
        if (arg.trimmed().isEmpty())
            return refuse(501, "5.5.4 VRFY needs an address");
        reply(252, "2.5.0 Cannot verify the address, but will take mail for it");
    } else if (verb == "EXPN") {
        refuse(502, "5.5.1 EXPN is not offered");
    } else if (verb == "HELP") {
        reply(214, "2.0.0 Commands: EHLO HELO AUTH MAIL RCPT DATA RSET NOOP VRFY QUIT");
    } else if (verb == "AUTH") {
        cmdAuth(arg);
    } else if (verb == "STARTTLS" && m_hooks.startTls) {
        cmdStartTls(arg);
    } else if (verb == "STARTTLS" || verb == "BDAT" || verb == "ETRN" || verb == "TURN") {
        refuse(502, "5.5.1 " + verb + " is not offered");
    } else if (verb.isEmpty()) {
        refuse(500, "5.5.2 Empty command");
    } else {
        refuse(500, "5.5.2 Unknown command");
    }
}

void Session::cmdEhlo(const QByteArray& arg, bool extended)
{
    if (arg.trimmed().isEmpty())
        return refuse(501, "5.5.4 " + QByteArray(extended ? "EHLO" : "HELO") + " needs a name");
    // A repeated EHLO or HELO also drops any mail in progress. HELO answers with one line and no
    // extensions.
    resetTransaction();
    m_greeted = true;
    if (!extended) {
        reply(250, m_host);
        return;
    }
    QList<QByteArray> lines{m_host,
                            "PIPELINING",
                            "SIZE " + QByteArray::number(m_limits.maxMessageBytes),
                            "8BITMIME",
                            "SMTPUTF8",
                            "ENHANCEDSTATUSCODES",
                            "AUTH PLAIN LOGIN"};
    if (m_hooks.startTls && !m_tls)
        lines << "STARTTLS";
    // replyLines joins these lines with '-' after the code on all but the last.
    replyLines(250, lines);
}

void Session::cmdStartTls(const QByteArray& arg)
{
    if (m_tls)
        return refuse(503, "5.5.1 TLS is already on");
    if (!arg.trimmed().isEmpty())
        return refuse(501, "5.5.4 STARTTLS takes no argument");
    // The 220 goes out in clear. Input then waits, because m_waitingTls stops process() and makes
    // inputWanted() 0, until tlsStarted().
    reply(220, "2.0.0 Ready to start TLS");
    // Whatever came after STARTTLS in clear is dropped: an attacker on the way could have
    // added commands there that would then count as sent over TLS. What the client said
    // before (its name, its login) counts no more either.
    m_in.clear();
    m_inPos = 0;
    m_discarding = false;
    m_greeted = false;
    resetTransaction();
    // A client that had logged in must log in again over TLS, with a fresh authMs. One that had
    // not keeps its running timer.
    if (m_authenticated && !m_trusted)
        m_authTimer.start(m_limits.authMs);
    m_authenticated = false;
    m_tls = true;
    m_waitingTls = true;
    m_lineTimer.stop();
    m_hooks.startTls();
}

void Session::tlsStarted()
{
    if (!m_waitingTls)
        return;
    m_waitingTls = false;
    // Processing is queued on the event loop rather than run inside the caller of tlsStarted().
    QTimer::singleShot(0, this, [this] { process(); });
}

void Session::cmdMail(const QByteArray& arg)
{
    // The first failing check answers, in this order: greeting, no mail in progress, login unless
    // m_trusted, then syntax.
    if (!m_greeted)
        return refuse(503, "5.5.1 Say EHLO first");
    if (m_haveSender)
        return refuse(503, "5.5.1 A mail has been started already (RSET to start again)");
    if (!m_trusted && !m_authenticated)
        return refuse(530, "5.7.0 Authentication required");
    // "FROM:" is matched without regard to case, so "from:<a@b>" is accepted.
    if (!arg.left(5).toUpper().startsWith("FROM:"))
        return refuse(501, "5.5.4 Syntax: MAIL FROM:<address>");
    QByteArray address;
    QList<QByteArray> params;
    if (!parsePath(arg.mid(5), &address, &params))
        return refuse(501, "5.1.7 The sender address is not in angle brackets");
    bool utf8 = false;
    for (const QByteArray& p : params) {
        const qsizetype eq = p.indexOf('=');
        const QByteArray key = (eq < 0 ? p : p.left(eq)).toUpper();
        const QByteArray value = eq < 0 ? QByteArray() : p.mid(eq + 1);
        if (key == "SIZE") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || n < 0)
                return refuse(501, "5.5.4 SIZE needs a number");
            // SIZE is only compared with the limit. handleDataLine counts the real bytes.
            if (n > m_limits.maxMessageBytes)
                return refuse(552, "5.3.4 The message is larger than " +
                                       QByteArray::number(m_limits.maxMessageBytes) + " bytes");
        } else if (key == "BODY") {
            const QByteArray v = value.toUpper();
            if (v != "7BIT" && v != "8BITMIME")
                return refuse(501, "5.5.4 BODY is 7BIT or 8BITMIME");
        } else if (key == "SMTPUTF8" && eq < 0) {
            utf8 = true;
        } else if (key == "AUTH") {
            // The identity a relay vouches for; the session's own check is what counts.
        } else {
            return refuse(555, "5.5.4 Unknown MAIL parameter " + key);
        }
    }
    // An empty address is the null sender "<>", which is allowed.
    if (!address.isEmpty() && !plausibleAddress(address))
        return refuse(501, "5.1.7 Bad sender address");
    if (!isAscii(address) && !utf8)
        return refuse(553, "5.6.7 A UTF-8 address needs SMTPUTF8");
    // This flag decides whether RCPT may carry UTF-8 addresses for this mail.
    m_smtputf8 = utf8;
    m_haveSender = true;
    m_sender = QString::fromUtf8(address);
    reply(250, "2.1.0 Sender ok");
}

void Session::cmdRcpt(const QByteArray& arg)
{
    if (!m_haveSender)
        return refuse(503, "5.5.1 MAIL first");
    if (!arg.left(3).toUpper().startsWith("TO:"))
        return refuse(501, "5.5.4 Syntax: RCPT TO:<address>");
    QByteArray address;
    QList<QByteArray> params;
    if (!parsePath(arg.mid(3), &address, &params))
        return refuse(501, "5.1.3 The recipient address is not in angle brackets");
    if (!params.isEmpty())
        return refuse(555, "5.5.4 Unknown RCPT parameter");
    // Unlike MAIL, an empty recipient fails here.
    if (!plausibleAddress(address))
        return refuse(501, "5.1.3 Bad recipient address");
    if (!isAscii(address) && !m_smtputf8)
        return refuse(553, "5.6.7 A UTF-8 address needs SMTPUTF8");
    // A recipient over the limit gets 452 through reply(), so it does not count toward maxErrors.
    if (m_recipients.size() >= m_limits.maxRecipients) {
        // Not an error of the client's: it sends the rest in another mail.
        reply(452, "4.5.3 Too many recipients");
        return;
    }
    m_recipients << QString::fromUtf8(address);
    reply(250, "2.1.5 Recipient ok");
}

void Session::cmdData(const QByteArray& arg)
{
    if (!arg.trimmed().isEmpty())
        return refuse(501, "5.5.4 DATA takes no argument");
    if (!m_haveSender)
        return refuse(503, "5.5.1 MAIL first");
    if (m_recipients.isEmpty())
        return refuse(503, "5.5.1 No valid recipients");
    m_phase = Phase::Data;
    m_data.clear();
    m_dataSize = 0;
    m_spoolHead = 0;
    m_fault = DataFault::None;
    m_digest.reset();
    Mail::addEnvelope(&m_digest, m_sender, m_recipients);
    // QTemporaryFile replaces XXXXXX with a unique part.
    m_spool = std::make_unique<QTemporaryFile>(
        (m_spoolFolder.isEmpty() ? QDir::tempPath() : m_spoolFolder) +
        QStringLiteral("/submission.XXXXXX"));
    // A spool failure does not refuse at once. The 354 is still sent and the data read to its end,
    // so the conversation stays in step; endData() then answers 451.
    if (!m_spool->open()) {
        qWarning("Outlook stand-in: cannot spool a submitted mail in %s: %s",
                 qPrintable(m_spool->fileTemplate()), qPrintable(m_spool->errorString()));
        m_fault = DataFault::Spool;
        m_spool.reset();
    } else if (m_hooks.spoolHead) {
        const QByteArray head = m_hooks.spoolHead(m_sender, m_recipients);
        m_spoolHead = head.size();
        if (!spool(head))
            m_fault = DataFault::Spool;
    }
    m_lineStart = true;
    m_dataTimer.start(m_limits.dataMs);
    reply(354, "End data with <CR><LF>.<CR><LF>");
}

void Session::handleDataLine(const QByteArray& line)
{
    // Every line counts toward m_dataSize, even after a fault.
    const bool crlf = line.endsWith("\r\n");
    // Only CRLF.CRLF ends the data: a bare LF around the dot would let one mail carry
    // another one past a server that reads it differently.
    if (m_lineStart && line == ".\r\n") {
        endData();
        return;
    }
    // Dot-unstuffing removes a leading dot at a line start, e.g. "..x\r\n" becomes ".x\r\n".
    QByteArray text = (m_lineStart && line.startsWith('.')) ? line.mid(1) : line;
    m_lineStart = crlf;
    m_dataSize += text.size();
    // After a fault nothing more is kept; lines are only read until the end dot.
    if (m_fault != DataFault::None)
        return;
    if (m_dataSize > m_limits.maxMessageBytes) {
        m_fault = DataFault::TooBig;
        m_data.clear();
    } else if (!crlf || text.indexOf('\r') != text.size() - 2) {
        // A CR or LF alone is where servers disagree about where a line, or the data,
        // ends ("\n.\n", "\r.\r"): such a mail could carry a second one past the
        // bridge to a server that reads it otherwise. Refused, as mature MTAs now do.
        m_fault = DataFault::BareLineEnd;
        m_data.clear();
    } else if (text.size() > m_limits.maxTextLine) {
        // Counted without the dot that dot-stuffing added.
        m_fault = DataFault::LongLine;
        m_data.clear();
    } else if (text.contains('\0')) {
        m_fault = DataFault::Nul;
        m_data.clear();
    } else {
        m_data += text;
        m_digest.addData(text);
        // Text goes to the file in chunks of at least SpoolChunk. The remainder waits in m_data
        // until endData(). The digest covers the unstuffed text only.
        if (m_data.size() >= SpoolChunk && !spool(m_data))
            m_fault = DataFault::Spool;
        if (m_data.size() >= SpoolChunk || m_fault != DataFault::None)
            m_data.clear();
    }
    if (m_fault != DataFault::None)
        m_spool.reset(); // nothing more of this mail is kept
}

bool Session::spool(const QByteArray& bytes)
{
    // Fails with no spool file (never opened, or dropped after a fault) or on a short write. The
    // warning is only given when a file exists.
    if (!m_spool || m_spool->write(bytes) != bytes.size()) {
        if (m_spool)
            qWarning("Outlook stand-in: cannot spool a submitted mail: %s",
                     qPrintable(m_spool->errorString()));
        return false;
    }
    return true;
}

void Session::endData()
{
    m_dataTimer.stop();
    m_phase = Phase::Command;
    DataFault fault = m_fault;
    Mail mail;
    // The last partial chunk is written and flushed, so the size read below counts everything.
    if (fault == DataFault::None && (!spool(m_data) || !m_spool->flush()))
        fault = DataFault::Spool;
    // The file goes when the mail has been handed over (the deliver hook copies or moves
    // what it keeps).
    const std::unique_ptr<QTemporaryFile> spooled = std::move(m_spool);
    if (fault == DataFault::None) {
        mail.file = spooled->fileName();
        mail.offset = m_spoolHead;
        // The size leaves out the head written by spoolHead.
        mail.size = spooled->size() - m_spoolHead;
        mail.digest = m_digest.result().toHex();
    }
    // Sender and recipients are copied before resetTransaction() clears them.
    mail.sender = m_sender;
    mail.recipients = m_recipients;
    resetTransaction();
    // Each fault is answered only after the end dot. The 5xx answers count toward maxErrors
    // through refuse(); the 451 for Spool does not.
    switch (fault) {
    case DataFault::TooBig:
        return refuse(552, "5.3.4 The message is larger than " +
                               QByteArray::number(m_limits.maxMessageBytes) + " bytes");
    case DataFault::LongLine:
        return refuse(554, "5.6.0 A line of the message is longer than " +
                               QByteArray::number(m_limits.maxTextLine - 2) + " characters");
    case DataFault::Nul:
        return refuse(554, "5.6.0 The message contains a NUL byte");
    case DataFault::BareLineEnd:
        return refuse(554, "5.6.0 A line of the message ends in a bare CR or LF (lines end "
                           "with CRLF)");
    case DataFault::Spool:
        return reply(451, "4.3.0 The mail could not be taken in, try again later");
    case DataFault::None:
        break;
    }
    QPointer<Session> self(this);
    // m_delivering stops process() and makes inputWanted() 0, so pipelined commands wait for this
    // answer.
    m_delivering = true;
    Reply r;
    r = m_hooks.deliver ? m_hooks.deliver(mail)
                        : Reply{451, "4.3.0 Nowhere to deliver"};
    // The hook or a receiver of delivered() may delete or close the session, so both are checked
    // before replying.
    if (!self)
        return;
    m_delivering = false;
    emit delivered();
    if (!self || m_closed)
        return;
    reply(r.code, r.text);
    // What the client pipelined meanwhile.
    QTimer::singleShot(0, this, [this] { process(); });
}

void Session::cmdAuth(const QByteArray& arg)
{
    // AUTH needs a greeting, must come before a login has succeeded, and must come before MAIL.
    if (!m_greeted)
        return refuse(503, "5.5.1 Say EHLO first");
    if (m_authenticated)
        return refuse(503, "5.5.1 Already authenticated");
    if (m_haveSender)
        return refuse(503, "5.5.1 AUTH is not allowed during a mail");
    const QList<QByteArray> parts = arg.trimmed().split(' ');
    const QByteArray mech = parts.value(0).toUpper();
    const QByteArray initial = parts.value(1);
    if (mech == "PLAIN") {
        if (initial.isEmpty()) {
            m_phase = Phase::AuthPlain;
            // An empty 334 asks for the credentials; handleAuthLine reads the next line.
            reply(334, "");
            return;
        }
        // "=" gives an empty string, which has no three fields, so checkPlain refuses it.
        if (!checkPlain(initial == "=" ? QByteArray() : initial))
            return;
        reply(235, "2.7.0 Authentication succeeded");
    } else if (mech == "LOGIN") {
        if (initial.isEmpty()) {
            m_phase = Phase::AuthLoginUser;
            // The prompts are sent in base64.
            reply(334, QByteArray("Username:").toBase64());
        } else {
            m_loginUser = QByteArray::fromBase64(initial);
            m_phase = Phase::AuthLoginSecret;
            reply(334, QByteArray("Password:").toBase64());
        }
    } else {
        refuse(504, "5.5.4 Unknown mechanism (PLAIN and LOGIN are offered)");
    }
}

// Strict base64 decoding must yield exactly three NUL-separated fields, e.g. "\0user\0secret". The
// first field is ignored. Anything else answers 501 through refuse().
bool Session::checkPlain(const QByteArray& base64)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    const QList<QByteArray> f = decoded.decoded.split('\0');
    if (!decoded || f.size() != 3) {
        refuse(501, "5.5.2 Cannot read the credentials");
        return false;
    }
    // Without an authenticate hook, every login fails.
    const bool ok = m_hooks.authenticate &&
                    m_hooks.authenticate(QString::fromUtf8(f.at(1)), QString::fromUtf8(f.at(2)));
    if (!ok) {
        refuseLogin();
        return false;
    }
    m_authenticated = true;
    m_authTimer.stop();
    return true;
}

// Guessing is slowed: each wrong secret is answered later than the one before, and the
// connection says nothing else meanwhile.
void Session::refuseLogin()
{
    const int delay = m_hooks.authFailed ? m_hooks.authFailed() : 0;
    if (delay <= 0) {
        refuse(535, "5.7.8 Authentication credentials invalid");
        return;
    }
    m_slowed = true;
    QTimer::singleShot(delay, this, [this] {
        m_slowed = false;
        if (m_closed)
            return;
        refuse(535, "5.7.8 Authentication credentials invalid");
        QTimer::singleShot(0, this, [this] { process(); });
    });
}

void Session::handleAuthLine(const QByteArray& line)
{
    const Phase phase = m_phase;
    // The phase returns to Command first, so every return ends the exchange. Only the LOGIN user
    // step sets it again.
    m_phase = Phase::Command;
    if (line == "*")
        return refuse(501, "5.0.0 Authentication cancelled");
    if (phase == Phase::AuthPlain) {
        if (checkPlain(line))
            reply(235, "2.7.0 Authentication succeeded");
        return;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return refuse(501, "5.5.2 Cannot read the credentials");
    if (phase == Phase::AuthLoginUser) {
        m_loginUser = decoded.decoded;
        m_phase = Phase::AuthLoginSecret;
        reply(334, QByteArray("Password:").toBase64());
        return;
    }
    const bool ok =
        m_hooks.authenticate &&
        m_hooks.authenticate(QString::fromUtf8(m_loginUser), QString::fromUtf8(decoded.decoded));
    // The user name is cleared whatever the outcome.
    m_loginUser.clear();
    if (!ok)
        return refuseLogin();
    m_authenticated = true;
    m_authTimer.stop();
    reply(235, "2.7.0 Authentication succeeded");
}

void Session::resetTransaction()
{
    // Only the mail in progress is dropped, with its spool file. m_greeted, m_authenticated and
    // m_phase stay.
    m_haveSender = false;
    m_smtputf8 = false;
    m_sender.clear();
    m_recipients.clear();
    m_data.clear();
    m_spool.reset();
}

void Session::reply(int code, const QByteArray& text)
{
    replyLines(code, {text});
}

void Session::replyLines(int code, const QList<QByteArray>& lines)
{
    // For example, code 250 with {"host", "PIPELINING"} gives "250-host\r\n250 PIPELINING\r\n".
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out += QByteArray::number(code);
        out += i + 1 < lines.size() ? '-' : ' ';
        QByteArray text = lines.at(i);
        // CR and LF inside the text become spaces, so no text can start a reply line of its own.
        out += text.replace('\r', ' ').replace('\n', ' ');
        out += "\r\n";
    }
    emit output(out);
}

void Session::refuse(int code, const QByteArray& text)
{
    reply(code, text);
    // With maxErrors 3, the third refusal is followed by the 421.
    if (++m_errors >= m_limits.maxErrors)
        close(421, "4.7.0 " + m_host + " Too many errors, closing");
}

void Session::close(int code, const QByteArray& text)
{
    // A second call does nothing. The final reply is sent before m_closed is set; afterwards
    // receive() and process() do nothing.
    if (m_closed)
        return;
    reply(code, text);
    m_closed = true;
    for (QTimer* t : {&m_idle, &m_lineTimer, &m_dataTimer, &m_authTimer})
        t->stop();
    emit finished();
}

} // namespace Smtp
