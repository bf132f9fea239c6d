// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Dialogs.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

// Answers message and input boxes for a test and records what was asked, and of whom.
class MockDialogs : public Dialogs::Handler
{
public:
    MockDialogs() { Dialogs::setHandler(this); }
    ~MockDialogs() override { Dialogs::setHandler(nullptr); }

    Dialogs::Answer nextAnswer = Dialogs::Answer::Ok;
    QString nextInput;
    QStringList asked; // "title|text" per box, in order
    QList<QPointer<QWidget>> owners; // the owner given with each box, in the same order

    Dialogs::Answer msgBox(QWidget* owner, const QString& text, Dialogs::Icon, Dialogs::Buttons,
                           const QString& title) override
    {
        asked << title + QLatin1Char('|') + text;
        owners << owner;
        return nextAnswer;
    }
    QString inputBox(QWidget* owner, const QString& prompt, const QString& title,
                     const QString& defaultText) override
    {
        asked << title + QLatin1Char('|') + prompt + QLatin1Char('|') + defaultText;
        owners << owner;
        return nextInput;
    }
};
