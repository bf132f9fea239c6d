// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/OlDeliveries.h"

#include <QHash>
#include <QList>
#include <QString>

#include <map>

// Decides which notices tell the user about the mail client's deliveries, from the list of
// waiting mail as the stand-in reports it and its news of delivered mail. Times are passed
// in (milliseconds on any steady scale), so the rules can be followed with a made-up clock:
//
//   - a mail that waits for its server is told about once it has waited GraceMs (a server
//     down for a moment is nobody's business), at once when only the user can help: the
//     login was refused, the certificate is not trusted, no password could be read; a mail
//     that could not be delivered at all is told about at once;
//   - one notice per account and cause: a second mail held up by the same trouble updates
//     the notice's count, and a notice whose mails have all gone (delivered, deleted) is
//     taken back;
//   - a mail that the user was told about and that is delivered after all gets a notice of
//     its own (one per account, counting such mails until the user dismisses it).
class DeliveryWatch
{
public:
    static constexpr qint64 GraceMs = 60 * 1000;

    struct Notice {
        enum Kind { Failing, Delivered };
        Kind kind = Failing;
        QString account;
        QString cause;   // Failing only
        int count = 0;   // mails it speaks of
        QString subject; // of the newest of them
        QString key;     // the newest of them: the row the notice's action opens
        QString detail;  // its last error or reason (Failing only)
        bool undeliverable =
            false; // refused for good (Failing only; such mails make their own notice)
        bool operator==(const Notice&) const = default;
    };

    // A notice as it should stand now; shown = false takes it back.
    struct Change {
        QString id; // one per account and cause (or per account, for Delivered)
        bool shown = true;
        Notice notice;
    };

    // Whether a cause is the user's to fix at once (no grace).
    static bool Immediate(const QString& cause, bool undeliverable);

    // The list of waiting mail as read at nowMs.
    void Observe(const QList<OlDeliveries::Mail>& mails, qint64 nowMs);
    // The stand-in says the mail was delivered.
    void Delivered(const QString& key, qint64 nowMs);
    // The user closed that notice. One of delivered mail starts afresh the next time; one of
    // failing mail stays away until more mails are held up by its trouble (or the trouble
    // ends and comes back).
    void Dismissed(const QString& id);
    // Looks again at nowMs (a grace may have run out).
    void Check(qint64 nowMs);

    // The changes since the last call, one per notice.
    QList<Change> Take();
    // When the next grace runs out; -1: none is running.
    qint64 NextCheckMs() const;

    // The notices as they stand, by id.
    const std::map<QString, Notice>& Shown() const { return mShown; }

private:
    struct Tracked {
        OlDeliveries::Mail mail;
        qint64 sinceMs = 0; // first seen failing
        qint64 order = 0;   // the order in which they were first seen
        bool told = false;  // a notice named it (its count included it)
    };
    void Update(qint64 nowMs);
    void Put(const QString& id, const Notice& notice);

    std::map<QString, Tracked> mMails; // by key
    std::map<QString, Tracked> mGone;  // left the list lately, by key (for Delivered)
    std::map<QString, Notice> mShown;  // by id
    std::map<QString, int> mDismissed; // failing notices the user closed: their count then
    QHash<QString, Change> mPending;   // by id
    QList<QString> mPendingOrder;
    qint64 mOrder = 0;
};
