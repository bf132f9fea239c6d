// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The security-free mail wrapper, loaded at run time from the program's folder as a
// plug-in (libSafeExt.so). Creation fails when the library is missing or cannot be loaded.
// Every failing call throws Ol::OlError.

#include "platform/OlObjectModel.h"

#include <QString>
#include <QtPlugin>

#include <memory>

namespace SafeExt
{

struct Recipient {
    QString Name;
    QString Address;
    // How the mail has it, as the mail client's recipient type: 1 To, 2 Cc, 3 Bcc.
    int Type = To;
    static constexpr int To = 1, Cc = 2, Bcc = 3;
};

class SafeMailItem
{
public:
    virtual ~SafeMailItem() = default;
    // Wraps a mail item; nullptr lets go of it.
    virtual void setItem(const Ol::MailItemPtr& item) = 0;
    virtual int RecipientsCount() = 0;
    // i from 1.
    virtual Recipient RecipientsItem(int i) = 0;
    // Submits the wrapped item.
    virtual void Send() = 0;
};

class MAPIUtils
{
public:
    virtual ~MAPIUtils() = default;
    // Delivers what is due now; both arguments are 0 in every call Zaft makes.
    virtual void DeliverNow(int flags, int parentWindow) = 0;
};

// What the plug-in exports.
class Factory
{
public:
    virtual ~Factory() = default;
    virtual std::unique_ptr<SafeMailItem> CreateSafeMailItem() = 0;
    virtual std::unique_ptr<MAPIUtils> CreateMAPIUtils() = 0;
};

} // namespace SafeExt

#define SafeExtFactory_iid "org.zaft.SafeExt.Factory/1.0"
Q_DECLARE_INTERFACE(SafeExt::Factory, SafeExtFactory_iid)
