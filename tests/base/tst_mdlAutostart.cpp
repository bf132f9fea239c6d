// SPDX-License-Identifier: GPL-3.0-or-later
// The autostart entry: a valid desktop entry that starts this program, understood as off
// when a desktop's tool hides it, and an error that says why when it cannot be written.
#include "base/mdlAutostart.h"
#include "util/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class tst_mdlAutostart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void execValue_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "/usr/bin/zaft"
                               << "/usr/bin/zaft";
        QTest::newRow("space") << "/home/ann/my build/zaft"
                               << "\"/home/ann/my build/zaft\"";
        QTest::newRow("quote and dollar") << "/opt/a\"b$c/zaft"
                                          << "\"/opt/a\\\\\"b\\\\$c/zaft\"";
        QTest::newRow("backslash") << "/opt/a\\b/zaft"
                                   << "\"/opt/a\\\\\\\\b/zaft\"";
        QTest::newRow("percent") << "/opt/100%/zaft"
                                 << "/opt/100%%/zaft";
    }

    void execValue()
    {
        QFETCH(QString, program);
        QFETCH(QString, value);
        QCOMPARE(mdlAutostart::ExecValue(program), value);
    }

    void onOffAndHidden()
    {
        TestHome home;
        home.applyToThisProcess();
        QCOMPARE(mdlAutostart::EntryPath(), home.autostartEntry());
        QVERIFY(!mdlAutostart::IsEnabled());
        // The folder does not exist yet on a new account.
        mdlAutostart::SetEnabled(true, QStringLiteral("/usr/bin/zaft"));
        QVERIFY(mdlAutostart::IsEnabled());
        mdlAutostart::SetEnabled(true, QStringLiteral("/usr/bin/zaft"));
        QVERIFY(mdlAutostart::IsEnabled());
        mdlAutostart::SetEnabled(false, QStringLiteral("/usr/bin/zaft"));
        QVERIFY(!QFileInfo::exists(home.autostartEntry()));
        mdlAutostart::SetEnabled(false, QStringLiteral("/usr/bin/zaft"));

        // Turned off by a desktop's tool, which keeps the file and hides it.
        for (const QByteArray& off :
             {QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false")}) {
            mdlAutostart::SetEnabled(true, QStringLiteral("/usr/bin/zaft"));
            QFile f(home.autostartEntry());
            QVERIFY(f.open(QIODevice::Append));
            f.write(off + '\n');
            f.close();
            QVERIFY2(!mdlAutostart::IsEnabled(), off.constData());
        }
        // Turning it on again replaces the hidden entry.
        mdlAutostart::SetEnabled(true, QStringLiteral("/usr/bin/zaft"));
        QVERIFY(mdlAutostart::IsEnabled());
    }

    void cannotWrite()
    {
        TestHome home;
        home.applyToThisProcess();
        // A file where the folder should be stops even root.
        QDir().mkpath(home.configHome());
        QFile blocker(home.configHome() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 mdlAutostart::SetEnabled(true, QStringLiteral("/usr/bin/zaft")));
        QVERIFY(!mdlAutostart::IsEnabled());
    }

    // What the desktop reads: desktop-file-validate accepts the entry, for a path that needs
    // quoting too.
    void theEntryIsValid_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/zaft";
        QTest::newRow("needs quoting") << "/home/ann/my \"build\" $1/zaft";
    }

    void theEntryIsValid()
    {
        QFETCH(QString, program);
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty()) {
            QSKIP("desktop-file-validate is not installed (scripts/install-deps.sh installs it)");
        }
        TestHome home;
        home.applyToThisProcess();
        mdlAutostart::SetEnabled(true, program);
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validator, {home.autostartEntry()});
        QVERIFY(check.waitForFinished(10000));
        const QByteArray said = check.readAll();
        QVERIFY2(check.exitCode() == 0 && !said.contains("error"), said.constData());
    }
};

QTEST_MAIN(tst_mdlAutostart)
#include "tst_mdlAutostart.moc"
