// SPDX-License-Identifier: GPL-3.0-or-later
// Two costs of talking to the Outlook stand-in over the session bus, with the real
// Outlook.exe (started beside this program, windowless, on a fresh store):
//
//   bench_standin_roundtrip [sends=300] [lookups=1000]
//
// (a) ItemSend answered with Cancel. This process attaches through the program's D-Bus
//     client and cancels every ItemSend; it asks the stand-in to compose and send a mail
//     that many times. The time is taken by the stand-in itself, from the moment it sends
//     ItemSend to this client until it holds the answer (the client's queueing onto its UI
//     thread and its handler included); it logs each one in its "zaft.standin.events"
//     category, which this program switches on and reads. Target: p99 under 5 ms.
//     For comparison the whole Compose call seen from here is printed too (it also opens
//     the compose window and builds the item; a cancelled new mail is not saved).
// (b) One NameSpace.GetItemFromID through the D-Bus client (a blocking call and the reply
//     that hands over a reference), timed here; the reference goes back between calls.
//     Target: median under 1 ms.
//
// Runs on a private session bus: without one (BENCH_STANDIN_PRIVATE_BUS unset) it starts
// itself again under dbus-run-session, so a stand-in on the user's desktop is never touched.

#include "platform/OlDBusClient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{

const QString Service = QStringLiteral("org.zaft.Outlook");
const QString Root = QStringLiteral("/org/zaft/Outlook");
const QString Server = QStringLiteral("org.zaft.Outlook.Server");

// Runs the event loop until done() holds or timeoutMs has passed.
template <typename F> bool waitFor(F&& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Figures {
    size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

Figures summarise(std::vector<double> us)
{
    Figures f;
    if (us.empty())
        return f;
    std::sort(us.begin(), us.end());
    f.count = us.size();
    f.median = us[us.size() / 2];
    f.p99 = us[std::min(us.size() - 1, (us.size() * 99 + 99) / 100 - 1)];
    f.max = us.back();
    return f;
}

void print(const char* what, const Figures& f, const char* target)
{
    std::printf("%-44s n=%4zu  median %8.1f us  p99 %8.1f us  max %8.1f us%s\n", what, f.count,
                f.median, f.p99, f.max, target);
}

// Server.Compose (with send: and press Send), waited for in an event loop so that this process can
// answer the ItemSend that the stand-in raises meanwhile. Returns whether it was sent.
bool composeAndSend(int i, bool send = true)
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(Service, Root, Server, QStringLiteral("Compose"));
    m.setArguments({QStringList{QStringLiteral("ann@example.org")}, QStringList(),
                    QStringLiteral("Round trip %1").arg(i), QString(), QString(), false, send});
    QDBusPendingCallWatcher w(QDBusConnection::sessionBus().asyncCall(m, 60000));
    QEventLoop loop;
    QObject::connect(&w, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!w.isFinished())
        loop.exec();
    const QDBusMessage r = w.reply();
    if (r.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "Compose failed: %s\n", qPrintable(r.errorMessage()));
        std::exit(1);
    }
    return r.arguments().value(0).toBool();
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("BENCH_STANDIN_PRIVATE_BUS")) {
        ::setenv("BENCH_STANDIN_PRIVATE_BUS", "1", 1);
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const int sends = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int lookups = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    constexpr int WarmUp = 10; // first sends: lazy set-up on both sides

    QTemporaryDir dir;
    QProcess standin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("zaft.standin.events.debug=true"));
    standin.setProcessEnvironment(env);
    QByteArray log; // the stand-in's stderr
    QObject::connect(&standin, &QProcess::readyReadStandardError, &app,
                     [&] { log += standin.readAllStandardError(); });
    standin.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Outlook.exe"),
                  {QStringLiteral("--automation"), QStringLiteral("--store"),
                   dir.filePath(QStringLiteral("store"))});
    auto* busIface = QDBusConnection::sessionBus().interface();
    if (!waitFor([&] { return busIface->isServiceRegistered(Service).value(); }, 20000)) {
        std::fprintf(stderr, "the stand-in did not take its bus name\n%s\n", log.constData());
        return 1;
    }

    Figures roundTrip, composeCall, lookup;
    {
        Ol::ApplicationPtr olApp = OlDBus::CreateApplication();
        QObject::connect(olApp.get(), &Ol::Application::ItemSend, &app,
                         [](Ol::ItemPtr, bool& cancel) { cancel = true; });

        std::vector<double> composeUs;
        QElapsedTimer t;
        for (int i = 0; i < WarmUp + sends; ++i) {
            t.start();
            if (composeAndSend(i)) {
                std::fprintf(stderr, "a send went through although it was cancelled\n");
                return 1;
            }
            const double us = double(t.nsecsElapsed()) / 1000.0;
            if (i >= WarmUp)
                composeUs.push_back(us);
            // The cancelled mail's window stays open: close it (discarding) so that windows
            // do not pile up.
            olApp->ActiveInspector()->Close(1);
        }
        composeCall = summarise(composeUs);

        // The stand-in's own record of each ItemSend.
        std::vector<double> answeredUs;
        static const QRegularExpression line(
            QStringLiteral("ItemSend to \\S+ answered in (\\d+) ns$"),
            QRegularExpression::MultilineOption);
        waitFor(
            [&] {
                answeredUs.clear();
                for (auto it = line.globalMatch(QString::fromUtf8(log)); it.hasNext();)
                    answeredUs.push_back(it.next().captured(1).toDouble() / 1000.0);
                return answeredUs.size() >= size_t(WarmUp + sends);
            },
            10000);
        if (answeredUs.size() != size_t(WarmUp + sends)) {
            std::fprintf(stderr, "the stand-in logged %zu ItemSend answers for %d sends\n",
                         answeredUs.size(), WarmUp + sends);
            return 1;
        }
        answeredUs.erase(answeredUs.begin(), answeredUs.begin() + WarmUp);
        roundTrip = summarise(answeredUs);

        // (b) A real entry id: a mail composed and saved to Drafts.
        auto ns = olApp->GetNamespace(QStringLiteral("MAPI"));
        composeAndSend(-1, false);
        auto saved = olApp->ActiveInspector()->CurrentItem()->asMailItem();
        saved->Save();
        const QString entryId = saved->EntryID();
        std::vector<double> lookupUs;
        for (int i = 0; i < WarmUp + lookups; ++i) {
            t.start();
            Ol::ItemPtr item = ns->GetItemFromID(entryId);
            const double us = double(t.nsecsElapsed()) / 1000.0;
            if (!item)
                return 1;
            if (i >= WarmUp)
                lookupUs.push_back(us);
        }
        lookup = summarise(lookupUs);
    }

    QDBusMessage quit =
        QDBusMessage::createMethodCall(Service, Root, Server, QStringLiteral("Quit"));
    QDBusConnection::sessionBus().call(quit);
    if (!standin.waitForFinished(20000))
        standin.kill();

    std::printf("Outlook stand-in over a private session bus (%d sends, %d look-ups)\n", sends,
                lookups);
    print("(a) ItemSend -> Cancel answer, stand-in side", roundTrip, "  (target: p99 < 5000 us)");
    print("    whole Compose+Send call, client side", composeCall, "");
    print("(b) GetItemFromID via the D-Bus client", lookup, "  (target: median < 1000 us)");
    return 0;
}
