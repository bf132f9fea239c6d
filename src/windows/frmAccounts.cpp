// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/frmAccounts.h"

#include "chrome/ChromeArt.h"
#include "chrome/FocusFrame.h"
#include "chrome/GraphicButton.h"
#include "chrome/RoundedCorners.h"
#include "chrome/TitleBand.h"
#include "chrome/Twips.h"
#include "chrome/WindowKeys.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QSpinBox>

// Log category for the info lines written when a client setup or undo runs, an import is offered
// or an account test ends.
Q_LOGGING_CATEGORY(lcAccountsWnd, "zaft.accounts.window")

namespace
{

// The window's design size in twips.
constexpr int WidthTwips = 10800;
constexpr int HeightTwips = 9000;
// The form's columns and rows.
constexpr int LabelLeft = 3120;
constexpr int FieldLeft = 5880;
// Fields run from FieldLeft to 240 twips short of the right edge: 10800 - 240 - 5880 = 4680 twips
// wide, unless a row passes its own width.
constexpr int FieldWidth = WidthTwips - 240 - FieldLeft;
constexpr int FirstRow = 1140;
// Form row n starts at FirstRow + n * RowStep, so the ninth row (n = 8) starts at 1140 + 8 * 405 =
// 4380 twips.
constexpr int RowStep = 405;
constexpr int StatusTop = 6060;
// The bottom row of buttons sits 525 twips above the window's lower edge: 9000 - 525 = 8475 twips.
constexpr int BottomTop = HeightTwips - 525;
// Measured in pixels, not twips: the space kept between buttons that LayoutAfterTranslation places
// side by side.
constexpr int GapPixels = 8;

// Converts a Latin-1 label and looks it up through mdlDB::WordOrEmpty. ReDesign falls back to a
// fixed title when the lookup comes back empty, so callers cannot count on a non-empty text.
QString Word(const char* label)
{
    return mdlDB::WordOrEmpty(QString::fromLatin1(label));
}

} // namespace

// Order matters here. The controls must exist before the key bindings and ReDesign use them.
// ReDesign fills the combo boxes before Reload's answer can select an entry in them. Reload only
// starts an asynchronous read of the list, whose answer arrives later.
frmAccounts::frmAccounts(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmAccounts"));
    // Closing destroys the window. The Reload callback also calls deleteLater itself when an offer
    // ends while the window was never shown.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Accounts"));
    setWindowIcon(ChromeArt::appIcon());
    setFixedSize(Twips::toPixels(WidthTwips), Twips::toPixels(HeightTwips));
    Accounts = new StandinAccounts(this);
    BuildControls();

    // Return saves the form, Escape closes.
    WindowKeys::SetDialogButtons(this, cmdSave, cmdClose);

    // The designer's Quit signal closes the window through UnloadMe, the same way cmdClose does.
    fd = new frmDesigner(this);
    fd->setClient(this);
    connect(fd, &frmDesigner::Quit, this, &frmAccounts::UnloadMe);
    lblCaption->setText(windowTitle());
    ReDesign();
    ShowUndo();
    Reload();
}

frmAccounts::~frmAccounts() = default;

// The geometry is in twips, turned into pixels by Twips::rect. Buttons get only their vertical
// position here; LayoutAfterTranslation sets their left edges once the translated captions have
// fixed their widths.
void frmAccounts::BuildControls()
{
    auto label = [this](const char* name, const QString& text, QRect geometry) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        return l;
    };
    // Moves the button to x = 0 only as a placeholder, since its width depends on a caption that
    // is set later.
    auto button = [this](const char* name, int upDown, int top, void (frmAccounts::*click)()) {
        auto* b = new GraphicButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setUpDown(upDown);
        b->move(0, Twips::toPixels(top));
        connect(b, &GraphicButton::Click, this, click);
        return b;
    };
    // Shared by the field lambda, which takes the current value for its top and then advances it.
    // Later rows therefore depend on the order of the field calls below.
    int row = 0;
    // One row of the form: its label on the left, the field beside it.
    auto field = [&](const char* labelName, const QString& text, QWidget* edit, const char* name,
                     int width = FieldWidth) {
        const int top = FirstRow + row * RowStep;
        ++row;
        QLabel* l = label(labelName, text,
                          Twips::rect(LabelLeft, top + 30, FieldLeft - LabelLeft - 90, 255));
        // The edits are created without a parent, so they join the window here.
        edit->setParent(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setGeometry(Twips::rect(FieldLeft, top, width, 330));
        // The buddy lets the label's mnemonic move the focus to its field.
        l->setBuddy(edit);
        return l;
    };

    // TitleBand builds the logo, the caption and the close picture of the custom title band; the
    // window keeps pointers to all three.
    const TitleBand band = TitleBand::Place(this, QRect(600, 75, 8000, 270));
    picLogo = band.picLogo;
    lblCaption = band.lblCaption;
    picClose = band.picClose;

    RoundedCorners = new ::RoundedCorners(this);
    // A frame drawn from 720 twips down, with a 120-twip margin on each side.
    RoundedCorners->setGeometry(Twips::rect(120, 720, WidthTwips - 240, HeightTwips - 840));

    lblList =
        label("lblList", QStringLiteral("Your mail accounts"), Twips::rect(360, 840, 2640, 255));
    lstAccounts = new QListWidget(this);
    lstAccounts->setObjectName(QStringLiteral("lstAccounts"));
    lstAccounts->setGeometry(Twips::rect(240, FirstRow, 2760, 3900));
    lblList->setBuddy(lstAccounts);
    FocusFrame::Install(lstAccounts);
    connect(lstAccounts, &QListWidget::currentRowChanged, this, &frmAccounts::ShowAccount);
    // cmdNew and cmdRemove share the row at 1140 + 4020 = 5160 twips; LayoutAfterTranslation puts
    // cmdRemove beside cmdNew. cmdImport gets the row below.
    cmdNew = button("cmdNew", 1, FirstRow + 4020, &frmAccounts::cmdNew_Click);
    cmdRemove = button("cmdRemove", 1, FirstRow + 4020, &frmAccounts::cmdRemove_Click);
    cmdImport = button("cmdImport", 1, FirstRow + 4440, &frmAccounts::cmdImport_Click);
    ImportMenu = new QMenu(this);

    txtName = new QLineEdit;
    lblName = field("lblName", QStringLiteral("Name"), txtName, "txtName");
    txtAddresses = new QLineEdit;
    txtAddresses->setPlaceholderText(QStringLiteral("ann@example.org, ann.lee@example.org"));
    lblAddresses =
        field("lblAddresses", QStringLiteral("Sender addresses"), txtAddresses, "txtAddresses");
    txtServer = new QLineEdit;
    txtServer->setPlaceholderText(QStringLiteral("smtp.example.org"));
    lblServer = field("lblServer", QStringLiteral("Outgoing server"), txtServer, "txtServer");
    txtPort = new QSpinBox;
    // Zero is the minimum, so the spin box shows the special text that FillChoices sets instead of
    // the number 0.
    txtPort->setRange(0, 65535);
    // The port field is narrower than the rest: 1500 twips instead of FieldWidth.
    lblPort = field("lblPort", QStringLiteral("Port"), txtPort, "txtPort", 1500);
    cmbSecurity = new QComboBox;
    lblSecurity = field("lblSecurity", QStringLiteral("Security"), cmbSecurity, "cmbSecurity");
    txtUser = new QLineEdit;
    lblUser = field("lblUser", QStringLiteral("User name"), txtUser, "txtUser");
    txtPassword = new QLineEdit;
    txtPassword->setEchoMode(QLineEdit::Password);
    lblPassword = field("lblPassword", QStringLiteral("Password"), txtPassword, "txtPassword");
    txtPasswordCommand = new QLineEdit;
    txtPasswordCommand->setPlaceholderText(QStringLiteral("pass show mail/ann"));
    lblPasswordCommand = field("lblPasswordCommand", QStringLiteral("Password command"),
                               txtPasswordCommand, "txtPasswordCommand");
    cmbAuth = new QComboBox;
    lblAuth = field("lblAuth", QStringLiteral("Sign in with"), cmbAuth, "cmbAuth");
    chkDefault = new QCheckBox(QStringLiteral("Default account"), this);
    chkDefault->setObjectName(QStringLiteral("chkDefault"));
    // The check box takes the row after the sign-in row and has no label of its own, so the row
    // counter is advanced by hand.
    chkDefault->setGeometry(Twips::rect(FieldLeft, FirstRow + row * RowStep, FieldWidth, 330));
    ++row;
    // Same row as cmdNew and cmdRemove, but LayoutAfterTranslation starts this pair at FieldLeft,
    // under the fields.
    cmdSave = button("cmdSave", 0, FirstRow + 4020, &frmAccounts::cmdSave_Click);
    cmdTest = button("cmdTest", 1, FirstRow + 4020, &frmAccounts::cmdTest_Click);

    // What the last action found; a pin to trust is offered below it.
    lblStatus = label("lblStatus", QString(), Twips::rect(360, StatusTop, WidthTwips - 720, 1380));
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // cmdTrust, cmdSetUp and cmdUndoSetUp share the row at 6060 + 1440 = 7500 twips and start
    // hidden. PlaceActions packs the visible ones from the left.
    cmdTrust = button("cmdTrust", 1, StatusTop + 1440, &frmAccounts::cmdTrust_Click);
    cmdTrust->hide();
    cmdSetUp = button("cmdSetUp", 1, StatusTop + 1440, &frmAccounts::cmdSetUp_Click);
    cmdSetUp->hide();
    cmdUndoSetUp = button("cmdUndoSetUp", 1, StatusTop + 1440, &frmAccounts::cmdUndoSetUp_Click);
    cmdUndoSetUp->hide();

    lblStorage = label("lblStorage", QString(), Twips::rect(360, BottomTop - 120, 7000, 540));
    lblStorage->setWordWrap(true);
    lblStorage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The storage note is drawn at 90% of the label's normal font size.
    QFont small = lblStorage->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    lblStorage->setFont(small);
    cmdClose = button("cmdClose", 1, BottomTop, &frmAccounts::UnloadMe);
    // cmdNotNow shares the bottom row with cmdClose and is shown only while an import is offered.
    cmdNotNow = button("cmdNotNow", 1, BottomTop, &frmAccounts::cmdNotNow_Click);
    cmdNotNow->hide();

    // Typing in these fields re-checks whether Save and Test may be enabled. The password command,
    // the port and the combo boxes are not connected, so changing them alone does not re-run
    // UpdateButtons.
    for (QLineEdit* e : {txtName, txtAddresses, txtServer, txtUser, txtPassword}) {
        connect(e, &QLineEdit::textChanged, this, &frmAccounts::UpdateButtons);
    }
}

// Rebuilds both combo boxes in the current language and keeps the selection by its data value.
// When the saved value is not found, findData gives -1 and max(0, ...) selects the first entry. On
// the first fill there is no current data, so the boxes start on "starttls" and "password".
void frmAccounts::FillChoices()
{
    const QString security = cmbSecurity->currentData().toString();
    cmbSecurity->clear();
    cmbSecurity->addItem(Word("AccSecStartTls"), QStringLiteral("starttls"));
    cmbSecurity->addItem(Word("AccSecTls"), QStringLiteral("tls"));
    cmbSecurity->addItem(Word("AccSecNone"), QStringLiteral("none"));
    cmbSecurity->setCurrentIndex(std::max(0, cmbSecurity->findData(security)));
    const QString auth = cmbAuth->currentData().toString();
    cmbAuth->clear();
    cmbAuth->addItem(Word("AccAuthPassword"), QStringLiteral("password"));
    cmbAuth->addItem(Word("AccAuthXOAuth2"), QStringLiteral("xoauth2"));
    cmbAuth->addItem(Word("AccAuthOAuthBearer"), QStringLiteral("oauthbearer"));
    cmbAuth->setCurrentIndex(std::max(0, cmbAuth->findData(auth)));
    // QSpinBox shows this text in place of the minimum value, which is 0.
    txtPort->setSpecialValueText(Word("AccPortUsual"));
}

// Runs from the constructor and again on each LanguageChange. It also rebuilds the captions that
// insert a program name, because those are not plain translated texts.
void frmAccounts::ReDesign()
{
    mdlLang::TranslateForm(this);
    setWindowTitle(mdlDB::WordOrEmpty(QStringLiteral("frmAccounts")));
    // Falls back to the fixed title when the word list has no entry for the window.
    if (windowTitle().isEmpty()) {
        setWindowTitle(QStringLiteral("Accounts"));
    }
    FillChoices();
    cmdSetUp->setCaption(Word("frmAccountsCmdSetUp").arg(MailImport::ProgramName(mSetUp.program)));
    cmdUndoSetUp->setCaption(Word("frmAccountsCmdUndoSetUp").arg(MailImport::ProgramName(mUndo)));
    // The hint that an empty password keeps the stored one only makes sense for an account that
    // already exists.
    txtPassword->setPlaceholderText(mNew ? QString() : Word("AccPwdUnchanged"));
    // Host names, addresses and commands read left to right in every language.
    for (QWidget* w : std::initializer_list<QWidget*>{txtAddresses, txtServer, txtUser,
                                                      txtPasswordCommand, txtPort}) {
        w->setLayoutDirection(Qt::LeftToRight);
    }
    // Must follow the text changes, because new captions change button widths and therefore the
    // button positions.
    LayoutAfterTranslation();
    lstAccounts->setAccessibleName(lblList->text());
    for (GraphicButton* b : {cmdNew, cmdRemove, cmdImport}) {
        b->setAccessibleDescription(lblList->text());
    }
    txtPasswordCommand->setAccessibleDescription(Word("AccCommandHint"));
    chkDefault->setAccessibleDescription(lblList->text());
    picLogo->setAccessibleName(Dialogs::AppTitle);
    ShowStorage();
    // Tab order follows the new positions.
    WindowKeys::OrderTabs(this);
}

// Lays out the buttons from their current widths. mdlLang::SetLeft is given every left edge. For
// example, cmdNew starts at 240 twips and cmdRemove starts at that point plus cmdNew's width plus
// 8 pixels.
void frmAccounts::LayoutAfterTranslation()
{
    int x = Twips::toPixels(240);
    for (GraphicButton* b : {cmdNew, cmdRemove}) {
        mdlLang::SetLeft(b, x);
        x += b->width() + GapPixels;
    }
    // cmdImport is on the row below cmdNew, so it starts at the same left edge.
    mdlLang::SetLeft(cmdImport, Twips::toPixels(240));
    x = Twips::toPixels(FieldLeft);
    for (GraphicButton* b : {cmdSave, cmdTest}) {
        mdlLang::SetLeft(b, x);
        x += b->width() + GapPixels;
    }
    PlaceActions();
    // The right-hand buttons are placed from the window's right edge, less 240 twips. The storage
    // note then shrinks so that it ends GapPixels before cmdClose, or before cmdNotNow when that
    // button is shown.
    const int right = width() - Twips::toPixels(240);
    mdlLang::SetLeft(cmdClose, right - cmdClose->width());
    int storageRight = right - cmdClose->width() - GapPixels;
    if (!cmdNotNow->isHidden()) {
        mdlLang::SetLeft(cmdNotNow, storageRight - cmdNotNow->width());
        storageRight -= cmdNotNow->width() + GapPixels;
    }
    lblStorage->resize(storageRight - Twips::toPixels(360), lblStorage->height());
    mdlLang::SetLeft(lblStorage, Twips::toPixels(360));
    mdlLang::SetLeft(lblStatus, Twips::toPixels(360));
    mdlLang::SetLeft(lblList, Twips::toPixels(360));
}

// Hidden buttons are still positioned but do not advance x. The visible ones therefore sit next to
// each other with no hole left by a hidden button.
void frmAccounts::PlaceActions()
{
    int x = Twips::toPixels(360);
    for (GraphicButton* b : {cmdTrust, cmdSetUp, cmdUndoSetUp}) {
        mdlLang::SetLeft(b, x);
        if (!b->isHidden()) {
            x += b->width() + GapPixels;
        }
    }
    WindowKeys::OrderTabs(this);
}

// Thunderbird is checked before git, and the first program with a backup becomes the target of the
// undo. When neither has one, mUndo keeps its previous value and the button is only hidden.
void frmAccounts::ShowUndo()
{
    bool any = false;
    for (MailImport::Program p : {MailImport::Program::Thunderbird, MailImport::Program::Git}) {
        if (ClientSetup::HasBackup(SetUpFolder, p)) {
            mUndo = p;
            any = true;
            break;
        }
    }
    cmdUndoSetUp->setCaption(Word("frmAccountsCmdUndoSetUp").arg(MailImport::ProgramName(mUndo)));
    cmdUndoSetUp->setVisible(any);
    PlaceActions();
}

void frmAccounts::cmdSetUp_Click()
{
    // The button is enabled only by UpdateButtons, which requires no request in flight and a saved
    // account for the imported server. A click that reaches this slot without that returns without
    // effect.
    if (!cmdSetUp->isEnabled()) {
        return;
    }
    const QString name = MailImport::ProgramName(mSetUp.program);
    ClientSetup::Bridge bridge;
    bridge.port = mBridgePort;
    bridge.fingerprint = mBridgeFingerprint;
    // The bridge's certificate, for git to pin it; the stand-in keeps it in its config folder.
    const QString cert =
        ImportPlaces.configHome + QStringLiteral("/OutlookStandin/bridge-cert.pem");
    // The certificate is passed on only when it exists and ClientSetup::OnlyTheUserCanChange
    // accepts it.
    if (QFileInfo::exists(cert) && ClientSetup::OnlyTheUserCanChange(cert)) {
        bridge.certFile = cert;
    }
    // Not running now (another program may hold its port), the bridge still has the
    // certificate it made at its first start: Thunderbird is told to accept that one only,
    // so that whoever answers on the port meanwhile is refused, not offered to the user's
    // trust at the first send.
    if (bridge.fingerprint.isEmpty() && !bridge.certFile.isEmpty()) {
        bridge.fingerprint = ClientSetup::CertificateFingerprint(bridge.certFile);
    }
    // Apply is given the same folder that ShowUndo and Undo search for backups.
    const ClientSetup::Result r = ClientSetup::Apply(mSetUp, bridge, SetUpFolder);
    switch (r.outcome) {
    case ClientSetup::Outcome::Done: {
        QString text = Word("SetUpDone").arg(name, bridge.host).arg(bridge.port).arg(r.detail);
        if (mSetUp.program == MailImport::Program::Thunderbird) {
            text += QLatin1Char(' ') + (bridge.fingerprint.isEmpty()
                                            ? Word("SetUpCertThunderbird")
                                            : Word("SetUpCertAccepted").arg(bridge.fingerprint));
        }
        SetStatus(text);
        // After a successful setup the button disappears, so the same setup is not applied twice.
        // The ShowUndo call below then offers the undo.
        cmdSetUp->hide();
        break;
    }
    case ClientSetup::Outcome::Running:
        SetStatus(Word("SetUpRunning").arg(name));
        break;
    // A missing backup during setup is reported the same way as a failure.
    case ClientSetup::Outcome::NoBackup:
    case ClientSetup::Outcome::Failed:
        SetStatus(Word("SetUpFailed").arg(name, r.detail));
        break;
    }
    qCInfo(lcAccountsWnd) << "set up" << name << int(r.outcome);
    // Runs whatever the outcome, since even a failed setup may have left a backup to undo.
    ShowUndo();
}

void frmAccounts::cmdUndoSetUp_Click()
{
    const QString name = MailImport::ProgramName(mUndo);
    // During undo a missing backup counts as undone: there is nothing left to restore.
    const ClientSetup::Result r = ClientSetup::Undo(mUndo, SetUpFolder);
    qCInfo(lcAccountsWnd) << "undo" << name << int(r.outcome);
    switch (r.outcome) {
    case ClientSetup::Outcome::Done:
    case ClientSetup::Outcome::NoBackup:
        SetStatus(Word("SetUpUndone").arg(name));
        break;
    case ClientSetup::Outcome::Running:
        SetStatus(Word("SetUpRunning").arg(name));
        break;
    case ClientSetup::Outcome::Failed:
        SetStatus(Word("SetUpFailed").arg(name, r.detail));
        break;
    }
    ShowUndo();
    // If the undo button has just been hidden, the focus goes to the account list rather than
    // staying on a hidden widget.
    if (cmdUndoSetUp->isVisible()) {
        cmdUndoSetUp->setFocus();
    } else {
        lstAccounts->setFocus();
    }
}

void frmAccounts::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A language switch redraws every text of the open window through ReDesign.
    if (event->type() == QEvent::LanguageChange) {
        ReDesign();
    }
}

bool frmAccounts::Busy() const
{
    return Accounts->Busy();
}

// Asks for the account list asynchronously and rebuilds the list view in the callback. The account
// named by select is chosen when it is present; otherwise the first row is chosen, or none (-1)
// when the list is empty.
void frmAccounts::Reload(const QString& select)
{
    Accounts->List([this, select](bool ok, const QString& error, const QJsonObject& answer) {
        // On failure the form keeps its contents and only the status and buttons change.
        if (!ok) {
            // Without the list it is not known whether an offer is wanted: none is made.
            if (mOffer) {
                mOffer.reset();
                if (!isVisible()) {
                    deleteLater();
                    return;
                }
            }
            SetStatus(Word("AccFailed").arg(error));
            UpdateButtons();
            return;
        }
        mListing = StandinAccounts::ReadListing(answer);
        // Blocking signals stops clear and addItem from calling ShowAccount through
        // currentRowChanged for each change; ShowAccount is called once, explicitly, below.
        const QSignalBlocker quiet(lstAccounts);
        lstAccounts->clear();
        int chosen = mListing.accounts.isEmpty() ? -1 : 0;
        for (int i = 0; i < mListing.accounts.size(); ++i) {
            const StandinAccounts::Account& a = mListing.accounts[i];
            // The name is isolated: in a right-to-left window a Latin name ending in
            // punctuation ("Work (old)") was otherwise written end first.
            QString text = QChar(0x2068) + a.name + QChar(0x2069);
            if (a.isDefault) {
                text += QStringLiteral(" ") + Word("AccDefaultMark");
            }
            lstAccounts->addItem(text);
            if (a.name == select) {
                chosen = i;
            }
        }
        lstAccounts->setCurrentRow(chosen);
        ShowAccount(chosen);
        // An offer set by Offer is settled here, once. With an empty list the import is shown.
        // When accounts exist and the window is hidden, the window is removed. When accounts exist
        // and the window is visible, the offer is simply dropped.
        if (mOffer) {
            const MailImport::Found offer = *mOffer;
            mOffer.reset();
            if (mListing.accounts.isEmpty()) {
                ShowOffer(offer);
            } else if (!isVisible()) {
                // An account exists: nothing to offer, and the user never saw the window.
                deleteLater();
            }
            return;
        }
        // The first words of an empty list say what an account is for.
        if (mListing.accounts.isEmpty() &&
            lblStatus->text() == mdlDB::WordOrEmpty(QStringLiteral("frmAccountsLblStatus"))) {
            SetStatus(Word("AccNone"));
        }
    });
    // Called right after List starts, so the buttons are disabled while the request is in flight.
    UpdateButtons();
}

void frmAccounts::ShowAccount(int row)
{
    // Any row outside the listing, including -1, means a new account with default values.
    mNew = row < 0 || row >= mListing.accounts.size();
    // Cleared so that the IMAP settings of an import are not carried into another account;
    // TakeImport sets them again after this call.
    mImportedImap = {};
    const StandinAccounts::Account a = mNew ? StandinAccounts::Account() : mListing.accounts[row];
    txtName->setText(a.name);
    // The name is fixed for existing accounts because saving, testing, trusting and removing all
    // find the account by its name.
    txtName->setReadOnly(!mNew);
    txtAddresses->setText(a.addresses.join(QStringLiteral(", ")));
    txtServer->setText(a.server);
    txtPort->setValue(a.port);
    cmbSecurity->setCurrentIndex(std::max(0, cmbSecurity->findData(a.security)));
    txtUser->setText(a.user);
    txtPassword->clear();
    txtPassword->setPlaceholderText(mNew ? QString() : Word("AccPwdUnchanged"));
    txtPasswordCommand->setText(a.passwordCommand);
    cmbAuth->setCurrentIndex(std::max(0, cmbAuth->findData(a.auth)));
    // The first account is ticked as the default when the list is empty.
    chkDefault->setChecked(a.isDefault || mListing.accounts.isEmpty());
    // The trust button stays only while the account shown is the one whose test offered the pin.
    if (mOfferedFor != a.name) {
        cmdTrust->hide();
        PlaceActions();
    }
    ShowStorage();
    UpdateButtons();
}

// Builds an account from the form. Addresses are split at commas, and blank pieces are dropped:
// "a@x, , b@x" gives ["a@x", "b@x"].
StandinAccounts::Account frmAccounts::FormAccount() const
{
    StandinAccounts::Account a;
    a.name = txtName->text().trimmed();
    for (const QString& s : txtAddresses->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!s.trimmed().isEmpty()) {
            a.addresses << s.trimmed();
        }
    }
    a.server = txtServer->text().trimmed();
    a.port = txtPort->value();
    a.security = cmbSecurity->currentData().toString();
    a.user = txtUser->text().trimmed();
    a.passwordCommand = txtPasswordCommand->text().trimmed();
    a.auth = cmbAuth->currentData().toString();
    a.isDefault = chkDefault->isChecked();
    // The key trusted before stays trusted while the server is the same; what this window
    // does not show (the IMAP server) is kept as it was, or taken from the import.
    if (mNew) {
        a.imap = mImportedImap;
    } else {
        // Matching is by name. A trusted key is carried over only when the server is unchanged;
        // changing smtp.a to smtp.b leaves trustedKey empty, so the new server's certificate must
        // be trusted again.
        for (const StandinAccounts::Account& old : mListing.accounts) {
            if (old.name == a.name) {
                a.imap = old.imap;
                if (old.server == a.server) {
                    a.trustedKey = old.trustedKey;
                }
            }
        }
    }
    return a;
}

void frmAccounts::ShowStorage()
{
    // Precedence: a password command wins over a password file, which wins over the keyring. The
    // file case is known only from the listing's passwordsInFile for this name.
    const QString name = txtName->text().trimmed();
    QString text;
    if (!txtPasswordCommand->text().trimmed().isEmpty()) {
        text = Word("AccFromCommand");
    } else if (mListing.passwordsInFile.contains(name)) {
        // Said plainly: no keyring answered, so the password lies in a file.
        text = Word("AccInFile").arg(mListing.passwordsFile);
    } else {
        text = Word("AccKeyring");
    }
    lblStorage->setText(text);
    txtPassword->setAccessibleDescription(text);
}

void frmAccounts::SetStatus(const QString& text)
{
    lblStatus->setText(text);
    // The status is also set as the accessible name, so screen readers announce it.
    lblStatus->setAccessibleName(text);
}

void frmAccounts::UpdateButtons()
{
    // Every action button waits for the pending request. Test additionally needs what Save needs,
    // a name and a server.
    const bool idle = !Accounts->Busy();
    cmdNew->setEnabled(idle);
    cmdImport->setEnabled(idle);
    cmdSave->setEnabled(idle && !txtName->text().trimmed().isEmpty() &&
                        !txtServer->text().trimmed().isEmpty());
    cmdRemove->setEnabled(idle && !mNew);
    cmdTest->setEnabled(idle && cmdSave->isEnabled());
    cmdTrust->setEnabled(idle);
    // The program is pointed at the bridge only once the bridge can deliver its mail: an
    // account for the imported server is saved (else its mail would wait for none).
    const bool saved =
        std::any_of(mListing.accounts.cbegin(), mListing.accounts.cend(),
                    [this](const StandinAccounts::Account& a) {
                        return a.server == mSetUp.account.server && a.port == mSetUp.account.port;
                    });
    cmdSetUp->setEnabled(idle && saved);
}

void frmAccounts::SetBridgePort(int port)
{
    // A port of zero or less falls back to 2587.
    mBridgePort = port > 0 ? port : 2587;
}

void frmAccounts::cmdImport_Click()
{
    // The menu is rebuilt on each click from what MailImport::Detect finds in ImportPlaces. Each
    // entry copies its Found into its lambda, so rebuilding the menu does not touch the entries
    // already made.
    const QList<MailImport::Found> found = MailImport::Detect(ImportPlaces);
    ImportMenu->clear();
    if (found.isEmpty()) {
        SetStatus(Word("ImpNone"));
        return;
    }
    for (const MailImport::Found& f : found) {
        const StandinAccounts::Account& a = f.account;
        // An entry reads like "program: server:port (user)"; the port is left out when it is 0 or
        // less, and the user when it is empty.
        QString text = QStringLiteral("%1: %2").arg(MailImport::ProgramName(f.program), a.server);
        if (a.port > 0) {
            text += QStringLiteral(":%1").arg(a.port);
        }
        if (!a.user.isEmpty()) {
            text += QStringLiteral(" (%1)").arg(a.user);
        }
        QAction* action = ImportMenu->addAction(text);
        connect(action, &QAction::triggered, this, [this, f] { TakeImport(f); });
    }
    ImportMenu->setLayoutDirection(layoutDirection());
    // The menu opens just below the import button, in the window's own layout direction.
    ImportMenu->popup(cmdImport->mapToGlobal(QPoint(0, cmdImport->height())));
}

void frmAccounts::TakeImport(const MailImport::Found& found)
{
    // Clears the form first and puts it into new-account mode; this also clears mImportedImap,
    // which is set again below.
    cmdNew_Click();
    StandinAccounts::Account a = found.account;
    // A name not yet taken.
    QString name = a.name;
    // Appends " 2", " 3" and so on until no listed account has the name. With "Work" and "Work 2"
    // taken, the loop ends at "Work 3".
    for (int n = 2; std::any_of(mListing.accounts.cbegin(), mListing.accounts.cend(),
                                [&](const StandinAccounts::Account& o) { return o.name == name; });
         ++n) {
        name = a.name + QStringLiteral(" %1").arg(n);
    }
    txtName->setText(name);
    txtAddresses->setText(a.addresses.join(QStringLiteral(", ")));
    txtServer->setText(a.server);
    txtPort->setValue(a.port);
    cmbSecurity->setCurrentIndex(std::max(0, cmbSecurity->findData(a.security)));
    txtUser->setText(a.user);
    mImportedImap = a.imap;
    // Thunderbird and git can be changed for the user.
    mSetUp = found;
    cmdSetUp->setCaption(Word("frmAccountsCmdSetUp").arg(MailImport::ProgramName(found.program)));
    // The setup button shows only for programs ClientSetup supports. Whether it is enabled is left
    // to UpdateButtons, which waits for a saved account for this server.
    cmdSetUp->setVisible(ClientSetup::Supported(found.program));
    PlaceActions();
    UpdateButtons();
    SetStatus(Word("ImpFilled").arg(MailImport::ProgramName(found.program), found.source) +
              QLatin1Char('\n') +
              mdlDB::WordOrEmpty(MailImport::AdviceLabel(found.program)).arg(mBridgePort));
    txtPassword->setFocus();
}

void frmAccounts::Offer(const MailImport::Found& found)
{
    // If a request is in flight, that request's callback in Reload will see mOffer; otherwise the
    // list is read again so that the offer gets decided.
    mOffer = found;
    // The answer to the constructor's read of the list decides; should it have come already,
    // the list is read again.
    if (!Accounts->Busy()) {
        Reload();
    }
}

void frmAccounts::ShowOffer(const MailImport::Found& found)
{
    // TakeImport's status text is replaced below with the offer's own wording.
    TakeImport(found);
    const StandinAccounts::Account& a = found.account;
    QString where = a.server;
    if (a.port > 0) {
        where += QStringLiteral(":%1").arg(a.port);
    }
    if (!a.user.isEmpty()) {
        where += QStringLiteral(" (%1)").arg(a.user);
    }
    SetStatus(Word("ImpFound").arg(MailImport::ProgramName(found.program), where) +
              QLatin1Char('\n') +
              mdlDB::WordOrEmpty(MailImport::AdviceLabel(found.program)).arg(mBridgePort));
    cmdNotNow->show();
    // Showing cmdNotNow narrows the storage note, so the layout is redone.
    LayoutAfterTranslation();
    qCInfo(lcAccountsWnd) << "offering the import of" << MailImport::ProgramName(found.program);
    // The offer may arrive while the window is hidden, so it is shown, raised and activated here.
    show();
    raise();
    activateWindow();
    txtPassword->setFocus();
}

void frmAccounts::cmdNotNow_Click()
{
    // Listeners are told the offer was declined before the window closes and deletes itself.
    emit NotNow();
    close();
}

void frmAccounts::cmdNew_Click()
{
    // This may already trigger ShowAccount through currentRowChanged. The explicit call below also
    // resets the form when the row was already -1.
    lstAccounts->setCurrentRow(-1);
    ShowAccount(-1);
    SetStatus(QString());
    txtName->setFocus();
}

void frmAccounts::cmdRemove_Click()
{
    // Removal needs an existing account and no request in flight; the user confirms it in a yes/no
    // box.
    if (mNew || Accounts->Busy()) {
        return;
    }
    const QString name = txtName->text().trimmed();
    if (Dialogs::MsgBox(this, Word("AccReqRemove").arg(name), Dialogs::Icon::Question,
                        Dialogs::Buttons::YesNo, cmdRemove->Caption()) != Dialogs::Answer::Yes) {
        return;
    }
    Accounts->Remove(name, [this, name](bool ok, const QString& error, const QJsonObject&) {
        SetStatus(ok ? Word("AccRemoved").arg(name) : Word("AccFailed").arg(error));
        // The list is read again after either outcome, so the view matches the stored accounts.
        Reload();
    });
    UpdateButtons();
}

void frmAccounts::cmdSave_Click()
{
    if (Accounts->Busy()) {
        return;
    }
    const StandinAccounts::Account a = FormAccount();
    // Only a new account can clash with an existing name, because existing names cannot be edited.
    if (mNew) {
        for (const StandinAccounts::Account& old : mListing.accounts) {
            if (old.name == a.name) {
                SetStatus(Word("AccExists").arg(a.name));
                txtName->setFocus();
                return;
            }
        }
    }
    // An empty password for an existing account is sent as typed. The field's hint tells the user
    // this keeps the stored password.
    const QString password = txtPassword->text();
    Accounts->Save(
        a, password, [this, a](bool ok, const QString& error, const QJsonObject& answer) {
            if (!ok) {
                // The form keeps what was typed.
                SetStatus(Word("AccFailed").arg(error));
                UpdateButtons();
                return;
            }
            txtPassword->clear();
            QString text = Word("AccSaved").arg(a.name);
            // When the answer reports that the password went to a file, the saved message also
            // names that file.
            if (answer.value(QStringLiteral("password")).toString() == QLatin1String("file")) {
                text +=
                    QLatin1Char(' ') +
                    Word("AccInFile").arg(answer.value(QStringLiteral("passwordsFile")).toString());
            }
            SetStatus(text);
            // Reloads the list and selects the saved account.
            Reload(a.name);
        });
    UpdateButtons();
}

void frmAccounts::cmdTest_Click()
{
    if (Accounts->Busy()) {
        return;
    }
    // What is in the form is what gets tested: unsaved edits are saved first.
    const StandinAccounts::Account a = FormAccount();
    // The test skips saving only for an existing account with no password typed and with every
    // shown field equal to the listed one. New accounts and typed passwords are always saved
    // first.
    bool same = !mNew && txtPassword->text().isEmpty();
    if (same) {
        same = false;
        for (const StandinAccounts::Account& old : mListing.accounts) {
            if (old.name == a.name) {
                same = old.addresses == a.addresses && old.server == a.server &&
                       old.port == a.port && old.security == a.security && old.user == a.user &&
                       old.passwordCommand == a.passwordCommand && old.auth == a.auth &&
                       old.isDefault == a.isDefault;
            }
        }
    }
    if (same) {
        TestAccount(a.name);
        return;
    }
    const QString password = txtPassword->text();
    Accounts->Save(a, password, [this, a](bool ok, const QString& error, const QJsonObject&) {
        if (!ok) {
            SetStatus(Word("AccFailed").arg(error));
            UpdateButtons();
            return;
        }
        txtPassword->clear();
        // The reload and the test are both started from the save callback, so the test runs on the
        // saved data.
        Reload(a.name);
        TestAccount(a.name);
    });
    UpdateButtons();
}

void frmAccounts::TestAccount(const QString& name)
{
    // Any pin from an earlier test is dropped before the new test, so a stale pin cannot be
    // trusted.
    cmdTrust->hide();
    PlaceActions();
    mOffered.clear();
    mOfferedFor.clear();
    SetStatus(Word("AccTesting").arg(txtServer->text().trimmed()));
    Accounts->Test(name, [this, name](bool ok, const QString& error, const QJsonObject& answer) {
        const QString reply = answer.value(QStringLiteral("reply")).toString();
        if (ok) {
            SetStatus(Word("AccTestOk").arg(reply));
        } else if (answer.value(QStringLiteral("certificateRefused")).toBool() &&
                   !answer.value(QStringLiteral("pin")).toString().isEmpty()) {
            mOffered = answer.value(QStringLiteral("pin")).toString();
            mOfferedFor = name;
            SetStatus(Word("AccUntrusted")
                          .arg(mOffered, answer.value(QStringLiteral("subject")).toString(),
                               answer.value(QStringLiteral("issuer")).toString()));
            cmdTrust->show();
            PlaceActions();
        } else if (answer.value(QStringLiteral("loginRefused")).toBool()) {
            SetStatus(Word("AccLoginRefused").arg(error));
        } else {
            SetStatus(Word("AccTestFailed").arg(error));
        }
        qCInfo(lcAccountsWnd) << "account test of" << name << (ok ? "passed" : "failed");
        UpdateButtons();
    });
    UpdateButtons();
}

void frmAccounts::cmdTrust_Click()
{
    // Acts only when a test has left a pin and no request is pending. The account name and pin are
    // copied before the request goes out.
    if (mOffered.isEmpty() || Accounts->Busy()) {
        return;
    }
    const QString name = mOfferedFor;
    const QString pin = mOffered;
    Accounts->Trust(name, pin, [this, name](bool ok, const QString& error, const QJsonObject&) {
        cmdTrust->hide();
        PlaceActions();
        if (!ok) {
            SetStatus(Word("AccFailed").arg(error));
            UpdateButtons();
            return;
        }
        // Reloads the list so that it shows the stored key, then repeats the test with the key now
        // trusted.
        Reload(name);
        // Proven at once: the test runs again with the key now trusted.
        TestAccount(name);
    });
    UpdateButtons();
}

void frmAccounts::UnloadMe()
{
    // Closing deletes the window, because it sets WA_DeleteOnClose.
    close();
}
