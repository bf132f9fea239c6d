// SPDX-License-Identifier: GPL-3.0-or-later
// The balloon's window as the user meets it: which mail it holds (the subject in the title
// band, the Message Info tool tip of a balloon that is not the active window), the keyboard,
// and what assistive technology reads.

#include "NotifyFixture.h"

#include "chrome/GraphicButton.h"
#include "chrome/LinkLabel.h"
#include "chrome/Twips.h"
#include "chrome/picClose.h"
#include "notify/BaloonView.h"
#include "notify/frmSelTime.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace
{

void SetLanguage(int langId)
{
    mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(langId));
    mdlLang::LoadLanguage();
}

// A balloon on the screen, counting down, for a mail with that subject. The engine's ticks
// move the test clock on: ten minutes leave the balloons time.
frmBaloon* Shown(NotifyFixture& f, const QString& subject)
{
    f.settings.SetDelayTime(600);
    frmBaloon* fb = f.send(NotifyFixture::Mail(subject));
    if (!fb || !f.tickUntil([fb] {
            return fb->MsgState() == frmBaloon::StepDispatch && fb->view() &&
                   fb->view()->isVisible();
        })) {
        return nullptr;
    }
    return fb;
}

// WCAG's contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How many pixels of the widget changed between the two pictures by at least 3:1, the
// contrast a focus indicator needs against what it covers.
int FramePixels(const QImage& before, const QImage& after)
{
    int n = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (Contrast(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3.0) {
                ++n;
            }
        }
    }
    return n;
}

QRect GlobalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

class tst_BaloonView : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void subjectInTheBand_data();
    void subjectInTheBand();
    void tipText_data();
    void tipText();
    void toolTipOfAnInactiveBalloon();
    void tipKeepsOffEveryBalloonsButtons();
    void messageInfoText_data();
    void bandContrast_data();
    void bandContrast();
    void messageInfoText();
    void tabOrder();
    void keys_data();
    void keys();
    void showAllTakesTheKeyboard();
    void accessible_data();
    void accessible();
    void countdownIsToldNowAndThen();
};

void tst_BaloonView::cleanup()
{
    QToolTip::hideText();
    mdlLang::IsRTL = false;
}

// The subject stands in the title band between the caption and the close picture, elided to
// that room, on the leading side in both directions; the tool tip keeps the whole text.
void tst_BaloonView::subjectInTheBand_data()
{
    QTest::addColumn<int>("langId");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("shown"); // empty: elided
    QTest::newRow("English") << 1 << QStringLiteral("Lunch on Friday?")
                             << QStringLiteral("Lunch on Friday?");
    QTest::newRow("English, long") << 1 << QStringLiteral("Minutes of the meeting ").repeated(20)
                                   << QString();
    QTest::newRow("line breaks") << 1 << QStringLiteral("Two\nlines\tand a tab")
                                 << QStringLiteral("Two lines and a tab");
    QTest::newRow("Hebrew") << 2 << QStringLiteral("ארוחת צהריים") << QStringLiteral("ארוחת צהריים");
    QTest::newRow("Hebrew, long") << 2 << QStringLiteral("סיכום הישיבה ").repeated(20)
                                  << QString();
}

void tst_BaloonView::subjectInTheBand()
{
    QFETCH(int, langId);
    QFETCH(QString, subject);
    QFETCH(QString, shown);
    NotifyFixture f;
    SetLanguage(langId);
    frmBaloon* fb = Shown(f, subject);
    QVERIFY(fb);
    BaloonView* v = fb->view();
    QLabel* label = v->lblSubject;
    QVERIFY(label->isVisible());
    if (shown.isEmpty()) {
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->text().size() < subject.size());
    } else {
        QCOMPARE(label->text(), shown);
    }
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    QVERIFY(v->lblMsgInfo->toolTip().contains(subject));
    QCOMPARE(label->accessibleName(), subject.simplified());

    // Between the caption's text and the close picture, on the band.
    const int captionText =
        v->lblCaption->fontMetrics().horizontalAdvance(v->lblCaption->text());
    const QRect band(0, 0, v->width(), 27);
    QVERIFY(band.contains(label->geometry()));
    if (langId == 2) {
        QCOMPARE(label->layoutDirection(), Qt::RightToLeft);
        QVERIFY(label->geometry().right() < v->width() - Twips::toPixels(600) - captionText);
        QVERIFY(label->x() > v->picClose->geometry().right());
    } else {
        QVERIFY(label->x() > Twips::toPixels(600) + captionText);
        QVERIFY(label->geometry().right() < v->picClose->x());
    }
}

// The tool tip as shown: short texts as they are, a huge one wrapped into a few lines of a
// bounded width with its end elided.
void tst_BaloonView::tipText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wraps");
    QTest::addColumn<bool>("elided"); // eight lines, the last elided
    const QString to = QStringLiteral("To: Ann <ann@example.org> | Subject: ");
    QTest::newRow("short") << to + QStringLiteral("Lunch") << false << false;
    QTest::newRow("wrapped") << to + QStringLiteral("word ").repeated(40) << true << false;
    QTest::newRow("100 KB subject") << to + QStringLiteral("subject ").repeated(12800) << true
                                    << true;
    QTest::newRow("100 KB without spaces") << to + QString(102400, QLatin1Char('x')) << true
                                           << true;
}

void tst_BaloonView::tipText()
{
    QFETCH(QString, text);
    QFETCH(bool, wraps);
    QFETCH(bool, elided);
    const QFont font = QToolTip::font();
    const QString tip = BaloonView::TipText(text, font, 300, 8);
    const QStringList shown = tip.split(QLatin1Char('\n'));
    QCOMPARE(shown.size() > 1, wraps);
    for (const QString& line : shown) {
        QVERIFY2(QFontMetrics(font).horizontalAdvance(line) <= 300, qPrintable(line));
    }
    QCOMPARE(shown.last().endsWith(QChar(0x2026)), elided);
    if (elided) {
        QCOMPARE(shown.size(), 8);
    } else {
        // Nothing lost: the lines hold the whole text.
        QCOMPARE(QString(tip).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified(),
                 text.simplified());
    }
}

// The balloon is shown without taking the activation; resting the pointer on Message Info
// still shows the tip: plain text (not the link's look), above the balloon, off its buttons.
void tst_BaloonView::toolTipOfAnInactiveBalloon()
{
    NotifyFixture f;
    SetLanguage(1);
    frmBaloon* fb = Shown(f, QStringLiteral("Quarterly report ").repeated(6000));
    QVERIFY(fb);
    BaloonView* v = fb->view();
    QWidget other;
    other.setWindowTitle(QStringLiteral("the mail client"));
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);

    QTest::mouseMove(v->windowHandle(), v->lblMsgInfo->geometry().center());
    QLabel* tip = nullptr;
    QTRY_VERIFY((tip = v->lblMsgInfo->findChild<QLabel*>(QStringLiteral("qtooltip_label"))) &&
                tip->isVisible());
    QVERIFY(tip->text().startsWith(QStringLiteral("To: Ann <ann@example.org> | Subject: Quarterly")));
    QVERIFY(tip->text().count(QLatin1Char('\n')) < 8);
    tip->ensurePolished();
    QVERIFY(!tip->font().underline());
    const QRect tipRect = tip->frameGeometry();
    QVERIFY2(tipRect.bottom() < v->frameGeometry().top(),
             qPrintable(QStringLiteral("tip %1,%2 %3x%4, balloon top %5")
                            .arg(tipRect.x())
                            .arg(tipRect.y())
                            .arg(tipRect.width())
                            .arg(tipRect.height())
                            .arg(v->frameGeometry().top())));
    for (QWidget* control : {static_cast<QWidget*>(v->cmdSendNow),
                             static_cast<QWidget*>(v->cmdHold),
                             static_cast<QWidget*>(v->lblSetDelTime)}) {
        QVERIFY(!tipRect.intersects(GlobalRect(control)));
    }
    QVERIFY(tipRect.width() < 600);
}

// In a full grid the tip of any balloon covers no balloon's buttons (Send Now, Hold, Set
// delivery time), its neighbours' included; a long text gives way with fewer lines.
void tst_BaloonView::tipKeepsOffEveryBalloonsButtons()
{
    NotifyFixture f;
    SetLanguage(1);
    // The grid fills the whole screen: no room above the top row or below the bottom one.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    mdlUtils::SetWorkArea(screen);
    f.settings.SetDelayTime(600);
    QList<frmBaloon*> shown;
    const int cells = (screen.width() / Twips::toPixels(BaloonView::WidthTwips)) *
                      (screen.height() / Twips::toPixels(BaloonView::HeightTwips));
    QVERIFY(cells >= 4);
    for (int i = 0; i < cells; ++i) {
        frmBaloon* fb = f.send(NotifyFixture::Mail(
            QStringLiteral("Grid %1 ").arg(i) + QStringLiteral("long subject ").repeated(60)));
        QVERIFY(fb);
        shown << fb;
    }
    QVERIFY(f.tickUntil([&] {
        return std::all_of(shown.begin(), shown.end(), [](frmBaloon* fb) {
            return fb->MsgState() == frmBaloon::StepDispatch && fb->view() &&
                   fb->view()->isVisible();
        });
    }));
    const auto buttons = [](const BaloonView* v) {
        return QList<QRect>{GlobalRect(v->cmdSendNow), GlobalRect(v->cmdHold),
                            GlobalRect(v->lblSetDelTime)};
    };
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    for (frmBaloon* fb : std::as_const(shown)) {
        BaloonView* v = fb->view();
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        QTest::mouseMove(v->windowHandle(), v->lblMsgInfo->geometry().center());
        QLabel* tip = nullptr;
        QTRY_VERIFY((tip = v->lblMsgInfo->findChild<QLabel*>(QStringLiteral("qtooltip_label"))) &&
                    tip->isVisible());
        QVERIFY(tip->text().startsWith(QStringLiteral("To: Ann <ann@example.org>")));
        const QRect tipRect = tip->frameGeometry();
        for (frmBaloon* each : std::as_const(shown)) {
            for (const QRect& r : buttons(each->view())) {
                QVERIFY2(!tipRect.intersects(r),
                         qPrintable(QStringLiteral("the tip of %1 at %2,%3 %4x%5 covers a button "
                                                   "of %6 at %7,%8")
                                        .arg(fb->subject().left(7))
                                        .arg(tipRect.x())
                                        .arg(tipRect.y())
                                        .arg(tipRect.width())
                                        .arg(tipRect.height())
                                        .arg(each->subject().left(7))
                                        .arg(r.x())
                                        .arg(r.y())));
            }
        }
    }
}

// The Message Info text, as the tip shows it and assistive technology reads it: each
// recipient "Name <address>" under To or Cc as the mail has it, isolated in a right-to-left language so that a Latin address
// keeps its brackets; after a language change the tip and the descriptions speak the new one.
void tst_BaloonView::messageInfoText_data()
{
    QTest::addColumn<int>("langId");
    QTest::addColumn<QString>("text");
    const QChar fsi(0x2068), pdi(0x2069);
    QTest::newRow("English") << 1
                             << QStringLiteral("To: Ann Example <ann@example.org>, "
                                               "bob@example.org | Cc: cy@example.org | "
                                               "Subject: Plans");
    QTest::newRow("Hebrew") << 2
                            << QStringLiteral("אל: ") + fsi +
                                   QStringLiteral("Ann Example <ann@example.org>") + pdi +
                                   QStringLiteral(", ") + fsi + QStringLiteral("bob@example.org") +
                                   pdi + QStringLiteral(" | העתק: ") + fsi +
                                   QStringLiteral("cy@example.org") + pdi +
                                   QStringLiteral(" | נושא: ") + fsi +
                                   QStringLiteral("Plans") + pdi;
    QTest::newRow("German") << 3
                            << QStringLiteral("An: Ann Example <ann@example.org>, "
                                              "bob@example.org | Cc: cy@example.org | "
                                              "Betreff: Plans");
}

void tst_BaloonView::messageInfoText()
{
    QFETCH(int, langId);
    QFETCH(QString, text);
    NotifyFixture f;
    SetLanguage(1);
    f.settings.SetDelayTime(600);
    OlModel::Draft mail = NotifyFixture::Mail(
        QStringLiteral("Plans"), {{QStringLiteral("Ann Example"), QStringLiteral("ann@example.org")},
                                  {QString(), QStringLiteral("bob@example.org")}});
    mail.cc = {{QString(), QStringLiteral("cy@example.org")}};
    frmBaloon* fb = f.send(mail);
    QVERIFY(fb);
    QVERIFY(f.tickUntil([fb] { return fb->view() && fb->view()->isVisible(); }));
    // Shown in English first; then the language changes, as a Save in the settings window
    // does it: the engine lays the balloons out again on its next tick.
    SetLanguage(langId);
    f.engine->bChangeLang = true;
    f.pulse();
    BaloonView* v = fb->view();
    QVERIFY(v);
    QCOMPARE(fb->messageInfo(), text);
    QCOMPARE(v->lblMsgInfo->toolTip(), text);
    QCOMPARE(QAccessible::queryAccessibleInterface(v)->text(QAccessible::Description), text);
    QCOMPARE(QAccessible::queryAccessibleInterface(v->lblMsg)->text(QAccessible::Description),
             text);
}

// The subject on the orange band reads at 4.5:1 or more in every language, measured on the
// balloon as drawn: the ink of its text against every pixel of the band behind it. The close
// picture's focus frame stands out from the band as the other controls' frames do from
// theirs.
void tst_BaloonView::bandContrast_data()
{
    QTest::addColumn<int>("langId");
    for (int lang = 1; lang <= 5; ++lang) {
        QTest::newRow(qPrintable(QStringLiteral("language %1").arg(lang))) << lang;
    }
}

void tst_BaloonView::bandContrast()
{
    QFETCH(int, langId);
    NotifyFixture f;
    SetLanguage(langId);
    frmBaloon* fb = Shown(f, QStringLiteral("Quarterly report and more"));
    QVERIFY(fb);
    BaloonView* v = fb->view();
    QLabel* subject = v->lblSubject;
    QVERIFY(subject->isVisible());
    const QRect r = subject->geometry();
    const QImage with = v->grab().toImage();
    subject->hide();
    const QImage band = v->grab().toImage();
    subject->show();
    // The ink: the text pixel that stands out most from the band behind it (a glyph pixel
    // fully covered, not one blended at a glyph's edge).
    QColor ink;
    double best = 0;
    int text = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (with.pixel(x, y) == band.pixel(x, y)) {
                continue;
            }
            ++text;
            const double c = Contrast(with.pixelColor(x, y), band.pixelColor(x, y));
            if (c > best) {
                best = c;
                ink = with.pixelColor(x, y);
            }
        }
    }
    QVERIFY2(text > 50, "the subject drew nothing");
    double worst = 100;
    QColor worstBand;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const double c = Contrast(ink, band.pixelColor(x, y));
            if (c < worst) {
                worst = c;
                worstBand = band.pixelColor(x, y);
            }
        }
    }
    QVERIFY2(worst >= 4.5, qPrintable(QStringLiteral("ink %1 on %2: %3:1")
                                          .arg(ink.name(), worstBand.name())
                                          .arg(worst, 0, 'f', 2)));

    // Focus frames: the share of a ring of pixels that changes by 3:1 or more when the control
    // takes the focus; the close picture's on the band at least as large as Hold's on grey.
    v->TakeFocus();
    QTRY_VERIFY(v->isActiveWindow());
    QList<double> shares;
    for (QWidget* control : {static_cast<QWidget*>(v->cmdHold), static_cast<QWidget*>(v->picClose)}) {
        v->cmdSendNow->setFocus();
        QTRY_VERIFY(v->cmdSendNow->hasFocus());
        const QImage plain = control->grab().toImage();
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
        const QImage framed = control->grab().toImage();
        const int ring = 2 * (control->width() + control->height()) - 4;
        shares << double(FramePixels(plain, framed)) / ring;
    }
    QVERIFY2(shares[0] >= 0.5 && shares[1] >= shares[0],
             qPrintable(QStringLiteral("focus frames standing out: Hold %1 of a ring, the close "
                                       "picture %2")
                            .arg(shares[0], 0, 'f', 2)
                            .arg(shares[1], 0, 'f', 2)));
}

// Tab goes Send Now, Hold, Message Info, Attachment?, Set delivery time, close picture and
// round again; the window starts on Hold, so that a stray Return does not send.
void tst_BaloonView::tabOrder()
{
    NotifyFixture f;
    frmBaloon* fb = Shown(f, QStringLiteral("Keys"));
    QVERIFY(fb);
    BaloonView* v = fb->view();
    v->TakeFocus();
    QTRY_COMPARE(QApplication::activeWindow(), v);
    QCOMPARE(QApplication::focusWidget(), v->cmdHold);
    const QList<QWidget*> chain = {v->lblMsgInfo, v->lblAttach,  v->lblSetDelTime,
                                   v->picClose,   v->cmdSendNow, v->cmdHold};
    for (QWidget* next : chain) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // Every stop shows its focus: the link labels take it as the settings window's do.
    for (QWidget* link : {static_cast<QWidget*>(v->lblMsgInfo),
                          static_cast<QWidget*>(v->lblAttach),
                          static_cast<QWidget*>(v->lblSetDelTime)}) {
        QVERIFY(qobject_cast<LinkLabel*>(link));
    }
}

// Each stop does with Space or Return what a click does; Escape hides the balloon as its
// close picture does (it goes on counting down).
void tst_BaloonView::keys_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("manualHide");
    QTest::addColumn<bool>("picker");
    // A Return as the balloon takes the keyboard parks the mail; only a deliberate move to
    // Send Now sends it.
    QTest::newRow("Return at the start") << 0 << int(Qt::Key_Return) << int(frmBaloon::ActionHold) << false << false;
    QTest::newRow("Send Now, Space") << 5 << int(Qt::Key_Space) << int(frmBaloon::ActionSend) << false << false;
    QTest::newRow("Send Now, Return") << 5 << int(Qt::Key_Return) << int(frmBaloon::ActionSend) << false << false;
    QTest::newRow("Hold, Space") << 0 << int(Qt::Key_Space) << int(frmBaloon::ActionHold) << false << false;
    QTest::newRow("Message Info, Return") << 1 << int(Qt::Key_Return) << int(frmBaloon::ActionOpen) << true << false;
    QTest::newRow("Attachment?, Space") << 2 << int(Qt::Key_Space) << int(frmBaloon::ActionOpen) << true << false;
    QTest::newRow("Set delivery time, Space") << 3 << int(Qt::Key_Space) << int(frmBaloon::ActionNone) << false << true;
    QTest::newRow("close picture, Space") << 4 << int(Qt::Key_Space) << int(frmBaloon::ActionNone) << true << false;
    QTest::newRow("Escape on Hold") << 0 << int(Qt::Key_Escape) << int(frmBaloon::ActionNone) << true << false;
    QTest::newRow("Escape on a link") << 2 << int(Qt::Key_Escape) << int(frmBaloon::ActionNone) << true << false;
}

void tst_BaloonView::keys()
{
    QFETCH(int, tabs);
    QFETCH(int, key);
    QFETCH(int, action);
    QFETCH(bool, manualHide);
    QFETCH(bool, picker);
    NotifyFixture f;
    frmBaloon* fb = Shown(f, QStringLiteral("Keys"));
    QVERIFY(fb);
    BaloonView* v = fb->view();
    v->TakeFocus();
    QTRY_COMPARE(QApplication::activeWindow(), v);
    for (int i = 0; i < tabs; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(fb->PendingAction(), action);
    QCOMPARE(fb->bManualHide, manualHide);
    QCOMPARE(fb->picker() != nullptr, picker);
    QCOMPARE(fb->isVisible(), picker);
}

// The tray's Show All is on while a balloon counts down, and takes the keyboard to the
// newest balloon; a language change lays the balloons out without taking it.
void tst_BaloonView::showAllTakesTheKeyboard()
{
    NotifyFixture f;
    const QPointer<frmBaloon> first = Shown(f, QStringLiteral("one"));
    QVERIFY(first);
    const QPointer<frmBaloon> second = Shown(f, QStringLiteral("two"));
    QVERIFY(first && second);
    f.pulse();
    QVERIFY(f.showAllEnabled);
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);

    f.winMng().RepaintAll();
    QCOMPARE(QApplication::activeWindow(), &other);

    first->fd_Quit();
    QVERIFY(!first->isVisible());
    f.winMng().ShowAll();
    QVERIFY(first->isVisible() && second->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), second->view());
    QCOMPARE(QApplication::focusWidget(), second->view()->cmdHold);
    // Only the balloon the user went to may take the keyboard, and only while the user is
    // there: the window manager must not hand it to any other when a window goes.
    QVERIFY(mdlUtils::TakesFocus(second->view()));
    QVERIFY(!mdlUtils::TakesFocus(first->view()));
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    QTRY_VERIFY(!mdlUtils::TakesFocus(second->view()));
}

// What assistive technology reads, in the display language: buttons and links by their
// captions, the close picture by its dictionary text, the countdown as text whose name
// follows it, described by the mail it counts for.
void tst_BaloonView::accessible_data()
{
    QTest::addColumn<int>("langId");
    QTest::addColumn<QStringList>("names"); // Send Now, Hold, Message Info, Attachment?,
                                            // Set delivery time, close picture
    QTest::addColumn<QString>("countdown");
    QTest::newRow("English") << 1
                             << QStringList{"Send Now", "Hold", "Message Info", "Attachment?",
                                            "Set delivery time", "Close"}
                             << QStringLiteral("Sending in");
    QTest::newRow("Hebrew") << 2
                            << QStringList{"שלח עכשיו", "עצור", "פרטי ההודעה", "קובץ מצורף?",
                                           "קבע מועד שליחה", "סגור"}
                            << QStringLiteral("נשלח בעוד");
}

void tst_BaloonView::accessible()
{
    QFETCH(int, langId);
    QFETCH(QStringList, names);
    QFETCH(QString, countdown);
    NotifyFixture f;
    SetLanguage(langId);
    frmBaloon* fb = Shown(f, QStringLiteral("Read aloud"));
    QVERIFY(fb);
    BaloonView* v = fb->view();
    const QList<QPair<QWidget*, QAccessible::Role>> controls = {
        {v->cmdSendNow, QAccessible::Button}, {v->cmdHold, QAccessible::Button},
        {v->lblMsgInfo, QAccessible::Link},   {v->lblAttach, QAccessible::Link},
        {v->lblSetDelTime, QAccessible::Link}, {v->picClose, QAccessible::Button}};
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(controls[i].first);
        QVERIFY(iface);
        QCOMPARE(iface->role(), controls[i].second);
        QCOMPARE(iface->text(QAccessible::Name), names[i]);
        QVERIFY(iface->state().focusable);
    }
    // Message Info is described by the mail it stands for, as the window is.
    QAccessibleInterface* info = QAccessible::queryAccessibleInterface(v->lblMsgInfo);
    QVERIFY(info->text(QAccessible::Description).contains(QStringLiteral("Read aloud")));
    QVERIFY(QAccessible::queryAccessibleInterface(v)->text(QAccessible::Description)
                .contains(QStringLiteral("ann@example.org")));

    // The window: a notification named by its mail and countdown; its controls in the order
    // they are read on the screen (Send Now before Hold), without the divider.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(v);
    QCOMPARE(window->role(), QAccessible::Notification);
    QVERIFY(window->text(QAccessible::Name).startsWith(QStringLiteral("Read aloud, ") + countdown));
    QStringList order;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        QCOMPARE(window->indexOfChild(child), i);
        QCOMPARE(child->parent()->object(), v);
        QVERIFY(child->object() != v->midline);
        order << child->object()->objectName();
    }
    QVERIFY2(order.indexOf(QStringLiteral("cmdSendNow")) >= 0 &&
                 order.indexOf(QStringLiteral("cmdSendNow")) < order.indexOf(QStringLiteral("cmdHold")),
             qPrintable(order.join(u' ')));
    QVERIFY(order.indexOf(QStringLiteral("lblMsg")) < order.indexOf(QStringLiteral("lblMsgInfo")));
    QVERIFY(order.indexOf(QStringLiteral("lblMsgInfo")) < order.indexOf(QStringLiteral("cmdSendNow")));

    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(v->lblMsg);
    QVERIFY(line);
    QCOMPARE(line->role(), QAccessible::StaticText);
    QVERIFY(line->text(QAccessible::Name).startsWith(countdown));
    QVERIFY(line->text(QAccessible::Description).contains(QStringLiteral("Read aloud")));
    // The name follows the countdown from tick to tick.
    const QString before = line->text(QAccessible::Name);
    f.pulse();
    QVERIFY(line->text(QAccessible::Name) != before);
    QCOMPARE(line->text(QAccessible::Name), v->lblMsg->text());
}

// The countdown label follows every second, for whoever reads it; the window's name, which a
// screen reader speaks when it changes, tells the countdown once a minute and then at the
// last minute, half minute and ten seconds, not every second.
void tst_BaloonView::countdownIsToldNowAndThen()
{
    NotifyFixture f;
    f.settings.SetDelayTime(150);
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Told")));
    QVERIFY(fb);
    QVERIFY(f.tickUntil([fb] { return fb->view() && fb->view()->isVisible(); }));
    const QPointer<BaloonView> v = fb->view();
    // Until the mail goes and its balloon with it: the countdown shown, and each new name the
    // window takes (each is a name change told to assistive technology).
    QStringList shown;
    QStringList told;
    for (int tick = 0; v && v->isVisible() && tick < 300; ++tick) {
        shown << v->lblMsg->text();
        const QString name = QAccessible::queryAccessibleInterface(v)->text(QAccessible::Name);
        if (told.isEmpty() || told.last() != name) {
            told << name;
        }
        f.pulse();
    }
    QVERIFY2(!shown.isEmpty() && shown.last().endsWith(QLatin1String(" 01")),
             qPrintable(QStringLiteral("%1 ticks, the last %2")
                            .arg(shown.size())
                            .arg(shown.value(shown.size() - 1))));
    for (QString& text : shown) {
        text = text.simplified();
    }
    shown.removeDuplicates();
    QVERIFY2(shown.size() > 100, "the countdown label does not follow every second");
    // The subject alone before the first countdown, the countdown as it first shows, then
    // 1:59, 0:59, 0:29 and 0:09 only.
    QVERIFY2(told.size() <= 6, qPrintable(told.join(u'|')));
    QCOMPARE(told.mid(told.size() - 4),
             (QStringList{"Told, Sending in 01:59", "Told, Sending in 59",
                          "Told, Sending in 29", "Told, Sending in 09"}));
}

QTEST_MAIN(tst_BaloonView)
#include "tst_BaloonView.moc"
