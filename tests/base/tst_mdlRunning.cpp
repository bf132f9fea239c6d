// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/mdlRunning.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

// On a private session bus. The door and the caller share this process here; the bus routes
// the call as it would between two.
class tst_mdlRunning : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Nobody answers: the second start gives up after its wait and reports it.
    void noRunningInstance()
    {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!mdlRunning::ActivateRunning(300));
        QVERIFY(clock.elapsed() >= 250);
    }

    // The running instance is still starting when the second start asks: the call waits for
    // the name, and every Activate reaches the running instance once.
    void activateReachesTheRunningInstance()
    {
        int activations = 0;
        QTimer::singleShot(200, this, [&] {
            QVERIFY(mdlRunning::Serve([&] { ++activations; }));
        });
        QVERIFY(mdlRunning::ActivateRunning(10000));
        QTRY_COMPARE(activations, 1);
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QString::fromLatin1(mdlRunning::ServiceName)));

        QVERIFY(mdlRunning::ActivateRunning(1000));
        QTRY_COMPARE(activations, 2);
    }
};

QTEST_GUILESS_MAIN(tst_mdlRunning)
#include "tst_mdlRunning.moc"
