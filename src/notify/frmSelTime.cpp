// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/frmSelTime.h"

#include "chrome/GraphicButton.h"
#include "chrome/RoundedCorners.h"
#include "chrome/TitleBand.h"
#include "chrome/Twips.h"
#include "chrome/WindowKeys.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "notify/frmBaloon.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTableView>
#include <QTimeEdit>

namespace
{
// Design data, twips.
constexpr int PickerLeft = 240;
constexpr int PickerWidth = 3900;
constexpr int CaptionBand = 1875;

// The day names of the calendar's header as the locale gives them: Qt's short names ("Mon")
// where each is one word that fits its column, else the one-letter names. Names of two
// words (Hebrew "יום ב׳", "day 2") leave about as much room between two names as inside
// one, so a row of them reads as one run of words, and at the picker's size they touch.
QCalendarWidget::HorizontalHeaderFormat DayNamesThatFit(const QCalendarWidget* calendar)
{
    const QLocale locale = calendar->locale();
    const QFontMetrics metrics(calendar->font());
    // A column, less the margin an item view keeps on either side of a cell's text.
    const int margin =
        calendar->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, calendar) + 1;
    const int room = calendar->width() / 7 - 2 * margin;
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
        const QString name = locale.dayName(day, QLocale::ShortFormat);
        if (metrics.horizontalAdvance(name) > room || name.contains(QChar::Space) ||
            name.contains(QChar::Nbsp)) {
            return QCalendarWidget::SingleLetterDayNames;
        }
    }
    return QCalendarWidget::ShortDayNames;
}
} // namespace

frmSelTime::frmSelTime(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmSelTime"));
    setWindowTitle(QStringLiteral("Select Time"));
    setFixedSize(Twips::toPixels(QSize(2 * PickerLeft + PickerWidth, 4530)));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    setFont(arial);

    const TitleBand band = TitleBand::Place(this, QRect(600, 100, CaptionBand, 270));
    lblCaption = band.lblCaption;
    picLogo = band.picLogo;
    picClose = band.picClose;

    RoundedCorners = new ::RoundedCorners(this);
    RoundedCorners->setObjectName(QStringLiteral("RoundedCorners"));
    RoundedCorners->setGeometry(Twips::rect(120, 480, 4140, 3930));

    cmdOk = new GraphicButton(this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setUpDown(0);
    cmdOk->setCaption(QStringLiteral("OK"));
    cmdOk->move(Twips::toPixels(QPoint(3165, 3960)));
    cmdCancel = new GraphicButton(this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setUpDown(1);
    cmdCancel->setCaption(QStringLiteral("Cancel"));
    cmdCancel->move(Twips::toPixels(QPoint(PickerLeft, 3960)));

    datePicker = new QCalendarWidget(this);
    datePicker->setObjectName(QStringLiteral("datePicker"));
    datePicker->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    datePicker->setGeometry(Twips::rect(PickerLeft, 600, PickerWidth, 2760));
    timePicker = new QTimeEdit(this);
    timePicker->setObjectName(QStringLiteral("timePicker"));
    timePicker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    timePicker->setGeometry(Twips::rect(PickerLeft, 3450, 1500, 360));

    connect(cmdOk, &GraphicButton::Click, this, &frmSelTime::cmdOk_Click);
    connect(cmdCancel, &GraphicButton::Click, this, &frmSelTime::cmdCancel_Click);

    // The keyboard: calendar, time, Cancel, OK, the close picture (chained by ReDesign, once
    // the controls have their places); Return is OK and Escape Cancel. The calendar's grid
    // uses Return itself (to end an edit it does not have), so Return there is taken first.
    WindowKeys::SetDialogButtons(this, cmdOk, cmdCancel);
    if (auto* grid = datePicker->findChild<QTableView*>()) {
        grid->installEventFilter(this);
    }

    // Load: the designer's look, today and the time of day now.
    fd = new frmDesigner(this);
    fd->setClient(this);
    fd->setToolWindow(true);
    connect(fd, &frmDesigner::Quit, this, &frmSelTime::fd_Quit);
    const QDateTime now = Clock::Now().toLocalTime();
    datePicker->setSelectedDate(now.date());
    timePicker->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    ReDesign();
}

frmSelTime::~frmSelTime() = default;

void frmSelTime::set_opener(frmBaloon* op)
{
    opener = op;
}

void frmSelTime::ReDesign()
{
    setLayoutDirection(mdlLang::IsRTL ? Qt::RightToLeft : Qt::LeftToRight);
    // Month and day names in the display language, not the system's. A new locale may start
    // the week on another day; the calendar then redraws its grid but leaves its highlight on
    // the old cell, which is now a day off, so the chosen day is put back.
    const QDate chosen = datePicker->selectedDate();
    datePicker->setLocale(mdlLang::DisplayLocale);
    datePicker->setSelectedDate(chosen);
    datePicker->setHorizontalHeaderFormat(DayNamesThatFit(datePicker));
    datePicker->setAccessibleName(mdlDB::WordOrEmpty(QStringLiteral("frmSelTimeDatePicker")));
    timePicker->setAccessibleName(mdlDB::WordOrEmpty(QStringLiteral("frmSelTimeTimePicker")));
    const int pickerLeft = Twips::toPixels(PickerLeft);
    const int formWidth = 2 * pickerLeft + datePicker->width();
    setFixedWidth(formWidth);
    // OK mirrors Cancel's margin; the close picture mirrors the logo's.
    const auto lead = [this](const QWidget* w) {
        return layoutDirection() == Qt::RightToLeft ? width() - w->x() - w->width() : w->x();
    };
    mdlLang::SetLeft(cmdOk, formWidth - lead(cmdCancel) - cmdOk->width());
    mdlLang::SetLeft(picClose, formWidth - lead(picLogo) - picClose->width());
    RoundedCorners->resize(2 * (pickerLeft - lead(RoundedCorners)) + datePicker->width(),
                           RoundedCorners->height());
    mdlLang::SetLeft(timePicker, pickerLeft + (datePicker->width() - timePicker->width()) / 2);
    lblCaption->setText(windowTitle());
    LayoutCaption();
    WindowKeys::OrderTabs(this);
}

void frmSelTime::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The display language changed while the window is open.
    if (event->type() == QEvent::LanguageChange) {
        mdlLang::TranslateForm(this);
        ReDesign();
    }
}

bool frmSelTime::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)) {
            if (!key->isAutoRepeat()) {
                cmdOk->click();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmSelTime::LayoutCaption()
{
    const int band = Twips::toPixels(CaptionBand);
    lblCaption->setWordWrap(false);
    lblCaption->adjustSize();
    const bool twoLines = lblCaption->width() > band;
    lblCaption->setWordWrap(twoLines);
    lblCaption->setGeometry(lblCaption->x(), Twips::toPixels(twoLines ? 0 : 100), band,
                            Twips::toPixels(twoLines ? 400 : 200));
    lblCaption->setAlignment(Qt::AlignCenter);
    mdlLang::SetLeft(lblCaption, picLogo->width() + Twips::toPixels(20) +
                                     (layoutDirection() == Qt::RightToLeft
                                          ? width() - picLogo->x() - picLogo->width()
                                          : picLogo->x()));
}

QDateTime frmSelTime::ChosenDateTime() const
{
    return QDateTime(datePicker->selectedDate(), timePicker->time());
}

void frmSelTime::cmdOk_Click()
{
    const QDateTime dt = ChosenDateTime();
    QDateTime now = Clock::Now();
    // Compared to the second: the moment that is now is not in the past.
    now = now.addMSecs(-now.time().msec());
    if (dt < now) {
        Dialogs::MsgBox(this, mdlDB::WordOrEmpty(QStringLiteral("frmSelTimeErr1")),
                        Dialogs::Icon::Critical, Dialogs::Buttons::Ok);
        return;
    }
    if (opener) {
        opener->NotifyDateTime(dt);
    }
    close();
}

void frmSelTime::cmdCancel_Click()
{
    close();
}

void frmSelTime::fd_Quit()
{
    close();
}

void frmSelTime::UnloadMe()
{
    close();
}

void frmSelTime::closeEvent(QCloseEvent* event)
{
    if (mbClose) {
        event->accept();
        return;
    }
    // First close: the balloon is told, the window only hides and waits to be unloaded.
    if (opener) {
        opener->notify_cancel();
    }
    mbClose = true;
    event->ignore();
    hide();
    if (fd) {
        fd->setClient(nullptr);
        fd->deleteLater();
        fd = nullptr;
    }
}
