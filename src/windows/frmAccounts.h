// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ClientSetup.h"
#include "platform/MailImport.h"
#include "platform/StandinAccounts.h"

#include <QWidget>

#include <optional>

class GraphicButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QSpinBox;
class RoundedCorners;
class frmDesigner;
class picClose;

// "Accounts": the mail accounts through which the mail client (the stand-in) delivers what
// Zaft releases. List, add, change, remove and test an account; the password typed once
// goes to the keyring (or, where no keyring answers, to a file only the user can read, and
// the window says so); a server whose certificate does not verify shows its key's pin and
// whose the certificate says it is, and Trust accepts that key without retyping anything.
// The accounts are the stand-in's (StandinAccounts), so its own dialog and command line see
// the same ones.
//
// Modeless, in the chrome's look; it deletes itself when closed.
class frmAccounts : public QWidget
{
    Q_OBJECT
public:
    explicit frmAccounts(QWidget* parent = nullptr);
    ~frmAccounts() override;

    void ReDesign();
    // The list as the stand-in has it now; then selects that account (or the first).
    void Reload(const QString& select = QString());
    // Whether a command of the stand-in is still running.
    bool Busy() const;

    // Where mail programs reach the bridge (the advice after an import names it).
    void SetBridgePort(int port);
    // The fingerprint of the bridge's certificate; empty while it is not known.
    void SetBridgeFingerprint(const QString& fingerprint) { mBridgeFingerprint = fingerprint; }
    // Looks for the outgoing servers of the user's other mail programs and offers them in
    // a menu under the Import button.
    void cmdImport_Click();
    // Puts a found server into the form as a new account, and says what to change in its
    // program to send through Zaft.
    void TakeImport(const MailImport::Found& found);
    // Zaft's own offer at start: the window stays hidden until the stand-in has said its
    // accounts. With none yet, it comes in front with that server filled in as Import fills
    // it, says what was found, and offers "Not now"; with one, it goes without being seen.
    void Offer(const MailImport::Found& found);
    // "Not now": the offer is closed and, through NotNow, not made again.
    void cmdNotNow_Click();

    // For Thunderbird and git, after an import: changes that program to send through the
    // bridge (while it is not running), keeping a backup; Undo gives it back.
    void cmdSetUp_Click();
    void cmdUndoSetUp_Click();

    void cmdNew_Click();
    void cmdRemove_Click();
    void cmdSave_Click();
    void cmdTest_Click();
    void cmdTrust_Click();
    void UnloadMe();

    QLabel* lblCaption = nullptr;
    ::picClose* picLogo = nullptr;
    ::picClose* picClose = nullptr;
    QLabel* lblList = nullptr;
    QListWidget* lstAccounts = nullptr;
    GraphicButton* cmdNew = nullptr;
    GraphicButton* cmdRemove = nullptr;
    GraphicButton* cmdImport = nullptr;
    QMenu* ImportMenu = nullptr;
    MailImport::Places ImportPlaces = MailImport::UserPlaces();
    QLabel* lblName = nullptr;
    QLineEdit* txtName = nullptr;
    QLabel* lblAddresses = nullptr;
    QLineEdit* txtAddresses = nullptr;
    QLabel* lblServer = nullptr;
    QLineEdit* txtServer = nullptr;
    QLabel* lblPort = nullptr;
    QSpinBox* txtPort = nullptr;
    QLabel* lblSecurity = nullptr;
    QComboBox* cmbSecurity = nullptr;
    QLabel* lblUser = nullptr;
    QLineEdit* txtUser = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLabel* lblPasswordCommand = nullptr;
    QLineEdit* txtPasswordCommand = nullptr;
    QLabel* lblAuth = nullptr;
    QComboBox* cmbAuth = nullptr;
    QCheckBox* chkDefault = nullptr;
    GraphicButton* cmdSave = nullptr;
    GraphicButton* cmdTest = nullptr;
    QLabel* lblStatus = nullptr;
    GraphicButton* cmdTrust = nullptr;
    GraphicButton* cmdSetUp = nullptr;
    GraphicButton* cmdUndoSetUp = nullptr;
    // Where the backups of a set-up program are kept (Zaft's config folder).
    QString SetUpFolder = ClientSetup::BackupFolder();
    QLabel* lblStorage = nullptr;
    GraphicButton* cmdNotNow = nullptr;
    GraphicButton* cmdClose = nullptr;
    ::RoundedCorners* RoundedCorners = nullptr;
    frmDesigner* fd = nullptr;
    StandinAccounts* Accounts = nullptr;

signals:
    // The user declined Zaft's offer to import (the window closes itself).
    void NotNow();

protected:
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void LayoutAfterTranslation();
    void FillChoices();
    void ShowAccount(int row);
    StandinAccounts::Account FormAccount() const;
    void ShowStorage();
    void SetStatus(const QString& text);
    void UpdateButtons();
    // Tests the account of that name; what the server said goes to the status.
    void TestAccount(const QString& name);
    // The Trust, Set up and Undo buttons that are shown, side by side below the status.
    void PlaceActions();
    // Shows Undo for the first program with a backup (also one set up before a restart).
    void ShowUndo();
    // Shows the offer once the list is known to be empty.
    void ShowOffer(const MailImport::Found& found);

    StandinAccounts::Listing mListing;
    QString mOffered;          // the pin Trust would accept, for mOfferedFor
    QString mOfferedFor;       // the account it was offered for
    bool mNew = true;          // the form holds an account not yet saved
    QJsonObject mImportedImap; // the IMAP server that came with an imported new account
    MailImport::Found mSetUp;  // what Set up would change
    std::optional<MailImport::Found> mOffer; // offered at start, until the list is read
    MailImport::Program mUndo = MailImport::Program::Thunderbird; // what Undo gives back
    int mBridgePort = 2587;
    QString mBridgeFingerprint;
};
