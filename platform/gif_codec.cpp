// GIF through giflib: decoding reads records only as far as the first image (animations give
// their first frame); encoding quantises with libimagequant to one palette with a transparent
// entry for pixels below half opacity.
#include "platform/codecs.h"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace pixavo::platform {

namespace {

// --- decoding -----------------------------------------------------------------------------------

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool padded = false;
};

// One zero byte is served past the end: it stands for the sub-block terminator that files cut
// right after their last pixel lack, so that giflib still finishes such an image.
int readFromMemory(GifFileType* gif, GifByteType* out, int length)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (length <= 0) return 0;
    std::size_t n = std::min(std::size_t(length), reader->size - reader->pos);
    std::memcpy(out, reader->data + reader->pos, n);
    reader->pos += n;
    if (n < std::size_t(length) && !reader->padded) {
        reader->padded = true;
        out[n++] = 0;
    }
    return int(n);
}

struct GifDecoderCloser {
    void operator()(GifFileType* gif) const noexcept
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifDecoderPtr = std::unique_ptr<GifFileType, GifDecoderCloser>;

std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8); }

CodecStatus statusOf(int gifError)
{
    return gifError == D_GIF_ERR_NOT_ENOUGH_MEM ? CodecStatus::OutOfMemory : CodecStatus::Corrupt;
}

// The stream positioned just after the separator of the first image, with what the records
// before it said.
struct FirstImage {
    MemoryReader reader;
    GifDecoderPtr gif;
    bool found = false;  // false: the trailer came before any image
    int transparent = NO_TRANSPARENT_COLOR;
    int left = 0, top = 0, width = 0, height = 0;
};

CodecStatus findFirstImage(FirstImage& image)
{
    int error = 0;
    image.gif.reset(DGifOpen(&image.reader, readFromMemory, &error));
    if (!image.gif) return statusOf(error);
    GifFileType* gif = image.gif.get();
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return statusOf(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return CodecStatus::Ok;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            // The descriptor is read here too: a frame of no area may lack the rest of its record,
            // and giflib would refuse it although it draws nothing.
            const MemoryReader& r = image.reader;
            if (r.size - r.pos < 8) return CodecStatus::Corrupt;
            const std::uint8_t* d = r.data + r.pos;
            image.left = int(le16(d));
            image.top = int(le16(d + 2));
            image.width = int(le16(d + 4));
            image.height = int(le16(d + 6));
            image.found = true;
            return CodecStatus::Ok;
        }
        if (type != EXTENSION_RECORD_TYPE) return CodecStatus::Corrupt;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return statusOf(gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) image.transparent = gcb.TransparentColor;
        }
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return statusOf(gif->Error);
        }
    }
}

// Frame row stored at position `index` of the data: interlaced frames store every 8th row from
// 0, then every 8th from 4, every 4th from 2 and every 2nd from 1.
int frameRow(int index, int height, bool interlaced)
{
    if (!interlaced) return index;
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (index < rows) return kStart[pass] + index * kStep[pass];
        index -= rows;
    }
    return height;
}

// How many pixels of the row at data position `failedIndex` precede the point where decoding
// failed. Found by decoding again up to that row and then one pixel at a time: giflib does not
// tell how far a failed line got.
int pixelsBeforeFailure(const std::uint8_t* data, std::size_t size, int failedIndex, GifPixelType* line)
{
    FirstImage image{{data, size}};
    if (findFirstImage(image) != CodecStatus::Ok || !image.found) return 0;
    GifFileType* gif = image.gif.get();
    if (DGifGetImageHeader(gif) == GIF_ERROR) return 0;
    const int width = gif->Image.Width;
    for (int i = 0; i < failedIndex; ++i) {
        if (DGifGetLine(gif, line, width) == GIF_ERROR) return 0;
    }
    int n = 0;
    while (n < width && DGifGetLine(gif, line + n, 1) == GIF_OK) ++n;
    return n;
}

struct FrameGeometry {
    int left, top, width, height;  // the frame on the picture
    int x1, y1;                    // end of its visible part
    bool interlaced;
};

// Draws frame pixels [0, count) of the frame row `row`; false when an index is beyond the map.
bool drawRow(cairo_surface_t* surface, const FrameGeometry& frame, int row, const GifPixelType* line, int count,
             const std::array<std::uint32_t, 256>& colours, int colourCount)
{
    const int y = frame.top + row;
    if (y >= frame.y1) return true;
    std::uint32_t* out = surfaceRow(surface, y);
    const int end = std::min(frame.x1, frame.left + count);
    bool bad = false;
    for (int x = frame.left; x < end; ++x) {
        const GifPixelType index = line[x - frame.left];
        bad |= index >= colourCount;
        out[x] = colours[index];
    }
    return !bad;
}

void clearRow(cairo_surface_t* surface, const FrameGeometry& frame, int row, int fromPixel)
{
    const int y = frame.top + row;
    if (y >= frame.y1) return;
    std::uint32_t* out = surfaceRow(surface, y);
    for (int x = frame.left + fromPixel; x < frame.x1; ++x) out[x] = 0;
}

void fillPicture(Picture& out, SurfacePtr surface, bool alpha)
{
    cairo_surface_mark_dirty(surface.get());
    out.width = out.fullWidth = cairo_image_surface_get_width(surface.get());
    out.height = out.fullHeight = cairo_image_surface_get_height(surface.get());
    out.surface = std::move(surface);
    out.hasAlpha = alpha;
    out.format = RawFormat::Gif;
}

}  // namespace

CodecStatus decodeGif(const std::uint8_t* data, std::size_t size, const DecodeOptions&, Picture& out)
{
    if (size < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0))
        return CodecStatus::Unsupported;

    FirstImage image{{data, size}};
    if (CodecStatus status = findFirstImage(image); status != CodecStatus::Ok) return status;
    GifFileType* gif = image.gif.get();

    int width = gif->SWidth, height = gif->SHeight;
    FrameGeometry frame{image.left, image.top, image.width, image.height, 0, 0, false};
    if (width <= 0 || height <= 0) {
        // Without a logical screen the first frame is the picture.
        width = frame.width;
        height = frame.height;
        frame.left = frame.top = 0;
    }
    if (width <= 0 || height <= 0) return CodecStatus::Corrupt;
    if (!sizeAllowed(width, height)) return CodecStatus::TooLarge;
    frame.x1 = std::min(width, frame.left + frame.width);
    frame.y1 = std::min(height, frame.top + frame.height);

    // No image, or one that draws nothing (no area, or outside the screen): a transparent picture.
    if (!image.found || frame.left >= frame.x1 || frame.top >= frame.y1) {
        SurfacePtr surface = createSurface(width, height, true);
        if (!surface) return CodecStatus::OutOfMemory;
        fillPicture(out, std::move(surface), true);
        return CodecStatus::Ok;
    }
    // Rows are decoded whole even where clipped: bound the work by the frame's own size.
    if (std::int64_t(frame.width) * frame.height > kMaxPixels) return CodecStatus::TooLarge;

    if (DGifGetImageHeader(gif) == GIF_ERROR) return statusOf(gif->Error);
    frame.interlaced = gif->Image.Interlace;
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0 || map->ColorCount > 256) return CodecStatus::Corrupt;
    const int colourCount = map->ColorCount;
    const bool transparent = image.transparent >= 0 && image.transparent < colourCount;
    std::array<std::uint32_t, 256> colours{};
    for (int i = 0; i < colourCount; ++i) {
        const GifColorType& c = map->Colors[i];
        colours[i] = 0xFF000000u | (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue;
    }
    if (transparent) colours[image.transparent] = 0;

    const bool covers = frame.left == 0 && frame.top == 0 && frame.width >= width && frame.height >= height;
    bool alpha = transparent || !covers;
    SurfacePtr surface = createSurface(width, height, alpha, !covers);
    std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[std::size_t(frame.width)]);
    if (!surface || !line) return CodecStatus::OutOfMemory;

    // Rows below the picture are not needed once no visible row follows them in the data.
    const int visibleRows = frame.y1 - frame.top;
    int rowsNeeded = 0;
    for (int i = 0; i < frame.height; ++i) {
        if (frameRow(i, frame.height, frame.interlaced) < visibleRows) rowsNeeded = i + 1;
    }

    for (int i = 0; i < rowsNeeded; ++i) {
        const int row = frameRow(i, frame.height, frame.interlaced);
        if (DGifGetLine(gif, line.get(), frame.width) == GIF_OK) {
            if (!drawRow(surface.get(), frame, row, line.get(), frame.width, colours, colourCount))
                return CodecStatus::Corrupt;
            continue;
        }
        if (gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM) return CodecStatus::OutOfMemory;
        // Data that ends early or breaks off: keep what was decoded, as viewers show partial
        // pictures, and leave the rest transparent.
        const int done = pixelsBeforeFailure(data, size, i, line.get());
        if (i == 0 && done == 0) return CodecStatus::Corrupt;
        if (!drawRow(surface.get(), frame, row, line.get(), done, colours, colourCount)) return CodecStatus::Corrupt;
        if (!alpha) {
            SurfacePtr withAlpha = createSurface(width, height, true, false);
            if (!withAlpha) return CodecStatus::OutOfMemory;
            cairo_surface_flush(surface.get());
            std::memcpy(cairo_image_surface_get_data(withAlpha.get()), cairo_image_surface_get_data(surface.get()),
                        std::size_t(cairo_image_surface_get_stride(surface.get())) * std::size_t(height));
            surface = std::move(withAlpha);
            alpha = true;
        }
        clearRow(surface.get(), frame, row, done);
        for (int j = i + 1; j < rowsNeeded; ++j)
            clearRow(surface.get(), frame, frameRow(j, frame.height, frame.interlaced), 0);
        break;
    }
    fillPicture(out, std::move(surface), alpha);
    return CodecStatus::Ok;
}

// --- encoding -----------------------------------------------------------------------------------

namespace {

// libimagequant's own default (1 slowest .. 10 fastest). Speed 5 saves little; from 6 on the
// quantiser skips its dither map and refinement, and photos come out visibly noisier.
// Speed 5 keeps libimagequant's dither map (adaptive dithering that leaves flat areas clean);
// 6 and above drop it. The palette is learnt from a sample of about this many pixels: on photos
// of several megapixels it comes out as good as from every pixel, in a fraction of the time.
constexpr int kQuantiseSpeed = 5;
constexpr std::size_t kPaletteSamplePixels = 80000;

struct LiqAttrDeleter {
    void operator()(liq_attr* p) const noexcept { liq_attr_destroy(p); }
};
struct LiqImageDeleter {
    void operator()(liq_image* p) const noexcept { liq_image_destroy(p); }
};
struct LiqHistogramDeleter {
    void operator()(liq_histogram* p) const noexcept { liq_histogram_destroy(p); }
};
struct LiqResultDeleter {
    void operator()(liq_result* p) const noexcept { liq_result_destroy(p); }
};
struct GifEncoderCloser {
    void operator()(GifFileType* gif) const noexcept
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};
struct ColorMapDeleter {
    void operator()(ColorMapObject* map) const noexcept { GifFreeMapObject(map); }
};

int writeToFile(GifFileType* gif, const GifByteType* data, int length)
{
    return int(std::fwrite(data, 1, std::size_t(length), static_cast<std::FILE*>(gif->UserData)));
}

}  // namespace

CodecStatus encodeGif(cairo_surface_t* canvas, std::FILE* file)
{
    if (!canvas || !file || cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) return CodecStatus::Unsupported;
    const cairo_format_t format = cairo_image_surface_get_format(canvas);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return CodecStatus::Unsupported;
    const int width = cairo_image_surface_get_width(canvas);
    const int height = cairo_image_surface_get_height(canvas);
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return CodecStatus::Unsupported;
    cairo_surface_flush(canvas);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);

    // libimagequant takes straight RGBA; GIF transparency is all or nothing, so alpha is cut at
    // half first and the quantiser never spends palette entries on partial alpha.
    std::unique_ptr<liq_color[]> rgba(new (std::nothrow) liq_color[pixels]);
    std::unique_ptr<GifPixelType[]> indices(new (std::nothrow) GifPixelType[pixels]);
    if (!rgba || !indices) return CodecStatus::OutOfMemory;
    const bool alpha = format == CAIRO_FORMAT_ARGB32;
    bool anyTransparent = false;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = surfaceRow(canvas, y);
        liq_color* dst = rgba.get() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t px = row[x];
            if (!alpha) {
                dst[x] = {std::uint8_t(px >> 16), std::uint8_t(px >> 8), std::uint8_t(px), 255};
            } else if ((px >> 24) < 128) {
                dst[x] = {0, 0, 0, 0};
                anyTransparent = true;
            } else {
                const Rgba8 c = unpremultiply(px);
                dst[x] = {c.r, c.g, c.b, 255};
            }
        }
    }

    std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
    if (!attr || liq_set_speed(attr.get(), kQuantiseSpeed) != LIQ_OK) return CodecStatus::OutOfMemory;
    std::unique_ptr<liq_image, LiqImageDeleter> image(liq_image_create_rgba(attr.get(), rgba.get(), width, height, 0));
    if (!image) return CodecStatus::OutOfMemory;

    // Palette from every step-th pixel of every step-th row; a transparent picture always gets its
    // transparent entry, even when the sample misses its few transparent pixels.
    const int step = std::max(1, int(std::sqrt(double(pixels) / double(kPaletteSamplePixels))));
    const int sampleWidth = (width + step - 1) / step, sampleHeight = (height + step - 1) / step;
    std::unique_ptr<liq_color[]> sample;
    std::unique_ptr<liq_image, LiqImageDeleter> sampleImage;
    if (step > 1) {
        sample.reset(new (std::nothrow) liq_color[std::size_t(sampleWidth) * std::size_t(sampleHeight)]);
        if (!sample) return CodecStatus::OutOfMemory;
        for (int y = 0; y < sampleHeight; ++y)
            for (int x = 0; x < sampleWidth; ++x)
                sample[std::size_t(y) * std::size_t(sampleWidth) + std::size_t(x)] =
                    rgba[std::size_t(y) * std::size_t(step) * std::size_t(width) + std::size_t(x) * std::size_t(step)];
        sampleImage.reset(liq_image_create_rgba(attr.get(), sample.get(), sampleWidth, sampleHeight, 0));
        if (!sampleImage) return CodecStatus::OutOfMemory;
    }
    std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(liq_histogram_create(attr.get()));
    if (!histogram || liq_histogram_add_image(histogram.get(), attr.get(), step > 1 ? sampleImage.get() : image.get()) != LIQ_OK)
        return CodecStatus::OutOfMemory;
    if (anyTransparent && liq_histogram_add_fixed_color(histogram.get(), liq_color{0, 0, 0, 0}, 0) != LIQ_OK)
        return CodecStatus::OutOfMemory;
    liq_result* rawResult = nullptr;
    if (liq_histogram_quantize(histogram.get(), attr.get(), &rawResult) != LIQ_OK) return CodecStatus::OutOfMemory;
    std::unique_ptr<liq_result, LiqResultDeleter> result(rawResult);
    liq_set_dithering_level(result.get(), 1.0f);
    if (liq_write_remapped_image(result.get(), image.get(), indices.get(), pixels) != LIQ_OK)
        return CodecStatus::OutOfMemory;
    const liq_palette* palette = liq_get_palette(result.get());

    int transparentIndex = NO_TRANSPARENT_COLOR;
    if (anyTransparent) {
        for (unsigned i = 0; i < palette->count; ++i) {
            if (palette->entries[i].a < 128) {
                transparentIndex = int(i);
                break;
            }
        }
    }
    int bits = 1;
    while ((1u << bits) < palette->count) ++bits;
    std::unique_ptr<ColorMapObject, ColorMapDeleter> map(GifMakeMapObject(1 << bits, nullptr));
    if (!map) return CodecStatus::OutOfMemory;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        map->Colors[i] = {c.r, c.g, c.b};
    }

    int error = 0;
    std::unique_ptr<GifFileType, GifEncoderCloser> gif(EGifOpen(file, writeToFile, &error));
    if (!gif) return CodecStatus::OutOfMemory;
    EGifSetGifVersion(gif.get(), true);
    if (EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) == GIF_ERROR) return CodecStatus::IoError;
    if (transparentIndex != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{};  // no disposal, no delay
        gcb.TransparentColor = transparentIndex;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&gcb, extension);
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_ERROR)
            return CodecStatus::IoError;
    }
    if (EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_ERROR) return CodecStatus::IoError;
    for (int y = 0; y < height; ++y) {
        if (EGifPutLine(gif.get(), indices.get() + std::size_t(y) * std::size_t(width), width) == GIF_ERROR)
            return CodecStatus::IoError;
    }
    if (EGifCloseFile(gif.release(), &error) == GIF_ERROR) return CodecStatus::IoError;
    if (std::fflush(file) != 0 || std::ferror(file)) return CodecStatus::IoError;
    return CodecStatus::Ok;
}

}  // namespace pixavo::platform
