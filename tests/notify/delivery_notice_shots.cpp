// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of Zaft's notice about mail that does not go out, as a real notification server
// draws it, in English and in Hebrew:
//
//     delivery_notice_shots OUTDIR [LANG]...   (run by notice_shots.sh: Xvfb, a private bus, xfce4-notifyd)
//
// writes OUTDIR/delivery-notice-en.png and delivery-notice-he.png (or those of the languages
// named) and the same for password-notice. The stand-in is a stub on
// the bus that lists two mails whose login the account's server refused.
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "notify/DeliveryNotices.h"
#include "platform/OlDeliveries.h"
#include "util/TestDb.h"
#include "util/Screenshots.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <cstdio>

namespace
{

struct DeliveryRow {
    QString key, state, subject, recipients, detail, nextTry, account, cause;
};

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
    // Nothing waits: only the keyring's notice is shown.
    bool empty = false;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("PasswordTold")) {
            return connection.send(message.createReply());
        }
        if (message.member() != QLatin1String("Deliveries")) {
            return false;
        }
        if (empty) {
            QDBusMessage reply = message.createReply();
            reply << QVariant::fromValue(QList<DeliveryRow>());
            return connection.send(reply);
        }
        const QString error = QStringLiteral(
            "account \"Work\": the server refused the user name or password (535 5.7.8)");
        const QList<DeliveryRow> rows{
            {QStringLiteral("k1"), QStringLiteral("waiting"), QStringLiteral("Quarterly figures"),
             QStringLiteral("board@example.org"), error, QString(), QStringLiteral("Work"),
             QStringLiteral("auth")},
            {QStringLiteral("k2"), QStringLiteral("waiting"), QStringLiteral("Minutes of Monday"),
             QStringLiteral("team@example.org"), error, QString(), QStringLiteral("Work"),
             QStringLiteral("auth")}};
        QDBusMessage reply = message.createReply();
        reply << QVariant::fromValue(rows);
        return connection.send(reply);
    }
};

// What the server has drawn on the (black) screen: the box around every lit pixel.
QRect Drawn(const QImage& screen)
{
    QRect box;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (qGray(line[x]) > 16) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// The screen once the server has drawn the notification and it has stopped changing.
QImage Settled(QScreen* screen)
{
    QImage last;
    QImage now;
    if (!QTest::qWaitFor(
            [&] {
                last = now;
                now = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
                return !Drawn(now).isEmpty() && now == last;
            },
            10000)) {
        std::fprintf(stderr, "the screen did not settle\n");
    }
    return now;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: delivery_notice_shots OUTDIR [en|he|de|fr|es]...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    qDBusRegisterMetaType<DeliveryRow>();
    qDBusRegisterMetaType<QList<DeliveryRow>>();
    DeliveriesStub stub;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QStringLiteral("org.zaft.Outlook")) ||
        !bus.registerVirtualObject(QStringLiteral("/org/zaft/Outlook"), &stub)) {
        std::fprintf(stderr, "cannot stand in for the stand-in on the bus\n");
        return 1;
    }
    // One notice in one language, saved; false when none came.
    const auto shot = [&](int langId, const QString& tag, bool password) {
        stub.empty = password;
        TestDb db;
        mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(langId));
        mdlLang::LoadLanguage();
        OlDeliveries deliveries;
        DeliveryNotices notices(&deliveries);
        bool posted = false;
        QObject::connect(&notices, &DeliveryNotices::posted, [&posted] { posted = true; });
        deliveries.Start();
        if (password) {
            // The stand-in is about to read the password from a locked keyring.
            QDBusMessage wanted = QDBusMessage::createSignal(
                QStringLiteral("/org/zaft/Outlook"), QStringLiteral("org.zaft.Outlook.Server"),
                QStringLiteral("PasswordWanted"));
            wanted << QStringLiteral("Work") << QStringLiteral("send");
            bus.send(wanted);
        }
        const QString name = out + (password ? QStringLiteral("/password-notice-%1.png")
                                             : QStringLiteral("/delivery-notice-%1.png"))
                                       .arg(tag);
        if (!QTest::qWaitFor([&] { return posted; }, 10000)) {
            std::fprintf(stderr, "no notice for %s\n", qPrintable(tag));
            return false;
        }
        const QImage screen = Settled(app.primaryScreen());
        const QRect box = Drawn(screen).adjusted(-8, -8, 8, 8) & screen.rect();
        if (box.isEmpty() || !screen.copy(box).save(name)) {
            std::fprintf(stderr, "nothing to save for %s\n", qPrintable(tag));
            return false;
        }
        std::printf("%s\n", qPrintable(name));
        return true;
    };
    // English and Hebrew unless other languages are named after OUTDIR.
    const QList<ShotLanguage> languages =
        ShotLanguages(argc, argv, 2, {QStringLiteral("en"), QStringLiteral("he")});
    int failed = 0;
    for (const bool password : {false, true}) {
        for (const auto& [langId, tag] : languages) {
            if (!shot(langId, tag, password)) {
                ++failed;
            }
            // The notice went with its owner; the next starts on a clear screen.
            if (!QTest::qWaitFor(
                    [&] { return Drawn(app.primaryScreen()->grabWindow(0).toImage()).isEmpty(); },
                    10000)) {
                std::fprintf(stderr, "the notice for %s did not go\n", qPrintable(tag));
            }
        }
    }
    return failed;
}
