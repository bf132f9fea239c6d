#include "app/mdlApp.h"
#include "windows/frmSettings.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zaft"));
    QApplication::setApplicationVersion(QStringLiteral(ZAFT_VERSION));
    // Zaft lives in the notification area; hiding its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    frmSettings settings;
    settings.Form_Load();
    mdlApp::InstallTerminationHandler([&settings] { settings.ManualExit(); });
    return QApplication::exec();
}
