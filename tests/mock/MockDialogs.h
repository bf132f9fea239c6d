// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Dialogs.h"

#include <QStringList>

// Answers message and input boxes for a test and records what was asked.
class MockDialogs : public Dialogs::Handler
{
public:
    MockDialogs() { Dialogs::setHandler(this); }
    ~MockDialogs() override { Dialogs::setHandler(nullptr); }

    Dialogs::Answer nextAnswer = Dialogs::Answer::Ok;
    QString nextInput;
    QStringList asked; // "title|text" per box, in order

    Dialogs::Answer msgBox(const QString& text, Dialogs::Icon, Dialogs::Buttons,
                           const QString& title) override
    {
        asked << title + QLatin1Char('|') + text;
        return nextAnswer;
    }
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override
    {
        asked << title + QLatin1Char('|') + prompt + QLatin1Char('|') + defaultText;
        return nextInput;
    }
};
