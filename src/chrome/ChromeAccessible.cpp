// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/ChromeAccessible.h"

#include "chrome/GraphicButton.h"
#include "chrome/LinkLabel.h"
#include "chrome/picClose.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace
{

// A control that is pressed: one press action (besides Qt's focus action), run by click().
class PressableAccessible : public QAccessibleWidget
{
public:
    // pressable is fixed here: when false, no press action is offered or run, whatever the widget
    // later becomes.
    PressableAccessible(QWidget* widget, QAccessible::Role role, bool pressable)
        : QAccessibleWidget(widget, role), mPressable(pressable)
    {
    }

    QStringList actionNames() const override
    {
        // The press action goes first, and only while the widget is enabled, so a disabled control
        // offers only Qt's own actions.
        QStringList names = QAccessibleWidget::actionNames();
        if (mPressable && widget()->isEnabled()) {
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& actionName) override
    {
        // The same checks are made again because a client may name an action it saw before the
        // widget was disabled; any other name goes to Qt's handling.
        if (mPressable && actionName == pressAction() && widget()->isEnabled()) {
            press();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

protected:
    // Each subclass runs its control's click().
    virtual void press() = 0;

    // The widget's own accessible name when it has one, else the given text.
    QString nameOr(const QString& text) const
    {
        const QString own = widget()->accessibleName();
        return own.isEmpty() ? text : own;
    }

private:
    bool mPressable;
};

class GraphicButtonAccessible : public PressableAccessible
{
public:
    explicit GraphicButtonAccessible(GraphicButton* button)
        : PressableAccessible(button, QAccessible::Button, true)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // Leading and trailing blanks of the caption are dropped from the name.
            return nameOr(button()->Caption().trimmed());
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        // Read from the button at every query, so the default and pressed states follow the button
        // as it changes.
        QAccessible::State s = QAccessibleWidget::state();
        s.defaultButton = button()->isDefault();
        s.pressed = button()->isDown();
        return s;
    }

protected:
    void press() override { button()->click(); }

private:
    GraphicButton* button() const { return static_cast<GraphicButton*>(widget()); }
};

class picCloseAccessible : public PressableAccessible
{
public:
    explicit picCloseAccessible(picClose* pic)
        : PressableAccessible(pic,
                              pic->isCloseButton() ? QAccessible::Button : QAccessible::Graphic,
                              pic->isCloseButton())
    {
    }

    // The role follows the name, which a window may give after the control was described.
    QAccessible::Role role() const override
    {
        return pic()->isCloseButton() ? QAccessible::Button : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            return nameOr(pic()->text());
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        // A mere graphic lists no actions at all, not even Qt's focus actions.
        return pic()->isCloseButton() ? PressableAccessible::actionNames() : QStringList();
    }

protected:
    void press() override
    {
        // Checked again because the picture may stop being the close button after it was
        // described.
        if (pic()->isCloseButton()) {
            pic()->click();
        }
    }

private:
    picClose* pic() const { return static_cast<picClose*>(widget()); }
};

class LinkLabelAccessible : public PressableAccessible
{
public:
    explicit LinkLabelAccessible(LinkLabel* link)
        : PressableAccessible(link, QAccessible::Link, true)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            return nameOr(link()->text());
        }
        return QAccessibleWidget::text(t);
    }

protected:
    void press() override { link()->click(); }

private:
    LinkLabel* link() const { return static_cast<LinkLabel*>(widget()); }
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    // Qt asks for each class of the object's hierarchy, most derived first.
    if (className == QLatin1String("GraphicButton")) {
        // Qt owns the interfaces returned here; the static casts rely on className naming a class
        // of the object's hierarchy.
        return new GraphicButtonAccessible(static_cast<GraphicButton*>(object));
    }
    if (className == QLatin1String("picClose")) {
        return new picCloseAccessible(static_cast<picClose*>(object));
    }
    if (className == QLatin1String("LinkLabel")) {
        return new LinkLabelAccessible(static_cast<LinkLabel*>(object));
    }
    // Asked last, after every class of a window's own (the balloon is a notification).
    if (className == QLatin1String("QWidget") && object->isWidgetType() &&
        static_cast<QWidget*>(object)->isWindow() &&
        object->property(ChromeAccessible::WindowProperty).toBool()) {
        // Only a top-level widget marked by DescribeWindow becomes a dialog; for anything else,
        // null lets Qt use its own description.
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
    }
    return nullptr;
}

} // namespace

namespace ChromeAccessible
{

void Install()
{
    // A function-local static runs its initialiser once, so repeated calls register the factory
    // only once.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void DescribeWindow(QWidget* window)
{
    Install();
    // A window that is already marked needs nothing more, so describing it twice is harmless.
    if (window->property(WindowProperty).toBool()) {
        return;
    }
    // The mark goes on first, so the next query reaches the factory's window case.
    window->setProperty(WindowProperty, true);
    // An interface made before the mark (a control's news during construction asks for its
    // window) would keep the plain widget's role.
    if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(window);
        known && known->role() != QAccessible::Dialog &&
        known->role() != QAccessible::Notification) {
        // Dropping the cached interface makes Qt build a new one through the factory on the next
        // query; one that is already a dialog or a notification is kept.
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
    }
}

} // namespace ChromeAccessible
