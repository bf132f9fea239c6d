// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/frmWaiting.h"

#include "chrome/ChromeArt.h"
#include "chrome/GraphicButton.h"
#include "chrome/RoundedCorners.h"
#include "chrome/TitleBand.h"
#include "chrome/Twips.h"
#include "chrome/WindowKeys.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "outlook/clsHeldMails.h"
#include "outlook/clsParkedMails.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/OlDeliveries.h"
#include "windows/clsWaitingRows.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <memory>

Q_LOGGING_CATEGORY(lcWaiting, "zaft.waiting")

namespace
{

// The time a parked mail, or no mail, is offered: the whole hour two hours on.
QDateTime WholeHourAhead()
{
    const QDateTime now = Clock::Now().toLocalTime();
    return QDateTime(now.date(), QTime(now.time().hour(), 0)).addSecs(2 * 3600);
}

// The window's design size in twips.
constexpr int WidthTwips = 10800;
constexpr int HeightTwips = 7560;
// Rows of the body, in twips from the top.
constexpr int ButtonsTop = 5340;
constexpr int TimeTop = 5850;
constexpr int BottomTop = 6960;
// Between two buttons of a row.
constexpr int GapPixels = 8;

bool Actionable(const clsHeldMails::Mail& mail)
{
    return mail.state == clsHeldMails::Preparing || mail.state == clsHeldMails::Counting;
}

// Draws each cell as a bidi isolate: its text takes the direction of its own first letter.
// A view lays its cells out in the window's direction, and in a right-to-left window a Latin
// subject or address was written with its end first ("?Re: Lunch", "<ann@example.org").
class IsolatedCells : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override
    {
        const QString text = QStyledItemDelegate::displayText(value, locale);
        return text.isEmpty() ? text : QChar(0x2068) + text + QChar(0x2069);
    }
};

} // namespace

frmWaiting::frmWaiting(clsHeldMails* mails, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmWaiting"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Waiting mail"));
    setWindowIcon(ChromeArt::appIcon());
    setFixedSize(Twips::toPixels(WidthTwips), Twips::toPixels(HeightTwips));
    BuildControls();
    SetMails(mails);

    // Return and Escape close; the tab order follows each layout (ReDesign).
    WindowKeys::SetDialogButtons(this, cmdClose, cmdClose);

    fd = new frmDesigner(this);
    fd->setClient(this);
    connect(fd, &frmDesigner::Quit, this, &frmWaiting::UnloadMe);
    lblCaption->setText(windowTitle());
    ReDesign();
    tvMails->setFocus();
}

frmWaiting::~frmWaiting()
{
    if (clsParkedMails* parked = Rows->Parked()) {
        parked->Unwatch();
    }
}

void frmWaiting::SetParked(clsParkedMails* parked)
{
    if (Rows->Parked() == parked) {
        return;
    }
    if (clsParkedMails* old = Rows->Parked()) {
        old->Unwatch();
    }
    Rows->SetParked(parked);
    // Read now, while the window shows them.
    if (parked) {
        parked->Watch();
    }
    RowsChanged();
}

clsParkedMails* frmWaiting::Parked() const
{
    return Rows->Parked();
}

void frmWaiting::WatchDeliveries()
{
    if (Rows->Deliveries()) {
        return;
    }
    auto* deliveries = new OlDeliveries(this);
    Rows->SetDeliveries(deliveries);
    deliveries->Start();
    RowsChanged();
}

OlDeliveries* frmWaiting::Deliveries() const
{
    return Rows->Deliveries();
}

QStringList frmWaiting::SelectedDeliveries() const
{
    QList<int> rows;
    for (const QModelIndex& index : tvMails->selectionModel()->selectedRows()) {
        rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    QStringList keys;
    for (int row : std::as_const(rows)) {
        if (const OlDeliveries::Mail* mail = Rows->DeliveryAt(row)) {
            keys << mail->key;
        }
    }
    return keys;
}

void frmWaiting::SelectDelivery(const QString& key)
{
    SelectRow(Rows->RowOfDelivery(key));
}

void frmWaiting::ShowDelivery(const QString& key)
{
    OlDeliveries* list = Deliveries();
    if (!list || list->RowOf(key) >= 0) {
        SelectDelivery(key);
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(list, &OlDeliveries::refreshed, this, [this, key, once] {
        QObject::disconnect(*once);
        SelectDelivery(key);
    });
}

void frmWaiting::cmdRetry_Click()
{
    if (OlDeliveries* deliveries = Deliveries()) {
        for (const QString& key : SelectedDeliveries()) {
            deliveries->Retry(key);
        }
    }
    tvMails->setFocus();
}

void frmWaiting::BuildControls()
{
    auto label = [this](const char* name, const QString& text, QRect geometry) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        return l;
    };
    auto button = [this](const char* name, int upDown, int top, void (frmWaiting::*click)()) {
        auto* b = new GraphicButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setUpDown(upDown);
        b->move(0, Twips::toPixels(top));
        connect(b, &GraphicButton::Click, this, click);
        return b;
    };

    const TitleBand band = TitleBand::Place(this, QRect(600, 75, 8000, 270));
    picLogo = band.picLogo;
    lblCaption = band.lblCaption;
    picClose = band.picClose;

    RoundedCorners = new ::RoundedCorners(this);
    RoundedCorners->setGeometry(Twips::rect(120, 720, WidthTwips - 240, HeightTwips - 840));

    lblList = label("lblList", QStringLiteral("Mail that Zaft holds, newest first"),
                    Twips::rect(360, 840, WidthTwips - 720, 255));

    Rows = new clsWaitingRows(this);
    tvMails = new QTreeView(this);
    tvMails->setObjectName(QStringLiteral("tvMails"));
    tvMails->setGeometry(Twips::rect(240, 1140, WidthTwips - 480, 4080));
    tvMails->setRootIsDecorated(false);
    tvMails->setItemsExpandable(false);
    // One line per mail: the view lays a thousand rows out without measuring each.
    tvMails->setUniformRowHeights(true);
    tvMails->setAllColumnsShowFocus(true);
    tvMails->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvMails->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvMails->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvMails->setTextElideMode(Qt::ElideRight);
    tvMails->setModel(Rows);
    tvMails->setItemDelegate(new IsolatedCells(tvMails));
    tvMails->header()->setStretchLastSection(true);
    tvMails->header()->setSectionsMovable(false);
    tvMails->setColumnWidth(clsWaitingRows::ColSubject, Twips::toPixels(3000));
    tvMails->setColumnWidth(clsWaitingRows::ColRecipients, Twips::toPixels(2900));
    tvMails->installEventFilter(this);
    lblList->setBuddy(tvMails);
    connect(tvMails->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &frmWaiting::UpdateButtons);
    connect(tvMails->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &frmWaiting::CurrentChanged);
    connect(Rows, &QAbstractItemModel::rowsInserted, this, &frmWaiting::RowsChanged);
    connect(Rows, &QAbstractItemModel::rowsRemoved, this, &frmWaiting::RowsChanged);
    connect(Rows, &QAbstractItemModel::modelReset, this, &frmWaiting::RowsChanged);
    // A mail that sets off on its way takes its buttons with it.
    connect(Rows, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft) {
                if (topLeft.column() == clsWaitingRows::ColSubject) {
                    UpdateButtons();
                    ShowCurrentState();
                }
            });

    // Over the empty list: that nothing waits.
    lblEmpty = label("lblEmpty", QStringLiteral("No mail is waiting."),
                     Twips::rect(480, 2880, WidthTwips - 960, 255));
    lblEmpty->setAlignment(Qt::AlignCenter);

    cmdSendNow = button("cmdSendNow", 0, ButtonsTop, &frmWaiting::cmdSendNow_Click);
    cmdHold = button("cmdHold", 1, ButtonsTop, &frmWaiting::cmdHold_Click);
    cmdPlus5 = button("cmdPlus5", 1, ButtonsTop, &frmWaiting::cmdPlus5_Click);
    cmdPlus60 = button("cmdPlus60", 1, ButtonsTop, &frmWaiting::cmdPlus60_Click);
    cmdEdit = button("cmdEdit", 1, ButtonsTop, &frmWaiting::cmdEdit_Click);
    cmdDelete = button("cmdDelete", 1, ButtonsTop, &frmWaiting::cmdDelete_Click);
    cmdRetry = button("cmdRetry", 1, ButtonsTop, &frmWaiting::cmdRetry_Click);

    lblNewTime = label("lblNewTime", QStringLiteral("New release time:"),
                       Twips::rect(360, TimeTop + 45, 2400, 255));
    dtNewTime = new QDateTimeEdit(this);
    dtNewTime->setObjectName(QStringLiteral("dtNewTime"));
    dtNewTime->setGeometry(Twips::rect(2760, TimeTop, 3000, 330));
    dtNewTime->setCalendarPopup(true);
    dtNewTime->setDateTime(WholeHourAhead());
    lblNewTime->setBuddy(dtNewTime);
    cmdChangeTime = button("cmdChangeTime", 1, TimeTop, &frmWaiting::cmdChangeTime_Click);
    // Return after typing a time applies it, as in any field beside its button, rather than
    // closing the window and losing the time typed.
    dtNewTime->installEventFilter(this);

    lblHint = label("lblHint", QString(), Twips::rect(360, BottomTop - 180, 8400, 600));
    lblHint->setWordWrap(true);
    QFont small = lblHint->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    lblHint->setFont(small);
    cmdClose = button("cmdClose", 0, BottomTop, &frmWaiting::UnloadMe);
}

void frmWaiting::SetMails(clsHeldMails* mails)
{
    Rows->SetMails(mails);
    // The newest mail is chosen, so that the buttons act at once.
    if (Rows->rowCount() > 0) {
        tvMails->setCurrentIndex(Rows->index(0, 0));
    }
    RowsChanged();
}

clsHeldMails* frmWaiting::Mails() const
{
    return Rows->Mails();
}

void frmWaiting::set_opener(QWidget* op)
{
    if (op) {
        setWindowIcon(op->windowIcon());
    }
}

void frmWaiting::ReDesign()
{
    mdlLang::TranslateForm(this);
    // Taken before the rows are translated: their news shows the chosen row's state, which
    // would put the hint of the language before (or none, at the first design) back.
    mHint = lblHint->text();
    setWindowTitle(mdlDB::WordOrEmpty(QStringLiteral("frmWaiting")));
    if (windowTitle().isEmpty()) {
        setWindowTitle(QStringLiteral("Waiting mail"));
    }
    dtNewTime->setLocale(mdlLang::DisplayLocale);
    // Dates and times read left to right in every language; mirrored, their parts would swap.
    dtNewTime->setLayoutDirection(Qt::LeftToRight);
    dtNewTime->setDisplayFormat(mdlLang::DisplayLocale.dateTimeFormat(QLocale::ShortFormat));
    Rows->Retranslate();
    ShowCurrentState();
    LayoutAfterTranslation();
    // For assistive technology: the list is named by its title and described by the hint; the
    // buttons by their captions and the list they act on.
    tvMails->setAccessibleName(lblList->text());
    tvMails->setAccessibleDescription(mHint);
    for (GraphicButton* b :
         {cmdSendNow, cmdHold, cmdPlus5, cmdPlus60, cmdEdit, cmdDelete, cmdRetry}) {
        b->setAccessibleDescription(lblList->text());
    }
    dtNewTime->setAccessibleDescription(cmdChangeTime->Caption());
    picLogo->setAccessibleName(Dialogs::AppTitle);
    // The keyboard: the list first, then the buttons in reading order as they are laid out
    // now (their widths and side follow the language).
    WindowKeys::OrderTabs(this);
}

void frmWaiting::LayoutAfterTranslation()
{
    // Buttons widen with their captions: each row runs from the leading edge, one after the
    // other, in the reading direction.
    int x = Twips::toPixels(240);
    for (GraphicButton* b :
         {cmdSendNow, cmdHold, cmdPlus5, cmdPlus60, cmdEdit, cmdDelete, cmdRetry}) {
        mdlLang::SetLeft(b, x);
        x += b->width() + GapPixels;
    }
    lblNewTime->adjustSize();
    mdlLang::SetLeft(lblNewTime, Twips::toPixels(360));
    x = Twips::toPixels(360) + lblNewTime->width() + GapPixels;
    mdlLang::SetLeft(dtNewTime, x);
    x += dtNewTime->width() + GapPixels;
    mdlLang::SetLeft(cmdChangeTime, x);
    const int right = width() - Twips::toPixels(240);
    mdlLang::SetLeft(cmdClose, right - cmdClose->width());
    lblHint->resize(right - cmdClose->width() - GapPixels - Twips::toPixels(360),
                    lblHint->height());
    mdlLang::SetLeft(lblHint, Twips::toPixels(360));
    mdlLang::SetLeft(lblList, Twips::toPixels(360));
}

void frmWaiting::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ReDesign();
    }
}

bool frmWaiting::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tvMails && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (cmdDelete->isEnabled()) {
            cmdDelete_Click();
        }
        return true;
    }
    if (watched == dtNewTime && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) &&
            cmdChangeTime->isEnabled()) {
            if (!key->isAutoRepeat()) {
                cmdChangeTime->click();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmWaiting::RowsChanged()
{
    const bool empty = Rows->rowCount() == 0;
    ShowCurrentState();
    lblEmpty->setVisible(empty);
    lblEmpty->raise();
    // A list that had nothing chosen chooses its newest mail, so the keys act at once.
    if (!empty && !tvMails->selectionModel()->hasSelection() &&
        !tvMails->currentIndex().isValid()) {
        tvMails->setCurrentIndex(Rows->index(0, 0));
    }
    UpdateButtons();
}

void frmWaiting::ShowCurrentState()
{
    // Why a mail does not go out takes a sentence and the server's words, more than the
    // list's column shows: the chosen one's are read in full where the hint stands.
    const int row = tvMails->currentIndex().row();
    const OlDeliveries::Mail* delivery = Rows->DeliveryAt(row);
    const QString text =
        delivery ? Rows->index(row, clsWaitingRows::ColState).data().toString() : mHint;
    if (lblHint->text() != text) {
        lblHint->setText(text);
        lblHint->setToolTip(
            delivery ? Rows->index(row, clsWaitingRows::ColState).data(Qt::ToolTipRole).toString()
                     : QString());
    }
}

void frmWaiting::CurrentChanged()
{
    ShowCurrentState();
    // The time field offers the current mail's release time to change; for a parked mail, or
    // with nothing to change, a whole hour ahead (not the field's own 1/1/2000).
    const int row = tvMails->currentIndex().row();
    const clsHeldMails::Mail* mail = Rows->MailAt(row);
    if (mail && mail->sendTime.isValid()) {
        dtNewTime->setDateTime(mail->sendTime.toLocalTime());
    } else {
        dtNewTime->setDateTime(WholeHourAhead());
    }
}

QList<quint64> frmWaiting::SelectedIds() const
{
    QList<int> rows;
    for (const QModelIndex& index : tvMails->selectionModel()->selectedRows()) {
        rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    QList<quint64> ids;
    for (int row : std::as_const(rows)) {
        ids << Rows->IdAt(row);
    }
    return ids;
}

QStringList frmWaiting::SelectedParked() const
{
    QList<int> rows;
    for (const QModelIndex& index : tvMails->selectionModel()->selectedRows()) {
        rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    QStringList ids;
    for (int row : std::as_const(rows)) {
        if (const clsParkedMails::Mail* parked = Rows->ParkedAt(row)) {
            ids << parked->entryId;
        }
    }
    return ids;
}

void frmWaiting::UpdateButtons()
{
    bool anyHeld = false;
    if (const clsHeldMails* mails = Mails()) {
        for (quint64 id : SelectedIds()) {
            const clsHeldMails::Mail* mail = mails->Find(id);
            if (mail && Actionable(*mail)) {
                anyHeld = true;
                break;
            }
        }
    }
    // A parked mail's hold has ended: it can be sent, given a time, opened or deleted, not
    // held or held longer.
    const bool anyParked = !SelectedParked().isEmpty();
    // The mail client's own waiting mail: tried again or deleted, nothing else.
    const bool anyDelivery = !SelectedDeliveries().isEmpty();
    cmdRetry->setEnabled(anyDelivery);
    cmdDelete->setEnabled(anyHeld || anyParked || anyDelivery);
    for (QWidget* control : {static_cast<QWidget*>(cmdHold), static_cast<QWidget*>(cmdPlus5),
                             static_cast<QWidget*>(cmdPlus60)}) {
        control->setEnabled(anyHeld);
    }
    for (QWidget* control : {static_cast<QWidget*>(cmdSendNow), static_cast<QWidget*>(cmdEdit),
                             static_cast<QWidget*>(dtNewTime),
                             static_cast<QWidget*>(cmdChangeTime)}) {
        control->setEnabled(anyHeld || anyParked);
    }
}

template <class F> void frmWaiting::ForSelected(F&& action)
{
    clsHeldMails* mails = Mails();
    if (!mails) {
        return;
    }
    // The ids first: a request may change or remove rows under the selection.
    for (quint64 id : SelectedIds()) {
        action(*mails, id);
    }
    UpdateButtons();
    tvMails->setFocus();
}

template <class F> void frmWaiting::ForSelectedParked(F&& action)
{
    clsParkedMails* parked = Parked();
    if (!parked) {
        return;
    }
    for (const QString& entryId : SelectedParked()) {
        action(*parked, entryId);
    }
}

void frmWaiting::cmdSendNow_Click()
{
    // The parked ones first: they become held mails, which moves the rows of the selection.
    const QStringList parked = SelectedParked();
    const QList<quint64> held = SelectedIds();
    if (clsParkedMails* list = Parked()) {
        for (const QString& entryId : parked) {
            list->SendNow(entryId);
        }
    }
    if (clsHeldMails* mails = Mails()) {
        for (quint64 id : held) {
            mails->SendNow(id);
        }
    }
    UpdateButtons();
    tvMails->setFocus();
}

void frmWaiting::cmdHold_Click()
{
    ForSelected([](clsHeldMails& mails, quint64 id) { mails.Hold(id); });
}

void frmWaiting::cmdPlus5_Click()
{
    ForSelected([](clsHeldMails& mails, quint64 id) { mails.Extend(id, 5 * 60); });
}

void frmWaiting::cmdPlus60_Click()
{
    ForSelected([](clsHeldMails& mails, quint64 id) { mails.Extend(id, 60 * 60); });
}

void frmWaiting::cmdChangeTime_Click()
{
    const QDateTime chosen = dtNewTime->dateTime();
    if (chosen <= Clock::Now()) {
        Dialogs::MsgBox(this, mdlDB::WordOrEmpty(QStringLiteral("frmSelTimeErr1")),
                        Dialogs::Icon::Information, Dialogs::Buttons::Ok, windowTitle());
        dtNewTime->setFocus();
        return;
    }
    const QStringList parked = SelectedParked();
    const QList<quint64> held = SelectedIds();
    if (clsParkedMails* list = Parked()) {
        for (const QString& entryId : parked) {
            list->SendAt(entryId, chosen);
        }
    }
    if (clsHeldMails* mails = Mails()) {
        for (quint64 id : held) {
            mails->SetSendTime(id, chosen);
        }
    }
    UpdateButtons();
    tvMails->setFocus();
}

void frmWaiting::cmdEdit_Click()
{
    ForSelectedParked([](clsParkedMails& parked, const QString& entryId) { parked.Edit(entryId); });
    ForSelected([](clsHeldMails& mails, quint64 id) { mails.Edit(id); });
}

void frmWaiting::cmdDelete_Click()
{
    const QList<quint64> ids = SelectedIds();
    const QStringList parked = SelectedParked();
    const QStringList deliveries = SelectedDeliveries();
    if (ids.isEmpty() && parked.isEmpty() && deliveries.isEmpty()) {
        return;
    }
    QString question = mdlDB::WordOrEmpty(QStringLiteral("WaitReqDelete"));
    question.replace(QStringLiteral("%1"),
                     QString::number(ids.size() + parked.size() + deliveries.size()));
    if (Dialogs::MsgBox(this, question, Dialogs::Icon::Question, Dialogs::Buttons::YesNo,
                        cmdDelete->Caption()) != Dialogs::Answer::Yes) {
        tvMails->setFocus();
        return;
    }
    qCInfo(lcWaiting) << "deleting" << ids.size() << "held and" << parked.size()
                      << "parked mails at the user's request";
    if (OlDeliveries* list = Deliveries()) {
        for (const QString& key : deliveries) {
            list->Delete(key);
        }
    }
    ForSelectedParked([](clsParkedMails& list, const QString& entryId) { list.Delete(entryId); });
    ForSelected([](clsHeldMails& mails, quint64 id) { mails.Delete(id); });
}

void frmWaiting::Select(quint64 id)
{
    SelectRow(Rows->RowOf(id));
}

void frmWaiting::SelectParked(const QString& entryId)
{
    SelectRow(Rows->RowOfParked(entryId));
}

void frmWaiting::SelectRow(int row)
{
    if (row < 0) {
        return;
    }
    tvMails->setCurrentIndex(Rows->index(row, 0));
    tvMails->scrollTo(Rows->index(row, 0));
    tvMails->setFocus();
}

void frmWaiting::UnloadMe()
{
    close();
}
