#pragma once

#include <QWidget>

class QLabel;
class QTimer;

// The start-up window: its load handler is the program's start-up sequence, its unload
// handler the shutdown. It normally stays hidden; closing or minimising only hides it.
class frmSettings : public QWidget {
    Q_OBJECT
public:
    explicit frmSettings(QWidget* parent = nullptr);
    ~frmSettings() override;

    // The start-up sequence. Returns with the program running, or ends the process
    // (second instance: silently; failure: after its message).
    void Form_Load();

    // Makes sure that the holding engine exists and knows its opener.
    void ChangeActive();
    // Exits exactly as the tray menu's Exit does. Never returns.
    void ManualExit();
    void mExit_Click();
    // The window's close button: only hides.
    void fd_Quit();

    // Loads the settings from the database into the window.
    void ReadAllSettings();
    // The hold delay in seconds.
    qint32 GetDelayTime() const;

    // Shutdown steps up to (not including) the end of the process.
    void Shutdown();

    bool bExiting = false;
    bool bChanged = false;
    bool bLoaded = false;
    QTimer* Timer1 = nullptr;
    QLabel* lblCaption = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Timer1_Timer();
    void StartUp();

    qint32 mHoldTime = 0;
};
