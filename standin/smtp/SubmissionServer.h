// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stand-in's mail submission front end: SMTP on the loopback interface (127.0.0.1 and
// ::1) and on a Unix socket (for zaft-sendmail), one Smtp::Session per connection, all on
// the stand-in's one thread; nothing a client does blocks the stand-in's windows.
//
// Only the user submits. A TCP client is trusted when the kernel's socket table says its
// socket belongs to the same user (PeerCheck::tcpPeerUid); any other client must first
// authenticate (AUTH PLAIN or LOGIN) with the user's login name and the secret in a file
// only the user can read, which the server creates (0600) when missing. A Unix socket
// client must be the same user (SO_PEERCRED); the socket itself is the user's only (0600 in a
// 0700 folder that, like every folder on the way to it, no one else can change).

#include "SmtpSession.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>

class QTcpServer;
class QLocalServer;
class QIODevice;

namespace OlModel
{
class Model;
}

class SubmissionServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 2587;

    struct Options {
        quint16 port = DefaultPort; // 0: any free port (see port())
        bool tcp = true;
        QString socketPath; // empty: no Unix socket
        QString secretFile; // AUTH's secret; created when missing
        QByteArray hostName = "localhost";
        Smtp::Limits limits;
        int maxClients = 64;  // TCP connections at once; the Unix socket is never limited
        int maxOutsiders = 4; // of them, clients the kernel does not vouch for (must AUTH)
        // A failed AUTH is answered after this, doubled with every failure in a row (on
        // any connection) up to maxLoginDelayMs; ten quiet minutes start it afresh.
        int firstLoginDelayMs = 250;
        int maxLoginDelayMs = 16000;
        QString procNet; // empty: ask the kernel (sock_diag); else read socket tables there
        // Both set: STARTTLS is offered on the TCP listeners with this identity (see
        // BridgeCertificate.h), so a mail program that pinned it refuses an impostor.
        QSslCertificate tlsCertificate;
        QSslKey tlsKey;
        // With the identity above: also listen on this port (0: any free one; -1: not)
        // for TLS from the first byte (implicit TLS, RFC 8314), for mail programs that
        // offer only that; the conversation starts once the handshake is done.
        int implicitTlsPort = -1;
        // Where a mail's bytes are spooled while they arrive (the store's tmp/, so they
        // stay on the user's disk and private); empty: the system's temporary folder.
        QString spoolFolder;
        // What a spool file begins with (see Smtp::Session::Hooks::spoolHead); empty: nothing.
        std::function<QByteArray(const QString& sender, const QStringList& recipients)>
            spoolHead;
    };
    using Deliver = std::function<Smtp::Reply(const Smtp::Mail& mail)>;
    using SpoolHead = std::function<QByteArray(const QString&, const QStringList&)>;
    // Replies waiting for a client beyond this, and its input is not read: a client that
    // writes without reading cannot make the server hold more than about this much for it.
    static constexpr qint64 MaxPendingOutput = 64 * 1024;

    SubmissionServer(Options options, Deliver deliver, QObject* parent = nullptr);
    ~SubmissionServer() override;

    // Starts listening; false (and why) when any listener could not be set up: a port that
    // another program holds may be taking the mail meant for this one, so the user must
    // know (the text names the port's owner). Only an address this machine lacks (::1
    // without IPv6) is passed over.
    bool listen(QString* error);
    // Stops taking connections; the conversations under way go on to their end.
    void stopListening();
    bool isListening() const;
    quint16 port() const;
    quint16 implicitTlsPort() const; // 0 when not listening for implicit TLS
    int connectionCount() const { return m_connections; }

    // The default places: $XDG_RUNTIME_DIR/OutlookStandin/submit (else /run/user/UID/...;
    // empty, with *why, when the user has no private runtime folder: see PrivateFolder.h) and
    // $XDG_CONFIG_HOME/OutlookStandin/submission-secret.
    static QString defaultSocketPath(QString* why);
    static QString defaultSecretFile();
    // Reads the secret, creating the file (0600, a new random secret) when missing and
    // putting a new secret in it when others could read it (or it is not the user's). Throws
    // std::runtime_error when it can be neither read nor made, or its folder is not private.
    static QString loadOrCreateSecret(const QString& file);
    // The user name AUTH expects: the login name of this process's user.
    static QString userName();

    // The deliver hook that hands a mail to the stand-in's model (Model::submitFromOutside)
    // and turns the outcome into the reply to DATA. A spooled mail is handed over in its
    // file (only its header block is read; the store renames the file into place when the
    // file begins with storeSpoolHead()'s block, else copies it file to file). A handler
    // attached to the model may run an event loop in which other mails end, and may read a
    // mail's body: at most maxInMemory mails are handed over at once, one more is answered
    // 452 and sent again by its program. A mail sent again is known by its digest before it
    // is read.
    static Deliver toModel(std::weak_ptr<OlModel::Model> model, int maxInMemory = 2);
    // The spool head that makes a spool file the store's form of a submitted mail (its
    // envelope and a place for the digest).
    static SpoolHead storeSpoolHead();
    static constexpr int DigestLength = 64; // SHA-256 in hex

Q_SIGNALS:
    void connectionsChanged();

private:
    // kind: a TCP client of the user, a TCP outsider, or a Unix socket client.
    enum class Kind { Own, Outsider, Local };
    // implicitTls: the client talks TLS from its first byte.
    void adopt(QIODevice* device, Kind kind, bool trusted, bool refuse, bool full,
               bool implicitTls = false);
    // Listens on both loopback addresses at port; false (and why) as listen().
    bool listenTcp(quint16 port, bool implicitTls, QList<QTcpServer*>* into, QString* error,
                   QStringList* problems);
    bool authenticate(const QString& user, const QString& secret);
    // A failed AUTH from who: logged; returns the delay before it is answered.
    int loginFailed(const QString& who);

    Options m_options;
    Deliver m_deliver;
    QString m_secret;
    QList<QTcpServer*> m_tcp;
    QList<QTcpServer*> m_tls; // implicit TLS
    QLocalServer* m_local = nullptr;
    int m_connections = 0;
    int m_tcpConnections = 0;
    int m_outsiders = 0;
    // Failed logins in a row (on any connection) and when the last one was.
    int m_failedLogins = 0;
    qint64 m_lastFailedLoginMs = 0;
};
