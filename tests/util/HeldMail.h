// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What became of held mails, as the tests and benchmarks that run the real zaft and the real
// stand-in look at it: the store's folders, the hold queue, and the hold delay set beforehand.

#include <QStringList>

class TestHome;

// Subjects of one folder of the running stand-in's store.
QStringList Subjects(const QString& folder);
// The queue rows of a database the running program has open, oldest first.
QStringList QueuedSubjects(const QString& dbPath);
// Sets the hold delay in the user's database (made from the pristine one when missing), as
// the settings window would; Zaft must not be running.
bool SetHoldTime(const TestHome& home, int seconds);
