#include "platform/cmyk.h"
#include "platform/codecs.h"
#include "platform/orientation.h"
#include "platform/tiff_lzw.h"

#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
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
bool stripsTooShort(TIFF* tif, std::uint32_t height, std::uint64_t fileSize,
                    const std::vector<std::uint32_t>& planesRead)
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
    std::uint32_t rowsPerStrip = 0;
    if (!tiled) TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    for (const std::uint32_t plane : separate ? planesRead : std::vector<std::uint32_t>{0}) {
        if (plane >= samples) continue;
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

// The layouts libtiff's RGBA interface reads better than samples would: YCbCr (subsampled, or
// JPEG-compressed), the LogLuv family and old-style JPEG.
CodecStatus readThroughRgba(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint64_t fileSize,
                            SurfacePtr& surface, bool& hasAlpha)
{
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) return CodecStatus::Unsupported;
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tif, 1, message)) return CodecStatus::Unsupported;
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> imageEnd(&image);
    if (image.width != width || image.height != height) return CodecStatus::Corrupt;

    // Only the first extra sample counts, as in libtiff; one of unstated kind is not alpha.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const std::uint16_t firstExtra = extraCount > 0 && extraKinds ? extraKinds[0] : 0;
    hasAlpha = firstExtra == EXTRASAMPLE_ASSOCALPHA || firstExtra == EXTRASAMPLE_UNASSALPHA;

    RasterKind kind = RasterKind::Opaque;
    if (hasAlpha) {
        const bool grey = image.photometric == PHOTOMETRIC_MINISBLACK || image.photometric == PHOTOMETRIC_MINISWHITE;
        const bool straightGrey = grey && image.isContig && image.bitspersample == 8 && image.samplesperpixel == 2;
        kind = straightGrey && image.alpha == EXTRASAMPLE_UNASSALPHA ? RasterKind::Straight : RasterKind::Premultiplied;
    }

    // The raster as stored: asking for the file's own orientation makes libtiff flip nothing.
    image.req_orientation = image.orientation;

    // Separate planes: libtiff reads the colour planes and alpha, never more than four.
    std::vector<std::uint32_t> planes;
    for (std::uint32_t p = 0; p < std::min<std::uint32_t>(image.samplesperpixel, 4); ++p) planes.push_back(p);
    if (stripsTooShort(tif, height, fileSize, planes)) return CodecStatus::Corrupt;
    surface = createSurface(int(width), int(height), hasAlpha, false);
    if (!surface) return CodecStatus::OutOfMemory;
    // cairo's 32-bit rows are exactly width words apart, which is the raster layout libtiff writes.
    if (cairo_image_surface_get_stride(surface.get()) != int(width) * 4) return CodecStatus::Unsupported;

    const std::uint32_t band = bandRows(tif, width, height);
    for (std::uint32_t y = 0; y < height; y += band) {
        const std::uint32_t rows = std::min(band, height - y);
        std::uint32_t* raster = surfaceRow(surface.get(), int(y));
        image.row_offset = int(y);
        if (!TIFFRGBAImageGet(&image, raster, width, rows)) return CodecStatus::Corrupt;
        swizzleRows(raster, std::size_t(rows) * width, kind);
    }
    return CodecStatus::Ok;
}

// ---- Reading samples ----

// Every sample, whatever its width and kind, becomes a 16-bit value over its range (0 black or no
// ink, 65535 full): enough for 8-bit output rounded once at the end, and an exact image of every
// integer sample of up to 16 bits, so palette indexes survive it.
struct SampleKind {
    std::uint16_t bits = 8;
    std::uint16_t format = SAMPLEFORMAT_UINT;
};

// An integer sample of `bits` bits over its range, rounded.
inline std::uint16_t widen(std::uint64_t value, std::uint16_t bits)
{
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return std::uint16_t((value * 65535 + max / 2) / max);
}

// Floating-point samples are taken as 0..1 and clamped; NaN is black.
inline std::uint16_t fromUnit(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 1) return 65535;
    return std::uint16_t(v * 65535 + 0.5);
}

float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h >> 15) << 31;
    const int exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FF;
    float magnitude;
    if (exponent == 0) magnitude = std::ldexp(float(mantissa), -24);
    else if (exponent == 31) magnitude = mantissa ? NAN : INFINITY;
    else magnitude = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return sign ? -magnitude : magnitude;
}

template <typename T>
T loadNative(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Unpacks `count` consecutive samples of a row into dst[0], dst[step], ... libtiff has already put
// 16-, 24-, 32- and 64-bit samples in the machine's byte order; other widths are packed bits, most
// significant first. Signed integers are offset by half their range, so 0 lands in the middle
// (which is also how a and b of Lab are read).
void unpackSamples(const std::uint8_t* src, std::size_t count, SampleKind kind, std::uint16_t* dst, std::size_t step)
{
    const std::uint16_t bits = kind.bits;
    if (kind.format == SAMPLEFORMAT_IEEEFP) {
        for (std::size_t i = 0; i < count; ++i, dst += step) {
            if (bits == 16) *dst = fromUnit(halfToFloat(loadNative<std::uint16_t>(src + 2 * i)));
            else if (bits == 32) *dst = fromUnit(loadNative<float>(src + 4 * i));
            else *dst = fromUnit(loadNative<double>(src + 8 * i));
        }
        return;
    }
    const bool isSigned = kind.format == SAMPLEFORMAT_INT;
    const std::uint64_t offset = isSigned ? std::uint64_t{1} << (bits - 1) : 0;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    switch (bits) {
    case 8:
        for (std::size_t i = 0; i < count; ++i, dst += step) *dst = std::uint16_t(((src[i] + offset) & 0xFF) * 257);
        return;
    case 16:
        for (std::size_t i = 0; i < count; ++i, dst += step)
            *dst = std::uint16_t(loadNative<std::uint16_t>(src + 2 * i) + offset);
        return;
    case 24:
        for (std::size_t i = 0; i < count; ++i, dst += step) {
            const std::uint8_t* p = src + 3 * i;
            const std::uint32_t v = std::endian::native == std::endian::little
                                        ? std::uint32_t(p[0] | p[1] << 8 | p[2] << 16)
                                        : std::uint32_t(p[2] | p[1] << 8 | p[0] << 16);
            *dst = widen((v + offset) & mask, 24);
        }
        return;
    case 32:
        for (std::size_t i = 0; i < count; ++i, dst += step)
            *dst = widen((loadNative<std::uint32_t>(src + 4 * i) + offset) & mask, 32);
        return;
    default:
        break;
    }
    std::size_t bit = 0;
    for (std::size_t i = 0; i < count; ++i, dst += step, bit += bits) {
        // Gather the bytes the sample spans (at most five for 31 bits), then cut it out.
        const std::size_t first = bit / 8;
        const unsigned shiftIn = unsigned(bit % 8);
        const std::size_t spanBytes = (shiftIn + bits + 7) / 8;
        std::uint64_t window = 0;
        for (std::size_t b = 0; b < spanBytes; ++b) window = window << 8 | src[first + b];
        const std::uint64_t v = (window >> (spanBytes * 8 - shiftIn - bits)) & mask;
        *dst = widen((v + offset) & mask, bits);
    }
}

inline std::uint32_t narrow(std::uint32_t v16) { return (v16 * 255 + 32767) / 65535; }

// How a page's samples make a colour.
enum class ColourModel { Grey, WhiteIsZero, Rgb, Palette, Cmyk, Lab, IccLab };

struct SampleLayout {
    ColourModel model = ColourModel::Rgb;
    SampleKind kind;
    std::uint16_t samples = 1;
    bool separate = false;
    int colours = 1;
    int alpha = -1;  // index of the alpha sample
    bool associated = false;
};

// The layouts read sample by sample; anything else is left to libtiff's RGBA interface (YCbCr,
// which it upsamples, the LogLuv family, old-style JPEG) or refused.
std::optional<SampleLayout> sampleLayout(TIFF* tif)
{
    std::uint16_t photometric = 0, compression = COMPRESSION_NONE, bits = 1, samples = 1, format = SAMPLEFORMAT_UINT,
                  planar = PLANARCONFIG_CONTIG, inkSet = INKSET_CMYK;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    if (compression == COMPRESSION_OJPEG) return std::nullopt;

    SampleLayout l;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: l.model = ColourModel::Grey; break;
    case PHOTOMETRIC_MINISWHITE: l.model = ColourModel::WhiteIsZero; break;
    case PHOTOMETRIC_RGB: l.model = ColourModel::Rgb, l.colours = 3; break;
    case PHOTOMETRIC_PALETTE: l.model = ColourModel::Palette; break;
    case PHOTOMETRIC_SEPARATED:
        if (inkSet != INKSET_CMYK) return std::nullopt;
        l.model = ColourModel::Cmyk, l.colours = 4;
        break;
    case PHOTOMETRIC_CIELAB: l.model = ColourModel::Lab, l.colours = 3; break;
    case PHOTOMETRIC_ICCLAB: l.model = ColourModel::IccLab, l.colours = 3; break;
    default: return std::nullopt;
    }
    if (format == SAMPLEFORMAT_VOID) format = SAMPLEFORMAT_UINT;
    const bool integer = (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT) && bits >= 1 && bits <= 32;
    const bool floating = format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32 || bits == 64);
    if (!integer && !floating) return std::nullopt;
    if (l.model == ColourModel::Palette && (format != SAMPLEFORMAT_UINT || bits > 16)) return std::nullopt;
    if (samples < l.colours) return std::nullopt;
    l.kind = {bits, format};
    l.samples = samples;
    l.separate = planar == PLANARCONFIG_SEPARATE && samples > 1;

    // Only the first extra sample counts. One whose kind is not stated (0) is not taken as alpha:
    // it is as often a mask or spot channel, and showing colours beats hiding them.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const std::uint16_t firstExtra = extraCount > 0 && extraKinds ? extraKinds[0] : 0;
    const int firstExtraIndex = int(samples) - int(extraCount);
    if ((firstExtra == EXTRASAMPLE_ASSOCALPHA || firstExtra == EXTRASAMPLE_UNASSALPHA) &&
        firstExtraIndex >= l.colours) {
        l.alpha = firstExtraIndex;
        l.associated = firstExtra == EXTRASAMPLE_ASSOCALPHA;
    }
    return l;
}

// Turns rows of unpacked samples into cairo words.
class PixelMaker {
public:
    PixelMaker(TIFF* tif, const SampleLayout& layout) : l_(layout)
    {
        if (l_.model == ColourModel::Palette) buildPalette(tif);
        if (l_.model == ColourModel::Cmyk) {
            std::uint32_t size = 0;
            void* profile = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile)) profile = nullptr, size = 0;
            cmyk_ = std::make_unique<CmykToRgb>(static_cast<const std::uint8_t*>(profile), size);
        }
        if (l_.model == ColourModel::Lab || l_.model == ColourModel::IccLab) {
            cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);  // D50, the profile connection white
            cmsHPROFILE srgb = cmsCreate_sRGBProfile();
            if (lab && srgb)
                lab_ = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb,
                                          std::endian::native == std::endian::little ? TYPE_BGRA_8 : TYPE_ARGB_8,
                                          INTENT_RELATIVE_COLORIMETRIC, 0);
            if (lab) cmsCloseProfile(lab);
            if (srgb) cmsCloseProfile(srgb);
        }
    }
    ~PixelMaker()
    {
        if (lab_) cmsDeleteTransform(lab_);
    }
    PixelMaker(const PixelMaker&) = delete;
    PixelMaker& operator=(const PixelMaker&) = delete;

    // Whatever the model needs was made: a palette, a Lab transform.
    bool ready() const
    {
        if (l_.model == ColourModel::Palette) return !palette_.empty();
        if (l_.model == ColourModel::Lab || l_.model == ColourModel::IccLab) return lab_ != nullptr;
        return true;
    }

    // `px` holds `width` pixels of l.samples samples each.
    void makeRow(const std::uint16_t* px, std::uint32_t width, std::uint32_t* out)
    {
        const std::size_t n = l_.samples;
        switch (l_.model) {
        case ColourModel::Grey:
        case ColourModel::WhiteIsZero: {
            const std::uint32_t flip = l_.model == ColourModel::WhiteIsZero ? 65535 : 0;
            for (std::uint32_t x = 0; x < width; ++x) out[x] = 0xFF000000u | narrow(px[x * n] ^ flip) * 0x010101u;
            break;
        }
        case ColourModel::Rgb:
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint16_t* p = px + x * n;
                out[x] = 0xFF000000u | narrow(p[0]) << 16 | narrow(p[1]) << 8 | narrow(p[2]);
            }
            break;
        case ColourModel::Palette:
            for (std::uint32_t x = 0; x < width; ++x) out[x] = palette_[px[x * n]];
            break;
        case ColourModel::Cmyk:
            inks_.resize(std::size_t(width) * 4);
            for (std::uint32_t x = 0; x < width; ++x) std::memcpy(&inks_[std::size_t(x) * 4], px + x * n, 8);
            cmyk_->convert(inks_.data(), out, width);
            break;
        case ColourModel::Lab:
        case ColourModel::IccLab: {
            labs_.resize(std::size_t(width) * 3);
            // L over 0..100; a and b in units of 1 at 8 bits, 1/256 at 16. CIELab stores them as
            // two's complement whatever the sample format says; ICCLab with 0 at the middle of the
            // range, where signed samples also land when unpacked.
            const double range = double((std::uint64_t{1} << l_.kind.bits) - 1);
            const double middle = double(std::uint64_t{1} << (l_.kind.bits - 1));
            const double unit = std::ldexp(1.0, int(l_.kind.bits) - 8);
            const bool twosComplement = l_.model == ColourModel::Lab && l_.kind.format != SAMPLEFORMAT_INT;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint16_t* p = px + x * n;
                double* lab = &labs_[std::size_t(x) * 3];
                lab[0] = p[0] / 65535.0 * 100.0;
                for (int c = 1; c < 3; ++c) {
                    const double raw = std::round(p[c] / 65535.0 * range);
                    lab[c] = (twosComplement ? (raw >= middle ? raw - 2 * middle : raw) : raw - middle) / unit;
                }
            }
            cmsDoTransform(lab_, labs_.data(), out, width);
            for (std::uint32_t x = 0; x < width; ++x) out[x] |= 0xFF000000u;
            break;
        }
        }
        if (l_.alpha < 0) return;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t a = narrow(px[x * n + std::size_t(l_.alpha)]);
            const std::uint32_t v = out[x];
            std::uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            if (l_.associated) {
                // A file's associated alpha may hold colours above alpha, which cairo must never see.
                out[x] = a << 24 | std::min(r, a) << 16 | std::min(g, a) << 8 | std::min(b, a);
            } else {
                out[x] = premultiply(r, g, b, a);
            }
        }
    }

private:
    void buildPalette(TIFF* tif)
    {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return;
        const std::size_t entries = std::size_t{1} << l_.kind.bits;
        // Old writers stored 8-bit colour maps; a map with no entry above 255 is taken as one.
        bool eightBit = true;
        for (std::size_t i = 0; i < entries && eightBit; ++i)
            eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
        auto channel = [eightBit](std::uint16_t v) { return eightBit ? std::uint32_t(v) : narrow(v); };
        palette_.assign(65536, 0xFF000000u);
        for (std::size_t i = 0; i < entries; ++i)
            palette_[widen(i, l_.kind.bits)] =
                0xFF000000u | channel(red[i]) << 16 | channel(green[i]) << 8 | channel(blue[i]);
    }

    SampleLayout l_;
    std::vector<std::uint32_t> palette_;  // by widened index
    std::unique_ptr<CmykToRgb> cmyk_;
    std::vector<std::uint16_t> inks_;
    cmsHTRANSFORM lab_ = nullptr;
    std::vector<double> labs_;
};

// Reads the page as stored, band by band (a strip, or a row of tiles, of each plane needed), into
// the surface.
CodecStatus readSamples(TIFF* tif, const SampleLayout& l, std::uint32_t width, std::uint32_t height,
                        cairo_surface_t* surface)
{
    PixelMaker maker(tif, l);
    if (!maker.ready()) return CodecStatus::Corrupt;

    const bool tiled = TIFFIsTiled(tif);
    std::uint32_t bandHeight = 0, tileWidth = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandHeight);
        if (tileWidth == 0 || bandHeight == 0) return CodecStatus::Corrupt;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandHeight);
        if (bandHeight == 0) return CodecStatus::Corrupt;
    }
    bandHeight = std::min(bandHeight, height);

    // Planes read: the colours and alpha, or the one plane of interleaved samples.
    std::vector<std::uint32_t> planes;
    if (l.separate) {
        for (int s = 0; s < l.colours; ++s) planes.push_back(std::uint32_t(s));
        if (l.alpha >= 0) planes.push_back(std::uint32_t(l.alpha));
    } else {
        planes.push_back(0);
    }
    const std::uint64_t perPixel = l.separate ? 1 : l.samples;
    const std::uint64_t rowBytes = (std::uint64_t(width) * perPixel * l.kind.bits + 7) / 8;
    const std::uint64_t tileBytes = tiled ? std::uint64_t(TIFFTileSize64(tif)) : 0;
    const std::uint64_t tileRowBytes = tiled ? std::uint64_t(TIFFTileRowSize64(tif)) : 0;
    if (tiled && (tileBytes == 0 || tileRowBytes == 0 || tileBytes < tileRowBytes * bandHeight))
        return CodecStatus::Corrupt;
    // Like any of libtiff's own buffers, no band may exceed a whole picture's budget.
    const std::uint64_t bandBytes = rowBytes * bandHeight * planes.size() + tileBytes;
    if (bandBytes > std::uint64_t(kMaxLibtiffAlloc) ||
        std::uint64_t(width) * l.samples > std::uint64_t(kMaxLibtiffAlloc) / 8)
        return CodecStatus::TooLarge;

    std::vector<std::vector<std::uint8_t>> band(planes.size());
    std::vector<std::uint8_t> tile;
    std::vector<std::uint16_t> line;
    try {
        for (auto& b : band) b.resize(std::size_t(rowBytes * bandHeight));
        tile.resize(std::size_t(tileBytes));
        line.resize(std::size_t(width) * l.samples);
    } catch (const std::bad_alloc&) {
        return CodecStatus::OutOfMemory;
    }

    const std::uint32_t stripsPerPlane = tiled ? 0 : TIFFNumberOfStrips(tif) / (l.separate ? l.samples : 1);
    for (std::uint32_t top = 0; top < height; top += bandHeight) {
        const std::uint32_t rows = std::min(bandHeight, height - top);
        for (std::size_t p = 0; p < planes.size(); ++p) {
            std::uint8_t* dst = band[p].data();
            if (!tiled) {
                const std::uint32_t strip = planes[p] * stripsPerPlane + top / bandHeight;
                const tmsize_t want = tmsize_t(rowBytes * rows);
                if (strip >= TIFFNumberOfStrips(tif) || TIFFReadEncodedStrip(tif, strip, dst, want) != want)
                    return CodecStatus::Corrupt;
                continue;
            }
            for (std::uint32_t x = 0; x < width; x += tileWidth) {
                const std::uint32_t index = TIFFComputeTile(tif, x, top, 0, std::uint16_t(planes[p]));
                if (TIFFReadEncodedTile(tif, index, tile.data(), tmsize_t(tileBytes)) != tmsize_t(tileBytes))
                    return CodecStatus::Corrupt;
                // Tile widths are multiples of 16 pixels, so every tile starts on a byte.
                const std::uint64_t offset = std::uint64_t(x) * perPixel * l.kind.bits / 8;
                const std::uint64_t bytes = std::min(tileRowBytes, rowBytes - offset);
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(dst + r * rowBytes + offset, tile.data() + r * tileRowBytes, std::size_t(bytes));
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            if (l.separate) {
                for (std::size_t p = 0; p < planes.size(); ++p)
                    unpackSamples(band[p].data() + r * rowBytes, width, l.kind, line.data() + planes[p], l.samples);
            } else {
                unpackSamples(band[0].data() + r * rowBytes, std::size_t(width) * l.samples, l.kind, line.data(), 1);
            }
            maker.makeRow(line.data(), width, surfaceRow(surface, int(top + r)));
        }
    }
    return CodecStatus::Ok;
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

    // The stored raster, upright or not: applyOrientation turns it.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);

    SurfacePtr surface;
    bool hasAlpha = false;
    if (const std::optional<SampleLayout> layout = sampleLayout(tif.get())) {
        std::vector<std::uint32_t> planes;
        for (int s = 0; s < layout->colours; ++s) planes.push_back(std::uint32_t(s));
        if (layout->alpha >= 0) planes.push_back(std::uint32_t(layout->alpha));
        if (stripsTooShort(tif.get(), height, size, planes)) return CodecStatus::Corrupt;
        hasAlpha = layout->alpha >= 0;
        surface = createSurface(int(width), int(height), hasAlpha, false);
        if (!surface) return CodecStatus::OutOfMemory;
        if (const CodecStatus status = readSamples(tif.get(), *layout, width, height, surface.get());
            status != CodecStatus::Ok)
            return status;
    } else {
        const CodecStatus status = readThroughRgba(tif.get(), width, height, size, surface, hasAlpha);
        if (status != CodecStatus::Ok) return status;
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

const std::uint32_t* CanvasRows::nextRow(CodecStatus& status)
{
    if (next_ >= height()) {
        status = CodecStatus::Unsupported;
        return nullptr;
    }
    status = CodecStatus::Ok;
    return surfaceRow(canvas_, next_++);
}

CodecStatus encodeTiff(cairo_surface_t* canvas, std::FILE* file)
{
    if (!canvas || !file || cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) return CodecStatus::Unsupported;
    const cairo_format_t format = cairo_image_surface_get_format(canvas);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return CodecStatus::Unsupported;

    CanvasRows rows(canvas);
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
