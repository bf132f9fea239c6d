// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DeliveryWatch.h"

#include <QSet>

namespace
{

// Mails gone from the list are remembered this long for the news of their delivery.
constexpr qint64 GoneKeepMs = 10 * 60 * 1000;

// Groups failing mails by account, cause and whether undeliverable; all mails sharing those three
// fold into one notice whose count says how many.
QString FailingId(const OlDeliveries::Mail& mail)
{
    return QStringLiteral("failing\n%1\n%2\n%3")
        .arg(mail.account, mail.cause,
             mail.undeliverable ? QStringLiteral("undeliverable") : QStringLiteral("waiting"));
}

// One delivered notice per account, whatever trouble the mail had.
QString DeliveredId(const QString& account)
{
    return QStringLiteral("delivered\n%1").arg(account);
}

} // namespace

// These causes and undeliverable mails are told at once; any other cause waits GraceMs from
// sinceMs first.
bool DeliveryWatch::Immediate(const QString& cause, bool undeliverable)
{
    return undeliverable || cause == QLatin1String("auth") ||
           cause == QLatin1String("certificate") || cause == QLatin1String("password");
}

// Rebuilds the tracked set from the whole current list: a known key keeps its sinceMs, told and
// order unless its trouble changed, while a new key gets the next order number.
void DeliveryWatch::Observe(const QList<OlDeliveries::Mail>& mails, qint64 nowMs)
{
    std::map<QString, Tracked> now;
    for (const OlDeliveries::Mail& mail : mails) {
        Tracked t;
        if (auto it = mMails.find(mail.key); it != mMails.end()) {
            t = it->second;
            // A different trouble starts its own grace.
            if (t.mail.cause != mail.cause || t.mail.account != mail.account ||
                t.mail.undeliverable != mail.undeliverable) {
                t.sinceMs = nowMs;
                t.told = false;
            }
        } else {
            t.sinceMs = nowMs;
            t.order = ++mOrder;
        }
        t.mail = mail;
        now[mail.key] = t;
    }
    // Mails missing from the list go to mGone so a later Delivered can still be told; one gone at
    // 0 is dropped once nowMs passes 600000.
    for (auto& [key, t] : mMails) {
        if (!now.count(key)) {
            t.sinceMs = nowMs; // from now: when it went
            mGone[key] = t;
        }
    }
    for (auto it = mGone.begin(); it != mGone.end();) {
        it = nowMs - it->second.sinceMs > GoneKeepMs ? mGone.erase(it) : std::next(it);
    }
    mMails = std::move(now);
    Update(nowMs);
}

// Looks among current mails, then gone ones, and ignores an unknown key. The count grows from the
// notice already shown: shown 2 makes 3.
void DeliveryWatch::Delivered(const QString& key, qint64 nowMs)
{
    Tracked t;
    if (auto it = mMails.find(key); it != mMails.end()) {
        t = it->second;
        mMails.erase(it);
    } else if (auto gone = mGone.find(key); gone != mGone.end()) {
        t = gone->second;
        mGone.erase(gone);
    } else {
        return;
    }
    // Recomputed first, so the failing notice that counted this mail shrinks or is withdrawn.
    Update(nowMs);
    if (!t.told) {
        return; // the user never heard of its trouble: nothing to tell now
    }
    const QString id = DeliveredId(t.mail.account);
    Notice n;
    n.kind = Notice::Delivered;
    n.account = t.mail.account;
    if (auto it = mShown.find(id); it != mShown.end()) {
        n.count = it->second.count;
    }
    ++n.count;
    n.subject = t.mail.subject;
    n.key = key;
    Put(id, n);
}

// A dismissed failing notice keeps its count so Put stays quiet until more mails join; other
// notices are simply forgotten.
void DeliveryWatch::Dismissed(const QString& id)
{
    if (auto it = mShown.find(id); it != mShown.end() && it->second.kind == Notice::Failing) {
        mDismissed[id] = it->second.count;
    } else {
        mShown.erase(id);
    }
    mPending.remove(id);
    mPendingOrder.removeAll(id);
}

void DeliveryWatch::Check(qint64 nowMs)
{
    Update(nowMs);
}

void DeliveryWatch::Update(qint64 nowMs)
{
    // The newest due mail of each group, and how many are due.
    std::map<QString, Notice> wanted;
    std::map<QString, qint64> newest;
    for (auto& [key, t] : mMails) {
        const bool due =
            Immediate(t.mail.cause, t.mail.undeliverable) || nowMs - t.sinceMs >= GraceMs;
        if (!due) {
            continue;
        }
        // Once set, told keeps the mail out of NextCheckMs and lets Delivered tell the user of its
        // delivery.
        t.told = true;
        const QString id = FailingId(t.mail);
        Notice& n = wanted[id];
        n.kind = Notice::Failing;
        n.account = t.mail.account;
        n.cause = t.mail.cause;
        n.undeliverable = t.mail.undeliverable;
        ++n.count;
        // Orders start at 1, so the first due mail of a group always sets subject, key and detail;
        // a higher order means first seen later.
        if (t.order > newest[id]) {
            newest[id] = t.order;
            n.subject = t.mail.subject;
            n.key = key;
            n.detail = t.mail.detail;
        }
    }
    for (const auto& [id, n] : wanted) {
        Put(id, n);
    }
    // Failing notices no longer wanted are queued for removal, unless the user already dismissed
    // them.
    QStringList gone;
    for (const auto& [id, n] : mShown) {
        if (n.kind == Notice::Failing && !wanted.count(id)) {
            gone << id;
        }
    }
    for (const QString& id : gone) {
        mShown.erase(id);
        if (mDismissed.erase(id)) {
            continue; // the user closed it already
        }
        mPending.insert(id, {id, false, {}});
        if (!mPendingOrder.contains(id)) {
            mPendingOrder << id;
        }
    }
}

void DeliveryWatch::Put(const QString& id, const Notice& notice)
{
    // An identical notice queues nothing. Against a dismissal, a count at or below it only lowers
    // the remembered count: dismissed at 3, now 2, stores 2, so a later 3 shows again.
    if (auto it = mShown.find(id); it != mShown.end() && it->second == notice) {
        return;
    }
    mShown[id] = notice;
    if (auto it = mDismissed.find(id); it != mDismissed.end()) {
        if (notice.count <= it->second) {
            it->second = notice.count;
            return; // nothing the user has not chosen to put away
        }
        mDismissed.erase(it);
    }
    // mPending holds the latest change per id and mPendingOrder its first place, so repeated
    // changes come out once.
    mPending.insert(id, {id, true, notice});
    if (!mPendingOrder.contains(id)) {
        mPendingOrder << id;
    }
}

QList<DeliveryWatch::Change> DeliveryWatch::Take()
{
    QList<Change> out;
    for (const QString& id : std::as_const(mPendingOrder)) {
        out << mPending.value(id);
    }
    mPending.clear();
    mPendingOrder.clear();
    return out;
}

// The earliest time a waiting mail becomes due, or -1 when none: sinceMs 1000 gives 1000 +
// GraceMs.
qint64 DeliveryWatch::NextCheckMs() const
{
    qint64 next = -1;
    for (const auto& [key, t] : mMails) {
        if (Immediate(t.mail.cause, t.mail.undeliverable) || t.told) {
            continue;
        }
        const qint64 at = t.sinceMs + GraceMs;
        if (next < 0 || at < next) {
            next = at;
        }
    }
    return next;
}
