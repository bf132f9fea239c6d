// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "outlook/clsHeldMails.h"
#include "outlook/clsParkedMails.h"
#include "platform/OlDeliveries.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <functional>

// The held mails as the "Waiting mail" window lists them: newest first, one row per mail with
// its subject, recipients and state in words; below them the parked mails (newest parked
// first), then the mail client's own waiting mail (waiting for the server, undeliverable),
// read from those lists in the same way. It keeps no rows of its own: every row is the
// held mails' row read backwards, and their signals are passed on as they come (a tick's
// countdown changes only the state column), so a thousand mails cost a thousand look-ups of
// the rows on the screen and nothing more.
class clsWaitingRows : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Columns : int { ColSubject = 0, ColRecipients = 1, ColState = 2, ColumnCount = 3 };

    explicit clsWaitingRows(QObject* parent = nullptr);

    // The held mails to show; nullptr shows none (the engine has gone).
    void SetMails(clsHeldMails* mails);
    clsHeldMails* Mails() const { return mMails; }
    // The parked mails to show below the held ones; nullptr shows none.
    void SetParked(clsParkedMails* parked);
    clsParkedMails* Parked() const { return mParked; }
    // The mail client's waiting mail, below the parked ones; nullptr shows none.
    void SetDeliveries(OlDeliveries* deliveries);
    OlDeliveries* Deliveries() const { return mDeliveries; }

    // The mail of a row, and the row of a mail (-1 when it is not held).
    quint64 IdAt(int row) const;
    int RowOf(quint64 id) const;
    const clsHeldMails::Mail* MailAt(int row) const;
    // The parked mail of a row (nullptr for a held mail's), and the row of a parked mail.
    const clsParkedMails::Mail* ParkedAt(int row) const;
    int RowOfParked(const QString& entryId) const;
    const OlDeliveries::Mail* DeliveryAt(int row) const;
    int RowOfDelivery(const QString& key) const;

    // What the state column says of a mail, in the display language.
    static QString StateText(const clsHeldMails& mails, const clsHeldMails::Mail& mail);
    // A plain sentence of why, the next try, and the server's (or transport's) own words,
    // shortened unless `fullDetail` (the tool tip has them whole).
    static QString DeliveryText(const OlDeliveries::Mail& mail, const QDateTime& now,
                                bool fullDetail = false);
    static QString ParkedText(const clsParkedMails::Mail& mail, const QDateTime& now);
    // A moment as the display language writes it: the time alone today, else date and time.
    static QString MomentText(const QDateTime& when, const QDateTime& now);

    // The display language changed: headers and every row's words again.
    void Retranslate();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // The held mails' row of one of ours, and back: the same mapping both ways.
    int SourceRow(int row) const;
    // Held rows come first.
    int HeldCount() const { return mMails ? int(mMails->Count()) : 0; }
    int ParkedCount() const { return mParked ? int(mParked->Count()) : 0; }
    int DeliveryCount() const { return mDeliveries ? int(mDeliveries->Count()) : 0; }
    // Passes a list's row signals on at an offset (the rows above it).
    QList<QMetaObject::Connection> Follow(QAbstractItemModel* source,
                                          std::function<int()> offset);
    void Source_DataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                            const QList<int>& roles);

    QPointer<clsHeldMails> mMails;
    QList<QMetaObject::Connection> mLinks;
    QPointer<clsParkedMails> mParked;
    QList<QMetaObject::Connection> mParkedLinks;
    QPointer<OlDeliveries> mDeliveries;
    QList<QMetaObject::Connection> mDeliveryLinks;
};
