// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private home for one test: its own XDG data and config folders, runtime folder (where the
// single-instance lock lives) and dialog log, so that nothing leaks between tests or into
// the developer's own Zaft data.
class TestHome
{
public:
    TestHome();

    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    // XDG_CONFIG_HOME: where the autostart entry goes.
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString autostartEntry() const
    {
        return configHome() + QStringLiteral("/autostart/org.zaft.Zaft.desktop");
    }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/run"); }
    QString dialogLog() const { return m_dir.path() + QStringLiteral("/dialogs.log"); }
    QString zaftFolder() const { return dataHome() + QStringLiteral("/Zaft"); }
    QString dbPath() const { return zaftFolder() + QStringLiteral("/data77.mdb"); }

    // Points this process's XDG variables at the home (for in-process start-up tests).
    void applyToThisProcess() const;
    // The environment for a program started by the test.
    QProcessEnvironment environment() const;
    // Everything the program showed in message boxes, one line per box.
    QString dialogs() const;

    // Starts the program (default: the built zaft) and waits until it reports that it is
    // running. Returns false if it ended or did not report within the time limit.
    bool startZaft(QProcess& process, const QString& program = {}) const;

    static QString builtZaft();
    static QString pristineDb();

private:
    QTemporaryDir m_dir;
};
