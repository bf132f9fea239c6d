// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

// The persisted state of a window's drawn controls: named values kept in the order they were
// written. Names compare without regard to case. A control reads its values back through its
// own property writes, in its own order, so a stored state rebuilds the same control.
class PropertyBag
{
public:
    // The stored value, or defaultValue when the bag has none of that name.
    QVariant ReadProperty(const QString& name, const QVariant& defaultValue = {}) const
    {
        const int i = indexOf(name);
        return i < 0 ? defaultValue : mItems.at(i).second;
    }

    // Stores value under name, replacing an earlier one. When a default is given and the value
    // equals it, nothing is stored (and an earlier value is dropped): a reader gets the default.
    void WriteProperty(const QString& name, const QVariant& value,
                       const QVariant& defaultValue = {})
    {
        const int i = indexOf(name);
        if (defaultValue.isValid() && value == defaultValue) {
            if (i >= 0) {
                mItems.removeAt(i);
            }
            return;
        }
        if (i >= 0) {
            mItems[i].second = value;
        } else {
            mItems.append({name, value});
        }
    }

    bool contains(const QString& name) const { return indexOf(name) >= 0; }
    // The stored names in the order they were first written.
    QStringList names() const
    {
        QStringList out;
        for (const auto& item : mItems) {
            out.append(item.first);
        }
        return out;
    }

private:
    int indexOf(const QString& name) const
    {
        for (int i = 0; i < mItems.size(); ++i) {
            if (mItems.at(i).first.compare(name, Qt::CaseInsensitive) == 0) {
                return i;
            }
        }
        return -1;
    }

    QList<std::pair<QString, QVariant>> mItems;
};
