// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/TitleBand.h"
#include "chrome/Twips.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

class tst_TitleBand : public QObject
{
    Q_OBJECT
private slots:
    void closePictureOnTheBand();
};

// The close picture sits 7 pixels (100 to 105 twips) below the top edge at the window's right,
// inside the 27-pixel orange band, and a press on it closes the window through the designer.
void tst_TitleBand::closePictureOnTheBand()
{
    QWidget window;
    window.resize(Twips::toPixels(QSize(6615, 4200)));
    const TitleBand band = TitleBand::Place(&window, QRect(600, 75, 4800, 270));
    frmDesigner fd;
    fd.setClient(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(band.picClose->objectName(), QStringLiteral("picClose"));
    QCOMPARE(band.picClose->PicIndex(), 0);
    const QRect close = band.picClose->geometry();
    QCOMPARE(close.top(), 7);
    QVERIFY(close.bottom() < 27);
    QVERIFY(close.right() < window.width());
    QVERIFY(close.left() > window.width() / 2);
    QCOMPARE(band.picLogo->PicIndex(), 3);
    QVERIFY(band.picLogo->geometry().bottom() < 27);

    QSignalSpy quit(&fd, &frmDesigner::Quit);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, close.center());
    QCOMPARE(quit.count(), 1);
}

QTEST_MAIN(tst_TitleBand)
#include "tst_TitleBand.moc"
