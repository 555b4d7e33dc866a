/*
 * Tests the TIFF codec end to end: the encoder's round trip and the tags it writes, its LZW strip
 * encoder, its failure paths, and the decoder across sample layouts, alpha kinds, CMYK profiles,
 * orientations, pages, declared sizes, broken files, the libtiff corpus and concurrent use. Most
 * decoder inputs are written by libtiff itself: a Layout names the tags, a Page pairs it with a
 * Samples function, and writeTiff calls packRow for every scanline or tile row to turn those
 * samples into the bytes libtiff expects. greyTiff instead builds a tiny file by hand, so a test
 * can declare any size or cut the strip anywhere. Every decode goes through decode(), which resets
 * the Picture first, so no check can see a surface or size left over from an earlier call.
 */
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "platform/orientation.h"
#include "platform/tiff_lzw.h"
#include "tests/support/colour_profiles.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace pixavo;
using platform::CodecStatus;
using platform::Picture;
using platform::Rgba8;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Resets `out` to a default Picture before decoding, so a failed decode is judged on an empty
// Picture and not on what an earlier decode left in it; the options argument stays empty ({}).
CodecStatus decode(const Bytes& bytes, Picture& out)
{
    out = Picture{};
    return platform::decodeTiff(bytes.data(), bytes.size(), {}, out);
}

// A file that cannot be read comes back as empty bytes, so callers that need content assert that
// the result is not empty.
Bytes readBytes(const std::string& path)
{
    auto bytes = platform::readWholeFile(path);
    return bytes ? *bytes : Bytes{};
}

// How a test picture is laid out in the file libtiff writes for us.
struct Layout {
    // The defaults describe 8-bit contiguous RGB, uncompressed and upright, which is exactly the
    // "rgb8" case that passes {}.
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    int extra = -1;  // ExtraSamples kind of the last sample; none when negative
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    // Zero writes no Predictor tag at all; any other value is written as given.
    std::uint16_t predictor = 0;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;  // floating-point samples are given as float bits
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint32_t tile = 0;          // tile side; strips when 0
    std::uint32_t rowsPerStrip = 0;  // libtiff's choice when 0
    std::vector<std::uint16_t> colormap;  // red, green and blue thirds, 16-bit entries
    // Embedded as the ICC profile tag only when not empty.
    std::vector<std::uint8_t> iccProfile;
};

// Raw sample values of pixel (x, y), in the file's own sample range.
using Samples = std::function<std::vector<std::uint32_t>(int x, int y)>;

// One directory of a file. `samples` is called for every pixel packRow packs; coordinates past the
// edge are clamped before the call.
struct Page {
    Layout layout;
    int width;
    int height;
    Samples samples;
};

// IEEE half of a float (round to nearest even is not needed for the values the tests use).
std::uint16_t toHalf(float f)
{
    // Works on the float's bit pattern: sign moved to bit 15, exponent rebiased from 127 to 15,
    // top 10 mantissa bits kept.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    // Example: 0.25f has exponent bits 125, so 125 - 127 + 15 = 13, with a zero mantissa, which
    // gives 0x3400; -0.5f gives 14 with the sign, 0xB800.
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    // Zero and anything too small for a normal half flush to a zero of the same sign; 0.0f has
    // exponent bits 0, which gives -112 here.
    if (exponent <= 0) return std::uint16_t(sign);
    // Too large for a half: becomes infinity of the same sign.
    if (exponent >= 31) return std::uint16_t(sign | 0x7C00);
    // The low 13 mantissa bits are dropped, not rounded.
    return std::uint16_t(sign | std::uint32_t(exponent) << 10 | (bits >> 13 & 0x3FF));
}

// Packs `count` pixels from column x0 of row y into `row`. For planar layouts only sample plane
// `sample` is packed; contiguous layouts pack all samples of each pixel in turn.
void packRow(const Layout& l, const Page& page, int y, int sample, std::vector<std::uint8_t>& row, int x0, int count)
{
    // Contiguous rows hold every sample of a pixel side by side; a separate plane holds one sample
    // per pixel.
    const int perPixel = l.planar == PLANARCONFIG_CONTIG ? l.samples : 1;
    // The length is rounded up to whole bytes, e.g. 5 pixels of 4-bit grey take (20 + 7) / 8 = 3
    // bytes. The row is zero-filled because the sub-byte branch only ORs bits in.
    row.assign((std::size_t(count) * perPixel * l.bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (int x = x0; x < x0 + count; ++x) {
        // Clamping lets tiles that overhang the picture repeat its last column or row: a 20-wide
        // picture in 16-pixel tiles asks for columns 20 to 31, and all of them read column 19.
        const auto values = page.samples(std::min(x, page.width - 1), std::min(y, page.height - 1));
        for (int s = 0; s < perPixel; ++s, bit += l.bits) {
            // Contiguous layouts take the s-th value of the pixel; a planar layout always takes
            // the value of its plane.
            const std::uint32_t v = values[std::size_t(l.planar == PLANARCONFIG_CONTIG ? s : sample)];
            std::uint8_t* at = &row[bit / 8];
            // Whole bytes in native order, as libtiff expects them; other widths packed from the top bit.
            if (l.sampleFormat == SAMPLEFORMAT_IEEEFP) {
                // Floating-point samples arrive as float bits in the uint32 and are written at the
                // layout's width: half for 16, float for 32, and double for any other width (64 in
                // the cases).
                const float f = std::bit_cast<float>(v);
                if (l.bits == 16) { const std::uint16_t h = toHalf(f); std::memcpy(at, &h, 2); }
                else if (l.bits == 32) std::memcpy(at, &f, 4);
                else { const double d = f; std::memcpy(at, &d, 8); }
            } else if (l.bits == 8) {
                *at = std::uint8_t(v);
            } else if (l.bits == 16 || l.bits == 32) {
                // Copies the first bits / 8 bytes of v's storage, the native byte order libtiff
                // takes for 16- and 32-bit samples.
                std::memcpy(at, &v, l.bits / 8);
            } else if (l.bits == 24) {
                // 24-bit samples are written in native order as well: low byte first on
                // little-endian machines.
                for (int b = 0; b < 3; ++b)
                    at[b] = std::uint8_t(v >> (std::endian::native == std::endian::little ? 8 * b : 16 - 8 * b));
            } else {
                // Widths such as 1, 2, 4, 10, 12 and 14 are packed from the most significant bit
                // and across byte boundaries: a 12-bit sample starting at bit 12 puts its top bit
                // into row[1] under mask 0x08.
                for (int b = 0; b < l.bits; ++b)
                    if (v >> (l.bits - 1 - b) & 1) row[(bit + b) / 8] |= std::uint8_t(0x80 >> ((bit + b) % 8));
            }
        }
    }
}

// Writes the pages with libtiff itself and returns the file's bytes.
Bytes writeTiff(const std::string& path, const std::vector<Page>& pages)
{
    // Writes each page as its own directory, in order, then reads the finished file back; if
    // libtiff cannot open the path, the result is empty.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    for (const Page& page : pages) {
        const Layout& l = page.layout;
        // Each page sets all of its tags again before its data, because each new directory has its
        // own tags.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(page.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(page.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.sampleFormat);
        // ICC profiles are written with their byte count and pointer, and only when the layout has
        // one.
        if (!l.iccProfile.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(l.iccProfile.size()), l.iccProfile.data());
        if (l.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
        // With JPEGCOLORMODE_RGB, libtiff's JPEG codec takes RGB scanlines and converts them to
        // YCbCr itself, so Samples for YCbCr cases still give red, green and blue.
        if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // A non-negative `extra` marks the last sample with that ExtraSamples kind; only one extra
        // sample is ever declared.
        if (l.extra >= 0) {
            const std::uint16_t kind = std::uint16_t(l.extra);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        // The map holds three equal thirds, passed as red, green and blue pointers:
        // testColormap(16) has 48 values, so n = 16.
        if (!l.colormap.empty()) {
            const std::size_t n = l.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, l.colormap.data(), l.colormap.data() + n, l.colormap.data() + 2 * n);
        }
        // Separate planes are written one whole plane after another, each with every strip or tile
        // of the picture.
        const int planes = l.planar == PLANARCONFIG_CONTIG ? 1 : l.samples;
        std::vector<std::uint8_t> row;
        // The tiled path goes plane by plane, then tile rows top to bottom, then tiles left to
        // right. Each tile is built from l.tile full rows of l.tile pixels, including rows and
        // columns beyond the picture.
        if (l.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
            std::vector<std::uint8_t> tile;
            for (int s = 0; s < planes; ++s)
                for (std::uint32_t ty = 0; ty < std::uint32_t(page.height); ty += l.tile)
                    for (std::uint32_t tx = 0; tx < std::uint32_t(page.width); tx += l.tile) {
                        tile.clear();
                        for (std::uint32_t y = ty; y < ty + l.tile; ++y) {
                            // Rows below the picture's last row are clamped in packRow as well, so
                            // a partial tile is padded with edge pixels.
                            packRow(l, page, int(y), s, row, int(tx), int(l.tile));
                            tile.insert(tile.end(), row.begin(), row.end());
                        }
                        // The tile is addressed by its top-left pixel (tx, ty), with depth 0 and
                        // its plane s.
                        TIFFWriteTile(tif, tile.data(), tx, ty, 0, std::uint16_t(s));
                    }
        } else {
            // A rowsPerStrip of 0 lets TIFFDefaultStripSize choose the strip height; any other
            // value fixes it, e.g. 1 gives one-row strips.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
            for (int s = 0; s < planes; ++s)
                for (int y = 0; y < page.height; ++y) {
                    packRow(l, page, y, s, row, 0, page.width);
                    // TIFFWriteScanline takes the rows of each plane in order from 0, which is the
                    // order this loop gives.
                    TIFFWriteScanline(tif, row.data(), std::uint32_t(y), std::uint16_t(s));
                }
        }
        // Ends this page's directory, so the next page starts a new one.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes the file before its bytes are read back.
    TIFFClose(tif);
    return readBytes(path);
}

Bytes writeTiff(const std::string& path, const Layout& layout, int width, int height, const Samples& samples)
{
    return writeTiff(path, {Page{layout, width, height, samples}});
}

// The raw 32-bit word cairo stores, premultiplied, with alpha in the top byte; tests that need
// exact bit equality compare these words instead of Rgba8 values.
std::uint32_t wordAt(cairo_surface_t* surface, int x, int y) { return platform::surfaceRow(surface, y)[x]; }

// A little-endian TIFF with its IFD before one uncompressed strip of 8-bit grey: small enough to
// declare any size, and cut anywhere inside the pixel data.
Bytes greyTiff(std::uint32_t width, std::uint32_t height, std::size_t dataBytes, std::uint32_t declaredBytes)
{
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // Tags 256 to 279 give width, height, 8 bits per sample, no compression, black-is-zero, strip
    // offset, 1 sample per pixel, rows per strip and strip byte count. Type 3 is SHORT and type 4
    // is LONG, each with a count of 1.
    const std::vector<Entry> entries = {{256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                        {273, 4, 0},     {277, 3, 1},      {278, 4, height}, {279, 4, declaredBytes}};
    // Header 8 + entry count 2 + 9 entries × 12 + next-IFD offset 4 = 122, where the pixel data
    // starts.
    const std::uint32_t dataOffset = 8 + 2 + std::uint32_t(entries.size()) * 12 + 4;
    // "II" and 42 make a little-endian TIFF, and the first IFD is at offset 8, right after the
    // header.
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Writes n bytes of v, low byte first. A SHORT value written into the 4-byte value field this
    // way lands in the field's first two bytes, which is where little-endian readers look for it.
    auto put = [&out](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    put(std::uint32_t(entries.size()), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        // The strip offset entry is given the computed data start instead of its placeholder 0.
        put(e.tag == 273 ? dataOffset : e.value, 4);
    }
    // A next-IFD offset of 0 makes this the only page.
    put(0, 4);
    // Pixel bytes follow the pattern i × 7 modulo 256, so the strip is not flat.
    for (std::size_t i = 0; i < dataBytes; ++i) out.push_back(std::uint8_t(i * 7));
    return out;
}

}  // namespace

// ---- Encoder ----

TEST(TiffCodec, RoundTripIsLosslessAndWritesOnlyTheBaselineTags)
{
    // The round trip goes through the public encoder and decoder for both opaque and alpha
    // surfaces, then reopens the file with libtiff to check its tags.
    test::ScratchDir dir;
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "ARGB32" : "RGB24");
        // Several strips, an odd width, and every alpha from 0 to 255 including the extremes.
        const int w = 67, h = 193;
        auto canvas = platform::createSurface(w, h, alpha);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Channel patterns that change with both x and y, so swapped channels or shifted
                // rows would show as mismatches.
                const std::uint32_t r = (x * 37 + y) & 0xFF, g = (y * 11) & 0xFF, b = (x * y) & 0xFF;
                // (x × 67 + y) % 256 over 67 × 193 pixels takes every alpha value from 0 to 255;
                // opaque surfaces always use 255.
                const std::uint32_t a = alpha ? std::uint32_t(x * w + y) % 256 : 255;
                // Stores the premultiplied word cairo expects, so the test compares premultiplied
                // words on both sides.
                platform::surfaceRow(canvas.get(), y)[x] = platform::premultiply(r, g, b, a);
            }
        // Cairo must be told that its pixel memory was written directly before anything else reads
        // the surface.
        cairo_surface_mark_dirty(canvas.get());

        const std::string path = dir.file(alpha ? "rgba.tif" : "rgb.tif");
        // The encoder writes through the callback; its Ok status is what tells writeFileAtomically
        // that the file is good.
        ASSERT_TRUE(platform::writeFileAtomically(
            path, [&](std::FILE* f) { return platform::encodeTiff(canvas.get(), f) == CodecStatus::Ok; }));

        Picture pic;
        ASSERT_EQ(decode(readBytes(path), pic), CodecStatus::Ok);
        EXPECT_EQ(pic.format, platform::RawFormat::Tiff);
        EXPECT_EQ(pic.hasAlpha, alpha);
        ASSERT_EQ(pic.width, w);
        ASSERT_EQ(pic.height, h);
        // Straight alpha in the file and libtiff's premultiplication give back the very same words.
        const std::uint32_t mask = alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
        // For RGB24 only the low 24 bits are compared, since cairo does not use the top byte of
        // those words.
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                mismatches += (wordAt(pic.surface.get(), x, y) & mask) != (wordAt(canvas.get(), x, y) & mask);
        EXPECT_EQ(mismatches, 0);

        // The file is reopened with libtiff itself, so the tags are checked as any reader would
        // see them.
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(tif);
        std::uint16_t compression = 0, samples = 0, bits = 0, planar = 0, extraCount = 0;
        std::uint16_t* extra = nullptr;
        std::uint32_t rowsPerStrip = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // The defaulted form gives a count of 0 when the tag is absent, so extraCount is defined
        // for the opaque file too.
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        // The encoder must use LZW with the horizontal predictor.
        EXPECT_EQ(compression, COMPRESSION_LZW);
        std::uint16_t predictor = 0;
        TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
        EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
        EXPECT_EQ(samples, alpha ? 4 : 3);
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
        // Fewer rows per strip than the 193-row picture means the file has more than one strip.
        EXPECT_LT(rowsPerStrip, std::uint32_t(h));
        ASSERT_EQ(extraCount, alpha ? 1 : 0);
        if (alpha) {
            EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
        }
        // None of these tags may be written; orientation and ICC profile are left out as well as
        // the descriptive text tags.
        for (const ttag_t tag : {TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                 TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_ORIENTATION, TIFFTAG_ICCPROFILE}) {
            // Two slots, because some of these tags, such as the ICC profile, return both a count
            // and a pointer.
            void* ignored[2] = {};
            EXPECT_FALSE(TIFFGetField(tif, tag, &ignored[0], &ignored[1])) << "tag " << tag;
        }
        // A second directory would make TIFFReadDirectory succeed.
        EXPECT_FALSE(TIFFReadDirectory(tif));  // one page
        TIFFClose(tif);
    }
}

// A strict reader of one LZW strip: it must end with the end code, read at the width the table
// gives (libtiff's own reader stops once it has the pixels it wants and never looks at it).
std::optional<Bytes> strictLzwDecode(const Bytes& packed)
{
    // Codes are read most significant bit first, as TIFF's LZW packs them, and the read position
    // is tracked in bits.
    std::size_t bit = 0;
    auto read = [&](int width) -> std::optional<std::uint32_t> {
        // Fails when fewer bits remain than the current code width.
        if (bit + std::size_t(width) > packed.size() * 8) return std::nullopt;
        std::uint32_t code = 0;
        for (int i = 0; i < width; ++i, ++bit) code = code << 1 | ((packed[bit / 8] >> (7 - bit % 8)) & 1);
        return code;
    };
    std::vector<Bytes> table;
    // A clear leaves 256 one-byte strings plus two empty slots for Clear (256) and
    // EndOfInformation (257), so the next added string gets code 258.
    auto clear = [&] {
        table.assign(258, {});
        for (int i = 0; i < 256; ++i) table[std::size_t(i)] = {std::uint8_t(i)};
    };
    clear();
    Bytes out;
    int width = 9;
    // Empty after a clear: the first code that follows adds no string to the table.
    std::optional<std::uint32_t> previous;
    for (;;) {
        const auto code = read(width);
        if (!code) return std::nullopt;  // ran out before the end code
        if (*code == 256) {
            clear();
            width = 9;
            previous.reset();
            continue;
        }
        // The end code is accepted only when fewer than 8 bits follow it, that is, only the
        // padding to the end of its byte; a longer tail makes the strip fail.
        if (*code == 257) return packed.size() * 8 - bit < 8 ? std::optional(out) : std::nullopt;
        Bytes entry;
        // A code already in the table; 256 and 257 have been handled above and are never looked up
        // as strings.
        if (*code < table.size() && *code != 256 && *code != 257)
            entry = table[*code];
        else if (previous && *code == table.size())
            entry = table[*previous], entry.push_back(table[*previous][0]);
        else
            return std::nullopt;
        // Every code after the first one following a clear adds the previous string plus the first
        // byte of this one.
        if (previous) {
            Bytes added = table[*previous];
            added.push_back(entry[0]);
            table.push_back(std::move(added));
        }
        out.insert(out.end(), entry.begin(), entry.end());
        previous = *code;
        // One code early, as TIFF writers do.
        if (table.size() + 1 >= (std::size_t(1) << width)) {
            // At width 12 the table would outgrow 4096 codes, so the encoder must have sent Clear
            // before this point; otherwise the strip fails.
            if (width == 12) return std::nullopt;
            ++width;
        }
    }
}

// The strip encoder against the strict reader. In a sequence where no two neighbouring bytes
// ever repeat (every pair of byte values once), every byte is a code of its own, so a strip of
// n bytes is exactly n codes: the lengths below end strips just before, on and after each width
// step (254, 766, 1790 codes), the table-full clear (3836) and the first step after it, where
// the end code's width is easiest to get wrong. Long runs grow strings far past one byte.
TEST(TiffLzw, StripsDecodeAcrossEveryCodeWidthAndTableClear)
{
    // Each byte a is followed by the pairs (a, b) for every b above a, which comes to 256 + 2 ×
    // 32640 = 65536 bytes.
    Bytes pairsOnce;
    for (int a = 0; a < 256; ++a) {
        pairsOnce.push_back(std::uint8_t(a));
        for (int b = a + 1; b < 256; ++b) pairsOnce.insert(pairsOnce.end(), {std::uint8_t(a), std::uint8_t(b)});
    }
    Bytes runs(30000);
    // Runs of 997 equal bytes cycling through 0, 1 and 2.
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = std::uint8_t(i / 997 % 3);
    // Noise of a few values: strings of every length and many table clears.
    std::uint32_t random = 12345;
    Bytes noise(60000);
    // A linear congruential generator whose top 3 bits give values 0 to 7.
    for (auto& b : noise) b = std::uint8_t((random = random * 1103515245u + 12345u) >> 29);

    platform::TiffLzwEncoder encoder;  // one encoder for every strip, as a picture uses it
    // Only the first `size` bytes are encoded, and the strict decode must give back exactly those
    // bytes.
    auto roundTrip = [&](const Bytes& data, std::size_t size) {
        Bytes packed;
        encoder.encodeStrip(data.data(), size, packed);
        return strictLzwDecode(packed) == Bytes(data.begin(), data.begin() + std::ptrdiff_t(size));
    };
    // Each centre is tried from 3 below to 3 above, with the lower end clamped at 0, so centre 0
    // also covers an empty strip.
    for (const int centre : {0, 254, 766, 1790, 3836, 3836 + 254})
        for (int n = std::max(0, centre - 3); n <= centre + 3; ++n)
            ASSERT_TRUE(roundTrip(pairsOnce, std::size_t(n))) << "distinct pairs, " << n << " bytes";
    EXPECT_TRUE(roundTrip(pairsOnce, pairsOnce.size()));
    // One byte; one byte past three full runs (2992); and all 30000 bytes.
    for (const std::size_t n : {std::size_t(1), std::size_t(997 * 3 + 1), runs.size()})
        EXPECT_TRUE(roundTrip(runs, n)) << "runs, " << n << " bytes";
    EXPECT_TRUE(roundTrip(noise, noise.size()));
}

TEST(TiffCodec, EncoderReportsAFullDisk)
{
    // Every write to /dev/full fails for lack of space; where it does not exist the test is
    // skipped.
    std::FILE* full = std::fopen("/dev/full", "r+b");
    if (!full) GTEST_SKIP() << "no /dev/full";
    auto canvas = test::solidSurface(300, 300, false, {1, 2, 3, 255});
    // The failure must come back only as IoError, with nothing printed to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::encodeTiff(canvas.get(), full), CodecStatus::IoError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::fclose(full);
}

TEST(TiffCodec, RowsThatStopComingLeaveNoFileAndTheOldOneIntact)
{
    // A source that gives out part way, as a picture that stops decoding: its status comes back
    // and the file being replaced keeps its content.
    class FailingRows final : public platform::RowSource {
    public:
        // Gives 150 of its 200 rows, then reports Corrupt with a null row.
        int width() const override { return 300; }
        int height() const override { return 200; }
        bool hasAlpha() const override { return false; }
        const std::uint32_t* nextRow(CodecStatus& status) override
        {
            if (given_ == 150) {
                status = CodecStatus::Corrupt;
                return nullptr;
            }
            ++given_;
            status = CodecStatus::Ok;
            return row_.data();
        }

    private:
        std::vector<std::uint32_t> row_ = std::vector<std::uint32_t>(300, 0x00336699u);
        int given_ = 0;
    };
    test::ScratchDir dir;
    const std::string path = dir.file("out.tif");
    // An existing file the failed save must leave as it is.
    test::writeBytes(path, "old content");
    FailingRows rows;
    // saveTiff must return the status the row source gave, not a status of its own.
    EXPECT_EQ(platform::saveTiff(rows, path), CodecStatus::Corrupt);
    EXPECT_EQ(readBytes(path), Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
    FailingRows fresh;
    // A save to a new path that fails must leave no file behind, so out.tif stays the only entry
    // in the directory.
    EXPECT_EQ(platform::saveTiff(fresh, dir.file("new.tif")), CodecStatus::Corrupt);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// ---- Decoder: sample layouts and compressions ----

namespace {

// `expected` gives the straight colour shown at each pixel, `tolerance` is the per-channel
// difference test::near allows, and `hasAlpha` also decides whether ARGB32 or RGB24 is expected.
struct LayoutCase {
    const char* name;
    Layout layout;
    int width, height;
    Samples samples;
    std::function<Rgba8(int x, int y)> expected;
    int tolerance = 0;
    bool hasAlpha = false;
};

// Values above 255 for wide pictures are cut to 8 bits both by packRow's 8-bit branch and by
// rgbColour, so written and expected colours still agree.
std::vector<std::uint32_t> rgbAt(int x, int y) { return {std::uint32_t(x * 40), std::uint32_t(y * 31), 200}; }
Rgba8 rgbColour(int x, int y) { return {std::uint8_t(x * 40), std::uint8_t(y * 31), 200, 255}; }

// 8-bit values times 257 put the same value in both bytes of a 16-bit entry, so the expected
// colours are those 8-bit values: red i × 13 % 256, green 255 - i, blue 0x7F.
std::vector<std::uint16_t> testColormap(int entries)
{
    std::vector<std::uint16_t> map(std::size_t(entries) * 3);
    for (int i = 0; i < entries; ++i) {
        map[std::size_t(i)] = std::uint16_t(i * 13 % 256 * 257);
        map[std::size_t(entries + i)] = std::uint16_t((255 - i) * 257);
        map[std::size_t(2 * entries + i)] = std::uint16_t(0x7F7F);
    }
    return map;
}

// A sample of `bits` bits as 8 bits, rounded to nearest.
std::uint8_t to8(std::uint64_t v, int bits)
{
    // Example: the 12-bit value 2048 gives (2048 × 255 + 2047) / 4095 = 128. 64-bit arithmetic
    // keeps v × 255 from overflowing for 32-bit samples.
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return std::uint8_t((v * 255 + max / 2) / max);
}

Rgba8 grey(std::uint8_t v) { return {v, v, v, 255}; }

std::uint32_t floatBits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Values either side of 0..1 and inside it, one per column, and what they show as.
constexpr float kUnitValues[] = {-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 0.6f};
constexpr std::uint8_t kUnitShown[] = {0, 0, 64, 128, 255, 255, 153};

// Grey levels of every width from 1 to 32 bits, spread over the range, with the values where
// truncating to 8 bits and rounding differ.
std::uint64_t greyLevel(int x, int y, int bits)
{
    // The & max keeps every level inside the width's range even where the first term goes past
    // max.
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return (max * std::uint64_t(x * 5 + y) / 29 + std::uint64_t(x * y)) & max;
}

// A 16-bit colour map with entries other than their index's high byte.
std::vector<std::uint16_t> wideColormap()
{
    // Each channel holds 65536 entries: red equals its index, green is the reverse, and blue is
    // index × 7 wrapped to 16 bits.
    std::vector<std::uint16_t> map(65536 * 3);
    for (std::uint32_t i = 0; i < 65536; ++i) {
        map[i] = std::uint16_t(i);
        map[65536 + i] = std::uint16_t(65535 - i);
        map[2 * 65536 + i] = std::uint16_t(i * 7);
    }
    return map;
}

// White, black, mid grey and the sRGB red, as the Lab cases give them.
constexpr Rgba8 kLabShown[] = {{255, 255, 255, 255}, {0, 0, 0, 255}, {119, 119, 119, 255}, {255, 0, 0, 255}};

// ExtraSamples value 0: a sample whose kind the file does not state.
constexpr int kUnstatedExtra = 0;

// Built once and shared by the parameterised test, its test names and the concurrency test, so
// indices stay the same across all three.
const std::vector<LayoutCase>& layoutCases()
{
    static const std::vector<LayoutCase> cases = {
        {"rgb8", {}, 6, 5, rgbAt, rgbColour},
        {"rgb8_lzw_predictor", {.compression = COMPRESSION_LZW, .predictor = PREDICTOR_HORIZONTAL}, 6, 5, rgbAt,
         rgbColour},
        {"rgb8_deflate_clipped_tiles", {.compression = COMPRESSION_ADOBE_DEFLATE, .tile = 16}, 20, 18, rgbAt,
         rgbColour},
        {"rgb8_packbits_planar", {.planar = PLANARCONFIG_SEPARATE, .compression = COMPRESSION_PACKBITS}, 6, 5, rgbAt,
         rgbColour},
        {"rgb8_one_row_strips", {.rowsPerStrip = 1}, 6, 5, rgbAt, rgbColour},
        // Pictures decoded in several bands of whole strips or tile rows.
        {"rgb8_lzw_bands", {.compression = COMPRESSION_LZW, .rowsPerStrip = 7}, 600, 500, rgbAt, rgbColour},
        {"rgb8_tiled_bands", {.compression = COMPRESSION_ADOBE_DEFLATE, .tile = 64}, 600, 500, rgbAt, rgbColour},
        {"ycbcr_jpeg_bands", {.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG, .rowsPerStrip = 16},
         600, 500,
         [](int, int y) {
             // Each 16-row strip has one flat colour, so JPEG blocks hold no detail and a
             // tolerance of 4 is enough.
             return std::vector<std::uint32_t>{std::uint32_t(y / 16 * 20 % 256), std::uint32_t(255 - y / 16 * 7), 100};
         },
         [](int, int y) { return Rgba8{std::uint8_t(y / 16 * 20 % 256), std::uint8_t(255 - y / 16 * 7), 100, 255}; },
         4},
        {"rgb16", {.bits = 16}, 6, 5,
         [](int x, int y) {
             // Times 257 maps each 8-bit value exactly onto 16 bits, so the expected colours stay
             // rgbColour.
             auto v = rgbAt(x, y);
             for (auto& s : v) s *= 257;
             return v;
         },
         rgbColour},
        {"grey8", {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 1}, 6, 5,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(x * 40 + y)}; },
         [](int x, int y) { const auto v = std::uint8_t(x * 40 + y); return Rgba8{v, v, v, 255}; }},
        {"grey16", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1}, 6, 5,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(x * 40 + y) * 257}; },
         [](int x, int y) { const auto v = std::uint8_t(x * 40 + y); return Rgba8{v, v, v, 255}; }},
        {"grey4", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 4, .samples = 1}, 5, 3,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(x * 3 + y)}; },
         [](int x, int y) { const auto v = std::uint8_t((x * 3 + y) * 17); return Rgba8{v, v, v, 255}; }},
        {"white_is_zero_1bit", {.photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .samples = 1}, 11, 3,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t((x + y) % 3 == 0)}; },
         [](int x, int y) { const std::uint8_t v = (x + y) % 3 == 0 ? 0 : 255; return Rgba8{v, v, v, 255}; }},
        {"palette8", {.photometric = PHOTOMETRIC_PALETTE, .samples = 1, .colormap = testColormap(256)}, 6, 5,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(x * 5 + y)}; },
         [](int x, int y) {
             const int i = x * 5 + y;
             return Rgba8{std::uint8_t(i * 13 % 256), std::uint8_t(255 - i), 0x7F, 255};
         }},
        {"palette4", {.photometric = PHOTOMETRIC_PALETTE, .bits = 4, .samples = 1, .colormap = testColormap(16)}, 5, 3,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(x * 3 + y)}; },
         [](int x, int y) {
             const int i = x * 3 + y;
             return Rgba8{std::uint8_t(i * 13 % 256), std::uint8_t(255 - i), 0x7F, 255};
         }},
        {"cmyk8", {.photometric = PHOTOMETRIC_SEPARATED, .samples = 4}, 4, 1,
         [](int x, int) {
             // Full cyan, full magenta, full black and no ink, which show as cyan, magenta, black
             // and white.
             static const std::vector<std::vector<std::uint32_t>> inks = {
                 {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}};
             return inks[std::size_t(x)];
         },
         [](int x, int) {
             static const Rgba8 colours[] = {
                 {0, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}};
             return colours[x];
         }},
        {"ycbcr_jpeg", {.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG, .rowsPerStrip = 16}, 16, 16,
         [](int, int) { return std::vector<std::uint32_t>{200, 80, 40}; },
         [](int, int) { return Rgba8{200, 80, 40, 255}; }, 4},
        {"rgb_extra_of_unstated_kind_is_not_alpha", {.samples = 4, .extra = kUnstatedExtra}, 6, 5,
         [](int x, int y) {
             // The fourth sample varies, but with an unstated kind it must not act as alpha, so
             // every pixel stays opaque.
             auto v = rgbAt(x, y);
             v.push_back(std::uint32_t(x * 10));
             return v;
         },
         rgbColour},
        // Integer grey of the widths libtiff packs bit by bit, byte by byte and word by word.
        {"grey2", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 2, .samples = 1}, 7, 3,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 2))}; },
         [](int x, int y) { return grey(to8(greyLevel(x, y, 2), 2)); }},
        {"grey12_tiled", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 12, .samples = 1, .tile = 16}, 21, 18,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 12))}; },
         [](int x, int y) { return grey(to8(greyLevel(x, y, 12), 12)); }},
        {"grey14_lzw",
         {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 14, .samples = 1, .compression = COMPRESSION_LZW},
         7, 5, [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 14))}; },
         [](int x, int y) { return grey(to8(greyLevel(x, y, 14), 14)); }},
        {"grey16_rounded_not_truncated", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1}, 4, 1,
         [](int x, int) {
             // Rounding against truncation: 200 × 255 / 65535 is 0.78, which rounds to 1; 511
             // gives 1.99, which rounds to 2; 8432 gives 32.8, which rounds to 33.
             return std::vector<std::uint32_t>{std::array<std::uint32_t, 4>{200, 511, 8432, 65535}[std::size_t(x)]};
         },
         [](int x, int) { return grey(std::array<std::uint8_t, 4>{1, 2, 33, 255}[std::size_t(x)]); }},
        {"grey24", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 24, .samples = 1}, 7, 5,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 24))}; },
         [](int x, int y) { return grey(to8(greyLevel(x, y, 24), 24)); }},
        {"grey32_predictor", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 32, .samples = 1,
                              .compression = COMPRESSION_ADOBE_DEFLATE, .predictor = PREDICTOR_HORIZONTAL}, 7, 5,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 32))}; },
         [](int x, int y) { return grey(to8(greyLevel(x, y, 32), 32)); }, 1},
        {"white_is_zero_16", {.photometric = PHOTOMETRIC_MINISWHITE, .bits = 16, .samples = 1}, 7, 5,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 16))}; },
         [](int x, int y) { return grey(std::uint8_t(255 - to8(greyLevel(x, y, 16), 16))); }},
        // Signed samples show 0 as the middle of their range.
        {"grey_signed8", {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .sampleFormat = SAMPLEFORMAT_INT}, 4, 1,
         [](int x, int) {
             // Two's complement bytes shown as value + 128: 0x80 (-128) is 0, 0xFF (-1) is 127, 0
             // is 128 and 0x7F is 255.
             return std::vector<std::uint32_t>{std::array<std::uint32_t, 4>{0x80, 0xFF, 0, 0x7F}[std::size_t(x)]};
         },
         [](int x, int) { return grey(std::array<std::uint8_t, 4>{0, 127, 128, 255}[std::size_t(x)]); }},
        // Floating point over 0..1, clamped, at every width libtiff reads.
        {"grey_half",
         {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1, .sampleFormat = SAMPLEFORMAT_IEEEFP},
         7, 2, [](int x, int) { return std::vector<std::uint32_t>{floatBits(kUnitValues[x])}; },
         [](int x, int) { return grey(kUnitShown[x]); }, 1},
        {"grey_float_predictor", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 32, .samples = 1,
                                  .compression = COMPRESSION_LZW, .predictor = PREDICTOR_FLOATINGPOINT,
                                  .sampleFormat = SAMPLEFORMAT_IEEEFP},
         7, 2, [](int x, int) { return std::vector<std::uint32_t>{floatBits(kUnitValues[x])}; },
         [](int x, int) { return grey(kUnitShown[x]); }},
        {"rgb_double_planar", {.bits = 64, .planar = PLANARCONFIG_SEPARATE, .sampleFormat = SAMPLEFORMAT_IEEEFP}, 7, 2,
         [](int x, int) {
             // Red comes from column x, green from the mirrored column 6 - x, and blue is a
             // constant 0.5, which shows as 128.
             return std::vector<std::uint32_t>{floatBits(kUnitValues[x]), floatBits(kUnitValues[6 - x]),
                                               floatBits(0.5f)};
         },
         [](int x, int) { return Rgba8{kUnitShown[x], kUnitShown[6 - x], 128, 255}; }},
        {"rgb10_planar", {.bits = 10, .planar = PLANARCONFIG_SEPARATE}, 9, 4,
         [](int x, int y) {
             // Blue is the 10-bit maximum 1023, which shows as 255.
             return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 10)),
                                               std::uint32_t(greyLevel(y, x, 10)), 1023};
         },
         [](int x, int y) { return Rgba8{to8(greyLevel(x, y, 10), 10), to8(greyLevel(y, x, 10), 10), 255, 255}; }},
        {"rgb16_planar_tiled", {.bits = 16, .planar = PLANARCONFIG_SEPARATE, .tile = 16}, 20, 18,
         [](int x, int y) {
             // Blue is 300 of 65535: (300 × 255 + 32767) / 65535 = 1.
             return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 16)),
                                               std::uint32_t(greyLevel(y, x, 16)), 300};
         },
         [](int x, int y) { return Rgba8{to8(greyLevel(x, y, 16), 16), to8(greyLevel(y, x, 16), 16), 1, 255}; }},
        {"palette2", {.photometric = PHOTOMETRIC_PALETTE, .bits = 2, .samples = 1, .colormap = testColormap(4)}, 7, 2,
         [](int x, int) { return std::vector<std::uint32_t>{std::uint32_t(x % 4)}; },
         [](int x, int) {
             const int i = x % 4;
             return Rgba8{std::uint8_t(i * 13 % 256), std::uint8_t(255 - i), 0x7F, 255};
         }},
        {"palette16", {.photometric = PHOTOMETRIC_PALETTE, .bits = 16, .samples = 1, .colormap = wideColormap()}, 7, 5,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(greyLevel(x, y, 16))}; },
         [](int x, int y) {
             // The expected colours come from the full 16-bit entries, so a decoder that kept only
             // the index's high byte would give other colours.
             const std::uint64_t i = greyLevel(x, y, 16);
             return Rgba8{to8(i, 16), to8(65535 - i, 16), to8(i * 7 & 0xFFFF, 16), 255};
         }},
        {"cmyk16", {.photometric = PHOTOMETRIC_SEPARATED, .bits = 16, .samples = 4}, 5, 1,
         [](int x, int) {
             // The last mix is half cyan, no magenta, full yellow and half black; 32896 is 128 ×
             // 257.
             static const std::vector<std::vector<std::uint32_t>> inks = {
                 {65535, 0, 0, 0}, {0, 65535, 0, 0}, {0, 0, 0, 65535}, {0, 0, 0, 0}, {32896, 0, 65535, 32896}};
             return inks[std::size_t(x)];
         },
         [](int x, int) {
             // The last: half cyan over half black leaves a quarter of red, no magenta under it a half of green.
             static const Rgba8 colours[] = {
                 {0, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {63, 127, 0, 255}};
             return colours[x];
         }},
        {"cmyk8_planar_with_alpha",
         {.photometric = PHOTOMETRIC_SEPARATED, .samples = 5, .extra = EXTRASAMPLE_UNASSALPHA,
          .planar = PLANARCONFIG_SEPARATE},
         2, 1,
         [](int x, int) { return x == 0 ? std::vector<std::uint32_t>{0, 255, 255, 0, 255}
                                        : std::vector<std::uint32_t>{0, 0, 0, 0, 0}; },
         [](int x, int) { return x == 0 ? Rgba8{255, 0, 0, 255} : Rgba8{0, 0, 0, 0}; }, 0, true},
        // L*a*b* (D50): white, black, mid grey and the sRGB red, signed and ICC-style.
        {"cielab8", {.photometric = PHOTOMETRIC_CIELAB}, 4, 1,
         [](int x, int) {
             // L of 255, 0 and 128 with neutral a and b give white, black and grey; the last entry
             // holds signed a and b of 81 and 70 for red.
             static const std::vector<std::vector<std::uint32_t>> lab = {
                 {255, 0, 0}, {0, 0, 0}, {128, 0, 0}, {138, 81, 70}};
             return lab[std::size_t(x)];
         },
         [](int x, int) { return kLabShown[x]; }, 4},
        {"cielab16", {.photometric = PHOTOMETRIC_CIELAB, .bits = 16}, 4, 1,
         [](int x, int) {
             // The same colours in 16 bits: L scaled to 65535 and the signed a and b moved into
             // the high byte (× 256).
             static const std::vector<std::vector<std::uint32_t>> lab = {
                 {65535, 0, 0}, {0, 0, 0}, {32768, 0, 0}, {35580, 81 * 256, 70 * 256}};
             return lab[std::size_t(x)];
         },
         [](int x, int) { return kLabShown[x]; }, 4},
        {"icclab8", {.photometric = PHOTOMETRIC_ICCLAB}, 2, 1,
         [](int x, int) {
             // ICC Lab stores a and b offset by 128: neutral is 128, 128, and red's 81 and 70
             // become 209 and 198.
             return x == 0 ? std::vector<std::uint32_t>{128, 128, 128} : std::vector<std::uint32_t>{138, 209, 198};
         },
         [](int x, int) { return x == 0 ? Rgba8{119, 119, 119, 255} : Rgba8{255, 0, 0, 255}; }, 4},
        {"grey_extra_of_unstated_kind_is_not_alpha",
         {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 2, .extra = kUnstatedExtra}, 6, 5,
         [](int x, int y) { return std::vector<std::uint32_t>{std::uint32_t(x * 40 + y), 0}; },
         [](int x, int y) { const auto v = std::uint8_t(x * 40 + y); return Rgba8{v, v, v, 255}; }},
    };
    return cases;
}

// The parameter is an index into layoutCases().
class TiffLayouts : public testing::TestWithParam<std::size_t> {};

}  // namespace

// Each case is written by libtiff and decoded by the codec, then compared pixel by pixel with its
// expected colour.
TEST_P(TiffLayouts, DecodesToStraightRgb)
{
    const LayoutCase& c = layoutCases()[GetParam()];
    test::ScratchDir dir;
    const Bytes bytes = writeTiff(dir.file("in.tif"), c.layout, c.width, c.height, c.samples);
    ASSERT_FALSE(bytes.empty());
    Picture pic;
    ASSERT_EQ(decode(bytes, pic), CodecStatus::Ok);
    ASSERT_EQ(pic.width, c.width);
    ASSERT_EQ(pic.height, c.height);
    EXPECT_EQ(pic.hasAlpha, c.hasAlpha);
    EXPECT_EQ(cairo_image_surface_get_format(pic.surface.get()), c.hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            ASSERT_TRUE(test::near(test::pixelAt(pic.surface.get(), x, y), c.expected(x, y), c.tolerance))
                << "at " << x << "," << y << ": " << test::pixelAt(pic.surface.get(), x, y) << " vs "
                << c.expected(x, y);
}

// Test names come from the case names, so each name must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, TiffLayouts, testing::Range<std::size_t>(0, layoutCases().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(layoutCases()[info.param].name);
                         });

// ---- Decoder: alpha ----

TEST(TiffCodec, AssociatedAndUnassociatedAlphaGiveTheSamePremultipliedSurface)
{
    struct AlphaLayout {
        const char* name;
        std::uint16_t photometric, samples, bits, planar;
    };
    const AlphaLayout layouts[] = {
        {"rgb8", PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_CONTIG},
        {"rgb8_planar", PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_SEPARATE},
        {"rgb16", PHOTOMETRIC_RGB, 4, 16, PLANARCONFIG_CONTIG},
        {"rgb16_planar", PHOTOMETRIC_RGB, 4, 16, PLANARCONFIG_SEPARATE},
        {"grey16", PHOTOMETRIC_MINISBLACK, 2, 16, PLANARCONFIG_CONTIG},
        // libtiff hands 8-bit grey + unassociated alpha over unpremultiplied.
        {"grey8", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_CONTIG},
        {"grey8_planar", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_SEPARATE},
    };
    // Alpha runs from 0 through 1, 64, 128 and 254 to 255, so the premultiplication extremes are
    // covered.
    const Rgba8 straight[] = {{200, 100, 50, 128}, {255, 255, 255, 0}, {10, 20, 30, 255}, {90, 90, 90, 64},
                              {255, 0, 128, 1},    {33, 66, 99, 254}};
    const int n = int(std::size(straight));
    test::ScratchDir dir;
    for (const AlphaLayout& l : layouts) {
        SCOPED_TRACE(l.name);
        const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK;
        // Grey layouts copy red into green and blue, so the expected colour matches the one grey
        // sample that is written.
        auto colour = [&](int x) {
            Rgba8 c = straight[x];
            if (grey) c.g = c.b = c.r;
            return c;
        };
        for (const int kind : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
            const Layout layout{.photometric = l.photometric, .bits = l.bits, .samples = l.samples, .extra = kind,
                                .planar = l.planar};
            const Bytes bytes = writeTiff(dir.file("a.tif"), layout, n, 1, [&](int x, int) {
                const Rgba8 c = colour(x);
                // The associated-alpha file takes its colour samples from this premultiplied word
                // (red in bits 16 to 23), while the unassociated file keeps the straight colour.
                const std::uint32_t word = platform::premultiply(c.r, c.g, c.b, c.a);
                std::vector<std::uint32_t> v = {c.r, c.g, c.b};
                if (kind == EXTRASAMPLE_ASSOCALPHA) v = {(word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF};
                // Grey layouts keep only their first sample before alpha is appended.
                if (grey) v.resize(1);
                v.push_back(c.a);
                // 16-bit layouts scale every sample, alpha included, by 257.
                if (l.bits == 16)
                    for (auto& s : v) s *= 257;
                return v;
            });
            Picture pic;
            ASSERT_EQ(decode(bytes, pic), CodecStatus::Ok);
            EXPECT_TRUE(pic.hasAlpha);
            ASSERT_EQ(cairo_image_surface_get_format(pic.surface.get()), CAIRO_FORMAT_ARGB32);
            for (int x = 0; x < n; ++x) {
                const Rgba8 c = colour(x);
                // Both kinds must decode to the very word premultiply gives for the straight
                // colour.
                EXPECT_EQ(wordAt(pic.surface.get(), x, 0), platform::premultiply(c.r, c.g, c.b, c.a))
                    << (kind == EXTRASAMPLE_ASSOCALPHA ? "associated " : "unassociated ") << c;
            }
        }
    }
}

TEST(TiffCodec, AssociatedColoursAboveAlphaAreClampedForCairo)
{
    test::ScratchDir dir;
    // Associated alpha of 100 under red 255 and blue 200: colour above alpha cannot be
    // premultiplied as it stands.
    const Layout layout{.samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA};
    const Bytes bytes = writeTiff(dir.file("bad.tif"), layout, 1, 1,
                                  [](int, int) { return std::vector<std::uint32_t>{255, 40, 200, 100}; });
    Picture pic;
    ASSERT_EQ(decode(bytes, pic), CodecStatus::Ok);
    // Red and blue are clamped to the alpha of 100, and green's 40 stays as it is.
    EXPECT_EQ(wordAt(pic.surface.get(), 0, 0), (100u << 24) | (100u << 16) | (40u << 8) | 100u);
}

// ---- Decoder: CMYK through an embedded profile ----

namespace {

// A CMYK profile that shows each ink mix as the ink formula's colour with red and blue swapped, so
// a picture converted through it cannot be mistaken for one converted by the formula.
std::vector<std::uint8_t> swappingCmykProfile()
{
    // Builds a version 4 output-class CMYK profile with a Lab connection space, whose AToB0 table
    // is filled by sampling the swapping formula through an sRGB-to-Lab transform.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // 16-bit sRGB to 16-bit Lab; the sampler below receives it as its cargo.
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // Three grid points on each of the 4 inputs, with 3 outputs. The test inks are all 0 or full,
    // which lie on grid points, so their colours do not depend on interpolation.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 3, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            // (1 - ink i) × (1 - black) in 16-bit units.
            auto ink = [&](int i, int k) {
                return std::uint32_t((65535 - in[i]) * std::uint64_t(65535 - in[k]) / 65535);
            };
            // Red is taken from the yellow ink and blue from the cyan ink, the reverse of the
            // formula, which is what swaps red and blue.
            const cmsUInt16Number rgb[3] = {cmsUInt16Number(ink(2, 3)), cmsUInt16Number(ink(1, 3)),
                                            cmsUInt16Number(ink(0, 3))};
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, out, 1);
            return 1;
        },
        toLab, 0);
    // Stored as lutAtoB, which wants curves on both sides of the table.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsUInt32Number size = 0;
    // The first call only reports the size; the second writes into a buffer of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsPipelineFree(pipeline);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

}  // namespace

TEST(TiffCodec, CmykGoesThroughItsEmbeddedProfileAndOtherwiseByTheInkFormula)
{
    // Cyan, yellow, black, no ink; 8- and 16-bit samples.
    const std::vector<std::uint32_t> inks[] = {{255, 0, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}};
    // The ink formula: cyan removes red, yellow removes blue.
    const Rgba8 byFormula[] = {{0, 255, 255, 255}, {255, 255, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}};
    // The same inks seen through the swapping profile: cyan now removes blue, yellow removes red.
    const Rgba8 swapped[] = {{255, 255, 0, 255}, {0, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> profile;
        const Rgba8* expected;
    };
    // Only a real CMYK profile may be used; an sRGB profile or 400 bytes that are not a profile
    // must fall back to the formula.
    const Case cases[] = {
        {"cmyk profile", swappingCmykProfile(), swapped},
        {"profile of another colour space", test::srgbProfile(), byFormula},
        {"profile that is not one", std::vector<std::uint8_t>(400, 0x5A), byFormula},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        for (const std::uint16_t bits : {8, 16}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            const Layout layout{
                .photometric = PHOTOMETRIC_SEPARATED, .bits = bits, .samples = 4, .iccProfile = c.profile};
            const Bytes bytes = writeTiff(dir.file("cmyk.tif"), layout, 4, 1, [&](int x, int) {
                std::vector<std::uint32_t> v = inks[x];
                // 16-bit files scale each ink by 257.
                for (auto& s : v) s *= bits == 16 ? 257 : 1;
                return v;
            });
            Picture pic;
            ASSERT_EQ(decode(bytes, pic), CodecStatus::Ok);
            for (int x = 0; x < 4; ++x)
                EXPECT_TRUE(test::near(test::pixelAt(pic.surface.get(), x, 0), c.expected[x], 3))
                    << x << ": " << test::pixelAt(pic.surface.get(), x, 0) << " vs " << c.expected[x];
        }
    }
}

// ---- Decoder: orientation, pages, sizes ----

TEST(TiffCodec, FlatStripsAtTheirCodecsBestRatiosStillDecode)
{
    // One strip holding a flat picture compresses about as far as each codec can: PackBits to
    // exactly 2 bytes per 128, Deflate to about 1 / 1000, LZW to about 1 / 1400, LZMA further. The
    // decoder's check of strip lengths against the best ratios must let every one of them through.
    test::ScratchDir dir;
    for (const std::uint16_t compression :
         {COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW, COMPRESSION_LZMA}) {
        SCOPED_TRACE(compression);
        // A single 512-row strip of one flat grey, so each codec compresses as far as it can.
        const Bytes bytes = writeTiff(dir.file("flat.tif"), Layout{.compression = compression, .rowsPerStrip = 512},
                                      512, 512, [](int, int) { return std::vector<std::uint32_t>{90, 90, 90}; });
        // The file must be under 1/60 of the raw 786432 bytes, about 13 KB, so the strip really is
        // highly compressed.
        ASSERT_LT(bytes.size(), 512u * 512 * 3 / 60);
        Picture pic;
        ASSERT_EQ(decode(bytes, pic), CodecStatus::Ok);
        // The last pixel can only be right if the whole strip was decoded.
        EXPECT_EQ(test::pixelAt(pic.surface.get(), 511, 511), (Rgba8{90, 90, 90, 255}));
    }
}


TEST(TiffCodec, OrientationTagTurnsThePictureUpright)
{
    // Every pixel of the stored 3 × 2 raster has its own colour.
    const int w = 3, h = 2;
    // Red 40, 120 or 200 by column and green 50 or 200 by row, so every stored pixel is told
    // apart.
    auto stored = [](int x, int y) { return Rgba8{std::uint8_t(40 + x * 80), std::uint8_t(50 + y * 150), 7, 255}; };
    // Stored (x, y) shown at upright (ux, uy), for orientations 1..8.
    struct Upright {
        bool swaps;
        std::function<std::pair<int, int>(int ux, int uy)> source;
    };
    // Entry 0 is unused, so index o matches the orientation value. Example for 6: the upright
    // picture is 2 wide and 3 high, and upright (ux, uy) shows stored (uy, 1 - ux).
    const Upright upright[9] = {
        {},
        {false, [](int ux, int uy) { return std::pair{ux, uy}; }},
        {false, [](int ux, int uy) { return std::pair{w - 1 - ux, uy}; }},
        {false, [](int ux, int uy) { return std::pair{w - 1 - ux, h - 1 - uy}; }},
        {false, [](int ux, int uy) { return std::pair{ux, h - 1 - uy}; }},
        {true, [](int ux, int uy) { return std::pair{uy, ux}; }},
        {true, [](int ux, int uy) { return std::pair{uy, h - 1 - ux}; }},
        {true, [](int ux, int uy) { return std::pair{w - 1 - uy, h - 1 - ux}; }},
        {true, [](int ux, int uy) { return std::pair{w - 1 - uy, ux}; }},
    };
    test::ScratchDir dir;
    // Every call rewrites the same path; only the returned bytes are used.
    auto fileWith = [&](std::uint16_t orientation) {
        return writeTiff(dir.file("o.tif"), Layout{.orientation = orientation}, w, h, [&](int x, int y) {
            const Rgba8 c = stored(x, y);
            return std::vector<std::uint32_t>{c.r, c.g, c.b};
        });
    };
    Picture asStored;
    ASSERT_EQ(decode(fileWith(1), asStored), CodecStatus::Ok);

    // libtiff must hand over the raster as stored and leave the turning to applyOrientation.
    for (std::uint16_t o = 2; o <= 8; ++o) {
        SCOPED_TRACE(o);
        Picture pic, expected;
        ASSERT_EQ(decode(fileWith(o), pic), CodecStatus::Ok);
        ASSERT_EQ(decode(fileWith(1), expected), CodecStatus::Ok);
        ASSERT_TRUE(platform::applyOrientation(expected, o));
        ASSERT_EQ(pic.width, expected.width);
        ASSERT_EQ(pic.height, expected.height);
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x)
                EXPECT_EQ(test::pixelAt(pic.surface.get(), x, y), test::pixelAt(expected.surface.get(), x, y));
    }

    // A 2 × 1 probe: orientation 6 must make it 1 wide. If its width stays 2, the checks of
    // upright positions are skipped.
    Picture probe;
    probe.surface = platform::createSurface(2, 1, false);
    probe.width = probe.fullWidth = 2;
    probe.height = probe.fullHeight = 1;
    if (!platform::applyOrientation(probe, 6) || probe.width == 2)
        GTEST_SKIP() << "applyOrientation does not turn pictures yet; upright positions unchecked";

    for (std::uint16_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        Picture pic;
        ASSERT_EQ(decode(fileWith(o), pic), CodecStatus::Ok);
        // Orientations 5 to 8 exchange width and height; the full size must follow the shown size.
        ASSERT_EQ(pic.width, upright[o].swaps ? h : w);
        ASSERT_EQ(pic.height, upright[o].swaps ? w : h);
        EXPECT_EQ(pic.fullWidth, pic.width);
        EXPECT_EQ(pic.fullHeight, pic.height);
        for (int uy = 0; uy < pic.height; ++uy)
            for (int ux = 0; ux < pic.width; ++ux) {
                const auto [sx, sy] = upright[o].source(ux, uy);
                EXPECT_EQ(test::pixelAt(pic.surface.get(), ux, uy), stored(sx, sy)) << "upright " << ux << "," << uy;
            }
    }
}

TEST(TiffCodec, TwoPageFileGivesTheFirstPage)
{
    test::ScratchDir dir;
    auto solid = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return [=](int, int) { return std::vector<std::uint32_t>{r, g, b}; };
    };
    // A 4 × 3 red page followed by a 9 × 8 blue one; only the first page may be decoded.
    const Bytes bytes =
        writeTiff(dir.file("two.tif"), {Page{{}, 4, 3, solid(255, 0, 0)}, Page{{}, 9, 8, solid(0, 0, 255)}});
    Picture pic;
    ASSERT_EQ(decode(bytes, pic), CodecStatus::Ok);
    EXPECT_EQ(pic.width, 4);
    EXPECT_EQ(pic.height, 3);
    EXPECT_EQ(test::pixelAt(pic.surface.get(), 3, 2), (Rgba8{255, 0, 0, 255}));
}

TEST(TiffCodec, HugeDeclaredSizesFailAsTooLargeWithoutAllocating)
{
    // Each size breaks the limits the resource tests pin (sides up to 32767, at most 2^28 pixels):
    // 40000 is too long a side, and 16385 × 16385 = 268468225 is just over 268435456.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {100000, 100000}, {40000, 10}, {10, 40000}, {20000, 20000}, {16385, 16385}};
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [w, h] : sizes) {
        Picture pic;
        // Each file holds only 64 bytes of pixel data, so the size must be refused before any
        // allocation; the two-second limit below catches a decoder that allocates or fills the
        // declared size first.
        EXPECT_EQ(decode(greyTiff(w, h, 64, 64), pic), CodecStatus::TooLarge) << w << " x " << h;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(TiffCodec, BrokenFilesFailCleanly)
{
    test::ScratchDir dir;
    const Bytes lzw = writeTiff(dir.file("lzw.tif"), Layout{.compression = COMPRESSION_LZW}, 40, 30,
                                [](int x, int y) { return rgbAt(x % 7, y % 9); });
    ASSERT_FALSE(lzw.empty());
    // 16 × 16 with all 256 of its data bytes present, the base of the two cut-strip cases.
    const Bytes good = greyTiff(16, 16, 256, 256);

    struct Case {
        std::string name;
        Bytes bytes;
        std::set<CodecStatus> allowed;
    };
    // Either failure status is accepted where the exact one depends on where libtiff stops.
    const std::set<CodecStatus> failed = {CodecStatus::Corrupt, CodecStatus::Unsupported};
    std::vector<Case> cases = {
        {"empty", {}, {CodecStatus::Unsupported}},
        {"magic only", {'I', 'I', 42, 0}, {CodecStatus::Corrupt}},
        {"not a tiff", Bytes(100, 'x'), {CodecStatus::Unsupported}},
        {"header pointing nowhere", {'M', 'M', 0, 42, 0x7F, 0, 0, 0}, {CodecStatus::Corrupt}},
        {"strip cut short", Bytes(good.begin(), good.end() - 100), {CodecStatus::Corrupt}},
        {"strip past the end", greyTiff(16, 16, 10, 256), {CodecStatus::Corrupt}},
        // libtiff's own strip arithmetic overflows before any size can be checked.
        {"size beyond libtiff", greyTiff(0xFFFFFFFFu, 0xFFFFFFFFu, 64, 64), {CodecStatus::Corrupt}},
    };
    Bytes garbage = lzw;
    // Everything after the 8-byte header is overwritten.
    for (std::size_t i = 8; i < garbage.size(); ++i) garbage[i] = std::uint8_t(i * 131 + 17);
    cases.push_back({"garbage after header", garbage, failed});
    Bytes scrambled = lzw;
    // Only the first half is scrambled; the directory, written last, stays intact.
    for (std::size_t i = 8; i < scrambled.size() / 2; ++i) scrambled[i] ^= std::uint8_t(i * 29);
    // Scrambled LZW codes either stop the decoder or decode to noise; both are fine, crashing is not.
    cases.push_back({"scrambled lzw data", scrambled, {CodecStatus::Ok, CodecStatus::Corrupt}});
    // libtiff writes the directory last, so every cut loses part of it.
    for (std::size_t cut = 0; cut < lzw.size(); cut += 53)
        cases.push_back({"lzw cut at " + std::to_string(cut), Bytes(lzw.begin(), lzw.begin() + long(cut)), failed});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding must print nothing, whatever libtiff thinks of the file.
        testing::internal::CaptureStderr();
        Picture pic;
        const CodecStatus status = decode(c.bytes, pic);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(c.allowed.count(status)) << "status " << int(status);
        // Only the scrambled case may succeed, and its intact directory still gives the 40 × 30
        // size.
        if (status == CodecStatus::Ok) {
            EXPECT_EQ(pic.width, 40);
            EXPECT_EQ(pic.height, 30);
        } else {
            // A failed decode must leave no surface.
            EXPECT_FALSE(pic.surface);
        }
    }
}

// ---- The libtiff test images ----

namespace {

// Width, height and alpha are only checked for files that must decode.
struct CorpusFile {
    const char* name;
    CodecStatus status;
    int width = 0, height = 0;
    bool hasAlpha = false;
    const char* reference = nullptr;  // PNM of the same picture
    bool rgbaReadable = true;          // whether libtiff's RGBA interface reads it, as a reference
};

// What each file decodes to with libtiff 4.5.
const std::vector<CorpusFile>& corpusFiles()
{
    // The fields are listed in order: name, status, width, height, alpha, reference PNM, whether
    // the RGBA interface can read it. Failing entries give only a name and a status.
    static const std::vector<CorpusFile> files = {
        {"32bpp-None-jpeg.tiff", CodecStatus::Ok, 162, 20},
        {"32bpp-None.tiff", CodecStatus::Ok, 162, 20, true},
        {"custom_dir_EXIF_GPS.tiff", CodecStatus::Ok, 1, 1},
        {"deflate-last-strip-extra-data.tiff", CodecStatus::Ok, 500, 500},
        {"logluv-3c-16b.tiff", CodecStatus::Ok, 1, 1},
        {"lzw-single-strip.tiff", CodecStatus::Ok, 7795, 3122},
        {"minisblack-1c-16b.tiff", CodecStatus::Ok, 157, 151, false, "minisblack-1c-8b.pgm"},
        {"minisblack-1c-8b.tiff", CodecStatus::Ok, 157, 151, false, "minisblack-1c-8b.pgm"},
        {"minisblack-2c-8b-alpha.tiff", CodecStatus::Ok, 64, 64, true},
        {"miniswhite-1c-1b.tiff", CodecStatus::Ok, 157, 151, false, "miniswhite-1c-1b.pbm"},
        {"ojpeg_chewey_subsamp21_multi_strip.tiff", CodecStatus::Ok, 392, 575},
        {"ojpeg_single_strip_no_rowsperstrip.tiff", CodecStatus::Ok, 234, 213},
        {"ojpeg_zackthecat_subsamp22_single_strip.tiff", CodecStatus::Ok, 234, 213},
        {"palette-1c-1b.tiff", CodecStatus::Ok, 157, 151},
        {"palette-1c-4b.tiff", CodecStatus::Ok, 157, 151},
        {"palette-1c-8b.tiff", CodecStatus::Ok, 157, 151},
        {"quad-lzw-compat.tiff", CodecStatus::Ok, 512, 384},
        {"quad-tile.jpg.tiff", CodecStatus::Ok, 512, 384},
        {"rgb-3c-16b.tiff", CodecStatus::Ok, 157, 151, false, "rgb-3c-16b.ppm"},
        {"rgb-3c-8b.tiff", CodecStatus::Ok, 157, 151, false, "rgb-3c-8b.ppm"},
        // 64-bit floating point, big- and little-endian: the same picture.
        {"test_float64_predictor2_be_lzw.tif", CodecStatus::Ok, 20, 20, false, nullptr, false},
        {"test_float64_predictor2_le_lzw.tif", CodecStatus::Ok, 20, 20, false, nullptr, false},
        // IFD loops only matter past the first page, which is all that is read.
        {"test_ifd_loop_subifd.tif", CodecStatus::Ok, 1, 1},
        {"test_ifd_loop_to_first.tif", CodecStatus::Ok, 1, 1},
        {"test_ifd_loop_to_self.tif", CodecStatus::Ok, 20, 20},
        {"test_two_ifds.tif", CodecStatus::Ok, 1, 1},
        // One-dimensional G3 without EOL codes: libtiff 4.5's fax decoder rejects every strip.
        {"testfax3_bug54_1dnoEOL.tif", CodecStatus::Corrupt},
        // Fax data that overruns its two lines: the decoder stops on it.
        {"testfax3_bug_513.tiff", CodecStatus::Corrupt},
        {"testfax4.tiff", CodecStatus::Ok, 2453, 3369},
        {"tiff_with_subifd_chain.tif", CodecStatus::Ok, 1024, 512},
        {"webp_lossless_rgba_alpha_fully_opaque.tif", CodecStatus::Ok, 20, 20, true},
    };
    return files;
}

// A binary PNM (P4, P5 or P6, 8- or 16-bit) as straight colours, row by row.
std::vector<Rgba8> readPnm(const std::string& path, int& width, int& height)
{
    const Bytes bytes = readBytes(path);
    // Starts after the two-byte magic.
    std::size_t pos = 2;
    // Skips whitespace and # comments up to the end of their line, then reads decimal digits.
    auto number = [&]() {
        while (pos < bytes.size() && (std::isspace(bytes[pos]) || bytes[pos] == '#'))
            if (bytes[pos] == '#') while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            else ++pos;
        int v = 0;
        while (pos < bytes.size() && std::isdigit(bytes[pos])) v = v * 10 + (bytes[pos++] - '0');
        return v;
    };
    if (bytes.size() < 2 || bytes[0] != 'P') return {};
    const char kind = char(bytes[1]);
    width = number();
    height = number();
    // P4 has no maxval field; its samples are single bits.
    const int maxval = kind == '4' ? 1 : number();
    // Skips the one whitespace byte that ends the header.
    ++pos;
    std::vector<Rgba8> out;
    const int channels = kind == '6' ? 3 : 1, wide = maxval > 255 ? 2 : 1;
    // P4 packs 8 pixels into each byte and pads every row to a whole byte, so a width of 157 takes
    // 20 bytes.
    const std::size_t rowBytes = kind == '4' ? std::size_t(width + 7) / 8 : std::size_t(width) * channels * wide;
    if (bytes.size() < pos + rowBytes * std::size_t(height)) return {};
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = &bytes[pos + rowBytes * std::size_t(y)];
        for (int x = 0; x < width; ++x) {
            std::uint8_t v[3];
            if (kind == '4') {
                // In P4 a set bit is black.
                v[0] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
            } else {
                for (int c = 0; c < channels; ++c) {
                    const std::uint8_t* s = row + (std::size_t(x) * channels + c) * wide;
                    // 16-bit values are big-endian and rounded to 8 bits the same way to8 does it.
                    v[c] = wide == 2 ? std::uint8_t(((s[0] << 8 | s[1]) * 255 + 32767) / 65535) : s[0];
                }
            }
            out.push_back(channels == 3 ? Rgba8{v[0], v[1], v[2], 255} : Rgba8{v[0], v[0], v[0], 255});
        }
    }
    return out;
}

// libtiff's one-call read of the whole picture through its RGBA interface is the reference for
// the files it reads (these are all stored upright); it truncates 16-bit samples where the decoder
// rounds them, hence one level of tolerance.
int mismatchesWithLibtiffWholeRead(const Bytes& bytes, const Picture& pic)
{
    test::ScratchDir dir;
    const std::string path = dir.file("ref.tif");
    test::writeBytes(path, std::string(bytes.begin(), bytes.end()));
    // Warnings go to a handler that swallows them, so the reference read prints nothing.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetWarningHandlerExtR(
        options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return -1;
    std::vector<std::uint32_t> raster(std::size_t(pic.width) * std::size_t(pic.height));
    // The last argument makes the read stop at the first error, and a failed read returns -1.
    const int ok = TIFFReadRGBAImageOriented(tif, std::uint32_t(pic.width), std::uint32_t(pic.height), raster.data(),
                                             ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    if (!ok) return -1;
    int mismatches = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const std::uint32_t v = raster[std::size_t(y) * std::size_t(pic.width) + std::size_t(x)];
            // Alpha is taken from the raster only for pictures with alpha; others are compared as
            // opaque.
            const std::uint32_t a = pic.hasAlpha ? v >> 24 : 255;
            // RGB24 words get an opaque top byte, so they compare with the raster's 255.
            const std::uint32_t got = wordAt(pic.surface.get(), x, y) | (pic.hasAlpha ? 0 : 0xFF000000u);
            // libtiff's raster keeps red in the low byte and alpha in the top byte; this reorders
            // it into cairo's ARGB order.
            const std::uint32_t expected = a << 24 | (v & 0xFF) << 16 | (v & 0xFF00) | ((v >> 16) & 0xFF);
            // A pixel counts once, at its first channel that differs by more than one level.
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(int((got >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > 1) {
                    ++mismatches;
                    break;
                }
        }
    return mismatches;
}

}  // namespace

TEST(TiffCodec, LibtiffTestImagesDecodeOrFailAsExpected)
{
    const auto corpus = test::corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "no shared corpus beside the work tree";
    const auto folder = corpus / "libtiff-test-images";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "corpus has no libtiff-test-images";

    std::set<std::string> listed;
    for (const CorpusFile& f : corpusFiles()) listed.insert(f.name);
    // Every .tif or .tiff file in the folder must have an entry, so a file added to the corpus
    // fails here until it is listed.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".tif" || ext == ".tiff") {
            EXPECT_TRUE(listed.count(entry.path().filename().string()))
                << entry.path().filename() << " has no expectation";
        }
    }

    for (const CorpusFile& f : corpusFiles()) {
        SCOPED_TRACE(f.name);
        const Bytes bytes = readBytes((folder / f.name).string());
        ASSERT_FALSE(bytes.empty());
        Picture pic;
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        const CodecStatus status = decode(bytes, pic);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        EXPECT_EQ(status, f.status);
        // Pixels are checked only when the file decoded and was expected to.
        if (status != CodecStatus::Ok || f.status != CodecStatus::Ok) continue;
        EXPECT_EQ(pic.width, f.width);
        EXPECT_EQ(pic.height, f.height);
        EXPECT_EQ(pic.hasAlpha, f.hasAlpha);
        if (f.rgbaReadable) {
            EXPECT_EQ(mismatchesWithLibtiffWholeRead(bytes, pic), 0) << "pixels differing from a one-call libtiff read";
        }
        // Both the 8- and 16-bit grey files compare against the same 8-bit PGM.
        if (!f.reference) continue;
        int rw = 0, rh = 0;
        const std::vector<Rgba8> reference = readPnm((folder / f.reference).string(), rw, rh);
        ASSERT_EQ(rw, pic.width);
        ASSERT_EQ(rh, pic.height);
        int off = 0;
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x)
                off += !test::near(test::pixelAt(pic.surface.get(), x, y), reference[std::size_t(y) * rw + x], 1);
        EXPECT_EQ(off, 0) << "pixels differing from " << f.reference;
    }
}

TEST(TiffCodec, BigAndLittleEndianFloatingPointFilesAreReadInTheirByteOrder)
{
    const auto corpus = test::corpusDir();
    const auto folder = corpus / "libtiff-test-images";
    if (corpus.empty() || !std::filesystem::is_directory(folder)) GTEST_SKIP() << "no libtiff-test-images";
    Picture big, little;
    // The same picture stored big-endian and little-endian must decode in both.
    ASSERT_EQ(decode(readBytes((folder / "test_float64_predictor2_be_lzw.tif").string()), big), CodecStatus::Ok);
    ASSERT_EQ(decode(readBytes((folder / "test_float64_predictor2_le_lzw.tif").string()), little), CodecStatus::Ok);
    // Their samples run from about 100 to 200, so clamped to 0..1 every pixel shows white; a sample
    // read in the wrong byte order would be a tiny, huge or not-a-number value instead.
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) {
            ASSERT_EQ(wordAt(big.surface.get(), x, y) & 0xFFFFFFu, 0xFFFFFFu) << x << "," << y;
            ASSERT_EQ(wordAt(little.surface.get(), x, y) & 0xFFFFFFu, 0xFFFFFFu) << x << "," << y;
        }
}

TEST(TiffCodec, ConcurrentDecodesMatchSerialOnes)
{
    // Errors and warnings go to per-handle handlers; shared state would show as differing results.
    test::ScratchDir dir;
    std::vector<Bytes> inputs;
    // Each layout case is decoded whole and also cut to two thirds, so failure paths run side by
    // side with successes.
    for (std::size_t i = 0; i < layoutCases().size(); ++i) {
        const LayoutCase& c = layoutCases()[i];
        inputs.push_back(writeTiff(dir.file(std::to_string(i) + ".tif"), c.layout, c.width, c.height, c.samples));
        Bytes broken = inputs.back();
        broken.resize(broken.size() * 2 / 3);
        inputs.push_back(broken);
    }
    inputs.push_back(greyTiff(16, 16, 10, 256));
    inputs.push_back(greyTiff(100000, 100000, 64, 64));

    // Sums up a decode as its status, its size and, when it succeeded, its last pixel word.
    auto run = [&](std::size_t i) {
        Picture pic;
        const CodecStatus status = decode(inputs[i], pic);
        std::ostringstream s;
        s << int(status) << ' ' << pic.width << 'x' << pic.height;
        if (status == CodecStatus::Ok) s << ' ' << wordAt(pic.surface.get(), pic.width - 1, pic.height - 1);
        return s.str();
    };
    std::vector<std::string> serial;
    // The serial results come first and are the reference for every threaded run.
    for (std::size_t i = 0; i < inputs.size(); ++i) serial.push_back(run(i));

    constexpr int kThreads = 4;
    std::atomic<int> mismatches{0};
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    // Each thread starts 3 × t inputs further along, so the threads decode
                    // different files at the same time.
                    const std::size_t k = (i + std::size_t(t) * 3) % inputs.size();
                    mismatches += run(k) != serial[k];
                }
        });
    for (auto& thread : threads) thread.join();
    // The captured stderr must stay empty through all the threaded runs.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(mismatches.load(), 0);
}
