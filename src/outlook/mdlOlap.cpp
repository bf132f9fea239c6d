// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/mdlOlap.h"

#include "platform/LogLatch.h"
#include "platform/OlDBusClient.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcOlap, "zaft.olap")

namespace mdlOlap
{

Ol::ApplicationPtr OlApp;
qint16 OlapWaitCount = 0;

namespace
{

Factory currentFactory;
WatchFactory currentWatchFactory;

Ol::ApplicationPtr CreateApplication()
{
    if (currentFactory) {
        return currentFactory();
    }
    // The program's own way to the mail client: the session-bus client, which starts the
    // stand-in when it is not running.
    return OlDBus::CreateApplication();
}

} // namespace

bool IsOutlookBlocked()
{
    return OlapWaitCount > 0;
}

bool IsOutlookUnattached()
{
    return !OlApp;
}

Ol::ApplicationPtr GetOutlook(bool& ok)
{
    if (OlapWaitCount > 0) {
        ok = false;
        return {};
    }
    ok = true;
    if (!OlApp) {
        static const QString attach = LogLatch::Site();
        try {
            OlApp = CreateApplication();
            if (OlApp && LogLatch::Ends(attach)) {
                qCDebug(lcOlap) << "the mail client is available again";
            }
        } catch (const std::exception& e) {
            if (LogLatch::Starts(attach, QString::fromUtf8(e.what()))) {
                qCDebug(lcOlap) << "the mail client is not available:" << e.what();
            }
            OlApp.reset();
        }
        if (!OlApp) {
            ok = false;
        }
    }
    return OlApp;
}

void ReleaseOutlook()
{
    OlApp.reset();
}

Ol::MailItemPtr GetMailByID(const QString& MSGID, bool& found, bool& available)
{
    const bool wasUnattached = IsOutlookUnattached();
    Ol::MailItemPtr mail;
    const Ol::ApplicationPtr app = GetOutlook(available);
    found = available;
    if (available) {
        try {
            const Ol::NameSpacePtr ns = app->GetNamespace(QStringLiteral("MAPI"));
            const Ol::ItemPtr item = ns ? ns->GetItemFromID(MSGID) : nullptr;
            mail = item ? item->asMailItem() : nullptr;
        } catch (const std::exception& e) {
            qCDebug(lcOlap) << "looking up" << MSGID << "failed:" << e.what();
            mail.reset();
        }
        if (!mail) {
            found = false;
        }
    }
    if (wasUnattached) {
        ReleaseOutlook();
    }
    return mail;
}

Ol::FolderPtr GetHoldFolder()
{
    const bool wasUnattached = IsOutlookUnattached();
    bool ok = false;
    const Ol::ApplicationPtr app = GetOutlook(ok);
    if (!ok) {
        return {};
    }
    const Ol::NameSpacePtr ns = app->GetNamespace(QStringLiteral("MAPI"));
    if (!ns) {
        throw Ol::OlError("the mail client has no MAPI namespace");
    }
    const Ol::FolderPtr outbox = ns->GetDefaultFolder(Ol::olFolderOutbox);
    if (!outbox) {
        throw Ol::OlError("the mail client has no Outbox");
    }
    const Ol::FoldersPtr subfolders = outbox->Folders();
    if (!subfolders) {
        throw Ol::OlError("the Outbox lists no subfolders");
    }
    const int count = subfolders->Count();
    for (int i = 1; i <= count; ++i) {
        const Ol::FolderPtr folder = subfolders->Item(i);
        if (folder && folder->Name() == HoldFolderName) {
            return folder;
        }
    }
    Ol::FolderPtr created = subfolders->Add(HoldFolderName);
    if (wasUnattached) {
        ReleaseOutlook();
    }
    return created;
}

void SetOutlookFactory(Factory factory)
{
    currentFactory = std::move(factory);
}

std::unique_ptr<ClientWatch> CreateClientWatch()
{
    return currentWatchFactory ? currentWatchFactory() : OlDBus::CreateClientWatch();
}

void SetClientWatchFactory(WatchFactory factory)
{
    currentWatchFactory = std::move(factory);
}

} // namespace mdlOlap
