#include "settings_window/preview.h"

#include "engine/convert_image.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "platform/resample.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace pixavo::settings_window {

QByteArray samplePhoto()
{
    static const QByteArray bytes = [] {
        QFile file(QStringLiteral(":/settings_window/sample-photo.jpg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

std::string preparePreviewSource(const std::string& temporaryFolder, const std::string& selectedPath)
{
    const std::string source = temporaryFolder + kPreviewSourceName;
    if (selectedPath.empty()) {
        const QByteArray sample = samplePhoto();
        platform::writeFileAtomically(source, sample.toStdString());
        return source;
    }
    // A JPEG copy at the picture's own size: Percent 100 with the aspect kept, on black.
    engine::ConversionSettings copy{};
    copy.format = engine::OutputFormat::Jpg;
    copy.resize.mode = engine::ResizeMode::Percent;
    copy.resize.keepAspectRatio = 1;
    copy.resize.width = 100;
    copy.watermark.mode = engine::WatermarkMode::None;
    std::string output = source;
    engine::convertImage(selectedPath, output, copy);
    return output;
}

QSize fitSize(QSize picture, QSize box)
{
    if (picture.width() <= box.width() && picture.height() <= box.height()) return picture;
    const double scale = std::min(double(box.width()) / picture.width(), double(box.height()) / picture.height());
    return QSize(std::max(1, int(std::lround(picture.width() * scale))),
                 std::max(1, int(std::lround(picture.height() * scale))));
}

QImage previewImage(const QByteArray& bytes, QSize box)
{
    if (bytes.isEmpty() || box.isEmpty()) return {};
    // A large render is decoded at a reduced scale where the decoder can, never below the size
    // it is shown at.
    platform::DecodeOptions options;
    options.minimumSize = [box](int width, int height) {
        const QSize shown = fitSize(QSize(width, height), box);
        return std::pair{shown.width(), shown.height()};
    };
    platform::Picture picture;
    if (platform::decodePicture(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                                options, picture) != platform::CodecStatus::Ok)
        return {};
    // Scaled by the conversion's own resampling, on this thread (Qt's smooth scaling hands the
    // work to its own thread pool).
    const QSize shown = fitSize(QSize(picture.fullWidth, picture.fullHeight), box);
    platform::SurfacePtr scaled;
    cairo_surface_t* surface = picture.surface.get();
    if (shown != QSize(picture.width, picture.height)) {
        scaled = platform::resample(surface, shown.width(), shown.height());
        if (!scaled) return {};
        surface = scaled.get();
    }
    cairo_surface_flush(surface);
    QImage image = QImage(cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
                          cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface),
                          picture.hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32)
                       .copy();
    if (!picture.hasAlpha) {
        // cairo leaves the unused top byte of RGB24 undefined; Qt's RGB32 wants it 0xFF.
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) row[x] |= 0xFF000000u;
        }
    }
    return image;
}

}  // namespace pixavo::settings_window
