// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Who is at the other end of a local connection, as the kernel tells it.

#include <QHostAddress>

#include <optional>
#include <sys/types.h>

namespace PeerCheck
{

// The owner of the client's socket of a TCP connection on this machine: the socket whose
// local end is the peer's address and port and whose remote end is ours. nullopt when the
// kernel knows no such socket here (e.g. a client in another network namespace).
// With procNet empty the kernel is asked about that one socket (netlink sock_diag), which
// costs the same however many sockets are open; otherwise the socket tables tcp and tcp6 in
// procNet are read (tests give their own copies).
std::optional<uid_t> tcpPeerUid(const QHostAddress& local, quint16 localPort,
                                const QHostAddress& peer, quint16 peerPort,
                                const QString& procNet = {});

// The owner of a socket listening for TCP on port, at address or at the wildcard address of
// its family; nullopt when none (or the kernel does not say).
std::optional<uid_t> tcpListenerUid(const QHostAddress& address, quint16 port);

// The user of the process at the other end of a connected Unix socket (SO_PEERCRED).
std::optional<uid_t> unixPeerUid(int fd);

} // namespace PeerCheck
