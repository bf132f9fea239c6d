// SPDX-License-Identifier: GPL-3.0-or-later
// What the waiting mail window costs with many held mails, beside what their balloons cost:
//
//   bench_waiting [mails=1000] [rounds=20] [parked=1000]
//
// In one process, offscreen, with the stand-in's in-process model as the mail client (as the
// tests have it): that many mails are sent and held, each with its balloon, and prepared.
// Then it prints, each as a median over the rounds:
//   - balloons: one engine tick (the balloons' pulse) without the window, and the heap the
//     held mails and balloons took;
//   - window: opening it (made, shown and drawn once), the heap and RSS it adds, one engine
//     tick with it open (every countdown changes), and one mail's change (a longer hold) with
//     the list drawn again;
//   - parked: with that many mails parked in "MailOnHold" as well, opening the window (which
//     reads the folder: each mail's subject, marks and recipients from the model) and reading
//     the folder again (what a mail that has just parked costs).
// Goal: the window open in well under a second with 1,000 mails.

#include "notify/NotifyFixture.h"

#include "outlook/mdlOlap.h"
#include "windows/clsWaitingRows.h"
#include "windows/frmWaiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace
{

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Heap in use, in MiB.
double HeapMiB()
{
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Resident set size, in MiB.
double RssMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096.0 / (1024.0 * 1024.0);
}

template <class F> double Ms(F&& work)
{
    QElapsedTimer t;
    t.start();
    work();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    const int parkedCount = argc > 3 ? std::max(0, atoi(argv[3])) : 1000;

    NotifyFixture f;
    // A long hold: nothing is released while the figures are taken.
    f.settings.SetDelayTime(24 * 3600);
    const double heap0 = HeapMiB();
    for (int i = 0; i < count; ++i) {
        f.model->pressSend(f.model->compose(NotifyFixture::Mail(QStringLiteral("Mail %1").arg(i))));
    }
    if (!QTest::qWaitFor(
            [&] {
                return f.balloons().size() == count &&
                       std::all_of(f.balloons().begin(), f.balloons().end(), [](frmBaloon* fb) {
                           return fb->MsgState() >= frmBaloon::StepWaitPlace;
                       });
            },
            600000)) {
        std::fprintf(stderr, "the mails were not all held and prepared\n");
        return 1;
    }
    f.pulse(3);
    const double heapHeld = HeapMiB() - heap0;

    std::vector<double> tick;
    for (int i = 0; i < rounds; ++i) {
        tick.push_back(Ms([&] { f.pulse(); }));
    }

    std::vector<double> open;
    std::vector<double> heapWindow;
    std::vector<double> rssWindow;
    for (int i = 0; i < rounds; ++i) {
        malloc_trim(0);
        const double heapBefore = HeapMiB();
        const double rssBefore = RssMiB();
        frmWaiting* window = nullptr;
        open.push_back(Ms([&] {
            window = new frmWaiting(&f.engine->Mails);
            window->show();
            window->grab();
        }));
        heapWindow.push_back(HeapMiB() - heapBefore);
        rssWindow.push_back(RssMiB() - rssBefore);
        if (i + 1 < rounds) {
            delete window;
        }
    }
    auto* window = qobject_cast<frmWaiting*>(QApplication::topLevelWidgets().value(0));
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<frmWaiting*>(w)) {
            window = found;
        }
    }
    if (!window || window->Rows->rowCount() != count) {
        std::fprintf(stderr, "the window does not list every mail\n");
        return 1;
    }

    std::vector<double> tickOpen;
    std::vector<double> change;
    const quint64 first = f.engine->Mails.At(0).id;
    for (int i = 0; i < rounds; ++i) {
        tickOpen.push_back(Ms([&] {
            f.pulse();
            window->tvMails->viewport()->grab();
        }));
        change.push_back(Ms([&] {
            f.engine->Mails.Extend(first, 60);
            window->tvMails->viewport()->grab();
        }));
    }

    delete window;
    window = nullptr;

    // Parked mails, as Hold leaves them: marked as handed back, with the time, in MailOnHold.
    {
        const Ol::NameSpacePtr ns = f.model->application()->GetNamespace(QStringLiteral("MAPI"));
        const Ol::FolderPtr hold = mdlOlap::GetHoldFolder();
        for (int i = 0; i < parkedCount; ++i) {
            const QString subject = QStringLiteral("Parked %1").arg(i);
            f.model->closeWindow(f.model->compose(NotifyFixture::Mail(subject)), true);
        }
        for (const OlModel::ListEntry& e :
             f.model->list(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts))) {
            // The held mails wait in Drafts too.
            if (!e.subject.startsWith(QLatin1String("Parked "))) {
                continue;
            }
            const Ol::MailItemPtr mail = ns->GetItemFromID(e.entryId)->asMailItem();
            mail->SetUserProperty(mdlOlap::HoldMarkProperty, mdlOlap::HandedBackMark(e.entryId));
            mail->SetUserProperty(mdlOlap::ParkedAtProperty,
                                  f.clock.current.toString(Qt::ISODateWithMs));
            mail->Save();
            mail->Move(hold);
        }
    }
    std::vector<double> openParked;
    std::vector<double> reread;
    for (int i = 0; i < rounds; ++i) {
        frmWaiting* w = nullptr;
        openParked.push_back(Ms([&] {
            w = new frmWaiting(&f.engine->Mails);
            w->SetParked(&f.engine->Parked);
            w->show();
            w->grab();
        }));
        if (w->Rows->rowCount() != count + parkedCount) {
            std::fprintf(stderr, "the window does not list every parked mail\n");
            return 1;
        }
        reread.push_back(Ms([&] {
            f.engine->Parked.Refresh();
            w->tvMails->viewport()->grab();
        }));
        delete w;
    }

    std::printf("bench_waiting: %d held mails, %d rounds, medians\n", count, rounds);
    std::printf("| measure | figure |\n|---|---|\n");
    std::printf("| balloons: held mails and their balloons, heap | %.1f MiB |\n", heapHeld);
    std::printf("| balloons: one engine tick, window closed | %.2f ms |\n", Median(tick));
    std::printf("| window: open (made, shown, drawn once) | %.1f ms |\n", Median(open));
    std::printf("| window: heap / RSS it adds | %.2f MiB / %.2f MiB |\n", Median(heapWindow),
                Median(rssWindow));
    std::printf("| window: one engine tick with it open, list drawn | %.2f ms |\n",
                Median(tickOpen));
    std::printf("| window: one mail's hold made longer, list drawn | %.2f ms |\n",
                Median(change));
    std::printf("| parked: open with %d parked mails more (folder read) | %.1f ms |\n",
                parkedCount, Median(openParked));
    std::printf("| parked: the folder read again, list drawn | %.1f ms |\n", Median(reread));
    return 0;
}
