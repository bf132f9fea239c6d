// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/mdlApp.h"
#include "platform/MailImport.h"

#include <QPointer>
#include <QDeadlineTimer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>

class clsSettings;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QAction;
class GraphicButton;
class frmAbout;
class frmAccounts;
class RoundedCorners;
class frmDesigner;
class picClose;
class QTimer;

// The start-up window and the settings dialog: hold delay, display language, exclude list,
// starting at login. It edits the settings object it is given (its own without one) and
// knows no engine: it asks for one (HoldingWanted), lets it go at exit (HoldingReleased),
// and its timer and the tray's Show All are signals that whoever put the program together
// connects.
// Its load handler is the program's start-up sequence, its unload handler the shutdown.
// It normally stays hidden; closing or minimising only hides it. Without a notification area
// it shows at every start, and closing it asks whether Zaft keeps running in the background.
class frmSettings : public QWidget
{
    Q_OBJECT
public:
    explicit frmSettings(clsSettings* settings = nullptr, QWidget* parent = nullptr);
    ~frmSettings() override;

    // The start-up sequence. Returns with the program running, or ends the process
    // (second instance: after asking the running one to show its window; failure: after its
    // message).
    void Form_Load();

    // Makes sure that the holding engine exists (HoldingWanted).
    void ChangeActive();
    // Exits exactly as the tray menu's Exit does. Never returns.
    void ManualExit();
    void mExit_Click();
    // The window's close button: only hides.
    void fd_Quit();

    // Loads everything from the database into the window and translates it.
    void ReadAllSettings();
    // Hides the window and, if anything changed, writes everything back and reloads.
    void SaveAllSettings();
    // The hold delay in seconds, from the four fields as they stand now.
    qint32 GetDelayTime() const;
    void SetDelayTime(qint32 seconds);
    bool IsInExcludeList(const QString& address) const;
    // The message of a failed save in the display language, with the likely cause when the
    // database's own (English, technical) text names one.
    static QString SaveFailureText(const QString& technical);
    // Re-applies the language-dependent layout.
    void ReDesign();

    void cmdAdd_Click();
    void cmdEdit_Click();
    void cmdRemove_Click();
    void cmdSave_Click();
    void cmdCancel_Click();

    // (Re)creates the notification-area icon with the tooltip of the current language.
    void Update_Icon();
    void TrayIcon_Activated(QSystemTrayIcon::ActivationReason reason);
    void mRestore_Click();
    // A second start asked the running Zaft to show itself: the settings window, and without
    // a notification area the waiting mail as well.
    void Activated();
    void mShowAll_Click();
    void mAbout_Click();
    // The tray menu's and the window's "Waiting mail".
    void mWaiting_Click();
    // "Accounts...": the mail accounts released mail goes out through (one window).
    void cmdAccounts_Click();

    // Whether the desktop has a notification area now. Tests put a fixed answer in its place.
    static std::function<bool()> TrayAvailable;
    // Asked when the window is closed on a desktop without a notification area.
    static QString KeepRunningQuestion();

    // Shutdown steps up to (not including) the end of the process.
    void Shutdown();

    // The settings the window edits; they outlive it.
    clsSettings* Settings = nullptr;

    bool bExiting = false;
    bool bChanged = false;
    bool bLoaded = false;

    QTimer* Timer1 = nullptr;
    QLabel* lblCaption = nullptr;
    QLabel* frmDelay = nullptr;
    QLabel* lblDelay = nullptr;
    QLineEdit* txtDelay[4] = {};
    QLabel* lblPeriod[4] = {};
    QLabel* frmDispLang = nullptr;
    QLabel* lblSelLang = nullptr;
    QFrame* midLine = nullptr;
    QComboBox* cmbLangs = nullptr;
    QLabel* frmExcludeList = nullptr;
    QLabel* lblExcludeList = nullptr;
    QFrame* midLine2 = nullptr;
    QListWidget* excludeList = nullptr;
    // "Start Zaft when I log in": mirrors the entry in the user's autostart folder.
    QCheckBox* chkAutostart = nullptr;
    // "Hold mail from my mail programs" and what they must use (or why the bridge is not
    // running).
    QCheckBox* chkBridge = nullptr;
    QLabel* lblBridge = nullptr;
    GraphicButton* cmdAdd = nullptr;
    GraphicButton* cmdEdit = nullptr;
    GraphicButton* cmdRemove = nullptr;
    GraphicButton* cmdSave = nullptr;
    GraphicButton* cmdCancel = nullptr;
    // Opens the list of waiting mail.
    GraphicButton* cmdWaiting = nullptr;
    GraphicButton* cmdAccounts = nullptr;
    GraphicButton* cmdShowAll = nullptr;
    ::picClose* picLogo = nullptr;
    ::picClose* picTV = nullptr;
    ::picClose* picDispLang = nullptr;
    ::picClose* picExclude = nullptr;
    ::picClose* picClose = nullptr;
    ::RoundedCorners* RoundedCorners = nullptr;
    // The window-style designer: borderless look, dragging, the close picture.
    frmDesigner* fd = nullptr;
    QMenu* mPopupSys = nullptr;
    QAction* mRestore = nullptr;
    QAction* mShowAll = nullptr;
    QAction* mWaiting = nullptr;
    QAction* mExit = nullptr;
    QAction* mAbout = nullptr;
    // The notification-area icon; it exists from the first load of the settings until shutdown.
    QSystemTrayIcon* TrayIcon = nullptr;
    // The about window while it is open.
    QPointer<frmAbout> AboutWnd;
    // The mail accounts window, while it is open.
    QPointer<frmAccounts> AccountsWnd;
    // Where the user's other mail programs keep their settings (a test points elsewhere).
    MailImport::Places ImportPlaces = MailImport::UserPlaces();
    // At start: with a mail program's outgoing server found and the user not having declined
    // before, the Accounts window offers to take it over; it shows itself only while the
    // mail client has no account yet.
    void OfferAccounts();

    // Show All is offered while a balloon counts down, shown or hidden.
    void SetShowAllEnabled(bool enabled);
    // The bridge's state (0 off, 1 starting, 2 running, 3 waiting to start again), its SMTP
    // port, the fingerprint of the certificate it offers and, while it is not running, why.
    void ShowBridge(qint32 state, quint16 port, const QString& fingerprint, const QString& why);

    static constexpr int HeightTwips = 8355;

    // What the holding stands at: how many mails are held (counting down or on their way),
    // and whether a mail sent now would be held (the engine is attached to a mail client).
    // The tray's tooltip says it, and Exit asks before it lets held mails wait.
    void SetHoldState(qint32 waiting, bool holding);
    // The tray's tooltip for the state last set: holding N mails, nothing held, not holding.
    QString TrayTipText() const;
    // The tray's Exit: true when nothing waits, or when the user, told how many mails wait
    // and that mail sent from now on is not held, still wants to exit.
    bool ConfirmExit();
    // The tray's Exit: asks (ConfirmExit), then exits as mExit_Click does.
    void mExit_Ask();

signals:
    // Start-up wants the holding engine now; exit wants it gone (before anything else ends).
    void HoldingWanted();
    void HoldingReleased();
    // Every second from the end of start-up.
    void Timer1Tick();
    // The tray's Show All.
    void ShowAllWanted();
    // The list of waiting mail is wanted in front: from the tray menu, the window's button,
    // or a second start on a desktop without a notification area.
    void WaitingWanted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The Menu key or Shift+F10 opens the tray's menu over the window: where the notification
    // area cannot be reached by keyboard, About and Exit are reached this way.
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Another Zaft holds the lock: shown in front, or the user told why this one cannot run.
    // Never returns.
    [[noreturn]] void SecondStart(mdlApp::InstanceLock lock);
    void BuildControls();
    void StartUp();
    // The database was locked at start: start-up is tried again in the background.
    void WaitForDatabase();
    void Timer1_Timer();
    void txtDelay_Change(int index);
    void LayoutAfterTranslation();
    // Accessible descriptions (and the pictures' names) from the texts the window shows now.
    void DescribeControls();
    // ReadAllSettings after start-up: a database error is reported instead of ending the
    // program. False when the settings could not be read.
    bool Reload();
    // Writes the window's settings in one transaction; throws mdlDB::DbError.
    void WriteSettings();

    std::unique_ptr<clsSettings> mOwnSettings;
    bool mStarting = false;
    qint32 mBridgeState = 0;
    quint16 mBridgePort = 0;
    QString mBridgeFingerprint;
    QString mBridgeWhy;
    bool mStartTried = false;
    bool mFirstRun = false;
    // A panel's notification area often starts a few seconds after the programs of the
    // session: at start the window waits for one (TrayWaitSeconds) before it shows itself
    // instead. Set while that wait runs: when it ends.
    QDeadlineTimer mTrayWait{QDeadlineTimer::Forever};
    bool mWaitingForTray = false;
    // The window is shown only because no notification area came: a later one hides it.
    bool mShownForNoTray = false;
    // Looks, once a second, whether the wait is over or a notification area has appeared.
    void WatchTray();
    static int TrayWaitSeconds();
    // Mails held now, and whether the engine holds the mail client's sends.
    qint32 mHeldCount = 0;
    bool mHolding = false;
    QString mDelayTag[4];
    bool mSettingDelay = false;
};
