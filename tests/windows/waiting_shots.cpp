// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of the waiting mail window in English and in Hebrew (right to left), with mails
// in each state a user meets, taken from the screen of the current X display:
//
//     waiting_shots OUTDIR [LANG]...   (run under xvfb-run with QT_QPA_PLATFORM=xcb, on a
//                                private session bus: dbus-run-session)
//
// The mail client's own waiting mail comes from a small stand-in for the stand-in's bus
// interface in this process (its Deliveries method), so the window hears it as it would.
// writes OUTDIR/waiting-en.png and OUTDIR/waiting-he.png (English and Hebrew, or the languages
// named: waiting-de.png, ...).

#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "OlModel.h"
#include "outlook/clsHeldMails.h"
#include "outlook/clsParkedMails.h"
#include "outlook/mdlOlap.h"
#include "platform/Clock.h"
#include "platform/SafeExtLoader.h"
#include "util/TestDb.h"
#include "windows/clsWaitingRows.h"
#include "windows/frmWaiting.h"
#include "util/Screenshots.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstdio>


namespace
{

class FixedClock : public Clock
{
public:
    QDateTime now() const override { return current; }
    QDateTime current = QDateTime(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);
};

// A mail parked at that time, as Zaft's Hold leaves it in the mail client's "MailOnHold".
void Park(const std::shared_ptr<OlModel::Model>& model, const QString& subject,
          const QList<OlModel::Address>& to, const QDateTime& when)
{
    OlModel::Draft draft;
    draft.to = to;
    draft.subject = subject;
    draft.body = QStringLiteral("Hello");
    model->closeWindow(model->compose(draft), true);
    const Ol::NameSpacePtr ns = model->application()->GetNamespace(QStringLiteral("MAPI"));
    for (const OlModel::ListEntry& e :
         model->list(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts))) {
        if (e.subject != subject) {
            continue;
        }
        const Ol::MailItemPtr mail = ns->GetItemFromID(e.entryId)->asMailItem();
        mail->SetUserProperty(mdlOlap::HoldMarkProperty, mdlOlap::HandedBackMark(subject));
        mail->SetUserProperty(mdlOlap::ParkedAtProperty, when.toString(Qt::ISODateWithMs));
        mail->Save();
        mail->Move(mdlOlap::GetHoldFolder());
    }
}

// One row of the stand-in's Server.Deliveries: key, state, subject, recipients, detail, next,
// account, cause.
struct DeliveryRow {
    QString key, state, subject, recipients, detail, nextTry, account, cause;
};

// Answers Server.Deliveries with one mail waiting for the server and one undeliverable.
} // namespace
Q_DECLARE_METATYPE(DeliveryRow)
namespace
{
QDBusArgument& operator<<(QDBusArgument& a, const DeliveryRow& r)
{
    a.beginStructure();
    a << r.key << r.state << r.subject << r.recipients << r.detail << r.nextTry << r.account
      << r.cause;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, DeliveryRow& r)
{
    a.beginStructure();
    a >> r.key >> r.state >> r.subject >> r.recipients >> r.detail >> r.nextTry >> r.account >>
        r.cause;
    a.endStructure();
    return a;
}

class DeliveriesStub : public QDBusVirtualObject
{
public:
    QDateTime nextTry;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Deliveries")) {
            return false;
        }
        const QList<DeliveryRow> rows{
            {QStringLiteral("k1"), QStringLiteral("waiting"), QStringLiteral("Photos from Sunday"),
             QStringLiteral("family@example.org"),
             QStringLiteral("cannot connect to smtp.example.org: Connection refused"),
             nextTry.toString(Qt::ISODate), QStringLiteral("Home"), QStringLiteral("network")},
            {QStringLiteral("k2"), QStringLiteral("undeliverable"), QStringLiteral("Tickets"),
             QStringLiteral("old@example.net"),
             QStringLiteral("550 5.1.1 <old@example.net>: user unknown"), QString(), QString(),
             QStringLiteral("refused")}};
        QDBusMessage reply = message.createReply();
        reply << QVariant::fromValue(rows);
        return connection.send(reply);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: waiting_shots OUTDIR [en|he|de|fr|es]...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    FixedClock clock;
    Clock::setInstance(&clock);
    qDBusRegisterMetaType<DeliveryRow>();
    qDBusRegisterMetaType<QList<DeliveryRow>>();
    DeliveriesStub deliveries;
    deliveries.nextTry = clock.current.addSecs(15 * 60);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QStringLiteral("org.zaft.Outlook")) ||
        !bus.registerVirtualObject(QStringLiteral("/org/zaft/Outlook"), &deliveries)) {
        std::fprintf(stderr, "cannot stand in for the stand-in on the bus\n");
        return 1;
    }
    // The mail client: the stand-in's in-process model, with two parked mails.
    QTemporaryDir store;
    const auto model = OlModel::Model::create({.storeDir = store.path()});
    OlModel::SafeExtFactory safeExt(model);
    SafeExtLoader::SetFactory(&safeExt);
    mdlOlap::SetOutlookFactory([model] { return model->application(); });
    Park(model, QStringLiteral("Offer for the flat"), {{QStringLiteral("Landlord"),
                                                        QStringLiteral("rent@example.com")}},
         clock.current.addSecs(-40 * 60));
    Park(model, QStringLiteral("Resignation"), {{QStringLiteral("Boss"),
                                                 QStringLiteral("boss@example.com")}},
         clock.current.addDays(-1).addSecs(-3 * 3600));
    // English and Hebrew unless other languages are named after OUTDIR.
    const QList<ShotLanguage> languages =
        ShotLanguages(argc, argv, 2, {QStringLiteral("en"), QStringLiteral("he")});
    for (const auto& [langId, tag] : languages) {
        TestDb db;
        mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(langId));
        mdlLang::LoadLanguage();
        clsHeldMails mails;
        mails.Tick(clock.current);
        const QDateTime now = clock.current;
        auto add = [&](const char* subject, qint64 seconds, bool recovered,
                       QList<QPair<QString, QString>> to) {
            const quint64 id =
                mails.Add(now.addSecs(seconds), QString::fromUtf8(subject), recovered,
                          QString::fromUtf8(subject));
            mails.SetRecipients(id, to);
            mails.SetState(id, clsHeldMails::Counting);
            return id;
        };
        add("Quarterly figures", 50, true, {{"Dana Levi", "dana@example.org"}});
        const quint64 parked = add("Draft contract", 30, false, {{"legal@example.org",
                                                                   "legal@example.org"}});
        mails.SetState(parked, clsHeldMails::Parking);
        const quint64 scheduled =
            add("Birthday wishes", 60, false, {{"Noa", "noa@example.org"}});
        mails.SetSendTime(scheduled, now.addSecs(8 * 3600));
        add("Re: Lunch on Friday?", 95, false,
            {{"Ann", "ann@example.org"}, {"Bob Stone", "bob@example.org"}});
        const quint64 going = add("Invoice 2026-117", 10, false, {{"Billing",
                                                                    "billing@example.com"}});
        mails.SendNow(going);
        add("Minutes of the meeting", 118, false, {{"Team", "team@example.org"}});

        clsParkedMails parkedMails;
        // The in-process model stands for a mail client that runs attached.
        parkedMails.SetClientAvailable(true);
        frmWaiting window(&mails);
        window.SetParked(&parkedMails);
        window.WatchDeliveries();
        if (!QTest::qWaitFor([&] { return window.Rows->rowCount() == 10; }, 5000)) {
            std::fprintf(stderr, "%s: the mail client's waiting mail was not heard\n", qPrintable(tag));
            return 1;
        }
        window.move(40, 40);
        window.show();
        window.activateWindow();
        window.tvMails->setFocus();
        if (!ShootWindow(&window, QStringLiteral("%1/waiting-%2.png").arg(out, tag))) {
            std::fprintf(stderr, "%s: the window did not show\n", qPrintable(tag));
            return 1;
        }
        // A mail that waits for its server, chosen: why, in full, below the list.
        window.SelectDelivery(QStringLiteral("k1"));
        if (!ShootWindow(&window,
                   QStringLiteral("%1/waiting-delivery-%2.png").arg(out, tag))) {
            std::fprintf(stderr, "%s: the window did not show\n", qPrintable(tag));
            return 1;
        }
        std::printf("%s: done\n", tag);
    }
    mdlOlap::SetOutlookFactory({});
    mdlOlap::ReleaseOutlook();
    SafeExtLoader::SetFactory(nullptr);
    Clock::setInstance(nullptr);
    return 0;
}
