#include "windows/frmSettings.h"

#include "app/mdlApp.h"
#include "data/mdlDB.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

Q_LOGGING_CATEGORY(lcApp, "zaft.app")

frmSettings::frmSettings(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(Dialogs::AppTitle);

    lblCaption = new QLabel(this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblCaption);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &frmSettings::Timer1_Timer);
}

frmSettings::~frmSettings() = default;

void frmSettings::Form_Load()
{
    // A second instance leaves no trace: nothing is created or written before this test.
    if (!mdlApp::TakeInstanceLock()) {
        mdlApp::EndProcess(0);
    }
    try {
        StartUp();
    } catch (const std::exception& e) {
        qCWarning(lcApp) << "start-up failed:" << e.what();
        Dialogs::MsgBox(QStringLiteral("Cannot write Zaft application data, Please contact your "
                                       "system administrator"),
                        Dialogs::Icon::Critical, Dialogs::Buttons::Ok);
        mdlApp::EndProcess(1);
    }
}

void frmSettings::StartUp()
{
    mdlApp::SetDataPaths();
    const bool firstRun = !QFileInfo::exists(mdlApp::DBPath);
    if (firstRun) {
        mdlApp::CopyPristineDatabase(QCoreApplication::applicationDirPath());
    }
    lblCaption->setText(windowTitle());
    ReadAllSettings();
    ChangeActive();
    Timer1->start();
    if (firstRun) {
        show();
    }
    qCInfo(lcApp) << "running; data folder" << mdlApp::AppDataFolder
                  << (firstRun ? "(first run)" : "");
}

void frmSettings::ReadAllSettings()
{
    QSqlQuery settings = mdlDB::ExecuteSQL(mdlDB::Sql::SelectSettings());
    if (!settings.next()) {
        throw mdlDB::DbError("the SETTINGS row is missing");
    }
    mHoldTime = settings.value(QStringLiteral("holdTime")).toInt();
    bLoaded = true;
}

qint32 frmSettings::GetDelayTime() const
{
    return mHoldTime;
}

void frmSettings::ChangeActive()
{
    // The holding engine is created here once it exists in the program.
}

void frmSettings::Timer1_Timer()
{
}

void frmSettings::ManualExit()
{
    mExit_Click();
}

void frmSettings::mExit_Click()
{
    bExiting = true;
    close();
}

void frmSettings::fd_Quit()
{
    close();
}

void frmSettings::Shutdown()
{
    mdlApp::bClosing = true;
    Timer1->stop();
    mdlDB::CloseDB();
}

void frmSettings::closeEvent(QCloseEvent* event)
{
    if (!bExiting) {
        // Every close that is not a requested exit only hides the window.
        event->ignore();
        hide();
        return;
    }
    Shutdown();
    mdlApp::EndProcess(0);
}

void frmSettings::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // The window never sits minimised; the tray icon brings it back.
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
    }
}
