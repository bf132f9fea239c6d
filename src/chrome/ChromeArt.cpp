// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/ChromeArt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIconEngine>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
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
// An SVG of the resources drawn at the size asked for, when it is asked for. The icons are
// made at start-up, but the desktop may never ask for most sizes (or, with no notification
// area, for the tray icon at all): rendering every size up front kept several hundred KiB of
// pixels alive for nothing. No icon-engine plug-in is needed.
class SvgIconEngine final : public QIconEngine
{
public:
    explicit SvgIconEngine(QString path) : mPath(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        QSvgRenderer(mPath).render(painter, rect);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        if (size.isEmpty()) {
            return {};
        }
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paint(&p, QRect(QPoint(), size), mode, state);
        p.end();
        QPixmap pixmap = QPixmap::fromImage(image);
        // Disabled and selected looks as Qt gives every other icon.
        if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QStyleOption option;
            option.palette = QApplication::palette();
            return QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        }
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
            sizes << QSize(side, side);
        }
        return sizes;
    }

    QString key() const override { return QStringLiteral("zaft-svg"); }
    QIconEngine* clone() const override { return new SvgIconEngine(mPath); }

private:
    QString mPath;
};

QIcon renderedIcon(const QString& name)
{
    initChromeResources();
    return QIcon(new SvgIconEngine(QStringLiteral(":/chrome/%1.svg").arg(name)));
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
