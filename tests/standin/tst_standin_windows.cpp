// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in's windows as a person uses them: started by the user, a new mail typed into
// the compose window and sent, found in Sent Items; the process may end once the last
// window is closed. No bus: the windows work on the model alone.

#include "ComposeWindow.h"
#include "ExplorerWindow.h"
#include "ModelObjects.h"
#include "StandinShell.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

using namespace OlModel;

// Each test gets a fresh temporary directory, model and shell from init, and cleanup drops them
// again, so no mail, draft or window carries over from one test to the next.
class TestStandinWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Handed to the shell as its first argument; cleanup releases it only after the shell is gone.
    std::shared_ptr<Model> m_model;
    std::unique_ptr<StandinShell> m_shell;

    // The front compose window is the one for the last open inspector, as the shell maps it. The
    // tests rely on a mail just opened by New Mail, Display or compose being appended last.
    // Returns null when no inspector is open, which the callers check with QVERIFY.
    ComposeWindow* frontComposeWindow() const
    {
        const auto& open = m_model->openInspectors();
        return open.empty() ? nullptr : m_shell->composeWindowFor(open.back().get());
    }

    // Presses an action of the main window's tool bar as the user would.
    void press(const QString& text)
    {
        // QVERIFY and QFAIL in this helper return only from press itself. The failure is still
        // recorded, but the calling test carries on to its next check.
        ExplorerWindow* w = m_shell->explorer();
        QVERIFY(w);
        // findChild returns the first QToolBar below the main window, so only that bar's actions
        // are searched.
        auto* bar = w->findChild<QToolBar*>();
        for (QAction* a : bar->actions()) {
            if (a->text() == text) {
                // Clicks the button the tool bar made for the action rather than triggering the
                // action, so the press goes through the same widget a user would click.
                QTest::mouseClick(bar->widgetForAction(a), Qt::LeftButton);
                return;
            }
        }
        // Reached only when no action's text equals the given text exactly, including case.
        QFAIL(qPrintable(QStringLiteral("no action %1").arg(text)));
    }

    QStringList listed(const FolderPath& folder) const
    {
        // Selecting the folder is a side effect that stays: the main window afterwards shows
        // whichever folder was listed last.
        m_shell->explorer()->selectFolder(folder);
        QStringList out;
        const QTreeWidget* items = m_shell->explorer()->itemList();
        for (int i = 0; i < items->topLevelItemCount(); ++i)
            out << items->topLevelItem(i)->text(0) + u'|' + items->topLevelItem(i)->text(1);
        return out;
    }

private slots:
    // Runs before every test function.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // The store lives inside the fresh temporary directory, so every folder starts empty.
        m_model = Model::create({.storeDir = m_dir->path()});
        m_shell = std::make_unique<StandinShell>(m_model, nullptr, StandinShell::Start::User);
        // The first showExplorer makes the one main window; the first test expects explorerCount
        // to be 1 from here on.
        m_shell->showExplorer();
    }

    // The shell is destroyed before the model it was built on. The temporary directory stays until
    // the next init replaces it.
    void cleanup()
    {
        m_shell.reset();
        m_model.reset();
    }

    void userComposesAndSendsInTheWindows()
    {
        // The spy is set up before any window closes, so an exit request at any later point is
        // counted.
        QSignalSpy exit(m_shell.get(), &StandinShell::exitRequested);
        QCOMPARE(m_model->explorerCount(), 1);
        QVERIFY(m_shell->explorer()->isVisible());
        m_shell->showExplorer(); // started again: still one main window
        QCOMPARE(m_model->explorerCount(), 1);

        press(QStringLiteral("New Mail"));
        // New Mail opened an inspector, which is now the last one, so frontComposeWindow finds its
        // window.
        ComposeWindow* compose = frontComposeWindow();
        QVERIFY(compose);
        QVERIFY(compose->isVisible());
        // A display name with an address and a bare address, comma-separated; the Sent Items
        // listing later shows this text unchanged.
        QTest::keyClicks(compose->toField(),
                         QStringLiteral("Ann <ann@example.org>, bob@example.org"));
        QTest::keyClicks(compose->subjectField(), QStringLiteral("Typed by hand"));
        QTest::keyClicks(compose->bodyField(), QStringLiteral("Hello"));
        // The title follows the typed subject: "Typed by hand" followed by " - Message".
        QCOMPARE(compose->windowTitle(), QStringLiteral("Typed by hand - Message"));
        QTest::mouseClick(compose->sendButton(), Qt::LeftButton);

        // A send that is not cancelled closes the inspector, so none is left open.
        QVERIFY(m_model->openInspectors().empty());
        QCOMPARE(listed({QStringLiteral("Sent Items")}),
                 QStringList{"Typed by hand|Ann <ann@example.org>, bob@example.org"});
        QCOMPARE(listed({QStringLiteral("Drafts")}), QStringList());
        // The listing check above has shown exactly one entry in Sent Items, so value(0) is that
        // sent mail.
        const ListEntry sent = m_model->list({QStringLiteral("Sent Items")}).value(0);
        auto item = m_model->itemFromId(sent.entryId);
        // Trimmed, so only the typed "Hello" is compared and no surrounding whitespace.
        QCOMPARE(Model::draftOf(item).body.trimmed(), QStringLiteral("Hello"));

        // The user closes the main window: nothing holds the process any more.
        QCoreApplication::processEvents(); // the shell looks at its exit rule in queued calls
        // While the main window is still open, no exit has been requested.
        QCOMPARE(exit.size(), 0);
        m_shell->explorer()->close();
        QCOMPARE(m_model->explorerCount(), 0);
        // QTRY_VERIFY runs the event loop while it waits, which lets the shell's queued exit check
        // run and emit exitRequested.
        QTRY_VERIFY(!exit.isEmpty());
    }

    void lookingAtAMailFromAnotherProgramKeepsItsBytes()
    {
        // A name with a comma does not come back the same from the To field's text.
        const QByteArray raw = "From: zoe@example.org\r\nTo: \"Smith, Jo\" <jo@example.org>\r\n"
                               "Subject: kept\r\n\r\nbody\r\n";
        // The envelope names the same sender and recipient as the raw headers.
        const Message m = Message::fromRaw(raw, QStringLiteral("zoe@example.org"),
                                           {QStringLiteral("jo@example.org")});
        auto app = m_model->application();
        // Every send is cancelled, so the mail handed in from outside is kept in Drafts, as the
        // Kept result confirms.
        connect(app.get(), &Ol::Application::ItemSend, this,
                [](Ol::ItemPtr, bool& cancel) { cancel = true; });
        QCOMPARE(m_model->submitFromOutside(m), Model::Handed::Kept);
        const FolderPath drafts{QStringLiteral("Drafts")};
        const QString id = m_model->list(drafts).value(0).entryId;
        // Display opens a compose window for the stored draft, and it becomes the front one.
        m_model->itemFromId(id)->asMailItem()->Display();
        ComposeWindow* compose = frontComposeWindow();
        QVERIFY(compose);
        compose->close(); // looked at, not changed: saved as it was
        // Drafts holds this one message. The same key is read again after the second close, so the
        // rewritten message is expected under it.
        const QString key = m_model->store().messageKeys(drafts).value(0);
        QCOMPARE(Message::parse(m_model->store().read(drafts, key)).rawBytes(), raw);

        // A change typed into it is a change: the message is written anew.
        m_model->itemFromId(id)->asMailItem()->Display();
        compose = frontComposeWindow();
        // Typed after the existing subject "kept", giving "kept and changed".
        QTest::keyClicks(compose->subjectField(), QStringLiteral(" and changed"));
        compose->close();
        const Message changed = Message::parse(m_model->store().read(drafts, key));
        // Once changed, the message is built anew from its fields, so the original bytes are no
        // longer carried.
        QVERIFY(!changed.hasRaw());
        QCOMPARE(changed.subject, QStringLiteral("kept and changed"));
        // Even after the rewrite, "Smith, Jo" stays one name. Re-reading the To field's text would
        // split it at the comma.
        QCOMPARE(changed.to.value(0).name, QStringLiteral("Smith, Jo"));
    }

    void aMimeMailShowsItsTextBccAndAttachments()
    {
        const QByteArray raw =
            "From: zoe@example.org\r\nTo: ann@example.org\r\nSubject: with files\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nSGFsbMO2LCBoZXJlIHRoZXkgYXJlLg==\r\n"
            "--b\r\nContent-Type: application/pdf\r\n"
            "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
            "--b\r\nContent-Type: text/csv\r\n"
            "Content-Disposition: attachment; filename=\"b.csv\"\r\n\r\nx,y\r\n"
            "--b--\r\n";
        const Message m = Message::fromRaw(
            raw, QStringLiteral("zoe@example.org"),
            {QStringLiteral("ann@example.org"), QStringLiteral("hidden@example.org")});
        auto app = m_model->application();
        connect(app.get(), &Ol::Application::ItemSend, this,
                [](Ol::ItemPtr, bool& cancel) { cancel = true; });
        QCOMPARE(m_model->submitFromOutside(m), Model::Handed::Kept);
        const FolderPath drafts{QStringLiteral("Drafts")};
        const QString id = m_model->list(drafts).value(0).entryId;
        m_model->itemFromId(id)->asMailItem()->Display();
        ComposeWindow* compose = frontComposeWindow();
        QVERIFY(compose);
        // The text part decoded, never its base64; the Bcc and both files shown.
        QCOMPARE(compose->bodyField()->toPlainText(), QStringLiteral("Hallö, here they are."));
        // isVisibleTo(compose) asks whether the field would be shown within its window, whatever
        // the window's own state.
        QVERIFY(compose->bccField()->isVisibleTo(compose));
        QCOMPARE(compose->bccField()->text(), QStringLiteral("hidden@example.org"));
        QListWidget* files = compose->attachmentList();
        QCOMPARE(files->count(), 2);
        // Each row starts with the file name followed by its content type in parentheses.
        QVERIFY(files->item(0)->text().startsWith(QStringLiteral("a.pdf (application/pdf")));

        // The PDF removed and a line typed: the rest of the mail as it came.
        files->setCurrentRow(0);
        QTest::mouseClick(compose->removeAttachmentButton(), Qt::LeftButton);
        QCOMPARE(files->count(), 1);
        QVERIFY(files->item(0)->text().startsWith(QStringLiteral("b.csv")));
        // The typed line goes after the existing body text, not at the start.
        compose->bodyField()->moveCursor(QTextCursor::End);
        QTest::keyClicks(compose->bodyField(), QStringLiteral(" Only one now."));
        compose->close();
        const QString key = m_model->store().messageKeys(drafts).value(0);
        // The stored message is turned into the bytes that would go out and parsed again, so the
        // check covers what a receiver would see.
        const QByteArray wire = Message::parse(m_model->store().read(drafts, key)).wireBytes();
        const Message back = Message::parse(wire);
        QCOMPARE(back.body, QStringLiteral("Hallö, here they are. Only one now."));
        QCOMPARE(back.attachments.size(), 1);
        // The CSV part keeps its headers and body byte for byte.
        QVERIFY(wire.contains("Content-Disposition: attachment; filename=\"b.csv\"\r\n\r\nx,y\r\n"));
        QVERIFY(!wire.contains("a.pdf"));

        // A new mail shows neither a Bcc nor an attachment list.
        m_model->compose({});
        ComposeWindow* fresh = frontComposeWindow();
        // compose({}) opens a new window, distinct from the earlier one.
        QVERIFY(fresh && fresh != compose);
        QVERIFY(!fresh->bccField()->isVisibleTo(fresh));
        QVERIFY(!fresh->attachmentList()->isVisibleTo(fresh));
    }

    void aCancelledSendKeepsTheWindowAndWhatWasTyped()
    {
        auto app = m_model->application();
        // Every send is cancelled for this test.
        connect(app.get(), &Ol::Application::ItemSend, this,
                [](Ol::ItemPtr, bool& cancel) { cancel = true; });
        press(QStringLiteral("New Mail"));
        ComposeWindow* compose = frontComposeWindow();
        QVERIFY(compose);
        QTest::keyClicks(compose->toField(), QStringLiteral("cy@example.org"));
        QTest::keyClicks(compose->subjectField(), QStringLiteral("Not yet"));
        QTest::mouseClick(compose->sendButton(), Qt::LeftButton);

        // After a cancelled send, the same window stays in front, open and with what was typed.
        QCOMPARE(frontComposeWindow(), compose);
        QVERIFY(compose->isVisible());
        QVERIFY(compose->sendButton()->isEnabled()); // it can be sent again
        QVERIFY2(compose->statusText().contains(QStringLiteral("cancelled")),
                 qPrintable(compose->statusText()));
        // Nothing reached Sent Items.
        QCOMPARE(listed({QStringLiteral("Sent Items")}), QStringList());

        // Closing the window keeps what was typed, in Drafts.
        compose->close();
        QVERIFY(m_model->openInspectors().empty());
        // Closing the window saved it as a draft, listed with its subject and recipient.
        QCOMPARE(listed({QStringLiteral("Drafts")}), QStringList{"Not yet|cy@example.org"});
    }
};

// QTEST_MAIN creates the QApplication the widgets need.
QTEST_MAIN(TestStandinWindows)
#include "tst_standin_windows.moc"
