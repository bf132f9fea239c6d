// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace Transport
{

// Tells when the network may have come back: the kernel's routing socket (netlink) reports
// every link that comes up, every address and every route that is added. Mail that waits for
// its server after "network is unreachable" or a failed name look-up should go then, not at
// its next back-off time minutes later. A network coming up sends a burst of such news (the
// link, then its addresses, then routes, DHCP a little later): `cameBack` is emitted once
// the news has been quiet for the settle time. Nothing is polled; news of links going down
// and addresses going away is read and ignored.
class NetworkWatch : public QObject
{
    Q_OBJECT
public:
    explicit NetworkWatch(int settleMs = 2000, QObject* parent = nullptr);
    ~NetworkWatch() override;

    // False when the routing socket could not be opened (the watch then stays silent).
    bool watching() const { return m_fd >= 0; }

Q_SIGNALS:
    void cameBack();

private:
    void readNews();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_settle;
};

} // namespace Transport
