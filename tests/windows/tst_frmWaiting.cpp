// SPDX-License-Identifier: GPL-3.0-or-later
// The "Waiting mail" window over a real list of held mails (no balloons, no mail client):
// what each row says, what each button asks of the held mails, that the list follows the
// held mails' news, the keyboard alone, and Hebrew from the right.

#include "chrome/GraphicButton.h"
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "mock/MockDialogs.h"
#include "outlook/clsHeldMails.h"
#include "platform/Clock.h"
#include "util/TestDb.h"
#include "windows/clsWaitingRows.h"
#include "windows/frmWaiting.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

namespace
{

class FixedClock : public Clock
{
public:
    QDateTime now() const override { return current; }
    QDateTime current = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
};

// A private dictionary, a clock that stands still, the held mails and their window.
struct Fixture {
    explicit Fixture(int lang = 1)
    {
        Clock::setInstance(&clock);
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(lang));
        mdlLang::LoadLanguage();
        mails.Tick(clock.current);
    }
    ~Fixture()
    {
        delete window.data();
        Clock::setInstance(nullptr);
    }
    // A mail that counts down, released that many seconds from now.
    quint64 Counting(const QString& subject, qint64 seconds,
                     QList<QPair<QString, QString>> to = {{"Ann", "ann@example.org"}})
    {
        const quint64 id =
            mails.Add(clock.current.addSecs(seconds), "E" + subject, false, subject);
        mails.SetRecipients(id, to);
        mails.SetState(id, clsHeldMails::Counting);
        return id;
    }
    frmWaiting& Open()
    {
        window = new frmWaiting(&mails);
        window->show();
        window->activateWindow();
        return *window;
    }
    QString Cell(int row, int column) const
    {
        return window->Rows->index(row, column).data().toString();
    }
    QStringList Subjects() const
    {
        QStringList subjects;
        for (int r = 0; r < window->Rows->rowCount(); ++r) {
            subjects << Cell(r, clsWaitingRows::ColSubject);
        }
        return subjects;
    }
    // Selects these mails' rows, as a user's Ctrl+clicks would.
    void Choose(const QList<quint64>& ids)
    {
        QItemSelectionModel* selection = window->tvMails->selectionModel();
        selection->clearSelection();
        for (quint64 id : ids) {
            selection->select(window->Rows->index(window->Rows->RowOf(id), 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    TestDb db;
    FixedClock clock;
    clsHeldMails mails;
    QPointer<frmWaiting> window;
};

QString Word(const char* label)
{
    return mdlDB::GetWord(QString::fromLatin1(label));
}

} // namespace

class tst_frmWaiting : public QObject
{
    Q_OBJECT
private slots:
    // Each state a held mail can be in, and the words of its row.
    void rowTexts_data()
    {
        QTest::addColumn<qint32>("state");
        QTest::addColumn<bool>("recovered");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<bool>("deliveryTime");
        QTest::addColumn<QString>("expected"); // %T: the local time 10:30 in the display locale
        QTest::newRow("counting") << qint32(clsHeldMails::Counting) << false << false << false
                                  << "Sends in 01:15";
        QTest::newRow("taken up again") << qint32(clsHeldMails::Counting) << true << false
                                        << false
                                        << "Sends in 01:15 \u00b7 taken up again after Zaft "
                                           "was not running";
        QTest::newRow("scheduled") << qint32(clsHeldMails::Counting) << false << true << false
                                   << "Scheduled for %T (in 01:30:00)";
        QTest::newRow("preparing") << qint32(clsHeldMails::Preparing) << false << false << false
                                   << "Getting ready";
        QTest::newRow("sending") << qint32(clsHeldMails::Sending) << false << false << false
                                 << "Sending";
        QTest::newRow("sending for later")
            << qint32(clsHeldMails::Sending) << false << false << true
            << "Sending, for delivery at %T";
        QTest::newRow("parking") << qint32(clsHeldMails::Parking) << false << false << false
                                 << "Moving to Outbox/MailOnHold";
        QTest::newRow("opening") << qint32(clsHeldMails::Opening) << false << false << false
                                 << "Opening in your mail client";
        QTest::newRow("deleting") << qint32(clsHeldMails::Deleting) << false << false << false
                                  << "Moving to Deleted Items";
    }
    // A mail taken up again after Zaft was off says when it was first due.
    void recoveredRowSaysWhenItWasFirstDue()
    {
        Fixture f;
        const QDateTime firstDue = f.clock.current.addSecs(-600);
        const quint64 id = f.mails.Add(f.clock.current.addSecs(75), "E1", true, "Plan", {},
                                       clsHeldMails::ActionNone, false, firstDue);
        f.mails.SetState(id, clsHeldMails::Counting);
        f.Open();
        QCOMPARE(f.Cell(0, clsWaitingRows::ColState),
                 QString("Sends in 01:15 \u00b7 taken up again after Zaft was not running "
                         "\u00b7 first due ") +
                     clsWaitingRows::MomentText(firstDue, f.clock.current));
    }
    void rowTexts()
    {
        QFETCH(qint32, state);
        QFETCH(bool, recovered);
        QFETCH(bool, scheduled);
        QFETCH(bool, deliveryTime);
        QFETCH(QString, expected);
        Fixture f;
        const QDateTime later = f.clock.current.addSecs(90 * 60);
        const quint64 id = f.mails.Add(f.clock.current.addSecs(75), "E1", recovered, "Plan");
        f.mails.SetRecipients(id, {{"Ann", "ann@example.org"}, {"bob@example.org",
                                                                 "bob@example.org"}});
        if (scheduled) {
            QVERIFY(f.mails.SetSendTime(id, later));
        }
        if (state == clsHeldMails::Sending && deliveryTime) {
            f.mails.SendAt(id, later);
        } else if (state != clsHeldMails::Preparing) {
            f.mails.SetState(id, state);
        }
        f.Open();
        expected.replace("%T", mdlLang::DisplayLocale.toString(later.toLocalTime().time(),
                                                                QLocale::ShortFormat));
        QCOMPARE(f.Cell(0, clsWaitingRows::ColSubject), QString("Plan"));
        QCOMPARE(f.Cell(0, clsWaitingRows::ColRecipients),
                 QString("Ann <ann@example.org>; bob@example.org"));
        QCOMPARE(f.Cell(0, clsWaitingRows::ColState), expected);
        QCOMPARE(f.window->tvMails->model()->headerData(2, Qt::Horizontal).toString(),
                 QString("State"));
        // Only a mail that still waits offers the buttons.
        const bool waits = state == clsHeldMails::Counting || state == clsHeldMails::Preparing;
        QCOMPARE(f.window->cmdSendNow->isEnabled(), waits);
        QCOMPARE(f.window->cmdPlus5->isEnabled(), waits);
    }

    // Newest first; a mail without a subject says so; nothing held says so.
    void listOrder()
    {
        Fixture f;
        f.Open();
        QVERIFY(f.window->lblEmpty->isVisible());
        QCOMPARE(f.window->lblEmpty->text(), Word("frmWaitingLblEmpty"));
        QVERIFY(!f.window->cmdSendNow->isEnabled());
        // The idle time field shows a time ahead, not its own 1/1/2000.
        QVERIFY(f.window->dtNewTime->dateTime() > f.clock.current);
        QVERIFY(f.window->dtNewTime->dateTime() <= f.clock.current.addSecs(3 * 3600));
        f.Counting("First", 60);
        f.Counting("", 60);
        f.Counting("Third", 60);
        QCOMPARE(f.Subjects(), (QStringList{"Third", "(no subject)", "First"}));
        QVERIFY(!f.window->lblEmpty->isVisible());
        // The newest is chosen by itself, so the buttons act at once.
        QCOMPARE(f.window->SelectedIds().size(), 1);
        QVERIFY(f.window->cmdSendNow->isEnabled());
    }

    // Each button asks the held mails for what it says, for the chosen mails only.
    void actions_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<qint32>("action"); // the request the held mails pass on, or -1
        QTest::addColumn<qint32>("state");
        QTest::addColumn<qint64>("moved"); // seconds the release moves, for the chosen mails
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("Send Now") << "cmdSendNow" << qint32(clsHeldMails::ActionSend)
                                  << qint32(clsHeldMails::Sending) << qint64(0) << false;
        QTest::newRow("Hold") << "cmdHold" << qint32(clsHeldMails::ActionHold)
                              << qint32(clsHeldMails::Parking) << qint64(0) << false;
        QTest::newRow("Edit") << "cmdEdit" << qint32(clsHeldMails::ActionEdit)
                              << qint32(clsHeldMails::Opening) << qint64(0) << false;
        QTest::newRow("Delete") << "cmdDelete" << qint32(clsHeldMails::ActionDelete)
                                << qint32(clsHeldMails::Deleting) << qint64(0) << false;
        QTest::newRow("+5 min") << "cmdPlus5" << qint32(-1) << qint32(clsHeldMails::Counting)
                                << qint64(300) << false;
        QTest::newRow("+1 hour") << "cmdPlus60" << qint32(-1) << qint32(clsHeldMails::Counting)
                                 << qint64(3600) << false;
        QTest::newRow("Change time") << "cmdChangeTime" << qint32(-1)
                                     << qint32(clsHeldMails::Counting) << qint64(7200) << true;
    }
    void actions()
    {
        QFETCH(QString, button);
        QFETCH(qint32, action);
        QFETCH(qint32, state);
        QFETCH(qint64, moved);
        QFETCH(bool, scheduled);
        Fixture f;
        MockDialogs boxes;
        boxes.nextAnswer = Dialogs::Answer::Yes;
        const quint64 a = f.Counting("A", 120);
        const quint64 b = f.Counting("B", 120);
        const quint64 c = f.Counting("C", 120);
        QSignalSpy requests(&f.mails, &clsHeldMails::actionRequested);
        f.Open();
        f.Choose({a, c});
        QCOMPARE(f.window->SelectedIds(), (QList<quint64>{c, a}));
        // The chosen time is two hours after the first release.
        f.window->dtNewTime->setDateTime(f.mails.Find(a)->sendTime.addSecs(7200).toLocalTime());
        f.window->findChild<GraphicButton*>(button)->click();

        QList<quint64> asked;
        for (const QList<QVariant>& r : std::as_const(requests)) {
            QCOMPARE(r.at(1).toInt(), action);
            asked << r.at(0).toULongLong();
        }
        QCOMPARE(asked, action < 0 ? QList<quint64>() : (QList<quint64>{c, a}));
        const QDateTime release = f.clock.current.addSecs(120);
        for (quint64 id : {a, c}) {
            QCOMPARE(f.mails.Find(id)->state, state);
            QCOMPARE(f.mails.Find(id)->sendTime, release.addSecs(moved));
            QCOMPARE(f.mails.Find(id)->scheduled, scheduled);
        }
        // The mail not chosen is untouched.
        QCOMPARE(f.mails.Find(b)->state, qint32(clsHeldMails::Counting));
        QCOMPARE(f.mails.Find(b)->sendTime, release);
        // Only Delete asks first, owned by the window, naming how many mails.
        QCOMPARE(boxes.asked.size(), button == "cmdDelete" ? 1 : 0);
        if (!boxes.asked.isEmpty()) {
            QVERIFY(boxes.asked.first().contains("2 selected mails"));
            QCOMPARE(boxes.owners.first().data(), static_cast<QWidget*>(f.window.data()));
        }
    }

    // Delete answered No does nothing; a time already past is refused with the picker's
    // words and changes nothing.
    void refusals()
    {
        Fixture f;
        MockDialogs boxes;
        boxes.nextAnswer = Dialogs::Answer::Yes;
        const quint64 id = f.Counting("A", 120);
        f.Open();
        boxes.nextAnswer = Dialogs::Answer::No;
        f.window->cmdDelete->click();
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(f.mails.Find(id)->state, qint32(clsHeldMails::Counting));

        f.window->dtNewTime->setDateTime(f.clock.current.addSecs(-60).toLocalTime());
        f.window->cmdChangeTime->click();
        QVERIFY(boxes.asked.last().endsWith("|" + Word("frmSelTimeErr1")));
        QCOMPARE(f.mails.Find(id)->sendTime, f.clock.current.addSecs(120));
        QVERIFY(!f.mails.Find(id)->scheduled);
    }

    // The list follows the held mails as they change: a new mail on top, the countdown
    // every tick, a state, a longer hold, a mail that goes; the choice stays on its mail.
    void followsTheHeldMails()
    {
        Fixture f;
        const quint64 a = f.Counting("A", 65);
        f.Open();
        QCOMPARE(f.Cell(0, 2), QString("Sends in 01:05"));
        const quint64 b = f.Counting("B", 30);
        QCOMPARE(f.Subjects(), (QStringList{"B", "A"}));
        QCOMPARE(f.window->SelectedIds(), QList<quint64>{a});

        QSignalSpy changed(f.window->Rows, &QAbstractItemModel::dataChanged);
        f.clock.current = f.clock.current.addSecs(5);
        f.mails.Tick(f.clock.current);
        QCOMPARE(f.Cell(0, 2), QString("Sends in 25"));
        QCOMPARE(f.Cell(1, 2), QString("Sends in 01:00"));
        // A tick changes the state column only.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().column(), int(clsWaitingRows::ColState));

        QVERIFY(f.mails.Extend(a, 3600));
        QCOMPARE(f.Cell(1, 2), QString("Sends in 01:01:00"));
        f.mails.SetState(b, clsHeldMails::Sending);
        QCOMPARE(f.Cell(0, 2), QString("Sending"));
        f.mails.Remove(b);
        QCOMPARE(f.Subjects(), QStringList(QStringList{"A"}));
        QCOMPARE(f.window->SelectedIds(), QList<quint64>{a});
        f.mails.SetState(a, clsHeldMails::Parking);
        QVERIFY(!f.window->cmdHold->isEnabled());
        f.mails.Remove(a);
        QCOMPARE(f.window->Rows->rowCount(), 0);
        QVERIFY(f.window->lblEmpty->isVisible());
    }

    // The engine goes (exit) while the window is open: the list empties, nothing dangles.
    void engineGoes()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        auto mails = std::make_unique<clsHeldMails>();
        const quint64 id = mails->Add(QDateTime::currentDateTimeUtc().addSecs(60), "E", false, "A");
        mails->SetState(id, clsHeldMails::Counting);
        frmWaiting window(mails.get());
        window.show();
        QCOMPARE(window.Rows->rowCount(), 1);
        mails.reset();
        QCOMPARE(window.Rows->rowCount(), 0);
        QVERIFY(!window.Mails());
        window.cmdSendNow->click();
    }

    // With keys alone: Tab visits the list, the buttons in their row, the time, Change time,
    // Close and the close picture; arrows choose a mail; Space presses; Delete in the list
    // deletes after the question; Escape closes.
    void keyboardOnly()
    {
        Fixture f;
        MockDialogs boxes;
        boxes.nextAnswer = Dialogs::Answer::Yes;
        const quint64 a = f.Counting("A", 120);
        const quint64 b = f.Counting("B", 120);
        frmWaiting& w = f.Open();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTRY_COMPARE(QApplication::focusWidget(), w.tvMails);
        const QList<QWidget*> chain{w.cmdSendNow, w.cmdHold,       w.cmdPlus5,  w.cmdPlus60,
                                    w.cmdEdit,    w.cmdDelete,     w.dtNewTime, w.cmdChangeTime,
                                    w.cmdClose,   w.picClose,      w.tvMails};
        for (QWidget* next : chain) {
            // The time field takes Tab from one of its parts to the next first.
            QWidget* from = QApplication::focusWidget();
            for (int part = 0; part < 8 && QApplication::focusWidget() == from; ++part) {
                QTest::keyClick(from, Qt::Key_Tab);
                if (from != w.dtNewTime) {
                    break;
                }
            }
            QCOMPARE(QApplication::focusWidget()->objectName(), next->objectName());
        }
        // The newest (B) is chosen; Down chooses A; Tab Tab reaches Hold; Space parks A.
        QCOMPARE(w.SelectedIds(), QList<quint64>{b});
        QTest::keyClick(w.tvMails, Qt::Key_Down);
        QCOMPARE(w.SelectedIds(), QList<quint64>{a});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.cmdHold);
        QTest::keyClick(w.cmdHold, Qt::Key_Space);
        QCOMPARE(f.mails.Find(a)->state, qint32(clsHeldMails::Parking));
        QCOMPARE(f.mails.Find(b)->state, qint32(clsHeldMails::Counting));
        // The list has the keyboard again; Up, Delete, Yes.
        QCOMPARE(QApplication::focusWidget(), w.tvMails);
        QTest::keyClick(w.tvMails, Qt::Key_Up);
        QTest::keyClick(w.tvMails, Qt::Key_Delete);
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(f.mails.Find(b)->state, qint32(clsHeldMails::Deleting));
        // Escape closes the window (Return would too: Close is the default button).
        QVERIFY(w.cmdClose->isDefault());
        QTest::keyClick(w.tvMails, Qt::Key_Escape);
        QTRY_VERIFY(!f.window);
    }

    // Return in the time field applies the time typed there and leaves the window open;
    // Return in the list closes the window (Close is the default) and sends nothing.
    void returnKey()
    {
        Fixture f;
        const quint64 id = f.Counting("A", 120);
        frmWaiting& w = f.Open();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const QDateTime release = f.mails.Find(id)->sendTime;
        w.dtNewTime->setDateTime(release.addSecs(7200).toLocalTime());
        w.dtNewTime->setFocus();
        QTRY_VERIFY(w.dtNewTime->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(f.mails.Find(id)->sendTime, release.addSecs(7200));
        QVERIFY(f.mails.Find(id)->scheduled);
        QVERIFY(f.window && w.isVisible());

        w.tvMails->setFocus();
        QTRY_VERIFY(w.tvMails->hasFocus());
        QTest::keyClick(w.tvMails, Qt::Key_Return);
        QTRY_VERIFY(!f.window);
        QCOMPARE(f.mails.Find(id)->state, qint32(clsHeldMails::Counting));
        QCOMPARE(f.mails.Find(id)->sendTime, release.addSecs(7200));
    }

    // In every language each control has its name and the list its headers; in Hebrew the
    // window and its list read from the right, and English puts everything back.
    void languages()
    {
        Fixture f;
        f.Counting("A", 120);
        frmWaiting& w = f.Open();
        // Opened over a held mail, chosen at once: its hint is there all the same.
        QCOMPARE(w.lblHint->text(), Word("frmWaitingLblHint"));
        const QPoint sendAt = w.cmdSendNow->pos();
        const QPoint closeAt = w.cmdClose->pos();
        for (int lang : {3, 4, 5, 2, 1}) {
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(lang));
            mdlLang::LoadLanguage();
            QEvent languageChange(QEvent::LanguageChange);
            QCoreApplication::sendEvent(&w, &languageChange);
            const QString in = QStringLiteral(" in %1").arg(lang);
            QCOMPARE(w.windowTitle(), Word("frmWaiting"));
            QCOMPARE(w.lblCaption->text(), Word("frmWaitingLblCaption"));
            QCOMPARE(w.lblHint->text(), Word("frmWaitingLblHint"));
            QCOMPARE(w.Rows->headerData(0, Qt::Horizontal).toString(), Word("WaitColSubject"));
            QCOMPARE(f.Cell(0, 2), Word("WaitCounting").arg("02:00"));
            auto name = [](QWidget* c) {
                return QAccessible::queryAccessibleInterface(c)->text(QAccessible::Name);
            };
            QVERIFY2(name(w.tvMails) == Word("frmWaitingLblList"), qPrintable("list" + in));
            // A row is heard whole: its subject, then the other columns after their headings.
            QAccessibleTableInterface* table =
                QAccessible::queryAccessibleInterface(w.tvMails)->tableInterface();
            QVERIFY(table);
            QAccessibleInterface* subject = table->cellAt(0, clsWaitingRows::ColSubject);
            QVERIFY(subject);
            QCOMPARE(subject->text(QAccessible::Name), QString("A"));
            QCOMPARE(subject->text(QAccessible::Description),
                     Word("WaitColRecipients") + ": Ann <ann@example.org>; " +
                         Word("WaitColState") + ": " + f.Cell(0, 2));
            for (const char* button : {"cmdSendNow", "cmdHold", "cmdPlus5", "cmdPlus60",
                                       "cmdEdit", "cmdDelete", "cmdChangeTime", "cmdClose"}) {
                auto* c = w.findChild<GraphicButton*>(button);
                const QString label = QStringLiteral("frmWaiting") +
                                      mdlLang::UCaseFirst(QString::fromLatin1(button));
                QVERIFY2(name(c) == mdlDB::GetWord(label), qPrintable(button + in));
                QVERIFY2(!name(c).isEmpty(), qPrintable(button + in));
            }
            QCOMPARE(name(w.picClose), Word("frmWaitingPicClose"));
            QCOMPARE(QAccessible::queryAccessibleInterface(w.dtNewTime)
                         ->relations(QAccessible::Label)
                         .value(0)
                         .first->text(QAccessible::Name),
                     Word("frmWaitingLblNewTime"));
            // No two buttons of a row overlap, and each lies inside the window.
            const QList<GraphicButton*> row{w.cmdSendNow, w.cmdHold, w.cmdPlus5,
                                            w.cmdPlus60,  w.cmdEdit, w.cmdDelete};
            for (int i = 0; i < row.size(); ++i) {
                QVERIFY2(w.rect().contains(row[i]->geometry()), qPrintable(row[i]->objectName() + in));
                for (int j = i + 1; j < row.size(); ++j) {
                    QVERIFY2(!row[i]->geometry().intersects(row[j]->geometry()),
                             qPrintable(row[i]->objectName() + in));
                }
            }
            QVERIFY2(!w.cmdChangeTime->geometry().intersects(w.dtNewTime->geometry()),
                     qPrintable("time" + in));
            QVERIFY2(w.rect().contains(w.cmdChangeTime->geometry()), qPrintable("time" + in));

            const bool rtl = lang == 2;
            QCOMPARE(w.layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
            QCOMPARE(w.tvMails->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
            // Reading order: Send Now comes first, from the leading edge.
            QCOMPARE(w.cmdSendNow->x() > w.cmdHold->x(), rtl);
            QCOMPARE(w.cmdClose->x() < w.width() / 2, rtl);
            // The subject column sits at the leading edge of the list.
            const int subjectAt = w.tvMails->header()->sectionViewportPosition(0);
            const int stateAt = w.tvMails->header()->sectionViewportPosition(2);
            QCOMPARE(subjectAt > stateAt, rtl);
        }
        QCOMPARE(w.cmdSendNow->pos(), sendAt);
        QCOMPARE(w.cmdClose->pos(), closeAt);
    }

    // A Latin subject in the Hebrew window is written as it is in the English one, not with
    // its end first ("Lunch?" drawn as "?Lunch"): the cells' ink, cut to what is drawn, is
    // the same in both directions.
    void latinTextInHebrew()
    {
        Fixture f;
        f.Counting("Lunch?", 100);
        f.Counting("?Lunch", 110);
        f.Counting("chosen", 120); // the newest is chosen, and drawn in the highlight
        frmWaiting& w = f.Open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // What is drawn of a cell: the box around its dark pixels.
        auto ink = [&](int row) {
            const QModelIndex cell = w.Rows->index(row, clsWaitingRows::ColSubject);
            const QImage image = w.tvMails->viewport()->grab(w.tvMails->visualRect(cell)).toImage();
            QRect box;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixelColor(x, y).lightness() < 128) {
                        box |= QRect(x, y, 1, 1);
                    }
                }
            }
            return image.copy(box);
        };
        QCOMPARE(f.Cell(1, clsWaitingRows::ColSubject), QString("?Lunch"));
        QCOMPARE(f.Cell(2, clsWaitingRows::ColSubject), QString("Lunch?"));
        const QImage english[] = {ink(1), ink(2)};
        QVERIFY(!english[0].isNull() && english[0] != english[1]);
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(2));
        mdlLang::LoadLanguage();
        QEvent languageChange(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&w, &languageChange);
        QCOMPARE(w.tvMails->layoutDirection(), Qt::RightToLeft);
        // The same glyphs in the same order; a text placed at another fraction of a pixel is
        // smoothed a little differently, so only a pixel that changes a lot counts.
        auto differs = [](const QImage& a, const QImage& b) {
            if (std::abs(a.width() - b.width()) > 1 || std::abs(a.height() - b.height()) > 1) {
                return 1.0;
            }
            int changed = 0;
            const int width = std::min(a.width(), b.width());
            const int height = std::min(a.height(), b.height());
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    changed += std::abs(a.pixelColor(x, y).lightness() -
                                        b.pixelColor(x, y).lightness()) > 128;
                }
            }
            return double(changed) / (width * height);
        };
        QVERIFY(differs(english[0], english[1]) > 0.1);
        QVERIFY2(differs(ink(1), english[0]) < 0.05, "?Lunch");
        QVERIFY2(differs(ink(2), english[1]) < 0.05, "Lunch?");
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
        mdlLang::LoadLanguage();
    }

    // A thousand held mails: every one is a row, newest first, and a tick reaches the rows.
    void thousandMails()
    {
        Fixture f;
        for (int i = 0; i < 1000; ++i) {
            f.Counting(QString::number(i), 60 + i);
        }
        f.Open();
        QCOMPARE(f.window->Rows->rowCount(), 1000);
        QCOMPARE(f.Cell(0, 0), QString("999"));
        QCOMPARE(f.Cell(999, 0), QString("0"));
        f.clock.current = f.clock.current.addSecs(1);
        f.mails.Tick(f.clock.current);
        QCOMPARE(f.Cell(0, 2), QString("Sends in 17:38"));
        QCOMPARE(f.Cell(999, 2), QString("Sends in 59"));
    }
};

QTEST_MAIN(tst_frmWaiting)
#include "tst_frmWaiting.moc"
