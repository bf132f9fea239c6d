// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QWidget>

class clsHeldMails;
class clsParkedMails;
class OlDeliveries;
class clsWaitingRows;
class GraphicButton;
class QDateTimeEdit;
class QItemSelection;
class QLabel;
class QTreeView;
class RoundedCorners;
class frmDesigner;
class picClose;

// "Waiting mail": every mail Zaft holds, newest first, with its subject, recipients and
// state (counting down, scheduled, taken up again after Zaft was off, on its way), then the
// mails parked in the mail client's Outbox/MailOnHold (since when), and what the user can do
// with the selected mails: send now, hold (park), a new release time or a longer hold, open
// again in the mail client, or delete (to Deleted Items, after a question). A held mail's
// action is a request to the held mails, which the mail's balloon carries out as it does its
// own buttons'; a parked mail's goes to the parked list (sent now, held again until the new
// time, opened, deleted). The list follows both lists' signals as they come.
//
// Modeless, in the chrome's look; it deletes itself when closed.
class frmWaiting : public QWidget
{
    Q_OBJECT
public:
    explicit frmWaiting(clsHeldMails* mails, QWidget* parent = nullptr);
    ~frmWaiting() override;

    // The held mails shown; nullptr once the engine has gone.
    void SetMails(clsHeldMails* mails);
    clsHeldMails* Mails() const;
    // The parked mails shown below the held ones (watched while shown here); nullptr: none.
    void SetParked(clsParkedMails* parked);
    clsParkedMails* Parked() const;
    // Lists the mail client's own waiting mail too (waiting for the server, undeliverable),
    // heard from the stand-in while the window is open.
    void WatchDeliveries();
    OlDeliveries* Deliveries() const;
    // Takes the opener's icon.
    void set_opener(QWidget* op);
    // Texts of the current language, the layout for its direction.
    void ReDesign();
    // Selects the row of that mail and gives the list the keyboard.
    void Select(quint64 id);
    void SelectParked(const QString& entryId);
    // The held mails of the selected rows, top to bottom.
    QList<quint64> SelectedIds() const;
    // The parked mails (entry ids) of the selected rows, top to bottom.
    QStringList SelectedParked() const;
    // The mail client's waiting mails (keys) of the selected rows.
    QStringList SelectedDeliveries() const;
    void SelectDelivery(const QString& key);
    // Selects that row now, or as soon as the list has been read (a window opened just now).
    void ShowDelivery(const QString& key);

    void cmdSendNow_Click();
    void cmdHold_Click();
    void cmdPlus5_Click();
    void cmdPlus60_Click();
    void cmdChangeTime_Click();
    void cmdEdit_Click();
    void cmdDelete_Click();
    void cmdRetry_Click();
    void UnloadMe();

    QLabel* lblCaption = nullptr;
    ::picClose* picLogo = nullptr;
    ::picClose* picClose = nullptr;
    QLabel* lblList = nullptr;
    QTreeView* tvMails = nullptr;
    QLabel* lblEmpty = nullptr;
    GraphicButton* cmdSendNow = nullptr;
    GraphicButton* cmdHold = nullptr;
    GraphicButton* cmdPlus5 = nullptr;
    GraphicButton* cmdPlus60 = nullptr;
    GraphicButton* cmdEdit = nullptr;
    GraphicButton* cmdDelete = nullptr;
    GraphicButton* cmdRetry = nullptr;
    QLabel* lblNewTime = nullptr;
    QDateTimeEdit* dtNewTime = nullptr;
    GraphicButton* cmdChangeTime = nullptr;
    QLabel* lblHint = nullptr;
    GraphicButton* cmdClose = nullptr;
    ::RoundedCorners* RoundedCorners = nullptr;
    frmDesigner* fd = nullptr;
    clsWaitingRows* Rows = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    // Delete in the list is the Delete button.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void LayoutAfterTranslation();
    // The buttons act on selected mails that still count down.
    void UpdateButtons();
    void CurrentChanged();
    void ShowCurrentState();
    void RowsChanged();
    // Runs action on every selected mail; the list keeps the keyboard.
    template <class F> void ForSelected(F&& action);
    template <class F> void ForSelectedParked(F&& action);
    void SelectRow(int row);

    QString mHint; // the hint in the display language, shown while no waiting delivery is chosen
};
