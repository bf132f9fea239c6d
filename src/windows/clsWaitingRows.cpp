// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/clsWaitingRows.h"

#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "notify/DeliveryWords.h"
#include "notify/frmBaloon.h"
#include "platform/Clock.h"

namespace
{

// Looks a word up by its label in the display language.
QString Word(const char* label)
{
    return mdlDB::WordOrEmpty(QString::fromLatin1(label));
}

QString Recipients(const QList<QPair<QString, QString>>& recipients)
{
    QStringList list;
    for (const auto& [name, address] : recipients) {
        list << (name.isEmpty() || name == address ? address
                                                   : name + QStringLiteral(" <") + address +
                                                         QLatin1Char('>'));
    }
    return list.join(QStringLiteral("; "));
}

} // namespace

clsWaitingRows::clsWaitingRows(QObject* parent) : QAbstractTableModel(parent) {}

// The reset spans the swap, so views drop every row before the new list is read. The old links go
// first, so the previous list's signals no longer reach this model.
void clsWaitingRows::SetMails(clsHeldMails* mails)
{
    beginResetModel();
    for (const QMetaObject::Connection& link : std::as_const(mLinks)) {
        disconnect(link);
    }
    mLinks.clear();
    mMails = mails;
    if (mails) {
        // Held mails are appended and removed anywhere; read backwards, an append is an
        // insert at the top and the other rows keep their places.
        mLinks << connect(mails, &QAbstractItemModel::rowsAboutToBeInserted, this,
                          [this](const QModelIndex&, int first, int last) {
                              const int n = int(mMails->Count());
                              // Our row is n-1 minus the source row, with n taken after the
                              // insert. Here n is still the count before it, so k appended rows
                              // land at n-first and below. For example, with 3 held and one
                              // appended at source row 3, it becomes our row 0.
                              beginInsertRows({}, n - first, n - first + (last - first));
                          });
        mLinks << connect(mails, &QAbstractItemModel::rowsInserted, this,
                          [this] { endInsertRows(); });
        mLinks << connect(mails, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                          [this](const QModelIndex&, int first, int last) {
                              const int n = int(mMails->Count());
                              // The count still includes the rows being removed. For example, with
                              // 5 held, removing source row 1 removes our row 3.
                              beginRemoveRows({}, n - 1 - last, n - 1 - first);
                          });
        mLinks << connect(mails, &QAbstractItemModel::rowsRemoved, this,
                          [this] { endRemoveRows(); });
        mLinks << connect(mails, &QAbstractItemModel::modelAboutToBeReset, this,
                          [this] { beginResetModel(); });
        mLinks << connect(mails, &QAbstractItemModel::modelReset, this,
                          [this] { endResetModel(); });
        // Data changes are reversed and narrowed in Source_DataChanged, not passed on as they
        // come.
        mLinks << connect(mails, &QAbstractItemModel::dataChanged, this,
                          &clsWaitingRows::Source_DataChanged);
        // The engine goes at exit; its rows go with it.
        mLinks << connect(mails, &QObject::destroyed, this, [this] { SetMails(nullptr); });
    }
    endResetModel();
}

// The offset is a function called at each signal, so it always counts the lists above as they
// stand then. For example, with 4 held mails, parked rows 0 and 1 being inserted become our rows 4
// and 5. Only row inserts, removals and data changes are passed on, with no reversal.
QList<QMetaObject::Connection> clsWaitingRows::Follow(QAbstractItemModel* source,
                                                      std::function<int()> offset)
{
    QList<QMetaObject::Connection> links;
    links << connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                     [this, offset](const QModelIndex&, int first, int last) {
                         beginInsertRows({}, offset() + first, offset() + last);
                     });
    links << connect(source, &QAbstractItemModel::rowsInserted, this,
                     [this] { endInsertRows(); });
    links << connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                     [this, offset](const QModelIndex&, int first, int last) {
                         beginRemoveRows({}, offset() + first, offset() + last);
                     });
    links << connect(source, &QAbstractItemModel::rowsRemoved, this,
                     [this] { endRemoveRows(); });
    links << connect(source, &QAbstractItemModel::dataChanged, this,
                     [this, offset](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                         emit dataChanged(index(offset() + topLeft.row(), 0),
                                          index(offset() + bottomRight.row(), ColState));
                     });
    return links;
}

void clsWaitingRows::SetParked(clsParkedMails* parked)
{
    beginResetModel();
    for (const QMetaObject::Connection& link : std::as_const(mParkedLinks)) {
        disconnect(link);
    }
    mParkedLinks.clear();
    mParked = parked;
    if (parked) {
        // The parked rows follow the held ones, in their own order.
        mParkedLinks = Follow(parked, [this] { return HeldCount(); });
        mParkedLinks << connect(parked, &QObject::destroyed, this,
                                [this] { SetParked(nullptr); });
    }
    endResetModel();
}

void clsWaitingRows::SetDeliveries(OlDeliveries* deliveries)
{
    beginResetModel();
    for (const QMetaObject::Connection& link : std::as_const(mDeliveryLinks)) {
        disconnect(link);
    }
    mDeliveryLinks.clear();
    mDeliveries = deliveries;
    if (deliveries) {
        // The delivery rows sit below both the held and the parked rows.
        mDeliveryLinks = Follow(deliveries, [this] { return HeldCount() + ParkedCount(); });
        mDeliveryLinks << connect(deliveries, &QObject::destroyed, this,
                                  [this] { SetDeliveries(nullptr); });
    }
    endResetModel();
}

// For example, with 2 held and 3 parked, row 5 is delivery 0, while row 4 gives r = -1 and so
// nullptr.
const OlDeliveries::Mail* clsWaitingRows::DeliveryAt(int row) const
{
    const int r = row - HeldCount() - ParkedCount();
    if (!mDeliveries || row < 0 || r < 0 || r >= DeliveryCount()) {
        return nullptr;
    }
    return &mDeliveries->At(r);
}

int clsWaitingRows::RowOfDelivery(const QString& key) const
{
    const int row = mDeliveries ? mDeliveries->RowOf(key) : -1;
    // -1 when there are no deliveries or the key is unknown.
    return row < 0 ? -1 : HeldCount() + ParkedCount() + row;
}

// An undeliverable mail is never given a next try. Otherwise the next try is named only when it is
// valid.
QString clsWaitingRows::DeliveryText(const OlDeliveries::Mail& mail, const QDateTime& now,
                                     bool fullDetail)
{
    const DeliveryWords::Plain plain =
        DeliveryWords::Classify(mail.cause, mail.detail, mail.undeliverable);
    const QString why = DeliveryWords::Sentence(plain.why, mail.account);
    const QString detail = fullDetail ? plain.detail : DeliveryWords::Shortened(plain.detail);
    if (mail.undeliverable) {
        return Word("WaitUndeliverable").arg(why, detail);
    }
    // The sentence, moment and detail fill the word's placeholders in that order.
    return mail.nextTry.isValid()
               ? Word("WaitServerNext").arg(why, MomentText(mail.nextTry, now), detail)
               : Word("WaitServer").arg(why, detail);
}

const clsParkedMails::Mail* clsWaitingRows::ParkedAt(int row) const
{
    const int parkedRow = row - HeldCount();
    if (!mParked || row < 0 || parkedRow < 0 || parkedRow >= ParkedCount()) {
        return nullptr;
    }
    return &mParked->At(parkedRow);
}

int clsWaitingRows::RowOfParked(const QString& entryId) const
{
    const int row = mParked ? mParked->RowOf(entryId) : -1;
    return row < 0 ? -1 : HeldCount() + row;
}

// The mapping is its own inverse: with n = 4, rows 0 and 3 swap, and so do rows 1 and 2. Rows at
// or past n give a negative row.
int clsWaitingRows::SourceRow(int row) const
{
    return mMails ? int(mMails->Count()) - 1 - row : -1;
}

const clsHeldMails::Mail* clsWaitingRows::MailAt(int row) const
{
    const int source = SourceRow(row);
    // For example, with 3 held, row 1 reads source 1, and row 3 gives source -1 and so nullptr.
    if (!mMails || row < 0 || source < 0 || row >= HeldCount()) {
        return nullptr;
    }
    return &mMails->At(source);
}

quint64 clsWaitingRows::IdAt(int row) const
{
    const clsHeldMails::Mail* mail = MailAt(row);
    // 0 stands for "no held mail" at that row.
    return mail ? mail->id : 0;
}

int clsWaitingRows::RowOf(quint64 id) const
{
    if (!mMails) {
        return -1;
    }
    // The held mails' own index of ids is private; a linear look for one row is enough for
    // a user's choice.
    for (qsizetype r = 0; r < mMails->Count(); ++r) {
        if (mMails->At(r).id == id) {
            // The source row found is turned into our row by the same mapping.
            return SourceRow(int(r));
        }
    }
    return -1;
}

void clsWaitingRows::Source_DataChanged(const QModelIndex& topLeft,
                                        const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid()) {
        return;
    }
    // Reversal swaps the ends: with 10 held, source rows 2 to 4 become our rows 5 to 7.
    const int top = SourceRow(bottomRight.row());
    const int bottom = SourceRow(topLeft.row());
    // The countdown of a tick moves the state column only; anything else may change any.
    const bool countdownOnly =
        roles.size() == 1 && roles.first() == clsHeldMails::SecondsLeftRole;
    emit dataChanged(index(top, countdownOnly ? ColState : 0), index(bottom, ColState));
}

// Repaints the headers and every cell so each word is looked up again.
void clsWaitingRows::Retranslate()
{
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
}

int clsWaitingRows::rowCount(const QModelIndex& parent) const
{
    // A flat table: child indexes have no rows.
    return parent.isValid() ? 0 : HeldCount() + ParkedCount() + DeliveryCount();
}

int clsWaitingRows::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Both moments are compared in local time. For example, one at 09:30 today gives only the short
// time, while one from yesterday gives the short date and time.
QString clsWaitingRows::MomentText(const QDateTime& when, const QDateTime& now)
{
    const QDateTime local = when.toLocalTime();
    if (local.date() == now.toLocalTime().date()) {
        return mdlLang::DisplayLocale.toString(local.time(), QLocale::ShortFormat);
    }
    return mdlLang::DisplayLocale.toString(local, QLocale::ShortFormat);
}

QString clsWaitingRows::StateText(const clsHeldMails& mails, const clsHeldMails::Mail& mail)
{
    // A non-zero NowMs from the held mails is taken as the moment, in milliseconds since the epoch
    // in UTC; zero falls back to Clock::Now().
    const QDateTime now = mails.NowMs() != 0
                              ? QDateTime::fromMSecsSinceEpoch(mails.NowMs(), Qt::UTC)
                              : Clock::Now();
    switch (mail.state) {
    case clsHeldMails::Preparing:
        return Word("WaitPreparing");
    case clsHeldMails::Counting: {
        const QString left = frmBaloon::CountdownText(mails.SecondsLeft(mail));
        // A scheduled mail names its send time as well as the countdown.
        QString text = mail.scheduled ? Word("WaitScheduled").arg(MomentText(mail.sendTime, now), left)
                                      : Word("WaitCounting").arg(left);
        // Each extra mark follows a middle dot; firstDue is added only to a recovered mail.
        if (mail.recovered) {
            text += QStringLiteral(" \u00b7 ") + Word("WaitRecovered");
            if (mail.firstDue.isValid()) {
                text += QStringLiteral(" \u00b7 ") +
                        Word("WaitFirstDue").arg(MomentText(mail.firstDue, now));
            }
        }
        return text;
    }
    case clsHeldMails::Sending:
        return mail.deliveryTime.isValid()
                   ? Word("WaitSendingAt").arg(MomentText(mail.deliveryTime, now))
                   : Word("WaitSending");
    case clsHeldMails::Parking:
        return Word("WaitParking");
    case clsHeldMails::Opening:
        return Word("WaitOpening");
    case clsHeldMails::Deleting:
        return Word("WaitDeleting");
    // Any other state gives an empty cell.
    default:
        return {};
    }
}

QString clsWaitingRows::ParkedText(const clsParkedMails::Mail& mail, const QDateTime& now)
{
    return mail.parkedAt.isValid() ? Word("WaitParkedSince").arg(MomentText(mail.parkedAt, now))
                                   : Word("WaitParked");
}

// Rows are tried as deliveries first, then parked, then held. MailAt is null past the held rows,
// so only one of the three matches a row.
QVariant clsWaitingRows::data(const QModelIndex& index, int role) const
{
    if (role == Qt::AccessibleDescriptionRole) {
        // What a screen reader says after a row's subject when the row gets the focus: the
        // other columns, each after its heading, so the row is heard whole. A description,
        // not the name: the state changes every second, and the focused cell's name would be
        // read out at each change.
        if (!index.isValid() || index.column() != ColSubject) {
            return {};
        }
        QStringList parts;
        // Gives, for example, "Recipients: x; State: y" with the header words; an empty value is
        // left out.
        for (const int column : {int(ColRecipients), int(ColState)}) {
            const QString value =
                data(index.siblingAtColumn(column), Qt::AccessibleTextRole).toString();
            if (!value.isEmpty()) {
                parts << headerData(column, Qt::Horizontal).toString() + QStringLiteral(": ") +
                             value;
            }
        }
        return parts.join(QStringLiteral("; "));
    }
    const clsHeldMails::Mail* mail = index.isValid() ? MailAt(index.row()) : nullptr;
    const OlDeliveries::Mail* delivery = index.isValid() ? DeliveryAt(index.row()) : nullptr;
    if (delivery) {
        // Delivery rows answer only the text roles; IdRole and StateRole give nothing.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole &&
            role != Qt::AccessibleTextRole) {
            return {};
        }
        switch (index.column()) {
        case ColSubject:
            return delivery->subject.isEmpty() ? Word("WaitNoSubject") : delivery->subject;
        case ColRecipients:
            return delivery->recipients;
        case ColState:
            // Tool tip and accessible text get the full detail; the display gets it shortened.
            return DeliveryText(*delivery, Clock::Now(), role != Qt::DisplayRole);
        default:
            return {};
        }
    }
    if (!mail) {
        const clsParkedMails::Mail* parked = index.isValid() ? ParkedAt(index.row()) : nullptr;
        if (!parked || (role != Qt::DisplayRole && role != Qt::ToolTipRole &&
                        role != Qt::AccessibleTextRole)) {
            return {};
        }
        switch (index.column()) {
        case ColSubject:
            return parked->subject.isEmpty() ? Word("WaitNoSubject") : parked->subject;
        case ColRecipients:
            return Recipients(parked->recipients);
        case ColState:
            return ParkedText(*parked, Clock::Now());
        default:
            return {};
        }
    }
    // Only held rows answer IdRole and StateRole.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case ColSubject:
            return mail->subject.isEmpty() ? Word("WaitNoSubject") : mail->subject;
        case ColRecipients:
            return Recipients(mail->recipients);
        case ColState:
            return StateText(*mMails, *mail);
        default:
            return {};
        }
    case clsHeldMails::IdRole:
        return mail->id;
    case clsHeldMails::StateRole:
        return mail->state;
    default:
        return {};
    }
}

QVariant clsWaitingRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles keep the base class's answer.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case ColSubject:
        return Word("WaitColSubject");
    case ColRecipients:
        return Word("WaitColRecipients");
    case ColState:
        return Word("WaitColState");
    default:
        return {};
    }
}
