// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mdlCmdLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

// Set by the install rules: the user guides' folder relative to the program's.
#ifndef ZAFT_REL_DOCDIR
#define ZAFT_REL_DOCDIR "../share/doc/zaft"
#endif

namespace mdlCmdLine
{

namespace
{

// Where the user guides are, for --help: installed beside the program's tree, else (a build
// folder) in the source tree's docs folder. Read before the application object exists, so
// the program's folder comes from the kernel.
QString GuidesFolder()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!program.isEmpty()) {
        const QString installed = QDir::cleanPath(QFileInfo(program).absolutePath() +
                                                  QStringLiteral("/" ZAFT_REL_DOCDIR));
        if (QFileInfo::exists(installed + QStringLiteral("/mail-clients.md"))) {
            return installed;
        }
    }
    return QStringLiteral("docs (in Zaft's source)");
}

} // namespace

Outcome Parse(const QStringList& arguments)
{
    const QString name =
        arguments.isEmpty() ? QStringLiteral("zaft") : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    // "-verbose" is the long option misspelt, not the short options v, e, r, b...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Holds every outgoing mail for a grace period before it is sent.\n"
                       "Zaft lives in the notification area; see zaft(1).\n"
                       "User guides, in %1:\n"
                       "  mail-clients.md  Thunderbird and other mail programs held by Zaft\n"
                       "  delivery.md      sending through your own mail server\n"
                       "  standin.md       the Outlook stand-in, Zaft's mail client")
            .arg(GuidesFolder()));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"), QStringLiteral("Also log debug messages (categories zaft.*)."));
    // Qt's own choice of windowing platform; the application object reads it.
    const QCommandLineOption platform(QStringLiteral("platform"),
                                      QStringLiteral("Use this windowing platform (xcb, wayland)."),
                                      QStringLiteral("name"));
    parser.addOptions({help, version, verbose, platform});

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
