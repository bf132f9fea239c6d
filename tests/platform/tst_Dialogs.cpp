// SPDX-License-Identifier: GPL-3.0-or-later
// The real message and input boxes: a box of one of our windows belongs to it, opens over
// it and stays on top with it; a box without a window stands alone, on top while one of our
// stay-on-top windows shows.

#include "platform/Dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace
{

struct Seen {
    bool opened = false;
    QWidget* parent = nullptr;
    bool onTop = false;
    QWindow* transientParent = nullptr;
    QRect geometry;
    QString text;
};

// Waits for the box, notes how it stands, then answers it with the given action.
void Answer(Seen& seen, std::function<void(QWidget*)> answer)
{
    QTimer::singleShot(0, [&seen, answer] {
        QWidget* box = nullptr;
        if (!QTest::qWaitFor([&box] { return (box = QApplication::activeModalWidget()); })) {
            return;
        }
        QTest::qWaitForWindowExposed(box);
        seen.opened = true;
        seen.parent = box->parentWidget();
        seen.onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        seen.transientParent = box->windowHandle() ? box->windowHandle()->transientParent()
                                                   : nullptr;
        seen.geometry = box->geometry();
        answer(box);
    });
}

// A window like ours: frameless and, unless told otherwise, on top.
struct Owner : QWidget {
    explicit Owner(bool onTop = true)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint |
                               (onTop ? Qt::WindowStaysOnTopHint : Qt::WindowType(0)))
    {
        setGeometry(500, 300, 420, 360);
        show();
    }
};

} // namespace

class tst_Dialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ownedBoxes_data()
    {
        QTest::addColumn<bool>("owned");
        QTest::addColumn<bool>("inputBox");
        // Whether the window shown (the owner, when owned) stays on top.
        QTest::addColumn<bool>("windowOnTop");
        QTest::newRow("message box of a window") << true << false << true;
        QTest::newRow("input box of a window") << true << true << true;
        // Beneath a window of ours that stays on top, a box without a window was unseen
        // while its modality blocked every window.
        QTest::newRow("message box without a window, ours on top") << false << false << true;
        QTest::newRow("input box without a window, ours on top") << false << true << true;
        QTest::newRow("message box without a window, none on top") << false << false << false;
    }
    void ownedBoxes()
    {
        QFETCH(bool, owned);
        QFETCH(bool, inputBox);
        QFETCH(bool, windowOnTop);
        Owner owner(windowOnTop);
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        // A control of the window names it as well as the window itself does.
        auto* control = new QWidget(&owner);
        QWidget* given = owned ? control : nullptr;
        Seen seen;
        if (inputBox) {
            Answer(seen, [](QWidget* box) {
                box->findChild<QLineEdit*>()->setText(QStringLiteral("boss@example.com"));
                QTest::keyClick(box->findChild<QLineEdit*>(), Qt::Key_Return);
            });
            QCOMPARE(Dialogs::InputBox(given, QStringLiteral("Address:"), QStringLiteral("Add")),
                     QStringLiteral("boss@example.com"));
        } else {
            Answer(seen, [](QWidget* box) {
                auto* message = qobject_cast<QMessageBox*>(box);
                message->button(QMessageBox::Yes)->click();
            });
            QCOMPARE(Dialogs::MsgBox(given, QStringLiteral("Remove?"), Dialogs::Icon::Question,
                                     Dialogs::Buttons::YesNo),
                     Dialogs::Answer::Yes);
        }
        QVERIFY(seen.opened);
        if (owned) {
            QCOMPARE(seen.parent, &owner);
            QCOMPARE(seen.transientParent, owner.windowHandle());
            QVERIFY(seen.onTop);
            // Near its window: its middle within the window.
            QVERIFY2(owner.geometry().contains(seen.geometry.center()),
                     qPrintable(QStringLiteral("box at %1,%2")
                                    .arg(seen.geometry.center().x())
                                    .arg(seen.geometry.center().y())));
        } else {
            QCOMPARE(seen.parent, nullptr);
            QCOMPARE(seen.onTop, windowOnTop);
        }
    }

    // Cancel in the input box gives an empty text, as the classic input box does.
    void cancelledInputIsEmpty()
    {
        Owner owner;
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        Seen seen;
        Answer(seen, [](QWidget* box) {
            box->findChild<QLineEdit*>()->setText(QStringLiteral("typed"));
            QTest::keyClick(box->findChild<QLineEdit*>(), Qt::Key_Escape);
        });
        QCOMPARE(Dialogs::InputBox(&owner, QStringLiteral("Address:"), QStringLiteral("Edit"),
                                   QStringLiteral("old@example.com")),
                 QString());
        QVERIFY(seen.opened);
    }
};

QTEST_MAIN(tst_Dialogs)
#include "tst_Dialogs.moc"
