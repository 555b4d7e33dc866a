// GIF: decoding through giflib reads records only as far as the first image (animations give
// their first frame); encoding quantises with libimagequant to one palette with a transparent
// entry for pixels below half opacity, and writes the file itself (see GifLzwEncoder).
#include "platform/codecs.h"
#include "platform/gif_lzw.h"

#include <gif_lib.h>
#include <libimagequant.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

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

// Bytes of LZW data in the sub-blocks from `pos` up to their terminator or the end of the file.
std::int64_t imageDataBytes(const MemoryReader& reader)
{
    std::int64_t total = 0;
    for (std::size_t pos = reader.pos; pos < reader.size && reader.data[pos] != 0;) {
        const std::size_t length = std::min<std::size_t>(reader.data[pos], reader.size - pos - 1);
        total += std::int64_t(length);
        pos += 1 + length;
    }
    return total;
}

// The most pixels `bytes` of LZW data can give. A code read at width w (at most 12 bits) stands
// for a string no longer than 2^w pixels: the table entry for code c extends an earlier entry by
// one pixel, so its string holds at most c - (first free code) + 2 < c + 1 <= 2^w pixels. No
// code gives more than 2^w / w <= 4096 / 12 pixels per bit, hence 8 * 4096 / 12 per byte.
std::int64_t lzwPixelsAtMost(std::int64_t bytes)
{
    return bytes * 8 * 4096 / 12;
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

    // Rows below the picture are not needed once no visible row follows them in the data.
    const int visibleRows = frame.y1 - frame.top;
    int rowsNeeded = 0;
    for (int i = 0; i < frame.height; ++i) {
        if (frameRow(i, frame.height, frame.interlaced) < visibleRows) rowsNeeded = i + 1;
    }
    // giflib has just read the code size: the sub-blocks follow.
    if (lzwPixelsAtMost(imageDataBytes(image.reader)) < std::int64_t(rowsNeeded) * frame.width &&
        !partialPictureAllowed(width, height))
        return CodecStatus::Corrupt;

    const bool covers = frame.left == 0 && frame.top == 0 && frame.width >= width && frame.height >= height;
    bool alpha = transparent || !covers;
    SurfacePtr surface = createSurface(width, height, alpha, !covers);
    std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[std::size_t(frame.width)]);
    if (!surface || !line) return CodecStatus::OutOfMemory;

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

// The palette is learnt by libimagequant (speed 5, its own default, 1 slowest .. 10 fastest)
// from a sample of about this many pixels: on photos of several megapixels it comes out as good
// as from every pixel, in a fraction of the time.
constexpr int kQuantiseSpeed = 5;
constexpr std::size_t kPaletteSamplePixels = 80000;

// Nearest opaque palette entry of a colour, by squared RGB distance. Lookups go through a cache
// of 64 levels per channel that holds the nearest entry of each cell's centre: a dithered picture
// asks for the same few ten thousand cells millions of times, and the error diffusion absorbs the
// at most 2 levels by which a cell's colours differ from its centre.
class NearestColour {
public:
    explicit NearestColour(const liq_palette& palette) : cache_(std::size_t(1) << 18, kUnknown)
    {
        for (unsigned i = 0; i < palette.count; ++i) {
            const liq_color& c = palette.entries[i];
            if (c.a < 128) continue;  // the transparent entry is only for transparent pixels
            entries_.push_back({int(c.r), int(c.g), int(c.b), std::uint8_t(i)});
        }
    }
    bool empty() const { return entries_.empty(); }

    // Index into the palette, with that entry's colour in r, g, b.
    std::uint8_t find(int& r, int& g, int& b)
    {
        const std::size_t key = std::size_t(r >> 2) << 12 | std::size_t(g >> 2) << 6 | std::size_t(b >> 2);
        std::uint16_t slot = cache_[key];
        if (slot == kUnknown) slot = cache_[key] = search((r & ~3) + 2, (g & ~3) + 2, (b & ~3) + 2);
        const Entry& e = entries_[slot];
        r = e.r;
        g = e.g;
        b = e.b;
        return e.index;
    }

private:
    struct Entry {
        int r, g, b;
        std::uint8_t index;
    };
    static constexpr std::uint16_t kUnknown = 0xFFFF;

    std::uint16_t search(int r, int g, int b) const
    {
        std::uint16_t best = 0;
        int bestDistance = 1 << 30;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const int dr = entries_[i].r - r, dg = entries_[i].g - g, db = entries_[i].b - b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = std::uint16_t(i);
            }
        }
        return best;
    }

    std::vector<Entry> entries_;
    std::vector<std::uint16_t> cache_;
};

// Floyd-Steinberg error diffusion onto the palette, one row at a time, in alternate directions so
// the error does not drift to one side. Transparent pixels (alpha below half) take the
// transparent entry and neither receive nor pass on error.
class Ditherer {
public:
    Ditherer(NearestColour& nearest, int width, int transparentIndex)
        : nearest_(nearest), width_(width), transparentIndex_(transparentIndex),
          current_(std::size_t(width + 2) * 3), below_(std::size_t(width + 2) * 3)
    {
    }

    void row(const std::uint32_t* px, bool alpha, std::uint8_t* out)
    {
        std::fill(below_.begin(), below_.end(), 0);
        const int step = leftToRight_ ? 1 : -1;
        int x = leftToRight_ ? 0 : width_ - 1;
        for (int n = 0; n < width_; ++n, x += step) {
            const std::uint32_t word = px[x];
            if (alpha && (word >> 24) < 128) {
                out[x] = std::uint8_t(transparentIndex_);
                continue;
            }
            Rgba8 c{std::uint8_t(word >> 16), std::uint8_t(word >> 8), std::uint8_t(word), 255};
            if (alpha) c = unpremultiply(word);
            // Errors are kept in sixteenths; x + 1 indexes the padded rows.
            int* err = current_.data() + std::size_t(x + 1) * 3;
            const int want[3] = {std::clamp(int(c.r) + ((err[0] + 8) >> 4), 0, 255),
                                 std::clamp(int(c.g) + ((err[1] + 8) >> 4), 0, 255),
                                 std::clamp(int(c.b) + ((err[2] + 8) >> 4), 0, 255)};
            int got[3] = {want[0], want[1], want[2]};
            out[x] = nearest_.find(got[0], got[1], got[2]);
            int* ahead = err + 3 * step;
            int* under = below_.data() + std::size_t(x + 1) * 3;
            for (int k = 0; k < 3; ++k) {
                const int e = want[k] - got[k];
                ahead[k] += e * 7;
                under[k - 3 * step] += e * 3;
                under[k] += e * 5;
                under[k + 3 * step] += e;
            }
        }
        current_.swap(below_);
        leftToRight_ = !leftToRight_;
    }

private:
    NearestColour& nearest_;
    int width_;
    int transparentIndex_;
    std::vector<int> current_, below_;
    bool leftToRight_ = true;
};

// libimagequant parallelises with OpenMP, whose threads then spin a while after each of its many
// short steps, taking the processor from the other pictures being converted at the same time.
// A palette sample this small needs no helpers: this thread's steps run on it alone.
void quantiseOnThisThreadOnly()
{
    using SetThreads = void (*)(int);
    static const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(1);
}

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
// Writes all of `bytes`, false when the file refuses some.
bool writeAll(std::FILE* file, const std::vector<std::uint8_t>& bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

void putLe16(std::vector<std::uint8_t>& out, int value)
{
    out.push_back(std::uint8_t(value & 0xFF));
    out.push_back(std::uint8_t((value >> 8) & 0xFF));
}

// Compressed image data is written out whenever this much of it is ready.
constexpr std::size_t kWriteChunk = std::size_t(64) << 10;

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
    const bool alpha = format == CAIRO_FORMAT_ARGB32;

    // GIF transparency is all or nothing: alpha is cut at half, so the quantiser never spends
    // palette entries on partial alpha. A transparent picture always gets its transparent entry,
    // and a picture with an opaque pixel an opaque one, even when the sample misses them.
    bool anyTransparent = false;
    std::optional<liq_color> firstOpaque;
    if (!alpha) {
        const std::uint32_t px = surfaceRow(canvas, 0)[0];
        firstOpaque = liq_color{std::uint8_t(px >> 16), std::uint8_t(px >> 8), std::uint8_t(px), 255};
    }
    for (int y = 0; alpha && !(anyTransparent && firstOpaque) && y < height; ++y) {
        const std::uint32_t* row = surfaceRow(canvas, y);
        for (int x = 0; x < width; ++x) {
            if ((row[x] >> 24) < 128) {
                anyTransparent = true;
            } else if (!firstOpaque) {
                const Rgba8 c = unpremultiply(row[x]);
                firstOpaque = liq_color{c.r, c.g, c.b, 255};
            }
        }
    }

    // libimagequant takes straight RGBA. The palette comes from every step-th pixel of every
    // step-th row; the picture is then dithered onto it row by row straight from the canvas, so no
    // full-size copy of the picture is ever made.
    const int step = std::max(1, int(std::sqrt(double(pixels) / double(kPaletteSamplePixels))));
    const int sampleWidth = (width + step - 1) / step, sampleHeight = (height + step - 1) / step;
    std::unique_ptr<liq_color[]> sample(new (std::nothrow) liq_color[std::size_t(sampleWidth) * std::size_t(sampleHeight)]);
    if (!sample) return CodecStatus::OutOfMemory;
    bool sampledOpaque = !alpha;
    for (int sy = 0; sy < sampleHeight; ++sy) {
        const std::uint32_t* row = surfaceRow(canvas, sy * step);
        liq_color* dst = sample.get() + std::size_t(sy) * std::size_t(sampleWidth);
        for (int sx = 0; sx < sampleWidth; ++sx) {
            const std::uint32_t px = row[std::size_t(sx) * std::size_t(step)];
            if (!alpha) {
                dst[sx] = {std::uint8_t(px >> 16), std::uint8_t(px >> 8), std::uint8_t(px), 255};
            } else if ((px >> 24) < 128) {
                dst[sx] = {0, 0, 0, 0};
            } else {
                const Rgba8 c = unpremultiply(px);
                dst[sx] = {c.r, c.g, c.b, 255};
                sampledOpaque = true;
            }
        }
    }

    quantiseOnThisThreadOnly();
    std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
    if (!attr || liq_set_speed(attr.get(), kQuantiseSpeed) != LIQ_OK) return CodecStatus::OutOfMemory;
    std::unique_ptr<liq_image, LiqImageDeleter> sampleImage(
        liq_image_create_rgba(attr.get(), sample.get(), sampleWidth, sampleHeight, 0));
    if (!sampleImage) return CodecStatus::OutOfMemory;
    std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(liq_histogram_create(attr.get()));
    if (!histogram || liq_histogram_add_image(histogram.get(), attr.get(), sampleImage.get()) != LIQ_OK)
        return CodecStatus::OutOfMemory;
    if (anyTransparent && liq_histogram_add_fixed_color(histogram.get(), liq_color{0, 0, 0, 0}, 0) != LIQ_OK)
        return CodecStatus::OutOfMemory;
    if (firstOpaque && !sampledOpaque && liq_histogram_add_fixed_color(histogram.get(), *firstOpaque, 0) != LIQ_OK)
        return CodecStatus::OutOfMemory;
    liq_result* rawResult = nullptr;
    if (liq_histogram_quantize(histogram.get(), attr.get(), &rawResult) != LIQ_OK) return CodecStatus::OutOfMemory;
    std::unique_ptr<liq_result, LiqResultDeleter> result(rawResult);
    const liq_palette* palette = liq_get_palette(result.get());
    if (!palette || palette->count == 0) return CodecStatus::OutOfMemory;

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
    std::unique_ptr<NearestColour> nearest;
    std::unique_ptr<Ditherer> ditherer;
    std::vector<std::uint8_t> indices;
    try {
        nearest = std::make_unique<NearestColour>(*palette);
        ditherer = std::make_unique<Ditherer>(*nearest, width, transparentIndex);
        indices.resize(std::size_t(width));
    } catch (const std::bad_alloc&) {
        return CodecStatus::OutOfMemory;
    }
    if (firstOpaque && nearest->empty()) return CodecStatus::OutOfMemory;  // cannot happen: added above

    // The file is written here rather than through giflib: its LZW encoder hashes every pixel,
    // while GifLzwEncoder looks each one up directly.
    std::vector<std::uint8_t> out;
    std::unique_ptr<GifLzwEncoder> lzw;
    try {
        // Header and logical screen: 8 bits of colour resolution, a global map of 2^bits entries
        // (those past the palette black), background 0, no aspect ratio.
        out.reserve(kWriteChunk + kWriteChunk / 255 + 64);
        const char* signature = "GIF89a";
        out.insert(out.end(), signature, signature + 6);
        putLe16(out, width);
        putLe16(out, height);
        out.insert(out.end(), {std::uint8_t(0xF0 | (bits - 1)), 0, 0});
        for (unsigned i = 0; i < (1u << bits); ++i) {
            const liq_color c = i < palette->count ? palette->entries[i] : liq_color{0, 0, 0, 0};
            out.insert(out.end(), {c.r, c.g, c.b});
        }
        // Graphic control extension: no disposal, no delay, the transparent index.
        if (transparentIndex != NO_TRANSPARENT_COLOR)
            out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, std::uint8_t(transparentIndex), 0});
        // Image descriptor: the whole screen, not interlaced, no local map; then the minimum code
        // size, which a GIF never has below 2.
        out.push_back(0x2C);
        putLe16(out, 0);
        putLe16(out, 0);
        putLe16(out, width);
        putLe16(out, height);
        out.push_back(0);
        const int codeSize = std::max(2, bits);
        out.push_back(std::uint8_t(codeSize));
        lzw = std::make_unique<GifLzwEncoder>(codeSize);

        for (int y = 0; y < height; ++y) {
            ditherer->row(surfaceRow(canvas, y), alpha, indices.data());
            lzw->write(indices.data(), indices.size());
            lzw->takeSubBlocks(out);
            if (out.size() >= kWriteChunk) {
                if (!writeAll(file, out)) return CodecStatus::IoError;
                out.clear();
            }
        }
        lzw->finish();
        lzw->takeSubBlocks(out);
        out.push_back(0x3B);  // trailer
    } catch (const std::bad_alloc&) {
        return CodecStatus::OutOfMemory;
    }
    if (!writeAll(file, out)) return CodecStatus::IoError;
    if (std::fflush(file) != 0 || std::ferror(file)) return CodecStatus::IoError;
    return CodecStatus::Ok;
}

}  // namespace pixavo::platform
