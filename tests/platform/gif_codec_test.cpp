#include "platform/codecs.h"
#include "platform/file_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

using namespace pixavo;
using platform::CodecStatus;
using platform::Picture;
using platform::Rgba8;

namespace {

std::string readFile(const std::filesystem::path& path)
{
    const auto bytes = platform::readWholeFile(path.string());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

CodecStatus decode(const std::string& bytes, Picture& out)
{
    out = Picture{};
    return platform::decodeGif(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), {}, out);
}

std::string encode(cairo_surface_t* canvas)
{
    test::ScratchDir dir;
    const std::string path = dir.file("out.gif");
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(platform::encodeGif(canvas, file), CodecStatus::Ok);
    std::fclose(file);
    return readFile(path);
}

std::string le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// An image's data as a file holds it: the minimum code size, then the LZW bytes in sub-blocks of
// at most 255 bytes, then the terminator.
std::string imageData(int minimumCodeSize, const std::string& lzw)
{
    std::string out(1, char(minimumCodeSize));
    for (std::size_t at = 0; at < lzw.size(); at += 255) {
        const std::string block = lzw.substr(at, 255);
        out += char(block.size());
        out += block;
    }
    return out + '\0';
}

// LZW data that codes every index as a literal, with a clear code often enough that the code
// width never grows: simple, and valid for any decoder. Minimum code size 8.
std::string literalLzw(const std::vector<std::uint8_t>& indices, bool endCode = true)
{
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t code) {
        bits |= code << count;
        count += 9;
        while (count >= 8) {
            bytes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 100 == 0) put(256);
        put(indices[i]);
    }
    if (endCode) put(257);
    if (count > 0) bytes += char(bits & 0xFF);
    return imageData(8, bytes);
}

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<Rgba8> localMap;
    std::vector<std::uint8_t> indices;  // in data order
    bool endCode = true;
};

std::string colourTable(const std::vector<Rgba8>& colours)
{
    std::string out;
    for (const Rgba8& c : colours) out += {char(c.r), char(c.g), char(c.b)};
    return out;
}

int tableBits(std::size_t n)
{
    int bits = 1;
    while ((std::size_t(1) << bits) < n) ++bits;
    return bits;
}

// A GIF89a with a global map (padded to a power of two), an optional transparent index and frames.
std::string makeGif(int width, int height, const std::vector<Rgba8>& globalMap, const std::vector<Frame>& frames,
                    int transparent = -1)
{
    std::string out = "GIF89a" + le16(width) + le16(height);
    if (globalMap.empty()) {
        out += std::string("\0\0\0", 3);
    } else {
        const int bits = tableBits(globalMap.size());
        out += char(0x80 | 0x70 | (bits - 1));
        out += std::string("\0\0", 2);
        auto padded = globalMap;
        padded.resize(std::size_t(1) << bits, Rgba8{0, 0, 0, 255});
        out += colourTable(padded);
    }
    for (const Frame& f : frames) {
        if (transparent >= 0) out += std::string("\x21\xF9\x04\x01\x00\x00", 6) + char(transparent) + '\0';
        out += ',' + le16(f.left) + le16(f.top) + le16(f.width) + le16(f.height);
        char flags = f.interlaced ? 0x40 : 0;
        if (!f.localMap.empty()) flags = char(flags | 0x80 | (tableBits(f.localMap.size()) - 1));
        out += flags;
        if (!f.localMap.empty()) {
            auto padded = f.localMap;
            padded.resize(std::size_t(1) << tableBits(f.localMap.size()), Rgba8{0, 0, 0, 255});
            out += colourTable(padded);
        }
        out += literalLzw(f.indices, f.endCode);
    }
    return out + ';';
}

const Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
const Rgba8 kClear{0, 0, 0, 0};

// The records of a GIF: extension labels (as ints) and 0x2C per image.
struct Layout {
    std::string version;
    int globalMapSize = 0;
    std::vector<int> records;
    std::vector<int> transparentIndex;  // from each graphic control extension
};

Layout layoutOf(const std::string& gif)
{
    Layout layout;
    layout.version = gif.substr(0, 6);
    std::size_t at = 13;
    const std::uint8_t flags = std::uint8_t(gif[10]);
    if (flags & 0x80) {
        layout.globalMapSize = 1 << ((flags & 7) + 1);
        at += std::size_t(3 * layout.globalMapSize);
    }
    auto skipBlocks = [&] {
        while (at < gif.size() && gif[at] != 0) at += std::size_t(std::uint8_t(gif[at])) + 1;
        ++at;
    };
    while (at < gif.size() && gif[at] != ';') {
        if (gif[at] == '!') {
            const int label = std::uint8_t(gif[at + 1]);
            layout.records.push_back(label);
            if (label == 0xF9) layout.transparentIndex.push_back(gif[at + 3] & 1 ? std::uint8_t(gif[at + 6]) : -1);
            at += 2;
            skipBlocks();
        } else if (gif[at] == ',') {
            layout.records.push_back(',');
            const std::uint8_t imageFlags = std::uint8_t(gif[at + 9]);
            at += 10;
            if (imageFlags & 0x80) at += std::size_t(3 * (1 << ((imageFlags & 7) + 1)));
            ++at;  // minimum code size
            skipBlocks();
        } else {
            ADD_FAILURE() << "unexpected byte at " << at;
            break;
        }
    }
    return layout;
}

platform::SurfacePtr gradient(int width, int height, bool alpha)
{
    auto surface = platform::createSurface(width, height, alpha);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = platform::surfaceRow(surface.get(), y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t r = x * 255 / width, g = y * 255 / height, b = (x + y) * 127 / (width + height);
            const std::uint32_t a = alpha ? std::uint32_t((x * 13 + y * 7) % 256) : 255;
            row[x] = platform::premultiply(r, g, b, a);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace

TEST(GifCodec, FewColourCanvasRoundTripsWithItsPalette)
{
    const Rgba8 colours[] = {kRed, kGreen, kBlue, kWhite, {10, 20, 30, 255}, {200, 100, 50, 255}};
    auto canvas = platform::createSurface(30, 20, false);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const Rgba8 c = colours[(x / 5 + y / 4) % 6];
            platform::surfaceRow(canvas.get(), y)[x] = 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b;
        }
    cairo_surface_mark_dirty(canvas.get());
    const std::string gif = encode(canvas.get());

    const Layout layout = layoutOf(gif);
    EXPECT_EQ(layout.version, "GIF89a");
    EXPECT_EQ(layout.records, std::vector<int>{','});  // one image, no extension
    EXPECT_EQ(layout.globalMapSize, 8);

    Picture picture;
    ASSERT_EQ(decode(gif, picture), CodecStatus::Ok);
    EXPECT_FALSE(picture.hasAlpha);
    EXPECT_EQ(picture.format, platform::RawFormat::Gif);
    ASSERT_EQ(picture.width, 30);
    ASSERT_EQ(picture.height, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_TRUE(test::near(test::pixelAt(picture.surface.get(), x, y), test::pixelAt(canvas.get(), x, y), 2))
                << x << "," << y;
}

TEST(GifCodec, SmoothPictureStaysCloseAfterQuantising)
{
    auto canvas = gradient(160, 120, false);
    Picture picture;
    ASSERT_EQ(decode(encode(canvas.get()), picture), CodecStatus::Ok);
    long total = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const Rgba8 a = test::pixelAt(picture.surface.get(), x, y), b = test::pixelAt(canvas.get(), x, y);
            ASSERT_TRUE(test::near(a, b, 24)) << a << " vs " << b << " at " << x << "," << y;
            total += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    EXPECT_LT(double(total) / (160 * 120 * 3), 6.0);
}

TEST(GifCodec, AlphaIsCutAtHalfOntoOneTransparentIndex)
{
    auto canvas = gradient(64, 48, true);
    const std::string gif = encode(canvas.get());
    const Layout layout = layoutOf(gif);
    EXPECT_EQ(layout.records, (std::vector<int>{0xF9, ','}));
    ASSERT_EQ(layout.transparentIndex.size(), 1u);
    EXPECT_GE(layout.transparentIndex[0], 0);

    Picture picture;
    ASSERT_EQ(decode(gif, picture), CodecStatus::Ok);
    EXPECT_TRUE(picture.hasAlpha);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgba8 want = test::pixelAt(canvas.get(), x, y), got = test::pixelAt(picture.surface.get(), x, y);
            if (want.a < 128) {
                ASSERT_EQ(got.a, 0) << x << "," << y;
            } else {
                ASSERT_EQ(got.a, 255) << x << "," << y;
                ASSERT_TRUE(test::near(got, {want.r, want.g, want.b, 255}, 24)) << got << " vs " << want;
            }
        }

    // Alpha that stays at or above half needs no transparent index at all.
    auto opaqueEnough = test::solidSurface(8, 8, true, {40, 80, 120, 128});
    const std::string solid = encode(opaqueEnough.get());
    EXPECT_EQ(layoutOf(solid).records, std::vector<int>{','});
    ASSERT_EQ(decode(solid, picture), CodecStatus::Ok);
    EXPECT_FALSE(picture.hasAlpha);
}

TEST(GifCodec, LargePicturesLearnThePaletteFromASampleButKeepRareTransparentPixels)
{
    // Big enough that the palette comes from a sample of the pixels; the three transparent
    // pixels are not on the sample grid.
    auto canvas = gradient(1201, 901, false);
    auto withHoles = platform::createSurface(1201, 901, true);
    for (int y = 0; y < 901; ++y)
        for (int x = 0; x < 1201; ++x)
            platform::surfaceRow(withHoles.get(), y)[x] = platform::surfaceRow(canvas.get(), y)[x] | 0xFF000000u;
    const std::pair<int, int> holes[] = {{1, 1}, {601, 451}, {1199, 899}};
    for (auto [x, y] : holes) platform::surfaceRow(withHoles.get(), y)[x] = 0;
    cairo_surface_mark_dirty(withHoles.get());

    Picture picture;
    ASSERT_EQ(decode(encode(withHoles.get()), picture), CodecStatus::Ok);
    for (auto [x, y] : holes) EXPECT_EQ(test::pixelAt(picture.surface.get(), x, y).a, 0) << x << "," << y;
    long total = 0;
    for (int y = 0; y < 901; y += 7)
        for (int x = 0; x < 1201; x += 7) {
            const Rgba8 a = test::pixelAt(picture.surface.get(), x, y), b = test::pixelAt(withHoles.get(), x, y);
            if (b.a == 0) continue;
            ASSERT_EQ(a.a, 255);
            total += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    EXPECT_LT(double(total) / ((901 / 7 + 1) * (1201 / 7 + 1) * 3), 6.0);
}

TEST(GifCodec, DitheringKeepsTheAverageOfColoursThePaletteLacks)
{
    // Far more colours than a palette holds: each pixel lands on a nearby entry, and the error
    // diffusion makes every small block average out to the original. The outermost blocks are
    // left out: the palette's extremes lie a little inside the picture's, and no mix of entries
    // reaches beyond them.
    const int w = 256, h = 192;
    auto canvas = platform::createSurface(w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            platform::surfaceRow(canvas.get(), y)[x] =
                platform::premultiply(std::uint32_t(x), std::uint32_t(y + 40), std::uint32_t((x + y) / 3 + 60), 255);
    cairo_surface_mark_dirty(canvas.get());
    Picture picture;
    ASSERT_EQ(decode(encode(canvas.get()), picture), CodecStatus::Ok);
    double worst = 0;
    for (int by = 16; by < h - 16; by += 8)
        for (int bx = 16; bx < w - 16; bx += 8) {
            int sum[3] = {}, want[3] = {};
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const Rgba8 a = test::pixelAt(picture.surface.get(), x, y), b = test::pixelAt(canvas.get(), x, y);
                    sum[0] += a.r, sum[1] += a.g, sum[2] += a.b;
                    want[0] += b.r, want[1] += b.g, want[2] += b.b;
                }
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(sum[k] - want[k]) / 64.0);
        }
    EXPECT_LT(worst, 1.25);
}

TEST(GifCodec, OpaquePixelsTheSampleMissesStillGetAnOpaqueColour)
{
    // A transparent picture large enough to be sampled, with a few opaque pixels between the
    // sample's rows and columns.
    const int w = 1201, h = 901;
    auto canvas = platform::createSurface(w, h, true);
    const std::pair<int, int> dots[] = {{1, 1}, {601, 451}, {1199, 899}};
    for (auto [x, y] : dots) platform::surfaceRow(canvas.get(), y)[x] = platform::premultiply(200, 30, 40, 255);
    cairo_surface_mark_dirty(canvas.get());
    Picture picture;
    ASSERT_EQ(decode(encode(canvas.get()), picture), CodecStatus::Ok);
    for (auto [x, y] : dots)
        EXPECT_EQ(test::pixelAt(picture.surface.get(), x, y), (Rgba8{200, 30, 40, 255})) << x << "," << y;
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 0, 0).a, 0);
}

TEST(GifCodec, NoiseOfPaletteColoursAndHolesComesBackPixelForPixel)
{
    // Up to 216 colours far apart, so each keeps its own palette entry and no pixel needs
    // dithering, plus scattered transparent pixels: every decoded pixel shows whether its index
    // survived compression. Odd widths end rows in the middle of bytes and of LZW strings, and
    // the larger pictures fill the code table several times.
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 1}, {1, 7}, {257, 31}, {333, 211}};
    std::uint32_t random = 99;
    for (const bool holes : {false, true}) {
        for (auto [w, h] : sizes) {
            auto canvas = platform::createSurface(w, h, holes);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    random = random * 1103515245u + 12345u;
                    const std::uint32_t cell = (random >> 16) % 240;
                    platform::surfaceRow(canvas.get(), y)[x] =
                        holes && (cell >= 216 || (x + y) == 0)
                            ? 0
                            : platform::premultiply(cell % 6 * 51, cell / 6 % 6 * 51, cell / 36 * 51, 255);
                }
            cairo_surface_mark_dirty(canvas.get());
            const std::string gif = encode(canvas.get());
            EXPECT_EQ(layoutOf(gif).transparentIndex.size(), holes ? 1u : 0u) << w << "x" << h;

            Picture picture;
            ASSERT_EQ(decode(gif, picture), CodecStatus::Ok) << w << "x" << h;
            ASSERT_EQ(picture.width, w);
            ASSERT_EQ(picture.height, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_TRUE(test::near(test::pixelAt(picture.surface.get(), x, y),
                                           test::pixelAt(canvas.get(), x, y), 2))
                        << w << "x" << h << (holes ? " with holes" : "") << " at " << x << "," << y;
        }
    }
}

TEST(GifCodec, EncoderReportsWriteFailure)
{
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    auto canvas = gradient(200, 200, false);
    EXPECT_EQ(platform::encodeGif(canvas.get(), full), CodecStatus::IoError);
    std::fclose(full);
}

TEST(GifCodec, FirstFrameOfAnAnimationOnly)
{
    Frame first{0, 0, 2, 2, false, {}, {0, 1, 1, 0}};
    Frame second{0, 0, 2, 2, false, {}, {2, 2, 2, 2}};
    Picture picture;
    ASSERT_EQ(decode(makeGif(2, 2, {kRed, kGreen, kBlue}, {first, second}), picture), CodecStatus::Ok);
    EXPECT_FALSE(picture.hasAlpha);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 0, 0), kRed);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 1, 0), kGreen);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 0, 1), kGreen);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 1, 1), kRed);
}

TEST(GifCodec, TransparentIndexAndLocalMap)
{
    // The local map wins over the global one; index 1 of it is transparent.
    Frame frame{0, 0, 3, 1, false, {kBlue, kWhite, kGreen}, {0, 1, 2}};
    Picture picture;
    ASSERT_EQ(decode(makeGif(3, 1, {kRed, kRed}, {frame}, 1), picture), CodecStatus::Ok);
    EXPECT_TRUE(picture.hasAlpha);
    EXPECT_EQ(cairo_image_surface_get_format(picture.surface.get()), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 0, 0), kBlue);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 1, 0), kClear);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 2, 0), kGreen);
}

TEST(GifCodec, InterlacedRowsLandInTheirPlaces)
{
    // Ten rows, row y coloured with index y; data order is 0,8 | 4 | 2,6 | 1,3,5,7,9.
    const std::vector<std::uint8_t> order = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    std::vector<Rgba8> map;
    for (int i = 0; i < 10; ++i) map.push_back({std::uint8_t(i * 20), std::uint8_t(255 - i * 20), 7, 255});
    Frame frame{0, 0, 2, 10, true, {}, {}};
    for (std::uint8_t row : order) frame.indices.insert(frame.indices.end(), {row, row});
    Picture picture;
    ASSERT_EQ(decode(makeGif(2, 10, map, {frame}), picture), CodecStatus::Ok);
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(test::pixelAt(picture.surface.get(), 0, y), map[y]) << y;
        EXPECT_EQ(test::pixelAt(picture.surface.get(), 1, y), map[y]) << y;
    }
}

TEST(GifCodec, FrameIsDrawnAtItsOffsetClippedToTheScreen)
{
    // A 3x3 frame at (2,1) on a 4x3 screen: its last column and row fall outside.
    Frame frame{2, 1, 3, 3, false, {}, {0, 1, 2, 1, 2, 0, 2, 0, 1}};
    Picture picture;
    ASSERT_EQ(decode(makeGif(4, 3, {kRed, kGreen, kBlue}, {frame}), picture), CodecStatus::Ok);
    EXPECT_TRUE(picture.hasAlpha);
    ASSERT_EQ(picture.width, 4);
    ASSERT_EQ(picture.height, 3);
    const Rgba8 want[3][4] = {{kClear, kClear, kClear, kClear},
                              {kClear, kClear, kRed, kGreen},
                              {kClear, kClear, kGreen, kBlue}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(test::pixelAt(picture.surface.get(), x, y), want[y][x]) << x << "," << y;

    // No logical screen: the frame's own size is the picture.
    ASSERT_EQ(decode(makeGif(0, 0, {kRed, kGreen, kBlue}, {frame}), picture), CodecStatus::Ok);
    EXPECT_EQ(picture.width, 3);
    EXPECT_EQ(picture.height, 3);
    EXPECT_FALSE(picture.hasAlpha);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 2, 2), kGreen);
}

TEST(GifCodec, ShortImageDataKeepsThePixelsDecodedSoFar)
{
    const std::vector<std::uint8_t> five(5, 1);
    const std::vector<Rgba8> map = {kRed, kGreen};
    struct Case {
        const char* what;
        std::string gif;
        bool interlaced;
    };
    const Case cases[] = {
        {"end code after five pixels", makeGif(4, 3, map, {Frame{0, 0, 4, 3, false, {}, five}}), false},
        {"data stops after five pixels", makeGif(4, 3, map, {Frame{0, 0, 4, 3, false, {}, five, false}}), false},
        {"interlaced, end code after five pixels", makeGif(4, 3, map, {Frame{0, 0, 4, 3, true, {}, five}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture picture;
        ASSERT_EQ(decode(c.gif, picture), CodecStatus::Ok);
        EXPECT_TRUE(picture.hasAlpha);
        // Data order: rows 0 and 1 (interlaced: 0 and 2), the fifth pixel starting the second.
        const int second = c.interlaced ? 2 : 1;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool decoded = y == 0 || (y == second && x == 0);
                EXPECT_EQ(test::pixelAt(picture.surface.get(), x, y), decoded ? kGreen : kClear) << x << "," << y;
            }
    }

    Picture picture;
    EXPECT_EQ(decode(makeGif(4, 3, map, {Frame{0, 0, 4, 3, false, {}, {}}}), picture), CodecStatus::Corrupt);
}

TEST(GifCodec, FileCutInsideTheImageKeepsItsCompleteSubBlocks)
{
    const std::string gif =
        makeGif(10, 40, {kRed, kGreen}, {Frame{0, 0, 10, 40, false, {}, std::vector<std::uint8_t>(400, 1)}});
    const std::size_t firstBlock = gif.find(',') + 11;  // after the descriptor and the code size
    ASSERT_EQ(std::uint8_t(gif[firstBlock]), 255);
    Picture picture;
    // The first 255-byte sub-block holds 226 codes: three clears and 223 pixels.
    ASSERT_EQ(decode(gif.substr(0, firstBlock + 1 + 255), picture), CodecStatus::Ok);
    EXPECT_TRUE(picture.hasAlpha);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(test::pixelAt(picture.surface.get(), i % 10, i / 10), i < 223 ? kGreen : kClear) << i;

    // Cut inside the first sub-block: nothing decodes.
    EXPECT_EQ(decode(gif.substr(0, firstBlock + 100), picture), CodecStatus::Corrupt);
}

TEST(GifCodec, FileCutAfterItsLastPixelStillDecodesWhole)
{
    const std::string gif =
        makeGif(4, 3, {kRed, kGreen}, {Frame{0, 0, 4, 3, false, {}, std::vector<std::uint8_t>(12, 1)}});
    // Without the block terminator and trailer.
    Picture picture;
    ASSERT_EQ(decode(gif.substr(0, gif.size() - 2), picture), CodecStatus::Ok);
    EXPECT_FALSE(picture.hasAlpha);
    EXPECT_EQ(test::pixelAt(picture.surface.get(), 3, 2), kGreen);
}

namespace {

// LZW data for `pixels` pixels of index 0, at about the best ratio LZW allows: after a clear, each
// code is the table entry being defined, one pixel longer than the last, up to the full table;
// then the longest entry again and again (no clear), and one code for the rest. The code width
// follows giflib's reader. Minimum code size 2.
std::string longestStringsLzw(long pixels)
{
    const int clear = 4, end = 5, firstFree = 6;
    std::string bytes;
    std::uint64_t bits = 0;
    int count = 0;
    int next = firstFree, width = 3;
    auto put = [&](int code) {
        bits |= std::uint64_t(code) << count;
        count += width;
        while (count >= 8) {
            bytes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
        if (next < 4097 && ++next > (1 << width) && width < 12) ++width;
    };
    put(clear);
    next = firstFree, width = 3;
    long done = 0;
    auto putString = [&](long length) {  // entry `length + 4` holds `length` pixels
        put(length == 1 ? 0 : int(length) + firstFree - 2);
        done += length;
    };
    for (long length = 1; length <= 4091 && done + length <= pixels; ++length) putString(length);
    while (pixels - done >= 4091) putString(4091);
    if (pixels > done) putString(pixels - done);
    put(end);
    if (count > 0) bytes += char(bits & 0xFF);
    return imageData(2, bytes);
}

}  // namespace

TEST(GifCodec, LargePictureIsKeptWhenItsDataCanHoldItAndRefusedWhenItCannot)
{
    // 8 megapixels, beyond what a cut-short file may still show, in about 5.7 kB: near LZW's
    // best ratio, which no ordinary encoder reaches.
    const int width = 4096, height = 2048;
    const std::string data = longestStringsLzw(long(width) * height);
    const std::string head = "GIF89a" + le16(width) + le16(height) + std::string("\x80\0\0", 3) +
                             colourTable({kBlue, kRed}) + ',' + le16(0) + le16(0) + le16(width) + le16(height) + '\0';
    Picture picture;
    ASSERT_EQ(decode(head + data + ';', picture), CodecStatus::Ok);
    EXPECT_FALSE(picture.hasAlpha);
    for (int y : {0, height / 2, height - 1})
        for (int x : {0, width / 3, width - 1}) EXPECT_EQ(test::pixelAt(picture.surface.get(), x, y), kBlue);

    // The same data cut to a third, or a frame that ends at once, cannot hold the picture at any
    // ratio: they fail instead of becoming a picture that is nearly all made up.
    const std::string cut = head + data.substr(0, data.size() / 3);
    const std::string endsAtOnce = head + std::string("\x02\x02\x44\x01\x00;", 6);
    for (const std::string& gif : {cut, endsAtOnce}) {
        EXPECT_EQ(decode(gif, picture), CodecStatus::Corrupt);
        EXPECT_FALSE(picture.surface);
    }
    // A small picture cut as short still keeps what arrived (the tests above).
    const std::string small = "GIF89a" + le16(64) + le16(64) + std::string("\x80\0\0", 3) + colourTable({kBlue, kRed}) +
                              ',' + le16(0) + le16(0) + le16(64) + le16(64) + '\0';
    EXPECT_EQ(decode(small + std::string("\x02\x02\x44\x01\x00;", 6), picture), CodecStatus::Ok);
}

TEST(GifCodec, BrokenFilesFailCleanly)
{
    const std::vector<Rgba8> map = {kRed, kGreen};
    const Frame frame{0, 0, 2, 2, false, {}, {0, 1, 1, 0}};
    const std::string good = makeGif(2, 2, map, {frame});
    struct Case {
        const char* what;
        std::string gif;
        CodecStatus status;
    };
    const Case cases[] = {
        {"index beyond the colour map", makeGif(2, 2, map, {Frame{0, 0, 2, 2, false, {}, {0, 1, 2, 0}}}),
         CodecStatus::Corrupt},
        {"no colour map at all", makeGif(2, 2, {}, {frame}), CodecStatus::Corrupt},
        {"cut in the screen descriptor", good.substr(0, 9), CodecStatus::Corrupt},
        {"cut before the first image", good.substr(0, 13 + 6), CodecStatus::Corrupt},
        {"no screen and no image", makeGif(0, 0, map, {}), CodecStatus::Corrupt},
        {"screen beyond the size limit", makeGif(40000, 2, map, {frame}), CodecStatus::TooLarge},
        {"not a GIF", "\x89PNG\r\n\x1A\n", CodecStatus::Unsupported},
    };
    for (const Case& c : cases) {
        Picture picture;
        EXPECT_EQ(decode(c.gif, picture), c.status) << c.what;
        EXPECT_FALSE(picture.surface) << c.what;
    }

    // A complete file with no image shows its (empty) screen.
    Picture empty;
    ASSERT_EQ(decode(makeGif(3, 2, map, {}), empty), CodecStatus::Ok);
    EXPECT_TRUE(empty.hasAlpha);
    EXPECT_EQ(test::pixelAt(empty.surface.get(), 2, 1), kClear);
}

namespace {

std::map<std::string, std::map<std::string, std::string>> readConf(const std::filesystem::path& path)
{
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        sections[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return sections;
}

}  // namespace

// Every test of the GIF suite: the picture has the expected size and its first frame matches the
// reference; files the suite expects no frame from fail.
TEST(GifCodec, TestSuiteFirstFrames)
{
    const auto dir = test::corpusDir().empty() ? std::filesystem::path() : test::corpusDir() / "gif-test-suite";
    if (dir.empty()) GTEST_SKIP() << "no image corpus";
    // Sides beyond what cairo can hold.
    const std::set<std::string> tooLarge = {"max-width", "max-height", "max-size"};
    // LZW minimum code size 11: giflib accepts at most 8.
    const std::set<std::string> refused = {"max-codes"};
    // Images without a graphic control extension that the suite composes into one frame; this
    // decoder shows the first image alone, so only the size is checked.
    const std::set<std::string> composed = {"images-combine", "images-overlap", "high-color",
                                            "dispose-restore-previous"};
    // The suite expects no frame, but the image after the (skipped) plain-text extension is a
    // valid picture.
    const std::set<std::string> decodedAnyway = {"plain-text"};

    std::ifstream list(dir / "TESTS");
    std::string name;
    int tests = 0;
    while (std::getline(list, name)) {
        if (name.empty()) continue;
        ++tests;
        SCOPED_TRACE(name);
        auto conf = readConf(dir / (name + ".conf"));
        const auto& config = conf["config"];
        Picture picture;
        const CodecStatus status = decode(readFile(dir / config.at("input")), picture);
        if (tooLarge.contains(name)) {
            EXPECT_EQ(status, CodecStatus::TooLarge);
            continue;
        }
        if (refused.contains(name) || (config.at("frames").empty() && !decodedAnyway.contains(name))) {
            EXPECT_EQ(status, CodecStatus::Corrupt);
            EXPECT_FALSE(picture.surface);
            continue;
        }
        ASSERT_EQ(status, CodecStatus::Ok);
        EXPECT_EQ(picture.width, std::stoi(config.at("width")));
        EXPECT_EQ(picture.height, std::stoi(config.at("height")));
        if (composed.contains(name) || decodedAnyway.contains(name)) continue;

        const std::string firstFrame = config.at("frames").substr(0, config.at("frames").find(','));
        const std::string reference = readFile(dir / conf[firstFrame].at("pixels"));
        ASSERT_EQ(reference.size(), std::size_t(picture.width) * std::size_t(picture.height) * 4);
        bool anyTransparent = false;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const char* p = reference.data() + (std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 4;
                Rgba8 want{std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2]), std::uint8_t(p[3])};
                if (want.a == 0) want = kClear;
                anyTransparent |= want.a == 0;
                ASSERT_TRUE(test::near(test::pixelAt(picture.surface.get(), x, y), want, 1))
                    << test::pixelAt(picture.surface.get(), x, y) << " vs " << want << " at " << x << "," << y;
            }
        if (anyTransparent) {
            EXPECT_TRUE(picture.hasAlpha);
        }
    }
    EXPECT_EQ(tests, 84);
}
