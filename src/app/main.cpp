// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clsProgram.h"
#include "app/mdlCmdLine.h"
#include "app/mdlDisplay.h"
#include "base/mdlApp.h"
#include "windows/frmSettings.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const mdlCmdLine::Outcome commandLine = mdlCmdLine::Parse(arguments);
    if (!commandLine.run) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.error.toLocal8Bit().constData(), stderr);
        return commandLine.exitCode;
    }
    mdlCmdLine::ApplyLogging(commandLine.verbose);
    // Before the application object: it loads its platform plug-in when it is built.
    mdlDisplay::ChoosePlatform(arguments);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zaft"));
    QApplication::setApplicationVersion(QStringLiteral(ZAFT_VERSION));
    // Desktops match the program's windows with its desktop entry (icon, name) by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zaft.Zaft"));
    // Zaft lives in the notification area; hiding its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    clsProgram program;
    // Before start-up: a logout that comes while Zaft starts must still end it through its
    // exit path (the handler runs on the event loop, once start-up has returned).
    mdlApp::InstallTerminationHandler([&program] { program.Window().ManualExit(); });
    program.Start();
    return QApplication::exec();
}
