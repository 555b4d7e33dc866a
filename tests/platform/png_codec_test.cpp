/*
 * Tests the PNG codec end to end: canvases are encoded with encodePng into scratch files, read
 * back and decoded with decodePng, and the tests check chunk layout, row filter choice, exact or
 * near-exact pixels, and the status returned for oversized, truncated, damaged or foreign input.
 * Small helpers split a file into chunks and rebuild it with fresh lengths and CRCs, so tests can
 * inspect encoder output or hand-craft files such as an animated PNG. Corpus tests walk PngSuite
 * and libpng's test images under test::corpusDir and skip when it is empty. The last test checks
 * that loadPicture reading from a file agrees with decoding the same bytes from memory.
 */
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <chrono>
#include <cstring>
#include <set>

using namespace pixavo;
using platform::CodecStatus;
using platform::Picture;
using platform::Rgba8;

namespace {

std::string readFile(const std::filesystem::path& path)
{
    const auto bytes = platform::readWholeFile(path.string());
    // A file that cannot be read yields an empty string rather than an error.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

CodecStatus decode(const std::string& bytes, Picture& out)
{
    // Resets the output first so nothing from an earlier decode survives into the next check.
    out = Picture{};
    return platform::decodePng(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), {}, out);
}

std::string encode(cairo_surface_t* canvas, CodecStatus expected = CodecStatus::Ok)
{
    test::ScratchDir dir;
    const std::string path = dir.file("out.png");
    // The file is written, closed, then read back whole, so the returned bytes are exactly what
    // encodePng wrote.
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(platform::encodePng(canvas, file), expected);
    std::fclose(file);
    return readFile(path);
}

std::uint32_t be32(const std::string& s, std::size_t at)
{
    // Each char is narrowed to uint8_t before widening; a byte such as 0x89 would otherwise
    // sign-extend to 0xFFFFFF89 and spoil the upper bits.
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}

std::string putBe32(std::uint32_t v)
{
    // Most significant byte first, as PNG stores lengths: 300 becomes 00 00 01 2C.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::uint32_t crc32(const std::string& bytes)
{
    // Bit-at-a-time CRC-32 with the reflected polynomial PNG uses; 0u - (crc & 1u) is all ones
    // when the low bit is set and zero otherwise, so the polynomial is folded in only then. It
    // starts at all ones and is inverted at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string chunk(const std::string& type, const std::string& data)
{
    // The CRC covers type and data but not the length, as PNG chunk CRCs do.
    return putBe32(std::uint32_t(data.size())) + type + data + putBe32(crc32(type + data));
}

// The eight-byte PNG signature that begins every file assembled here.
const std::string kSignature("\x89PNG\r\n\x1A\n", 8);

struct Chunk {
    std::string type;
    std::string data;
};

// The chunks of a PNG, in file order.
std::vector<Chunk> chunks(const std::string& png)
{
    std::vector<Chunk> out;
    // Walks from offset 8, past the signature; each chunk takes 12 bytes of length, type and CRC
    // plus its data. CRCs are not checked, and a trailing piece shorter than 12 bytes is dropped.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        // substr clamps a length that runs past the end, so a cut file yields a short last chunk
        // rather than a throw.
        out.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return out;
}

std::string assemble(const std::vector<Chunk>& list)
{
    std::string png = kSignature;
    // Lengths and CRCs are recomputed, so edited or spliced chunk data always gets a matching CRC.
    for (const Chunk& c : list) png += chunk(c.type, c.data);
    return png;
}

// A picture with every channel value in use and a few hard edges.
platform::SurfacePtr pattern(int width, int height, bool alpha)
{
    auto surface = platform::createSurface(width, height, alpha);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = platform::surfaceRow(surface.get(), y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t r = (x * 7 + y) & 0xFF, g = (y * 5 + x * 3) & 0xFF, b = (x * y) & 0xFF;
            // With alpha, the value counts along rows and wraps at 256, so on canvases of 256
            // pixels or more every alpha from 0 to 255 occurs.
            const std::uint32_t a = alpha ? std::uint32_t((x + y * width) % 256) : 255;
            // Alpha pixels are stored premultiplied, as ARGB32 surfaces hold them; opaque ones are
            // packed directly with alpha 255.
            row[x] = alpha ? platform::premultiply(r, g, b, a) : (0xFF000000u | (r << 16) | (g << 8) | b);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

std::filesystem::path suite(const char* name)
{
    const auto dir = test::corpusDir();
    return dir.empty() ? dir : dir / name;
}

bool samePixels(const Picture& a, const Picture& b)
{
    // Sizes and alpha must match before any row is compared.
    if (a.width != b.width || a.height != b.height || a.hasAlpha != b.hasAlpha) return false;
    for (int y = 0; y < a.height; ++y) {
        // Compares width * 4 bytes per row, so stride padding past the pixels is ignored.
        if (std::memcmp(platform::surfaceRow(a.surface.get(), y), platform::surfaceRow(b.surface.get(), y),
                        std::size_t(a.width) * 4) != 0)
            return false;
    }
    return true;
}

}  // namespace

TEST(PngCodec, OpaqueCanvasRoundTripsExactlyAsRgbWithoutMetadata)
{
    auto canvas = pattern(67, 45, false);
    const std::string png = encode(canvas.get());
    const auto list = chunks(png);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list.front().type, "IHDR");
    EXPECT_EQ(list.front().data[8], 8);  // bit depth
    EXPECT_EQ(list.front().data[9], 2);  // RGB
    // Only the three critical chunks may appear, so the encoder writes no metadata.
    for (const Chunk& c : list) EXPECT_TRUE(c.type == "IHDR" || c.type == "IDAT" || c.type == "IEND") << c.type;

    Picture picture;
    ASSERT_EQ(decode(png, picture), CodecStatus::Ok);
    EXPECT_FALSE(picture.hasAlpha);
    EXPECT_EQ(cairo_image_surface_get_format(picture.surface.get()), CAIRO_FORMAT_RGB24);
    ASSERT_EQ(picture.width, 67);
    ASSERT_EQ(picture.height, 45);
    EXPECT_EQ(picture.format, platform::RawFormat::Png);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 67; ++x)
            ASSERT_EQ(test::pixelAt(picture.surface.get(), x, y), test::pixelAt(canvas.get(), x, y)) << x << "," << y;
}

TEST(PngCodec, AlphaCanvasRoundTripsAsStraightRgba)
{
    auto canvas = pattern(64, 40, true);
    const std::string png = encode(canvas.get());
    const auto list = chunks(png);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().data[9], 6);  // RGBA

    Picture picture;
    ASSERT_EQ(decode(png, picture), CodecStatus::Ok);
    EXPECT_TRUE(picture.hasAlpha);
    EXPECT_EQ(cairo_image_surface_get_format(picture.surface.get()), CAIRO_FORMAT_ARGB32);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t want = platform::surfaceRow(canvas.get(), y)[x];
            const std::uint32_t got = platform::surfaceRow(picture.surface.get(), y)[x];
            // Alpha itself must come back exactly; only colour channels get the tolerance below.
            ASSERT_EQ(got >> 24, want >> 24) << x << "," << y;
            const std::uint32_t a = want >> 24;
            // Opaque and fully transparent pixels survive exactly; others within premultiplication rounding.
            const int tolerance = (a == 0 || a == 255) ? 0 : 1;
            for (int shift : {0, 8, 16})
                ASSERT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), tolerance) << x << "," << y;
        }
    }
}

namespace {

// Rows built so that each of the five row filters is the best choice somewhere: noise (none),
// a ramp along the row (sub), a copy of the row above (up), the mean of left and above (average),
// stretches of the row above between flat runs (Paeth).
platform::SurfacePtr filterWorkout(int width, int height, bool alpha)
{
    auto surface = platform::createSurface(width, height, alpha);
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run builds the same canvas.
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0xFF;
    };
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = platform::surfaceRow(surface.get(), y);
        const std::uint32_t* above = y > 0 ? platform::surfaceRow(surface.get(), y - 1) : nullptr;
        for (int x = 0; x < width; ++x) {
            std::uint32_t c[4];
            for (int k = 0; k < 4; ++k) {
                // Channel k is byte k of the pixel, so k = 0 is blue and k = 2 red; the first row
                // and column see 0 as their missing neighbour.
                const std::uint32_t up = above ? (above[x] >> (8 * k)) & 0xFF : 0;
                const std::uint32_t left = x > 0 ? (row[x - 1] >> (8 * k)) & 0xFF : 0;
                // Rows cycle through six kinds; rows 0 and 4 of each six are both noise.
                switch (y % 6) {
                case 0: c[k] = noise(); break;
                case 1: c[k] = (x * (3 + k) + y) & 0xFF; break;
                case 2: c[k] = up; break;
                case 3: c[k] = (left + up + 1) / 2; break;
                case 4: c[k] = noise(); break;
                // Alternating eight-pixel stretches: flat 200, then copies of the row above.
                default: c[k] = (x / 8) % 2 ? 200 : up; break;
                }
            }
            // Only the noise rows at y % 6 == 0 get random alpha; the rest are opaque, so rows
            // built for sub, up, average or Paeth keep their colour relations after
            // premultiplication.
            const std::uint32_t a = alpha ? (y % 6 == 0 ? noise() : 255) : 255;
            row[x] = alpha ? platform::premultiply(c[2], c[1], c[0], a) : (0xFF000000u | (c[2] << 16) | (c[1] << 8) | c[0]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// The filtered rows of a non-interlaced PNG: its IDAT chunks joined and inflated as one zlib
// stream (its check sum included).
std::string filteredRows(const std::string& png, std::size_t rowBytes, int height)
{
    std::string stream;
    for (const Chunk& c : chunks(png))
        if (c.type == "IDAT") stream += c.data;
    // Each filtered row is one filter-type byte plus rowBytes of samples: 64 RGB pixels give 1 +
    // 192 = 193 bytes a row.
    std::string raw((rowBytes + 1) * std::size_t(height), '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    // The joined IDAT data must form one zlib stream; libdeflate also checks its trailing
    // checksum.
    const auto result = libdeflate_zlib_decompress(d, stream.data(), stream.size(), raw.data(), raw.size(), &got);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
    // got confirms the stream held exactly the expected row bytes and no fewer.
    EXPECT_EQ(got, raw.size());
    return raw;
}

std::set<int> filtersUsed(const std::string& raw, std::size_t rowBytes, int height)
{
    std::set<int> used;
    // The filter type is the first byte of each row, at y * (rowBytes + 1).
    for (int y = 0; y < height; ++y) used.insert(std::uint8_t(raw[std::size_t(y) * (rowBytes + 1)]));
    return used;
}

// The canvas's rows, each handed out once.
class SurfaceRows final : public platform::RowSource {
public:
    explicit SurfaceRows(cairo_surface_t* s) : s_(s) {}
    int width() const override { return cairo_image_surface_get_width(s_); }
    int height() const override { return cairo_image_surface_get_height(s_); }
    bool hasAlpha() const override { return cairo_image_surface_get_format(s_) == CAIRO_FORMAT_ARGB32; }
    // Each call hands out the next row and advances y_, so the encoder must take rows once, top to
    // bottom; the status argument is never set.
    const std::uint32_t* nextRow(CodecStatus&) override { return platform::surfaceRow(s_, y_++); }

private:
    cairo_surface_t* s_;
    int y_ = 0;
};

std::string encodeInPieces(cairo_surface_t* canvas, std::size_t pieceBytes)
{
    test::ScratchDir dir;
    const std::string path = dir.file("out.png");
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    EXPECT_NE(file, nullptr);
    SurfaceRows rows(canvas);
    // Goes through the RowSource overload of encodePng with the given piece size, unlike encode,
    // which passes a surface.
    EXPECT_EQ(platform::encodePng(rows, file, pieceBytes), CodecStatus::Ok);
    std::fclose(file);
    return readFile(path);
}

}  // namespace

// Every row filter gives a file that decodes to the canvas exactly, whether the rows are
// compressed in one piece or in pieces joined into one stream: down to one row a piece, whose
// stream ends at any bit within a byte, and pieces of a few rows, whose blocks are several.
TEST(PngCodec, RowFiltersRoundTripExactlyInOnePieceOrMany)
{
    struct Case {
        int width, height;
        bool alpha;
    };
    // Shapes include a one-pixel-wide column, a single row and a large canvas, with and without
    // alpha.
    for (const Case& c : {Case{64, 40, false}, Case{64, 40, true}, Case{1, 11, false}, Case{1, 11, true},
                          Case{3, 1, true}, Case{333, 25, false}, Case{700, 300, true}}) {
        auto canvas = filterWorkout(c.width, c.height, c.alpha);
        const std::size_t rowBytes = std::size_t(c.width) * (c.alpha ? 4 : 3);
        const std::string whole = encode(canvas.get());
        const std::string raw = filteredRows(whole, rowBytes, c.height);
        // Only the wide cases are required to use all five filters.
        if (c.width >= 64 && c.height >= 5) {
            EXPECT_EQ(filtersUsed(raw, rowBytes, c.height), (std::set<int>{0, 1, 2, 3, 4}));
        }
        for (const std::size_t pieceBytes :
             {std::size_t{1}, 3 * rowBytes + 3, std::size_t{60000}, platform::kPngPieceBytes}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.alpha ? " alpha" : "") << ", pieces of "
                                            << pieceBytes);
            const std::string png =
                pieceBytes == platform::kPngPieceBytes ? whole : encodeInPieces(canvas.get(), pieceBytes);
            // The inflated rows must equal the one-piece file's, so piece size changes neither
            // filter choice nor row data.
            EXPECT_TRUE(filteredRows(png, rowBytes, c.height) == raw);
            Picture picture;
            ASSERT_EQ(decode(png, picture), CodecStatus::Ok);
            ASSERT_EQ(picture.width, c.width);
            ASSERT_EQ(picture.height, c.height);
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const std::uint32_t want = platform::surfaceRow(canvas.get(), y)[x];
                    const std::uint32_t got = platform::surfaceRow(picture.surface.get(), y)[x];
                    // Opaque pixels compare with the alpha byte forced on, since RGB24 leaves it
                    // unused; partly transparent ones compare after unpremultiplying.
                    if (!c.alpha || want >> 24 == 255) {
                        ASSERT_EQ(got | 0xFF000000u, want | 0xFF000000u) << x << "," << y;
                    } else {
                        ASSERT_EQ(platform::unpremultiply(got), platform::unpremultiply(want)) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(PngCodec, EncoderReportsWriteFailure)
{
    // Writes to /dev/full fail for lack of space, so encodePng must report IoError; the test is
    // skipped where the device is absent.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    auto canvas = pattern(300, 300, true);
    EXPECT_EQ(platform::encodePng(canvas.get(), full), CodecStatus::IoError);
    std::fclose(full);
}

// Known colours of PngSuite pictures, one or more per colour type and bit depth.
struct KnownPixel {
    const char* file;
    // Whether the decoded picture must report alpha, including files made transparent only by
    // tRNS.
    bool alpha;
    int x, y;
    Rgba8 colour;
};

TEST(PngCodec, EveryColourTypeAndDepthGivesItsColours)
{
    const auto dir = suite("pngsuite");
    if (dir.empty()) GTEST_SKIP() << "no image corpus";
    const KnownPixel table[] = {
        {"basn0g01", false, 0, 0, {255, 255, 255, 255}},  {"basn0g01", false, 31, 0, {0, 0, 0, 255}},
        {"basn0g02", false, 8, 0, {170, 170, 170, 255}},  {"basn0g02", false, 31, 0, {255, 255, 255, 255}},
        {"basn0g04", false, 4, 0, {17, 17, 17, 255}},     {"basn0g04", false, 31, 31, {238, 238, 238, 255}},
        {"basn0g08", false, 1, 0, {1, 1, 1, 255}},        {"basn0g16", false, 3, 0, {27, 27, 27, 255}},
        {"basn2c08", false, 31, 0, {255, 255, 224, 255}}, {"basn2c08", false, 15, 15, {255, 16, 255, 255}},
        {"basn2c16", false, 1, 0, {247, 255, 0, 255}},    {"basn2c16", false, 15, 15, {132, 132, 0, 255}},
        {"basn3p01", false, 0, 0, {238, 255, 34, 255}},   {"basn3p01", false, 4, 0, {34, 102, 255, 255}},
        {"basn3p02", false, 0, 0, {0, 0, 255, 255}},      {"basn3p04", false, 31, 31, {255, 0, 187, 255}},
        {"basn3p08", false, 0, 0, {1, 0, 0, 255}},        {"basn3p08", false, 31, 31, {255, 254, 255, 255}},
        {"basn4a08", true, 0, 0, {0, 0, 0, 0}},           {"basn4a08", true, 31, 0, {255, 255, 255, 255}},
        {"basn4a08", true, 16, 16, {123, 123, 123, 131}}, {"basn4a16", true, 8, 4, {89, 89, 89, 66}},
        {"basn6a08", true, 31, 31, {0, 32, 255, 255}},    {"basn6a08", true, 16, 16, {4, 255, 0, 131}},
        {"basn6a08", true, 0, 31, {0, 0, 0, 0}},          {"basn6a16", true, 5, 4, {244, 255, 0, 66}},
        // tRNS: one colour (or palette entries) becomes transparent, the rest stays opaque.
        {"tbbn3p08", true, 0, 0, {0, 0, 0, 0}},           {"tbbn3p08", true, 16, 16, {158, 158, 158, 255}},
        {"tbwn0g16", true, 0, 0, {0, 0, 0, 0}},           {"tbwn0g16", true, 16, 16, {158, 158, 158, 255}},
        {"tbrn2c08", true, 0, 0, {0, 0, 0, 0}},           {"tbbn2c16", true, 16, 16, {158, 158, 158, 255}},
        {"tp0n2c08", false, 0, 0, {127, 127, 127, 255}},
    };
    for (const KnownPixel& k : table) {
        SCOPED_TRACE(k.file);
        Picture picture;
        ASSERT_EQ(decode(readFile(dir / (std::string(k.file) + ".png")), picture), CodecStatus::Ok);
        EXPECT_EQ(picture.hasAlpha, k.alpha);
        // Partial alpha loses colour precision in the premultiplied surface.
        const int tolerance = (k.colour.a == 0 || k.colour.a == 255) ? 0 : 255 / k.colour.a + 1;
        const Rgba8 got = test::pixelAt(picture.surface.get(), k.x, k.y);
        EXPECT_TRUE(test::near(got, k.colour, tolerance)) << got << " at " << k.x << "," << k.y;
        EXPECT_EQ(got.a, k.colour.a);
    }
}

TEST(PngCodec, InterlacedFilesEqualTheirNonInterlacedTwins)
{
    const auto dir = suite("pngsuite");
    if (dir.empty()) GTEST_SKIP() << "no image corpus";
    int pairs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // basiXXXX / sNNiXXXX pair with basnXXXX / sNNnXXXX.
        const std::size_t flag = name.starts_with("basi") ? 3 : (name.starts_with("s") && name[3] == 'i') ? 3 : 0;
        if (flag == 0 || !name.ends_with(".png")) continue;
        std::string twin = name;
        // The non-interlaced twin has 'n' in that same place.
        twin[flag] = 'n';
        SCOPED_TRACE(name);
        Picture interlaced, plain;
        ASSERT_EQ(decode(readFile(entry.path()), interlaced), CodecStatus::Ok);
        ASSERT_EQ(decode(readFile(dir / twin), plain), CodecStatus::Ok);
        EXPECT_TRUE(samePixels(interlaced, plain));
        ++pairs;
    }
    // A fixed pair count makes a missing or extra corpus file fail the test instead of quietly
    // changing what it covers.
    EXPECT_EQ(pairs, 15 + 18);
}

// Files holding the same pixels through different zlib levels, IDAT splits, ancillary chunks and
// gamma chunks decode alike: in particular no gamma correction is applied.
TEST(PngCodec, EncodingVariantsOfOnePictureDecodeAlike)
{
    const auto dir = test::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no image corpus";
    const std::vector<std::vector<std::string>> groups = {
        {"pngsuite/basn2c16", "pngsuite/z00n2c08", "pngsuite/z03n2c08", "pngsuite/z06n2c08", "pngsuite/z09n2c08",
         "pngsuite/oi1n2c16", "pngsuite/oi9n2c16", "pngsuite/ps2n2c16"},
        {"pngsuite/basn0g16", "pngsuite/oi1n0g16", "pngsuite/oi2n0g16", "pngsuite/oi4n0g16", "pngsuite/oi9n0g16"},
        {"pngsuite/cm0n0g04", "pngsuite/cm7n0g04", "pngsuite/ct1n0g04", "pngsuite/ctzn0g04"},
        {"libpng-testpngs/rgb-8", "libpng-testpngs/rgb-8-1.8", "libpng-testpngs/rgb-8-linear",
         "libpng-testpngs/rgb-8-sRGB"},
        {"libpng-testpngs/gray-16", "libpng-testpngs/gray-16-1.8", "libpng-testpngs/gray-16-linear",
         "libpng-testpngs/gray-16-sRGB"},
        {"libpng-testpngs/rgb-alpha-16", "libpng-testpngs/rgb-alpha-16-1.8", "libpng-testpngs/rgb-alpha-16-linear",
         "libpng-testpngs/rgb-alpha-16-sRGB"},
        {"libpng-testpngs/gray-8-tRNS", "libpng-testpngs/gray-8-1.8-tRNS", "libpng-testpngs/gray-8-linear-tRNS"},
        {"libpng-testpngs/palette-1", "libpng-testpngs/palette-1-1.8", "libpng-testpngs/palette-1-linear"},
    };
    // Every file in a group is compared with the group's first.
    for (const auto& group : groups) {
        Picture first;
        ASSERT_EQ(decode(readFile(dir / (group[0] + ".png")), first), CodecStatus::Ok) << group[0];
        for (std::size_t i = 1; i < group.size(); ++i) {
            Picture other;
            ASSERT_EQ(decode(readFile(dir / (group[i] + ".png")), other), CodecStatus::Ok) << group[i];
            EXPECT_TRUE(samePixels(first, other)) << group[i] << " differs from " << group[0];
        }
    }
}

TEST(PngCodec, SixteenBitSamplesAreScaledWithRounding)
{
    // One 16-bit RGB pixel: 0x8080 scales to 128, 0x807F to 128 (rounded), 0x00FF to 1, not 0.
    const std::string ihdr = putBe32(1) + putBe32(1) + std::string("\x10\x02\x00\x00\x00", 5);
    // One row: a filter-type byte, then three 16-bit samples in six bytes.
    const std::string raw("\x00\x80\x80\x80\x7F\x00\xFF", 7);
    // A stored deflate block: no compressor needed.
    std::string zlib("\x78\x01\x01\x07\x00\xF8\xFF", 7);
    zlib += raw;
    // Adler-32 of the raw bytes, the checksum that closes a zlib stream: s1 sums bytes from 1, s2
    // sums the running s1, both modulo 65521, stored big-endian with s2 in the high half.
    std::uint32_t s1 = 1, s2 = 0;
    for (unsigned char c : raw) {
        s1 = (s1 + c) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    zlib += putBe32((s2 << 16) | s1);
    Picture picture;
    ASSERT_EQ(decode(kSignature + chunk("IHDR", ihdr) + chunk("IDAT", zlib) + chunk("IEND", ""), picture),
              CodecStatus::Ok);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 0, 0), (Rgba8{128, 128, 1, 255}));
}

TEST(PngCodec, OversizedDeclarationsFailFastAsTooLarge)
{
    struct Case {
        std::uint32_t width, height;
    };
    // Each declared size must come back as TooLarge, not Corrupt, even though the IDAT holds only
    // 300 zero bytes.
    for (const Case c : {Case{100000, 100000}, Case{40000, 1}, Case{1, 40000}, Case{30000, 30000}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string ihdr = putBe32(c.width) + putBe32(c.height) + std::string("\x08\x02\x00\x00\x00", 5);
        const std::string png =
            kSignature + chunk("IHDR", ihdr) + chunk("IDAT", std::string(300, '\0')) + chunk("IEND", "");
        const auto start = std::chrono::steady_clock::now();
        Picture picture;
        EXPECT_EQ(decode(png, picture), CodecStatus::TooLarge);
        // Under 100 ms, so the size check must come before any work proportional to the declared
        // pixel count.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        // No surface may be left behind on failure.
        EXPECT_FALSE(picture.surface);
    }
}

TEST(PngCodec, TruncatedOrDamagedFilesFailAsCorrupt)
{
    auto canvas = pattern(64, 64, true);
    const std::string png = encode(canvas.get());
    const std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);

    // Offsets: 20 is 4 bytes into IHDR's data (8 signature + 4 length + 4 type); idat - 4 is the
    // start of the IDAT length field; the last 12 bytes are the whole IEND chunk; the last byte
    // ends IEND's CRC.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"cut inside IHDR", png.substr(0, 20)},
        {"cut before IDAT", png.substr(0, idat - 4)},
        {"cut inside IDAT", png.substr(0, idat + 200)},
        {"cut before IEND", png.substr(0, png.size() - 12)},
        {"cut inside IEND's CRC", png.substr(0, png.size() - 1)},
    };
    std::string flipped = png;
    // A bit flipped 100 bytes after the IDAT type leaves that chunk's CRC no longer matching.
    flipped[idat + 100] ^= 0x10;
    cases.emplace_back("IDAT byte changed (CRC mismatch)", flipped);
    std::string badHeader = png;
    // Byte 19 is the last byte of the IHDR width, which occupies bytes 16 to 19.
    badHeader[16 + 3] ^= 0x01;
    cases.emplace_back("IHDR byte changed (CRC mismatch)", badHeader);

    for (const auto& [what, bytes] : cases) {
        Picture picture;
        EXPECT_EQ(decode(bytes, picture), CodecStatus::Corrupt) << what;
        EXPECT_FALSE(picture.surface) << what;
    }
    Picture picture;
    // Input without the PNG signature is Unsupported rather than Corrupt.
    EXPECT_EQ(decode("GIF89a not a png", picture), CodecStatus::Unsupported);
}

TEST(PngCodec, AnimatedPngGivesItsDefaultImage)
{
    auto red = test::solidSurface(8, 8, false, {255, 0, 0, 255});
    auto blue = test::solidSurface(8, 8, false, {0, 0, 255, 255});
    const auto first = chunks(encode(red.get()));
    const auto second = chunks(encode(blue.get()));
    // Encoded solids have exactly IHDR, IDAT and IEND, so index 1 is the IDAT.
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    // Size, offset, delay 1/100 s, no disposal, no blending.
    const std::string frameControl =
        putBe32(8) + putBe32(8) + putBe32(0) + putBe32(0) + std::string("\0\1\0\x64\0\0", 6);
    // A hand-built APNG: acTL announcing two frames, fcTL number 0 before the IDAT so the default
    // image is frame one, then fcTL 1 and an fdAT numbered 2 carrying the blue picture's
    // compressed data.
    const std::vector<Chunk> apng = {
        first[0],
        {"acTL", putBe32(2) + putBe32(0)},
        {"fcTL", putBe32(0) + frameControl},
        first[1],
        {"fcTL", putBe32(1) + frameControl},
        {"fdAT", putBe32(2) + second[1].data},
        first[2],
    };
    Picture picture;
    ASSERT_EQ(decode(assemble(apng), picture), CodecStatus::Ok);
    // Red at the centre shows the decoder used the IDAT and not the fdAT.
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 4, 4), (Rgba8{255, 0, 0, 255}));
}

// Every file of both PNG suites: valid ones decode to the size in their IHDR, the deliberately
// broken ones fail with a status.
TEST(PngCodec, CorporaDecodeOrFailCleanly)
{
    const auto dir = test::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no image corpus";
    // libpng's "crashers" whose pixel data is intact: the broken part is an ancillary chunk,
    // which this decoder skips without reading.
    const std::set<std::string> decodableCrashers = {"empty_ancillary_chunks.png"};
    int decoded = 0, refused = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string folder = entry.path().parent_path().filename().string();
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".png")) continue;
        // Only files under pngsuite or libpng-testpngs count; other corpus folders are skipped.
        const bool pngSuite = entry.path().string().find("/pngsuite/") != std::string::npos;
        const bool libpngSuite = entry.path().string().find("/libpng-testpngs/") != std::string::npos;
        if (!pngSuite && !libpngSuite) continue;
        SCOPED_TRACE(entry.path().string());
        const std::string bytes = readFile(entry.path());
        // PngSuite files whose names start with x must be refused, as must everything in libpng's
        // crashers folder except the listed file.
        const bool invalid = (pngSuite && name.starts_with("x")) ||
                             (folder == "crashers" && !decodableCrashers.contains(name));
        Picture picture;
        const CodecStatus status = decode(bytes, picture);
        if (invalid) {
            EXPECT_TRUE(status == CodecStatus::Corrupt || status == CodecStatus::Unsupported) << int(status);
            EXPECT_FALSE(picture.surface);
            ++refused;
            continue;
        }
        // badpal/ files use palette indices beyond their PLTE: drawn black, as libpng expands them.
        ASSERT_EQ(status, CodecStatus::Ok);
        // IHDR width and height sit at offsets 16 and 20: 8 signature bytes, then IHDR's 4-byte
        // length and 4-byte type.
        EXPECT_EQ(std::uint32_t(picture.width), be32(bytes, 16));
        EXPECT_EQ(std::uint32_t(picture.height), be32(bytes, 20));
        ++decoded;
    }
    // Fixed totals make an added or missing corpus file fail the test.
    EXPECT_EQ(decoded, 161 + 116 + 1);
    EXPECT_EQ(refused, 14 + 22);
}

// Reading from the file as it decodes (across several refills of its window) gives what decoding
// the whole file from memory gives, status and pixels, for whole, cut and damaged files alike.
TEST(PngCodec, ReadingFromTheFileGivesWhatReadingFromMemoryGives)
{
    // Random colour and alpha barely compress, which keeps the file large enough to span several
    // reads.
    auto noise = platform::createSurface(300, 300, true);
    std::uint32_t seed = 99;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            seed = seed * 1664525u + 1013904223u;
            platform::surfaceRow(noise.get(), y)[x] = platform::premultiply(seed >> 24, seed >> 16 & 0xFF, seed >> 8 & 0xFF, seed & 0xFF);
        }
    cairo_surface_mark_dirty(noise.get());
    const std::string whole = encode(noise.get());
    // 3 << 16 is 196608 bytes.
    ASSERT_GT(whole.size(), std::size_t{3} << 16);  // several windows

    std::vector<std::pair<std::string, std::string>> files;
    // Cuts: empty, inside and right after the signature, inside IHDR's CRC (IHDR spans bytes 8 to
    // 32), on each side of 65536, mid-file, without IEND, and whole.
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{30}, std::size_t{65536},
                            std::size_t{65537}, whole.size() / 2, whole.size() - 12, whole.size()})
        files.emplace_back("cut at " + std::to_string(cut), whole.substr(0, cut));
    std::string damaged = whole;
    // One flipped byte a third of the way in; decoding from memory decides what status this must
    // give.
    damaged[whole.size() / 3] ^= 0x55;
    files.emplace_back("damaged", damaged);
    if (const auto dir = suite("pngsuite"); !dir.empty() && std::filesystem::exists(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".png") files.emplace_back(entry.path().filename(), readFile(entry.path()));

    test::ScratchDir scratch;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = scratch.file("in.png");
        // The same bytes are written to disk so loadPicture can read them through the file.
        ASSERT_TRUE(platform::writeFileAtomically(path, bytes));
        Picture fromMemory, fromFile;
        // Decoding from memory defines the expected status; loadPicture on the written file must
        // match it and give the same pixels whenever a surface comes out.
        const CodecStatus expected = decode(bytes, fromMemory);
        EXPECT_EQ(platform::loadPicture(path, {}, fromFile), expected);
        EXPECT_EQ(bool(fromFile.surface), bool(fromMemory.surface));
        if (fromMemory.surface) {
            EXPECT_TRUE(samePixels(fromFile, fromMemory));
        }
    }
}
