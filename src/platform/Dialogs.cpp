// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Dialogs.h"

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QTextStream>

namespace Dialogs
{
namespace
{

// Out-of-process tests run the real program with ZAFT_DIALOG_LOG set: every box is then
// written to that file instead of being shown, and answered with its default (OK, No,
// an empty input), so a test can read what the user would have seen.
class LogHandler : public Handler
{
public:
    explicit LogHandler(QString path) : m_path(std::move(path)) {}
    Answer msgBox(QWidget*, const QString& text, Icon icon, Buttons buttons,
                  const QString& title) override
    {
        write(QStringLiteral("msgbox|%1|%2|%3").arg(iconName(icon), title, text));
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
    QString inputBox(QWidget*, const QString& prompt, const QString& title, const QString&) override
    {
        write(QStringLiteral("inputbox|%1|%2").arg(title, prompt));
        return {};
    }

private:
    static QString iconName(Icon icon)
    {
        switch (icon) {
        case Icon::Critical:
            return QStringLiteral("critical");
        case Icon::Question:
            return QStringLiteral("question");
        case Icon::Information:
            return QStringLiteral("information");
        case Icon::None:
            break;
        }
        return QStringLiteral("none");
    }
    void write(const QString& line)
    {
        QFile f(m_path);
        if (f.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream(&f) << line << '\n';
        }
    }
    QString m_path;
};

Handler* testHandler = nullptr;

// A box of a window belongs to it: Qt makes it transient for the owner's window and centres
// it over that window when it opens. A window manager keeps a transient above its owner, but
// only within the owner's layer, so the box of a stay-on-top window is put on top as well.
void Own(QDialog& box, QWidget* owner)
{
    QWidget* window = owner ? owner->window() : nullptr;
    if (!window) {
        // A box of no window (news of the engine, of a balloon's mail) opens above our own
        // stay-on-top windows when one shows (settings, Waiting mail, a balloon): beneath them
        // it went unseen, and, being modal, left them all refusing every click.
        const QWidgetList shown = QApplication::topLevelWidgets();
        for (const QWidget* w : shown) {
            if (w != &box && w->isVisible() &&
                w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
                box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
                break;
            }
        }
        return;
    }
    box.setParent(window, box.windowFlags());
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
}

Handler* activeHandler()
{
    if (testHandler) {
        return testHandler;
    }
    static LogHandler* logHandler = [] {
        const QString path = qEnvironmentVariable("ZAFT_DIALOG_LOG");
        return path.isEmpty() ? nullptr : new LogHandler(path);
    }();
    return logHandler;
}

} // namespace

void setHandler(Handler* handler)
{
    testHandler = handler;
}

Answer MsgBox(QWidget* owner, const QString& text, Icon icon, Buttons buttons, const QString& title)
{
    if (Handler* h = activeHandler()) {
        return h->msgBox(owner, text, icon, buttons, title);
    }
    QMessageBox box;
    Own(box, owner);
    box.setWindowTitle(title);
    box.setText(text);
    switch (icon) {
    case Icon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Answer::Ok;
}

QString InputBox(QWidget* owner, const QString& prompt, const QString& title,
                 const QString& defaultText)
{
    if (Handler* h = activeHandler()) {
        return h->inputBox(owner, prompt, title, defaultText);
    }
    QInputDialog box;
    Own(box, owner);
    box.setInputMode(QInputDialog::TextInput);
    box.setWindowTitle(title);
    box.setLabelText(prompt);
    box.setTextValue(defaultText);
    return box.exec() == QDialog::Accepted ? box.textValue() : QString();
}

} // namespace Dialogs
