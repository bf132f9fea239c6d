// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mdlCmdLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

namespace mdlCmdLine
{

Outcome Parse(const QStringList& arguments)
{
    const QString name =
        arguments.isEmpty() ? QStringLiteral("zaft") : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    // "-verbose" is the long option misspelt, not the short options v, e, r, b...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Holds every outgoing mail for a grace period before it is sent.\n"
                       "Zaft lives in the notification area; see zaft(1)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"), QStringLiteral("Also log debug messages (categories zaft.*)."));
    parser.addOptions({help, version, verbose});

    Outcome outcome;
    auto mistake = [&](const QString& what) {
        outcome.run = false;
        outcome.exitCode = 2;
        outcome.error =
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(name, what);
        return outcome;
    };
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            return mistake(QStringLiteral("unknown option '%1'").arg(unknown.first()));
        }
        return mistake(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return mistake(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    }
    if (parser.isSet(help)) {
        outcome.run = false;
        QString text = parser.helpText();
        // The parser names the program only once an application object exists.
        const qsizetype usage = text.indexOf(QLatin1String("Usage: "));
        if (usage >= 0) {
            const qsizetype end = text.indexOf(QLatin1Char(' '), usage + 7);
            text.replace(usage + 7, end - usage - 7, name);
        }
        outcome.output = text;
        return outcome;
    }
    if (parser.isSet(version)) {
        outcome.run = false;
        outcome.output = QStringLiteral("%1 %2\n").arg(name, QStringLiteral(ZAFT_VERSION));
        return outcome;
    }
    outcome.verbose = parser.isSet(verbose);
    return outcome;
}

void ApplyLogging(bool verbose)
{
    QLoggingCategory::setFilterRules(verbose ? QStringLiteral("zaft.*.debug=true")
                                             : QStringLiteral("zaft.*.debug=false"));
    if (verbose) {
        qSetMessagePattern(QStringLiteral("%{time hh:mm:ss.zzz} %{category}: %{message}"));
    }
}

} // namespace mdlCmdLine
