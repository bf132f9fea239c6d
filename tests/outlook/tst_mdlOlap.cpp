// SPDX-License-Identifier: GPL-3.0-or-later
// The Outlook session module over the stand-in's in-process model.

#include "EngineFixture.h"

#include <QLoggingCategory>
#include <QTest>

namespace
{

QStringList OutboxSubfolders(const Ol::ApplicationPtr& app)
{
    QStringList names;
    const Ol::FoldersPtr folders =
        app->GetNamespace(QStringLiteral("MAPI"))->GetDefaultFolder(Ol::olFolderOutbox)->Folders();
    for (int i = 1; i <= folders->Count(); ++i) {
        names << folders->Item(i)->Name();
    }
    return names;
}

} // namespace

class tst_mdlOlap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void getOutlookAttachesOnce();
    void getOutlookRefusesWhileBlocked();
    void getOutlookWhenTheClientIsMissing();
    void aMissingClientIsLoggedWhenItStartsAndEnds();
    void getMailByID();
    void getMailByIDWhileBlocked();
    void getHoldFolder();
    void holdFolderNameIsCaseSensitive();
};

// One attach serves repeated calls: the second `GetOutlook` returns the same pointer and the
// factory is still called only once.
void tst_mdlOlap::getOutlookAttachesOnce()
{
    EngineFixture f;
    QVERIFY(mdlOlap::IsOutlookUnattached());
    bool ok = false;
    const Ol::ApplicationPtr app = mdlOlap::GetOutlook(ok);
    QVERIFY(ok);
    QVERIFY(app);
    QVERIFY(!mdlOlap::IsOutlookUnattached());
    QCOMPARE(mdlOlap::GetOutlook(ok), app);
    QCOMPARE(f.factoryCalls, 1);
    mdlOlap::ReleaseOutlook();
    QVERIFY(mdlOlap::IsOutlookUnattached());
}

void tst_mdlOlap::getOutlookRefusesWhileBlocked()
{
    EngineFixture f;
    bool ok = false;
    mdlOlap::GetOutlook(ok);
    QVERIFY(ok);
    // Any nonzero wait count marks the client as blocked; `GetOutlook` then returns an empty
    // pointer and clears `ok`.
    mdlOlap::OlapWaitCount = 1;
    QVERIFY(mdlOlap::IsOutlookBlocked());
    QVERIFY(!mdlOlap::GetOutlook(ok));
    QVERIFY(!ok);
    // Refusing is not letting go.
    QVERIFY(!mdlOlap::IsOutlookUnattached());
}

void tst_mdlOlap::getOutlookWhenTheClientIsMissing()
{
    EngineFixture f;
    // With `available` false the factory fails; `ok` starts true so the test shows that
    // `GetOutlook` clears it.
    f.available = false;
    bool ok = true;
    QVERIFY(!mdlOlap::GetOutlook(ok));
    QVERIFY(!ok);
    QVERIFY(mdlOlap::IsOutlookUnattached());
    // An empty answer counts the same as a failure.
    mdlOlap::SetOutlookFactory([] { return Ol::ApplicationPtr(); });
    ok = true;
    QVERIFY(!mdlOlap::GetOutlook(ok));
    QVERIFY(!ok);
}

// The engine asks for the client on every tick while its process runs; a client that cannot
// be attached is one line in the log, not one a second, and so is its coming back.
void tst_mdlOlap::aMissingClientIsLoggedWhenItStartsAndEnds()
{
    // Static because the handler lambda must capture nothing to convert to the plain function
    // pointer that `qInstallMessageHandler` takes.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QByteArray(context.category) == "zaft.olap") {
                lines << text;
            }
        });
    // Debug output of the zaft categories is off otherwise, so the module's lines would never
    // reach the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("zaft.*.debug=true"));
    EngineFixture f;
    bool ok = true;
    // Attached once, so that no earlier spell without a client is still open.
    QVERIFY(mdlOlap::GetOutlook(ok));
    mdlOlap::ReleaseOutlook();
    lines.clear();
    f.available = false;
    // Five failed attaches, like five engine ticks, must add exactly one line.
    for (int tick = 0; tick < 5; ++tick) {
        QVERIFY(!mdlOlap::GetOutlook(ok));
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QLatin1String("not available")), qPrintable(lines.first()));
    f.available = true;
    QVERIFY(mdlOlap::GetOutlook(ok));
    mdlOlap::ReleaseOutlook();
    // A second attach after the client is back adds no line, so the count stays at two: one for
    // going missing, one for coming back.
    QVERIFY(mdlOlap::GetOutlook(ok));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.last().contains(QLatin1String("again")), qPrintable(lines.last()));
    mdlOlap::ReleaseOutlook();
    // The handler and filter rules are process-wide, so they are restored for the tests that
    // follow.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}

void tst_mdlOlap::getMailByID()
{
    EngineFixture f;
    OlModel::Draft d;
    d.subject = QStringLiteral("stored");
    // Closing the compose window with `true` leaves the mail in Drafts, where its entry ID is
    // read.
    const Ol::InspectorPtr w = f.model->compose(d);
    f.model->closeWindow(w, true);
    const QString id =
        f.model->list(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts)).first().entryId;

    bool found = false;
    bool available = false;
    const Ol::MailItemPtr mail = mdlOlap::GetMailByID(id, found, available);
    QVERIFY(found);
    QVERIFY(available);
    // Unattached before, unattached after; the item works on its own.
    QVERIFY(mdlOlap::IsOutlookUnattached());
    QCOMPARE(mail->Subject(), QStringLiteral("stored"));

    // Attached before: stays attached.
    bool ok = false;
    mdlOlap::GetOutlook(ok);
    mdlOlap::GetMailByID(id, found, available);
    QVERIFY(!mdlOlap::IsOutlookUnattached());

    // An unknown ID is not found while the client stays available, so the two flags tell those
    // cases apart.
    QVERIFY(!mdlOlap::GetMailByID(QStringLiteral("no-such-id"), found, available));
    QVERIFY(!found);
    QVERIFY(available);
}

void tst_mdlOlap::getMailByIDWhileBlocked()
{
    EngineFixture f;
    // While blocked, neither lookup reaches the factory: `factoryCalls` stays 0 and both flags
    // come back false.
    mdlOlap::OlapWaitCount = 9;
    bool found = true;
    bool available = true;
    QVERIFY(!mdlOlap::GetMailByID(QStringLiteral("any"), found, available));
    QVERIFY(!found);
    QVERIFY(!available);
    QCOMPARE(f.factoryCalls, 0);
    QVERIFY(!mdlOlap::GetHoldFolder());
    QCOMPARE(f.factoryCalls, 0);
}

void tst_mdlOlap::getHoldFolder()
{
    EngineFixture f;
    const Ol::FolderPtr created = mdlOlap::GetHoldFolder();
    QVERIFY(created);
    QCOMPARE(created->Name(), QStringLiteral("MailOnHold"));
    // Created from unattached: unattached again.
    QVERIFY(mdlOlap::IsOutlookUnattached());

    // The second call finds the folder made by the first, so Outbox holds just one `MailOnHold`.
    const Ol::FolderPtr again = mdlOlap::GetHoldFolder();
    QVERIFY(again);
    QCOMPARE(again->Name(), QStringLiteral("MailOnHold"));
    // Found: the attachment made for it remains.
    QVERIFY(!mdlOlap::IsOutlookUnattached());
    QCOMPARE(OutboxSubfolders(f.model->application()), QStringList{"MailOnHold"});
}

void tst_mdlOlap::holdFolderNameIsCaseSensitive()
{
    EngineFixture f;
    // A lower-case namesake already exists; the lookup does not take it, and a second folder is
    // created beside it. The names are sorted before comparing, so their order in the collection
    // does not matter.
    f.model->application()
        ->GetNamespace(QStringLiteral("MAPI"))
        ->GetDefaultFolder(Ol::olFolderOutbox)
        ->Folders()
        ->Add(QStringLiteral("mailonhold"));
    const Ol::FolderPtr hold = mdlOlap::GetHoldFolder();
    QCOMPARE(hold->Name(), QStringLiteral("MailOnHold"));
    QStringList names = OutboxSubfolders(f.model->application());
    names.sort();
    QCOMPARE(names, (QStringList{"MailOnHold", "mailonhold"}));
}

QTEST_MAIN(tst_mdlOlap)
#include "tst_mdlOlap.moc"
