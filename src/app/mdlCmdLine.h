// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The program's command line: --help, --version and --verbose. It is read before the
// application object exists, so that --help and --version work without a display.
namespace mdlCmdLine
{

struct Outcome {
    // False when the program ends here: after --help or --version (code 0), or after a
    // mistake on the command line (code 2).
    bool run = true;
    int exitCode = 0;
    bool verbose = false;
    // For standard output (help, version) and for standard error (the mistake).
    QString output;
    QString error;
};

// arguments as main() got them, the program's name first.
Outcome Parse(const QStringList& arguments);

// Debug messages of Zaft's own categories (zaft.*) are off unless verbose; verbose ones name
// their category. QT_LOGGING_RULES and QT_MESSAGE_PATTERN still have the last word.
void ApplyLogging(bool verbose);

} // namespace mdlCmdLine
