// Decodes one file of the format PIXAVO_FUZZ_FORMAT through the imaging layer's entry point and
// checks what a caller relies on: a failure leaves no picture; a success gives a surface of the
// stated size and kind whose ARGB32 words are validly premultiplied.
//
// Inputs of odd length also ask for shrink-on-load (a minimum of a third of the full size), so
// the JPEG decoder's DCT scaling and its transposed paths are fuzzed too.
#include "tests/fuzz/fuzz_check.h"
#include "platform/codecs.h"
#include "platform/image_io.h"

#include <cstdint>
#include <utility>

using namespace pixavo::platform;

namespace {

bool premultiplied(std::uint32_t px)
{
    const std::uint32_t a = px >> 24;
    return ((px >> 16) & 0xFF) <= a && ((px >> 8) & 0xFF) <= a && (px & 0xFF) <= a;
}

}  // namespace

using pixavo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (detectFormat(data, size) != RawFormat::PIXAVO_FUZZ_FORMAT) return -1;  // not kept in the corpus

    DecodeOptions options;
    if (size % 2 == 1) options.minimumSize = [](int w, int h) { return std::pair(w / 3, h / 3); };
    Picture picture;
    const CodecStatus status = decodePicture(data, size, options, picture);
    if (status != CodecStatus::Ok) {
        check(!picture.surface && picture.width == 0 && picture.height == 0);
        return 0;
    }

    cairo_surface_t* surface = picture.surface.get();
    check(surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS);
    check(picture.format == RawFormat::PIXAVO_FUZZ_FORMAT);
    check(cairo_image_surface_get_width(surface) == picture.width);
    check(cairo_image_surface_get_height(surface) == picture.height);
    check(sizeAllowed(picture.width, picture.height) && sizeAllowed(picture.fullWidth, picture.fullHeight));
    check(picture.width <= picture.fullWidth && picture.height <= picture.fullHeight);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    check(format == (picture.hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24));
    constexpr RawFormat kFormat = RawFormat::PIXAVO_FUZZ_FORMAT;
    if constexpr (kFormat == RawFormat::Heif || kFormat == RawFormat::Avif || kFormat == RawFormat::Jxl) {
        // A run reads these formats' sizes from their headers before converting them (for its
        // memory and its watermark places): what decodes has a size there, the decoded one but
        // for a HEIF or AVIF whose declared size differs from its coded picture (decoded
        // leniently, as libheif does: real files do this).
        DecodeOptions sizeOnly;
        sizeOnly.sizeOnly = true;
        Picture header;
        // (A HEIF that declares no size is decoded for it: the surface may be there.)
        check(decodePicture(data, size, sizeOnly, header) == CodecStatus::Ok);
        check(kFormat == RawFormat::Heif || kFormat == RawFormat::Avif ||
              (header.fullWidth == picture.fullWidth && header.fullHeight == picture.fullHeight));
    }
    if (picture.hasAlpha) {
        // Every row of small pictures; of large ones (which cost seconds anyway) a sample.
        const int step = std::int64_t(picture.width) * picture.height > (1 << 22) ? 61 : 1;
        for (int y = 0; y < picture.height; y += step) {
            const std::uint32_t* row = surfaceRow(surface, y);
            for (int x = 0; x < picture.width; ++x) check(premultiplied(row[x]));
        }
    }
    return 0;
}
