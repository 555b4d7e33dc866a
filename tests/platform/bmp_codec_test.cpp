/*
 * Tests the BMP decoder and encoder. A small writer, Bmp plus build, assembles each file field by
 * field, so a case sets only the header fields it exercises. decode feeds the bytes to decodeBmp
 * with default options, and expectPicture checks the result against rows of colour letters.
 * Parameterised suites cover header versions and pixel formats, then run-length data. Single tests
 * cover orientation, truncation, huge sizes, malformed files, encoder round trips, encoder headers
 * and write errors. The corpus tests run only when corpusDir holds a bmpsuite folder, and skip
 * otherwise.
 */
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace pixavo;
using platform::CodecStatus;
using platform::Picture;
using platform::Rgba8;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low bytes of v, least significant first. For example, putLe(s, 2835, 4) appends
// 0x13, 0x0B, 0, 0.
void putLe(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// A small BMP writer, so that each case states exactly which header fields it exercises.
struct Bmp {
    // 12 selects the core layout with 16-bit width and height. Any other value writes the 40-byte
    // layout and then pads it, or cuts it, to this length.
    std::uint32_t headerSize = 40;
    std::int32_t width = 3;
    std::int32_t height = 2;  // negative: stored top-down
    std::uint16_t bpp = 24;
    // Written as-is into the compression field; whether a value is accepted is decided by the
    // decoder, so cases may pass any value.
    std::uint32_t compression = 0;
    // Written into the colours-used field; 0 leaves the palette length to the decoder.
    std::uint32_t coloursUsed = 0;
    std::vector<std::uint32_t> masks;    // at bytes 40.. of the info header, past its end when it is shorter
    std::vector<std::uint32_t> palette;  // 0xRRGGBB
    std::vector<Bytes> rows;             // top to bottom, unpadded
    // Placed before any rows, so a case normally sets either this or rows.
    std::string runLength;               // pixel data as stored, when there are no rows
    std::optional<std::uint32_t> offset; // pixel data offset; a gap before the data is filled with 0xFF
};

// Builds the file in four parts: the 14-byte file header, the info header (masks included), the
// palette, then the pixels. For the default 3 × 2 24-bit picture this gives a 40-byte header, no
// palette, an offset of 54, and two rows padded from 9 to 12 bytes, so the size field is 78.
std::string build(const Bmp& b)
{
    std::string info;
    if (b.headerSize == 12) {
        putLe(info, 12, 4);
        putLe(info, std::uint32_t(b.width), 2);
        putLe(info, std::uint32_t(b.height), 2);
        putLe(info, 1, 2);
        putLe(info, b.bpp, 2);
    } else {
        putLe(info, b.headerSize, 4);
        putLe(info, std::uint32_t(b.width), 4);
        putLe(info, std::uint32_t(b.height), 4);
        putLe(info, 1, 2);
        putLe(info, b.bpp, 2);
        putLe(info, b.compression, 4);
        putLe(info, 0, 4);
        putLe(info, 2835, 4);
        putLe(info, 2835, 4);
        putLe(info, b.coloursUsed, 4);
        putLe(info, 0, 4);
        for (std::uint32_t m : b.masks) putLe(info, m, 4);
        // Masks past a 40-byte header stay in the info string, so the header size field can say 40
        // while 12 mask bytes follow it. For example, headerSize 56 with four masks gives 56
        // bytes.
        if (info.size() < b.headerSize) info.resize(b.headerSize, '\0');
        // Cutting back below 40 keeps only the leading fields. For example, 16 bytes keep size,
        // width, height, planes and bit depth.
        if (b.headerSize < 40) info.resize(b.headerSize);
    }
    std::string palette;
    // Entries are stored blue, green, red, with a fourth zero byte except in the core layout. For
    // example, 0xFF0000 becomes 00 00 FF 00.
    for (std::uint32_t c : b.palette) putLe(palette, c, b.headerSize == 12 ? 3 : 4);
    std::string pixels = b.runLength;
    for (std::size_t i = 0; i < b.rows.size(); ++i) {
        // Rows are given top to bottom, so a positive (bottom-up) height writes them in reverse.
        const Bytes& row = b.rows[b.height > 0 ? b.rows.size() - 1 - i : i];
        pixels.append(row.begin(), row.end());
        // Pads each row to a multiple of 4 bytes: a 9-byte row gets 3 zero bytes, and a 12-byte
        // row gets none.
        pixels.append((4 - row.size() % 4) % 4, '\0');
    }
    const std::uint32_t packed = std::uint32_t(14 + info.size() + palette.size());
    // An offset below packed still writes the header and palette whole, so the pixel offset then
    // points inside them.
    const std::uint32_t offset = b.offset.value_or(packed);
    std::string file = "BM";
    // The size field equals the real file length only when the offset is at least packed.
    putLe(file, std::uint32_t(offset + pixels.size()), 4);
    putLe(file, 0, 4);
    putLe(file, offset, 4);
    file += info + palette;
    if (offset > packed) file.append(offset - packed, '\xFF');
    return file + pixels;
}

CodecStatus decode(const std::string& bytes, Picture& picture)
{
    // The empty braces pass default decoder options.
    return platform::decodeBmp(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), {}, picture);
}

// Each value becomes two bytes, low byte first.
Bytes px16(std::initializer_list<std::uint32_t> values)
{
    Bytes out;
    for (std::uint32_t v : values) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    return out;
}

// Each value becomes four bytes, low byte first. For example, 0x00FF0000 is stored as 00 00 FF 00,
// which a 32-bit BMP reads as red.
Bytes px32(std::initializer_list<std::uint32_t> values)
{
    Bytes out;
    for (std::uint32_t v : values)
        out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    return out;
}

// Colours by letter: r g b w k(black) y c m, upper case at alpha 128, '.' fully transparent.
const std::vector<std::uint32_t> kPalette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                             0x000000, 0xFFFF00, 0x00FFFF, 0xFF00FF};

// Maps a letter to its kPalette entry, with alpha 128 for upper case. For example, 'B' gives {0,
// 0, 255, 128}. A letter outside "rgbwkycm." makes find return npos, and at then throws.
Rgba8 colourOf(char letter)
{
    if (letter == '.') return {0, 0, 0, 0};
    const std::string letters = "rgbwkycm";
    const std::uint32_t c = kPalette.at(letters.find(char(std::tolower(letter))));
    const std::uint8_t alpha = std::isupper(letter) ? 128 : 255;
    return {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), alpha};
}

// Checks a decoded picture against rows of colour letters, top to bottom, separated by '/'.
void expectPicture(const Picture& picture, const std::string& expected)
{
    // Splits on '/', so "rgb/wky" becomes {"rgb", "wky"}. The width is taken from the first row.
    std::vector<std::string> rows(1);
    for (char ch : expected) {
        if (ch == '/') rows.emplace_back();
        else rows.back() += ch;
    }
    ASSERT_TRUE(picture.surface);
    ASSERT_EQ(picture.width, int(rows[0].size()));
    ASSERT_EQ(picture.height, int(rows.size()));
    ASSERT_EQ(cairo_image_surface_get_width(picture.surface.get()), picture.width);
    ASSERT_EQ(cairo_image_surface_get_height(picture.surface.get()), picture.height);
    // The surface carries an alpha channel exactly when the picture says it has one.
    EXPECT_EQ(cairo_image_surface_get_format(picture.surface.get()),
              picture.hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24);
    EXPECT_EQ(picture.format, platform::RawFormat::Bmp);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            EXPECT_EQ(test::pixelAt(picture.surface.get(), x, y), colourOf(rows[y][x])) << "at " << x << "," << y;
}

// Encodes into a temporary file, rewinds it, and reads it back byte by byte. If no temporary file
// can be made, the test is marked failed and an empty vector is returned.
std::vector<std::uint8_t> encodeToBytes(cairo_surface_t* canvas)
{
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    EXPECT_EQ(platform::encodeBmp(canvas, file), CodecStatus::Ok);
    std::vector<std::uint8_t> bytes;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(std::uint8_t(c));
    std::fclose(file);
    return bytes;
}

// No bounds check; callers read only offsets below a size they have already asserted.
std::uint32_t le32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

// ---------------------------------------------------------------------------------------------
// Header versions and pixel formats. Unless a case says otherwise the picture is 3 × 2:
// red, green, blue over white, black, yellow.

struct FormatCase {
    // Case name, also used as the gtest name and in failure output.
    const char* name;
    Bmp bmp;
    const char* expected;
    // Whether the decoded picture should report an alpha channel.
    bool alpha;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class BmpFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(BmpFormats, DecodesToTheStatedColours)
{
    Picture picture;
    ASSERT_EQ(decode(build(GetParam().bmp), picture), CodecStatus::Ok);
    EXPECT_EQ(picture.hasAlpha, GetParam().alpha);
    expectPicture(picture, GetParam().expected);
}

// The first six palette entries, r g b w k y, so indices 6 and 7 lie past the palette's end.
const std::vector<std::uint32_t> kSix(kPalette.begin(), kPalette.begin() + 6);

// Example, Info2Bit: 0x18 is 00 01 10 00, giving indices 0, 1, 2 (r g b), and 0xF0 gives 3, 3, 0
// (w w r). In Info4BitColoursUsed, the second row's index 6 lies past the six used colours and
// shows black, although the 0xFF filler would read as white. In the 32-bit cases a pixel word of 0
// is '.' only where another pixel has a non-zero top byte; with every top byte zero the picture is
// opaque and that pixel is black.
INSTANTIATE_TEST_SUITE_P(
    Bmp, BmpFormats,
    testing::Values(
        // OS/2 1.x: 3-byte palette entries, the palette as long as the room before the pixels.
        FormatCase{"Core8ShortPalette", {.headerSize = 12, .bpp = 8, .palette = kSix, .rows = {{0, 1, 2}, {3, 4, 5}}},
                   "rgb/wky", false},
        FormatCase{"Core1", {.headerSize = 12, .bpp = 1, .palette = {0x00FFFF, 0xFF00FF}, .rows = {{0x40}, {0xC0}}},
                   "cmc/mmc", false},
        // OS/2 2.x headers of any length; fields past the end read as zero.
        FormatCase{"Os2Header16Bit4",
                   {.headerSize = 16, .bpp = 4, .palette = kSix, .rows = {{0x01, 0x20}, {0x34, 0x50}}},
                   "rgb/wky", false},
        FormatCase{"Os2Header64Bit8", {.headerSize = 64, .bpp = 8, .palette = kPalette, .rows = {{0, 1, 2}, {3, 4, 5}}},
                   "rgb/wky", false},
        FormatCase{"Info2Bit",
                   {.bpp = 2, .palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, .rows = {{0x18}, {0xF0}}},
                   "rgb/wwr", false},
        // biClrUsed bounds the palette even when the offset leaves room for more (0xFF filler).
        FormatCase{"Info4BitColoursUsed",
                   {.bpp = 4, .coloursUsed = 6, .palette = kSix, .rows = {{0x01, 0x20}, {0x36, 0x50}},
                    .offset = 14 + 40 + 24 + 32},
                   "rgb/wky", false},
        FormatCase{"Info8IndexPastPaletteIsBlack", {.bpp = 8, .palette = kSix, .rows = {{0, 1, 2}, {3, 200, 5}}},
                   "rgb/wky", false},
        FormatCase{"Info16Default555", {.bpp = 16, .rows = {px16({0x7C00, 0x03E0, 0x001F}), px16({0x7FFF, 0, 0x7FE0})}},
                   "rgb/wky", false},
        FormatCase{"Info16Bitfields565WithPalette",
                   {.bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}, .palette = kPalette,
                    .rows = {px16({0xF800, 0x07E0, 0x001F}), px16({0xFFFF, 0, 0xFFE0})}},
                   "rgb/wky", false},
        FormatCase{"Info24", {.rows = {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 0, 255, 255}}},
                   "rgb/wky", false},
        FormatCase{"Info32AllZeroAlphaIsOpaque",
                   {.bpp = 32, .rows = {px32({0xFF0000, 0x00FF00, 0x0000FF}), px32({0xFFFFFF, 0, 0xFFFF00})}},
                   "rgb/wky", false},
        FormatCase{"Info32AlphaInTopByte",
                   {.bpp = 32,
                    .rows = {px32({0xFFFF0000, 0xFF00FF00, 0x800000FF}), px32({0xFFFFFFFF, 0, 0xFFFFFF00})}},
                   "rgB/w.y", true},
        // Without an alpha mask the unused bits mean nothing, even when set.
        FormatCase{"Info32BitfieldsUnusedBitsSet",
                   {.bpp = 32, .compression = 3, .masks = {0x0000FF, 0x00FF00, 0xFF0000},
                    .rows = {px32({0xAB0000FF, 0xAB00FF00, 0xABFF0000}), px32({0xABFFFFFF, 0xAB000000, 0xAB00FFFF})}},
                   "rgb/wky", false},
        FormatCase{"V2Header52TenBitFields",
                   {.headerSize = 52, .bpp = 32, .compression = 3, .masks = {0x3FF00000, 0x000FFC00, 0x000003FF},
                    .rows = {px32({0xFFF00000, 0xC00FFC00, 0xC00003FF}), px32({0xFFFFFFFF, 0xC0000000, 0xFFFFFC00})}},
                   "rgb/wky", false},
        FormatCase{"V3Header56AlphaMask",
                   {.headerSize = 56, .bpp = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                    .rows = {px32({0xFFFF0000, 0xFF00FF00, 0x800000FF}), px32({0xFFFFFFFF, 0, 0xFFFFFF00})}},
                   "rgB/w.y", true},
        FormatCase{"V4Rgba4444",
                   {.headerSize = 108, .bpp = 16, .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
                    .rows = {px16({0xFF00, 0xF0F0, 0xF00F}), px16({0xFFFF, 0x0000, 0xFFF0})}},
                   "rgb/w.y", true},
        FormatCase{"V4RgbIgnoresHeaderMasks",
                   {.headerSize = 108, .bpp = 32, .masks = {0x0000FF, 0x00FF00, 0xFF0000, 0},
                    .rows = {px32({0xFF0000, 0x00FF00, 0x0000FF}), px32({0xFFFFFF, 0, 0xFFFF00})}},
                   "rgb/wky", false},
        FormatCase{"V5Rgb24",
                   {.headerSize = 124,
                    .rows = {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 0, 255, 255}}},
                   "rgb/wky", false},
        FormatCase{"AlphaBitfieldsAfterInfoHeader",
                   {.bpp = 32, .compression = 6, .masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
                    .rows = {px32({0xFF0000FF, 0x00FF00FF, 0x0000FFFF}), px32({0xFFFFFFFF, 0, 0xFFFF00FF})}},
                   "rgb/w.y", true},
        FormatCase{"PixelDataAfterAGap",
                   {.rows = {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 0, 255, 255}}, .offset = 64},
                   "rgb/wky", false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The expected reds agree with round(v × 255 / (2^n − 1)) for an n-bit field. For example, 16 of a
// 5-bit field gives 131.6, so 132; 1 of a 2-bit field gives 85; and 0x80000000 of the full 32 bits
// gives 127.5, so 128.
TEST(Bmp, BitfieldsOfAnyWidthScaleTo8Bits)
{
    struct Case {
        std::uint16_t bpp;
        std::uint32_t mask, pixel;
        std::uint8_t red;
    };
    const Case cases[] = {
        {16, 0x7C00, 16 << 10, 132},         {16, 0x0003, 1, 85},          {16, 0x0001, 1, 255},
        {32, 0x3FF00000, 512u << 20, 128},   {32, 0x0003FFFF, 100000, 97}, {32, 0xFFFFFFFF, 0x80000000, 128},
        {32, 0x80000000, 0x80000000, 255},   {32, 0x0003FFFF, 0, 0},
    };
    for (const Case& c : cases) {
        // A 1 × 1 picture with the mask in the red slot. Green and blue masks are 0, so those
        // channels must decode as 0.
        const Bmp bmp{.width = 1, .height = 1, .bpp = c.bpp, .compression = 3, .masks = {c.mask, 0, 0},
                      .rows = {c.bpp == 16 ? px16({c.pixel}) : px32({c.pixel})}};
        Picture picture;
        ASSERT_EQ(decode(build(bmp), picture), CodecStatus::Ok) << std::hex << c.mask;
        EXPECT_EQ(test::pixelAt(picture.surface.get(), 0, 0), (Rgba8{c.red, 0, 0, 255})) << std::hex << c.mask;
    }
}

// ---------------------------------------------------------------------------------------------
// Run-length data. Palette indices 0..7 are r g b w k y c m; the picture is 4 × 3.

struct RunLengthCase {
    const char* name;
    std::uint16_t bpp;
    Bytes data;
    const char* expected;
};

void PrintTo(const RunLengthCase& c, std::ostream* os) { *os << c.name; }

class BmpRunLength : public testing::TestWithParam<RunLengthCase> {};

TEST_P(BmpRunLength, DecodesAndLeavesSkippedPixelsTransparent)
{
    const RunLengthCase& c = GetParam();
    // Compression 1 is used at 8 bits and 2 at 4 bits. At 24 bits, compression 4 is used with a
    // 64-byte header; the malformed cases show that 4 with a 40-byte header is rejected.
    const Bmp bmp{.headerSize = c.bpp == 24 ? 64u : 40u, .width = 4, .height = 3, .bpp = c.bpp,
                  .compression = c.bpp == 8 ? 1u : c.bpp == 4 ? 2u : 4u,
                  .palette = c.bpp == 24 ? std::vector<std::uint32_t>{} : kPalette,
                  .runLength = std::string(c.data.begin(), c.data.end())};
    Picture picture;
    ASSERT_EQ(decode(build(bmp), picture), CodecStatus::Ok);
    // Skipped pixels are transparent, so alpha is expected exactly when the expected string holds
    // a '.'.
    EXPECT_EQ(picture.hasAlpha, std::string(c.expected).find('.') != std::string::npos);
    expectPicture(picture, c.expected);
}

// Escapes: 0 0 ends a line, 0 1 ends the bitmap, 0 2 dx dy moves, and 0 n starts n literal pixels
// padded to an even byte count. Rle8Complete, bottom row first: 4 0 gives rrrr, then end of line;
// 0 3 1 2 3 0 gives g b w plus a pad byte, and 1 5 adds y; after the next end of line, 2 6 and 2 7
// give ccmm. Read top-down, this is "ccmm/gbwy/rrrr".
INSTANTIATE_TEST_SUITE_P(
    Bmp, BmpRunLength,
    testing::Values(
        RunLengthCase{"Rle8Complete", 8, {4, 0, 0, 0, 0, 3, 1, 2, 3, 0, 1, 5, 0, 0, 2, 6, 2, 7, 0, 1},
                      "ccmm/gbwy/rrrr"},
        RunLengthCase{"Rle8Delta", 8, {2, 0, 0, 2, 1, 1, 1, 1, 0, 0, 4, 2, 0, 1}, "bbbb/...g/rr.."},
        RunLengthCase{"Rle8EarlyEndOfBitmap", 8, {4, 0, 0, 1}, "..../..../rrrr"},
        RunLengthCase{"Rle8EarlyEndOfLine", 8, {1, 0, 0, 0, 4, 1, 0, 0, 4, 2, 0, 1}, "bbbb/gggg/r..."},
        RunLengthCase{"Rle8DataEndsWithoutEndOfBitmap", 8, {4, 0, 0, 0, 2}, "..../..../rrrr"},
        RunLengthCase{"Rle8DeltaPastTheBottomStops", 8, {4, 0, 0, 2, 0, 5, 4, 1}, "..../..../rrrr"},
        // Runs longer than the row are clipped at its end, never wrapped onto the next row.
        RunLengthCase{"Rle8RunsClippedAtRowEnd", 8, {6, 1, 0, 0, 0, 5, 2, 2, 2, 2, 2, 0, 0, 0, 4, 3, 0, 1},
                      "wwww/bbbb/gggg"},
        RunLengthCase{"Rle4Complete", 4, {4, 0x01, 0, 0, 0, 4, 0x23, 0x45, 0, 0, 3, 0x67, 1, 0x70, 0, 1},
                      "cmcm/bwky/rgrg"},
        // Three pixels fill two bytes: no padding follows.
        RunLengthCase{"Rle4DeltaAndOddAbsoluteRun", 4, {0, 2, 2, 1, 2, 0x55, 0, 0, 0, 3, 0x12, 0x30, 1, 0x50, 0, 1},
                      "gbwy/..yy/...."},
        RunLengthCase{"Rle24", 24, {0, 4, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 3, 0, 0, 0, 0, 1},
                      "..../kkk./rgbw"}),
    [](const testing::TestParamInfo<RunLengthCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(Bmp, TopDownAndBottomUpGiveTheSamePicture)
{
    for (std::uint16_t bpp : {1, 8, 24, 32}) {
        // A palette only for the indexed depths.
        Bmp bmp{.width = 5, .height = 4, .bpp = bpp, .palette = bpp <= 8 ? kPalette : std::vector<std::uint32_t>{}};
        for (int y = 0; y < 4; ++y) {
            // Row bytes are the bits rounded up to whole bytes: 5 pixels take 1 byte at 1 bit, 5
            // at 8 bits, 15 at 24 bits and 20 at 32 bits.
            Bytes row(std::size_t((5 * bpp + 7) / 8));
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = std::uint8_t(bpp == 8 ? (i + y) % 8 : 37 * i + 91 * y);
            bmp.rows.push_back(row);
        }
        Picture bottomUp, topDown;
        ASSERT_EQ(decode(build(bmp), bottomUp), CodecStatus::Ok);
        // Negating the height makes build write the same rows top-down, so both decodes must show
        // the same picture.
        bmp.height = -bmp.height;
        ASSERT_EQ(decode(build(bmp), topDown), CodecStatus::Ok);
        ASSERT_EQ(topDown.height, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(test::pixelAt(bottomUp.surface.get(), x, y), test::pixelAt(topDown.surface.get(), x, y))
                    << bpp << " bits at " << x << "," << y;
    }
}

TEST(Bmp, TruncatedPixelDataKeepsTheRowsPresentAndLeavesTheRestTransparent)
{
    // Rows are blue, green, red bytes, so from the top the rows are red, green, blue and white.
    // Each row has 9 bytes padded to 12.
    const Bmp bmp{.width = 3, .height = 4, .rows = {{0, 0, 255, 0, 0, 255, 0, 0, 255},
                                                    {0, 255, 0, 0, 255, 0, 0, 255, 0},
                                                    {255, 0, 0, 255, 0, 0, 255, 0, 0},
                                                    {255, 255, 255, 255, 255, 255, 255, 255, 255}}};
    const std::string file = build(bmp);
    // Two whole rows and part of a third (rows are 12 bytes, stored bottom-up).
    Picture picture;
    // Stored bottom-up, the last 12 bytes are the red row, and 5 more cut into the green row. The
    // partial green row is dropped whole, leaving only blue and white.
    ASSERT_EQ(decode(file.substr(0, file.size() - 12 - 5), picture), CodecStatus::Ok);
    // The missing rows are transparent, so the picture reports alpha.
    EXPECT_TRUE(picture.hasAlpha);
    expectPicture(picture, ".../.../bbb/www");
    // The last row without its padding is still whole.
    ASSERT_EQ(decode(file.substr(0, file.size() - 3), picture), CodecStatus::Ok);
    EXPECT_FALSE(picture.hasAlpha);
    expectPicture(picture, "rrr/ggg/bbb/www");
}

// Each declared size must be rejected before any surface exists. 1 × INT32_MIN also checks a
// height whose negation does not fit in 32 bits.
TEST(Bmp, HugeDeclaredSizesFailAsTooLargeWithoutAllocating)
{
    const std::pair<std::int32_t, std::int32_t> sizes[] = {
        {3000000, 2000000}, {32768, 1}, {1, -32768}, {20000, 20000}, {1, INT32_MIN}};
    for (const auto& [width, height] : sizes) {
        // A single short row of pixel data, so only the declared size can decide the outcome.
        const Bmp bmp{.width = width, .height = height, .rows = {{1, 2, 3}}};
        Picture picture;
        EXPECT_EQ(decode(build(bmp), picture), CodecStatus::TooLarge) << width << "x" << height;
        EXPECT_FALSE(picture.surface);
    }
}

TEST(Bmp, MalformedFilesFailCleanly)
{
    // The default 3 × 2 24-bit file, which decodes. Each case changes one thing in it.
    const Bmp good{.rows = {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 0, 255, 255}}};
    auto with = [&](auto change) {
        Bmp b = good;
        change(b);
        return build(b);
    };
    // The header claims 124 bytes, but the file is cut 100 bytes into it.
    const std::string headerBeyondFile = with([](Bmp& b) { b.headerSize = 124; }).substr(0, 14 + 100);
    std::string notBmp = build(good);
    // 'BA' in place of 'BM', the signature of an OS/2 bitmap array.
    notBmp[1] = 'A';
    // Some cases cut the file rather than change a field. For example, "less than one row" keeps 8
    // of the 12 bytes of the first stored row. Bit depth 7 is Corrupt while 64 is Unsupported.
    // Compression 3 counts as Huffman only with the 64-byte header at 1 bit.
    const struct {
        const char* name;
        std::string file;
        CodecStatus status;
    } cases[] = {
        {"empty", "", CodecStatus::Unsupported},
        {"file header only", build(good).substr(0, 14), CodecStatus::Corrupt},
        {"bitmap array", notBmp, CodecStatus::Unsupported},
        {"offset beyond the file", with([](Bmp& b) { b.offset = 1000; }).substr(0, 80), CodecStatus::Corrupt},
        {"offset at the end of the file", with([](Bmp& b) { b.rows.clear(); }), CodecStatus::Corrupt},
        {"less than one row of pixels", build(good).substr(0, 54 + 8), CodecStatus::Corrupt},
        {"header size beyond the file", headerBeyondFile, CodecStatus::Corrupt},
        {"unknown header size", with([](Bmp& b) { b.headerSize = 66; }), CodecStatus::Unsupported},
        {"zero width", with([](Bmp& b) { b.width = 0; }), CodecStatus::Corrupt},
        {"negative width", with([](Bmp& b) { b.width = -3; }), CodecStatus::Corrupt},
        {"zero height", with([](Bmp& b) { b.height = 0; }), CodecStatus::Corrupt},
        {"bit depth 7", with([](Bmp& b) { b.bpp = 7; }), CodecStatus::Corrupt},
        {"bit depth 64", with([](Bmp& b) { b.bpp = 64; }), CodecStatus::Unsupported},
        {"embedded jpeg", with([](Bmp& b) { b.compression = 4; }), CodecStatus::Unsupported},
        {"embedded png", with([](Bmp& b) { b.compression = 5; }), CodecStatus::Unsupported},
        {"os/2 huffman", with([](Bmp& b) { b.headerSize = 64, b.bpp = 1, b.compression = 3; }),
         CodecStatus::Unsupported},
        {"rle8 at 24 bits", with([](Bmp& b) { b.compression = 1; }), CodecStatus::Corrupt},
        {"bitfields at 24 bits", with([](Bmp& b) { b.compression = 3; }), CodecStatus::Corrupt},
        {"rle stored top-down",
         with([](Bmp& b) { b.bpp = 8, b.compression = 1, b.height = -2, b.palette = kPalette; }),
         CodecStatus::Corrupt},
        {"masks beyond the file", with([](Bmp& b) { b.bpp = 32, b.compression = 3; }).substr(0, 60),
         CodecStatus::Corrupt},
        {"palette missing", with([](Bmp& b) { b.bpp = 8; }), CodecStatus::Corrupt},
    };
    for (const auto& c : cases) {
        Picture picture;
        EXPECT_EQ(decode(c.file, picture), c.status) << c.name;
        // Every failure must also leave no surface behind.
        EXPECT_FALSE(picture.surface) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Encoder

TEST(Bmp, RoundTripsAreExact)
{
    for (bool alpha : {false, true}) {
        // 24-bit: 37 pixels per row need padding. 32-bit: every premultiplied value under every alpha.
        const int width = alpha ? 256 : 37, height = alpha ? 256 : 9;
        auto canvas = platform::createSurface(width, height, alpha);
        for (int y = 0; y < height; ++y) {
            std::uint32_t* row = platform::surfaceRow(canvas.get(), y);
            for (int x = 0; x < width; ++x) {
                // With a = y and c = x % (a + 1), every colour channel c, a − c and (a + c) / 2
                // stays at or below a, so each word is a valid premultiplied pixel. For example, y
                // = 3 and x = 10 gives c = 2 and the word 0x03020102.
                const std::uint32_t a = std::uint32_t(y), c = std::uint32_t(x) % (a + 1);
                row[x] = alpha ? (a << 24) | (c << 16) | ((a - c) << 8) | ((a + c) / 2)
                               : 0xFF000000u | std::uint32_t((x * 7) << 16) | std::uint32_t((y * 29 + x) << 8) |
                                     std::uint32_t((x * y * 13) & 255);
            }
        }
        // Cairo must be told after its pixels are written directly.
        cairo_surface_mark_dirty(canvas.get());
        const auto bytes = encodeToBytes(canvas.get());
        Picture picture;
        ASSERT_EQ(platform::decodeBmp(bytes.data(), bytes.size(), {}, picture), CodecStatus::Ok);
        ASSERT_EQ(picture.hasAlpha, alpha);
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(platform::surfaceRow(picture.surface.get(), y)[x] | (alpha ? 0 : 0xFF000000u),
                          platform::surfaceRow(canvas.get(), y)[x])
                    << (alpha ? "ARGB32" : "RGB24") << " at " << x << "," << y;
    }
}

TEST(Bmp, EncoderWritesTheExpectedHeaders)
{
    // Bottom row: one pixel red at alpha 128, stored straight (not premultiplied).
    auto canvas = test::solidSurface(3, 2, true, {0, 255, 0, 255});
    // Premultiplied red at alpha 128. The stored-straight form is checked below.
    platform::surfaceRow(canvas.get(), 1)[0] = platform::premultiply(255, 0, 0, 128);
    cairo_surface_mark_dirty(canvas.get());
    auto opaque = test::solidSurface(3, 2, false, {0, 255, 0, 255});

    const auto argb = encodeToBytes(canvas.get());
    const auto rgb = encodeToBytes(opaque.get());
    const struct {
        const std::vector<std::uint8_t>& bytes;
        std::uint32_t infoSize, bpp, compression, rowBytes;
    } cases[] = {{rgb, 40, 24, 0, 12}, {argb, 108, 32, 3, 12}};
    for (const auto& c : cases) {
        const std::uint32_t offset = 14 + c.infoSize;
        // No palette, so the files are 54 + 24 = 78 bytes and 122 + 24 = 146 bytes.
        ASSERT_EQ(c.bytes.size(), offset + 2 * c.rowBytes);
        EXPECT_EQ(c.bytes[0], 'B');
        EXPECT_EQ(c.bytes[1], 'M');
        EXPECT_EQ(le32At(c.bytes, 2), c.bytes.size());
        EXPECT_EQ(le32At(c.bytes, 10), offset);
        EXPECT_EQ(le32At(c.bytes, 14), c.infoSize);
        EXPECT_EQ(le32At(c.bytes, 18), 3u);
        EXPECT_EQ(le32At(c.bytes, 22), 2u);  // positive height: bottom-up
        // Planes and bit depth read as one word. For example, 1 | 24 << 16 for the opaque file.
        EXPECT_EQ(le32At(c.bytes, 26), 1u | (c.bpp << 16));
        EXPECT_EQ(le32At(c.bytes, 30), c.compression);
        // The image-size field counts the padded rows.
        EXPECT_EQ(le32At(c.bytes, 34), 2 * c.rowBytes);
        // 2835 pixels per metre, about 72 dots per inch, in both directions.
        EXPECT_EQ(le32At(c.bytes, 38), 2835u);
        EXPECT_EQ(le32At(c.bytes, 42), 2835u);
    }
    // The four masks follow the first 40 header bytes: red, green, blue, then alpha.
    EXPECT_EQ(le32At(argb, 54), 0x00FF0000u);
    EXPECT_EQ(le32At(argb, 58), 0x0000FF00u);
    EXPECT_EQ(le32At(argb, 62), 0x000000FFu);
    EXPECT_EQ(le32At(argb, 66), 0xFF000000u);
    EXPECT_EQ(le32At(argb, 70), 0x73524742u);  // sRGB
    EXPECT_EQ(le32At(argb, 122), 0x80FF0000u);  // first stored pixel: the bottom row's red
    // The second stored pixel is opaque green.
    EXPECT_EQ(le32At(argb, 126), 0xFF00FF00u);
    // 24-bit rows: 9 bytes of pixels and 3 of zero padding.
    EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin() + 54, rgb.begin() + 66),
              (std::vector<std::uint8_t>{0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0}));
}

TEST(Bmp, EncoderReportsWriteFailures)
{
    // Writes to /dev/full fail, so the encoder must report IoError rather than Ok.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full is not available";
    auto canvas = test::solidSurface(64, 64, false, {1, 2, 3, 255});
    EXPECT_EQ(platform::encodeBmp(canvas.get(), full), CodecStatus::IoError);
    std::fclose(full);
}

// ---------------------------------------------------------------------------------------------
// The bmpsuite corpus: g/ must decode, q/ decodes except the variants listed, b/ gives the listed
// outcome (never a crash).

const std::map<std::string, CodecStatus> kCorpusFailures = {
    {"q/pal1huffmsb.bmp", CodecStatus::Unsupported},  // OS/2 Huffman 1D
    {"q/rgb24jpeg.bmp", CodecStatus::Unsupported},    // embedded JPEG
    {"q/rgb24png.bmp", CodecStatus::Unsupported},     // embedded PNG
    {"q/rgba64.bmp", CodecStatus::Unsupported},       // 64-bit
    {"x/ba-bm.bmp", CodecStatus::Unsupported},        // OS/2 bitmap array
    {"b/badbitcount.bmp", CodecStatus::Corrupt},
    {"b/badheadersize.bmp", CodecStatus::Unsupported},
    {"b/badwidth.bmp", CodecStatus::Corrupt},
    {"b/reallybig.bmp", CodecStatus::TooLarge},
    {"b/rletopdown.bmp", CodecStatus::Corrupt},
};

// Lists the .bmp files of the g, q, b and x folders as "folder/name", sorted so the order is
// stable.
std::vector<std::string> corpusFiles(const std::filesystem::path& suite)
{
    std::vector<std::string> files;
    for (const char* folder : {"g", "q", "b", "x"})
        for (const auto& entry : std::filesystem::directory_iterator(suite / folder))
            if (entry.path().extension() == ".bmp")
                files.push_back(std::string(folder) + "/" + entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BmpCorpus, EveryFileDecodesOrFailsAsListed)
{
    const auto corpus = test::corpusDir();
    if (corpus.empty() || !std::filesystem::is_directory(corpus / "bmpsuite")) GTEST_SKIP() << "no bmpsuite corpus";
    const auto files = corpusFiles(corpus / "bmpsuite");
    // A different count means the corpus is not the expected one.
    EXPECT_EQ(files.size(), 91u);
    for (const std::string& name : files) {
        const auto bytes = platform::readWholeFile((corpus / "bmpsuite" / name).string());
        ASSERT_TRUE(bytes) << name;
        Picture picture;
        const CodecStatus status = platform::decodeBmp(bytes->data(), bytes->size(), {}, picture);
        const auto failure = kCorpusFailures.find(name);
        // A listed file must fail with exactly the listed status. Any file not listed, whatever
        // its folder, must decode Ok.
        if (failure != kCorpusFailures.end()) {
            EXPECT_EQ(status, failure->second) << name;
            continue;
        }
        ASSERT_EQ(status, CodecStatus::Ok) << name;
        // Every picture of the suite is 127 × 64 apart from the ones named after their size.
        const bool odd = name.find("pal8w12") != std::string::npos || name == "g/pal8nonsquare.bmp";
        if (!odd) {
            EXPECT_EQ(picture.width, 127) << name;
            EXPECT_EQ(picture.height, 64) << name;
        }
        EXPECT_EQ(cairo_image_surface_get_width(picture.surface.get()), picture.width) << name;
        EXPECT_EQ(cairo_image_surface_get_height(picture.surface.get()), picture.height) << name;
    }
}

// The reference renderings in html/, for every file that has one this decoder should match.
// Left out: rgb24prof2 (its colours are only right through its ICC profile, which is not applied),
// and the RLE files with skipped pixels are held to the transparent rendering.
const std::map<std::string, std::string> kReferences = {
    {"g/pal1.bmp", "pal1"},          {"g/pal1wb.bmp", "pal1"},        {"g/pal1bg.bmp", "pal1bg"},
    {"q/pal1p1.bmp", "pal1p1"},      {"q/pal2.bmp", "pal2"},          {"q/pal2color.bmp", "pal2color"},
    {"g/pal4.bmp", "pal4"},          {"g/pal4gs.bmp", "pal4gs"},      {"g/pal4rle.bmp", "pal4"},
    {"q/pal4rletrns.bmp", "pal4rletrns"}, {"q/pal4rlecut.bmp", "pal4rlecut"}, {"g/pal8.bmp", "pal8"},
    {"g/pal8-0.bmp", "pal8"},        {"g/pal8gs.bmp", "pal8gs"},      {"g/pal8rle.bmp", "pal8"},
    {"q/pal8rletrns.bmp", "pal8rletrns"}, {"q/pal8rlecut.bmp", "pal8rlecut"}, {"g/pal8w126.bmp", "pal8w126"},
    {"g/pal8w125.bmp", "pal8w125"},  {"g/pal8w124.bmp", "pal8w124"},  {"g/pal8topdown.bmp", "pal8"},
    {"q/pal8offs.bmp", "pal8"},      {"q/pal8oversizepal.bmp", "pal8"}, {"g/pal8nonsquare.bmp", "pal8nonsquare-e"},
    {"g/pal8os2.bmp", "pal8"},       {"q/pal8os2-sz.bmp", "pal8"},    {"q/pal8os2-hs.bmp", "pal8"},
    {"q/pal8os2sp.bmp", "pal8"},     {"q/pal8os2v2.bmp", "pal8"},     {"q/pal8os2v2-16.bmp", "pal8"},
    {"q/pal8os2v2-sz.bmp", "pal8"},  {"q/pal8os2v2-40sz.bmp", "pal8"}, {"q/rgb24rle24.bmp", "pal8"},
    {"g/pal8v4.bmp", "pal8"},        {"g/pal8v5.bmp", "pal8"},        {"g/rgb16.bmp", "rgb16"},
    {"g/rgb16bfdef.bmp", "rgb16"},   {"g/rgb16-565.bmp", "rgb16-565"}, {"g/rgb16-565pal.bmp", "rgb16-565"},
    {"q/rgb16faketrns.bmp", "rgb16"}, {"q/rgb16-231.bmp", "rgb16-231"}, {"q/rgb16-3103.bmp", "rgb16-3103"},
    {"q/rgba16-4444.bmp", "rgba16-4444"}, {"q/rgba16-5551.bmp", "rgba16-5551"}, {"q/rgba16-1924.bmp", "rgba16-1924"},
    {"g/rgb24.bmp", "rgb24"},        {"g/rgb24pal.bmp", "rgb24"},     {"q/rgb24largepal.bmp", "rgb24"},
    {"q/rgb24prof.bmp", "rgb24"},    {"q/rgb24lprof.bmp", "rgb24"},   {"g/rgb32.bmp", "rgb24"},
    {"g/rgb32bfdef.bmp", "rgb24"},   {"g/rgb32bf.bmp", "rgb24"},      {"q/rgb32h52.bmp", "rgb24"},
    {"q/rgb32-xbgr.bmp", "rgb24"},   {"q/rgb32fakealpha.bmp", "fakealpha"}, {"q/rgb32-111110.bmp", "rgb24"},
    {"q/rgb32-7187.bmp", "rgb32-7187"}, {"q/rgba32-1.bmp", "rgba32"}, {"q/rgba32-2.bmp", "rgba32"},
    {"q/rgba32-1010102.bmp", "rgba32-1010102"}, {"q/rgba32-81284.bmp", "rgba32-81284"},
    {"q/rgba32-61754.bmp", "rgba32-61754"}, {"q/rgba32abf.bmp", "rgba32"}, {"q/rgba32h56.bmp", "rgba32"},
    {"b/rgb16-880.bmp", "rgb16-880"},
};

// Premultiplied channels, so that colours under zero or faint alpha compare as what they show.
std::array<int, 4> shown(cairo_surface_t* surface, int x, int y)
{
    // Forces full alpha on RGB24 surfaces, then splits the word into alpha, red, green and blue,
    // still premultiplied.
    const std::uint32_t px = platform::surfaceRow(surface, y)[x] |
                             (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24 ? 0xFF000000u : 0);
    return {int(px >> 24), int((px >> 16) & 255), int((px >> 8) & 255), int(px & 255)};
}

TEST(BmpCorpus, MatchesTheReferenceRenderings)
{
    const auto corpus = test::corpusDir();
    if (corpus.empty() || !std::filesystem::is_directory(corpus / "bmpsuite")) GTEST_SKIP() << "no bmpsuite corpus";
    const auto suite = corpus / "bmpsuite";
    {
        // Skips the test when the PNG decoder cannot read a first reference file.
        const auto probe = platform::readWholeFile((suite / "html" / "pal1.png").string());
        Picture reference;
        if (!probe || platform::decodePng(probe->data(), probe->size(), {}, reference) != CodecStatus::Ok)
            GTEST_SKIP() << "the PNG decoder cannot read the reference renderings yet";
    }
    for (const auto& [name, referenceName] : kReferences) {
        const auto bytes = platform::readWholeFile((suite / name).string());
        const auto png = platform::readWholeFile((suite / "html" / (referenceName + ".png")).string());
        ASSERT_TRUE(bytes && png) << name;
        Picture picture, reference;
        ASSERT_EQ(platform::decodeBmp(bytes->data(), bytes->size(), {}, picture), CodecStatus::Ok) << name;
        ASSERT_EQ(platform::decodePng(png->data(), png->size(), {}, reference), CodecStatus::Ok) << referenceName;
        ASSERT_EQ(picture.width, reference.width) << name;
        ASSERT_EQ(picture.height, reference.height) << name;
        // Reports at most three differing pixels per file, and at most one channel per pixel.
        int mismatches = 0;
        for (int y = 0; y < picture.height && mismatches < 3; ++y) {
            for (int x = 0; x < picture.width && mismatches < 3; ++x) {
                const auto a = shown(picture.surface.get(), x, y), b = shown(reference.surface.get(), x, y);
                for (int i = 0; i < 4; ++i) {
                    // A channel may differ by up to 2 from the reference.
                    if (std::abs(a[i] - b[i]) > 2) {
                        ADD_FAILURE() << name << " at " << x << "," << y << " channel " << i << ": " << a[i]
                                      << " instead of " << b[i];
                        ++mismatches;
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace
