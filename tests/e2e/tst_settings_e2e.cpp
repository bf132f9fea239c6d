// The settings window on a real X display: its look after the first start, and the switch to
// a right-to-left language. Screenshots go to build/screenshots/ for a person to look at.
#include "app/mdlApp.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "util/TestHome.h"
#include "windows/frmSettings.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace
{
// The window is on the screen with its orange title band painted.
bool BandOnScreen(QWidget& w)
{
    const QImage screen = w.screen()->grabWindow(0).toImage();
    const QColor band = screen.pixelColor(w.geometry().center().x(), w.geometry().top() + 3);
    return band.red() > 200 && band.blue() < 160;
}

QString shot(QWidget& w, const QString& name)
{
    const QString dir = QStringLiteral(ZAFT_BIN_DIR "/../screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    w.screen()->grabWindow(0).save(path);
    return path;
}
} // namespace

class tst_settings_e2e : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstRunThenHebrew()
    {
        TestHome home;
        home.applyToThisProcess();
        frmSettings w;
        w.Form_Load();
        w.Timer1->stop();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.fd);
        // The designer's look: no system frame, on top, the orange band drawn at the top.
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
        QTRY_VERIFY(BandOnScreen(w));
        QCOMPARE(w.lblCaption->text(), QStringLiteral("Zaft"));
        shot(w, QStringLiteral("settings-english.png"));

        w.cmbLangs->setCurrentIndex(1);
        w.cmdSave_Click();
        QVERIFY(!w.isVisible());
        QVERIFY(mdlLang::IsRTL);
        w.mRestore_Click();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(BandOnScreen(w));
        QCOMPARE(w.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(w.windowTitle(), mdlDB::GetWord(QStringLiteral("frmSettings")));
        QVERIFY(w.frmDelay->x() > w.width() / 2);
        QVERIFY(w.picClose->x() < w.width() / 2);
        shot(w, QStringLiteral("settings-hebrew.png"));

        // The close picture only hides the window.
        QTest::mouseClick(&w, Qt::LeftButton, {}, w.picClose->geometry().center());
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(mdlDB::bDBOpen);
    }
};

QTEST_MAIN(tst_settings_e2e)
#include "tst_settings_e2e.moc"
