// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The balloons' tests: the engine's fixture (private database, fake clock, the stand-in's
// in-process model as the mail client, SafeExt over that model), with the mail client
// running normally and a known work area, plus the steps a user takes.

#include "outlook/EngineFixture.h"

#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "notify/mdlUtils.h"

#include <QSqlQuery>
#include <QTest>

class NotifyFixture : public EngineFixture
{
public:
    NotifyFixture()
    {
        mdlUtils::SetWorkArea(QRect(0, 0, 1920, 1040));
        mdlLang::LoadLanguage();
        model->openExplorer();
        watch.pid = 4242;
        pulse();
    }
    ~NotifyFixture() { mdlUtils::SetWorkArea(std::nullopt); }

    static OlModel::Draft Mail(const QString& subject,
                               QList<OlModel::Address> to = {
                                   {QStringLiteral("Ann"), QStringLiteral("ann@example.org")}})
    {
        OlModel::Draft d;
        d.to = std::move(to);
        d.subject = subject;
        d.body = QStringLiteral("Hello");
        return d;
    }

    // The user sends a mail; returns its balloon once it has prepared itself (or has already
    // gone on to send the mail at once), nullptr when nothing was held.
    frmBaloon* send(const OlModel::Draft& draft)
    {
        const int before = balloons().size();
        if (model->pressSend(model->compose(draft)) || balloons().size() != before + 1) {
            return nullptr;
        }
        frmBaloon* fb = balloons().last();
        // Prepared: waiting for its place, or (every recipient excluded) already on its way.
        if (!QTest::qWaitFor([fb] { return fb->MsgState() >= frmBaloon::StepWaitPlace; })) {
            return nullptr;
        }
        return fb;
    }

    // A mail saved in Drafts with its row in the hold queue, as a previous run left it;
    // returns its identifier.
    QString queuedMail(const QString& subject)
    {
        model->closeWindow(model->compose(Mail(subject)), true);
        QString id;
        for (const OlModel::ListEntry& e :
             model->list(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts))) {
            if (e.subject == subject) {
                id = e.entryId;
            }
        }
        mdlDB::ExecuteCommit(mdlDB::Sql::InsertQueued(id, subject));
        return id;
    }

    // Engine ticks until the condition holds; false when it still fails after maxTicks.
    template <class Pred> bool tickUntil(Pred pred, int maxTicks = 60)
    {
        for (int i = 0; i < maxTicks && !pred(); ++i) {
            pulse();
        }
        return pred();
    }

    // Subjects of a folder, sorted: a folder's listing has no order.
    QStringList subjectsIn(const OlModel::FolderPath& folder)
    {
        QStringList subjects;
        for (const OlModel::ListEntry& e : model->list(folder)) {
            subjects << e.subject;
        }
        subjects.sort();
        return subjects;
    }
    using EngineFixture::subjectsIn;

    static OlModel::FolderPath holdFolder()
    {
        return OlModel::Model::defaultFolderPath(Ol::olFolderOutbox) << mdlOlap::HoldFolderName;
    }

    static QStringList QueuedSubjects()
    {
        QStringList subjects;
        QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectQueue());
        while (q.next()) {
            subjects << q.value(QStringLiteral("SUBJ")).toString();
        }
        return subjects;
    }
};
