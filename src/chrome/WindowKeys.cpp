// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/WindowKeys.h"

#include "chrome/GraphicButton.h"

#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace
{

bool TakesTabFocus(const QWidget* w, const QWidget* window)
{
    const QString name = w->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && w->window() == window &&
           (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// Keys that reach the window because the focused control did not use them.
class DialogKeys : public QObject
{
public:
    DialogKeys(QWidget* window, GraphicButton* defaultButton, QAbstractButton* cancelButton)
        : QObject(window), mDefault(defaultButton), mCancel(cancelButton)
    {
    }

protected:
    // Installed on the window, this sees a key press that reached the window itself, for example
    // one the focused control ignored and Qt passed up to its parent; returning true consumes the
    // key.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad modifier is allowed so that Enter on the numeric keypad counts; any other
        // modifier leaves the key to others.
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) {
            return false;
        }
        QAbstractButton* target = nullptr;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            target = mDefault;
            break;
        case Qt::Key_Escape:
            target = mCancel;
            break;
        default:
            return false;
        }
        // A button that is hidden, disabled or already deleted (the QPointer reads null) leaves
        // the key unconsumed.
        if (!target || !target->isVisible() || !target->isEnabled()) {
            return false;
        }
        // An auto-repeated key is still consumed but does not click again, so holding Return
        // presses the button once.
        if (!key->isAutoRepeat()) {
            target->click();
        }
        return true;
    }

private:
    QPointer<GraphicButton> mDefault;
    QPointer<QAbstractButton> mCancel;
};

} // namespace

namespace WindowKeys
{

QList<QWidget*> OrderTabs(QWidget* window)
{
    QList<QWidget*> controls;
    QList<QWidget*> closing;
    // findChildren searches the whole tree, so controls inside nested containers are included.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!TakesTabFocus(w, window)) {
            continue;
        }
        (w->objectName() == QLatin1String("picClose") ? closing : controls) << w;
    }

    const bool rtl = window->layoutDirection() == Qt::RightToLeft;
    // Positions are mapped into the window's coordinates so that controls in different containers
    // compare on one scale.
    auto place = [window](const QWidget* w) {
        return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    };
    // The stable sort keeps the findChildren order for controls with equal tops.
    std::stable_sort(controls.begin(), controls.end(), [&](const QWidget* a, const QWidget* b) {
        return place(a).top() < place(b).top();
    });
    // Rows: a control joins the row above while its top is within half the height of the
    // row's lowest control (or its own) of the row's top.
    QList<QList<QWidget*>> rows;
    int rowTop = 0;
    int rowMinHeight = 0;
    for (QWidget* w : controls) {
        const QRect r = place(w);
        // Example: a row with top 100 and lowest height 20 takes a control with top 109 and height
        // 30, since 109 < 100 + min(20, 30) / 2 = 110; a control with top 110 starts a new row.
        if (!rows.isEmpty() && r.top() < rowTop + std::min(rowMinHeight, r.height()) / 2) {
            rows.last() << w;
            rowMinHeight = std::min(rowMinHeight, r.height());
            continue;
        }
        rows.append({w});
        rowTop = r.top();
        rowMinHeight = r.height();
    }
    QList<QWidget*> chain;
    for (QList<QWidget*>& row : rows) {
        std::stable_sort(row.begin(), row.end(), [&](const QWidget* a, const QWidget* b) {
            // Right to left, a row runs from the largest right edge down.
            return rtl ? place(a).right() > place(b).right() : place(a).left() < place(b).left();
        });
        chain << row;
    }
    chain << closing;
    // Each call links one neighbour pair, so the order runs through the whole chain.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
    // Where the window starts: Qt would start from the window's place in its focus chain,
    // which reordering does not move.
    if (!chain.isEmpty() && !window->focusWidget()) {
        chain.first()->setFocus();
    }
    return chain;
}

void SetDialogButtons(QWidget* window, GraphicButton* defaultButton, QAbstractButton* cancelButton)
{
    if (defaultButton) {
        defaultButton->setDefault(true);
    }
    // The filter is parented to the window and is deleted with it.
    window->installEventFilter(new DialogKeys(window, defaultButton, cancelButton));
}

} // namespace WindowKeys
