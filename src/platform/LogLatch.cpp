// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LogLatch.h"

#include <QHash>

namespace LogLatch
{

namespace
{
// Failing conditions and the detail they failed with last.
QHash<QString, QString>& failing()
{
    static QHash<QString, QString> conditions;
    return conditions;
}
} // namespace

bool Starts(const QString& key, const QString& detail)
{
    auto it = failing().find(key);
    if (it != failing().end() && *it == detail) {
        return false;
    }
    failing().insert(key, detail);
    return true;
}

bool Ends(const QString& key)
{
    return failing().remove(key) > 0;
}

bool IsFailing(const QString& key)
{
    return failing().contains(key);
}

QString Site(std::source_location where)
{
    return QString::fromUtf8(where.file_name()) + QLatin1Char(':') + QString::number(where.line());
}

} // namespace LogLatch
