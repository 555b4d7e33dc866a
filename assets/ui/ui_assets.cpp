/*
 * Turns drawArtwork's images into pixmaps kept in Qt's pixmap cache under the name and rounded
 * ratio, and into icons whose engine asks that cache for the picture at each requested size and
 * screen scale. Icon painting runs artworkIcon, ArtworkIconEngine::scaledPixmap, artwork(name,
 * ratio), then drawArtwork on a cache miss. Disabled icons are a copy at 40% opacity.
 */
#include "assets/ui/ui_assets.h"

#include "assets/ui/artwork.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>

#include <cmath>

namespace pixavo::ui_assets {

namespace {

class ArtworkIconEngine final : public QIconEngine {
public:
    explicit ArtworkIconEngine(QString name) : name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // A painter without a device falls back to ratio 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // Fits inside the request keeping proportions: a 32x16 picture asked for 24x24 reports
        // 24x12.
        return artworkSize(name_).scaled(size, Qt::KeepAspectRatio);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const QSize logical = artworkSize(name_);
        // An unknown name gives an invalid, and so empty, size and a null pixmap.
        if (logical.isEmpty() || size.isEmpty()) return {};
        // Drawn at the density that makes the picture fill `size` logical pixels on this screen.
        const qreal fit = std::min(qreal(size.width()) / logical.width(), qreal(size.height()) / logical.height());
        QPixmap picture = artwork(name_, fit * scale);
        picture.setDevicePixelRatio(scale);
        if (mode == QIcon::Disabled) {
            // Same pixel size and ratio as the picture, so the faded copy shows at the same
            // logical size.
            QPixmap faded(picture.size());
            faded.setDevicePixelRatio(scale);
            faded.fill(Qt::transparent);
            QPainter p(&faded);
            p.setOpacity(0.4);
            p.drawPixmap(0, 0, picture);
            return faded;
        }
        return picture;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {artworkSize(name_)}; }
    QString key() const override { return QStringLiteral("pixavo-artwork"); }
    QIconEngine* clone() const override { return new ArtworkIconEngine(name_); }
    bool isNull() override { return !artworkSize(name_).isValid(); }

private:
    QString name_;
};

}  // namespace

QPixmap artwork(const QString& name, qreal devicePixelRatio)
{
    // Ratios differing only past the third decimal draw the same picture.
    const qreal ratio = std::round(devicePixelRatio * 1000) / 1000;
    // Small pictures (icons, buttons) painted over and over come from Qt's pixmap cache; a
    // window's background is drawn again when another window needs it.
    const QString key = QStringLiteral("pixavo-artwork:") + name + u'@' + QString::number(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    const QImage image = drawArtwork(name, ratio);
    // Unknown names are not cached, so each call tries drawArtwork again.
    if (image.isNull()) return {};
    pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap artwork(const QString& name)
{
    // Before a QGuiApplication exists, ratio 1 is used.
    return artwork(name, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
}

QIcon artworkIcon(const QString& name)
{
    return QIcon(new ArtworkIconEngine(name));
}

}  // namespace pixavo::ui_assets
