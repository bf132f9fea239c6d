// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/frmSettings.h"

#include "base/mdlApp.h"
#include "base/mdlAutostart.h"
#include "base/mdlPaths.h"
#include "base/mdlRunning.h"
#include "chrome/ChromeAccessible.h"
#include "chrome/ChromeArt.h"
#include "chrome/FocusFrame.h"
#include "chrome/GraphicButton.h"
#include "chrome/RoundedCorners.h"
#include "chrome/TitleBand.h"
#include "chrome/Twips.h"
#include "chrome/WindowKeys.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/clsSettings.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "data/mdlUpgrade.h"
#include "platform/Dialogs.h"
#include "windows/frmAbout.h"
#include "windows/frmAccounts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

Q_LOGGING_CATEGORY(lcApp, "zaft.app")
// One line per engine tick: how long it kept the event loop, how many balloons it pulsed, and
// how many of them still prepare themselves.
// Off by default (debug); the load benchmark turns it on to read tick durations from outside.

namespace
{

// A delay field's text as a number: the user's locale first, then plain C notation.
std::optional<double> FieldNumber(const QString& text)
{
    bool ok = false;
    double value = QLocale::system().toDouble(text.trimmed(), &ok);
    if (!ok) {
        value = QLocale::c().toDouble(text.trimmed(), &ok);
    }
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Whole seconds of the four fields (days, hours, minutes, seconds), each rounded half to
// even; nullopt when the total does not fit the stored 32-bit value.
std::optional<qint32> DelaySeconds(const QString texts[4])
{
    static constexpr double factors[4] = {86400, 3600, 60, 1};
    double total = 0;
    for (int i = 3; i >= 0; --i) {
        const double value = FieldNumber(texts[i]).value_or(0);
        total += std::nearbyint(value) * factors[i];
    }
    if (total > std::numeric_limits<qint32>::max() || total < 0) {
        return std::nullopt;
    }
    return qint32(total);
}

} // namespace

frmSettings::frmSettings(clsSettings* settings, QWidget* parent) : QWidget(parent)
{
    if (!settings) {
        mOwnSettings = std::make_unique<clsSettings>();
        settings = mOwnSettings.get();
    }
    Settings = settings;
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(Dialogs::AppTitle);
    setWindowIcon(ChromeArt::appIcon());
    BuildControls();
    // A dialog to assistive technology from the start; its designer comes only with the
    // start-up sequence.
    ChromeAccessible::DescribeWindow(this);
    // The keyboard: Tab in reading order, Return saves, Escape cancels.
    WindowKeys::OrderTabs(this);
    WindowKeys::SetDialogButtons(this, cmdSave, cmdCancel);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &frmSettings::Timer1_Timer);
}

frmSettings::~frmSettings() = default;

void frmSettings::BuildControls()
{
    setFixedSize(Twips::toPixels(6615), Twips::toPixels(HeightTwips));

    auto label = [this](const char* name, const QString& text, QRect geometry) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        return l;
    };
    auto line = [this](const char* name, QRect geometry) {
        auto* f = new QFrame(this);
        f->setObjectName(QString::fromLatin1(name));
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        f->setGeometry(geometry);
        return f;
    };
    auto button = [this](const char* name, int upDown, QRect geometry) {
        auto* b = new GraphicButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setUpDown(upDown);
        b->move(geometry.topLeft());
        return b;
    };
    auto picture = [this](const char* name, int index, QPoint at) {
        return ::picClose::Place(this, name, index, at);
    };

    // The title band: logo, caption (pressing it drags the window), close picture.
    const TitleBand band = TitleBand::Place(this, QRect(600, 75, 4800, 270));
    picLogo = band.picLogo;
    lblCaption = band.lblCaption;
    picClose = band.picClose;
    const QFont bold = lblCaption->font();

    // The white frame around the body; the delay title sits in the gap of its top edge.
    RoundedCorners = new ::RoundedCorners(this);
    RoundedCorners->setGeometry(Twips::rect(120, 720, 6615 - 240, HeightTwips - 720 - 120));

    frmDelay =
        label("frmDelay", QStringLiteral("Delay settings"), Twips::rect(600, 600, 2000, 255));
    frmDelay->setFont(bold);
    lblDelay =
        label("lblDelay", QStringLiteral("Delay messeges for"), Twips::rect(360, 960, 5800, 255));
    static const char* const periods[4] = {"days", "hours", "minutes", "seconds"};
    static const char* const initial[4] = {"0", "0", "10", "0"};
    for (int i = 0; i < 4; ++i) {
        const int left = 600 + i * 1440;
        lblPeriod[i] = label(qPrintable(QStringLiteral("lblPeriod_%1").arg(i)),
                             QString::fromLatin1(periods[i]), Twips::rect(left, 1290, 1200, 255));
        txtDelay[i] = new QLineEdit(QString::fromLatin1(initial[i]), this);
        txtDelay[i]->setObjectName(QStringLiteral("txtDelay_%1").arg(i));
        txtDelay[i]->setGeometry(Twips::rect(left, 1560, 1200, 330));
        mDelayTag[i] = QStringLiteral("0");
        connect(txtDelay[i], &QLineEdit::textChanged, this, [this, i] { txtDelay_Change(i); });
        // The unit above a field is its label for assistive technology.
        lblPeriod[i]->setBuddy(txtDelay[i]);
    }

    picTV = picture("picTV", 8, Twips::toPixels(QPoint(180, 1620)));
    picDispLang = picture("picDispLang", 9, Twips::toPixels(QPoint(180, 2250)));
    picExclude = picture("picExclude", 10, Twips::toPixels(QPoint(180, 3630)));

    frmDispLang =
        label("frmDispLang", QStringLiteral("Display language"), Twips::rect(600, 2280, 2400, 255));
    frmDispLang->setFont(bold);
    midLine = line("midLine", Twips::rect(3100, 2400, 3260, 30));
    lblSelLang = label("lblSelLang", QStringLiteral("Select display language"),
                       Twips::rect(240, 2640, 6000, 255));
    cmbLangs = new QComboBox(this);
    cmbLangs->setObjectName(QStringLiteral("cmbLangs"));
    cmbLangs->setGeometry(Twips::rect(240, 2940, 6120, 360));
    connect(cmbLangs, &QComboBox::activated, this, [this] { bChanged = true; });
    lblSelLang->setBuddy(cmbLangs);

    frmExcludeList =
        label("frmExcludeList", QStringLiteral("Exclude list"), Twips::rect(600, 3660, 2400, 255));
    frmExcludeList->setFont(bold);
    midLine2 = line("midLine2", Twips::rect(3100, 3780, 3260, 30));
    lblExcludeList = label("lblExcludeList", QStringLiteral("Recipients list for immidiate send"),
                           Twips::rect(240, 4020, 6000, 255));
    excludeList = new QListWidget(this);
    excludeList->setObjectName(QStringLiteral("excludeList"));
    excludeList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    excludeList->setGeometry(Twips::rect(240, 4320, 4800, 1380));
    connect(excludeList, &QListWidget::itemDoubleClicked, this, [this] { cmdEdit_Click(); });
    lblExcludeList->setBuddy(excludeList);
    // An empty list shows no focus of its own.
    FocusFrame::Install(excludeList);

    chkAutostart = new QCheckBox(QStringLiteral("Start Zaft when I log in"), this);
    chkAutostart->setObjectName(QStringLiteral("chkAutostart"));
    chkAutostart->setGeometry(Twips::rect(240, 5820, 6120, 330));
    connect(chkAutostart, &QCheckBox::toggled, this, [this] { bChanged = true; });

    // The bridge for the user's other mail programs, and where they must send their mail.
    chkBridge = new QCheckBox(QStringLiteral("Hold mail from my mail programs"), this);
    chkBridge->setObjectName(QStringLiteral("chkBridge"));
    chkBridge->setGeometry(Twips::rect(240, 6180, 6120, 330));
    connect(chkBridge, &QCheckBox::toggled, this, [this] { bChanged = true; });
    // Room for the fingerprint of the bridge's certificate: two lines of its own.
    lblBridge = label("lblBridge", QString(), Twips::rect(540, 6510, 5820, 1260));
    lblBridge->setWordWrap(true);
    lblBridge->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // What the user may want to copy into a mail program.
    lblBridge->setTextInteractionFlags(Qt::TextSelectableByMouse);

    cmdAdd = button("cmdAdd", 1, Twips::rect(5280, 4320, 1080, 330));
    cmdEdit = button("cmdEdit", 1, Twips::rect(5280, 4770, 1080, 330));
    cmdRemove = button("cmdRemove", 1, Twips::rect(5280, 5220, 1080, 330));
    cmdSave = button("cmdSave", 0, Twips::rect(3960, HeightTwips - 525, 1080, 330));
    cmdCancel = button("cmdCancel", 1, Twips::rect(5280, HeightTwips - 525, 1080, 330));
    connect(cmdAdd, &GraphicButton::Click, this, &frmSettings::cmdAdd_Click);
    connect(cmdEdit, &GraphicButton::Click, this, &frmSettings::cmdEdit_Click);
    connect(cmdRemove, &GraphicButton::Click, this, &frmSettings::cmdRemove_Click);
    connect(cmdSave, &GraphicButton::Click, this, &frmSettings::cmdSave_Click);
    connect(cmdCancel, &GraphicButton::Click, this, &frmSettings::cmdCancel_Click);
    // Beside the autostart choice, above the bridge: where released mail goes out.
    cmdAccounts = button("cmdAccounts", 1, Twips::rect(5280, 5820, 1080, 330));
    connect(cmdAccounts, &GraphicButton::Click, this, &frmSettings::cmdAccounts_Click);
    cmdWaiting = button("cmdWaiting", 1, Twips::rect(240, HeightTwips - 525, 1080, 330));
    connect(cmdWaiting, &GraphicButton::Click, this, &frmSettings::mWaiting_Click);
    // Show All where no tray menu offers it (and beside the tray's everywhere).
    cmdShowAll = button("cmdShowAll", 1, Twips::rect(2640, HeightTwips - 525, 1080, 330));
    connect(cmdShowAll, &GraphicButton::Click, this, [this] { emit ShowAllWanted(); });

    // The tray menu; never shown as a menu bar.
    mPopupSys = new QMenu(QStringLiteral("mPopupSys"), this);
    mPopupSys->setObjectName(QStringLiteral("mPopupSys"));
    auto item = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, mPopupSys);
        a->setObjectName(QString::fromLatin1(name));
        mPopupSys->addAction(a);
        return a;
    };
    mRestore = item("mRestore", QStringLiteral("Settings"));
    mWaiting = item("mWaiting", QStringLiteral("Waiting mail"));
    mShowAll = item("mShowAll", QStringLiteral("ShowAll"));
    mExit = item("mExit", QStringLiteral("Exit"));
    mAbout = item("mAbout", QStringLiteral("About"));
    mShowAll->setEnabled(false);
    connect(mRestore, &QAction::triggered, this, &frmSettings::mRestore_Click);
    connect(mShowAll, &QAction::triggered, this, &frmSettings::mShowAll_Click);
    connect(mWaiting, &QAction::triggered, this, &frmSettings::mWaiting_Click);
    connect(mExit, &QAction::triggered, this, &frmSettings::mExit_Ask);
    connect(mAbout, &QAction::triggered, this, &frmSettings::mAbout_Click);
}

void frmSettings::Form_Load()
{
    // A second instance leaves no trace: nothing is created or written before this test. It
    // only asks the running instance to show its window, as a launcher click is meant to.
    const mdlApp::InstanceLock lock = mdlApp::TakeInstanceLock();
    if (lock != mdlApp::InstanceLock::Taken) {
        SecondStart(lock);
    }
    try {
        StartUp();
    } catch (const mdlDB::DbLocked&) {
        WaitForDatabase();
    } catch (const std::exception& e) {
        qCWarning(lcApp) << "start-up failed:" << e.what();
        Dialogs::MsgBox(nullptr,
                        QStringLiteral("Cannot write Zaft application data, Please contact your "
                                       "system administrator"),
                        Dialogs::Icon::Critical, Dialogs::Buttons::Ok);
        mdlApp::EndProcess(1);
    }
}

void frmSettings::SecondStart(mdlApp::InstanceLock lock)
{
    if (lock != mdlApp::InstanceLock::HeldForData) {
        if (mdlRunning::ActivateRunning() ||
            !QDBusConnection::sessionBus().isConnected()) {
            // Shown in front; or, with no bus at all, there is nothing to reach it through.
            mdlApp::EndProcess(0);
        }
    }
    // The Zaft that holds the lock cannot be reached from this session: mail sent here would
    // go out unheld while the user believes otherwise. Said plainly, before any dictionary
    // could be read (the database belongs to the other Zaft).
    const QString text =
        lock == mdlApp::InstanceLock::HeldForData
            ? QStringLiteral("Zaft is already running for this user in another session or on "
                             "another computer, and uses its data folder (%1). Mail sent from "
                             "this session is not held by Zaft. Close Zaft there, then start it "
                             "here again.")
                  .arg(QDir::toNativeSeparators(mdlApp::AppDataFolder))
            : QStringLiteral("Zaft is already running for this user, but it cannot be reached "
                             "from this session. Mail sent from this session is not held by "
                             "Zaft. Close the other Zaft, then start it here again.");
    qCWarning(lcApp).noquote() << text;
    Dialogs::MsgBox(nullptr, text, Dialogs::Icon::Critical, Dialogs::Buttons::Ok);
    mdlApp::EndProcess(1);
}

void frmSettings::WaitForDatabase()
{
    // Another program (a backup, a second copy of the file opened elsewhere) holds the file:
    // that is no reason to give up. The open waited a while already; from now on start-up is
    // tried again in the background, and the user knows why nothing is held yet.
    qCWarning(lcApp) << "the database is locked; start-up is tried again in the background";
    auto* retry = new QTimer(this);
    retry->setInterval(2000);
    connect(retry, &QTimer::timeout, this, [this, retry] {
        if (mStarting) {
            return; // a message box of the last try is still open
        }
        try {
            StartUp();
        } catch (const mdlDB::DbLocked&) {
            return;
        } catch (const std::exception& e) {
            qCWarning(lcApp) << "start-up failed:" << e.what();
            Dialogs::MsgBox(nullptr,
                            QStringLiteral("Cannot write Zaft application data, Please contact "
                                           "your system administrator"),
                            Dialogs::Icon::Critical, Dialogs::Buttons::Ok);
            mdlApp::EndProcess(1);
        }
        retry->deleteLater();
    });
    retry->start();
    Dialogs::MsgBox(nullptr,
                    QStringLiteral("Zaft's database (%1) is in use by another program. Zaft "
                                   "keeps trying and starts as soon as it is free; until then, "
                                   "mail you send is not held.")
                        .arg(QDir::toNativeSeparators(mdlApp::DBPath)),
                    Dialogs::Icon::Information, Dialogs::Buttons::Ok);
}

void frmSettings::StartUp()
{
    mStarting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{mStarting};
    mdlApp::SetDataPaths();
    mdlApp::MakePrivateFolder();
    // A start tried again (the file was locked) is still the first run if the first try was.
    if (!mStartTried) {
        mStartTried = true;
        mFirstRun = !QFileInfo::exists(mdlApp::DBPath);
    }
    const bool firstRun = mFirstRun;
    if (firstRun) {
        mdlApp::CopyPristineDatabase(QFileInfo(mdlPaths::PristineDatabase()).absolutePath());
    }
    // Texts of a newer release reach a database made by an older one; the first run speaks
    // the system's language when it is shipped.
    mdlDB::OpenDB();
    mdlUpgrade::UpgradeDictionary(mdlPaths::PristineDatabase());
    if (firstRun) {
        mdlLang::PickSystemLanguage();
        // Zaft is meant to be there whenever the mail client is: it starts at login unless
        // the user unticks the choice.
        try {
            mdlAutostart::SetEnabled(true, QCoreApplication::applicationFilePath());
        } catch (const std::exception& e) {
            qCWarning(lcApp) << "cannot turn on starting at login:" << e.what();
        }
    }
    if (!fd) {
        fd = new frmDesigner(this);
        fd->setClient(this);
        connect(fd, &frmDesigner::Quit, this, &frmSettings::fd_Quit);
    }
    lblCaption->setText(windowTitle());
    ReadAllSettings();
    // A database rebuilt at start is told of in the display language, once start-up is done.
    if (const QString notice = mdlDB::TakeNotice(); !notice.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [notice] {
                Dialogs::MsgBox(nullptr, notice, Dialogs::Icon::Information, Dialogs::Buttons::Ok);
            },
            Qt::QueuedConnection);
    }
    ChangeActive();
    Timer1->start();
    mdlRunning::Serve([this] { Activated(); });
    // Without a notification area the window is the only sign that Zaft runs; but at login
    // the panel's area may come a few seconds after Zaft: the window waits for it first.
    const bool tray = TrayAvailable();
    if (!tray && !firstRun) {
        mWaitingForTray = true;
        mTrayWait = QDeadlineTimer(qint64(TrayWaitSeconds()) * 1000);
        qCInfo(lcApp) << "no notification area yet: waiting up to" << TrayWaitSeconds()
                      << "seconds for one";
    }
    if (firstRun) {
        show();
    }
    // Shown after the settings window, so it comes in front of it.
    OfferAccounts();
    qCInfo(lcApp) << "running; data folder" << mdlApp::AppDataFolder
                  << (firstRun ? "(first run)" : "");
    // Start-up's temporaries are freed by now; once the window's first events are handled,
    // their pages go back to the system instead of staying with an idle process.
    QTimer::singleShot(0, this, &mdlApp::ReturnFreeMemory);
}

void frmSettings::ReadAllSettings()
{
    Settings->Load();
    SetDelayTime(Settings->DelayTime());
    mdlLang::TranslateForm(this);
    LayoutAfterTranslation();
    DescribeControls();

    cmbLangs->clear();
    QSqlQuery langs = mdlDB::ExecuteSQL(mdlDB::Sql::SelectLangs());
    while (langs.next()) {
        const int position = langs.value(QStringLiteral("langId")).toInt() - 1;
        const QString text = langs.value(QStringLiteral("langName")).toString() +
                             QStringLiteral(" - ") +
                             langs.value(QStringLiteral("langEngName")).toString();
        cmbLangs->insertItem(qBound(0, position, cmbLangs->count()), text);
    }
    cmbLangs->setCurrentIndex(mdlLang::DefaultLang - 1);
    // Selecting the language counts as a change, as editing the fields above does: after
    // any load the next Save writes every setting.
    bChanged = true;

    // Every other open window (about, a send-time picker) takes the language at once; the
    // balloons translate themselves again on the engine's next tick (the settings' Loaded).
    QEvent languageChange(QEvent::LanguageChange);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this) {
            QCoreApplication::sendEvent(window, &languageChange);
        }
    }
    bLoaded = true;

    chkAutostart->setChecked(mdlAutostart::IsEnabled());
    chkBridge->setChecked(Settings->HoldBridge());
    ShowBridge(mBridgeState, mBridgePort, mBridgeFingerprint, mBridgeWhy);

    excludeList->clear();
    excludeList->addItems(Settings->ExcludeList());

    Update_Icon();
}

void frmSettings::Update_Icon()
{
    delete TrayIcon;
    // The theme's symbolic icon when the desktop has one of that name, else our own.
    TrayIcon = new QSystemTrayIcon(
        QIcon::fromTheme(QStringLiteral("org.zaft.Zaft-symbolic"), ChromeArt::trayIcon()), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(TrayTipText());
    TrayIcon->setContextMenu(mPopupSys);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, &frmSettings::TrayIcon_Activated);
    // Without a notification area the program simply runs without its icon.
    TrayIcon->show();
}

void frmSettings::TrayIcon_Activated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A single click brings the window forward but does not show a hidden one.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
        break;
    case QSystemTrayIcon::DoubleClick:
        show();
        break;
    case QSystemTrayIcon::Context:
        // Qt pops up the context menu itself; in front, so it closes on a click elsewhere.
        activateWindow();
        break;
    default:
        break;
    }
}

void frmSettings::mRestore_Click()
{
    // Asked for by the user: it stays when a notification area appears.
    mShownForNoTray = false;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void frmSettings::mAbout_Click()
{
    if (!AboutWnd) {
        AboutWnd = new frmAbout(this);
    }
    AboutWnd->show();
    AboutWnd->raise();
    AboutWnd->set_opener(this);
}

void frmSettings::Activated()
{
    // Starting Zaft again brings back every balloon still counting: without a tray (and on
    // Wayland, where a dismissed notice has no other way back) nothing else would.
    emit ShowAllWanted();
    mRestore_Click();
    // Without a notification area a second start is the way to the waiting mail too: it
    // opens in front of the settings window.
    if (!TrayAvailable()) {
        mWaiting_Click();
    }
}

void frmSettings::cmdAccounts_Click()
{
    if (!AccountsWnd) {
        AccountsWnd = new frmAccounts(this);
        AccountsWnd->setWindowIcon(windowIcon());
        AccountsWnd->SetBridgePort(mBridgePort);
        AccountsWnd->SetBridgeFingerprint(mBridgeFingerprint);
    }
    AccountsWnd->show();
    AccountsWnd->raise();
    AccountsWnd->activateWindow();
}

void frmSettings::OfferAccounts()
{
    if (AccountsWnd || !Settings->OfferImport()) {
        return;
    }
    const QList<MailImport::Found> found = MailImport::Detect(ImportPlaces);
    const auto first = std::find_if(found.cbegin(), found.cend(), [](const MailImport::Found& f) {
        return !f.account.server.isEmpty();
    });
    if (first == found.cend()) {
        return;
    }
    AccountsWnd = new frmAccounts(this);
    AccountsWnd->setWindowIcon(windowIcon());
    AccountsWnd->SetBridgePort(mBridgePort);
    AccountsWnd->SetBridgeFingerprint(mBridgeFingerprint);
    AccountsWnd->ImportPlaces = ImportPlaces;
    connect(AccountsWnd, &frmAccounts::NotNow, this, [this] {
        try {
            Settings->SetOfferImport(false);
        } catch (const std::exception& e) {
            qCWarning(lcApp) << "cannot remember \"not now\":" << e.what();
        }
    });
    AccountsWnd->Offer(*first);
}

void frmSettings::mWaiting_Click()
{
    emit WaitingWanted();
}

void frmSettings::mShowAll_Click()
{
    emit ShowAllWanted();
    mShowAll->setEnabled(false);
}

void frmSettings::ShowBridge(qint32 state, quint16 port, const QString& fingerprint,
                             const QString& why)
{
    mBridgeState = state;
    mBridgePort = port;
    mBridgeFingerprint = fingerprint;
    mBridgeWhy = why;
    if (AccountsWnd) {
        AccountsWnd->SetBridgePort(port);
        AccountsWnd->SetBridgeFingerprint(fingerprint);
    }
    // state as clsBridge names it: 0 off, 1 starting, 2 running, 3 waiting to start again.
    QString text;
    switch (state) {
    case 2:
        text = port != 0 ? mdlDB::WordOrEmpty(QStringLiteral("BridgeRunning"))
                               .replace(QStringLiteral("%1"), QString::number(port))
                         : mdlDB::WordOrEmpty(QStringLiteral("BridgeRunningSocket"));
        break;
    case 1:
        text = mdlDB::WordOrEmpty(QStringLiteral("BridgeStarting"));
        break;
    case 3:
        text = mdlDB::WordOrEmpty(QStringLiteral("BridgeWaiting"))
                   .replace(QStringLiteral("%1"), QString(QChar(0x2068)) + why + QChar(0x2069));
        break;
    default:
        text = mdlDB::WordOrEmpty(QStringLiteral("BridgeOff"));
        break;
    }
    // The fingerprint the user compares with what a mail program shows before accepting the
    // bridge's certificate: 32 pairs in two rows of 16, fixed width, left to right in every
    // language.
    if (state == 2 && port != 0 && !fingerprint.isEmpty()) {
        const QString intro = mdlDB::WordOrEmpty(QStringLiteral("BridgeFingerprint"));
        const QString half1 = fingerprint.left(47), half2 = fingerprint.mid(48);
        lblBridge->setTextFormat(Qt::RichText);
        lblBridge->setText(QStringLiteral("<p style=\"margin:0\">%1 %2</p><p dir=\"ltr\" align=\"left\" style=\"margin:0\"><tt>%3<br>%4</tt></p>")
                               .arg(text.toHtmlEscaped(), intro.toHtmlEscaped(), half1, half2));
        text += QLatin1Char(' ') + intro + QLatin1Char(' ') + fingerprint;
    } else {
        lblBridge->setTextFormat(Qt::PlainText);
        lblBridge->setText(text);
    }
    lblBridge->setAccessibleName(text);
    chkBridge->setAccessibleDescription(text);
}

void frmSettings::SetShowAllEnabled(bool enabled)
{
    if (mShowAll) {
        mShowAll->setEnabled(enabled);
    }
}

void frmSettings::LayoutAfterTranslation()
{
    frmDelay->adjustSize();
    mdlLang::SetLeft(frmDelay, Twips::toPixels(600));
    RoundedCorners->setTitleSpace(frmDelay->width() + 30);
    for (auto [title, rule] :
         {std::pair{frmDispLang, midLine}, std::pair{frmExcludeList, midLine2}}) {
        title->adjustSize();
        mdlLang::SetLeft(title, Twips::toPixels(600));
        // The rule runs from just after the title to the right margin.
        const int start = title->width() + Twips::toPixels(700);
        rule->resize(Twips::toPixels(6360) - start, rule->height());
        mdlLang::SetLeft(rule, start);
    }
    mdlLang::SetLeft(lblDelay, Twips::toPixels(360));
    mdlLang::SetLeft(lblSelLang, Twips::toPixels(240));
    mdlLang::SetLeft(lblExcludeList, Twips::toPixels(240));
    mdlLang::SetLeft(cmdWaiting, Twips::toPixels(240));
    mdlLang::SetLeft(cmdShowAll, Twips::toPixels(2640));
    // The accounts button keeps to the right margin however wide its caption; the autostart
    // choice keeps the rest of its row.
    mdlLang::SetLeft(cmdAccounts, Twips::toPixels(6360) - cmdAccounts->width());
    chkAutostart->resize(Twips::toPixels(6360 - 240) - cmdAccounts->width() - 8,
                         chkAutostart->height());
    mdlLang::SetLeft(chkAutostart, Twips::toPixels(240));
    for (int i = 0; i < 4; ++i) {
        lblPeriod[i]->move(txtDelay[i]->x(), lblPeriod[i]->y());
        lblPeriod[i]->resize(txtDelay[i]->width(), lblPeriod[i]->height());
    }
}

void frmSettings::DescribeControls()
{
    // Fields and lists are named by their labels (their buddies); the group's title or prompt
    // describes them, and the group's picture carries its title.
    for (QLineEdit* field : txtDelay) {
        field->setAccessibleDescription(lblDelay->text());
    }
    cmbLangs->setAccessibleDescription(frmDispLang->text());
    // Qt's description of a list does not look for its label.
    excludeList->setAccessibleName(lblExcludeList->text());
    excludeList->setAccessibleDescription(frmExcludeList->text());
    for (GraphicButton* b : {cmdAdd, cmdEdit, cmdRemove}) {
        b->setAccessibleDescription(frmExcludeList->text());
    }
    chkBridge->setAccessibleDescription(lblBridge->accessibleName().isEmpty()
                                            ? lblBridge->text()
                                            : lblBridge->accessibleName());
    picTV->setAccessibleName(frmDelay->text());
    picDispLang->setAccessibleName(frmDispLang->text());
    picExclude->setAccessibleName(frmExcludeList->text());
    picLogo->setAccessibleName(Dialogs::AppTitle);
}

void frmSettings::ReDesign()
{
    if (isVisible()) {
        setLayoutDirection(mdlLang::IsRTL ? Qt::RightToLeft : Qt::LeftToRight);
    }
}

void frmSettings::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (bLoaded) {
        ReDesign();
    }
}

qint32 frmSettings::GetDelayTime() const
{
    QString texts[4];
    for (int i = 0; i < 4; ++i) {
        texts[i] = txtDelay[i]->text();
    }
    return DelaySeconds(texts).value_or(std::numeric_limits<qint32>::max());
}

void frmSettings::SetDelayTime(qint32 seconds)
{
    // Fields are written one by one; the total is only meaningful once all four are.
    mSettingDelay = true;
    const qint32 m = seconds / 60;
    const qint32 h = m / 60;
    txtDelay[3]->setText(QString::number(seconds % 60));
    txtDelay[2]->setText(QString::number(m % 60));
    txtDelay[1]->setText(QString::number(h % 24));
    txtDelay[0]->setText(QString::number(h / 24));
    // A field whose text did not change raised no change event; its tag must still be
    // the text it shows, or a bad entry would be "restored" to something else.
    for (int i = 0; i < 4; ++i) {
        mDelayTag[i] = txtDelay[i]->text();
    }
    mSettingDelay = false;
}

void frmSettings::txtDelay_Change(int index)
{
    QLineEdit* field = txtDelay[index];
    bChanged = true;
    if (field->text().isEmpty()) {
        field->setText(QStringLiteral("0"));
        return; // setText ran this handler again for "0"
    }
    const std::optional<double> value = FieldNumber(field->text());
    QString texts[4];
    for (int i = 0; i < 4; ++i) {
        texts[i] = txtDelay[i]->text();
    }
    // Not a number, a negative one, or a total too large to store: back to the last
    // accepted text.
    if (!value || *value < 0 || (!mSettingDelay && !DelaySeconds(texts))) {
        field->setText(mDelayTag[index]);
        return;
    }
    mDelayTag[index] = field->text();
}

bool frmSettings::IsInExcludeList(const QString& address) const
{
    const QString wanted = address.toUpper();
    for (int i = 0; i < excludeList->count(); ++i) {
        if (excludeList->item(i)->text().toUpper() == wanted) {
            return true;
        }
    }
    return false;
}

void frmSettings::cmdAdd_Click()
{
    const QString answer = Dialogs::InputBox(this, mdlDB::GetWord(QStringLiteral("ReqExclude")),
                                             mdlDB::GetWord(QStringLiteral("frmSettingsCmdAdd")));
    if (!answer.isEmpty() && !IsInExcludeList(answer)) {
        bChanged = true;
        excludeList->addItem(answer);
    }
}

void frmSettings::cmdEdit_Click()
{
    QListWidgetItem* current = excludeList->currentItem();
    if (!current || excludeList->selectedItems().isEmpty()) {
        return;
    }
    const QString answer =
        Dialogs::InputBox(this, mdlDB::GetWord(QStringLiteral("ReqExclude")),
                          mdlDB::GetWord(QStringLiteral("frmSettingsCmdEdit")), current->text());
    if (!answer.isEmpty()) {
        current->setText(answer);
    }
}

void frmSettings::cmdRemove_Click()
{
    if (excludeList->selectedItems().isEmpty()) {
        return;
    }
    if (Dialogs::MsgBox(this, mdlDB::GetWord(QStringLiteral("REQSURE")), Dialogs::Icon::Question,
                        Dialogs::Buttons::YesNo,
                        mdlDB::GetWord(QStringLiteral("frmSettingsCmdRemove"))) !=
        Dialogs::Answer::Yes) {
        return;
    }
    QStringList kept;
    for (int i = 0; i < excludeList->count(); ++i) {
        if (!excludeList->item(i)->isSelected()) {
            kept << excludeList->item(i)->text();
        }
    }
    excludeList->clear();
    excludeList->addItems(kept);
    bChanged = true;
}

void frmSettings::cmdSave_Click()
{
    SaveAllSettings();
}

void frmSettings::cmdCancel_Click()
{
    // A reload that fails would leave the edits in force behind a hidden window: the window
    // stays, with them, under the message.
    if (Reload()) {
        hide();
    }
}

bool frmSettings::Reload()
{
    try {
        ReadAllSettings();
        return true;
    } catch (const mdlDB::DbError& e) {
        qCWarning(lcApp) << "reading the settings failed:" << e.what();
        Dialogs::MsgBox(this, mdlDB::GetWord(QStringLiteral("ErrLoad")), Dialogs::Icon::Critical);
        return false;
    }
}

void frmSettings::WriteSettings()
{
    // The autostart entry first: when it cannot be written, nothing is saved and the user
    // hears why with the other edits still in the window.
    if (chkAutostart->isChecked() != mdlAutostart::IsEnabled()) {
        try {
            mdlAutostart::SetEnabled(chkAutostart->isChecked(),
                                     QCoreApplication::applicationFilePath());
        } catch (const std::runtime_error& e) {
            throw mdlDB::DbError(e.what());
        }
    }
    QStringList exclude;
    for (int i = 0; i < excludeList->count(); ++i) {
        exclude << excludeList->item(i)->text();
    }
    Settings->Save(qint16(cmbLangs->currentIndex() + 1), GetDelayTime(), exclude,
                   chkBridge->isChecked());
}

void frmSettings::SaveAllSettings()
{
    hide();
    if (!bChanged) {
        return;
    }
    bChanged = false;
    try {
        WriteSettings();
    } catch (const mdlDB::DbError& e) {
        // Nothing the user typed is thrown away: the window comes back with the edits.
        // The user reads what happened in the display language; the database's own words
        // are for the log.
        qCWarning(lcApp) << "saving the settings failed:" << e.what();
        bChanged = true;
        show();
        Dialogs::MsgBox(this, SaveFailureText(QString::fromUtf8(e.what())),
                        Dialogs::Icon::Critical);
        return;
    }
    Reload();
}

QString frmSettings::SaveFailureText(const QString& technical)
{
    // SQLite words its two common causes the same way in every version: another program
    // holds the file ("database is locked", "database table is locked") or the file or its
    // folder cannot be written ("attempt to write a readonly database").
    QString cause;
    if (technical.contains(QLatin1String("locked"), Qt::CaseInsensitive) ||
        technical.contains(QLatin1String("busy"), Qt::CaseInsensitive)) {
        cause = QStringLiteral("ErrSaveBusy");
    } else if (technical.contains(QLatin1String("readonly"), Qt::CaseInsensitive) ||
               technical.contains(QLatin1String("read-only"), Qt::CaseInsensitive)) {
        cause = QStringLiteral("ErrSaveReadOnly");
    }
    const QString text = mdlDB::GetWord(QStringLiteral("ErrSave"));
    const QString hint = cause.isEmpty() ? QString() : mdlDB::WordOrEmpty(cause);
    return hint.isEmpty() ? text : text + QStringLiteral("\n\n") + hint;
}

void frmSettings::ChangeActive()
{
    // The engine and its views are made where the program is put together.
    emit HoldingWanted();
}

void frmSettings::Timer1_Timer()
{
    WatchTray();
    emit Timer1Tick();
}

int frmSettings::TrayWaitSeconds()
{
    // ZAFT_TRAY_WAIT (seconds) shortens it for tests of the fallback.
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("ZAFT_TRAY_WAIT", &ok);
    return ok && given >= 0 ? given : 30;
}

void frmSettings::WatchTray()
{
    if (!mWaitingForTray && !mShownForNoTray) {
        return;
    }
    if (TrayAvailable()) {
        // The icon asks the new area for its place again.
        if (TrayIcon) {
            TrayIcon->hide();
            TrayIcon->show();
        }
        if (mShownForNoTray) {
            qCInfo(lcApp) << "a notification area appeared: the icon is there, the window goes";
            hide();
        } else {
            qCInfo(lcApp) << "a notification area appeared";
        }
        mWaitingForTray = false;
        mShownForNoTray = false;
        return;
    }
    if (mWaitingForTray && mTrayWait.hasExpired()) {
        mWaitingForTray = false;
        qCInfo(lcApp) << "no notification area: the settings window is the way to Zaft";
        if (!isVisible()) {
            mShownForNoTray = true;
            show();
        }
    }
}

void frmSettings::SetHoldState(qint32 waiting, bool holding)
{
    if (waiting == mHeldCount && holding == mHolding) {
        return;
    }
    mHeldCount = waiting;
    mHolding = holding;
    if (TrayIcon) {
        TrayIcon->setToolTip(TrayTipText());
    }
}

QString frmSettings::TrayTipText() const
{
    // Held mails are named even while nothing new would be held (the client has gone): they
    // still wait. A dictionary that could not be brought up to date has the old tip.
    const char* label = mHeldCount > 0 ? "TrayTipHolding" : mHolding ? "TrayTipIdle" : "TrayTipOff";
    QString text = mdlDB::WordOrEmpty(QString::fromLatin1(label));
    if (text.isEmpty()) {
        text = mdlDB::GetWord(QStringLiteral("ZaftMenu"));
    }
    // The shell shows at most 63 characters of a tip.
    return text.replace(QStringLiteral("%1"), QString::number(mHeldCount)).left(63);
}

bool frmSettings::ConfirmExit()
{
    if (mHeldCount <= 0) {
        return true;
    }
    QString text = mdlDB::WordOrEmpty(QStringLiteral("ReqExitHeld"));
    if (text.isEmpty()) {
        text = QStringLiteral("Mails held and waiting to be sent: %1. Mail you send from now on "
                              "is not held. Exit Zaft?");
    }
    // The window is usually hidden: the box speaks for the program, not for it.
    return Dialogs::MsgBox(isVisible() ? this : nullptr,
                           text.replace(QStringLiteral("%1"), QString::number(mHeldCount)),
                           Dialogs::Icon::Question,
                           Dialogs::Buttons::YesNo) == Dialogs::Answer::Yes;
}

void frmSettings::mExit_Ask()
{
    if (ConfirmExit()) {
        mExit_Click();
    }
}

void frmSettings::ManualExit()
{
    mExit_Click();
}

void frmSettings::mExit_Click()
{
    // The engine goes first, while bClosing is still false: it lets go of the mail client.
    emit HoldingReleased();
    bExiting = true;
    close();
}

void frmSettings::fd_Quit()
{
    close();
}

void frmSettings::Shutdown()
{
    // The icon goes first, so the user sees at once that Zaft is ending.
    delete TrayIcon;
    TrayIcon = nullptr;
    mdlApp::bClosing = true;
    emit HoldingReleased();
    if (AboutWnd) {
        AboutWnd->UnloadMe();
    }
    Timer1->stop();
    mdlDB::CloseDB();
}

std::function<bool()> frmSettings::TrayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;

QString frmSettings::KeepRunningQuestion()
{
    const QString text = mdlDB::GetWord(QStringLiteral("ReqKeepRunning"));
    // A dictionary that could not be brought up to date lacks the text; the question must
    // still be asked.
    return text.isEmpty() ? QStringLiteral("Keep Zaft running in the background?") : text;
}

void frmSettings::closeEvent(QCloseEvent* event)
{
    if (!bExiting) {
        // With a tray icon a close only hides the window: the icon brings it back. Without
        // one, hiding would leave no sign of Zaft, so the user chooses. The tray is asked now,
        // not at start: it may have gone away since.
        if (TrayAvailable() ||
            Dialogs::MsgBox(this, KeepRunningQuestion(), Dialogs::Icon::Question,
                            Dialogs::Buttons::YesNo) == Dialogs::Answer::Yes) {
            event->ignore();
            hide();
            return;
        }
        // Exit chosen: the exit path's first steps (a nested close() would be refused here).
        emit HoldingReleased();
        bExiting = true;
    }
    Shutdown();
    mdlApp::EndProcess(0);
}

void frmSettings::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // What the shown window and its dialogs allocated and freed stays with the allocator;
    // Zaft now idles until the window is wanted again.
    QTimer::singleShot(0, this, &mdlApp::ReturnFreeMemory);
}

void frmSettings::keyPressEvent(QKeyEvent* event)
{
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    // A text field keeps these keys for its own menu (cut, copy, paste).
    if ((menuKey || shiftF10) && !qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        const QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : this;
        mPopupSys->popup(at->mapToGlobal(at->rect().center()));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmSettings::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Without a notification area a minimised window stays on the task bar, the way back to it.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        TrayAvailable()) {
        // The window never sits minimised; the tray icon brings it back.
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
    }
}
