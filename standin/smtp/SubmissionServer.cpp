// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubmissionServer.h"

#include "Message.h"
#include "OlModel.h"
#include "PeerCheck.h"
#include "PrivateFolder.h"
#include "platform/OlObjectModel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr qint64 MaxPendingOutput = SubmissionServer::MaxPendingOutput;
// What Qt takes from the kernel for a connection before the session asks for it.
constexpr qint64 ReadBuffer = 16 * 1024;

// One connection: the device, its session, and the flow control between them.
class Connection : public QObject
{
public:
    Connection(QIODevice* device, Smtp::Session* session, QObject* parent)
        : QObject(parent), m_device(device), m_session(session)
    {
        device->setParent(this);
        session->setParent(this);
        connect(device, &QIODevice::readyRead, this, &Connection::pump);
        connect(device, &QIODevice::bytesWritten, this, [this] {
            if (m_device->bytesToWrite() == 0 && m_closing)
                hangUp();
            else if (!m_gone && !m_closing && m_device->bytesToWrite() <= MaxPendingOutput) {
                m_session->outputDrained(); // goes on with the input it holds
                pump();
            }
        });
        // Queued: the session asks from inside its own processing.
        connect(session, &Smtp::Session::readyForInput, this, &Connection::pump,
                Qt::QueuedConnection);
        connect(session, &Smtp::Session::output, this,
                [this](const QByteArray& bytes) { m_device->write(bytes); });
        connect(session, &Smtp::Session::finished, this, [this] {
            m_closing = true;
            if (m_device->bytesToWrite() == 0)
                hangUp();
            else // a client that never reads its last reply is not waited for long
                QTimer::singleShot(10000, this, [this] { gone(); });
        });
    }
    // The connection has gone (or is closed): deleted once no mail is being handed over.
    void gone()
    {
        if (m_gone)
            return;
        m_gone = true;
        if (auto* tcp = qobject_cast<QTcpSocket*>(m_device))
            tcp->abort();
        else if (auto* local = qobject_cast<QLocalSocket*>(m_device))
            local->abort();
        if (!m_session->delivering())
            deleteLater();
        else
            QObject::connect(m_session, &Smtp::Session::delivered, this, [this] { deleteLater(); });
    }

private:
    // Reads what the session takes now, no more: the rest stays with Qt (up to its read
    // buffer) and then in the kernel, whose full window stops the client.
    void pump()
    {
        if (m_gone || m_closing || m_device->bytesToWrite() > MaxPendingOutput)
            return;
        const qint64 wanted = m_session->inputWanted();
        if (wanted <= 0 || m_device->bytesAvailable() <= 0)
            return;
        const QByteArray bytes = m_device->read(wanted);
        if (!bytes.isEmpty())
            m_session->receive(bytes);
    }
    void hangUp()
    {
        if (auto* tcp = qobject_cast<QTcpSocket*>(m_device))
            tcp->disconnectFromHost();
        else if (auto* local = qobject_cast<QLocalSocket*>(m_device))
            local->disconnectFromServer();
    }

    QIODevice* m_device;
    Smtp::Session* m_session;
    bool m_closing = false;
    bool m_gone = false;
};

// Hands out QSslSocket connections, still in clear: TLS starts when the client asks for it.
class TcpListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr fd) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            delete socket;
            ::close(int(fd));
            return;
        }
        addPendingConnection(socket);
    }
};

// Whether the client has sent anything yet (the kernel still holds it; Qt has read nothing
// of a connection it has only just handed over).
bool spokeFirst(QIODevice* device)
{
    qintptr fd = -1;
    if (auto* tcp = qobject_cast<QTcpSocket*>(device))
        fd = tcp->socketDescriptor();
    else if (auto* local = qobject_cast<QLocalSocket*>(device))
        fd = local->socketDescriptor();
    char c;
    return device->bytesAvailable() > 0 ||
           (fd >= 0 && ::recv(int(fd), &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0);
}

QString userLabel(uid_t uid)
{
    if (const passwd* pw = getpwuid(uid))
        return QStringLiteral("user %1 (uid %2)").arg(QString::fromLocal8Bit(pw->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

QString listenFailure(const QHostAddress& address, quint16 port,
                      QAbstractSocket::SocketError failure, const QString& text)
{
    QString s = QStringLiteral("%1 port %2: %3").arg(address.toString()).arg(port).arg(text);
    if (failure != QAbstractSocket::AddressInUseError)
        return s;
    const auto uid = PeerCheck::tcpListenerUid(address, port);
    if (uid && *uid != geteuid())
        s += QStringLiteral("; it is held by %1: mail programs set to this port may be handing "
                            "their mail to that user")
                 .arg(userLabel(*uid));
    else if (uid)
        s += QStringLiteral("; it is held by another program of yours (a stand-in serving "
                            "already?)");
    return s;
}

} // namespace

SubmissionServer::SubmissionServer(Options options, Deliver deliver, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_deliver(std::move(deliver))
{
}

SubmissionServer::~SubmissionServer()
{
    stopListening();
}

QString SubmissionServer::defaultSocketPath(QString* why)
{
    return PrivateFolder::defaultSubmitSocket(why);
}

QString SubmissionServer::defaultSecretFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/OutlookStandin/submission-secret");
}

QString SubmissionServer::userName()
{
    if (const passwd* pw = getpwuid(geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(geteuid());
}

namespace
{

// A new random secret in place of whatever the file held: written beside it, flushed and
// renamed over it, so a reader sees the old secret or the new one, never half of one.
void writeNewSecret(const QByteArray& path)
{
    QByteArray secret(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    const QByteArray text =
        secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + '\n';
    const QByteArray tmp = path + ".new";
    ::unlink(tmp.constData());
    const int w =
        ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = w >= 0 && ::write(w, text.constData(), size_t(text.size())) == text.size() &&
              ::fsync(w) == 0;
    const int saved = errno;
    if (w >= 0)
        ok = ::close(w) == 0 && ok;
    if (!ok || ::rename(tmp.constData(), path.constData()) != 0) {
        const int why = ok ? errno : saved;
        ::unlink(tmp.constData());
        throw std::runtime_error("cannot write the submission secret " + path.toStdString() + ": " +
                                 strerror(why));
    }
}

} // namespace

QString SubmissionServer::loadOrCreateSecret(const QString& file)
{
    // Whoever can change the folder can put a secret of their own choosing in it.
    QString unsafe;
    if (!PrivateFolder::ensure(QFileInfo(file).absolutePath(), &unsafe))
        throw std::runtime_error("the folder of the submission secret is not private: " +
                                 unsafe.toStdString());
    const QByteArray path = QFile::encodeName(file);
    const auto openSecret = [&path] {
        return ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    };
    int fd = openSecret();
    if (fd < 0 && errno == ENOENT) {
        writeNewSecret(path);
        fd = openSecret();
    }
    if (fd < 0)
        throw std::runtime_error("cannot read the submission secret " + path.toStdString() + ": " +
                                 strerror(errno));
    struct stat st {
    };
    ::fstat(fd, &st);
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        // Anyone who could read it could submit as the user, and still can after a chmod:
        // the secret they may have is given up, not kept.
        ::close(fd);
        qWarning("Outlook stand-in: %s could be read by others; it holds a new secret now",
                 path.constData());
        writeNewSecret(path);
        fd = openSecret();
        if (fd < 0)
            throw std::runtime_error("cannot read the submission secret " + path.toStdString() +
                                     ": " + strerror(errno));
    }
    QFile f;
    f.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle);
    const QString secret = QString::fromUtf8(f.readAll()).trimmed();
    if (secret.isEmpty())
        throw std::runtime_error("the submission secret " + path.toStdString() + " is empty");
    return secret;
}

bool SubmissionServer::listenTcp(quint16 port, bool implicitTls, QList<QTcpServer*>* into,
                                 QString* error, QStringList* problems)
{
    for (const QHostAddress& a :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        auto* server = new TcpListener(this);
        if (!server->listen(a, port)) {
            const auto failure = server->serverError();
            const QString text = server->errorString();
            delete server;
            if (failure == QAbstractSocket::SocketAddressNotAvailableError) {
                *problems << QStringLiteral("%1: not on this machine").arg(a.toString());
                continue;
            }
            *error = listenFailure(a, port, failure, text);
            stopListening();
            return false;
        }
        port = server->serverPort(); // ::1 takes the port 127.0.0.1 was given
        connect(server, &QTcpServer::newConnection, this, [this, server, implicitTls] {
            while (QTcpSocket* s = server->nextPendingConnection()) {
                // A full house is answered before anyone is looked up.
                if (m_tcpConnections >= m_options.maxClients) {
                    adopt(s, Kind::Outsider, false, false, true, implicitTls);
                    continue;
                }
                const auto uid =
                    PeerCheck::tcpPeerUid(s->localAddress(), s->localPort(), s->peerAddress(),
                                          s->peerPort(), m_options.procNet);
                const bool own = uid && *uid == geteuid();
                adopt(s, own ? Kind::Own : Kind::Outsider, own, false,
                      !own && m_outsiders >= m_options.maxOutsiders, implicitTls);
            }
        });
        *into << server;
    }
    if (into->isEmpty()) {
        *error = problems->join(QStringLiteral("; "));
        stopListening();
        return false;
    }
    return true;
}

bool SubmissionServer::listen(QString* error)
{
    try {
        if (!m_options.secretFile.isEmpty())
            m_secret = loadOrCreateSecret(m_options.secretFile);
    } catch (const std::exception& e) {
        *error = QString::fromLocal8Bit(e.what());
        return false;
    }
    QStringList problems;
    if (m_options.tcp) {
        if (!listenTcp(m_options.port, false, &m_tcp, error, &problems))
            return false;
        const bool tls = !m_options.tlsCertificate.isNull() && !m_options.tlsKey.isNull();
        if (tls && m_options.implicitTlsPort >= 0 &&
            !listenTcp(quint16(m_options.implicitTlsPort), true, &m_tls, error, &problems))
            return false;
    }
    if (!m_options.socketPath.isEmpty()) {
        // Whoever can change a folder on the way can put their own socket in its place.
        QString unsafe;
        if (!PrivateFolder::ensure(QFileInfo(m_options.socketPath).absolutePath(), &unsafe)) {
            *error = QStringLiteral("the socket's folder is not private: %1").arg(unsafe);
            stopListening();
            return false;
        }
        // A socket file left by a process that has gone is taken over; a live one is not.
        QLocalSocket probe;
        probe.connectToServer(m_options.socketPath);
        if (probe.waitForConnected(500)) {
            *error = QStringLiteral("%1 is in use by another instance").arg(m_options.socketPath);
            stopListening();
            return false;
        }
        QLocalServer::removeServer(m_options.socketPath);
        m_local = new QLocalServer(this);
        m_local->setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_local->listen(m_options.socketPath)) {
            *error = QStringLiteral("%1: %2").arg(m_options.socketPath, m_local->errorString());
            stopListening();
            return false;
        }
        connect(m_local, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = m_local->nextPendingConnection()) {
                const auto uid = PeerCheck::unixPeerUid(int(s->socketDescriptor()));
                const bool same = uid && *uid == geteuid();
                adopt(s, Kind::Local, same, !same, false);
            }
        });
    }
    for (const QString& p : problems)
        qWarning("Outlook stand-in: mail submission does not listen on %s", qPrintable(p));
    return true;
}

void SubmissionServer::stopListening()
{
    for (QTcpServer* s : std::as_const(m_tcp) + std::as_const(m_tls))
        delete s;
    m_tcp.clear();
    m_tls.clear();
    if (m_local) {
        const QString path = m_local->fullServerName();
        delete m_local;
        m_local = nullptr;
        QFile::remove(path);
    }
}

bool SubmissionServer::isListening() const
{
    return !m_tcp.isEmpty() || m_local;
}

quint16 SubmissionServer::port() const
{
    return m_tcp.isEmpty() ? 0 : m_tcp.first()->serverPort();
}

quint16 SubmissionServer::implicitTlsPort() const
{
    return m_tls.isEmpty() ? 0 : m_tls.first()->serverPort();
}

bool SubmissionServer::authenticate(const QString& user, const QString& secret)
{
    if (m_secret.isEmpty() || user != userName())
        return false;
    // Compared in full whatever differs first, so timing tells nothing about the secret.
    const QByteArray a = secret.toUtf8(), b = m_secret.toUtf8();
    unsigned diff = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= unsigned(uchar(a.at(i)) ^ uchar(b.at(i % b.size())));
    return diff == 0;
}

int SubmissionServer::loginFailed(const QString& who)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastFailedLoginMs > 10 * 60 * 1000)
        m_failedLogins = 0;
    m_lastFailedLoginMs = now;
    ++m_failedLogins;
    const int shift = qMin(m_failedLogins - 1, 16);
    const int delay =
        int(qMin<qint64>(qint64(m_options.firstLoginDelayMs) << shift, m_options.maxLoginDelayMs));
    qWarning("Outlook stand-in: a failed login to mail submission from %s (%d in a row); "
             "answered in %d ms",
             qPrintable(who), m_failedLogins, delay);
    return delay;
}

void SubmissionServer::adopt(QIODevice* device, Kind kind, bool trusted, bool refuse, bool full,
                             bool implicitTls)
{
    Smtp::Session::Hooks hooks;
    hooks.deliver = m_deliver;
    hooks.authenticate = [this](const QString& u, const QString& s) {
        const bool ok = authenticate(u, s);
        if (ok)
            m_failedLogins = 0;
        return ok;
    };
    QString who = QStringLiteral("the Unix socket");
    if (auto* tcp = qobject_cast<QTcpSocket*>(device))
        who = QStringLiteral("%1 port %2").arg(tcp->peerAddress().toString()).arg(tcp->peerPort());
    hooks.authFailed = [this, who] { return loginFailed(who); };
    hooks.outputFull = [device] { return device->bytesToWrite() > MaxPendingOutput; };
    auto* ssl = qobject_cast<QSslSocket*>(device);
    if (ssl && !m_options.tlsCertificate.isNull() && !m_options.tlsKey.isNull()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_options.tlsCertificate);
        tls.setPrivateKey(m_options.tlsKey);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->setSslConfiguration(tls);
        // On the implicit TLS port the whole conversation is encrypted: nothing to start.
        if (!implicitTls)
            hooks.startTls = [ssl] { ssl->startServerEncryption(); };
    }
    hooks.spoolHead = m_options.spoolHead;
    auto* session = new Smtp::Session(hooks, m_options.limits, trusted, m_options.hostName);
    session->setSpoolFolder(m_options.spoolFolder);
    if (hooks.startTls)
        connect(ssl, &QSslSocket::encrypted, session, &Smtp::Session::tlsStarted);
    if (hooks.startTls || implicitTls) {
        // A handshake that fails ends the connection: never a fall-back to clear text.
        connect(ssl, &QSslSocket::errorOccurred, session, [ssl](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::SslHandshakeFailedError ||
                e == QAbstractSocket::SslInternalError ||
                e == QAbstractSocket::SslInvalidUserDataError)
                ssl->abort();
        });
    }
    // Qt then stops taking bytes from the kernel while the session's input waits, so a
    // client that floods without reading its replies is held back by TCP itself.
    if (auto* tcp = qobject_cast<QTcpSocket*>(device))
        tcp->setReadBufferSize(ReadBuffer);
    else if (auto* local = qobject_cast<QLocalSocket*>(device))
        local->setReadBufferSize(ReadBuffer);
    auto* c = new Connection(device, session, this);
    // Only a connection that gets a session holds a slot.
    const bool counted = kind != Kind::Local && !full;
    const bool outsider = counted && kind == Kind::Outsider;
    ++m_connections;
    m_tcpConnections += counted;
    m_outsiders += outsider;
    emit connectionsChanged();
    connect(c, &QObject::destroyed, this, [this, counted, outsider] {
        --m_connections;
        m_tcpConnections -= counted;
        m_outsiders -= outsider;
        emit connectionsChanged();
    });
    if (auto* tcp = qobject_cast<QTcpSocket*>(device))
        connect(tcp, &QTcpSocket::disconnected, c, [c] { c->gone(); });
    else if (auto* local = qobject_cast<QLocalSocket*>(device))
        connect(local, &QLocalSocket::disconnected, c, [c] { c->gone(); });
    if (implicitTls) {
        // The client speaks first here (its TLS hello); the greeting, or the refusal, goes
        // out encrypted once the handshake is done. One that never finishes it is not
        // waited for long.
        connect(ssl, &QSslSocket::encrypted, session, [ssl, session, refuse, full] {
            if (!refuse && !full)
                return session->start();
            ssl->write(refuse ? "554 5.7.1 This mail client takes mail from its own user only\r\n"
                              : "421 4.7.0 Too many connections, try again later\r\n");
            emit session->finished();
        });
        QTimer::singleShot(m_options.limits.authMs, ssl, [ssl] {
            if (!ssl->isEncrypted())
                ssl->abort();
        });
        ssl->startServerEncryption();
        return;
    }
    // A client speaks after the greeting. One that has written before it is not waiting
    // for answers: a browser's request carried to this port, or a blind script.
    const bool early = !refuse && !full && spokeFirst(device);
    if (refuse || full || early) {
        const QByteArray why =
            refuse  ? "554 5.7.1 This mail client takes mail from its own user only\r\n"
            : early ? "554 5.5.1 Commands before the greeting, closing\r\n"
                    : "421 4.7.0 Too many connections, try again later\r\n";
        device->write(why);
        emit session->finished();
        return;
    }
    session->start();
}

SubmissionServer::SpoolHead SubmissionServer::storeSpoolHead()
{
    return [](const QString& sender, const QStringList& recipients) {
        // The digest is known only at the end of the data: a place of its size is kept.
        return OlModel::Message::spoolBlock(
            sender, recipients,
            {{OlModel::Model::SubmissionProperty, QString(DigestLength, u'0')}});
    };
}

SubmissionServer::Deliver SubmissionServer::toModel(std::weak_ptr<OlModel::Model> model,
                                                    int maxInMemory)
{
    auto inMemory = std::make_shared<int>(0);
    return [model, maxInMemory, inMemory](const Smtp::Mail& mail) -> Smtp::Reply {
        auto m = model.lock();
        if (!m)
            return {421, "4.3.2 The mail client is ending"};
        // The same envelope and bytes again: the program never heard the first answer. The
        // copy it sent first is stored; this one is answered as that one was, and dropped.
        const QString digest = QString::fromLatin1(mail.digest);
        if (m->recentlySubmitted(digest))
            return {250, "2.0.0 Ok: taken already (the same mail sent again)"};
        if (*inMemory >= maxInMemory)
            return {452, "4.3.1 Busy storing other mails, try again shortly"};
        ++*inMemory;
        const std::shared_ptr<void> release(nullptr, [inMemory](void*) { --*inMemory; });
        OlModel::Message message;
        try {
            // A spooled mail stays in its file: only its header block is read, and the
            // model's store takes the file over.
            if (mail.file.isEmpty())
                message = OlModel::Message::fromRaw(mail.bytes, mail.sender, mail.recipients);
            else
                message = OlModel::Message::fromSpool(mail.file, mail.offset, mail.sender,
                                                      mail.recipients);
        } catch (const OlModel::MessageReadError& e) {
            qWarning("Outlook stand-in: a submitted mail could not be read back: %s", e.what());
            return {451, "4.3.0 The mail could not be read back, try again later"};
        } catch (const OlModel::MessageFormatError& e) {
            return {554, QByteArray("5.6.0 Not a mail message: ") + e.what()};
        }
        if (message.rawBytesSize() != mail.size)
            return {451, "4.3.0 The mail could not be read back, try again later"};
        bool marked = false;
        for (auto& [name, value] : message.userProperties) {
            // Property names are read back in lower case, as the store keeps no case.
            if (name.compare(OlModel::Model::SubmissionProperty, Qt::CaseInsensitive) == 0) {
                name = OlModel::Model::SubmissionProperty;
                value = digest; // the spool head's place for it
                marked = true;
            }
        }
        if (!marked)
            message.userProperties.append({OlModel::Model::SubmissionProperty, digest});
        try {
            const OlModel::Model::Handed handed = m->submitFromOutside(message);
            if (handed != OlModel::Model::Handed::Deleted)
                m->rememberSubmission(digest);
            switch (handed) {
            case OlModel::Model::Handed::Queued:
                return {250, "2.0.0 Ok: queued for delivery"};
            case OlModel::Model::Handed::Kept:
                return {250, "2.0.0 Ok: held by the mail client"};
            case OlModel::Model::Handed::Deleted:
                return {554, "5.7.1 A program attached to the mail client deleted the mail"};
            }
        } catch (const Ol::OlError& e) {
            return {451,
                    QByteArray("4.3.0 The mail could not be stored, try again later: ") + e.what()};
        }
        return {451, "4.3.0 The mail could not be stored"};
    };
}
