#include <QTest>
class TestTransport : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
