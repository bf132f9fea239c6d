// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/ChromeArt.h"

#include <QApplication>
#include <QImage>
#include <QTest>

namespace
{
// Pixels that are not fully transparent: the drawing reached the image.
int InkedPixels(const QImage& image)
{
    // Each pixel adds 1 when its alpha is not zero. Only transparency is looked at, never colour.
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += qAlpha(image.pixel(x, y)) != 0;
        }
    }
    return n;
}
} // namespace

class tst_ChromeArt : public QObject
{
    Q_OBJECT
private slots:
    void iconsAreDrawnAtTheSizeAsked_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("side");
        // The 100-pixel row asks for a size the icon does not list, so the pixmap must still come
        // back exactly 100 by 100.
        QTest::newRow("program 16") << false << 16;
        QTest::newRow("program 48") << false << 48;
        QTest::newRow("program 100 (not a listed size)") << false << 100;
        QTest::newRow("tray 22") << true << 22;
        QTest::newRow("tray 256") << true << 256;
    }
    void iconsAreDrawnAtTheSizeAsked()
    {
        QFETCH(bool, tray);
        QFETCH(int, side);
        const QIcon icon = tray ? ChromeArt::trayIcon() : ChromeArt::appIcon();
        QVERIFY(!icon.isNull());
        // The icon must offer a 256 by 256 entry besides drawing at the size asked.
        QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        // The artwork covers a fair part of its square at every size.
        QVERIFY2(InkedPixels(image) > side * side / 5, qPrintable(QString::number(InkedPixels(image))));
    }

    void disabledIconLooksDifferent()
    {
        const QIcon icon = ChromeArt::appIcon();
        const QImage normal = icon.pixmap(QSize(32, 32)).toImage();
        const QImage disabled = icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage();
        QCOMPARE(disabled.size(), normal.size());
        // The disabled image is first converted to the normal image's format, so the two are
        // compared in the same format.
        QVERIFY(disabled.convertToFormat(normal.format()) != normal);
    }
};

// QTEST_MAIN builds a QApplication here, which the icon and pixmap calls need.
QTEST_MAIN(tst_ChromeArt)
#include "tst_ChromeArt.moc"
