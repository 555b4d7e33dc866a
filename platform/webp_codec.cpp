// WebP through libwebp: still pictures with the simple decoder, animations through the animation
// decoder, whose first frame is the first canvas it composes.
#include "platform/codecs.h"
#include "platform/container_metadata.h"
#include "platform/formats.h"
#include "platform/pixel_rows.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <vector>

namespace pixavo::platform {

namespace {

// libwebp's usual quality, as its own command-line encoder uses.
constexpr int kDefaultQuality = 80;
// 0 (fastest) .. 6 (smallest). Measured on a 12 MP photo at quality 80: method 2 took 0.85 s for
// 8.5 % more bytes, 4 2.2 s, 6 7.8 s for 10 % fewer; 4 is libwebp's and cwebp's own choice.
constexpr int kEncoderMethod = 4;

std::uint32_t riffSize(const std::uint8_t* data) { return data[4] | (data[5] << 8) | (data[6] << 16) | (std::uint32_t(data[7]) << 24); }

CodecStatus decodeAnimation(const std::uint8_t* data, std::size_t size, Picture& out)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return CodecStatus::Corrupt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData webp{data, size};
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&webp, &options),
                                                                               WebPAnimDecoderDelete);
    if (!decoder) return CodecStatus::Corrupt;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return CodecStatus::Corrupt;
    if (!sizeAllowed(info.canvas_width, info.canvas_height)) return CodecStatus::TooLarge;
    if (info.frame_count == 0) return CodecStatus::Corrupt;
    std::uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp) || !rgba) return CodecStatus::Corrupt;

    const int width = int(info.canvas_width), height = int(info.canvas_height);
    bool alpha = false;
    for (std::size_t i = 3; i < std::size_t(width) * height * 4 && !alpha; i += 4) alpha = rgba[i] != 0xFF;
    SurfacePtr surface = createSurface(width, height, alpha, false);
    if (!surface) return CodecStatus::OutOfMemory;
    for (int y = 0; y < height; ++y)
        storeRgba8Row(surfaceRow(surface.get(), y), rgba + std::size_t(y) * width * 4, width, 4, alpha);
    cairo_surface_mark_dirty(surface.get());
    out.surface = std::move(surface);
    out.width = out.fullWidth = width;
    out.height = out.fullHeight = height;
    out.hasAlpha = alpha;
    out.format = RawFormat::Webp;
    return CodecStatus::Ok;
}

// The ICC, EXIF and XMP chunks of an extended file.
PictureMetadata readChunks(const std::uint8_t* data, std::size_t size)
{
    PictureMetadata metadata;
    const WebPData webp{data, size};
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&webp), WebPDemuxDelete);
    if (!demux) return metadata;
    auto chunk = [&](const char* fourcc) {
        std::vector<std::uint8_t> bytes;
        WebPChunkIterator iterator;
        if (WebPDemuxGetChunk(demux.get(), fourcc, 1, &iterator)) {
            bytes.assign(iterator.chunk.bytes, iterator.chunk.bytes + iterator.chunk.size);
            WebPDemuxReleaseChunkIterator(&iterator);
        }
        return bytes;
    };
    metadata.icc = chunk("ICCP");
    const std::vector<std::uint8_t> exif = chunk("EXIF");
    metadata.exif = exifTiffBlock(exif.data(), exif.size());
    const std::vector<std::uint8_t> xmp = chunk("XMP ");
    metadata.xmp.assign(xmp.begin(), xmp.end());
    return metadata;
}

// The encoded picture with the blocks added as chunks of an extended file.
bool addChunks(const WebPMemoryWriter& encoded, const PictureMetadata& metadata, WebPData& assembled)
{
    const WebPData image{encoded.mem, encoded.size};
    std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image, 0), WebPMuxDelete);
    if (!mux) return false;
    auto add = [&](const char* fourcc, const std::uint8_t* bytes, std::size_t size) {
        const WebPData chunk{bytes, size};
        return size == 0 || WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0) == WEBP_MUX_OK;
    };
    if (!add("ICCP", metadata.icc.data(), metadata.icc.size()) ||
        !add("EXIF", metadata.exif.data(), metadata.exif.size()) ||
        !add("XMP ", reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()), metadata.xmp.size()))
        return false;
    WebPDataInit(&assembled);
    return WebPMuxAssemble(mux.get(), &assembled) == WEBP_MUX_OK;
}

CodecStatus decodeWebpPixels(const std::uint8_t* data, std::size_t size, Picture& out)
{
    out = Picture{};
    if (size < 12) return CodecStatus::Corrupt;
    // A file shorter than its RIFF header declares was cut short: refused before the picture is
    // allocated, as the decoder could not finish it anyway.
    if (std::uint64_t(riffSize(data)) + 8 > size) return CodecStatus::Corrupt;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return CodecStatus::Corrupt;
    const VP8StatusCode features = WebPGetFeatures(data, size, &config.input);
    if (features == VP8_STATUS_UNSUPPORTED_FEATURE) return CodecStatus::Unsupported;
    if (features != VP8_STATUS_OK) return CodecStatus::Corrupt;
    // The size of the picture, or of an animation's canvas, which libwebp's animation decoder
    // allocates twice over as soon as it is created.
    const int width = config.input.width, height = config.input.height;
    if (!sizeAllowed(width, height)) return CodecStatus::TooLarge;
    if (config.input.has_animation) return decodeAnimation(data, size, out);
    const bool alpha = config.input.has_alpha != 0;
    SurfacePtr surface = createSurface(width, height, alpha, false);
    if (!surface) return CodecStatus::OutOfMemory;
    // Straight-alpha BGRA is the canvas's own byte order on a little-endian machine; only the
    // premultiplication is left to do (libwebp's own rounds differently from the other decoders).
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    const int stride = cairo_image_surface_get_stride(surface.get());
    config.output.u.RGBA.rgba = cairo_image_surface_get_data(surface.get());
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = std::size_t(stride) * height;
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OUT_OF_MEMORY) return CodecStatus::OutOfMemory;
    if (status == VP8_STATUS_UNSUPPORTED_FEATURE) return CodecStatus::Unsupported;
    if (status != VP8_STATUS_OK) return CodecStatus::Corrupt;
    for (int y = 0; y < height; ++y) premultiplyStraightRow(surfaceRow(surface.get(), y), width, alpha);
    cairo_surface_mark_dirty(surface.get());
    out.surface = std::move(surface);
    out.width = out.fullWidth = width;
    out.height = out.fullHeight = height;
    out.hasAlpha = alpha;
    out.format = RawFormat::Webp;
    return CodecStatus::Ok;
}

}  // namespace

CodecStatus decodeWebp(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out)
{
    const CodecStatus status = decodeWebpPixels(data, size, out);
    if (status == CodecStatus::Ok && options.readMetadata) out.metadata = readChunks(data, size);
    return status;
}

namespace {

// Rows turned into YUV at a time: libwebp converts each pair of rows on its own, so a picture
// converted a band at a time is the one converted whole, without a copy of it in between.
constexpr int kBandRows = 16;

// Fills an opaque picture's YUV planes from `rows`, a band at a time.
CodecStatus importOpaqueRows(RowSource& rows, WebPPicture& picture)
{
    const int width = picture.width;
    picture.use_argb = 0;
    picture.colorspace = WEBP_YUV420;
    if (!WebPPictureAlloc(&picture)) return CodecStatus::OutOfMemory;
    WebPPicture band;
    if (!WebPPictureInit(&band)) return CodecStatus::Unsupported;
    std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> ownedBand(&band, WebPPictureFree);
    band.use_argb = 0;
    band.width = width;
    auto planes = [](const WebPPicture& p) {
        const auto luma = std::size_t(p.y_stride), chroma = std::size_t(p.uv_stride);
        return Yuv420Planes{{p.y, p.u, p.v}, {luma, chroma, chroma}};
    };
    return forEachBand(rows, kBandRows, [&](int y, int count, const std::uint32_t* words) {
        // The words are BGRX bytes on a little-endian machine, as libwebp takes a decoded JPEG's.
        band.height = count;
        if (!WebPPictureImportBGRX(&band, reinterpret_cast<const std::uint8_t*>(words), width * 4))
            return CodecStatus::OutOfMemory;
        copyYuv420Band(planes(band), planes(picture), y, count, width);
        return CodecStatus::Ok;
    });
}

// Fills a picture with alpha from the canvas: WebP's ARGB words are straight-alpha versions of
// the canvas's words.
CodecStatus importCanvasWithAlpha(cairo_surface_t* canvas, WebPPicture& picture)
{
    picture.use_argb = 1;
    if (!WebPPictureAlloc(&picture)) return CodecStatus::OutOfMemory;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t* in = surfaceRow(canvas, y);
        std::uint32_t* row = picture.argb + std::size_t(y) * picture.argb_stride;
        for (int x = 0; x < picture.width; ++x) {
            const Rgba8 c = unpremultiply(in[x]);
            row[x] = (std::uint32_t(c.a) << 24) | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
        }
    }
    return CodecStatus::Ok;
}

// Encodes a picture of `width` × `height` that `import` fills, with the blocks of `options`.
template <typename Import>
CodecStatus encodeImported(int width, int height, std::FILE* file, const EncodeOptions& options, Import&& import)
{
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) return CodecStatus::TooLarge;
    WebPConfig config;
    const float quality = float(options.quality > 0 ? options.quality : kDefaultQuality);
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality)) return CodecStatus::Unsupported;
    config.method = kEncoderMethod;
    if (!WebPValidateConfig(&config)) return CodecStatus::Unsupported;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return CodecStatus::Unsupported;
    picture.width = width;
    picture.height = height;
    std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> owned(&picture, WebPPictureFree);
    if (const CodecStatus imported = import(picture); imported != CodecStatus::Ok) return imported;

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> output(&writer, WebPMemoryWriterClear);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture))
        return picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? CodecStatus::OutOfMemory : CodecStatus::Unsupported;
    owned.reset();
    const std::uint8_t* bytes = writer.mem;
    std::size_t size = writer.size;
    WebPData assembled;
    WebPDataInit(&assembled);
    std::unique_ptr<WebPData, decltype(&WebPDataClear)> withChunks(&assembled, WebPDataClear);
    if (options.metadata && !options.metadata->empty()) {
        if (!addChunks(writer, *options.metadata, assembled)) return CodecStatus::Unsupported;
        bytes = assembled.bytes;
        size = assembled.size;
    }
    if (std::fwrite(bytes, 1, size, file) != size || std::fflush(file) != 0) return CodecStatus::IoError;
    return CodecStatus::Ok;
}

}  // namespace

CodecStatus encodeWebp(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions& options)
{
    const int width = cairo_image_surface_get_width(canvas), height = cairo_image_surface_get_height(canvas);
    // Alpha is kept only when a pixel uses it.
    if (anyTransparency(canvas))
        return encodeImported(width, height, file, options,
                              [canvas](WebPPicture& picture) { return importCanvasWithAlpha(canvas, picture); });
    CanvasRows rows(canvas);
    return encodeImported(width, height, file, options,
                          [&rows](WebPPicture& picture) { return importOpaqueRows(rows, picture); });
}

CodecStatus encodeWebp(RowSource& rows, std::FILE* file, const EncodeOptions& options)
{
    if (rows.hasAlpha()) return CodecStatus::Unsupported;
    return encodeImported(rows.width(), rows.height(), file, options,
                          [&rows](WebPPicture& picture) { return importOpaqueRows(rows, picture); });
}

}  // namespace pixavo::platform
