// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: what starts the program, what ends it at once, and what is a
// mistake that must not start it silently.
#include "app/mdlCmdLine.h"
#include "util/TestHome.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

// Table-driven tests of mdlCmdLine::Parse, followed by runs of the built program, so each option's
// outcome is checked both in the parser's result and in the real exit code and output streams.
class tst_mdlCmdLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the arguments after the program's name, whether the program should go on to
    // run, the exit code, the verbose flag, and a text that the output or error must contain; an
    // empty expected text means that stream must stay empty.
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("run");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << true << 0 << false << ""
                                 << "";
        QTest::newRow("verbose") << QStringList{"--verbose"} << true << 0 << true << ""
                                 << "";
        QTest::newRow("help") << QStringList{"--help"} << false << 0 << false
                              << "Usage: zaft [options]"
                              << "";
        // The short form gives the same help: this row checks that the option list mentions
        // --verbose rather than the usage line.
        QTest::newRow("-h") << QStringList{"-h"} << false << 0 << false << "--verbose"
                            << "";
        QTest::newRow("version") << QStringList{"--version"} << false << 0 << false
                                 << "zaft " ZAFT_VERSION "\n"
                                 << "";
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << false << 2 << false << ""
                                 << "zaft: unknown option 'frobnicate'";
        // A single-dash word is taken as an option name, not split into letters, so "-platform" is
        // refused as 'platform' with code 2.
        QTest::newRow("single dash word")
            << QStringList{"-platform", "xcb"} << false << 2 << false << ""
            << "unknown option 'platform'";
        QTest::newRow("argument") << QStringList{"mail.eml"} << false << 2 << false << ""
                                  << "unexpected argument 'mail.eml'";
        // One valid option does not save an invalid one: the outcome neither runs nor keeps
        // verbose set.
        QTest::newRow("verbose and more")
            << QStringList{"--verbose", "--quiet"} << false << 2 << false << ""
            << "unknown option 'quiet'";
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, run);
        QFETCH(int, code);
        QFETCH(bool, verbose);
        QFETCH(QString, output);
        QFETCH(QString, error);
        // The program's path is put first, as in argv, so Parse sees the same list shape as at a
        // real start.
        const mdlCmdLine::Outcome o =
            mdlCmdLine::Parse(QStringList{QStringLiteral("/usr/bin/zaft")} + args);
        QCOMPARE(o.run, run);
        QCOMPARE(o.exitCode, code);
        QCOMPARE(o.verbose, verbose);
        QVERIFY2(output.isEmpty() ? o.output.isEmpty() : o.output.contains(output),
                 qPrintable(o.output));
        QVERIFY2(error.isEmpty() ? o.error.isEmpty() : o.error.contains(error),
                 qPrintable(o.error));
        // Every refused command line must also point the user to --help.
        if (!error.isEmpty()) {
            QVERIFY(o.error.contains(QLatin1String("Try 'zaft --help'")));
        }
    }

    // The real program: --help and --version need no display and start nothing; a mistake
    // is said on standard error and ends with code 2 before anything is written.
    void theProgram_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("help") << "--help" << 0 << QByteArray("--version") << QByteArray();
        QTest::newRow("version") << "--version" << 0 << QByteArray("zaft " ZAFT_VERSION)
                                 << QByteArray();
        QTest::newRow("unknown") << "--bogus" << 2 << QByteArray()
                                 << QByteArray("zaft: unknown option 'bogus'");
    }

    void theProgram()
    {
        QFETCH(QString, arg);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        TestHome home;
        QProcess zaft;
        QProcessEnvironment env = home.environment();
        // No display at all: a start would fail loudly here.
        env.remove(QStringLiteral("DISPLAY"));
        // Pinning xcb leaves Qt no other platform to turn to, so with no display a program that
        // got as far as starting the interface could not exit with the expected code.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        zaft.setProcessEnvironment(env);
        zaft.start(TestHome::builtZaft(), {arg});
        // A hang fails the test after ten seconds rather than blocking the run.
        QVERIFY(zaft.waitForFinished(10000));
        // A normal exit rules out a crash or a signal before the exit code is compared.
        QCOMPARE(zaft.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zaft.exitCode(), code);
        const QByteArray stdOut = zaft.readAllStandardOutput();
        const QByteArray stdErr = zaft.readAllStandardError();
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.contains(out), stdOut.constData());
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), stdErr.constData());
        // No data folder may appear, proving that none of these arguments wrote anything under the
        // test home.
        QVERIFY(!QFileInfo::exists(home.zaftFolder()));
    }
};

QTEST_MAIN(tst_mdlCmdLine)
#include "tst_mdlCmdLine.moc"
