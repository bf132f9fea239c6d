// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window on a real X display: its look after the first start, and the switch to
// a right-to-left language. Screenshots go to build/screenshots/ for a person to look at.
#include "base/mdlApp.h"
#include "chrome/GraphicButton.h"
#include "chrome/LinkLabel.h"
#include "chrome/RoundedCorners.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "util/TestHome.h"
#include "windows/frmAbout.h"
#include "windows/frmSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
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
    // The window and what lies under its corners, as the screen shows it.
    const QRect area = w.frameGeometry();
    w.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    return path;
}

// Texts of a window that do not fit: a label or check box narrower (or, word-wrapped, lower)
// than its text, a button caption wider than its button, a control reaching beyond the window, a
// button running into another control, a language name wider than the list.
QStringList ClippedTexts(QWidget& window)
{
    QStringList problems;
    const QList<QWidget*> controls = window.findChildren<QWidget*>();
    auto isControl = [&window](const QWidget* c) {
        return !c->objectName().isEmpty() && !c->objectName().startsWith(QLatin1String("qt_")) &&
               c->window() == &window && c->isVisibleTo(&window);
    };
    for (QWidget* c : controls) {
        if (!isControl(c)) {
            continue;
        }
        const QString name = c->objectName();
        if (!window.rect().contains(QRect(c->mapTo(&window, QPoint()), c->size()))) {
            problems << name + QStringLiteral(" leaves the window");
        }
        if (auto* l = qobject_cast<QLabel*>(c); l && !l->text().isEmpty()) {
            if (l->wordWrap() ? l->heightForWidth(l->width()) > l->height()
                              : l->sizeHint().width() > l->width()) {
                problems << name + QStringLiteral(" cuts \"") + l->text() + QLatin1Char('"');
            }
        }
        if (auto* box = qobject_cast<QCheckBox*>(c);
            box && box->sizeHint().width() > box->width()) {
            problems << name + QStringLiteral(" cuts \"") + box->text() + QLatin1Char('"');
        }
        if (auto* b = qobject_cast<GraphicButton*>(c)) {
            if (!b->rect().contains(b->lblCap()->geometry()) ||
                b->lblCap()->sizeHint().width() > b->lblCap()->width()) {
                problems << name + QStringLiteral(" cuts \"") + b->Caption() + QLatin1Char('"');
            }
            for (QWidget* other : controls) {
                if (other != b && isControl(other) && other->parentWidget() == b->parentWidget() &&
                    !qobject_cast<RoundedCorners*>(other) &&
                    other->geometry().intersects(b->geometry())) {
                    problems << name + QStringLiteral(" runs into ") + other->objectName();
                }
            }
        }
        if (auto* combo = qobject_cast<QComboBox*>(c)) {
            for (int i = 0; i < combo->count(); ++i) {
                // Room for the frame and the arrow.
                if (combo->fontMetrics().horizontalAdvance(combo->itemText(i)) >
                    combo->width() - 40) {
                    problems << name + QStringLiteral(" cuts \"") + combo->itemText(i) +
                                    QLatin1Char('"');
                }
            }
        }
    }
    return problems;
}
} // namespace

class tst_settings_e2e : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The window as it is with a notification area (hidden at a later start, a close only
    // hides it); without one, tests/e2e/notray_x11.sh.
    void initTestCase()
    {
        frmSettings::TrayAvailable = [] { return true; };
    }

    void cleanup()
    {
        mdlDB::CloseDB();
        mdlApp::bClosing = false;
    }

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

    // Every language of the shipped database fits the settings and about windows.
    void everyLanguageFits()
    {
        TestHome home;
        home.applyToThisProcess();
        frmSettings w;
        w.Form_Load();
        w.Timer1->stop();
        for (int i = 0; i < w.cmbLangs->count(); ++i) {
            w.cmbLangs->setCurrentIndex(i);
            w.cmdSave_Click();
            QCOMPARE(int(mdlLang::DefaultLang), i + 1);
            w.mRestore_Click();
            w.mAbout_Click();
            QPointer<frmAbout> about = w.AboutWnd;
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(QTest::qWaitForWindowExposed(about));
            const QString language = w.cmbLangs->currentText();
            QVERIFY2(ClippedTexts(w).isEmpty(),
                     qPrintable(language + QStringLiteral(": ") + ClippedTexts(w).join(", ")));
            QVERIFY2(ClippedTexts(*about).isEmpty(),
                     qPrintable(language + QStringLiteral(": ") + ClippedTexts(*about).join(", ")));
            about->UnloadMe();
            QTRY_VERIFY(!about);
        }
        w.Shutdown();
    }

    void aboutWindow()
    {
        TestHome home;
        home.applyToThisProcess();
        frmSettings w;
        w.Form_Load();
        w.Timer1->stop();
        w.hide();

        w.mAbout_Click();
        QPointer<frmAbout> about = w.AboutWnd;
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QTRY_VERIFY(BandOnScreen(*about));
        QCOMPARE(about->windowTitle(), QStringLiteral("About Zaft"));
        QCOMPARE(about->lblCaption->text(), QStringLiteral("About Zaft"));
        QCOMPARE(about->lblVersion->text(), QStringLiteral("Version ") + frmAbout::VersionText());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                    .match(frmAbout::VersionText())
                    .hasMatch());
        QVERIFY(!about->lblDisclaimer->text().isEmpty());
        QCOMPARE(about->lblLink->cursor().shape(), Qt::PointingHandCursor);
        // The separator is etched: a grey line over a white one.
        const QImage face = about->grab().toImage();
        const QPoint etched(about->width() / 2, about->Line1->y());
        QCOMPARE(face.pixelColor(etched), QColor(128, 128, 128));
        QCOMPARE(face.pixelColor(etched + QPoint(0, 1)), QColor(Qt::white));
        shot(*about, QStringLiteral("about.png"));

        // A second click shows the same window.
        w.mAbout_Click();
        QCOMPARE(w.AboutWnd, about);

        // A language saved while it is open reaches it at once: its words are translated and
        // its controls mirrored.
        const QRect descriptionAt = about->lblDescription->geometry();
        w.cmbLangs->setCurrentIndex(1);
        w.cmdSave_Click();
        QCOMPARE(about->lblCaption->text(), mdlDB::GetWord("About") + QStringLiteral(" Zaft"));
        QCOMPARE(about->lblDescription->text(), mdlDB::GetWord("frmAboutLblDescription"));
        QCOMPARE(about->lblDescription->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(about->lblDescription->x(), about->width() - descriptionAt.right() - 1);

        // OK closes it for good; the next About makes a new one.
        QTest::mouseClick(about->cmdOK, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!about);

        // In a right-to-left language it is mirrored and its words are translated.
        w.mAbout_Click();
        QVERIFY(w.AboutWnd);
        QCOMPARE(w.AboutWnd->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(w.AboutWnd->windowTitle(), mdlDB::GetWord("About") + QStringLiteral(" Zaft"));
        // Shutdown takes it along.
        about = w.AboutWnd;
        w.Shutdown();
        QTRY_VERIFY(!about);
        mdlApp::bClosing = false;
    }
};

QTEST_MAIN(tst_settings_e2e)
#include "tst_settings_e2e.moc"
