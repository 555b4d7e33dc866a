#pragma once
// Decoded pictures and canvases. Pixels live in cairo image surfaces so that decoders write
// straight into what cairo draws from and encoders read straight from the canvas: no copies
// or pixel-format conversions between the steps of a conversion.
//
// Pixel layout: CAIRO_FORMAT_ARGB32 (premultiplied alpha, one native-endian 32-bit word per
// pixel: bytes B, G, R, A in memory on little-endian machines) when the picture has alpha,
// CAIRO_FORMAT_RGB24 (same word, top byte unused) otherwise.

#include "platform/picture_metadata.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace pixavo::platform {

enum class RawFormat { Unknown, Bmp, Jpeg, Gif, Png, Tiff, Webp, Heif, Avif, Jxl };

// The largest picture the program allocates, decoded source or canvas: cairo cannot address a
// side beyond 32767 pixels, and 2^28 pixels (268 megapixels, 1 GiB of ARGB32) is the memory
// budget of one picture. Every decoder checks the declared size against it before allocating,
// so a header declaring more fails with TooLarge at once, whatever the file's length, in no more
// memory than reading the header takes; a canvas that resizing or rotation would make larger
// fails its picture the same way. Within the budget memory follows the declared size as for a
// real picture of that size: a decode peaks at about the picture (plus, for a progressive JPEG,
// libjpeg's coefficient buffer of at most 1 GiB), a conversion at the source, its canvas and the
// watermark together.
inline constexpr std::int64_t kMaxSide = 32767;
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// A file too short to hold its picture even at its format's best compression ratio is cut short or
// nearly empty: decoding it would make up most of the picture. Pictures up to kMaxPartialPixels still
// decode what arrived, as viewers show partial pictures; larger ones fail as Corrupt before anything
// is allocated, so that a few hundred bytes cannot cost the time and memory of hundreds of
// megapixels. Each decoder that keeps partial data derives its ratio from its format; a complete
// file never falls short of it.
inline constexpr std::int64_t kMaxPartialPixels = std::int64_t{1} << 22;  // a canvas of 16 MiB

// Whether a picture of width × height pixels whose data is certainly too short may still be decoded.
inline bool partialPictureAllowed(std::int64_t width, std::int64_t height)
{
    return width * height <= kMaxPartialPixels;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Whether a picture of width × height pixels may be allocated.
bool sizeAllowed(std::int64_t width, std::int64_t height);

// A new surface, zero-filled (transparent with alpha, black without) unless `zeroFill` is
// false, for decoders that write every pixel anyway. Null when the size is refused or memory
// runs out.
SurfacePtr createSurface(int width, int height, bool alpha, bool zeroFill = true);

struct Picture {
    SurfacePtr surface;
    int width = 0;   // pixels of the decoded surface, upright (orientation applied)
    int height = 0;
    // Size of the full picture, upright. Equals width × height unless the decoder shrank the
    // picture on load (DecodeOptions).
    int fullWidth = 0;
    int fullHeight = 0;
    bool hasAlpha = false;  // the surface is ARGB32 exactly when this is set
    RawFormat format = RawFormat::Unknown;
    // Filled only when DecodeOptions::readMetadata asks for it.
    PictureMetadata metadata;
};

struct DecodeOptions {
    // Shrink-on-load: a decoder able to decode at a reduced scale (JPEG DCT scaling) may return
    // a smaller picture, but never one below minWidth × minHeight in either direction (upright
    // sizes). 0 × 0 asks for the full size.
    int minWidth = 0;
    int minHeight = 0;
    // When set, the minimum is asked for once the full upright size is known, and replaces
    // minWidth × minHeight: callers whose needs depend on the picture's size decide there.
    std::function<std::pair<int, int>(int fullWidth, int fullHeight)> minimumSize;
    // Whether Picture::metadata is wanted (conversions); thumbnails and watermarks skip the cost.
    bool readMetadata = false;
    // Only the full upright size is wanted. A decoder that can tell it from the file's headers
    // returns Ok there with the size and no surface, after the checks it makes before allocating
    // (size limit, file cut short); the others decode the picture as usual. It is the decoded size
    // but for a HEIF or AVIF whose declared size differs from its coded picture, which decodes at the
    // coded size (as in libheif's own tools; phones and editors have written such files).
    bool sizeOnly = false;
};

// How a JPEG encoder samples the two colour channels against the brightness: every pixel (4:4:4),
// every second column (4:2:2), or every second column of every second row (4:2:0).
enum class ChromaSubsampling { S444, S422, S420 };

struct JpegOptions {
    int quality = 75;  // 1..100, libjpeg's scale
    ChromaSubsampling subsampling = ChromaSubsampling::S420;
    bool operator==(const JpegOptions&) const = default;
};

enum class CodecStatus {
    Ok,
    Unsupported,  // not a format, or a variant of one, that this program reads
    Corrupt,      // malformed or truncated data
    TooLarge,     // declared size beyond sizeAllowed
    OutOfMemory,
    IoError,
};

// Row pointer helpers over a surface's pixel words.
inline std::uint32_t* surfaceRow(cairo_surface_t* surface, int y)
{
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                            std::ptrdiff_t(y) * cairo_image_surface_get_stride(surface));
}

// Premultiplies one straight-alpha colour into an ARGB32 word.
inline std::uint32_t premultiply(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    if (a == 255) return 0xFF000000u | (r << 16) | (g << 8) | b;
    if (a == 0) return 0;
    auto mul = [a](std::uint32_t c) {
        std::uint32_t t = c * a + 128;
        return (t + (t >> 8)) >> 8;
    };
    return (a << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

// Straight-alpha channels of an ARGB32 word (exact inverse of premultiply for a = 255 or 0,
// rounded otherwise).
struct Rgba8 {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba8&) const = default;
};
inline Rgba8 unpremultiply(std::uint32_t px)
{
    std::uint32_t a = px >> 24;
    std::uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    if (a == 255) return {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255};
    if (a == 0) return {0, 0, 0, 0};
    auto div = [a](std::uint32_t c) {
        std::uint32_t v = (c * 255 + a / 2) / a;
        return std::uint8_t(v > 255 ? 255 : v);
    };
    return {div(r), div(g), div(b), std::uint8_t(a)};
}

}  // namespace pixavo::platform
