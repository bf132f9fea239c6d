// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

// Message boxes and the one-line input box, behind one seam so that tests can answer them.
// All boxes carry the application's title as caption unless a title is given.
//
// Every box names its owner: the window it speaks for. An owned box is transient for that
// window, opens centred over it and stays on top when the owner does, so a box of one of our
// stay-on-top windows is never hidden behind it. Code without a window (start-up and shutdown
// messages, the engine) passes nullptr: that box stands alone, on top while one of our on-top
// windows is shown, since it blocks them all until answered.
namespace Dialogs
{

enum class Icon { None, Critical, Question, Information };
enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

inline const QString AppTitle = QStringLiteral("Zaft");

Answer MsgBox(QWidget* owner, const QString& text, Icon icon = Icon::None,
              Buttons buttons = Buttons::Ok, const QString& title = AppTitle);
// Returns the typed text; an empty text when the user cancels (as the classic input box does).
QString InputBox(QWidget* owner, const QString& prompt, const QString& title,
                 const QString& defaultText = {});

// Whether a box without an owner reads from the right (the display language's direction);
// a box with an owner takes its owner's.
void SetRightToLeft(bool rtl);

// What a test puts in place of the real boxes.
class Handler
{
public:
    virtual ~Handler() = default;
    virtual Answer msgBox(QWidget* owner, const QString& text, Icon icon, Buttons buttons,
                          const QString& title) = 0;
    virtual QString inputBox(QWidget* owner, const QString& prompt, const QString& title,
                             const QString& defaultText) = 0;
};
// Takes no ownership; nullptr restores the real boxes.
void setHandler(Handler* handler);

} // namespace Dialogs
