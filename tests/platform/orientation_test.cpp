/*
 * Checks the two orientation routines: exifOrientation, which reads the orientation value out of a
 * raw TIFF-style EXIF block, and applyOrientation, which rewrites a Picture so it stands upright.
 * Blocks are built byte by byte by exifBlock through TiffWriter in either byte order, then damaged
 * in targeted ways, and every rejected block must yield 1. Pixel tests fill a surface whose pixels
 * encode their own stored coordinates, apply each of the eight orientations, and check that every
 * pixel arrived where the corner table says, in both surface formats, with sizes swapped for
 * values 5 to 8.
 */
#include "platform/orientation.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace pixavo;
using platform::Picture;

namespace {

// One 12-byte IFD entry as exifBlock writes it: tag, type and count, then a 4-byte value field.
struct IfdEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;  // SHORT values are stored left-justified in the 4-byte field
};

// Field type codes written into entries; exifBlock treats only kShort specially when writing the
// value.
constexpr std::uint16_t kShort = 3, kLong = 4, kAscii = 2;

// Appends integers to bytes in the byte order chosen at construction.
class TiffWriter {
public:
    explicit TiffWriter(bool little) : little_(little) {}
    // Writes only the low 16 bits of v; little order puts the low byte first, so 42 becomes 2A 00
    // in little order and 00 2A in big.
    void u16(std::uint32_t v)
    {
        if (little_) bytes.insert(bytes.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else bytes.insert(bytes.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    // Built from two u16 calls so both halves follow the same order: little writes the low half
    // first, big the high half.
    void u32(std::uint32_t v)
    {
        if (little_) { u16(v & 0xFFFF); u16(v >> 16); }
        else { u16(v >> 16); u16(v & 0xFFFF); }
    }
    std::vector<std::uint8_t> bytes;

private:
    bool little_;
};

// A TIFF header and IFD0 as EXIF writers lay them out; `declaredCount` overrides the entry count.
std::vector<std::uint8_t> exifBlock(bool little, const std::vector<IfdEntry>& entries, std::uint32_t ifdOffset = 8,
                                    int declaredCount = -1)
{
    TiffWriter w(little);
    // Replaces whatever bytes held with the two-byte order mark; it must come before any u16 or
    // u32 call, since those append.
    w.bytes = little ? std::vector<std::uint8_t>{'I', 'I'} : std::vector<std::uint8_t>{'M', 'M'};
    w.u16(42);
    // The offset is written as given, even when it points outside the block, so cases can test bad
    // offsets.
    w.u32(ifdOffset);
    // Unless overridden, the count matches the entries actually written; the override lets the
    // count exceed them.
    w.u16(declaredCount >= 0 ? std::uint32_t(declaredCount) : std::uint32_t(entries.size()));
    for (const IfdEntry& e : entries) {
        w.u16(e.tag);
        w.u16(e.type);
        w.u32(e.count);
        // A SHORT goes into the first two bytes of the value field with two zero bytes after it,
        // so its place in the field is the same in both byte orders.
        if (e.type == kShort) {
            w.u16(e.value);
            w.u16(0);
        } else {
            w.u32(e.value);
        }
    }
    // A zero next-IFD offset ends the chain, making the block 8 + 2 + 12 per entry + 4 bytes long.
    w.u32(0);
    return w.bytes;
}

// The orientation entry as well-formed writers produce it: one SHORT value.
IfdEntry orientationEntry(std::uint32_t value) { return {0x0112, kShort, 1, value}; }

// One named block and what exifOrientation must return for it; 1 is expected whenever the block is
// unusable or holds no usable tag.
struct ExifCase {
    const char* name;
    std::vector<std::uint8_t> block;
    int expected;
};

std::vector<ExifCase> exifCases()
{
    const IfdEntry make{0x010F, kAscii, 20, 200};
    const IfdEntry xResolution{0x011A, 5, 1, 300};
    // The malformed variants below all expect 1: a LONG-typed tag, a zero count, the values 0 and
    // 9, IFD offsets past the end, wrapping when added, or pointing into the header, and a
    // declared count of 0xFFFF with one entry present.
    std::vector<ExifCase> cases = {
        {"IntelOrder", exifBlock(true, {orientationEntry(6)}), 6},
        {"MotorolaOrder", exifBlock(false, {orientationEntry(8)}), 8},
        {"AmongOtherTags", exifBlock(false, {make, orientationEntry(3), xResolution}), 3},
        {"NoOrientationTag", exifBlock(true, {make, xResolution}), 1},
        {"WrongTypeLong", exifBlock(true, {{0x0112, kLong, 1, 6}}), 1},
        {"ZeroCount", exifBlock(true, {{0x0112, kShort, 0, 6}}), 1},
        {"ValueZero", exifBlock(true, {orientationEntry(0)}), 1},
        {"ValueNine", exifBlock(false, {orientationEntry(9)}), 1},
        {"IfdOffsetPastEnd", exifBlock(true, {orientationEntry(6)}, 4000), 1},
        {"IfdOffsetWrapsAround", exifBlock(true, {orientationEntry(6)}, 0xFFFFFFFEu), 1},
        {"IfdOffsetIntoHeader", exifBlock(true, {orientationEntry(6)}, 2), 1},
        {"HugeEntryCount", exifBlock(true, {make}, 8, 0xFFFF), 1},
        {"TooShort", {'I', 'I', 42, 0, 8, 0, 0}, 1},
        {"Empty", {}, 1},
    };
    // The IFD may sit anywhere in the block.
    std::vector<std::uint8_t> moved = exifBlock(true, {orientationEntry(5)}, 20);
    // The header names offset 20 while the IFD was written at 8; twelve filler bytes inserted at 8
    // move it to 8 + 12 = 20, so the offset becomes true.
    moved.insert(moved.begin() + 8, 12, 0xEE);
    cases.push_back({"IfdAfterGap", moved, 5});

    std::vector<std::uint8_t> badOrder = exifBlock(true, {orientationEntry(6)});
    // Turns the order mark into one 'I' and one 'M', which names neither order.
    badOrder[1] = 'M';
    cases.push_back({"MixedByteOrderMark", badOrder, 1});
    std::vector<std::uint8_t> badMagic = exifBlock(false, {orientationEntry(6)});
    // Index 3 is the low byte of the big-endian 42, so the magic number reads 43.
    badMagic[3] = 43;
    cases.push_back({"WrongMagic", badMagic, 1});
    // Cut inside the orientation entry's value, and right before the entry.
    std::vector<std::uint8_t> full = exifBlock(false, {make, orientationEntry(6)});
    // With the make entry first, the orientation entry starts at 10 + 12 = 22 and its value field
    // at 30; 31 bytes keep one byte of that value.
    cases.push_back({"TruncatedInValue", {full.begin(), full.begin() + 10 + 12 + 9}, 1});
    // 22 bytes end exactly where the orientation entry would begin.
    cases.push_back({"TruncatedBeforeEntry", {full.begin(), full.begin() + 10 + 12}, 1});
    // 34 bytes hold both entries but not the trailing next-IFD offset, and the tag must still be
    // read as 6.
    cases.push_back({"TruncatedAfterEntry", {full.begin(), full.begin() + 10 + 24}, 6});
    return cases;
}

}  // namespace

TEST(ExifOrientation, ReadsTagAndRejectsMalformedBlocks)
{
    for (const ExifCase& c : exifCases()) {
        SCOPED_TRACE(c.name);
        // A copy allocates exactly the block's size, so the sanitizer catches any read past it.
        const std::vector<std::uint8_t> exact(c.block);
        // An empty block is passed as a null pointer with size zero.
        EXPECT_EQ(platform::exifOrientation(exact.empty() ? nullptr : exact.data(), exact.size()), c.expected);
    }
}

namespace {

// Where three corners of the stored picture end up in the upright one, as (x, y) with W, H the
// upright size: the image of the top-left, top-right and bottom-left stored corners.
enum Corner { TL, TR, BL, BR };
struct OrientationCase {
    int orientation;
    Corner topLeft, topRight, bottomLeft;
};

// Orientation 6, for example, sends the stored top-left to the upright top-right, the stored
// top-right to the bottom-right and the stored bottom-left to the top-left.
const OrientationCase kOrientations[] = {
    {1, TL, TR, BL}, {2, TR, TL, BR}, {3, BR, BL, TR}, {4, BL, BR, TL},
    {5, TL, BL, TR}, {6, TR, BR, TL}, {7, BR, TR, BL}, {8, BL, TL, BR},
};

// Lets gtest print a parameter as its orientation number in failure messages.
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << "orientation " << c.orientation; }

struct Point {
    int x, y;
};

// Pixel coordinates of a corner on a width by height picture: BR on 45 by 70 gives (44, 69).
Point cornerAt(Corner c, int width, int height)
{
    return {c == TR || c == BR ? width - 1 : 0, c == BL || c == BR ? height - 1 : 0};
}

// A picture whose every pixel encodes its own stored coordinates.
Picture coordinatePicture(int width, int height, bool alpha)
{
    Picture p;
    p.surface = platform::createSurface(width, height, alpha);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = platform::surfaceRow(p.surface.get(), y);
        // Bits 12 to 23 hold x and bits 0 to 11 hold y, unique while both stay below 4096; the top
        // byte is opaque alpha.
        for (int x = 0; x < width; ++x) row[x] = 0xFF000000u | std::uint32_t(x) << 12 | std::uint32_t(y);
    }
    // Cairo must be told after pixel memory is written directly, before it uses the surface.
    cairo_surface_mark_dirty(p.surface.get());
    p.width = width;
    p.height = height;
    p.fullWidth = width * 3;  // as if shrunk on load
    p.fullHeight = height * 3;
    p.hasAlpha = alpha;
    return p;
}

}  // namespace

class ApplyOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(ApplyOrientation, MovesEveryPixelWhereTheTagSays)
{
    const OrientationCase& c = GetParam();
    // Larger than the copy's tiles, odd height for the middle row of in-place flips.
    const int width = 70, height = 45;
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "ARGB32" : "RGB24");
        Picture p = coordinatePicture(width, height, alpha);
        ASSERT_TRUE(platform::applyOrientation(p, c.orientation));
        // Values 5 to 8 turn the picture a quarter turn, so the upright width is the stored
        // height.
        const bool swapped = c.orientation >= 5;
        const int uprightW = swapped ? height : width, uprightH = swapped ? width : height;
        ASSERT_EQ(cairo_image_surface_get_width(p.surface.get()), uprightW);
        ASSERT_EQ(cairo_image_surface_get_height(p.surface.get()), uprightH);
        EXPECT_EQ(cairo_image_surface_get_format(p.surface.get()), alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24);
        EXPECT_EQ(p.width, uprightW);
        EXPECT_EQ(p.height, uprightH);
        // The full size must be swapped too and stay three times the shown size.
        EXPECT_EQ(p.fullWidth, uprightW * 3);
        EXPECT_EQ(p.fullHeight, uprightH * 3);

        // Stored (x, y) lands at origin + x * alongX + y * alongY, from the three corners.
        const Point origin = cornerAt(c.topLeft, uprightW, uprightH);
        const Point endX = cornerAt(c.topRight, uprightW, uprightH);
        const Point endY = cornerAt(c.bottomLeft, uprightW, uprightH);
        // Steps come out exact because each corner difference is 0 or one less than the matching
        // side. For orientation 6 on 70 by 45: origin (44, 0), alongX (0, 1), alongY (-1, 0), so
        // stored (x, y) lands at (44 - y, x).
        const Point alongX{(endX.x - origin.x) / (width - 1), (endX.y - origin.y) / (width - 1)};
        const Point alongY{(endY.x - origin.x) / (height - 1), (endY.y - origin.y) / (height - 1)};
        // Pending cairo drawing reaches pixel memory before it is read directly.
        cairo_surface_flush(p.surface.get());
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int u = origin.x + x * alongX.x + y * alongY.x;
                const int v = origin.y + x * alongX.y + y * alongY.y;
                // The alpha byte is left out, since RGB24 leaves it unused.
                const std::uint32_t got = platform::surfaceRow(p.surface.get(), v)[u] & 0x00FFFFFFu;
                // Only the first five misplaced pixels are reported, but wrong counts them all.
                if (got != (std::uint32_t(x) << 12 | std::uint32_t(y)) && wrong++ < 5)
                    ADD_FAILURE() << "stored (" << x << "," << y << ") not at upright (" << u << "," << v << ")";
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Names each instance Orientation1 to Orientation8 from its table value.
INSTANTIATE_TEST_SUITE_P(AllEight, ApplyOrientation, testing::ValuesIn(kOrientations),
                         [](const testing::TestParamInfo<OrientationCase>& info) {
                             return "Orientation" + std::to_string(info.param.orientation);
                         });

TEST(ApplyOrientationOtherValues, LeaveThePictureAlone)
{
    // Each of these values must succeed while keeping the same surface, sizes and pixels.
    for (int orientation : {-1, 0, 1, 9, 255}) {
        SCOPED_TRACE(orientation);
        Picture p = coordinatePicture(5, 3, false);
        cairo_surface_t* before = p.surface.get();
        ASSERT_TRUE(platform::applyOrientation(p, orientation));
        // The same surface pointer shows no new surface was made.
        EXPECT_EQ(p.surface.get(), before);
        EXPECT_EQ(p.width, 5);
        EXPECT_EQ(p.fullHeight, 9);
        // Pixel (1, 2) still holds its own coordinates, 1 << 12 | 2.
        EXPECT_EQ(platform::surfaceRow(p.surface.get(), 2)[1] & 0xFFFFFFu, 1u << 12 | 2u);
    }
}
