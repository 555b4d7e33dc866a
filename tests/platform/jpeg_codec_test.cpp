/*
 * Exercises the platform JPEG decoder, its streaming row reader, its pending decoder and the JPEG
 * encoder, mostly against files written on the spot with libjpeg through `writeJpeg` and its
 * `WriteOptions`. The byte helpers `nextMarker`, `findMarker` and `scanDataStart` walk the marker
 * segments so tests can cut files at a chosen point or patch header fields in place. Decoded
 * pictures are judged by sampling flat quadrants (`expectQuadrants`), by comparing pixels exactly
 * between two decode paths (`samePixels`, streamed versus whole TIFF), or against a reference PPM
 * from a shared corpus. Three parameterized suites run over `kVariants`, `kScaleCases` and
 * `kExifCases`. libjpeg errors are turned into a `longjmp` back to a `setjmp` in the caller, so
 * each such caller must set `err.jump` before its first library call.
 */
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "platform/orientation.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <lcms2.h>

using namespace pixavo;
using platform::CodecStatus;
using platform::DecodeOptions;
using platform::Picture;
using platform::Rgba8;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The synthetic picture: four flat quadrants. The dark ones make a CMYK conversion that
// ignores the black channel show.
constexpr Rgba8 kQuadrants[4] = {{220, 40, 30, 255}, {40, 170, 60, 255}, {50, 60, 200, 255}, {100, 40, 20, 255}};

// Picks the quadrant by adding 2 for the bottom half and 1 for the right half, giving the order
// TL, TR, BL, BR of `kQuadrants`; for example at 64x64, (40, 10) gives index 1, the green one.
// With an odd side the right or bottom quadrant is one pixel wider, since `width / 2` rounds down:
// at width 45 the right half starts at x = 22.
Rgba8 quadrantColour(int x, int y, int width, int height)
{
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// The expected grey of a greyscale JPEG, with the usual 0.299/0.587/0.114 luma weights rounded to
// the nearest level; for the red quadrant (220, 40, 30) this is 65.78 + 23.48 + 3.42 = 92.68, so
// 93.
Rgba8 luma(Rgba8 c)
{
    const auto y = std::uint8_t(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b));
    return {y, y, y, 255};
}

// Test files are written with libjpeg itself, so every variant the decoder must read can be made
// on the spot.
enum class Space { YCbCr, Grey, CmykAdobe, YcckAdobe, CmykPlain };

// The defaults give a baseline, Huffman-coded YCbCr file at libjpeg's default sampling, which is
// 4:2:0.
struct WriteOptions {
    Space space = Space::YCbCr;
    // True keeps the sampling factors `jpeg_set_defaults` chose; false forces every component to
    // 1x1, that is 4:4:4.
    bool subsample = true;
    bool progressive = false;
    bool arithmetic = false;
    // Passed as `restart_in_rows`, so 1 puts a restart marker after every MCU row; 0 writes none.
    int restartRows = 0;
    bool optimize = false;  // Huffman tables fitted to the picture
    std::vector<Bytes> app1;  // APP1 payloads, written in this order
    Bytes icc;                // an ICC profile in APP2 segments
};

// `pub` must stay the first member: libjpeg only holds a pointer to it, and `jumpOnError` casts
// that pointer back to the whole struct to reach `jump`.
struct LibraryErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Stands in for libjpeg's `error_exit`, which would otherwise print the message and end the
// process; it never returns, jumping back to the `setjmp` of whichever test set up `jump`.
void jumpOnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<LibraryErrors*>(cinfo->err)->jump, 1); }

// Ink amounts (0 = none) of an RGB colour.
std::array<std::uint8_t, 4> inks(Rgba8 c)
{
    // Black is what the brightest channel lacks, so at least one of cyan, magenta and yellow comes
    // out as zero.
    const int k = 255 - std::max({c.r, c.g, c.b});
    // Pure black would make the divisor below zero, so it is returned as full black ink and
    // nothing else.
    if (k == 255) return {0, 0, 0, 255};
    // Each ink is the channel's shortfall beyond the black, scaled to the range left over and
    // rounded. For (220, 40, 30): k = 35, cyan = 0, magenta = (180 * 255 + 110) / 220 = 209,
    // yellow = (190 * 255 + 110) / 220 = 220.
    auto ink = [k](int v) { return std::uint8_t(((255 - v - k) * 255 + (255 - k) / 2) / (255 - k)); };
    return {ink(c.r), ink(c.g), ink(c.b), std::uint8_t(k)};
}

// Compresses `colour(x, y)` for every pixel into an in-memory JPEG shaped by `o`; on a libjpeg
// error it records a test failure and returns no bytes.
Bytes writeJpeg(int width, int height, const std::function<Rgba8(int, int)>& colour, const WriteOptions& o = {})
{
    jpeg_compress_struct c{};
    LibraryErrors err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    // `jpeg_mem_dest` allocates this buffer itself and sets `length`; it has to be released with
    // `free` once the compressor is done with it.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    const bool cmyk = o.space == Space::CmykAdobe || o.space == Space::YcckAdobe || o.space == Space::CmykPlain;
    // Sized for four components per pixel so the same row serves both the RGB and the CMYK
    // layouts.
    std::vector<unsigned char> row(std::size_t(width) * 4);
    // Returns zero when first called and nonzero when `jumpOnError` jumps back; the cleanup here
    // must come before any library call that can fail.
    if (setjmp(err.jump)) {
        ADD_FAILURE() << "libjpeg could not write the test file";
        jpeg_destroy_compress(&c);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    // CMYK-like spaces are fed as four-component CMYK pixels; everything else, greyscale included,
    // is fed as RGB and converted by libjpeg.
    c.input_components = cmyk ? 4 : 3;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Must come after the input colour space is set, since the defaults (JPEG colour space,
    // sampling, Adobe marker) are chosen from it; every adjustment below has to follow it or would
    // be overwritten.
    jpeg_set_defaults(&c);
    // Quality 90 with baseline forced, so every quantization value stays within 8 bits.
    jpeg_set_quality(&c, 90, TRUE);
    if (o.space == Space::Grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    if (o.space == Space::YcckAdobe) jpeg_set_colorspace(&c, JCS_YCCK);
    // Turned off after the defaults, which switch the Adobe marker on for CMYK; without that
    // marker the stored inks are not inverted (see `inverted` below).
    if (o.space == Space::CmykPlain) c.write_Adobe_marker = FALSE;
    if (!o.subsample) {
        // Done after `jpeg_set_colorspace`, which sets the factors again for the space it picks.
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    // The progression script depends on the component count, so it follows the colour space
    // choice.
    if (o.progressive) jpeg_simple_progression(&c);
    c.arith_code = o.arithmetic;
    c.restart_in_rows = o.restartRows;
    c.optimize_coding = o.optimize;
    // Markers can only be written between starting the compressor and the first scanline, hence
    // the order of the next two lines.
    jpeg_start_compress(&c, TRUE);
    for (const Bytes& payload : o.app1) jpeg_write_marker(&c, JPEG_APP0 + 1, payload.data(), unsigned(payload.size()));
    // libjpeg splits a long profile over as many APP2 segments as it needs.
    if (!o.icc.empty()) jpeg_write_icc_profile(&c, o.icc.data(), unsigned(o.icc.size()));
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < width; ++x) {
            const Rgba8 px = colour(x, y);
            // Pixels are `input_components` bytes apart, 3 for RGB and 4 for CMYK.
            unsigned char* p = row.data() + std::size_t(x) * c.input_components;
            if (!cmyk) {
                p[0] = px.r, p[1] = px.g, p[2] = px.b;
                continue;
            }
            // Adobe files hold inverted inks, the way Photoshop writes them.
            const bool inverted = o.space != Space::CmykPlain;
            const auto ink = inks(px);
            // For the Adobe spaces a fully inked channel is stored as 0 and no ink as 255.
            for (int i = 0; i < 4; ++i) p[i] = inverted ? 255 - ink[i] : ink[i];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied out before the compressor is destroyed and the library buffer freed.
    Bytes result(buffer, buffer + length);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return result;
}

// The lambda captures the size by value, so the colour function stays valid for the whole call.
Bytes quadrantJpeg(int width, int height, const WriteOptions& o = {})
{
    return writeJpeg(width, height, [=](int x, int y) { return quadrantColour(x, y, width, height); }, o);
}

// An APP1 payload with an EXIF block holding only the orientation tag.
Bytes exifPayload(int orientation, bool little)
{
    // An APP1 EXIF payload is the six-byte "Exif" header followed by a TIFF structure; offsets
    // inside it count from the byte-order mark, not from here.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        if (little) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    auto u32 = [&](unsigned v) {
        // A 32-bit value is two 16-bit halves, low half first in little-endian files and high half
        // first in big-endian ones.
        if (little) u16(v & 0xFFFF), u16(v >> 16);
        else u16(v >> 16), u16(v & 0xFFFF);
    };
    // "II" marks a little-endian TIFF block and "MM" a big-endian one.
    b.insert(b.end(), little ? 'I' : 'M');
    b.insert(b.end(), little ? 'I' : 'M');
    // The TIFF magic 42, the first IFD at offset 8 (just after this 8-byte header) and an IFD of
    // one entry.
    u16(42), u32(8), u16(1);
    // Tag 0x0112 of type 3 (SHORT) with one value; a short value sits in the first two bytes of
    // the four-byte value field, padded by the trailing zero.
    u16(0x0112), u16(3), u32(1), u16(unsigned(orientation)), u16(0);
    // A next-IFD offset of zero ends the chain; the whole payload is 6 + 8 + 2 + 12 + 4 = 32
    // bytes.
    u32(0);
    return b;
}

// Offset of the marker after the segment at `i` (after its entropy-coded data for a scan).
std::size_t nextMarker(const Bytes& b, std::size_t i)
{
    // The segment length is big-endian and counts its own two bytes but not the two marker bytes,
    // hence the extra 2; an SOS at 100 with length 12 puts the next byte at 114.
    const std::uint8_t marker = b[i + 1];
    i += 2 + (std::size_t(b[i + 2]) << 8 | b[i + 3]);
    // After a scan header comes entropy-coded data, skipped up to the first 0xFF followed by a
    // byte that is neither 0x00 (a stuffed byte) nor RST0 to RST7 (0xD0 to 0xD7).
    if (marker == 0xDA) {
        while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7))) ++i;
    }
    return i;
}

// Offset of the first marker `code` at or after the marker at `from`.
std::size_t findMarker(const Bytes& b, std::uint8_t code, std::size_t from = 2)
{
    // Starts at 2, just past SOI, and walks segment by segment; it stops with `npos` once fewer
    // than four bytes remain or the byte reached is not 0xFF.
    for (std::size_t i = from; i + 4 <= b.size() && b[i] == 0xFF; i = nextMarker(b, i)) {
        if (b[i + 1] == code) return i;
    }
    return std::string::npos;
}

// Offset of the first byte of entropy-coded data.
std::size_t scanDataStart(const Bytes& b)
{
    // Expects a file with a scan header; the data starts right after that header's length.
    const std::size_t sos = findMarker(b, 0xDA);
    return sos + 2 + (std::size_t(b[sos + 2]) << 8 | b[sos + 3]);
}

CodecStatus decode(const Bytes& bytes, Picture& out, DecodeOptions options = {})
{
    // Cleared first so a picture reused from an earlier decode cannot carry a stale surface or
    // size into the checks that follow.
    out = Picture{};
    return platform::decodeJpeg(bytes.data(), bytes.size(), options, out);
}

// Every decoded JPEG must be an opaque RGB24 surface whose cairo size matches the size the picture
// reports.
void expectJpegPicture(const Picture& p, int width, int height)
{
    ASSERT_TRUE(p.surface);
    EXPECT_EQ(p.width, width);
    EXPECT_EQ(p.height, height);
    EXPECT_EQ(cairo_image_surface_get_width(p.surface.get()), width);
    EXPECT_EQ(cairo_image_surface_get_height(p.surface.get()), height);
    EXPECT_EQ(cairo_image_surface_get_format(p.surface.get()), CAIRO_FORMAT_RGB24);
    EXPECT_FALSE(p.hasAlpha);
    EXPECT_EQ(p.format, platform::RawFormat::Jpeg);
}

// Options for `expectQuadrants`; all false samples nine colour points in each of the four
// quadrants.
struct Sampling {
    // Expects the luma of each quadrant colour and equal channels.
    bool grey = false;
    // Checks only the top two quadrants, for pictures whose lower half may be made up.
    bool topOnly = false;
    // Quadrant borders off the 16-pixel grid share chroma blocks: only their centres are exact.
    bool centresOnly = false;
};

// Samples each quadrant away from its borders, where chroma upsampling blends neighbours.
void expectQuadrants(const Picture& p, int tolerance, Sampling s = {})
{
    // Quadrant bounds are half-open, `[x0, x1)`, split at `w / 2` and `h / 2` like
    // `quadrantColour`.
    const int w = p.width, h = p.height;
    for (int q = 0; q < (s.topOnly ? 2 : 4); ++q) {
        const int x0 = q % 2 ? w / 2 : 0, x1 = q % 2 ? w : w / 2;
        const int y0 = q / 2 ? h / 2 : 0, y1 = q / 2 ? h : h / 2;
        const Rgba8 want = s.grey ? luma(kQuadrants[q]) : kQuadrants[q];
        using Points = std::vector<int>;
        // Two pixels inside each edge and the middle: at width 64 the left quadrant is sampled at
        // x = 2, 16 and 29.
        const Points xs = s.centresOnly ? Points{(x0 + x1) / 2} : Points{x0 + 2, (x0 + x1) / 2, x1 - 3};
        const Points ys = s.centresOnly ? Points{(y0 + y1) / 2} : Points{y0 + 2, (y0 + y1) / 2, y1 - 3};
        for (int x : xs) {
            for (int y : ys) {
                const Rgba8 got = test::pixelAt(p.surface.get(), x, y);
                EXPECT_TRUE(test::near(got, want, tolerance))
                    << "at " << x << "," << y << ": " << got << " vs " << want;
                if (s.grey) {
                    // A grey decode must not tint: all three channels equal, not just close.
                    EXPECT_TRUE(got.r == got.g && got.g == got.b) << got;
                }
            }
        }
    }
}

// A named set of write options; the name is what tests print and what the instantiated test names
// end in.
struct Variant {
    const char* name;
    WriteOptions options;
};

// Designated initializers have to follow the field order of `WriteOptions`, as in `{.space = ...,
// .progressive = ...}`.
const Variant kVariants[] = {
    {"Baseline420", {}},
    {"Baseline444", {.subsample = false}},
    {"Progressive", {.progressive = true}},
    {"RestartMarkers", {.restartRows = 1}},
    {"Arithmetic", {.arithmetic = true}},
    {"ArithmeticProgressive", {.progressive = true, .arithmetic = true}},
    {"Grey", {.space = Space::Grey}},
    {"GreyProgressive", {.space = Space::Grey, .progressive = true}},
    {"CmykAdobeInverted", {.space = Space::CmykAdobe}},
    {"YcckAdobe", {.space = Space::YcckAdobe}},
    {"YcckProgressive", {.space = Space::YcckAdobe, .progressive = true}},
    {"CmykWithoutAdobeMarker", {.space = Space::CmykPlain}},
};

// Lets googletest print a variant by its name in failure messages rather than as raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

}  // namespace

class JpegVariant : public testing::TestWithParam<Variant> {};

// A 64x64 file of each kind decodes at full size within 8 levels per channel; greyscale files are
// held to the luma of the quadrant colours.
TEST_P(JpegVariant, DecodesToTheSourceColours)
{
    const Variant& v = GetParam();
    const Bytes bytes = quadrantJpeg(64, 64, v.options);
    Picture p;
    ASSERT_EQ(decode(bytes, p), CodecStatus::Ok);
    expectJpegPicture(p, 64, 64);
    EXPECT_EQ(p.fullWidth, 64);
    EXPECT_EQ(p.fullHeight, 64);
    expectQuadrants(p, 8, {.grey = v.options.space == Space::Grey});
}

// The name generator turns each variant's name into the test name, so names in `kVariants` must be
// unique and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, JpegVariant, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

namespace {

// The TIFF an encoder writes, read back from a scratch file; empty when it fails.
Bytes tiffWrittenBy(const std::function<CodecStatus(std::FILE*)>& encode)
{
    // A `tmpfile` is removed when closed, so nothing is left behind on any path.
    std::FILE* file = std::tmpfile();
    if (!file) return {};
    Bytes bytes;
    // The size comes from seeking to the end once the encoder has written; a failed encode leaves
    // `bytes` empty.
    if (encode(file) == CodecStatus::Ok && std::fseek(file, 0, SEEK_END) == 0) {
        bytes.resize(std::size_t(std::ftell(file)));
        std::rewind(file);
        // A short read clears the bytes, so callers see it as a failure through their empty check.
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    }
    std::fclose(file);
    return bytes;
}

// Decoded a band of rows at a time straight into the TIFF encoder, a JPEG must give the very
// file its whole decoded picture gives.
void expectStreamedTiffMatchesDecoded(const Bytes& jpeg)
{
    // The reference is the TIFF encoded from the fully decoded surface.
    Picture p;
    ASSERT_EQ(decode(jpeg, p), CodecStatus::Ok);
    const Bytes whole = tiffWrittenBy([&](std::FILE* f) { return platform::encodeTiff(p.surface.get(), f); });
    ASSERT_FALSE(whole.empty());
    platform::JpegRowReader reader;
    ASSERT_EQ(reader.open(jpeg.data(), jpeg.size(), {}), CodecStatus::Ok);
    // These files carry no EXIF block, so the reader must report orientation 1 and the stored
    // size.
    EXPECT_EQ(reader.orientation(), 1);
    EXPECT_EQ(reader.width(), p.width);
    EXPECT_EQ(reader.height(), p.height);
    // The `encodeTiff` overload taking the reader pulls rows from it band by band; the result must
    // be byte-identical to the whole-picture file.
    const Bytes streamed = tiffWrittenBy([&](std::FILE* f) { return platform::encodeTiff(reader, f); });
    EXPECT_TRUE(streamed == whole) << "streamed " << streamed.size() << " bytes, whole " << whole.size();
}

// Colours that change from pixel to pixel, so any row or column out of place shows.
Rgba8 ramp(int x, int y)
{
    // Values wrap as they are narrowed to 8 bits, so e.g. x = 40, y = 0 gives red 280 mod 256 =
    // 24.
    return {std::uint8_t(x * 7 + y * 3), std::uint8_t(x * 2 + y * 11), std::uint8_t((x ^ y) * 5), 255};
}

}  // namespace

TEST_P(JpegVariant, StreamedIntoTiffAsFromTheDecodedPicture)
{
    // 45 x 37: neither side a whole number of MCUs, and rows for several bands.
    expectStreamedTiffMatchesDecoded(writeJpeg(45, 37, ramp, GetParam().options));
}

TEST(JpegStream, TinyAndCutShortPicturesStreamAsTheyDecode)
{
    // 1x1 is smaller than one MCU, 17x9 is one column past a 16-pixel MCU and shorter than one,
    // and 3x70 greyscale is narrower than one 8x8 block.
    expectStreamedTiffMatchesDecoded(writeJpeg(1, 1, ramp));
    expectStreamedTiffMatchesDecoded(writeJpeg(17, 9, ramp));
    expectStreamedTiffMatchesDecoded(writeJpeg(3, 70, ramp, {.space = Space::Grey}));
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        // Files cut short decode what arrived; the missing rest is made up the same way.
        const Bytes full = writeJpeg(96, 80, ramp, {.progressive = progressive});
        // Three cuts: 40 bytes into the scan data, half way through it, and 3 bytes short, which
        // drops EOI and the last data byte.
        const std::size_t data = scanDataStart(full);
        for (std::size_t length : {data + 40, data + (full.size() - data) / 2, full.size() - 3})
            expectStreamedTiffMatchesDecoded(Bytes(full.begin(), full.begin() + std::ptrdiff_t(length)));
    }
}

TEST(JpegStream, ReaderFailsAsTheDecoderDoes)
{
    // 16x16 is exactly one 4:2:0 MCU, so the file has exactly 16 rows to hand out.
    const Bytes good = quadrantJpeg(16, 16);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"headers only", Bytes(good.begin(), good.begin() + std::ptrdiff_t(scanDataStart(good)))},
        {"not a JPEG", Bytes(64, 0x55)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p;
        // Each case must fail in the plain decoder; the reader is then held to the same status.
        const CodecStatus status = decode(c.bytes, p);
        EXPECT_NE(status, CodecStatus::Ok);
        platform::JpegRowReader reader;
        EXPECT_EQ(reader.open(c.bytes.data(), c.bytes.size(), {}), status);
        // A failed reader stays failed and hands out no rows.
        CodecStatus rowStatus = CodecStatus::Ok;
        // `nextRow` reports through its argument: null rows come with the status of the failed
        // open.
        EXPECT_EQ(reader.nextRow(rowStatus), nullptr);
        EXPECT_EQ(rowStatus, status);
    }
    // Rows past the last are refused.
    platform::JpegRowReader reader;
    ASSERT_EQ(reader.open(good.data(), good.size(), {}), CodecStatus::Ok);
    CodecStatus status = CodecStatus::Ok;
    // Exactly 16 rows are handed out; the 17th request must return null and set a failure status.
    for (int y = 0; y < 16; ++y) ASSERT_NE(reader.nextRow(status), nullptr) << y;
    EXPECT_EQ(reader.nextRow(status), nullptr);
    EXPECT_NE(status, CodecStatus::Ok);
}

namespace {

// A CMYK printer profile whose colours are nothing like the ink formula's: cyan ink makes the
// picture warmer, magenta greener, so a decoder that ignores the profile is easy to tell.
Bytes oddCmykProfile()
{
    // An empty profile is made first and its header fields set one by one, before the single
    // conversion tag is added.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);  // a bare table is a version 2 lut16
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    // A pipeline of 4 inputs (C, M, Y, K) and 3 outputs (L, a, b).
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // Three grid points per ink, so 3^4 = 81 table nodes, each holding three 16-bit outputs.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 3, 4, 3, nullptr);
    // Called once per grid node with the inks scaled to 0..65535; black and yellow darken, cyan
    // raises both a and b while magenta lowers a. Pure cyan gives L = 95, a = 50, b = 40.
    auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
        const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        const double lightness = 95.0 * (1.0 - 0.6 * k) * (1.0 - 0.2 * y);
        const double a = 50.0 * c - 60.0 * m, b = 40.0 * c + 20.0 * y;
        // Version 2 Lab encoding.
        out[0] = cmsUInt16Number(std::lround(lightness / 100.0 * 65280.0));
        // a* and b* are offset by 128 and scaled by 256, so a = 0 is 32768 and a = 50 is 178 * 256
        // = 45568.
        out[1] = cmsUInt16Number(std::lround((a + 128.0) * 256.0));
        out[2] = cmsUInt16Number(std::lround((b + 128.0) * 256.0));
        return TRUE;
    };
    // Fills every node of the table from the sampler above.
    cmsStageSampleCLut16bit(table, sample, nullptr, 0);
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, table);
    cmsWriteTag(profile, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsUInt32Number size = 0;
    // Called twice: with no buffer it only reports the size, then it writes into a buffer of that
    // size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The colour the profile gives the inks, as a prepress tool would show it.
Rgba8 throughProfile(const Bytes& icc, std::array<std::uint8_t, 4> ink)
{
    // Converts one CMYK pixel to sRGB with relative colorimetric intent and black point
    // compensation, which is the reference the decoder is held to within 6 levels.
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION);
    std::uint8_t rgb[3] = {};
    cmsDoTransform(t, ink.data(), rgb, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
    return {rgb[0], rgb[1], rgb[2], 255};
}

}  // namespace

TEST(JpegDecode, CmykThroughItsEmbeddedProfile)
{
    const Bytes icc = oddCmykProfile();
    ASSERT_FALSE(icc.empty());
    // Both spaces embed the same profile; the Adobe file stores inverted inks, so the decoder has
    // to undo that before applying the profile.
    for (const Space space : {Space::CmykAdobe, Space::CmykPlain}) {
        SCOPED_TRACE(space == Space::CmykAdobe ? "Adobe (inverted inks)" : "plain inks");
        WriteOptions o;
        o.space = space;
        // At 4:4:4 each 16x16 quadrant holds whole blocks, so its centre keeps its colour.
        o.subsample = false;
        o.icc = icc;
        const Bytes bytes = quadrantJpeg(32, 32, o);
        Picture p;
        ASSERT_EQ(platform::decodeJpeg(bytes.data(), bytes.size(), {}, p), CodecStatus::Ok);
        expectJpegPicture(p, 32, 32);
        for (int q = 0; q < 4; ++q) {
            const Rgba8 want = throughProfile(icc, inks(kQuadrants[q]));
            // Guards the test itself: if the profile gave nearly the source colours, a decoder
            // ignoring it would pass.
            ASSERT_FALSE(test::near(want, kQuadrants[q], 20)) << "the profile must change quadrant " << q;
            // Samples (8, 8), (24, 8), (8, 24) and (24, 24), the centres of the four quadrants in
            // `kQuadrants` order.
            const Rgba8 got = test::pixelAt(p.surface.get(), 8 + 16 * (q % 2), 8 + 16 * (q / 2));
            EXPECT_TRUE(test::near(got, want, 6)) << "quadrant " << q << ": " << got << " expected " << want;
        }
        // The profile is spent on the pixels: a conversion has nothing to carry.
        platform::DecodeOptions withMetadata;
        // With metadata asked for, the profile must still not be handed on, since the pixels are
        // already converted to RGB.
        withMetadata.readMetadata = true;
        ASSERT_EQ(platform::decodePicture(bytes.data(), bytes.size(), withMetadata, p), CodecStatus::Ok);
        EXPECT_TRUE(p.metadata.icc.empty());
    }
}

TEST(JpegDecode, YcckWrittenByImageMagick)
{
    // 32x32 CMYK quadrants: red, green, 50% black, blue.
    const auto bytes = platform::readWholeFile(test::sourcePath("tests/fixtures/jpeg/ycck-adobe-imagemagick.jpg"));
    ASSERT_TRUE(bytes);
    Picture p;
    ASSERT_EQ(platform::decodeJpeg(bytes->data(), bytes->size(), {}, p), CodecStatus::Ok);
    expectJpegPicture(p, 32, 32);
    // The expected colours are in the order TL, TR, BL, BR, sampled at the quadrant centres as
    // above.
    const Rgba8 want[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {127, 127, 127, 255}, {0, 0, 255, 255}};
    for (int q = 0; q < 4; ++q) {
        const Rgba8 got = test::pixelAt(p.surface.get(), 8 + 16 * (q % 2), 8 + 16 * (q / 2));
        EXPECT_TRUE(test::near(got, want[q], 6)) << "quadrant " << q << ": " << got;
    }
}

namespace {

// Fills a canvas with the quadrant colours; with `padding` it builds the surface over its own
// buffer of a wider stride.
platform::SurfacePtr quadrantCanvas(int width, int height, bool alpha, int padding = 0)
{
    platform::SurfacePtr canvas;
    if (padding == 0) {
        canvas = platform::createSurface(width, height, alpha);
    } else {
        // A stride wider than the row catches code that assumes width * 4.
        static const cairo_user_data_key_t kStorage{};
        const int stride = width * 4 + padding;
        auto* storage = static_cast<unsigned char*>(std::malloc(std::size_t(stride) * height));
        // The padding bytes are filled with 0xAB, so an encoder reading past a row's end picks up
        // a visible colour.
        std::fill_n(storage, std::size_t(stride) * height, 0xAB);
        canvas.reset(cairo_image_surface_create_for_data(storage, alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                                         width, height, stride));
        // cairo calls `std::free` on `storage` when the surface is destroyed, tying the buffer's
        // life to the canvas.
        cairo_surface_set_user_data(canvas.get(), &kStorage, storage, std::free);
    }
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = platform::surfaceRow(canvas.get(), y);
        for (int x = 0; x < width; ++x) {
            const Rgba8 c = quadrantColour(x, y, width, height);
            // Opaque pixels, so alpha 255 leaves the colour channels as they are.
            row[x] = platform::premultiply(c.r, c.g, c.b, 255);
        }
    }
    // Required after writing pixel data directly, so cairo drops anything it derived from the old
    // contents.
    cairo_surface_mark_dirty(canvas.get());
    return canvas;
}

Bytes encodeToBytes(cairo_surface_t* canvas)
{
    std::FILE* file = std::tmpfile();
    if (!file) return {};
    // The encoder writes to the stream; the bytes are read back only when it reports success.
    const CodecStatus status = platform::encodeJpeg(canvas, file);
    Bytes bytes;
    if (status == CodecStatus::Ok) {
        std::rewind(file);
        int c;
        while ((c = std::fgetc(file)) != EOF) bytes.push_back(std::uint8_t(c));
    }
    std::fclose(file);
    return bytes;
}

}  // namespace

TEST(JpegEncode, RoundTripOfCanvases)
{
    struct Case {
        const char* name;
        bool alpha;
        int padding;
    };
    // Opaque RGB24, ARGB32 with every pixel opaque, and an RGB24 surface whose rows carry 36 extra
    // bytes.
    for (const Case& c : {Case{"RGB24", false, 0}, Case{"ARGB32", true, 0}, Case{"PaddedStride", false, 36}}) {
        SCOPED_TRACE(c.name);
        // Sizes that are not whole MCUs.
        auto canvas = quadrantCanvas(70, 46, c.alpha, c.padding);
        const Bytes bytes = encodeToBytes(canvas.get());
        ASSERT_FALSE(bytes.empty());
        Picture p;
        ASSERT_EQ(decode(bytes, p), CodecStatus::Ok);
        expectJpegPicture(p, 70, 46);
        // At 70x46 the quadrant borders (35 and 23) fall inside 16-pixel chroma blocks, so only
        // the centres are held to 12 levels.
        expectQuadrants(p, 12, {.centresOnly = true});
    }
}

TEST(JpegEncode, WritesBaseline420AtQuality75WithoutMetadata)
{
    auto canvas = quadrantCanvas(48, 32, false);
    const Bytes bytes = encodeToBytes(canvas.get());
    ASSERT_FALSE(bytes.empty());
    // An SOF0 marker marks a baseline sequential frame.
    EXPECT_NE(findMarker(bytes, 0xC0), std::string::npos) << "no baseline frame header";

    jpeg_decompress_struct d{};
    LibraryErrors err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    jpeg_compress_struct reference{};
    // The reference compressor shares the error manager, so its errors also jump to the `setjmp`
    // below.
    reference.err = d.err;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        jpeg_destroy_compress(&reference);
        FAIL() << "libjpeg cannot read the encoder's output";
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), bytes.size());
    // Every APPn segment except APP0, plus comments, is kept; any of them in the file shows up in
    // `marker_list`.
    for (int m = 1; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    EXPECT_EQ(d.marker_list, nullptr) << "metadata written";
    EXPECT_FALSE(d.progressive_mode);
    EXPECT_FALSE(d.arith_code);
    EXPECT_EQ(d.jpeg_color_space, JCS_YCbCr);
    ASSERT_EQ(d.num_components, 3);
    // Luma at 2x2 and both chroma components at 1x1 is 4:2:0.
    EXPECT_EQ(d.comp_info[0].h_samp_factor, 2);
    EXPECT_EQ(d.comp_info[0].v_samp_factor, 2);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(d.comp_info[i].h_samp_factor, 1);
        EXPECT_EQ(d.comp_info[i].v_samp_factor, 1);
    }
    // The tables libjpeg makes for quality 75.
    jpeg_create_compress(&reference);
    reference.in_color_space = JCS_RGB;
    reference.input_components = 3;
    jpeg_set_defaults(&reference);
    jpeg_set_quality(&reference, 75, TRUE);
    // Table 0 is the luma table and table 1 the chroma table; all 64 entries of each are compared.
    for (int t = 0; t < 2; ++t) {
        ASSERT_NE(d.quant_tbl_ptrs[t], nullptr);
        for (int i = 0; i < DCTSIZE2; ++i)
            EXPECT_EQ(d.quant_tbl_ptrs[t]->quantval[i], reference.quant_tbl_ptrs[t]->quantval[i]) << t << ":" << i;
    }
    jpeg_destroy_compress(&reference);
    jpeg_destroy_decompress(&d);
}

TEST(JpegEncode, ReportsWriteFailure)
{
    // Every write to `/dev/full` fails with a full-device error, so the encoder must report
    // `IoError`.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    auto canvas = quadrantCanvas(64, 64, false);
    EXPECT_EQ(platform::encodeJpeg(canvas.get(), full), CodecStatus::IoError);
    std::fclose(full);
}

namespace {

// A size request and the upright size the decoder must choose for it; minimums apply to the
// upright picture.
struct ScaleCase {
    int width, height, orientation;
    int minWidth, minHeight;
    int expectWidth, expectHeight;  // upright
};

// The expected sizes follow from scales of 1, 1/2, 1/4 and 1/8 only, taking the smallest that
// still covers both minimums, and full size when none does. For 4000x3000 with minimum 1001x10,
// 1/4 gives 1000 wide, one short, so 1/2 (2000x1500) is chosen.
const ScaleCase kScaleCases[] = {
    {4000, 3000, 1, 0, 0, 4000, 3000},
    {4000, 3000, 1, 2000, 1500, 2000, 1500},
    {4000, 3000, 1, 1000, 750, 1000, 750},
    {4000, 3000, 1, 999, 750, 1000, 750},
    {4000, 3000, 1, 2001, 1500, 4000, 3000},
    {4000, 3000, 1, 1001, 10, 2000, 1500},
    {4000, 3000, 1, 0, 1, 500, 375},
    {4000, 3000, 1, 6000, 6000, 4000, 3000},
    // Upright minimum against a picture stored on its side.
    {4000, 3000, 6, 1500, 2000, 1500, 2000},
    {4000, 3000, 6, 2000, 1500, 3000, 4000},
    {4000, 3000, 8, 375, 500, 375, 500},
    // libjpeg rounds scaled sizes up: 1001 / 8 gives 126.
    {1001, 601, 1, 126, 76, 126, 76},
    {1001, 601, 1, 127, 76, 251, 151},
};

void PrintTo(const ScaleCase& c, std::ostream* os)
{
    *os << c.width << "x" << c.height << " orientation " << c.orientation << " min " << c.minWidth << "x"
        << c.minHeight;
}

// Caches each file by size and orientation, so the 4000x3000 picture is compressed once for all
// its cases; references into a `std::map` stay valid as entries are added.
const Bytes& scaleSource(int width, int height, int orientation)
{
    static std::map<std::tuple<int, int, int>, Bytes> cache;
    Bytes& bytes = cache[{width, height, orientation}];
    if (bytes.empty()) {
        WriteOptions o;
        // Orientation 1 is written with no EXIF block at all, so the plain case is covered too.
        if (orientation != 1) o.app1.push_back(exifPayload(orientation, true));
        bytes = quadrantJpeg(width, height, o);
    }
    return bytes;
}

}  // namespace

class JpegScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(JpegScale, PicksLargestReductionCoveringTheMinimum)
{
    const ScaleCase& c = GetParam();
    Picture p;
    ASSERT_EQ(decode(scaleSource(c.width, c.height, c.orientation), p, {c.minWidth, c.minHeight}), CodecStatus::Ok);
    expectJpegPicture(p, c.expectWidth, c.expectHeight);
    // Orientations 5 to 8 swap the sides, so the full upright size is the stored size transposed.
    const bool transposed = c.orientation >= 5;
    EXPECT_EQ(p.fullWidth, transposed ? c.height : c.width);
    EXPECT_EQ(p.fullHeight, transposed ? c.width : c.height);
    // Colours are checked only when stored upright; for turned pictures the quadrants move.
    if (c.orientation == 1) expectQuadrants(p, 8);
}

INSTANTIATE_TEST_SUITE_P(Table, JpegScale, testing::ValuesIn(kScaleCases),
                         [](const testing::TestParamInfo<ScaleCase>& info) {
                             const ScaleCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_o" +
                                    std::to_string(c.orientation) + "_min" + std::to_string(c.minWidth) + "x" +
                                    std::to_string(c.minHeight);
                         });

namespace {

// Where a block should appear in the upright picture.
enum Corner { TL, TR, BL, BR };

// The stored picture has a red block in its top-left corner and a green one in its top-right
// corner; the tag says where they belong.
struct ExifCase {
    int orientation;
    Corner red, green;
};

// Each entry follows where the stored top-left and top-right corners land once turned upright;
// orientation 6 turns the picture a quarter clockwise, so the red top-left goes to the top right
// and the green top-right to the bottom right.
const ExifCase kExifCases[] = {
    {1, TL, TR}, {2, TR, TL}, {3, BR, BL}, {4, BL, BR}, {5, TL, BL}, {6, TR, BR}, {7, BR, TR}, {8, BL, TL},
};

void PrintTo(const ExifCase& c, std::ostream* os) { *os << "orientation " << c.orientation; }

// Red, green and mid grey, far enough apart for a 10-level tolerance to tell them apart.
constexpr Rgba8 kRed{230, 20, 20, 255}, kGreen{20, 200, 40, 255}, kBackground{128, 128, 128, 255};

}  // namespace

class JpegExif : public testing::TestWithParam<ExifCase> {};

TEST_P(JpegExif, TurnsThePictureUpright)
{
    const ExifCase& c = GetParam();
    // The red and green blocks are 16 pixels square, whole MCUs, so their sampled pixels are not
    // blended with the grey.
    const int width = 48, height = 32;  // stored
    WriteOptions o;
    // Later cases put an XMP packet first: EXIF shares APP1 with it.
    if (c.orientation >= 5) {
        const char xmp[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating zero
        o.app1.push_back(Bytes(std::begin(xmp), std::end(xmp)));
    }
    // Odd orientations are written big-endian and even ones little-endian, so both byte orders are
    // read.
    o.app1.push_back(exifPayload(c.orientation, c.orientation % 2 == 0));
    const Bytes bytes = writeJpeg(width, height, [&](int x, int y) {
        if (y < 16 && x < 16) return kRed;
        if (y < 16 && x >= width - 16) return kGreen;
        return kBackground;
    }, o);
    Picture p;
    ASSERT_EQ(decode(bytes, p), CodecStatus::Ok);
    const bool transposed = c.orientation >= 5;
    // For transposed orientations the upright picture is 32x48.
    const int w = transposed ? height : width, h = transposed ? width : height;
    expectJpegPicture(p, w, h);
    EXPECT_EQ(p.fullWidth, w);
    EXPECT_EQ(p.fullHeight, h);
    auto at = [&](Corner corner) {
        // Samples 7 pixels in from the near edges and 8 from the far ones, within the 16-pixel
        // blocks whatever corner they land in; at 32x48, TR is (24, 7).
        const int x = corner == TR || corner == BR ? w - 8 : 7, y = corner == BL || corner == BR ? h - 8 : 7;
        return test::pixelAt(p.surface.get(), x, y);
    };
    EXPECT_TRUE(test::near(at(c.red), kRed, 10)) << at(c.red);
    EXPECT_TRUE(test::near(at(c.green), kGreen, 10)) << at(c.green);
    for (Corner other : {TL, TR, BL, BR}) {
        if (other != c.red && other != c.green) {
            EXPECT_TRUE(test::near(at(other), kBackground, 10)) << at(other);
        }
    }
}

TEST_P(JpegExif, SameAsTurningTheStoredPicture)
{
    // The decoder writes rows to their upright place itself; the result must be exactly the stored
    // picture turned afterwards, over several strips of rows and when shrunk on load.
    const ExifCase& c = GetParam();
    auto texture = [](int x, int y) {
        return Rgba8{std::uint8_t(x * 4), std::uint8_t(y * 5 % 256), std::uint8_t((x ^ y) * 3 % 256), 255};
    };
    WriteOptions tagged;
    tagged.app1.push_back(exifPayload(c.orientation, c.orientation % 2 == 0));
    // The same pixels are written twice, without and with the tag, so the only difference between
    // the decodes is the orientation handling.
    const Bytes plain = writeJpeg(61, 150, texture), withTag = writeJpeg(61, 150, texture, tagged);
    for (int min : {0, 30}) {
        SCOPED_TRACE(min);
        Picture reference, upright;
        ASSERT_EQ(decode(plain, reference, {min, min}), CodecStatus::Ok);
        // The reference is turned after decoding, with the same minimum applied to both decodes.
        ASSERT_TRUE(platform::applyOrientation(reference, c.orientation));
        ASSERT_EQ(decode(withTag, upright, {min, min}), CodecStatus::Ok);
        expectJpegPicture(upright, reference.width, reference.height);
        // With minimum 30, 61x150 at 1/2 gives 31x75, which covers it, while 1/4 gives 16 wide,
        // which is short; so the upright width is 31, or 75 when transposed. Without a minimum it
        // is 61 or 150.
        EXPECT_EQ(upright.width, min ? (c.orientation >= 5 ? 75 : 31) : (c.orientation >= 5 ? 150 : 61));
        EXPECT_EQ(upright.fullWidth, reference.fullWidth);
        EXPECT_EQ(upright.fullHeight, reference.fullHeight);
        int wrong = 0;
        for (int y = 0; y < upright.height; ++y) {
            for (int x = 0; x < upright.width; ++x) {
                // Every pixel must match exactly, not within a tolerance.
                if (test::pixelAt(upright.surface.get(), x, y) != test::pixelAt(reference.surface.get(), x, y)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllEight, JpegExif, testing::ValuesIn(kExifCases),
                         [](const testing::TestParamInfo<ExifCase>& info) {
                             return "Orientation" + std::to_string(info.param.orientation);
                         });

TEST(JpegDecode, BrokenFilesFailCleanlyAndQuietly)
{
    const Bytes good = quadrantJpeg(64, 64);
    // The frame header of an unmodified baseline file; the patches below index into it.
    const std::size_t sof = findMarker(good, 0xC0);
    const std::size_t data = scanDataStart(good);
    ASSERT_NE(sof, std::string::npos);
    auto withFrame = [&](int precision, int width, int height) {
        Bytes b = good;
        // After the two marker bytes and the two length bytes come precision at +4, height at +5
        // and +6, and width at +7 and +8, both big-endian.
        b[sof + 4] = std::uint8_t(precision);
        b[sof + 5] = std::uint8_t(height >> 8), b[sof + 6] = std::uint8_t(height);
        b[sof + 7] = std::uint8_t(width >> 8), b[sof + 8] = std::uint8_t(width);
        return b;
    };
    Bytes garbage(3000);
    // A multiplicative hash of the index; the first byte is 0, so the data does not begin with a
    // JPEG start-of-image marker.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = std::uint8_t((i * 2654435761u) >> 13);
    Bytes soiThenGarbage = {0xFF, 0xD8};
    soiThenGarbage.insert(soiThenGarbage.end(), garbage.begin(), garbage.end());
    Bytes headersThenEnd(good.begin(), good.begin() + std::ptrdiff_t(data));
    // All headers, no scan data, then an end-of-image marker.
    headersThenEnd.insert(headersThenEnd.end(), {0xFF, 0xD9});
    Bytes lossless = good;
    // Changing the marker byte from 0xC0 to 0xC3 makes it a lossless frame with nothing else
    // changed.
    lossless[sof + 1] = 0xC3;

    struct Case {
        const char* name;
        Bytes bytes;
        CodecStatus expected;
    };
    const Case cases[] = {
        {"Empty", {}, CodecStatus::Corrupt},
        {"SoiOnly", {0xFF, 0xD8}, CodecStatus::Corrupt},
        {"Garbage", garbage, CodecStatus::Unsupported},
        {"SoiThenGarbage", soiThenGarbage, CodecStatus::Corrupt},
        {"CutBeforeFrameHeader", {good.begin(), good.begin() + std::ptrdiff_t(sof)}, CodecStatus::Corrupt},
        {"CutInsideFrameHeader", {good.begin(), good.begin() + std::ptrdiff_t(sof + 6)}, CodecStatus::Corrupt},
        {"HeadersOnly", {good.begin(), good.begin() + std::ptrdiff_t(data)}, CodecStatus::Corrupt},
        {"HeadersThenEnd", headersThenEnd, CodecStatus::Corrupt},
        {"ZeroHeight", withFrame(8, 64, 0), CodecStatus::Corrupt},
        {"SideBeyondCairo", withFrame(8, 40000, 16), CodecStatus::TooLarge},
        {"BeyondPixelBudget", withFrame(8, 20000, 20000), CodecStatus::TooLarge},
        {"TwelveBitSamples", withFrame(12, 64, 64), CodecStatus::Unsupported},
        {"LosslessFrame", lossless, CodecStatus::Unsupported},
    };
    // libjpeg's default message handling prints warnings, so both streams are captured to show no
    // decode prints anything.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        Picture p;
        EXPECT_EQ(decode(c.bytes, p), c.expected) << c.name;
        // A failed decode must leave no surface behind, not even a partial one.
        EXPECT_FALSE(p.surface) << c.name;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out + err, "");
}

TEST(JpegDecode, TruncatedFileKeepsWhatArrived)
{
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        // Quadrants of 64 pixels leave whole chroma blocks with equal neighbours at their centres.
        const Bytes full = quadrantJpeg(128, 128, {.progressive = progressive});
        const std::size_t data = scanDataStart(full);
        // Every possible cut length: up to the end of the headers the decode must fail, and from 8
        // bytes into the scan data it must succeed at full height; lengths in between may go
        // either way.
        for (std::size_t length = 0; length < full.size(); ++length) {
            Picture p;
            const CodecStatus status = decode(Bytes(full.begin(), full.begin() + std::ptrdiff_t(length)), p);
            if (length <= data) {
                EXPECT_NE(status, CodecStatus::Ok) << "cut at " << length;
            } else if (length >= data + 8) {
                EXPECT_EQ(status, CodecStatus::Ok) << "cut at " << length;
                if (status == CodecStatus::Ok) {
                    EXPECT_EQ(cairo_image_surface_get_height(p.surface.get()), 128);
                }
            }
        }
        Picture p;
        if (progressive) {
            // The first scan alone (all DC coefficients) already gives flat areas their colour.
            const std::size_t secondScan = findMarker(full, 0xDA, nextMarker(full, findMarker(full, 0xDA)));
            ASSERT_NE(secondScan, std::string::npos);
            ASSERT_EQ(decode(Bytes(full.begin(), full.begin() + std::ptrdiff_t(secondScan)), p), CodecStatus::Ok);
            // DC coefficients alone give each 8x8 block its mean, so quadrant centres are right
            // within 12 levels.
            expectQuadrants(p, 12, {.centresOnly = true});
        } else {
            // Two thirds of the scan data covers the top half of the rows of this picture, so only
            // the top quadrants are checked.
            const std::size_t twoThirds = data + (full.size() - data) * 2 / 3;
            ASSERT_EQ(decode(Bytes(full.begin(), full.begin() + std::ptrdiff_t(twoThirds)), p), CodecStatus::Ok);
            expectQuadrants(p, 8, {.topOnly = true});
        }
    }
}

TEST(JpegDecode, DamagedHeadersFailCleanly)
{
    for (bool progressive : {false, true}) {
        // Progressive files are tried at 4:4:4 and baseline ones at 4:2:0, so both sampling
        // layouts appear in the headers damaged.
        const Bytes good = quadrantJpeg(64, 64, {.subsample = !progressive, .progressive = progressive});
        const std::size_t data = scanDataStart(good);
        // Each header byte in turn is set to 0x00, to 0xFF and to itself XOR 0x55; a decode may
        // fail, but if it succeeds the surface must agree with the reported size.
        for (std::size_t i = 2; i < data; ++i) {
            for (std::uint8_t value : {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(good[i] ^ 0x55)}) {
                Bytes bad = good;
                bad[i] = value;
                Picture p;
                if (decode(bad, p) != CodecStatus::Ok) continue;
                ASSERT_TRUE(p.surface) << "byte " << i;
                EXPECT_EQ(cairo_image_surface_get_width(p.surface.get()), p.width) << "byte " << i;
                EXPECT_EQ(cairo_image_surface_get_height(p.surface.get()), p.height) << "byte " << i;
            }
        }
    }
}

TEST(JpegDecode, EndlessScanSequenceIsRefused)
{
    const Bytes good = quadrantJpeg(64, 64, {.progressive = true});
    // Finds the last scan header by searching past each one until none follows.
    std::size_t lastScan = findMarker(good, 0xDA);
    for (std::size_t next; (next = findMarker(good, 0xDA, nextMarker(good, lastScan))) != std::string::npos;)
        lastScan = next;
    // The last scan, from its header up to but not including the end-of-image marker.
    const Bytes scan(good.begin() + std::ptrdiff_t(lastScan), good.end() - 2);
    auto repeated = [&](int times) {
        Bytes b(good.begin(), good.end() - 2);
        for (int i = 0; i < times; ++i) b.insert(b.end(), scan.begin(), scan.end());
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    Picture p;
    // The last scan repeated 20 times is accepted; 600 repetitions must be refused as corrupt
    // rather than decoded scan by scan.
    EXPECT_EQ(decode(repeated(20), p), CodecStatus::Ok);
    EXPECT_EQ(decode(repeated(600), p), CodecStatus::Corrupt);
}

TEST(JpegDecode, HugeProgressiveFrameIsRefusedBeforeAllocating)
{
    // 16384 x 16384 passes the picture budget, but its coefficients at 4:4:4 would take 1.5 GiB.
    Bytes bytes = quadrantJpeg(64, 64, {.subsample = false, .progressive = true});
    const std::size_t sof = findMarker(bytes, 0xC2);
    ASSERT_NE(sof, std::string::npos);
    // 0x4000 = 16384 written as both height and width; 16384^2 pixels x 3 components x 2 bytes per
    // coefficient is 1.5 GiB.
    bytes[sof + 5] = bytes[sof + 7] = 0x40;
    bytes[sof + 6] = bytes[sof + 8] = 0x00;
    Picture p;
    EXPECT_EQ(decode(bytes, p), CodecStatus::TooLarge);
}

TEST(JpegDecode, LargePictureIsKeptWhenItsScanDataCanHoldItAndRefusedWhenItCannot)
{
    // 8 megapixels of flat grey, beyond what a cut-short file may still show. With fitted tables
    // every block takes exactly two bits, the least sequential Huffman coding can spend.
    const int width = 4096, height = 2048;
    auto grey = [](int, int) { return Rgba8{128, 128, 128, 255}; };
    const Bytes tight = writeJpeg(width, height, grey, {.optimize = true});
    // 512 x 256 = 131072 luma blocks plus half as many chroma blocks at 4:2:0, 196608 in all.
    const std::int64_t blocks = (width / 8) * (height / 8) * 3 / 2;  // 4:2:0
    // The scan data, less the 2-byte end marker, is exactly 196608 x 2 / 8 = 49152 bytes, one bit
    // for a zero DC difference and one for the end of block.
    ASSERT_EQ(std::int64_t(tight.size() - scanDataStart(tight) - 2), blocks * 2 / 8);
    // Three bytes off the end drops the end marker and the last byte of scan data.
    const Bytes oneByteShort(tight.begin(), tight.end() - 3);
    Bytes shortThenEnd = oneByteShort;
    shortThenEnd.insert(shortThenEnd.end(), {0xFF, 0xD9});
    // Arithmetic and progressive coding spend less on flat areas than a bit per block; complete
    // files of either are never judged by their length.
    const Bytes arithmetic = writeJpeg(width, height, grey, {.arithmetic = true});
    const Bytes progressive = writeJpeg(width, height, grey, {.progressive = true, .optimize = true});
    // The whole arithmetic-coded file is under one bit per block, so a length test would refuse
    // it.
    ASSERT_LT(std::int64_t(arithmetic.size()) * 8, blocks);
    // The first scan of a progressive file codes each block's DC difference, here in one bit.
    const std::size_t dcScan = scanDataStart(progressive);
    // The first progressive scan holds one bit per block, 196608 / 8 = 24576 bytes.
    ASSERT_EQ(std::int64_t(nextMarker(progressive, findMarker(progressive, 0xDA)) - dcScan), blocks / 8);
    Bytes dcScanShort = progressive;
    // Removing one byte at the start of the first scan leaves that scan one byte short.
    dcScanShort.erase(dcScanShort.begin() + std::ptrdiff_t(dcScan));

    // The Adobe CMYK picture of a few hundred bytes fuzzing found: 10752 x 18761 declared, its
    // scan data cut short after 200 bytes.
    Bytes cmyk = quadrantJpeg(64, 64, {.space = Space::CmykAdobe});
    const std::size_t sof = findMarker(cmyk, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    // Height 18761 and width 10752 written into the frame header, high byte first.
    cmyk[sof + 5] = 18761 >> 8, cmyk[sof + 6] = 18761 & 0xFF;
    cmyk[sof + 7] = 10752 >> 8, cmyk[sof + 8] = 10752 & 0xFF;
    // Only the first 200 bytes of scan data are kept.
    cmyk.resize(scanDataStart(cmyk) + 200);

    struct Case {
        const char* name;
        Bytes bytes;
        CodecStatus expected;
    };
    const Case cases[] = {
        {"Huffman at two bits per block", tight, CodecStatus::Ok},
        {"Arithmetic", arithmetic, CodecStatus::Ok},
        {"Progressive", progressive, CodecStatus::Ok},
        {"Huffman one byte short", oneByteShort, CodecStatus::Corrupt},
        {"Huffman one byte short, then EOI", shortThenEnd, CodecStatus::Corrupt},
        {"Arithmetic cut short", {arithmetic.begin(), arithmetic.end() - 4}, CodecStatus::Corrupt},
        {"Progressive, first scan one byte short", dcScanShort, CodecStatus::Corrupt},
        {"Progressive cut in its first scan", {progressive.begin(), progressive.begin() + std::ptrdiff_t(scanDataStart(progressive) + 100)}, CodecStatus::Corrupt},
        {"Adobe CMYK cut short", cmyk, CodecStatus::Corrupt},
    };
    for (const Case& c : cases) {
        Picture p;
        EXPECT_EQ(decode(c.bytes, p), c.expected) << c.name;
        if (c.expected == CodecStatus::Ok) {
            expectJpegPicture(p, width, height);
            // Guarded so a missing surface, already reported above, does not crash the test.
            if (p.surface) {
                const Rgba8 last = test::pixelAt(p.surface.get(), width - 1, height - 1);
                // The bottom-right pixel is the last to be decoded, so it proves the whole picture
                // arrived.
                EXPECT_TRUE(test::near(last, {128, 128, 128, 255}, 1)) << c.name << ": " << last;
            }
        } else {
            EXPECT_FALSE(p.surface) << c.name;
        }
    }
}

namespace {

// A picture of noise: every block costs bytes, so a small picture makes a file of many windows.
Bytes noiseJpeg(int width, int height, const WriteOptions& o = {})
{
    return writeJpeg(width, height, [](int x, int y) {
        // A multiplicative hash of the coordinates gives every pixel an unrelated colour, so every
        // block costs many bits.
        const std::uint32_t h = (std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u) * 2654435761u;
        return Rgba8{std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), 255};
    }, o);
}

bool samePixels(const Picture& a, const Picture& b)
{
    // Sizes, both decoded and full, must match before any pixel is compared.
    if (a.width != b.width || a.height != b.height || a.fullWidth != b.fullWidth || a.fullHeight != b.fullHeight)
        return false;
    for (int y = 0; y < a.height; ++y) {
        // Compares `width * 4` bytes per row, leaving any stride padding out.
        if (std::memcmp(platform::surfaceRow(a.surface.get(), y), platform::surfaceRow(b.surface.get(), y),
                        std::size_t(a.width) * 4) != 0)
            return false;
    }
    return true;
}

Bytes cut(const Bytes& b, std::size_t length) { return {b.begin(), b.begin() + std::ptrdiff_t(length)}; }

}  // namespace

TEST(JpegDecode, ReadingFromTheFileGivesWhatReadingFromMemoryGives)
{
    // Orientation 6 transposes the 1100x800 picture, so its upright width is 800.
    const Bytes exif = exifPayload(6, true);
    const Bytes baseline = noiseJpeg(1100, 800, {.app1 = {exif}});
    const Bytes progressive = noiseJpeg(1100, 800, {.progressive = true});
    // More than 512 KiB: 2 << 18 is 524288 bytes.
    ASSERT_GT(baseline.size(), std::size_t{2} << 18);  // beyond many windows and a few check chunks
    const Bytes cmyk = noiseJpeg(300, 200, {.space = Space::CmykAdobe, .icc = oddCmykProfile()});
    // 8 megapixels of grey at the fewest bits a block can take: one byte short is too short.
    const Bytes tight = writeJpeg(4096, 2048, [](int, int) { return Rgba8{128, 128, 128, 255}; }, {.optimize = true});
    // Cut inside the marker segment (a scan header) between two scans of a progressive file.
    const std::size_t secondScan = findMarker(progressive, 0xDA, nextMarker(progressive, findMarker(progressive, 0xDA)));
    ASSERT_NE(secondScan, std::string::npos);
    const auto fixture = platform::readWholeFile(test::sourcePath("tests/fixtures/jpeg/ycck-adobe-imagemagick.jpg"));
    const auto fuzzed =
        platform::readWholeFile(test::sourcePath("tests/fixtures/regressions/jpeg-adobe-cmyk-10752x18761-scan-cut.jpg"));
    ASSERT_TRUE(fixture && fuzzed);

    // The status and upright width each decodes to, from memory and from the file alike.
    struct Case {
        std::string name;
        Bytes bytes;
        CodecStatus expected;
        int width;
    };
    // Each case gives the status and upright full width expected from memory and from the file
    // alike.
    std::vector<Case> cases = {
        {"baseline with EXIF orientation", baseline, CodecStatus::Ok, 800},
        {"progressive", progressive, CodecStatus::Ok, 1100},
        {"CMYK with its profile", cmyk, CodecStatus::Ok, 300},
        {"YCCK", *fixture, CodecStatus::Ok, 32},
        {"cut inside a scan header", cut(progressive, secondScan + 5), CodecStatus::Ok, 1100},
        {"cut inside scan data", cut(baseline, baseline.size() * 3 / 5), CodecStatus::Ok, 800},
        {"cut one window on", cut(baseline, (std::size_t{1} << 16) + 1), CodecStatus::Ok, 800},
        {"cut before scan data", cut(baseline, scanDataStart(baseline)), CodecStatus::Corrupt, 0},
        {"too short for its picture", cut(tight, tight.size() - 3), CodecStatus::Corrupt, 0},
        {"declared huge, cut short", *fuzzed, CodecStatus::Corrupt, 0},
        {"trailing junk", baseline, CodecStatus::Ok, 800},
        // Arithmetic coding and many scans read through the window in their own ways.
        {"arithmetic", noiseJpeg(500, 400, {.arithmetic = true}), CodecStatus::Ok, 500},
        {"progressive arithmetic", noiseJpeg(500, 400, {.progressive = true, .arithmetic = true}), CodecStatus::Ok, 500},
    };
    // Index 10 is "trailing junk": a start marker and the start of an APP1 segment are appended
    // after the end marker, and must be ignored.
    cases[10].bytes.insert(cases[10].bytes.end(), {0xFF, 0xD8, 0xFF, 0xE1, 0x00});

    test::ScratchDir scratch;
    const std::string path = scratch.file("in.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the same file before it is loaded.
        ASSERT_TRUE(platform::writeFileAtomically(path, std::string(c.bytes.begin(), c.bytes.end())));
        for (const bool scaled : {false, true}) {
            SCOPED_TRACE(scaled ? "scaled on load" : "full size");
            DecodeOptions options;
            options.readMetadata = true;
            // The minimum size is a function of the full size; a third of each side.
            if (scaled) options.minimumSize = [](int w, int h) { return std::pair(w / 3, h / 3); };
            Picture fromMemory, fromFile;
            EXPECT_EQ(platform::decodePicture(c.bytes.data(), c.bytes.size(), options, fromMemory), c.expected);
            EXPECT_EQ(platform::loadPicture(path, options, fromFile), c.expected);
            // A surface must exist exactly when the decode succeeds, on both paths.
            ASSERT_EQ(bool(fromFile.surface), c.expected == CodecStatus::Ok);
            ASSERT_EQ(bool(fromMemory.surface), c.expected == CodecStatus::Ok);
            if (c.expected != CodecStatus::Ok) continue;
            // The full width reported is the upright one, e.g. 800 for the turned baseline file.
            EXPECT_EQ(fromFile.fullWidth, c.width);
            EXPECT_TRUE(samePixels(fromFile, fromMemory));
            // The metadata read must also agree between the two paths.
            EXPECT_TRUE(fromFile.metadata == fromMemory.metadata);
        }
    }
    Picture p;
    ASSERT_TRUE(platform::writeFileAtomically(path, std::string(baseline.begin(), baseline.end())));
    ASSERT_EQ(platform::loadPicture(path, {.readMetadata = true}, p), CodecStatus::Ok);
    // Loaded from the file with metadata asked for, the EXIF block is kept.
    EXPECT_FALSE(p.metadata.exif.empty());
}

TEST(JpegDecode, AFileCutWhileItIsReadFailsCleanly)
{
    const Bytes bytes = noiseJpeg(700, 500);
    test::ScratchDir scratch;
    const std::string path = scratch.file("in.jpg");
    // Cuts to nothing, to 64 KiB, to half and to one byte short, each made after the reader has
    // opened the file.
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1} << 16, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(keep);
        ASSERT_TRUE(platform::writeFileAtomically(path, std::string(bytes.begin(), bytes.end())));
        // Opened for writing as well, so the same descriptor can be truncated once the reader has
        // opened it.
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        platform::JpegRowReader reader;
        ASSERT_EQ(reader.openFile(fd, {}), CodecStatus::Ok);
        // Truncation comes after a successful open, so only the row reading meets the shorter
        // file.
        ASSERT_EQ(::ftruncate(fd, off_t(keep)), 0);
        CodecStatus status = CodecStatus::Ok;
        // Reads until the last row or the first failure; a file shrunk while read must give
        // `IoError`.
        for (int y = 0; y < reader.height() && status == CodecStatus::Ok; ++y) reader.nextRow(status);
        EXPECT_EQ(status, CodecStatus::IoError);
        ::close(fd);
    }
}

TEST(JpegDecode, PendingRowsDecodeIntoThePictureAsAskedFor)
{
    test::ScratchDir scratch;
    const std::string path = scratch.file("in.jpg");
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        // Each file carries an EXIF block with orientation 1, so metadata is present yet no
        // turning is needed.
        const Bytes bytes = noiseJpeg(300, 333, {.progressive = progressive, .app1 = {exifPayload(1, true)}});
        ASSERT_TRUE(platform::writeFileAtomically(path, std::string(bytes.begin(), bytes.end())));
        for (const bool scaled : {false, true}) {
            DecodeOptions options;
            options.readMetadata = true;
            if (scaled) options.minimumSize = [](int w, int h) { return std::pair(w / 2, h / 2); };
            Picture whole, pending;
            ASSERT_EQ(platform::loadPicture(path, options, whole), CodecStatus::Ok);
            platform::PendingJpeg decoder;
            // `open` gives a picture already sized, with metadata, before any rows are decoded.
            ASSERT_EQ(decoder.open(path, options, pending), CodecStatus::Ok);
            EXPECT_EQ(pending.width, whole.width);
            EXPECT_EQ(pending.fullWidth, 300);
            EXPECT_TRUE(pending.metadata == whole.metadata);
            // Asked for in uneven steps; rows passed over before `keepFrom` are not written.
            const std::uint32_t marker = 0x12345678;
            // Row 5 is filled with a marker value; it falls before `keepFrom` below, so it must
            // survive.
            std::fill_n(platform::surfaceRow(pending.surface.get(), 5), pending.width, marker);
            ASSERT_EQ(decoder.decodeTo(3), CodecStatus::Ok);
            // Decodes on to row 100 but writes only rows from 10 on; rows 3 to 9 are passed over.
            ASSERT_EQ(decoder.decodeTo(100, 10), CodecStatus::Ok);
            EXPECT_EQ(platform::surfaceRow(pending.surface.get(), 5)[0], marker);
            // The rows not kept are taken from the whole picture, so the rest can be compared.
            for (int y = 3; y < 10; ++y)
                std::memcpy(platform::surfaceRow(pending.surface.get(), y), platform::surfaceRow(whole.surface.get(), y),
                            std::size_t(pending.width) * 4);
            // Asking for rows already decoded returns success and decodes nothing.
            ASSERT_EQ(decoder.decodeTo(50), CodecStatus::Ok);  // behind: nothing to do
            // Decodes the rest; after the copies above, the whole picture must match the one-step
            // load.
            ASSERT_EQ(decoder.finish(), CodecStatus::Ok);
            EXPECT_TRUE(samePixels(pending, whole));
        }
    }

    // Turned by its orientation: the caller decodes it whole.
    const Bytes turned = quadrantJpeg(40, 30, {.app1 = {exifPayload(6, true)}});
    ASSERT_TRUE(platform::writeFileAtomically(path, std::string(turned.begin(), turned.end())));
    Picture picture;
    platform::PendingJpeg decoder;
    // A turned file is refused with no surface, leaving the caller to decode it whole.
    EXPECT_EQ(decoder.open(path, {}, picture), CodecStatus::Unsupported);
    EXPECT_FALSE(picture.surface);

    // Cut while the rows are still to come: the rows asked for fail as a file cut while read does.
    const Bytes bytes = noiseJpeg(700, 500);
    ASSERT_TRUE(platform::writeFileAtomically(path, std::string(bytes.begin(), bytes.end())));
    platform::PendingJpeg cutDecoder;
    ASSERT_EQ(cutDecoder.open(path, {}, picture), CodecStatus::Ok);
    ASSERT_EQ(cutDecoder.decodeTo(16), CodecStatus::Ok);
    // The file is halved after 16 rows were decoded; the rows still to come fail with `IoError`.
    std::filesystem::resize_file(path, bytes.size() / 2);
    EXPECT_EQ(cutDecoder.finish(), CodecStatus::IoError);

    platform::PendingJpeg missing;
    // A file that does not exist fails at open with `IoError`.
    EXPECT_EQ(missing.open(scratch.file("none.jpg"), {}, picture), CodecStatus::IoError);
}

namespace {

struct Ppm {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Reads a binary P6 PPM with 8-bit samples; on any failure the pixels are left empty, which the
// caller's size check catches.
Ppm readPpm(const std::filesystem::path& path)
{
    Ppm ppm;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return ppm;
    int maxval = 0;
    // `fscanf` skips whitespace between the header fields; the single `fgetc` consumes the one
    // whitespace byte that separates the header from the pixels.
    if (std::fscanf(f, "P6 %d %d %d", &ppm.width, &ppm.height, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF) {
        ppm.rgb.resize(std::size_t(ppm.width) * ppm.height * 3);
        if (std::fread(ppm.rgb.data(), 1, ppm.rgb.size(), f) != ppm.rgb.size()) ppm.rgb.clear();
    }
    std::fclose(f);
    return ppm;
}

// None skips the pixel comparison, Colour compares with the reference PPM and Luma with its grey.
enum class Reference { None, Colour, Luma };

// A corpus file by its path relative to the corpus folder, with its expected status, size and
// reference.
struct CorpusFile {
    const char* path;
    CodecStatus status;
    int width, height;
    Reference reference;
};

// Everything else in the suite (reference pictures, licences) is not JPEG and must be refused.
const CorpusFile kCorpus[] = {
    {"testorig.jpg", CodecStatus::Ok, 227, 149, Reference::Colour},
    {"testimgint.jpg", CodecStatus::Ok, 227, 149, Reference::Colour},
    {"testimgari.jpg", CodecStatus::Ok, 227, 149, Reference::Colour},
    {"historical/testimgp.jpg", CodecStatus::Ok, 227, 149, Reference::Colour},
    {"historical/testimgflt.jpg", CodecStatus::Ok, 227, 149, Reference::Colour},
    {"historical/testimgfst.jpg", CodecStatus::Ok, 227, 149, Reference::Colour},
    {"historical/testimgfst100.jpg", CodecStatus::Ok, 227, 149, Reference::Colour},
    {"historical/testimggray.jpg", CodecStatus::Ok, 227, 149, Reference::Luma},
    {"historical/testimgcrop.jpg", CodecStatus::Ok, 124, 92, Reference::None},
    // 12-bit samples: the system libjpeg-turbo is built for 8-bit data only.
    {"monkey12.jpg", CodecStatus::Unsupported, 0, 0, Reference::None},
    {"historical/testorig12.jpg", CodecStatus::Unsupported, 0, 0, Reference::None},
    {"historical/test_optimize_12b.jpg", CodecStatus::Unsupported, 0, 0, Reference::None},
};

}  // namespace

TEST(JpegCorpus, LibjpegTurboTestImages)
{
    // The corpus is optional; without it the test is skipped, not failed.
    if (test::corpusDir().empty()) GTEST_SKIP() << "no shared corpus beside this checkout";
    const std::filesystem::path dir = test::corpusDir() / "libjpeg-turbo-testimages";
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    // testorig.ppm is the source all the colour JPEGs here were made from.
    const Ppm reference = readPpm(dir / "testorig.ppm");
    // 227 x 149 x 3 = 101469 bytes; the colour and luma entries of `kCorpus` are compared against
    // it pixel for pixel.
    ASSERT_EQ(reference.rgb.size(), 227u * 149u * 3u);

    int listed = 0;
    // Every regular file under the folder is decoded, not just the listed ones.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        // Forward slashes relative to the folder, in the form the paths of `kCorpus` use.
        const std::string name = entry.path().lexically_relative(dir).generic_string();
        SCOPED_TRACE(name);
        const auto bytes = platform::readWholeFile(entry.path().string());
        ASSERT_TRUE(bytes);
        Picture p;
        const CodecStatus status = platform::decodeJpeg(bytes->data(), bytes->size(), {}, p);
        // Files that are detected as JPEG must also give the same status, and on success the same
        // pixels, when loaded from the file.
        if (platform::detectFormat(bytes->data(), bytes->size()) == platform::RawFormat::Jpeg) {
            Picture fromFile;
            EXPECT_EQ(platform::loadPicture(entry.path().string(), {}, fromFile), status);
            if (status == CodecStatus::Ok) {
                EXPECT_TRUE(samePixels(fromFile, p));
            }
        }
        const auto known = std::find_if(std::begin(kCorpus), std::end(kCorpus),
                                        [&](const CorpusFile& f) { return name == f.path; });
        // Any file not listed must be refused as unsupported.
        if (known == std::end(kCorpus)) {
            EXPECT_EQ(status, CodecStatus::Unsupported);
            continue;
        }
        ++listed;
        ASSERT_EQ(status, known->status);
        if (status != CodecStatus::Ok) continue;
        expectJpegPicture(p, known->width, known->height);
        // The cropped file has no matching reference, so its pixels are not compared.
        if (known->reference == Reference::None) continue;

        double total = 0;
        int worst = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                // Indexed with the reference's own width, 227, which every compared file shares.
                const std::uint8_t* ref = &reference.rgb[(std::size_t(y) * reference.width + x) * 3];
                Rgba8 want{ref[0], ref[1], ref[2], 255};
                if (known->reference == Reference::Luma) want = luma(want);
                const Rgba8 got = test::pixelAt(p.surface.get(), x, y);
                for (int d : {got.r - want.r, got.g - want.g, got.b - want.b}) {
                    total += std::abs(d);
                    worst = std::max(worst, std::abs(d));
                }
            }
        }
        // Lossy copies of the reference: small average error, no wild pixels.
        EXPECT_LT(total / (p.width * p.height * 3.0), 1.0);
        EXPECT_LE(worst, 24);
    }
    // Every listed file must have been found and checked; a file missing from the folder makes the
    // count fall short.
    EXPECT_EQ(listed, int(std::size(kCorpus)));
}
