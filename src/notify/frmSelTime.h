// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class QCalendarWidget;
class QLabel;
class QTimeEdit;
class GraphicButton;
class RoundedCorners;
class frmBaloon;
class frmDesigner;
class picClose;

// The small window in which the user picks the delivery date and time of one held mail.
// It answers the balloon that opened it only: NotifyDateTime with a valid choice, and
// notify_cancel whenever it closes (after a choice too). A moment in the past is refused
// with a message and the window stays open.
//
// Its first close only hides it and marks it closed; the balloon then disposes of it with
// UnloadMe.
class frmSelTime : public QWidget
{
    Q_OBJECT
public:
    explicit frmSelTime(QWidget* parent = nullptr);
    ~frmSelTime() override;

    void set_opener(frmBaloon* op);
    // Lays the window out for the current language.
    void ReDesign();
    // Closed once already (by OK, Cancel or the close button).
    bool bClose() const { return mbClose; }
    // Unloads the window for good once it has been closed.
    void UnloadMe();
    void fd_Quit();

    void cmdOk_Click();
    void cmdCancel_Click();
    // The date of the calendar joined with the time of day of the time control.
    QDateTime ChosenDateTime() const;

    QLabel* lblCaption = nullptr;
    ::RoundedCorners* RoundedCorners = nullptr;
    GraphicButton* cmdOk = nullptr;
    GraphicButton* cmdCancel = nullptr;
    QCalendarWidget* datePicker = nullptr;
    QTimeEdit* timePicker = nullptr;
    ::picClose* picLogo = nullptr;
    ::picClose* picClose = nullptr;
    frmDesigner* fd = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    // A change of the display language lays the open window out again in the new language.
    void changeEvent(QEvent* event) override;
    // Return in the calendar's grid is OK, as everywhere else in the window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The caption band beside the logo: one line, or two when the text is long.
    void LayoutCaption();

    QPointer<frmBaloon> opener;
    bool mbClose = false;
};
