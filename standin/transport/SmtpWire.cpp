// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpWire.h"

#include "PeerCheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSysInfo>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Transport
{

namespace
{

constexpr qint64 MsNs = 1000000;

qint64 deadlineIn(int ms)
{
    return monotonicNs() + qint64(std::max(1, ms)) * MsNs;
}

QString sysError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

bool isAscii(const QByteArray& b)
{
    for (char c : b)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

} // namespace

// Appends one byte and doubles a '.' that opens a line, so no body line can look like the lone-dot
// end of DATA; for example "a\n.b" fed through feed() comes out as "a\r\n..b". m_endsWithCrlf only
// turns true on '\n', which feed() always writes right after '\r'.
void DataStuffer::put(char c, QByteArray* out)
{
    if (m_lineStart && c == '.')
        *out += '.';
    *out += c;
    m_endsWithCrlf = c == '\n';
    m_lineStart = c == '\n';
}

// Turns every line end into CRLF: a bare LF or a bare CR each become CRLF, and CRLF stays one
// CRLF. State is kept between calls, so a mail fed in pieces is stuffed as if it came whole. The
// reserve is only a guess at the growth from added CRs and dots.
void DataStuffer::feed(const char* data, qsizetype size, QByteArray* out)
{
    out->reserve(out->size() + size + size / 64 + 8);
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        // A CR held from the last byte, possibly from the previous piece, is written as CRLF
        // whatever follows; if this byte is its LF it is dropped. So "\r\r\n" gives CRLF CRLF, not
        // three line ends.
        if (m_pendingCr) {
            m_pendingCr = false;
            put('\r', out);
            put('\n', out);
            if (c == '\n')
                continue; // the LF of that CR
        }
        if (c == '\r') {
            m_pendingCr = true;
        } else if (c == '\n') {
            put('\r', out);
            put('\n', out);
        } else {
            put(c, out);
        }
    }
}

// Writes out a held CR, ends an unterminated last line, then adds the ".\r\n" line that closes
// DATA. For example, "abc" gives "abc\r\n.\r\n". The state is left at a line start afterwards.
void DataStuffer::finish(QByteArray* out)
{
    if (m_pendingCr) {
        m_pendingCr = false;
        put('\r', out);
        put('\n', out);
    }
    // A body already ending in CRLF gets no empty line added, so the end is exactly CRLF "." CRLF.
    if (!m_endsWithCrlf)
        *out += "\r\n";
    *out += ".\r\n";
    m_endsWithCrlf = true;
    m_lineStart = true;
}

SmtpWire::SmtpWire(const std::atomic_bool& abort) : m_abort(abort) {}

// Drops the connection without QUIT; quit() is for a polite end.
SmtpWire::~SmtpWire()
{
    close();
}

// The SSL object is freed before the context it was made from. The socket is closed on its own,
// since SSL_set_fd leaves the descriptor to the caller. Clearing m_in keeps bytes from an old
// connection from being read as a reply on the next. Calling it again does nothing more.
void SmtpWire::close()
{
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_in.clear();
}

// Polls until the socket is ready, the deadline passes or the shared abort flag is set. On failure
// it leaves its reason in m_ioError: "stopped", the untranslated "timeout" (which lostText() and
// send() compare against), or the errno text. EINTR just polls again. An error or hangup reported
// by poll also counts as ready, and the caller's next read or write then meets it.
bool SmtpWire::wait(short events, qint64 deadlineNs)
{
    for (;;) {
        if (m_abort.load()) {
            m_ioError = QObject::tr("stopped");
            return false;
        }
        const qint64 left = deadlineNs - monotonicNs();
        if (left <= 0) {
            m_ioError = QStringLiteral("timeout");
            return false;
        }
        // Short slices, so an abort is seen at once.
        pollfd p{m_fd, events, 0};
        // The wait is the time left rounded up by 1 ms and capped at 200 ms. For example, 50.3 ms
        // left polls for 51 ms, and 3 s left polls for 200 ms before the abort flag is looked at
        // again.
        const int n = ::poll(&p, 1, int(std::min<qint64>(left / MsNs + 1, 200)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR) {
            m_ioError = sysError(errno);
            return false;
        }
    }
}

// Lets a password go out unencrypted only when every address the host resolves to is loopback and
// a TCP listener of this effective user holds that port. The first problem found stops the loop
// and becomes the reason in *why. Brackets around an IPv6 literal are taken off before the lookup.
bool loginInClearAllowed(const QString& host, int port, QString* why)
{
    const auto refuse = [&](const QString& reason) {
        *why = QObject::tr("the account has no encryption (security none), so its password "
                           "would go in clear to %1 port %2, %3; use tls or starttls, or an "
                           "account without a user name")
                   .arg(host)
                   .arg(port)
                   .arg(reason);
        return false;
    };
    QString h = host;
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name that cannot be resolved is refused, since its owner cannot be checked.
    if (::getaddrinfo(h.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return refuse(QObject::tr("whose owner cannot be told"));
    QString problem;
    for (addrinfo* ai = found; ai && problem.isEmpty(); ai = ai->ai_next) {
        const QHostAddress address(ai->ai_addr);
        if (!address.isLoopback()) {
            problem = QObject::tr("another machine (%1)").arg(address.toString());
            break;
        }
        const auto uid = PeerCheck::tcpListenerUid(address, quint16(port));
        if (!uid)
            problem = QObject::tr("where nothing of this user's listens");
        else if (*uid != geteuid())
            problem = QObject::tr("which another user (uid %1) holds").arg(*uid);
    }
    ::freeaddrinfo(found);
    // refuse() always returns false, so this yields true only when no problem was found.
    return problem.isEmpty() || refuse(problem);
}

// Tries each resolved address in turn with a non-blocking socket; the first that connects keeps
// m_fd, and only the last failure is reported. The connect wait uses m_timeouts.commandMs, so the
// timeouts must be set first, as open() does.
bool SmtpWire::connectTo(const QString& host, int port, QString* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    QString h = host;
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    const int rc =
        ::getaddrinfo(h.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (rc != 0) {
        *error = QObject::tr("cannot find the server %1: %2")
                     .arg(host, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    QString last;
    for (addrinfo* a = found; a; a = a->ai_next) {
        m_fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (m_fd < 0) {
            last = sysError(errno);
            continue;
        }
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, a->ai_addr, a->ai_addrlen) == 0 ||
            (errno == EINPROGRESS && wait(POLLOUT, deadlineIn(m_timeouts.commandMs)))) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
            // A socket that failed to connect also polls as writable; SO_ERROR tells which of the
            // two happened.
            if (err == 0) {
                ::freeaddrinfo(found);
                return true;
            }
            last = sysError(err);
        } else {
            // When the wait failed, m_ioError already holds its reason ("timeout", "stopped" or an
            // errno text); otherwise errno is from connect itself.
            last = errno == EINPROGRESS ? m_ioError : sysError(errno);
        }
        ::close(m_fd);
        m_fd = -1;
    }
    ::freeaddrinfo(found);
    *error = QObject::tr("Failed to connect to %1 port %2: %3").arg(host).arg(port).arg(last);
    return false;
}

// Sends everything in slices of at most 1 MiB through TLS or the plain socket. The deadline
// restarts after each bit of progress, so idleMs limits a stall, not the whole write. MSG_NOSIGNAL
// makes a peer that has gone away return an error instead of raising SIGPIPE.
bool SmtpWire::writeAll(const QByteArray& bytes, int idleMs)
{
    qsizetype done = 0;
    qint64 deadline = deadlineIn(idleMs);
    while (done < bytes.size()) {
        const size_t want = size_t(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (m_ssl) {
            // The OpenSSL error queue is cleared first, so SSL_get_error judges this call alone.
            ERR_clear_error();
            const int n = SSL_write(m_ssl, bytes.constData() + done, int(want));
            if (n > 0) {
                done += n;
                deadline = deadlineIn(idleMs); // the limit is on a stall, not on a big mail
                continue;
            }
            const int e = SSL_get_error(m_ssl, n);
            // SSL_write may need to read first (or write), so the wait is on whichever direction
            // OpenSSL asks for.
            if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                if (!wait(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline))
                    return false;
                continue;
            }
            m_ioError = QObject::tr("the TLS connection failed");
            return false;
        }
        const ssize_t n = ::send(m_fd, bytes.constData() + done, want, MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            deadline = deadlineIn(idleMs);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait(POLLOUT, deadline))
                return false;
            continue;
        }
        m_ioError = n < 0 ? sysError(errno) : QObject::tr("the connection was closed");
        return false;
    }
    return true;
}

// Adds whatever one read returns (up to 16 KiB) to m_in and returns. It gives false on timeout,
// abort, error or end of stream, with the reason in m_ioError. Any TLS error other than WANT_*, a
// clean close included, is reported as a closed connection.
bool SmtpWire::fill(qint64 deadlineNs)
{
    char buf[16384];
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            const int n = SSL_read(m_ssl, buf, int(sizeof buf));
            if (n > 0) {
                m_in.append(buf, n);
                return true;
            }
            const int e = SSL_get_error(m_ssl, n);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadlineNs))
                    return false;
                continue;
            }
            m_ioError = QObject::tr("the connection was closed");
            return false;
        }
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_in.append(buf, qsizetype(n));
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait(POLLIN, deadlineNs))
                return false;
            continue;
        }
        m_ioError = n < 0 ? sysError(errno) : QObject::tr("the connection was closed");
        return false;
    }
}

// Reads one reply, which may span several lines: "250-x" continues it and "250 x" or a bare "250"
// ends it. The code of the last line is returned. 0 means failure, with m_ioError set. Bytes after
// the final line stay in m_in. For example, "250-a\r\n250 b\r\n" gives m_lines {"250-a","250 b"},
// m_reply "250-a / 250 b" and 250. One deadline covers the whole reply.
int SmtpWire::readReply(int timeoutMs)
{
    const qint64 deadline = deadlineIn(timeoutMs);
    QByteArrayList lines;
    for (;;) {
        const qsizetype nl = m_in.indexOf('\n');
        if (nl < 0) {
            // Up to 64 KiB without a newline is buffered; beyond that the reply is given up, which
            // bounds memory.
            if (m_in.size() > 64 * 1024) {
                m_ioError = QObject::tr("the server's reply is too long");
                return 0;
            }
            if (!fill(deadline))
                return 0;
            continue;
        }
        // trimmed() also removes the CR before the LF.
        const QByteArray line = m_in.left(nl).trimmed();
        m_in.remove(0, nl + 1);
        if (line.size() < 3 || !std::isdigit(uchar(line[0])) || !std::isdigit(uchar(line[1])) ||
            !std::isdigit(uchar(line[2]))) {
            m_ioError = QObject::tr("the server's reply is not SMTP: %1")
                            .arg(QString::fromUtf8(line.left(80)));
            return 0;
        }
        lines << line;
        if (line.size() == 3 || line[3] == ' ') {
            m_lines = lines;
            m_reply = lines.join(" / ");
            m_code = line.left(3).toInt();
            return m_code;
        }
    }
}

// The line is always written under commandMs; timeoutMs governs only the reply. An empty line
// sends a bare CRLF, which ends a SASL challenge.
int SmtpWire::command(const QByteArray& line, int timeoutMs)
{
    if (!writeAll(line + "\r\n", m_timeouts.commandMs))
        return 0;
    return readReply(timeoutMs);
}

// A timeout is worded with commandMs in seconds, with three significant digits (30000 gives "30");
// any other failure quotes m_ioError.
QString SmtpWire::lostText() const
{
    if (m_ioError == QLatin1String("timeout"))
        return QObject::tr("the server did not answer within %1 s")
            .arg(m_timeouts.commandMs / 1000.0, 0, 'g', 3);
    return QObject::tr("the connection to the server failed: %1").arg(m_ioError);
}

// Greets with the machine's host name when it is non-empty, ASCII and has no space, else
// "localhost". HELO is tried only when EHLO got a 5xx; a 4xx or a lost connection (code 0) fails
// at once, and open() reads m_code to tell the two apart. After HELO the extension list is empty,
// so neither STARTTLS nor AUTH is found.
bool SmtpWire::ehlo()
{
    QString name = QSysInfo::machineHostName();
    if (name.isEmpty() || !isAscii(name.toUtf8()) || name.contains(u' '))
        name = QStringLiteral("localhost");
    if (command("EHLO " + name.toUtf8(), m_timeouts.commandMs) != 250) {
        // A server of the old kind: no extensions.
        if (m_code < 500 || command("HELO " + name.toUtf8(), m_timeouts.commandMs) != 250)
            return false;
        m_ehlo.clear();
        return true;
    }
    m_ehlo.clear();
    for (const QByteArray& l : std::as_const(m_lines))
        m_ehlo << l.mid(4).trimmed().toUpper();
    return true;
}

// Sets up a new context for each handshake: TLS 1.2 at least, the system's CA paths, and a host
// name for SNI and name checking, or an IP check for an address literal. The handshake on the
// non-blocking socket loops on WANT_*. With learnKey it returns right after recording m_serverKey,
// without judging trust. Every failure closes the connection, and trust failures set
// certificateRefused.
bool SmtpWire::startTls(const Account& a, bool learnKey, SmtpResult* failure)
{
    auto fail = [&](const QString& text, bool certificate) {
        failure->text = text;
        failure->certificateRefused = certificate;
        close();
        return false;
    };
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
        return fail(QObject::tr("TLS cannot be set up"), false);
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(m_ctx);
    // The chain is checked and its result read after the handshake, so that the reason
    // can be told; nothing is sent before that.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, m_fd);
    const QByteArray host = m_host.toUtf8();
    if (QHostAddress(m_host).isNull()) {
        SSL_set_tlsext_host_name(m_ssl, host.constData());
        SSL_set1_host(m_ssl, host.constData());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.constData());
    }
    const qint64 deadline = deadlineIn(m_timeouts.commandMs);
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_connect(m_ssl);
        if (rc == 1)
            break;
        const int e = SSL_get_error(m_ssl, rc);
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
            wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
            continue;
        // OpenSSL's last queued error is used; when the queue is empty, as after a timeout or an
        // abort, m_ioError explains instead.
        char why[256] = {};
        ERR_error_string_n(ERR_peek_last_error(), why, sizeof why);
        return fail(QObject::tr("the TLS handshake failed (%1)")
                        .arg(why[0] ? QString::fromLatin1(why) : m_ioError),
                    false);
    }
    X509* cert = SSL_get1_peer_certificate(m_ssl);
    if (!cert)
        return fail(QObject::tr("the server's certificate is not trusted (it showed none)"), true);
    m_serverKey = KeyPin(cert);
    X509_free(cert);
    if (learnKey)
        return true;
    if (!a.trustedKey.isEmpty()) {
        // A pinned key is the whole trust: whatever the certificate says.
        bool match = false;
        // The list is split on ';' and each entry trimmed; any one pin equal to the server's key
        // is enough.
        for (const QString& pin : a.trustedKey.split(u';', Qt::SkipEmptyParts))
            match = match || pin.trimmed() == m_serverKey;
        if (!match)
            return fail(QObject::tr("the server's certificate is not trusted (its key is not the "
                                    "trusted one)"),
                        true);
        return true;
    }
    // Read only now because verification was set to VERIFY_NONE: the handshake completes and the
    // chain's result is reported here.
    const long verified = SSL_get_verify_result(m_ssl);
    if (verified != X509_V_OK)
        return fail(QObject::tr("the server's certificate is not trusted (SSL certificate "
                                "problem: %1)")
                        .arg(QString::fromLatin1(X509_verify_cert_error_string(verified))),
                    true);
    return true;
}

namespace
{

// RFC 7628's gs2 header escapes these in the authorisation identity.
QByteArray saslName(const QByteArray& user)
{
    // '=' is escaped first, so the '=' that "=2C" brings in is not escaped again; for example
    // "a,b=c" gives "a=2Cb=3Dc".
    QByteArray out = user;
    return out.replace("=", "=3D").replace(",", "=2C");
}

} // namespace

// Picks the SASL mechanism from the account's auth kind, and only if the server advertised it. It
// returns the final reply code, 0 when the connection failed, or -1 with failure->text set when
// nothing fits. For a password, PLAIN is preferred to LOGIN.
int SmtpWire::authenticate(const Account& a, const QByteArrayList& mechanisms,
                           const QByteArray& secret, SmtpResult* failure)
{
    const QByteArray user = a.user.toUtf8();
    const int ms = m_timeouts.commandMs;
    switch (a.auth) {
    case Auth::XOAuth2: {
        if (!mechanisms.contains("XOAUTH2"))
            break;
        int code = command(
            "AUTH XOAUTH2 " + ("user=" + user + "\1auth=Bearer " + secret + "\1\1").toBase64(), ms);
        // A refusal comes as a challenge carrying the error (JSON); an empty line ends it.
        if (code == 334)
            code = command(QByteArray(), ms);
        return code;
    }
    case Auth::OAuthBearer: {
        if (!mechanisms.contains("OAUTHBEARER"))
            break;
        const QByteArray gs2 = "n,a=" + saslName(user) + ",\1host=" + m_host.toUtf8() +
                               "\1port=" + QByteArray::number(a.effectivePort()) +
                               "\1auth=Bearer " + secret + "\1\1";
        int code = command("AUTH OAUTHBEARER " + gs2.toBase64(), ms);
        if (code == 334) // RFC 7628: the client answers the error with a lone %x01
            code = command(QByteArray("\1").toBase64(), ms);
        return code;
    }
    case Auth::Password:
        // PLAIN with an empty authorisation identity: NUL, user, NUL, secret, all base64 in one
        // line.
        if (mechanisms.contains("PLAIN"))
            return command("AUTH PLAIN " + (QByteArray(1, '\0') + user + '\0' + secret).toBase64(),
                           ms);
        if (mechanisms.contains("LOGIN")) {
            // LOGIN sends user and then secret, each only after a 334 challenge; any other code
            // ends the exchange and is returned.
            int code = command("AUTH LOGIN", ms);
            if (code == 334)
                code = command(user.toBase64(), ms);
            if (code == 334)
                code = command(secret.toBase64(), ms);
            return code;
        }
        break;
    }
    failure->text =
        a.auth == Auth::Password
            ? QObject::tr("the server offers no way to log in that this program "
                          "knows (AUTH PLAIN or LOGIN)")
            : QObject::tr("the server does not offer AUTH %1").arg(authName(a.auth).toUpper());
    return -1;
}

// Gathers mechanisms from EHLO lines in both the "AUTH x y" and the older "AUTH=x y" form; for
// example "AUTH PLAIN LOGIN" gives {"PLAIN","LOGIN"}. When the account has a password command, its
// output replaces the given password on every attempt. There are at most two attempts.
bool SmtpWire::login(const Account& a, const QString& password, SmtpResult* failure)
{
    QByteArrayList mechanisms;
    for (const QByteArray& l : std::as_const(m_ehlo))
        if (l.startsWith("AUTH ") || l.startsWith("AUTH="))
            mechanisms += l.mid(5).toUpper().split(' ');
    QString secret = password;
    const bool fromCommand = !a.passwordCommand.isEmpty();
    for (int attempt = 0;; ++attempt) {
        if (fromCommand) {
            QString error;
            const std::optional<QString> line =
                runPasswordCommand(a.passwordCommand, m_timeouts.commandMs, &error);
            if (!line) {
                failure->text = error;
                return false;
            }
            secret = *line;
        }
        const int code = authenticate(a, mechanisms, secret.toUtf8(), failure);
        if (code == 235)
            return true;
        if (code < 0)
            return false;
        if (code == 0) {
            failure->text = lostText();
            return false;
        }
        failure->code = code;
        failure->reply = QString::fromUtf8(m_reply);
        // Every 5xx except 504 counts as a refused login, so 535 is refused while 454 and 504 are
        // reported as "cannot log in now".
        failure->loginRefused = code == 530 || code == 534 || code == 535 || code == 538 ||
                                (code >= 500 && code != 504);
        // A bearer token the server refuses has most likely expired: the command is asked
        // once more, and a token helper hands out a fresh one.
        if (failure->loginRefused && fromCommand && a.usesBearer() && attempt == 0)
            continue;
        failure->text =
            failure->loginRefused
                ? (a.usesBearer()
                       ? QObject::tr("the server refused the token (%1)").arg(failure->reply)
                       : QObject::tr("the server refused the user name or password (%1)")
                             .arg(failure->reply))
                : QObject::tr("the server cannot log in now: %1").arg(failure->reply);
        return false;
    }
}

// Opens in this order: close any old connection, refuse a cleartext password where it is not
// allowed, connect, TLS for an implicit-TLS account, 220 greeting, EHLO, then STARTTLS and a
// second EHLO when asked for, and login when there is a user. failure starts as a Temporary lost
// connection and is cleared only on success or by the cleartext refusal. With learnKey the
// cleartext check, trust and login are all skipped.
bool SmtpWire::open(const Account& a, const QString& password, const WireTimeouts& timeouts,
                    bool learnKey, SmtpResult* failure)
{
    close();
    m_timeouts = timeouts;
    m_host = a.host;
    *failure = SmtpResult();
    failure->kind = SmtpResult::Temporary;
    failure->connectionLost = true;
    auto lost = [&] {
        failure->text = lostText();
        close();
        return false;
    };
    auto refused = [&](const QString& what) {
        failure->code = m_code;
        failure->reply = QString::fromUtf8(m_reply);
        failure->text = what.arg(failure->reply);
        close();
        return false;
    };
    QString error;
    if (a.security == Security::None && !a.user.isEmpty() && !learnKey &&
        !loginInClearAllowed(a.host, a.effectivePort(), &error)) {
        failure->text = error;
        failure->connectionLost = false;
        return false;
    }
    if (!connectTo(a.host, a.effectivePort(), &error)) {
        failure->text = error;
        return false;
    }
    if (a.security == Security::Tls && !startTls(a, learnKey, failure))
        return false;
    // For implicit TLS the greeting is read through TLS, since startTls() has already run.
    const int greeting = readReply(m_timeouts.commandMs);
    if (greeting == 0)
        return lost();
    if (greeting != 220)
        return refused(QObject::tr("the server refused the connection: %1"));
    if (!ehlo())
        return m_code == 0 ? lost() : refused(QObject::tr("the server refused EHLO: %1"));
    if (a.security == Security::StartTls) {
        if (!m_ehlo.contains("STARTTLS")) {
            failure->text =
                QObject::tr("the server offers no STARTTLS, and the account requires it");
            close();
            return false;
        }
        const int code = command("STARTTLS", m_timeouts.commandMs);
        if (code == 0)
            return lost();
        if (code != 220)
            return refused(QObject::tr("the server refused STARTTLS: %1"));
        // Anything in m_in was read in plain after the 220; kept, it would be taken as the first
        // reply after the upgrade.
        if (!m_in.isEmpty()) { // bytes sent before the upgrade could be an attacker's
            failure->text = QObject::tr("the server sent data before TLS began");
            close();
            return false;
        }
        if (!startTls(a, learnKey, failure))
            return false;
        // The extensions are asked for again inside TLS, and login() reads this new list.
        if (!ehlo())
            return m_code == 0 ? lost() : refused(QObject::tr("the server refused EHLO: %1"));
    }
    if (!a.user.isEmpty() && !learnKey && !login(a, password, failure)) {
        close();
        return false;
    }
    failure->connectionLost = false;
    return true;
}

// Streams the body through one DataStuffer: from memory in 1 MiB pieces, or from the file with
// pread in 256 KiB pieces from data.offset to end of file, then the final dot line. readError is
// set only when the file could not be read, so send() can tell a local failure from a network one.
bool SmtpWire::writeData(const MailData& data, int fd, QString* readError)
{
    DataStuffer stuffer;
    QByteArray out;
    if (fd < 0) {
        // A mail in memory is small or already whole; it goes out in pieces all the same.
        constexpr qsizetype Piece = 1 << 20;
        for (qsizetype done = 0; done < data.bytes.size(); done += Piece) {
            out.clear();
            stuffer.feed(data.bytes.constData() + done, qMin(Piece, data.bytes.size() - done),
                         &out);
            if (!writeAll(out, m_timeouts.commandMs))
                return false;
        }
    } else {
        constexpr qsizetype Piece = 256 * 1024;
        QByteArray in(Piece, Qt::Uninitialized);
        qint64 at = data.offset;
        for (;;) {
            const ssize_t n = ::pread(fd, in.data(), size_t(Piece), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *readError = QObject::tr("cannot read %1: %2").arg(data.file, sysError(errno));
                return false;
            }
            if (n == 0)
                break;
            at += n;
            out.clear();
            stuffer.feed(in.constData(), n, &out);
            if (!writeAll(out, m_timeouts.commandMs))
                return false;
        }
    }
    out.clear();
    stuffer.finish(&out);
    return writeAll(out, m_timeouts.commandMs);
}

// Runs one transaction: MAIL FROM, one RCPT per recipient, DATA, the body and the final reply. The
// result is Temporary by default, Permanent on a 5xx, InDoubt when the end was sent and no reply
// came, and Accepted on 250. onAccepted runs on this thread before the result is returned.
SmtpResult SmtpWire::send(const QByteArray& mailFrom, const QList<QByteArray>& rcptTo,
                          const MailData& data, const std::function<void(SmtpResult&)>& onAccepted)
{
    SmtpResult r;
    r.kind = SmtpResult::Temporary;
    // Opened before the transaction begins: a queued file that cannot be read is no
    // trouble of the server's and must not cost the connection.
    int fd = -1;
    if (!data.file.isEmpty()) {
        fd = ::open(QFile::encodeName(data.file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            r.text = QObject::tr("cannot read %1: %2").arg(data.file, sysError(errno));
            return r;
        }
    }
    // The file is closed on every return path.
    const auto closeFile = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    auto lost = [&] {
        r.text = lostText();
        r.connectionLost = true;
        close();
        return r;
    };
    // A 4xx or 5xx ends only this transaction; the connection stays open for RSET and the next
    // mail, except after 421, when it is closed.
    auto refused = [&] {
        r.code = m_code;
        r.reply = QString::fromUtf8(m_reply);
        if (m_code >= 500) {
            r.kind = SmtpResult::Permanent;
            r.text = QObject::tr("the server refused the mail: %1").arg(r.reply);
        } else {
            r.text = QObject::tr("the server cannot take the mail now: %1").arg(r.reply);
        }
        // 421: the server is closing the connection.
        r.connectionLost = m_code == 421;
        if (r.connectionLost)
            close();
        return r;
    };
    // SMTPUTF8 is asked for only when an address has non-ASCII bytes and the server advertised it.
    bool utf8 = isAscii(mailFrom);
    for (const QByteArray& to : rcptTo)
        utf8 = utf8 && isAscii(to);
    const QByteArray smtputf8 = !utf8 && m_ehlo.contains("SMTPUTF8") ? " SMTPUTF8" : "";
    int code = command("MAIL FROM:<" + mailFrom + ">" + smtputf8, m_timeouts.commandMs);
    if (code == 0)
        return lost();
    if (code != 250)
        return refused();
    for (const QByteArray& to : rcptTo) {
        code = command("RCPT TO:<" + to + ">", m_timeouts.commandMs);
        if (code == 0)
            return lost();
        // 251 (the server will forward) counts as accepted too.
        if (code != 250 && code != 251)
            return refused();
    }
    code = command("DATA", m_timeouts.commandMs);
    if (code == 0)
        return lost();
    if (code != 354)
        return refused();
    QString readError;
    if (!writeData(data, fd, &readError)) {
        // Cut off before its end: a server never takes a mail without its end, and the
        // connection cannot carry another one after half a mail.
        if (!readError.isEmpty()) {
            r.text = readError;
            r.connectionLost = true;
            close();
            return r;
        }
        return lost();
    }
    // Taken after the dot line is written; from here the server may have the mail whatever happens
    // next.
    r.dataEndAtNs = monotonicNs();
    // The final reply has its own, usually longer, limit dataEndMs.
    code = readReply(m_timeouts.dataEndMs);
    r.endedAtNs = monotonicNs();
    // With the end sent and no reply, the mail may or may not have been taken, hence InDoubt. The
    // connection is closed so that a late reply is never read as the answer to the next command.
    if (code == 0) {
        r.kind = SmtpResult::InDoubt;
        r.connectionLost = true;
        r.text = m_ioError == QLatin1String("timeout")
                     ? QObject::tr("the mail was sent, and the server did not confirm it within "
                                   "%1 s")
                           .arg(m_timeouts.dataEndMs / 1000.0, 0, 'g', 4)
                     : QObject::tr("the mail was sent, and the connection ended before the "
                                   "server confirmed it (%1)")
                           .arg(m_ioError);
        close();
        return r;
    }
    if (code != 250)
        return refused();
    r.kind = SmtpResult::Accepted;
    r.code = code;
    r.reply = QString::fromUtf8(m_reply);
    r.text = r.reply;
    // r is passed by reference, so what the callback records (such as markedFile) comes back in
    // the result.
    if (onAccepted)
        onAccepted(r);
    return r;
}

// Any reply but 250, or a failure, closes the connection, so the caller finds isOpen() false and
// opens a new one.
bool SmtpWire::reset()
{
    if (!isOpen())
        return false;
    if (command("RSET", m_timeouts.commandMs) == 250)
        return true;
    close();
    return false;
}

// Fills result from the reply: Accepted on 250, Temporary otherwise. A failed NOOP leaves the
// connection as it is.
bool SmtpWire::noop(SmtpResult* result)
{
    const int code = command("NOOP", m_timeouts.commandMs);
    result->code = code;
    result->reply = QString::fromUtf8(m_reply);
    if (code == 250) {
        result->kind = SmtpResult::Accepted;
        result->text = result->reply;
        return true;
    }
    result->kind = SmtpResult::Temporary;
    result->text = code == 0 ? lostText() : result->reply;
    return false;
}

void SmtpWire::quit()
{
    if (!isOpen())
        return;
    // Polite, and brief: the mail is done whatever the server says to QUIT.
    const int saved = m_timeouts.commandMs;
    // QUIT waits at most 2 s; the old limit is put back afterwards, and the reply is not looked
    // at.
    m_timeouts.commandMs = std::min(saved, 2000);
    command("QUIT", m_timeouts.commandMs);
    m_timeouts.commandMs = saved;
    close();
}

} // namespace Transport
