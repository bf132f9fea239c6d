// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The SafeExt library: reads a mail item's recipients and submits it through the Outlook
// stand-in's D-Bus interface (org.zaft.Outlook.SafeMailItem / .MAPIUtils), without any
// confirmation. Works with the items of the D-Bus client (src/platform/OlDBusClient.h),
// which it recognises by their "olDBusService" and "olDBusPath" properties.

#include "platform/SafeExt.h"

#include <QObject>

class SafeExtPlugin : public QObject, public SafeExt::Factory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SafeExtFactory_iid)
    Q_INTERFACES(SafeExt::Factory)
public:
    std::unique_ptr<SafeExt::SafeMailItem> CreateSafeMailItem() override;
    std::unique_ptr<SafeExt::MAPIUtils> CreateMAPIUtils() override;
};
