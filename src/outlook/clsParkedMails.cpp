// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/clsParkedMails.h"

#include "outlook/clsHeldMails.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcParked, "zaft.parked")

namespace
{

// The parked mail of that entry id, still parked; nullptr when it is not (any more).
Ol::MailItemPtr ParkedItem(const QString& entryId)
{
    bool found = false;
    bool available = false;
    Ol::MailItemPtr mail = mdlOlap::GetMailByID(entryId, found, available);
    if (!mail) {
        return {};
    }
    try {
        const Ol::FolderPtr parent = mail->Parent();
        if (!parent || parent->Name() != mdlOlap::HoldFolderName || mail->Submitted()) {
            return {};
        }
    } catch (const std::exception& e) {
        qCDebug(lcParked) << "a parked mail cannot be looked at:" << e.what();
        return {};
    }
    return mail;
}

} // namespace

clsParkedMails::clsParkedMails(QObject* parent) : QAbstractListModel(parent) {}

void clsParkedMails::Follow(clsHeldMails* mails)
{
    connect(mails, &clsHeldMails::mailChanged, this, [this, mails](quint64 id) {
        const clsHeldMails::Mail* mail = mails->Find(id);
        if (mail && mail->state == clsHeldMails::Parking) {
            mParking.insert(id);
        }
    });
    connect(mails, &clsHeldMails::mailGone, this, [this](quint64 id) {
        if (mParking.remove(id)) {
            RefreshSoon();
        }
    });
}

void clsParkedMails::Watch()
{
    if (++mWatchers != 1) {
        return;
    }
    if (mClientAvailable) {
        Refresh();
        return;
    }
    // The client is started without the UI thread waiting for it, then read once (a window
    // that opens must not freeze while a mail client starts).
    mdlOlap::StartOutlookThen(this, [this] {
        if (Watched()) {
            Refresh(true);
        }
    });
}

void clsParkedMails::Unwatch()
{
    if (mWatchers > 0) {
        --mWatchers;
    }
}

void clsParkedMails::RefreshSoon()
{
    if (mRefreshQueued || !Watched()) {
        return;
    }
    mRefreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        mRefreshQueued = false;
        Refresh();
    });
}

void clsParkedMails::SetClientAvailable(bool available)
{
    if (available == mClientAvailable) {
        return;
    }
    mClientAvailable = available;
    if (available) {
        RefreshSoon();
    }
}

bool clsParkedMails::Refresh(bool orStart)
{
    if (!Watched() || (!mClientAvailable && !orStart)) {
        return false;
    }
    QList<Mail> mails;
    try {
        mails = mdlOlap::FindParkedMails();
    } catch (const Ol::UnreachableError& e) {
        mdlOlap::ForgetUnreachable();
        qCDebug(lcParked) << "parked mails cannot be read now:" << e.what();
        return false;
    } catch (const std::exception& e) {
        qCDebug(lcParked) << "parked mails cannot be read now:" << e.what();
        return false;
    }
    Replace(mails);
    emit refreshed();
    return true;
}

void clsParkedMails::Replace(const QList<Mail>& mails)
{
    bool same = mails.size() == mMails.size();
    for (qsizetype i = 0; same && i < mails.size(); ++i) {
        same = mails.at(i).entryId == mMails.at(i).entryId;
    }
    if (same) {
        mMails = mails;
        if (!mMails.isEmpty()) {
            emit dataChanged(index(0), index(int(mMails.size()) - 1));
        }
        return;
    }
    if (!mMails.isEmpty()) {
        beginRemoveRows({}, 0, int(mMails.size()) - 1);
        mMails.clear();
        endRemoveRows();
    }
    if (!mails.isEmpty()) {
        beginInsertRows({}, 0, int(mails.size()) - 1);
        mMails = mails;
        endInsertRows();
    }
}

void clsParkedMails::Forget(const QString& entryId)
{
    const int row = RowOf(entryId);
    if (row < 0) {
        return;
    }
    beginRemoveRows({}, row, row);
    mMails.removeAt(row);
    endRemoveRows();
}

int clsParkedMails::RowOf(const QString& entryId) const
{
    for (qsizetype r = 0; r < mMails.size(); ++r) {
        if (mMails.at(r).entryId == entryId) {
            return int(r);
        }
    }
    return -1;
}

bool clsParkedMails::TakeUpRow(const QString& entryId, const QDateTime& release, bool sendNow)
{
    const int row = RowOf(entryId);
    if (row < 0 || !mTakeUp) {
        return false;
    }
    const Mail mail = mMails.at(row);
    if (!mTakeUp(mail, release, sendNow)) {
        RefreshSoon();
        return false;
    }
    // A held mail now, listed as such.
    Forget(entryId);
    return true;
}

bool clsParkedMails::SendNow(const QString& entryId)
{
    return TakeUpRow(entryId, {}, true);
}

bool clsParkedMails::SendAt(const QString& entryId, const QDateTime& release)
{
    return release.isValid() && TakeUpRow(entryId, release, false);
}

bool clsParkedMails::Edit(const QString& entryId)
{
    const int row = RowOf(entryId);
    if (row < 0) {
        return false;
    }
    if (mEditing.contains(entryId)) {
        return true; // asked already; the answer is still to come
    }
    mEditing.insert(entryId);
    const QString subject = mMails.at(row).subject;
    // Into the user's own Drafts on the account's IMAP server, as a held mail's Edit does. The
    // mail client answers once the server has, which takes seconds: the window goes on
    // meanwhile, and a mail client that is not running is not started for it.
    mdlOlap::ToImapDrafts(entryId, this, [this, entryId, subject](const mdlOlap::DraftsAnswer& a) {
        mEditing.remove(entryId);
        if (a.done) {
            // The mail client moved its copy out of "MailOnHold" to Deleted Items.
            qCInfo(lcParked).noquote()
                << "put the parked mail" << entryId << "into the IMAP Drafts:" << a.text;
            Forget(entryId);
            RefreshSoon();
            return;
        }
        // The mail opens where it lies and stays parked; the user hears where it is and why
        // it is not in their own mail program's Drafts (a user of another mail program never
        // looks into the mail client).
        mdlOlap::TellDraftsRefused(subject, a.text);
        Open(entryId);
    });
    return true;
}

bool clsParkedMails::Open(const QString& entryId)
{
    const Ol::MailItemPtr mail = ParkedItem(entryId);
    try {
        if (mail) {
            // It stays parked (its mark says its user has it) until its user sends it from
            // that window, which holds it anew.
            mail->Display();
            qCInfo(lcParked).noquote() << "opened the parked mail" << entryId;
            return true;
        }
    } catch (const Ol::UnreachableError& e) {
        mdlOlap::ForgetUnreachable();
        qCDebug(lcParked) << "a parked mail cannot be opened:" << e.what();
    } catch (const std::exception& e) {
        qCDebug(lcParked) << "a parked mail cannot be opened:" << e.what();
    }
    RefreshSoon();
    return false;
}

bool clsParkedMails::Delete(const QString& entryId)
{
    const bool wasUnattached = mdlOlap::IsOutlookUnattached();
    bool done = false;
    try {
        bool ok = false;
        const Ol::ApplicationPtr app = mdlOlap::GetOutlook(ok);
        const Ol::MailItemPtr mail = ok ? ParkedItem(entryId) : nullptr;
        if (mail) {
            const Ol::FolderPtr deleted = app->GetNamespace(QStringLiteral("MAPI"))
                                              ->GetDefaultFolder(Ol::olFolderDeletedItems);
            mail->Move(deleted);
            qCInfo(lcParked).noquote() << "moved the parked mail" << entryId << "to Deleted Items";
            done = true;
        }
    } catch (const Ol::UnreachableError& e) {
        mdlOlap::ForgetUnreachable();
        qCDebug(lcParked) << "a parked mail cannot be deleted:" << e.what();
    } catch (const std::exception& e) {
        qCDebug(lcParked) << "a parked mail cannot be deleted:" << e.what();
    }
    if (wasUnattached) {
        mdlOlap::ReleaseOutlook();
    }
    if (done) {
        Forget(entryId);
    } else {
        RefreshSoon();
    }
    return done;
}

int clsParkedMails::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(mMails.size());
}

QVariant clsParkedMails::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= mMails.size() || role != Qt::DisplayRole) {
        return {};
    }
    return mMails.at(index.row()).subject;
}
