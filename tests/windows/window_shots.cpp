// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of the settings window, its tray menu, the about window and the Accounts window
// (empty, and with a new account's form) in each language asked for, taken from the screen
// of the current X display, to look for text that is cut off, overlaps or is not translated:
//
//     window_shots OUTDIR [en|he|de|fr|es]...   (run under xvfb-run with QT_QPA_PLATFORM=xcb;
//                                                 all five when none is named)
//
// writes OUTDIR/settings-LANG.png, tray-menu-LANG.png, about-LANG.png, accounts-LANG.png and
// accounts-new-LANG.png.

#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "util/TestDb.h"
#include "windows/frmAbout.h"
#include "windows/frmAccounts.h"
#include "windows/frmSettings.h"
#include "util/Screenshots.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_shots OUTDIR [en|he|de|fr|es]...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Every language unless some are named after OUTDIR.
    const QList<ShotLanguage> languages = ShotLanguages(argc, argv, 2, {});
    // The Accounts window asks the stand-in for its accounts: none, in a home of its own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("ZAFT_STANDIN_NO_KEYRING", "1");
    for (const auto& [langId, tag] : languages) {
        const QString name = QStringLiteral("%1/%2-%3.png").arg(out, QStringLiteral("%1"), tag);
        TestDb db;
        mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(langId));
        frmSettings w;
        w.ReadAllSettings();
        w.excludeList->addItem(QStringLiteral("boss@example.com"));
        w.move(40, 40);
        w.show();
        w.activateWindow();
        if (!ShootWindow(&w, name.arg(QStringLiteral("settings")))) {
            std::fprintf(stderr, "%s: the settings window did not show\n", qPrintable(tag));
            return 1;
        }
        w.mPopupSys->popup(QPoint(500, 300));
        if (!ShootWindow(w.mPopupSys, name.arg(QStringLiteral("tray-menu")))) {
            std::fprintf(stderr, "%s: the tray menu did not show\n", qPrintable(tag));
            return 1;
        }
        w.mPopupSys->hide();

        w.mAbout_Click();
        QPointer<frmAbout> about = w.AboutWnd;
        if (!about || !ShootWindow(about, name.arg(QStringLiteral("about")))) {
            std::fprintf(stderr, "%s: the about window did not show\n", qPrintable(tag));
            return 1;
        }
        delete about;

        QPointer<frmAccounts> accounts = new frmAccounts;
        accounts->move(40, 40);
        accounts->show();
        if (!QTest::qWaitFor([&] { return !accounts->Busy(); }, 30000) ||
            !ShootWindow(accounts, name.arg(QStringLiteral("accounts")))) {
            std::fprintf(stderr, "%s: the accounts window did not show\n", qPrintable(tag));
            return 1;
        }
        accounts->cmdNew_Click();
        if (!ShootWindow(accounts, name.arg(QStringLiteral("accounts-new")))) {
            return 1;
        }
        delete accounts;
        std::printf("%s: done\n", qPrintable(tag));
    }
    return 0;
}
