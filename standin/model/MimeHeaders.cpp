// SPDX-License-Identifier: GPL-3.0-or-later
// GMime's headers come first: they use names that Qt's keywords would change.
#include <gmime/gmime.h>

#include "MimeHeaders.h"

#include <mutex>

namespace OlModel
{

namespace
{

// Flattens a GMime address list into out: a group is descended into so its members appear in its
// place, entries that are neither group nor mailbox are skipped, and a mailbox with an empty
// address is dropped. A null list adds nothing.
void addAddresses(InternetAddressList* list, QList<Address>& out)
{
    if (!list)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            addAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(a))
            continue;
        Address one;
        one.address =
            QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
        one.name = QString::fromUtf8(internet_address_get_name(a)).trimmed();
        if (one.address.isEmpty())
            continue;
        // For example "<b@y>" with no display name gives name "b@y", as Address promises.
        if (one.name.isEmpty())
            one.name = one.address;
        out << one;
    }
}

} // namespace

ShownHeaders readShownHeaders(const QByteArray& message)
{
    // g_mime_init runs once per process, even when several threads read headers at the same time.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });

    ShownHeaders out;
    GMimeStream* stream =
        g_mime_stream_mem_new_with_buffer(message.constData(), size_t(message.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    // ok stays false when GMime builds no message, and every other field stays empty.
    if (!msg)
        return out;
    out.ok = true;
    QList<Address> from;
    addAddresses(g_mime_message_get_from(msg), from);
    // Only the first From mailbox is taken; any further ones are left out.
    if (!from.isEmpty())
        out.from = from.first();
    addAddresses(g_mime_message_get_to(msg), out.to);
    addAddresses(g_mime_message_get_cc(msg), out.cc);
    if (const char* s = g_mime_message_get_subject(msg))
        out.subject = QString::fromUtf8(s);
    g_object_unref(msg);
    return out;
}

} // namespace OlModel
