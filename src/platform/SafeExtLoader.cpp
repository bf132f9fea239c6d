// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SafeExtLoader.h"

#include "base/mdlPaths.h"

#include <QCoreApplication>
#include <QPluginLoader>

namespace SafeExtLoader
{

namespace
{

// A factory installed with SetFactory takes precedence over the plug-in; it is not owned here.
SafeExt::Factory* installed = nullptr;

[[noreturn]] void fail(const QString& text)
{
    throw Ol::OlError(text.toStdString());
}

SafeExt::Factory& factory()
{
    // Checked on every call, so a test can install or remove its factory at any time, even after
    // the plug-in has loaded.
    if (installed)
        return *installed;
    // A loader stays loaded for the life of the process once it has succeeded.
    static QPluginLoader* loader = nullptr;
    // The loader is created once and never deleted, so the factory object it hands out stays valid
    // for the rest of the process.
    if (!loader)
        loader = new QPluginLoader(PluginPath());
    QObject* instance = loader->instance();
    if (!instance)
        fail(QStringLiteral("the SafeExt library cannot be loaded: %1").arg(loader->errorString()));
    auto* f = qobject_cast<SafeExt::Factory*>(instance);
    // A library that loads but does not implement the SafeExt factory interface fails here, with
    // its path in the message.
    if (!f)
        fail(QStringLiteral("%1 is not the SafeExt library").arg(PluginPath()));
    return *f;
}

} // namespace

QString PluginPath()
{
    return mdlPaths::PluginFile();
}

void SetFactory(SafeExt::Factory* f)
{
    installed = f;
}

std::unique_ptr<SafeExt::SafeMailItem> CreateSafeMailItem()
{
    auto item = factory().CreateSafeMailItem();
    // A factory that returns nullptr becomes an OlError, so callers get either an object or an
    // exception.
    if (!item)
        fail(QStringLiteral("the SafeExt library gave no SafeMailItem"));
    return item;
}

std::unique_ptr<SafeExt::MAPIUtils> CreateMAPIUtils()
{
    auto utils = factory().CreateMAPIUtils();
    if (!utils)
        fail(QStringLiteral("the SafeExt library gave no MAPIUtils"));
    return utils;
}

} // namespace SafeExtLoader
