// AVIF through libavif (AV1 decoded by dav1d, encoded by libaom). The decoder applies the clean
// aperture, rotation and mirroring itself, in that order, as the format prescribes.
#include "platform/codecs.h"
#include "platform/container_metadata.h"
#include "platform/formats.h"
#include "platform/heif_transforms.h"
#include "platform/orientation.h"
#include "platform/pixel_rows.h"

#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace pixavo::platform {

namespace {

// The quality a user gets without asking: AV1 quantizer 20, files about the size of a JPEG at
// quality 75 (0.91 times on a 12 MP photo at speed 8), which look better.
constexpr int kDefaultQuality = 68;
// 0 (slowest) .. 10 (fastest). Measured on a 12 MP photo with libaom, one thread: speed 6 took
// 19 s, speed 8 2.2-4.8 s, speed 9 3.3 s; 8 is the fastest of the full-quality settings.
constexpr int kEncoderSpeed = 8;

struct DecoderDeleter {
    void operator()(avifDecoder* decoder) const noexcept { avifDecoderDestroy(decoder); }
};
struct EncoderDeleter {
    void operator()(avifEncoder* encoder) const noexcept { avifEncoderDestroy(encoder); }
};
struct ImageDeleter {
    void operator()(avifImage* image) const noexcept { avifImageDestroy(image); }
};

CodecStatus statusOf(avifResult result)
{
    switch (result) {
    case AVIF_RESULT_OK: return CodecStatus::Ok;
    case AVIF_RESULT_OUT_OF_MEMORY: return CodecStatus::OutOfMemory;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_NOT_IMPLEMENTED:
    case AVIF_RESULT_INVALID_FTYP: return CodecStatus::Unsupported;
    default: return CodecStatus::Corrupt;
    }
}

// 1..100 quality as AV1's quantizer, 0 (lossless) .. 63.
int quantizerFor(int quality)
{
    quality = std::clamp(quality, 1, 100);
    return ((100 - quality) * 63 + 50) / 100;
}

}  // namespace

CodecStatus decodeAvif(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out)
{
    out = Picture{};
    std::unique_ptr<avifDecoder, DecoderDeleter> decoder(avifDecoderCreate());
    if (!decoder) return CodecStatus::OutOfMemory;
    decoder->maxThreads = 1;  // a run decodes several pictures at once instead
    decoder->imageSizeLimit = std::uint32_t(kMaxPixels);
    decoder->imageDimensionLimit = std::uint32_t(kMaxSide);
    // Files of older writers that omit a property the format requires still decode, as in viewers.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->ignoreExif = options.readMetadata ? AVIF_FALSE : AVIF_TRUE;
    decoder->ignoreXMP = options.readMetadata ? AVIF_FALSE : AVIF_TRUE;
    avifResult result = avifDecoderSetIOMemory(decoder.get(), data, size);
    if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder.get());
    if (result != AVIF_RESULT_OK) return statusOf(result);
    avifImage* image = decoder->image;
    if (!sizeAllowed(image->width, image->height)) return CodecStatus::TooLarge;
    // Every frame's data must lie inside the file before its picture is allocated: a file cut
    // short fails here, at no cost.
    avifExtent extent;
    if (avifDecoderNthImageMaxExtent(decoder.get(), 0, &extent) != AVIF_RESULT_OK ||
        extent.offset + extent.size > size)
        return CodecStatus::Corrupt;
    if (options.sizeOnly) {
        // The parsed properties give the shown size as the decode below makes it: the clean
        // aperture when valid, then the turns.
        std::uint32_t width = image->width, height = image->height;
        avifCropRect rect;
        avifDiagnostics diag;
        if ((image->transformFlags & AVIF_TRANSFORM_CLAP) &&
            avifCropRectConvertCleanApertureBox(&rect, &image->clap, image->width, image->height, image->yuvFormat,
                                                &diag)) {
            width = rect.width;
            height = rect.height;
        }
        if ((image->transformFlags & AVIF_TRANSFORM_IROT) && (image->irot.angle & 1)) std::swap(width, height);
        if (!sizeAllowed(width, height)) return CodecStatus::Corrupt;
        out.width = out.fullWidth = int(width);
        out.height = out.fullHeight = int(height);
        out.format = RawFormat::Avif;
        return CodecStatus::Ok;
    }
    result = avifDecoderNextImage(decoder.get());
    if (result != AVIF_RESULT_OK) return statusOf(result);
    image = decoder->image;

    // The clean aperture as a view of the decoded planes, when it is a valid crop.
    avifImage* shown = image;
    std::unique_ptr<avifImage, ImageDeleter> view;
    if (image->transformFlags & AVIF_TRANSFORM_CLAP) {
        avifCropRect rect;
        avifDiagnostics diag;
        if (avifCropRectConvertCleanApertureBox(&rect, &image->clap, image->width, image->height, image->yuvFormat,
                                                &diag)) {
            view.reset(avifImageCreateEmpty());
            if (!view) return CodecStatus::OutOfMemory;
            if (avifImageSetViewRect(view.get(), image, &rect) == AVIF_RESULT_OK) shown = view.get();
        }
    }

    const int width = int(shown->width), height = int(shown->height);
    if (!sizeAllowed(width, height)) return CodecStatus::Corrupt;
    const bool alpha = shown->alphaPlane != nullptr;
    SurfacePtr surface = createSurface(width, height, alpha, false);
    if (!surface) return CodecStatus::OutOfMemory;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, shown);
    rgb.depth = 8;  // libavif rounds deeper samples to the nearest level
    rgb.format = AVIF_RGB_FORMAT_BGRA;  // the canvas's byte order on a little-endian machine
    rgb.alphaPremultiplied = AVIF_FALSE;
    // libyuv's fast paths are exact for 8-bit BT.601 and BT.709 pictures (nearly every photo);
    // from deeper samples or with other matrices they are several levels off libavif's own.
    const avifMatrixCoefficients matrix = shown->matrixCoefficients;
    const bool libyuvExact = shown->depth == 8 && (matrix == AVIF_MATRIX_COEFFICIENTS_BT709 ||
                                                   matrix == AVIF_MATRIX_COEFFICIENTS_BT470BG ||
                                                   matrix == AVIF_MATRIX_COEFFICIENTS_BT601);
    rgb.avoidLibYUV = libyuvExact ? AVIF_FALSE : AVIF_TRUE;
    rgb.pixels = cairo_image_surface_get_data(surface.get());
    rgb.rowBytes = std::uint32_t(cairo_image_surface_get_stride(surface.get()));
    result = avifImageYUVToRGB(shown, &rgb);
    if (result != AVIF_RESULT_OK) return statusOf(result);
    for (int y = 0; y < height; ++y) premultiplyStraightRow(surfaceRow(surface.get(), y), width, alpha);
    cairo_surface_mark_dirty(surface.get());

    out.surface = std::move(surface);
    out.width = out.fullWidth = width;
    out.height = out.fullHeight = height;
    out.hasAlpha = alpha;
    out.format = RawFormat::Avif;
    if (options.readMetadata) {
        // The profile as stored, or one made from the colour description, so that wide-gamut
        // pictures keep their colours.
        if (image->icc.size > 0)
            out.metadata.icc.assign(image->icc.data, image->icc.data + image->icc.size);
        else
            out.metadata.icc = iccForNclx(image->colorPrimaries, image->transferCharacteristics);
        out.metadata.exif = exifTiffBlock(image->exif.data, image->exif.size);
        out.metadata.xmp.assign(reinterpret_cast<const char*>(image->xmp.data), image->xmp.size);
    }
    const int turns = (image->transformFlags & AVIF_TRANSFORM_IROT) ? image->irot.angle & 3 : 0;
    const int mirror = (image->transformFlags & AVIF_TRANSFORM_IMIR) ? image->imir.mode & 1 : -1;
    view.reset();
    decoder.reset();
    if (!applyOrientation(out, orientationOfRotationAndMirror(turns, mirror))) {
        out = Picture{};
        return CodecStatus::OutOfMemory;
    }
    return CodecStatus::Ok;
}

namespace {

// A picture to encode: 8-bit 4:2:0, full range, described as sRGB, with the blocks of `options`.
std::unique_ptr<avifImage, ImageDeleter> newImage(int width, int height, const EncodeOptions& options)
{
    std::unique_ptr<avifImage, ImageDeleter> image(
        avifImageCreate(std::uint32_t(width), std::uint32_t(height), 8, AVIF_PIXEL_FORMAT_YUV420));
    if (!image) return image;
    image->yuvRange = AVIF_RANGE_FULL;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    if (options.metadata) {
        const PictureMetadata& blocks = *options.metadata;
        if (!blocks.icc.empty()) avifImageSetProfileICC(image.get(), blocks.icc.data(), blocks.icc.size());
        if (!blocks.exif.empty()) {
            avifImageSetMetadataExif(image.get(), blocks.exif.data(), blocks.exif.size());
            // The picture is drawn upright: the EXIF orientation must not turn into a rotation.
            image->transformFlags &= ~avifTransformFlags(AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR);
        }
        if (!blocks.xmp.empty())
            avifImageSetMetadataXMP(image.get(), reinterpret_cast<const std::uint8_t*>(blocks.xmp.data()),
                                    blocks.xmp.size());
    }
    return image;
}

// Turns 32-bit canvas words (premultiplied when `alpha`) into the image's YUV (and alpha).
avifResult importWords(avifImage* image, const std::uint8_t* words, std::uint32_t rowBytes, bool alpha)
{
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.pixels = const_cast<std::uint8_t*>(words);
    rgb.rowBytes = rowBytes;
    rgb.ignoreAlpha = alpha ? AVIF_FALSE : AVIF_TRUE;
    rgb.alphaPremultiplied = alpha ? AVIF_TRUE : AVIF_FALSE;  // the canvas's words are premultiplied
    return avifImageRGBToYUV(image, &rgb);
}

// Rows turned into YUV at a time: 4:2:0 chroma comes from each pair of rows on its own.
constexpr int kBandRows = 16;

CodecStatus encodeStatus(avifResult result)
{
    return result == AVIF_RESULT_OUT_OF_MEMORY ? CodecStatus::OutOfMemory : CodecStatus::Unsupported;
}

// Fills an opaque image's YUV planes from `rows`, a band at a time.
CodecStatus importOpaqueRows(RowSource& rows, avifImage* image)
{
    const int width = rows.width();
    if (avifImageAllocatePlanes(image, AVIF_PLANES_YUV) != AVIF_RESULT_OK) return CodecStatus::OutOfMemory;
    auto planes = [](const avifImage& i) {
        return Yuv420Planes{{i.yuvPlanes[AVIF_CHAN_Y], i.yuvPlanes[AVIF_CHAN_U], i.yuvPlanes[AVIF_CHAN_V]},
                            {i.yuvRowBytes[AVIF_CHAN_Y], i.yuvRowBytes[AVIF_CHAN_U], i.yuvRowBytes[AVIF_CHAN_V]}};
    };
    return forEachBand(rows, kBandRows, [&](int y, int count, const std::uint32_t* words) {
        std::unique_ptr<avifImage, ImageDeleter> band(
            avifImageCreate(std::uint32_t(width), std::uint32_t(count), 8, AVIF_PIXEL_FORMAT_YUV420));
        if (!band) return CodecStatus::OutOfMemory;
        band->yuvRange = image->yuvRange;
        band->matrixCoefficients = image->matrixCoefficients;
        band->colorPrimaries = image->colorPrimaries;
        band->transferCharacteristics = image->transferCharacteristics;
        const avifResult result =
            importWords(band.get(), reinterpret_cast<const std::uint8_t*>(words), std::uint32_t(width) * 4, false);
        if (result != AVIF_RESULT_OK) return encodeStatus(result);
        copyYuv420Band(planes(*band), planes(*image), y, count, width);
        return CodecStatus::Ok;
    });
}

CodecStatus encodeImage(avifImage* image, std::FILE* file, const EncodeOptions& options)
{
    std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
    if (!encoder) return CodecStatus::OutOfMemory;
    encoder->maxThreads = 1;  // a run encodes several pictures at once instead
    encoder->speed = kEncoderSpeed;
    const int quantizer = quantizerFor(options.quality > 0 ? options.quality : kDefaultQuality);
    encoder->minQuantizer = encoder->maxQuantizer = quantizer;
    // Alpha edges show compression more than colour does: the alpha plane is kept near lossless.
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = std::min(quantizer, 10);
    avifRWData output = AVIF_DATA_EMPTY;
    avifResult result = avifEncoderWrite(encoder.get(), image, &output);
    if (result == AVIF_RESULT_INVALID_EXIF_PAYLOAD) {
        // An EXIF block libavif cannot place must not cost the picture.
        avifRWDataFree(&output);
        avifImageSetMetadataExif(image, nullptr, 0);
        image->transformFlags &= ~avifTransformFlags(AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR);
        result = avifEncoderWrite(encoder.get(), image, &output);
    }
    if (result != AVIF_RESULT_OK) {
        avifRWDataFree(&output);
        return encodeStatus(result);
    }
    const bool written = std::fwrite(output.data, 1, output.size, file) == output.size && std::fflush(file) == 0;
    avifRWDataFree(&output);
    return written ? CodecStatus::Ok : CodecStatus::IoError;
}

}  // namespace

CodecStatus encodeAvif(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions& options)
{
    const int width = cairo_image_surface_get_width(canvas), height = cairo_image_surface_get_height(canvas);
    const std::unique_ptr<avifImage, ImageDeleter> image = newImage(width, height, options);
    if (!image) return CodecStatus::OutOfMemory;
    const avifResult result = importWords(image.get(), cairo_image_surface_get_data(canvas),
                                          std::uint32_t(cairo_image_surface_get_stride(canvas)), anyTransparency(canvas));
    if (result != AVIF_RESULT_OK) return encodeStatus(result);
    return encodeImage(image.get(), file, options);
}

CodecStatus encodeAvif(RowSource& rows, std::FILE* file, const EncodeOptions& options)
{
    if (rows.hasAlpha()) return CodecStatus::Unsupported;
    const std::unique_ptr<avifImage, ImageDeleter> image = newImage(rows.width(), rows.height(), options);
    if (!image) return CodecStatus::OutOfMemory;
    if (const CodecStatus status = importOpaqueRows(rows, image.get()); status != CodecStatus::Ok) return status;
    return encodeImage(image.get(), file, options);
}

}  // namespace pixavo::platform
