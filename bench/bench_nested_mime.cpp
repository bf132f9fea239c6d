// SPDX-License-Identifier: GPL-3.0-or-later
// A crafted mail of many nested MIME parts through what the stand-in does with a submitted
// mail (read as it came: Message::fromRaw) and with a stored one (Message::parse of its
// file, as delivery and the windows do), beside a plain copy of the same bytes.
//
//     build/bin/bench_nested_mime [levels=100000]
//
// Prints the mail's size and the milliseconds of each step (best of three).

#include "Message.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace OlModel;

namespace
{

QByteArray nestedMail(int levels)
{
    QByteArray head = "From: zoe@example.org\r\nTo: ann@example.org\r\nSubject: nested\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    QByteArray open, close;
    for (int i = 0; i < levels; ++i) {
        const QByteArray b = "b" + QByteArray::number(i);
        open += "--" + b + "\r\n";
        if (i + 1 < levels)
            open += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i + 1) +
                    "\"\r\n\r\n";
        else
            open += "Content-Type: text/plain\r\n\r\ninnermost\r\n";
        close.prepend("--" + b + "--\r\n");
    }
    return head + open + close;
}

template <typename F> double bestMs(F f)
{
    double best = 1e18;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int levels = argc > 1 ? atoi(argv[1]) : 100000;
    const QByteArray mail = nestedMail(levels);
    Message stored = Message::fromRaw(mail, QStringLiteral("zoe@example.org"),
                                      {QStringLiteral("ann@example.org")});
    const QByteArray file = stored.serialize();
    volatile qsizetype sink = 0;
    const double copy = bestMs([&] { sink = QByteArray(mail.constData(), mail.size()).size(); });
    const double submit = bestMs([&] {
        sink = Message::fromRaw(mail, QStringLiteral("zoe@example.org"),
                                {QStringLiteral("ann@example.org")})
                   .attachments.size();
    });
    const double parse = bestMs([&] { sink = Message::parse(file).attachments.size(); });
    std::printf("nested MIME: %d levels, %.1f MB\n", levels, mail.size() / 1e6);
    std::printf("  copy of the bytes     %8.2f ms\n", copy);
    std::printf("  submitted (fromRaw)   %8.2f ms\n", submit);
    std::printf("  stored file (parse)   %8.2f ms\n", parse);
    return 0;
}
