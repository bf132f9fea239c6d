// SPDX-License-Identifier: GPL-3.0-or-later
// Every window of ours in every shipped language, as a newcomer meets it: it is announced as
// a window with a name, each text fits the control that shows it and stays inside the window,
// no dictionary label is shown instead of its word, dates and times are not written
// backwards, each control that takes the focus is named to assistive technology, and Tab
// walks every such control once per round, each showing that it has the focus.

#include "notify/NotifyFixture.h"

#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "notify/BaloonView.h"
#include "notify/frmBaloon.h"
#include "notify/frmSelTime.h"
#include "outlook/clsHeldMails.h"
#include "windows/frmAbout.h"
#include "windows/frmAccounts.h"
#include "windows/frmSettings.h"
#include "windows/frmWaiting.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDateTimeEdit>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <memory>

namespace
{

// A window opened as the user meets it, with what it needs kept alive beside it.
struct Opened {
    std::shared_ptr<void> keep;
    QPointer<QWidget> window;
};

using Opener = std::function<Opened(NotifyFixture&)>;

Opened OpenSettings(NotifyFixture&)
{
    auto w = std::make_shared<frmSettings>();
    w->ReadAllSettings();
    w->excludeList->addItem(QStringLiteral("boss@example.com"));
    w->show();
    return {w, w.get()};
}

Opened OpenAbout(NotifyFixture&)
{
    auto* about = new frmAbout;
    about->show();
    return {std::shared_ptr<void>(
                nullptr, [about = QPointer<frmAbout>(about)](void*) { delete about.data(); }),
            about};
}

Opened OpenWaiting(NotifyFixture& f)
{
    auto mails = std::make_shared<clsHeldMails>();
    mails->Tick(f.clock.current);
    const quint64 id = mails->Add(f.clock.current.addSecs(95), QStringLiteral("Re: Lunch"), false,
                                  QStringLiteral("mark"));
    mails->SetRecipients(id, {{QStringLiteral("Ann"), QStringLiteral("ann@example.org")}});
    mails->SetState(id, clsHeldMails::Counting);
    auto* w = new frmWaiting(mails.get());
    w->show();
    w->tvMails->setCurrentIndex(w->tvMails->model()->index(0, 0));
    return {std::shared_ptr<void>(mails.get(),
                                  [mails, w = QPointer<frmWaiting>(w)](void*) mutable {
                                      delete w.data();
                                      mails.reset();
                                  }),
            w};
}

Opened OpenAccounts(NotifyFixture&)
{
    auto* w = new frmAccounts;
    w->show();
    std::shared_ptr<void> keep(nullptr, [w = QPointer<frmAccounts>(w)](void*) { delete w.data(); });
    // Opened means its account list has come.
    if (!QTest::qWaitFor([w] { return !w->Busy(); }, 30000)) {
        return {};
    }
    return {keep, w};
}

Opened OpenBalloon(NotifyFixture& f)
{
    f.settings.SetDelayTime(600);
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Lunch on Friday?")));
    if (!fb || !f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; })) {
        return {};
    }
    f.pulse();
    return {nullptr, fb->view()};
}

Opened OpenPicker(NotifyFixture& f)
{
    f.settings.SetDelayTime(600);
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Lunch on Friday?")));
    if (!fb || !f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; })) {
        return {};
    }
    f.pulse();
    fb->lblSetDelTime_Click();
    return {nullptr, fb->picker()};
}

const std::pair<const char*, Opener> Windows[] = {
    {"settings", OpenSettings}, {"about", OpenAbout},     {"waiting", OpenWaiting},
    {"accounts", OpenAccounts}, {"balloon", OpenBalloon}, {"picker", OpenPicker},
};

const std::pair<int, const char*> Languages[] = {
    {1, "en"}, {2, "he"}, {3, "de"}, {4, "fr"}, {5, "es"}};

bool Shown(const QWidget* w, const QWidget* window)
{
    return w->isVisibleTo(window) && w->window() == window;
}

// A control of the window's own (Qt's inner parts are not).
bool Own(const QWidget* w)
{
    for (const QObject* o = w; o; o = o->parent()) {
        if (o->objectName().startsWith(QLatin1String("qt_"))) {
            return false;
        }
    }
    return true;
}

// The window's control that a focused widget belongs to: itself, or the named control whose
// inner part it is (a calendar's grid).
QWidget* ControlOf(QWidget* w)
{
    for (QWidget* c = w; c && !c->isWindow(); c = c->parentWidget()) {
        if (Own(c) && !c->objectName().isEmpty()) {
            return c;
        }
    }
    return w;
}

QString Where(const QWidget* w)
{
    QString path;
    for (const QObject* o = w;
         o && o->isWidgetType() && !static_cast<const QWidget*>(o)->isWindow(); o = o->parent()) {
        path.prepend(QLatin1Char('/') + (o->objectName().isEmpty()
                                             ? QString::fromLatin1(o->metaObject()->className())
                                             : o->objectName()));
    }
    return path;
}

// What a screen reader says a control is called: its name, else the label it is labelled by.
QString SpokenName(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface) {
        return {};
    }
    QString name = iface->text(QAccessible::Name);
    if (name.isEmpty()) {
        for (const auto& [other, relation] : iface->relations(QAccessible::Label)) {
            name = other->text(QAccessible::Name);
            if (!name.isEmpty()) {
                break;
            }
        }
    }
    return name.trimmed();
}

} // namespace

class tst_everyWindow : public QObject
{
    Q_OBJECT
private slots:
    void init() { QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false); }

    void audit_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("langId");
        for (int w = 0; w < int(std::size(Windows)); ++w) {
            for (const auto& [langId, tag] : Languages) {
                QTest::addRow("%s %s", Windows[w].first, tag) << w << langId;
            }
        }
    }

    void audit()
    {
        QFETCH(int, window);
        QFETCH(int, langId);
        NotifyFixture f;
        mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(langId));
        mdlLang::LoadLanguage();
        Opened opened = Windows[window].second(f);
        QWidget* w = opened.window;
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        QStringList faults;

        // The window is announced as one: a dialog (the balloon a notification) with a name.
        QAccessibleInterface* self = QAccessible::queryAccessibleInterface(w);
        if (self->role() != QAccessible::Dialog && self->role() != QAccessible::Notification) {
            faults << QStringLiteral("the window's role is %1").arg(int(self->role()));
        }
        if (self->text(QAccessible::Name).trimmed().isEmpty()) {
            faults << QStringLiteral("the window has no accessible name");
        }

        const QRect windowRect = w->rect();
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (!Shown(label, w) || !Own(label) || label->text().isEmpty() ||
                label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) {
                continue;
            }
            const QString text = label->text();
            const QFontMetrics fm(label->font());
            const QRect inside =
                label->contentsRect().adjusted(label->indent() > 0 ? label->indent() : 0, 0, 0, 0);
            if (label->wordWrap()) {
                const int needed = label->heightForWidth(label->width());
                if (needed > label->height()) {
                    faults << QStringLiteral("%1 \"%2\" needs %3 px of height, has %4")
                                  .arg(Where(label), text)
                                  .arg(needed)
                                  .arg(label->height());
                }
            } else {
                int widest = 0;
                for (const QString& line : text.split(QLatin1Char('\n'))) {
                    widest = std::max(widest, fm.horizontalAdvance(line));
                }
                if (widest > inside.width()) {
                    faults << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                                  .arg(Where(label), text)
                                  .arg(widest)
                                  .arg(inside.width());
                }
            }
            const QRect inWindow(label->mapTo(w, QPoint()), label->size());
            if (!windowRect.contains(inWindow)) {
                faults
                    << QStringLiteral("%1 \"%2\" lies outside the window").arg(Where(label), text);
            }
            const QString key = text.toLower();
            if (mdlDB::DictRs->contains(key) && mdlDB::DictRs->value(key) != text) {
                faults << QStringLiteral("%1 shows the label %2").arg(Where(label), text);
            }
        }

        // A time is written hours first in every language, not with its parts backwards.
        for (QDateTimeEdit* field : w->findChildren<QDateTimeEdit*>()) {
            const auto sections = field->displayedSections();
            if (!Shown(field, w) || !(sections & QDateTimeEdit::HourSection) ||
                !(sections & QDateTimeEdit::MinuteSection)) {
                continue;
            }
            const QTime time = field->time();
            const QString text = field->text();
            if (!text.contains(time.toString(QStringLiteral("HH:mm"))) &&
                !text.contains(time.toString(QStringLiteral("H:mm")))) {
                faults << QStringLiteral("%1 shows %2 for %3")
                              .arg(Where(field), text, time.toString());
            }
        }

        QStringList focusable;
        for (QWidget* c : w->findChildren<QWidget*>()) {
            QWidget* target = c;
            while (target->focusProxy()) {
                target = target->focusProxy();
            }
            if (!Shown(c, w) || !Own(c) || c->objectName().isEmpty() || !c->isEnabled() ||
                (target->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) {
                continue;
            }
            focusable << Where(c);
            if (SpokenName(c).isEmpty()) {
                faults << QStringLiteral("%1 has no accessible name").arg(Where(c));
            }
        }

        // Tab from the window's first focus: every control once, then round again.
        if (!focusable.isEmpty()) {
            QTRY_VERIFY(QApplication::focusWidget());
            QStringList visited;
            for (int i = 0; i < focusable.size() * 2 + 2; ++i) {
                QWidget* focused = QApplication::focusWidget();
                QVERIFY(focused);
                if (focused->window() != w) {
                    faults << QStringLiteral("Tab left the window for %1").arg(Where(focused));
                    break;
                }
                QWidget* control = ControlOf(focused);
                visited << Where(control);
                // The same place of the window with the focus on the control and once it has
                // gone on: the focus shows.
                const QRect around =
                    QRect(control->mapTo(w, QPoint()), control->size()).adjusted(-2, -2, 2, 2) &
                    w->rect();
                const QImage withFocus = w->grab(around).toImage();
                // A date or time field takes Tab from one of its parts to the next first.
                for (int part = 0; part < 8 && ControlOf(QApplication::focusWidget()) == control;
                     ++part) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                }
                if (i < focusable.size() && w->grab(around).toImage() == withFocus) {
                    faults << QStringLiteral("%1 shows no focus").arg(Where(control));
                }
            }
            QStringList round = visited.mid(0, focusable.size());
            QStringList sortedRound = round;
            sortedRound.sort();
            focusable.sort();
            if (sortedRound != focusable) {
                faults << QStringLiteral("Tab visits %1, the controls are %2")
                              .arg(round.join(QLatin1Char(' ')), focusable.join(QLatin1Char(' ')));
            }
        }
        if (!faults.isEmpty()) {
            QFAIL(qPrintable(faults.join(QLatin1Char('\n'))));
        }
    }
};

QTEST_MAIN(tst_everyWindow)
#include "tst_everyWindow.moc"
