// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Who is at the other end of a local connection, as the kernel tells it.

#include <QHostAddress>

#include <optional>
#include <sys/types.h>

namespace PeerCheck
{

// The owner of the client's socket of a TCP connection on this machine, found in the socket
// tables /proc/net/tcp and /proc/net/tcp6: the row whose local end is the peer's address and
// port and whose remote end is ours. nullopt when no such row exists (e.g. a client in
// another network namespace). procNet is the folder of the tables (tests give their own).
std::optional<uid_t> tcpPeerUid(const QHostAddress& local, quint16 localPort,
                                const QHostAddress& peer, quint16 peerPort,
                                const QString& procNet = QStringLiteral("/proc/net"));

// The user of the process at the other end of a connected Unix socket (SO_PEERCRED).
std::optional<uid_t> unixPeerUid(int fd);

} // namespace PeerCheck
