// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mdlDisplay.h"

#include <QTest>

// Tests of mdlDisplay::ForcedPlatform, which returns "xcb" when both Wayland and X11 are offered
// and nothing names a platform; otherwise it returns an empty value, leaving Qt's choice alone.
class tst_mdlDisplay : public QObject
{
    Q_OBJECT
private slots:
    // The first three columns are WAYLAND_DISPLAY, DISPLAY and QT_QPA_PLATFORM, where an empty
    // text leaves QT_QPA_PLATFORM unset; the expected value is the platform to force, empty for
    // none.
    void forcedPlatform_data()
    {
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("qpa");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        // Both offered: X11, where windows may place themselves and stay on top.
        QTest::newRow("wayland and xwayland") << "wayland-0" << ":0" << "" << QStringList{}
                                              << QByteArray("xcb");
        QTest::newRow("with our own options")
            << "wayland-0" << ":0" << "" << QStringList{"--verbose"} << QByteArray("xcb");
        // Only one offered: Qt's choice stands.
        QTest::newRow("wayland only") << "wayland-0" << "" << "" << QStringList{} << QByteArray();
        QTest::newRow("x11 only") << "" << ":0" << "" << QStringList{} << QByteArray();
        QTest::newRow("nothing") << "" << "" << "" << QStringList{} << QByteArray();
        // The user's choice always stands.
        QTest::newRow("QT_QPA_PLATFORM wayland")
            << "wayland-0" << ":0" << "wayland" << QStringList{} << QByteArray();
        // A list counts as the user's choice even though it names xcb among others.
        QTest::newRow("QT_QPA_PLATFORM list")
            << "wayland-1" << ":1" << "wayland;xcb" << QStringList{} << QByteArray();
        QTest::newRow("-platform") << "wayland-0" << ":0" << ""
                                   << QStringList{"-platform", "wayland"} << QByteArray();
        QTest::newRow("--platform after another option")
            << "wayland-0" << ":0" << "" << QStringList{"--verbose", "--platform", "wayland"}
            << QByteArray();
        // A word that only contains the option is not the option.
        QTest::newRow("-platformx") << "wayland-0" << ":0" << "" << QStringList{"-platformx"}
                                    << QByteArray("xcb");
    }

    void forcedPlatform()
    {
        QFETCH(QString, wayland);
        QFETCH(QString, display);
        QFETCH(QString, qpa);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        // The environment is built from nothing, so the test process's own display variables
        // cannot change the result.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/user"));
        // An empty variable counts as unset, as Qt takes it.
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
        environment.insert(QStringLiteral("DISPLAY"), display);
        // Only QT_QPA_PLATFORM is left out when empty; the two display variables are always
        // inserted, possibly empty.
        if (!qpa.isEmpty()) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), qpa);
        }
        QCOMPARE(mdlDisplay::ForcedPlatform(environment,
                                            QStringList{QStringLiteral("/usr/bin/zaft")} + args),
                 expected);
    }

    // The program's name is never read as an option.
    void programNameIsNoOption()
    {
        // Here "-platform" is argv[0] itself; had it been read as the option, the result would be
        // empty instead of "xcb".
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        QCOMPARE(mdlDisplay::ForcedPlatform(environment, QStringList{QStringLiteral("-platform")}),
                 QByteArray("xcb"));
    }
};

// No GUI application is created, since ForcedPlatform only reads the environment and arguments it
// is given.
QTEST_GUILESS_MAIN(tst_mdlDisplay)
#include "tst_mdlDisplay.moc"
