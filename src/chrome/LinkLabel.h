// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

// A label that is a link: the link colour, underlined, a pointing hand over it, and a control
// of its own. It takes the keyboard focus (the chrome's focus frame around its text); a left
// press, Space, Return or click() raise Click once; assistive technology sees a link named by
// its text, with a press action.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // Presses the link as the user does.
    void click();

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
