// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerCheck.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>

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

} // namespace

std::optional<uid_t> tcpPeerUid(const QHostAddress& local, quint16 localPort,
                                const QHostAddress& peer, quint16 peerPort, const QString& procNet)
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

std::optional<uid_t> unixPeerUid(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

} // namespace PeerCheck
