// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/ChromeArt.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

// The resources live in the static library; naming their initialiser here makes sure the
// linker keeps them in every program that draws the chrome.
static void initChromeResources()
{
    Q_INIT_RESOURCE(chrome);
}

namespace ChromeArt
{
namespace
{

// Images (not pixmaps) are cached: they may outlive the application object safely.
QImage render(const QString& name)
{
    static QHash<QString, QImage> cache;
    static const bool initialised = (initChromeResources(), true);
    Q_UNUSED(initialised);

    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QString key = name + QLatin1Char('@') + QString::number(dpr);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) {
        return *it;
    }
    QSvgRenderer svg(QStringLiteral(":/chrome/%1.svg").arg(name));
    QImage image;
    if (svg.isValid()) {
        const QSize size = svg.defaultSize();
        image = QImage(size * dpr, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        svg.render(&p);
        p.end();
        image.setDevicePixelRatio(dpr);
    }
    cache.insert(key, image);
    return image;
}

} // namespace

QPixmap face(int index)
{
    if (index < 0 || index >= FaceCount) {
        return {};
    }
    return QPixmap::fromImage(render(QStringLiteral("face%1").arg(index)));
}

QPixmap holdIcon()
{
    return QPixmap::fromImage(render(QStringLiteral("hold")));
}

QPixmap picture(int index)
{
    if (index < 0 || index >= PictureCount) {
        return {};
    }
    return QPixmap::fromImage(render(QStringLiteral("pic%1").arg(index)));
}

namespace
{
// An SVG of the resources rendered at the usual icon sizes, so no icon-engine plug-in is needed.
QIcon renderedIcon(const QString& name)
{
    initChromeResources();
    QSvgRenderer svg(QStringLiteral(":/chrome/%1.svg").arg(name));
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        svg.render(&p);
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
} // namespace

QIcon appIcon()
{
    return renderedIcon(QStringLiteral("zaft"));
}

QIcon trayIcon()
{
    return renderedIcon(QStringLiteral("zaft-symbolic"));
}

} // namespace ChromeArt
