// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetworkWatch.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcNetworkWatch, "standin.network")

namespace Transport
{

NetworkWatch::NetworkWatch(int settleMs, QObject* parent) : QObject(parent)
{
    // Single-shot and restarted by each piece of news, so cameBack fires once, settleMs after the
    // last news of a burst.
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        qCInfo(lcNetworkWatch) << "the network changed and has settled";
        emit cameBack();
    });
    // Non-blocking, so readNews can drain the socket until EAGAIN without stalling the event loop;
    // on failure m_fd stays -1 and no notifier is made.
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0) {
        qCWarning(lcNetworkWatch) << "no routing socket:" << std::strerror(errno);
        return;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    // Binding with these groups subscribes to link changes and to IPv4 and IPv6 address and route
    // changes.
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                     RTMGRP_IPV6_ROUTE;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        qCWarning(lcNetworkWatch) << "the routing socket cannot listen:" << std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NetworkWatch::readNews);
}

NetworkWatch::~NetworkWatch()
{
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void NetworkWatch::readNews()
{
    bool arrived = false;
    alignas(nlmsghdr) char buffer[16384];
    // Reads until the socket is empty, since one activation of the notifier may stand for several
    // queued datagrams.
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            // ENOBUFS: news was lost because it came faster than it was read; something
            // changed, so it counts as news.
            if (errno == ENOBUFS) {
                arrived = true;
                continue;
            }
            if (errno == EINTR)
                continue;
            break; // EAGAIN: all read
        }
        if (n == 0)
            break;
        int left = int(n);
        // Walks the netlink messages packed into one datagram, stopping once left no longer holds
        // a whole message.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            switch (h->nlmsg_type) {
            case RTM_NEWLINK: {
                // A link counts once it is up and has a carrier; its other news (a name, a
                // statistics change) does not.
                const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
                if ((info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING))
                    arrived = true;
                break;
            }
            // A new address or route counts with no further check; removals land in the default
            // case and are ignored.
            case RTM_NEWADDR:
            case RTM_NEWROUTE:
                arrived = true;
                break;
            default:
                break;
            }
        }
    }
    if (arrived)
        m_settle.start(); // again: the burst goes on
}

} // namespace Transport
