// SPDX-License-Identifier: GPL-3.0-or-later
// The second reference for Zaft's idle memory: bench_bare_qt (a Qt Widgets application whose
// only work is a one-second timer) plus the least an idle Zaft must hold, as plain Qt:
//
//   bench_like_zaft DB
//
// a window of the settings window's kinds and numbers of plain controls; as Zaft does, a tray
// icon with its menu where a notification area exists, else the window shown; the SQLite
// database DB opened and read with Qt's driver; a name taken on the session bus. A program of
// its own, so that the bare reference loads none of these libraries. Run it under the same
// platform plug-in as the program it is compared with; it runs until it is killed.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace
{

void BuildLikeZaft(QWidget& window, const QString& database)
{
    auto* grid = new QGridLayout(&window);
    for (int i = 0; i < 14; ++i) {
        grid->addWidget(new QLabel(QStringLiteral("A label of the window, %1").arg(i)), i, 0);
    }
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLineEdit(QString::number(i * 10)), i, 1);
    }
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org")});
    grid->addWidget(list, 4, 1, 4, 1);
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i)), 8 + i / 3, 1 + i % 3);
    }
    grid->addWidget(new QCheckBox(QStringLiteral("Start when I log in")), 11, 1);
    auto* languages = new QComboBox;
    languages->addItems({QStringLiteral("English"), QStringLiteral("Hebrew"),
                         QStringLiteral("German"), QStringLiteral("French"),
                         QStringLiteral("Spanish")});
    grid->addWidget(languages, 12, 1);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        auto* tray = new QSystemTrayIcon(&window);
        auto* menu = new QMenu(&window);
        for (const char* entry : {"Settings", "Show all", "About", "Exit"}) {
            menu->addAction(QString::fromLatin1(entry));
        }
        tray->setContextMenu(menu);
        QPixmap icon(22, 22);
        icon.fill(Qt::darkBlue);
        tray->setIcon(QIcon(icon));
        tray->show();
    } else {
        window.show();
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(database);
    if (!db.open()) {
        std::fprintf(stderr, "bench_bare_qt: cannot open %s\n", qPrintable(database));
        return;
    }
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    for (const char* table : {"SETTINGS", "EXCLUDE", "MSGQUEUE", "LANGS", "DICT"}) {
        q.exec(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table)));
        while (q.next()) {
        }
    }
    if (!QDBusConnection::sessionBus().registerService(QStringLiteral("org.zaft.BenchLike"))) {
        std::fprintf(stderr, "bench_bare_qt: no name on the session bus\n");
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_like_zaft DATABASE\n");
        return 2;
    }
    QWidget window;
    BuildLikeZaft(window, QString::fromLocal8Bit(argv[1]));
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, &app, [] {});
    tick.start();
    return QApplication::exec();
}
