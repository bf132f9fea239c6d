// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/mdlAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <stdexcept>

namespace mdlAutostart
{

// Joins the user's configuration folder with autostart/ and the entry name without checking that
// anything exists; SetEnabled makes the folder when it writes.
QString EntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + EntryName;
}

bool IsEnabled()
{
    QFile file(EntryPath());
    // A missing or unreadable entry counts as disabled.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        // Blanks are stripped and case ignored, so "Hidden = TRUE" hides the entry just as
        // "Hidden=true" does.
        const QString line = in.readLine().trimmed().remove(QLatin1Char(' '));
        if (line.compare(QLatin1String("Hidden=true"), Qt::CaseInsensitive) == 0 ||
            line.compare(QLatin1String("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) ==
                0) {
            return false;
        }
    }
    // An entry with neither key counts as enabled, whatever else it holds.
    return true;
}

QString ExecValue(const QString& program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // One reserved character is enough to need quoting: "/usr/bin/zaft" stays as it is, while
    // "/opt/my app/zaft" is wrapped in double quotes.
    bool plain = true;
    for (QChar c : program) {
        plain = plain && !reserved.contains(c);
    }
    QString value;
    if (plain) {
        value = program;
    } else {
        value = QStringLiteral("\"");
        for (QChar c : program) {
            // Inside the quotes these four characters take a backslash, and the doubling below
            // applies to that backslash too: a$b becomes "a\$b" here and "a\\$b" in the file.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
                value += QLatin1Char('\\');
            }
            value += c;
        }
        value += QLatin1Char('"');
    }
    // A string value takes "\\" for a backslash; "%" starts a field code.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

QString EntryText(const QString& program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Zaft\n"
                          "Comment=Hold every outgoing mail for a grace period before it is sent\n"
                          "Exec=%1\n"
                          "Icon=org.zaft.Zaft\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(ExecValue(program));
}

void SetEnabled(bool enabled, const QString& program)
{
    const QString path = EntryPath();
    if (!enabled) {
        // Disabling when no entry exists is not an error.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw std::runtime_error("cannot remove " + path.toStdString());
        }
        return;
    }
    // The result of mkpath is not checked; a folder that cannot be made shows up as the open error
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the entry only on commit, so a failed write leaves the old entry, hidden
    // or not, in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    file.write(EntryText(program).toUtf8());
    if (!file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
}

} // namespace mdlAutostart
