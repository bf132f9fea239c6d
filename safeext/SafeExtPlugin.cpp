// SPDX-License-Identifier: GPL-3.0-or-later
#include "SafeExtPlugin.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <optional>

namespace
{

const QString Service = QStringLiteral("org.zaft.Outlook");
const QString RootPath = QStringLiteral("/org/zaft/Outlook");
// Each blocking call waits at most 30 seconds for a reply; a call that times out comes back as an
// error reply, which call() turns into an exception.
constexpr int TimeoutMs = 30000;

// One recipient as it travels on the bus, the (ssi) structure; type stays To unless the reply sets
// it.
struct Row {
    QString name, address;
    int type = SafeExt::Recipient::To;
};

// Reads the fields in the order name, address, type, which must match operator<< and the a(ssi)
// signature that recipients() checks.
const QDBusArgument& operator>>(const QDBusArgument& a, Row& r)
{
    a.beginStructure();
    a >> r.name >> r.address >> r.type;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const Row& r)
{
    a.beginStructure();
    a << r.name << r.address << r.type;
    a.endStructure();
    return a;
}

// Every failure in this file leaves through this exception, so callers never get a partial result.
[[noreturn]] void fail(const QString& text)
{
    throw Ol::OlError(text.toStdString());
}

QVariantList call(const QString& service, const QString& path, const QString& iface,
                  const QString& member, const QVariantList& args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, member);
    m.setArguments(args);
    // The call reaches only a service already running on the session bus; the bus does not start
    // one for it, so a missing client shows as an error reply.
    m.setAutoStartService(false);
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, TimeoutMs);
    // Any reply but a method return, such as an error or a timeout, becomes an OlError naming the
    // member and the bus's message.
    if (r.type() != QDBusMessage::ReplyMessage)
        fail(QStringLiteral("SafeExt: %1 failed: %2").arg(member, r.errorMessage()));
    return r.arguments();
}

class SafeMailItemImpl : public SafeExt::SafeMailItem
{
public:
    void setItem(const Ol::MailItemPtr& item) override
    {
        // The cached list belongs to the previous item, so it is dropped first, even when the new
        // item is refused below.
        m_recipients.reset();
        if (!item) {
            m_item.reset();
            return;
        }
        const QString service = item->property("olDBusService").toString();
        const QString path = item->property("olDBusPath").toString();
        // An item without both properties names no bus object and is refused; the wrapper then
        // keeps its previous item, service and path.
        if (service.isEmpty() || path.isEmpty())
            fail(QStringLiteral("SafeExt: the item is not an item of the running mail client"));
        m_item = item; // held, as the wrapper holds its item
        m_service = service;
        m_path = path;
    }
    int RecipientsCount() override { return int(recipients().size()); }
    SafeExt::Recipient RecipientsItem(int i) override
    {
        const QList<Row>& list = recipients();
        // Recipients are numbered from 1: with 3 recipients, i from 1 to 3 is valid, and i = 3
        // reads list.at(2).
        if (i < 1 || i > list.size())
            fail(QStringLiteral("SafeExt: there is no recipient number %1 (there are %2)")
                     .arg(i)
                     .arg(list.size()));
        return {list.at(i - 1).name, list.at(i - 1).address, list.at(i - 1).type};
    }
    void Send() override
    {
        requireItem();
        call(m_service, m_path, QStringLiteral("org.zaft.Outlook.SafeMailItem"),
             QStringLiteral("Send"));
    }

private:
    void requireItem() const
    {
        if (!m_item)
            fail(QStringLiteral("SafeExt: no item is wrapped"));
    }
    // Asks the client once per wrapped item and keeps the answer until setItem clears it.
    const QList<Row>& recipients()
    {
        requireItem();
        if (!m_recipients) {
            const QVariantList r =
                call(m_service, m_path, QStringLiteral("org.zaft.Outlook.SafeMailItem"),
                     QStringLiteral("Recipients"));
            // Anything but a list of (name, address, type) would read as "nobody to send to".
            const QVariant list = r.value(0);
            // The reply must be exactly one argument, still unmarshalled as a QDBusArgument, with
            // the signature a(ssi).
            if (r.size() != 1 || list.userType() != qMetaTypeId<QDBusArgument>() ||
                list.value<QDBusArgument>().currentSignature() != QLatin1String("a(ssi)"))
                fail(QStringLiteral("SafeExt: the mail client's answer is not a recipient list"));
            // qdbus_cast depends on the Row registration done in CreateSafeMailItem.
            m_recipients = qdbus_cast<QList<Row>>(list);
        }
        return *m_recipients;
    }

    Ol::MailItemPtr m_item;
    QString m_service, m_path;
    std::optional<QList<Row>> m_recipients;
};

class MAPIUtilsImpl : public SafeExt::MAPIUtils
{
public:
    void DeliverNow(int flags, int parentWindow) override
    {
        // Goes to the root object rather than an item's path, passing flags and parentWindow as
        // two ints.
        call(Service, RootPath, QStringLiteral("org.zaft.Outlook.MAPIUtils"),
             QStringLiteral("DeliverNow"), {flags, parentWindow});
    }
};

} // namespace

Q_DECLARE_METATYPE(Row)

std::unique_ptr<SafeExt::SafeMailItem> SafeExtPlugin::CreateSafeMailItem()
{
    // As a function-local static, the registration runs once, on the first call, before any item
    // can read its recipients.
    static const bool registered = [] {
        qDBusRegisterMetaType<Row>();
        qDBusRegisterMetaType<QList<Row>>();
        return true;
    }();
    Q_UNUSED(registered);
    return std::make_unique<SafeMailItemImpl>();
}

std::unique_ptr<SafeExt::MAPIUtils> SafeExtPlugin::CreateMAPIUtils()
{
    return std::make_unique<MAPIUtilsImpl>();
}
