// SPDX-License-Identifier: GPL-3.0-or-later
// A second process that is a client of the Outlook stand-in, for the bus tests: it attaches
// through the program's own D-Bus client and reports what happens on stdout.
//
//   olclient_helper [--cancel | --hang]   attach; on ItemSend save and cancel / never answer
//   olclient_helper --safeext             only try to create the SafeExt objects
//
// stdin commands: "release" (drop every reference), "exit".

#include "platform/OlDBusClient.h"
#include "platform/SafeExtLoader.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    auto say = [&](const QString& line) {
        out << line << '\n';
        out.flush();
    };

    if (args.contains(QStringLiteral("--safeext"))) {
        try {
            SafeExtLoader::CreateSafeMailItem();
            SafeExtLoader::CreateMAPIUtils();
            say(QStringLiteral("ok"));
            return 0;
        } catch (const Ol::OlError& e) {
            say(QStringLiteral("error %1").arg(QString::fromUtf8(e.what())));
            return 1;
        }
    }

    Ol::ApplicationPtr olApp;
    try {
        olApp = OlDBus::CreateApplication();
    } catch (const Ol::OlError& e) {
        say(QStringLiteral("error %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    const bool cancel = args.contains(QStringLiteral("--cancel"));
    const bool hang = args.contains(QStringLiteral("--hang"));
    QObject::connect(olApp.get(), &Ol::Application::ItemSend, &app, [&](Ol::ItemPtr item, bool& c) {
        auto mail = item->asMailItem();
        say(QStringLiteral("ItemSend %1").arg(mail ? mail->Subject() : QString()));
        if (hang)
            for (;;)
                ::pause(); // a client that never answers
        if (cancel && mail) {
            mail->Save();
            c = true;
        }
    });
    QObject::connect(olApp.get(), &Ol::Application::Quit, &app,
                     [&] { say(QStringLiteral("Quit")); });
    say(QStringLiteral("attached %1").arg(olApp->Version()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256];
        if (!std::fgets(line, sizeof line, stdin)) {
            QCoreApplication::exit(0);
            return;
        }
        const QString cmd = QString::fromLatin1(line).trimmed();
        if (cmd == QLatin1String("release")) {
            olApp.reset();
            say(QStringLiteral("released"));
        } else if (cmd == QLatin1String("exit")) {
            QCoreApplication::exit(0);
        }
    });
    return app.exec();
}
