// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerCheck.h"

#include <QFile>

#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PeerCheck
{

namespace
{

// "0100007F:1F90": the address as the kernel prints it (32-bit words in the machine's own
// order, so copying them back gives the bytes in network order) and the port in hex.
bool parseEndpoint(const QByteArray& text, QHostAddress* address, quint16* port)
{
    const qsizetype colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    bool ok = false;
    *port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok)
        return false;
    quint8 bytes[16];
    for (int w = 0; w < colon / 8; ++w) {
        const quint32 word = text.mid(w * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + 4 * w, &word, 4);
    }
    if (colon == 8) {
        quint32 v4 = 0;
        for (int i = 0; i < 4; ++i)
            v4 = (v4 << 8) | bytes[i];
        address->setAddress(v4);
    } else {
        address->setAddress(bytes);
    }
    return true;
}

bool same(const QHostAddress& a, const QHostAddress& b)
{
    bool okA = false, okB = false;
    const quint32 a4 = a.toIPv4Address(&okA);
    const quint32 b4 = b.toIPv4Address(&okB);
    if (okA && okB)
        return a4 == b4;
    return a.isEqual(b, QHostAddress::StrictConversion);
}

// The address as the kernel's socket id holds it: 4 or 16 bytes in network order.
int toId(const QHostAddress& address, __be32 out[4])
{
    std::memset(out, 0, 16);
    bool v4 = false;
    const quint32 a4 = address.toIPv4Address(&v4);
    if (v4 && address.protocol() == QAbstractSocket::IPv4Protocol) {
        out[0] = htonl(a4);
        return AF_INET;
    }
    const Q_IPV6ADDR a6 = address.toIPv6Address();
    std::memcpy(out, a6.c, 16);
    return AF_INET6;
}

// One request to the kernel's socket diagnostics; calls take(message) for each socket it
// answers with. False when the kernel could not be asked.
template <typename Take>
bool askKernel(const inet_diag_req_v2& request, bool dump, Take take)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                       sizeof kernel) == ssize_t(sizeof message);
    alignas(nlmsghdr) char buffer[16384];
    // Bounded: a dump of listening sockets on one port is a few messages.
    for (int round = 0; ok && round < 1000; ++round) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        bool done = !dump;
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
            } else if (h->nlmsg_type == NLMSG_ERROR) {
                // ENOENT for a socket that is not there: an answer, not a failure.
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                ok = e->error == -ENOENT;
                done = true;
            } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                take(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
            }
        }
        if (done)
            break;
    }
    ::close(fd);
    return ok;
}

std::optional<uid_t> diagPeerUid(const QHostAddress& local, quint16 localPort,
                                 const QHostAddress& peer, quint16 peerPort)
{
    // The client's socket, seen from its side: its source is the peer, its destination us.
    inet_diag_req_v2 r{};
    r.sdiag_family = quint8(toId(peer, r.id.idiag_src));
    if (toId(local, r.id.idiag_dst) != r.sdiag_family)
        return std::nullopt;
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    r.id.idiag_sport = htons(peerPort);
    r.id.idiag_dport = htons(localPort);
    r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<uid_t> uid;
    askKernel(r, false, [&](const inet_diag_msg& m) { uid = m.idiag_uid; });
    return uid;
}

std::optional<uid_t> tablePeerUid(const QHostAddress& local, quint16 localPort,
                                  const QHostAddress& peer, quint16 peerPort,
                                  const QString& procNet)
{
    for (const char* table : {"/tcp", "/tcp6"}) {
        QFile f(procNet + QLatin1String(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
            const QList<QByteArray> c = lines.at(i).simplified().split(' ');
            if (c.size() < 8)
                continue;
            QHostAddress la, ra;
            quint16 lp = 0, rp = 0;
            if (!parseEndpoint(c.at(1), &la, &lp) || !parseEndpoint(c.at(2), &ra, &rp))
                continue;
            if (lp != peerPort || rp != localPort || !same(la, peer) || !same(ra, local))
                continue;
            bool ok = false;
            const uint uid = c.at(7).toUInt(&ok);
            if (ok)
                return uid_t(uid);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> tcpPeerUid(const QHostAddress& local, quint16 localPort,
                                const QHostAddress& peer, quint16 peerPort, const QString& procNet)
{
    return procNet.isEmpty() ? diagPeerUid(local, localPort, peer, peerPort)
                             : tablePeerUid(local, localPort, peer, peerPort, procNet);
}

std::optional<uid_t> tcpListenerUid(const QHostAddress& address, quint16 port)
{
    inet_diag_req_v2 r{};
    __be32 wanted[4];
    const int family = toId(address, wanted);
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = 1u << TCP_LISTEN;
    r.id.idiag_sport = htons(port); // the kernel leaves out listeners on other ports
    r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const __be32 any[4] = {};
    std::optional<uid_t> exact, wildcard;
    const auto ask = [&](int asked, const __be32* want, size_t n) {
        r.sdiag_family = quint8(asked);
        askKernel(r, true, [&](const inet_diag_msg& m) {
            if (ntohs(m.id.idiag_sport) != port)
                return;
            if (std::memcmp(m.id.idiag_src, want, n) == 0)
                exact = m.idiag_uid;
            else if (std::memcmp(m.id.idiag_src, any, n) == 0)
                wildcard = m.idiag_uid;
        });
    };
    ask(family, wanted, family == AF_INET ? 4 : 16);
    if (!exact && !wildcard && family == AF_INET) {
        // An IPv6 socket on "::" that is not IPv6-only takes the IPv4 addresses too, and
        // keeps anyone else from listening on them: ask about it (and ::ffff:a.b.c.d).
        __be32 mapped[4] = {0, 0, htonl(0xffff), wanted[0]};
        ask(AF_INET6, mapped, 16);
    }
    return exact ? exact : wildcard;
}

std::optional<uid_t> unixPeerUid(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

} // namespace PeerCheck
