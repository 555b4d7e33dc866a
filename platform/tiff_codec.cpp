#include "platform/codecs.h"
#include "platform/orientation.h"
#include "platform/tiff_lzw.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace pixavo::platform {

namespace {

// libtiff reports through callbacks; ours stay silent and the returned status carries the outcome.
// Returning 1 stops libtiff from also calling its process-wide handlers.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// No single libtiff buffer (strip, tile, tag array) may exceed the budget of a whole picture.
constexpr tmsize_t kMaxLibtiffAlloc = tmsize_t(kMaxPixels) * 4;

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};
struct TiffDeleter {
    void operator()(TIFF* tif) const noexcept { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffDeleter>;

std::unique_ptr<TIFFOpenOptions, OptionsDeleter> quietOptions()
{
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibtiffAlloc);
    return options;
}

// ---- Reading from memory ----

struct MemorySource {
    const std::uint8_t* data;
    toff_t size;
    toff_t pos = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t n)
{
    auto* src = static_cast<MemorySource*>(handle);
    if (n <= 0 || src->pos >= src->size) return 0;
    const toff_t count = std::min<toff_t>(toff_t(n), src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, std::size_t(count));
    src->pos += count;
    return tmsize_t(count);
}

tmsize_t memoryWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* src = static_cast<MemorySource*>(handle);
    // libtiff passes signed offsets through the unsigned type.
    const auto delta = static_cast<std::int64_t>(offset);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = std::int64_t(src->pos);
    else if (whence == SEEK_END) base = std::int64_t(src->size);
    else if (whence != SEEK_SET) return toff_t(-1);
    if ((delta < 0 && base + delta < 0) || (delta > 0 && delta > INT64_MAX - base)) return toff_t(-1);
    src->pos = toff_t(base + delta);
    return src->pos;
}

int memoryClose(thandle_t) { return 0; }

toff_t memorySize(thandle_t handle) { return static_cast<MemorySource*>(handle)->size; }

// Handing libtiff the buffer as a mapped file lets it decode strips in place instead of copying them.
int memoryMap(thandle_t handle, void** base, toff_t* size)
{
    auto* src = static_cast<MemorySource*>(handle);
    *base = const_cast<std::uint8_t*>(src->data);
    *size = src->size;
    return 1;
}

void memoryUnmap(thandle_t, void*, toff_t) {}

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage* image) const noexcept { TIFFRGBAImageEnd(image); }
};

// How the ABGR words of libtiff's raster become cairo words.
enum class RasterKind {
    Opaque,         // alpha ignored: RGB24
    Premultiplied,  // libtiff already premultiplied (or the file stores associated alpha)
    Straight,       // colours not premultiplied: libtiff passes 8-bit grey + unassociated alpha through as is
};

void swizzleRows(std::uint32_t* words, std::size_t count, RasterKind kind)
{
    switch (kind) {
    case RasterKind::Opaque:
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t v = words[i];
            words[i] = 0xFF000000u | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
        }
        break;
    case RasterKind::Premultiplied:
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t v = words[i];
            const std::uint32_t a = v >> 24;
            std::uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
            // A file's associated alpha may hold colours above alpha, which cairo must never see.
            if (a != 255) {
                r = std::min(r, a);
                g = std::min(g, a);
                b = std::min(b, a);
            }
            words[i] = (a << 24) | (r << 16) | (g << 8) | b;
        }
        break;
    case RasterKind::Straight:
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t v = words[i];
            words[i] = premultiply(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        }
        break;
    }
}

// Rows decoded per call: whole strips or tile rows, grouped so the swizzle runs while they are in cache.
std::uint32_t bandRows(TIFF* tif, std::uint32_t width, std::uint32_t height)
{
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    if (unit == 0 || unit >= height) return height;
    constexpr std::uint64_t kBandBytes = 1 << 20;
    const std::uint64_t unitBytes = std::uint64_t(unit) * width * 4;
    const std::uint64_t units = std::max<std::uint64_t>(1, kBandBytes / unitBytes);
    return std::uint32_t(std::min<std::uint64_t>(height, units * unit));
}

// The most bytes `stored` bytes can decode to with each codec, at its best ratio; no bound for the
// others (CCITT codes a blank row in a bit or two, ZSTD a block of 128 KiB in four bytes).
//  - PackBits: a run of at most 128 equal bytes takes two bytes.
//  - LZW: a code read at width w (at most 12 bits) stands for at most 2^w bytes, as each table
//    entry extends an earlier one by a byte: at most 4096 / 12 bytes per bit.
//  - Deflate: a match of at most 258 bytes takes a length and a distance code of at least a bit
//    each: at most 129 bytes per bit.
//  - LZMA2: the range coder's 11-bit probabilities stop adapting at 2017 / 2048, so every decision
//    takes at least log2(2048 / 2017) = 0.022 bits. The most bytes for the fewest decisions is a
//    repeated match of 273 bytes: 4 decisions to say so and 10 for its length, at least 0.308
//    bits: at most 887 bytes per bit, 7090 per byte.
std::uint64_t mostDecodedBytes(std::uint16_t compression, std::uint64_t stored)
{
    switch (compression) {
    case COMPRESSION_PACKBITS:
        return stored * 64;
    case COMPRESSION_LZW:
        return stored * 8 * 4096 / 12;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return stored * 8 * 129;
    case COMPRESSION_LZMA:
        return stored * 7100;
    default:
        return UINT64_MAX;
    }
}

// Whether a strip or tile the picture needs is stored in fewer bytes than its codec needs for its
// decoded size. libtiff would allocate and decode the whole strip before finding it short (one
// strip may hold the whole picture), so a file of a few hundred bytes could cost a gibibyte.
bool stripsTooShort(TIFF* tif, std::uint32_t height, std::uint64_t fileSize)
{
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (mostDecodedBytes(compression, 1) == UINT64_MAX) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint32_t perPlane = separate && samples > 0 ? count / samples : count;
    // Separate planes: libtiff reads the colour planes and alpha, never more than four.
    const std::uint32_t planes = separate ? std::min<std::uint32_t>(samples, 4) : 1;
    std::uint32_t rowsPerStrip = 0;
    if (!tiled) TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        for (std::uint32_t i = 0; i < perPlane; ++i) {
            std::uint64_t decoded = 0;
            if (tiled) {
                decoded = std::uint64_t(TIFFTileSize64(tif));
            } else {
                const std::uint64_t first = std::uint64_t(i) * rowsPerStrip;
                if (rowsPerStrip == 0 || first >= height) break;
                const auto rows = std::uint32_t(std::min<std::uint64_t>(rowsPerStrip, height - first));
                decoded = std::uint64_t(TIFFVStripSize64(tif, rows));
            }
            const std::uint32_t index = plane * perPlane + i;
            const std::uint64_t offset = TIFFGetStrileOffset(tif, index);
            const std::uint64_t stored = TIFFGetStrileByteCount(tif, index);
            // A strip of no bytes, or one placed past the end, is libtiff's to judge.
            if (stored == 0 || offset >= fileSize) continue;
            if (mostDecodedBytes(compression, std::min(stored, fileSize - offset)) < decoded) return true;
        }
    }
    return false;
}

// ---- Writing to a FILE* ----

// unpremultiply() by table: one lookup per channel instead of a division.
const std::array<std::uint8_t, 256 * 256>& straightTable()
{
    static const auto table = [] {
        std::array<std::uint8_t, 256 * 256> t{};
        for (std::uint32_t a = 0; a < 256; ++a)
            for (std::uint32_t c = 0; c < 256; ++c) t[a * 256 + c] = unpremultiply((a << 24) | (c << 16)).r;
        return t;
    }();
    return table;
}

tmsize_t fileRead(thandle_t handle, void* buffer, tmsize_t n)
{
    if (n <= 0) return 0;
    return tmsize_t(std::fread(buffer, 1, std::size_t(n), static_cast<std::FILE*>(handle)));
}

tmsize_t fileWrite(thandle_t handle, void* buffer, tmsize_t n)
{
    if (n <= 0) return 0;
    return tmsize_t(std::fwrite(buffer, 1, std::size_t(n), static_cast<std::FILE*>(handle)));
}

toff_t fileSeek(thandle_t handle, toff_t offset, int whence)
{
    std::FILE* file = static_cast<std::FILE*>(handle);
    if (::fseeko(file, static_cast<off_t>(static_cast<std::int64_t>(offset)), whence) != 0) return toff_t(-1);
    const off_t pos = ::ftello(file);
    return pos < 0 ? toff_t(-1) : toff_t(pos);
}

// The caller owns the file and closes it.
int fileClose(thandle_t) { return 0; }

toff_t fileSize(thandle_t handle)
{
    std::FILE* file = static_cast<std::FILE*>(handle);
    struct stat st {};
    if (std::fflush(file) != 0 || ::fstat(::fileno(file), &st) != 0) return 0;
    return toff_t(st.st_size);
}

int fileNoMap(thandle_t, void**, toff_t*) { return 0; }

void fileNoUnmap(thandle_t, void*, toff_t) {}

}  // namespace

CodecStatus decodeTiff(const std::uint8_t* data, std::size_t size, const DecodeOptions&, Picture& out)
{
    auto starts = [&](const char* magic) { return size >= 4 && std::memcmp(data, magic, 4) == 0; };
    if (!(starts("II*\0") || starts("MM\0*") || starts("II+\0") || starts("MM\0+"))) return CodecStatus::Unsupported;

    auto options = quietOptions();
    if (!options) return CodecStatus::OutOfMemory;
    MemorySource source{data, toff_t(size)};
    // First page only: libtiff reads just the first directory on open, so later IFD loops never matter.
    TiffPtr tif(TIFFClientOpenExt("input", "r", &source, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                                  memoryMap, memoryUnmap, options.get()));
    if (!tif) return CodecStatus::Corrupt;

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0)
        return CodecStatus::Corrupt;
    if (!sizeAllowed(width, height)) return CodecStatus::TooLarge;

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), message)) return CodecStatus::Unsupported;
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tif.get(), 1, message)) return CodecStatus::Unsupported;
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> imageEnd(&image);
    if (image.width != width || image.height != height) return CodecStatus::Corrupt;

    // Only the first extra sample counts, as in libtiff. One whose kind is not stated (0) is not taken
    // as alpha: it is as often a mask or spot channel, and showing colours beats hiding them.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const std::uint16_t firstExtra = extraCount > 0 && extraKinds ? extraKinds[0] : 0;
    const bool hasAlpha = firstExtra == EXTRASAMPLE_ASSOCALPHA || firstExtra == EXTRASAMPLE_UNASSALPHA;

    RasterKind kind = RasterKind::Opaque;
    if (hasAlpha) {
        const bool grey = image.photometric == PHOTOMETRIC_MINISBLACK || image.photometric == PHOTOMETRIC_MINISWHITE;
        const bool straightGrey = grey && image.isContig && image.bitspersample == 8 && image.samplesperpixel == 2;
        kind = straightGrey && image.alpha == EXTRASAMPLE_UNASSALPHA ? RasterKind::Straight : RasterKind::Premultiplied;
    }

    // The raster as stored: asking for the file's own orientation makes libtiff flip nothing.
    image.req_orientation = image.orientation;
    const int orientation = image.orientation;

    if (stripsTooShort(tif.get(), height, size)) return CodecStatus::Corrupt;
    SurfacePtr surface = createSurface(int(width), int(height), hasAlpha, false);
    if (!surface) return CodecStatus::OutOfMemory;
    // cairo's 32-bit rows are exactly width words apart, which is the raster layout libtiff writes.
    if (cairo_image_surface_get_stride(surface.get()) != int(width) * 4) return CodecStatus::Unsupported;

    const std::uint32_t band = bandRows(tif.get(), width, height);
    for (std::uint32_t y = 0; y < height; y += band) {
        const std::uint32_t rows = std::min(band, height - y);
        std::uint32_t* raster = surfaceRow(surface.get(), int(y));
        image.row_offset = int(y);
        if (!TIFFRGBAImageGet(&image, raster, width, rows)) return CodecStatus::Corrupt;
        swizzleRows(raster, std::size_t(rows) * width, kind);
    }
    cairo_surface_mark_dirty(surface.get());

    out.surface = std::move(surface);
    out.width = out.fullWidth = int(width);
    out.height = out.fullHeight = int(height);
    out.hasAlpha = hasAlpha;
    out.format = RawFormat::Tiff;
    if (!applyOrientation(out, orientation)) {
        out = Picture{};
        return CodecStatus::OutOfMemory;
    }
    return CodecStatus::Ok;
}

CodecStatus encodeTiff(cairo_surface_t* canvas, std::FILE* file)
{
    if (!canvas || !file || cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) return CodecStatus::Unsupported;
    const cairo_format_t format = cairo_image_surface_get_format(canvas);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return CodecStatus::Unsupported;

    class CanvasRows final : public RowSource {
    public:
        explicit CanvasRows(cairo_surface_t* canvas) : canvas_(canvas) {}
        int width() const override { return cairo_image_surface_get_width(canvas_); }
        int height() const override { return cairo_image_surface_get_height(canvas_); }
        bool hasAlpha() const override { return cairo_image_surface_get_format(canvas_) == CAIRO_FORMAT_ARGB32; }
        const std::uint32_t* nextRow(CodecStatus& status) override
        {
            if (next_ >= height()) {
                status = CodecStatus::Unsupported;
                return nullptr;
            }
            status = CodecStatus::Ok;
            return surfaceRow(canvas_, next_++);
        }

    private:
        cairo_surface_t* canvas_;
        int next_ = 0;
    } rows(canvas);
    return encodeTiff(rows, file);
}

CodecStatus encodeTiff(RowSource& source, std::FILE* file)
{
    if (!file) return CodecStatus::Unsupported;
    const bool alpha = source.hasAlpha();
    const int width = source.width();
    const int height = source.height();
    if (width <= 0 || height <= 0) return CodecStatus::Unsupported;

    auto options = quietOptions();
    if (!options) return CodecStatus::OutOfMemory;
    TiffPtr tif(TIFFClientOpenExt("output", "w", file, fileRead, fileWrite, fileSeek, fileClose, fileSize, fileNoMap,
                                  fileNoUnmap, options.get()));
    if (!tif) return CodecStatus::IoError;

    const std::uint16_t samples = alpha ? 4 : 3;
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFF* t = tif.get();
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              // Horizontal differencing lets LZW find the runs in photos: files less than half as
              // large for the same pixels, written as fast.
              TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0) && TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0) &&
              TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
              (!alpha || TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra));
    const std::uint32_t rowsPerStrip = TIFFDefaultStripSize(t, 0);
    ok = ok && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (!ok || rowsPerStrip == 0) return CodecStatus::IoError;

    // The strips are differenced and compressed here and handed to libtiff raw: the same bytes a
    // reader expects, in about two fifths of the processor time of libtiff's own LZW encoder.
    const auto& straight = straightTable();
    const std::size_t rowBytes = std::size_t(width) * samples;
    std::vector<std::uint8_t> strip, packed;
    std::unique_ptr<TiffLzwEncoder> lzw;
    try {
        strip.resize(rowBytes * std::min<std::size_t>(rowsPerStrip, std::size_t(height)));
        lzw = std::make_unique<TiffLzwEncoder>();
    } catch (const std::bad_alloc&) {
        return CodecStatus::OutOfMemory;
    }
    tstrip_t stripIndex = 0;
    for (int top = 0; top < height; top += int(rowsPerStrip), ++stripIndex) {
        const int rows = std::min(int(rowsPerStrip), height - top);
        for (int r = 0; r < rows; ++r) {
            CodecStatus status = CodecStatus::Ok;
            const std::uint32_t* px = source.nextRow(status);
            if (!px) return status == CodecStatus::Ok ? CodecStatus::Corrupt : status;
            std::uint8_t* dst = strip.data() + std::size_t(r) * rowBytes;
            // Horizontal predictor: each sample minus the same sample of the pixel to its left.
            std::uint8_t prev[4] = {0, 0, 0, 0};
            if (alpha) {
                for (int x = 0; x < width; ++x, dst += 4) {
                    const std::uint32_t a = px[x] >> 24;
                    const std::uint8_t* div = straight.data() + a * 256;
                    const std::uint8_t c[4] = {div[(px[x] >> 16) & 0xFF], div[(px[x] >> 8) & 0xFF], div[px[x] & 0xFF],
                                               std::uint8_t(a)};
                    for (int k = 0; k < 4; ++k) {
                        dst[k] = std::uint8_t(c[k] - prev[k]);
                        prev[k] = c[k];
                    }
                }
            } else {
                for (int x = 0; x < width; ++x, dst += 3) {
                    const std::uint8_t c[3] = {std::uint8_t(px[x] >> 16), std::uint8_t(px[x] >> 8), std::uint8_t(px[x])};
                    for (int k = 0; k < 3; ++k) {
                        dst[k] = std::uint8_t(c[k] - prev[k]);
                        prev[k] = c[k];
                    }
                }
            }
        }
        try {
            lzw->encodeStrip(strip.data(), std::size_t(rows) * rowBytes, packed);
        } catch (const std::bad_alloc&) {
            return CodecStatus::OutOfMemory;
        }
        if (TIFFWriteRawStrip(t, stripIndex, packed.data(), tmsize_t(packed.size())) != tmsize_t(packed.size()))
            return CodecStatus::IoError;
    }
    if (!TIFFWriteDirectory(t)) return CodecStatus::IoError;
    tif.reset();
    return std::fflush(file) == 0 && !std::ferror(file) ? CodecStatus::Ok : CodecStatus::IoError;
}

}  // namespace pixavo::platform
