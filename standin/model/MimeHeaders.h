// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads what the stand-in shows of a mail written by another program (its sender, To, Cc
// and subject) with GMime, which decodes encoded words (RFC 2047), charsets and groups as
// mail programs write them.

#include "Message.h"

namespace OlModel
{

struct ShownHeaders {
    bool ok = false; // false: GMime could not read a message from the bytes
    std::optional<Address> from;
    QList<Address> to, cc;
    std::optional<QString> subject;
};

ShownHeaders readShownHeaders(const QByteArray& message);

} // namespace OlModel
