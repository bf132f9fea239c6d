// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The programs that want the mail client's sends, as a desktop mail client keeps its add-ins:
// each registers once, by a file in the client's configuration folder
// ($XDG_CONFIG_HOME/OutlookStandin/subscribers/) whose first line is the well-known bus name
// the program owns while it runs. The client, when it starts, waits a short while for every
// registered program that is running to attach before it lets the first send go, so that a
// client started to send at once (`Outlook.exe --compose ... --send`) does not send before
// the program that holds mail has attached. A registered program that is not running costs
// nothing. Zaft registers itself at start; the stand-in reads the list.
namespace OlSubscribers
{

QString Folder();

// Registers the program owning busName; a registration already in place is left alone.
// False (with why) when the file cannot be written.
bool Register(const QString& busName, QString* why = nullptr);

// The bus names of the registered programs (unreadable or empty files are skipped).
QStringList Registered();

} // namespace OlSubscribers
