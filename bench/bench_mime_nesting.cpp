// SPDX-License-Identifier: GPL-3.0-or-later
// A mail of deeply nested MIME parts taken in by the stand-in's model as the bridge does
// (Message::fromRaw), and read back from the store (Message::parse), against one pass over
// its bytes as the reference. Run: build/bin/bench_mime_nesting [levels=100000] [rounds=3]

#include "Message.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace
{

QByteArray nested(int levels)
{
    QByteArray head = "From: Zo\xc3\xab <zoe@example.org>\r\nTo: ann@example.org\r\n"
                      "Subject: nested\r\nMIME-Version: 1.0\r\n";
    QByteArray open, close;
    for (int i = 0; i < levels; ++i) {
        const QByteArray b = "b" + QByteArray::number(i);
        open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
        close.prepend("\r\n--" + b + "--\r\n");
    }
    return head + open + "Content-Type: text/plain\r\n\r\ninnermost\r\n" + close;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int levels = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QByteArray raw = nested(levels);
    std::printf("%d levels, %.1f MB\n", levels, raw.size() / 1e6);
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        qsizetype lines = 0;
        for (qsizetype at = raw.indexOf('\n'); at >= 0; at = raw.indexOf('\n', at + 1))
            ++lines;
        const qint64 scan = t.nsecsElapsed();
        t.restart();
        const auto m = OlModel::Message::fromRaw(raw, QStringLiteral("zoe@example.org"),
                                                 {QStringLiteral("ann@example.org")});
        const qint64 taken = t.nsecsElapsed();
        const QByteArray stored = m.serialize();
        t.restart();
        const auto back = OlModel::Message::parse(stored);
        const qint64 read = t.nsecsElapsed();
        std::printf("round %d: fromRaw %.1f ms, parse %.1f ms; reference, one pass over the "
                    "bytes (%lld lines) %.1f ms; subject \"%s\"\n",
                    r + 1, taken / 1e6, read / 1e6, static_cast<long long>(lines), scan / 1e6,
                    qPrintable(back.subject));
    }
    return 0;
}
