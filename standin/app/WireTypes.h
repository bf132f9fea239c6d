// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Structures that travel over the stand-in's D-Bus interface.

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QString>

// One line of Server.List: (entry id, subject, recipients, deferred delivery, error).
struct ListRow {
    QString entryId, subject, recipients, deferredDelivery, error;
};
Q_DECLARE_METATYPE(ListRow)

inline QDBusArgument& operator<<(QDBusArgument& a, const ListRow& r)
{
    a.beginStructure();
    a << r.entryId << r.subject << r.recipients << r.deferredDelivery << r.error;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, ListRow& r)
{
    a.beginStructure();
    a >> r.entryId >> r.subject >> r.recipients >> r.deferredDelivery >> r.error;
    a.endStructure();
    return a;
}

// One recipient of SafeMailItem.Recipients: (display name, address, type: 1 To, 2 Cc, 3 Bcc).
struct RecipientRow {
    QString name, address;
    int type = 1;
};
Q_DECLARE_METATYPE(RecipientRow)

inline QDBusArgument& operator<<(QDBusArgument& a, const RecipientRow& r)
{
    a.beginStructure();
    a << r.name << r.address << r.type;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, RecipientRow& r)
{
    a.beginStructure();
    a >> r.name >> r.address >> r.type;
    a.endStructure();
    return a;
}

// One item of NameSpace.DescribeItems: (entry id, found, submitted, folder name, the asked
// user property, recipients as SafeMailItem.Recipients gives them).
struct FactsRow {
    QString entryId;
    bool found = false;
    bool submitted = false;
    QString folder, property;
    QList<RecipientRow> recipients;
};
Q_DECLARE_METATYPE(FactsRow)

inline QDBusArgument& operator<<(QDBusArgument& a, const FactsRow& r)
{
    a.beginStructure();
    a << r.entryId << r.found << r.submitted << r.folder << r.property << r.recipients;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, FactsRow& r)
{
    a.beginStructure();
    a >> r.entryId >> r.found >> r.submitted >> r.folder >> r.property >> r.recipients;
    a.endStructure();
    return a;
}

// One mail of Server.Deliveries: (key, state "waiting" or "undeliverable", subject,
// recipients, detail: the last error or the reason, next try, the account it went through,
// the cause: "auth", "certificate", "password", "network", "refused", "account" or "other").
struct DeliveryRow {
    QString key, state, subject, recipients, detail, nextTry, account, cause;
};
Q_DECLARE_METATYPE(DeliveryRow)

inline QDBusArgument& operator<<(QDBusArgument& a, const DeliveryRow& r)
{
    a.beginStructure();
    a << r.key << r.state << r.subject << r.recipients << r.detail << r.nextTry << r.account
      << r.cause;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, DeliveryRow& r)
{
    a.beginStructure();
    a >> r.key >> r.state >> r.subject >> r.recipients >> r.detail >> r.nextTry >> r.account >>
        r.cause;
    a.endStructure();
    return a;
}

inline void registerWireTypes()
{
    qDBusRegisterMetaType<DeliveryRow>();
    qDBusRegisterMetaType<QList<DeliveryRow>>();
    qDBusRegisterMetaType<ListRow>();
    qDBusRegisterMetaType<QList<ListRow>>();
    qDBusRegisterMetaType<RecipientRow>();
    qDBusRegisterMetaType<QList<RecipientRow>>();
    qDBusRegisterMetaType<FactsRow>();
    qDBusRegisterMetaType<QList<FactsRow>>();
}
