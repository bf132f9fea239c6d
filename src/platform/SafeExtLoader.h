// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the program gets its SafeExt objects: the plug-in libSafeExt.so (beside the program,
// or where the install put it, see mdlPaths), loaded on first use, or a factory a test puts in its
// place.
//
// Creation throws Ol::OlError, with the loader's reason, when the library is missing or
// cannot be loaded, or when the factory gives nothing.

#include "platform/SafeExt.h"

namespace SafeExtLoader
{

std::unique_ptr<SafeExt::SafeMailItem> CreateSafeMailItem();
std::unique_ptr<SafeExt::MAPIUtils> CreateMAPIUtils();

// Replaces the plug-in (no ownership taken); nullptr returns to the plug-in.
void SetFactory(SafeExt::Factory* factory);
// The file the plug-in is loaded from.
QString PluginPath();

} // namespace SafeExtLoader
