// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace Transport
{

// Replaces file with data so that a crash leaves either the old or the new content: written
// to a temporary file beside it (mode 0600), flushed, renamed over it, folder flushed.
// Returns an empty string, or what went wrong.
QString writeFileDurably(const QString& file, const QByteArray& data);

} // namespace Transport
