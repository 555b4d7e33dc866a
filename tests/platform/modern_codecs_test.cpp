// WebP, HEIF, AVIF and JPEG XL: every decoder against its format's reference decoder (dwebp,
// heif-convert, avifdec, djxl) on the fixtures of tests/fixtures/modern and the shared corpora,
// the encoders by round trip, and damaged files failing cleanly.
#include "platform/canvas.h"
#include "platform/codecs.h"
#include "platform/container_metadata.h"
#include "platform/file_util.h"
#include "platform/formats.h"
#include "platform/heif_transforms.h"
#include "platform/image_io.h"
#include "platform/orientation.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace pixavo;
using platform::CodecStatus;
using platform::RawFormat;

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return test::sourcePath("tests/fixtures/modern/" + name); }

bool toolAvailable(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The reference decoder's PNG of `file`, decoded by our PNG decoder; false when the tool fails.
bool referenceDecode(const std::string& tool, const std::string& file, const std::string& png, platform::Picture& out)
{
    std::string command;
    if (tool == "dwebp") command = "dwebp " + quoted(file) + " -o " + quoted(png);
    // 16 bits: avifdec's 8-bit shortcut for grey pictures skips their range expansion.
    if (tool == "avifdec") command = "avifdec -d 16 " + quoted(file) + " " + quoted(png);
    if (tool == "heif-convert") command = "heif-convert " + quoted(file) + " " + quoted(png);
    if (tool == "djxl") command = "djxl " + quoted(file) + " " + quoted(png);
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return false;
    return platform::loadPicture(png, {}, out) == CodecStatus::Ok;
}

// The largest difference of any premultiplied channel (alpha included) between two pictures
// of the same size; -1 when the sizes differ.
int largestDifference(const platform::Picture& a, const platform::Picture& b)
{
    if (a.width != b.width || a.height != b.height) return -1;
    int largest = 0;
    for (int y = 0; y < a.height; ++y) {
        const std::uint32_t* ra = platform::surfaceRow(a.surface.get(), y);
        const std::uint32_t* rb = platform::surfaceRow(b.surface.get(), y);
        for (int x = 0; x < a.width; ++x) {
            const std::uint32_t pa = a.hasAlpha ? ra[x] : ra[x] | 0xFF000000u;
            const std::uint32_t pb = b.hasAlpha ? rb[x] : rb[x] | 0xFF000000u;
            for (int shift = 0; shift < 32; shift += 8)
                largest = std::max(largest, std::abs(int((pa >> shift) & 0xFF) - int((pb >> shift) & 0xFF)));
        }
    }
    return largest;
}

// A copy of the rectangle of a picture.
platform::Picture cropped(const platform::Picture& source, int x0, int y0, int width, int height)
{
    platform::Picture out;
    out.surface = platform::createSurface(width, height, source.hasAlpha);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            platform::surfaceRow(out.surface.get(), y)[x] = platform::surfaceRow(source.surface.get(), y0 + y)[x0 + x];
    cairo_surface_mark_dirty(out.surface.get());
    out.width = out.fullWidth = width;
    out.height = out.fullHeight = height;
    out.hasAlpha = source.hasAlpha;
    return out;
}

struct ReferenceCase {
    const char* file;
    const char* tool;
    RawFormat format;
    bool alpha;
    int width, height;  // upright
    // What the reference decoder leaves undone (avifdec ignores the transform properties): a crop
    // rectangle of the stored picture (width 0 for none), then an EXIF orientation.
    int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    int orientation = 1;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.file; }

class ReferenceDecode : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceDecode, MatchesTheFormatsOwnDecoderWithinTwoLevels)
{
    const ReferenceCase& c = GetParam();
    if (!toolAvailable(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    platform::Picture ours;
    ASSERT_EQ(platform::loadPicture(fixture(c.file), {}, ours), CodecStatus::Ok);
    EXPECT_EQ(ours.format, c.format);
    EXPECT_EQ(ours.hasAlpha, c.alpha);
    EXPECT_EQ(ours.width, c.width);
    EXPECT_EQ(ours.height, c.height);

    test::ScratchDir dir;
    platform::Picture reference;
    ASSERT_TRUE(referenceDecode(c.tool, fixture(c.file), dir.file("reference.png"), reference));
    if (c.cropWidth > 0) reference = cropped(reference, c.cropX, c.cropY, c.cropWidth, c.cropHeight);
    ASSERT_TRUE(platform::applyOrientation(reference, c.orientation));
    const int difference = largestDifference(ours, reference);
    EXPECT_GE(difference, 0) << "size " << ours.width << " x " << ours.height << " against " << reference.width
                             << " x " << reference.height;
    EXPECT_LE(difference, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReferenceDecode,
    testing::Values(ReferenceCase{"opaque.webp", "dwebp", RawFormat::Webp, false, 64, 48},
                    ReferenceCase{"alpha.webp", "dwebp", RawFormat::Webp, true, 64, 48},
                    ReferenceCase{"lossless-alpha.webp", "dwebp", RawFormat::Webp, true, 64, 48},
                    ReferenceCase{"opaque.heic", "heif-convert", RawFormat::Heif, false, 64, 48},
                    ReferenceCase{"alpha.heic", "heif-convert", RawFormat::Heif, true, 64, 48},
                    ReferenceCase{"deep-10bit.heic", "heif-convert", RawFormat::Heif, false, 64, 48},
                    ReferenceCase{"deep-10bit-alpha.heic", "heif-convert", RawFormat::Heif, true, 64, 48},
                    ReferenceCase{"rotate-90cw.heic", "heif-convert", RawFormat::Heif, false, 48, 64},
                    ReferenceCase{"mirror-left-right.heic", "heif-convert", RawFormat::Heif, false, 64, 48},
                    ReferenceCase{"transpose.heic", "heif-convert", RawFormat::Heif, false, 48, 64},
                    ReferenceCase{"grid-2x2.heic", "heif-convert", RawFormat::Heif, false, 120, 100},
                    ReferenceCase{"grid-2x2-rotate-90ccw.heic", "heif-convert", RawFormat::Heif, false, 100, 120},
                    ReferenceCase{"opaque.avif", "avifdec", RawFormat::Avif, false, 64, 48},
                    ReferenceCase{"alpha.avif", "avifdec", RawFormat::Avif, true, 64, 48},
                    ReferenceCase{"deep-10bit.avif", "avifdec", RawFormat::Avif, false, 64, 48},
                    ReferenceCase{"grid-2x2.avif", "avifdec", RawFormat::Avif, false, 128, 128},
                    ReferenceCase{"rotate-90cw.avif", "avifdec", RawFormat::Avif, false, 48, 64, 0, 0, 0, 0, 6},
                    ReferenceCase{"mirror-top-bottom.avif", "avifdec", RawFormat::Avif, false, 64, 48, 0, 0, 0, 0, 4},
                    // A quarter turn anticlockwise, then left and right exchanged: a transverse.
                    ReferenceCase{"rotate-90ccw-mirror.avif", "avifdec", RawFormat::Avif, false, 48, 64, 0, 0, 0, 0,
                                  7},
                    ReferenceCase{"clean-aperture.avif", "avifdec", RawFormat::Avif, false, 32, 24, 8, 8, 32, 24},
                    ReferenceCase{"opaque.jxl", "djxl", RawFormat::Jxl, false, 64, 48},
                    ReferenceCase{"alpha.jxl", "djxl", RawFormat::Jxl, true, 64, 48},
                    ReferenceCase{"deep-16bit-lossless.jxl", "djxl", RawFormat::Jxl, false, 64, 48},
                    // Large enough for their length to be checked before they are decoded.
                    ReferenceCase{"flat-2560x2048-lossless.jxl", "djxl", RawFormat::Jxl, false, 2560, 2048},
                    ReferenceCase{"flat-2560x2048-dc-frames.jxl", "djxl", RawFormat::Jxl, false, 2560, 2048}));

// The fixtures' pictures: red, green / blue, white quadrants above a grey ramp (8 rows).
constexpr platform::Rgba8 kRed{220, 30, 30, 255}, kGreen{30, 200, 40, 255}, kBlue{30, 30, 220, 255},
    kWhite{240, 240, 240, 255};

TEST(ModernDecoders, TurnsAndMirrorsLandTheQuadrantsWhereTheFileSays)
{
    struct Case {
        const char* file;
        platform::Rgba8 topLeft, topRight;  // the colours near the two top corners, upright
    };
    // Upright rows: a quarter turn clockwise brings the left column (red over blue) to the top,
    // red at the right; the ramp then runs down the left side.
    const Case cases[] = {
        {"opaque.heic", kRed, kGreen},
        {"rotate-90cw.heic", platform::Rgba8{}, kRed},
        {"mirror-left-right.heic", kGreen, kRed},
        {"transpose.heic", kRed, platform::Rgba8{}},
        {"rotate-90cw.avif", platform::Rgba8{}, kRed},
        {"mirror-top-bottom.avif", platform::Rgba8{}, platform::Rgba8{}},
        {"rotate-90ccw-mirror.avif", platform::Rgba8{}, kGreen},
    };
    for (const Case& c : cases) {
        platform::Picture picture;
        ASSERT_EQ(platform::loadPicture(fixture(c.file), {}, picture), CodecStatus::Ok) << c.file;
        auto check = [&](int x, int y, platform::Rgba8 expected) {
            if (expected.a == 0) return;  // a ramp corner: shades vary, skipped
            EXPECT_TRUE(test::near(test::pixelAt(picture.surface.get(), x, y), expected, 12))
                << c.file << " at " << x << "," << y << ": " << test::pixelAt(picture.surface.get(), x, y);
        };
        check(12, 12, c.topLeft);
        check(picture.width - 13, 12, c.topRight);
    }
    // A mirror top to bottom puts the ramp at the top and blue over red at the left.
    platform::Picture mirrored;
    ASSERT_EQ(platform::loadPicture(fixture("mirror-top-bottom.avif"), {}, mirrored), CodecStatus::Ok);
    EXPECT_TRUE(test::near(test::pixelAt(mirrored.surface.get(), 12, 12), kBlue, 12));
    EXPECT_TRUE(test::near(test::pixelAt(mirrored.surface.get(), 52, 35), kGreen, 12));
    EXPECT_TRUE(test::near(test::pixelAt(mirrored.surface.get(), 52, 12), kWhite, 12));
}

// A phone's grid: 2 x 2 tiles of 64 x 64 (red, green / blue, white) on a canvas cropped to
// 120 x 100, as stored and turned a quarter anticlockwise by its irot.
TEST(ModernDecoders, AHeicGridDecodesWholeWithEachTileInItsPlace)
{
    struct Case {
        const char* file;
        int width, height;
        platform::Rgba8 topLeft, topRight, bottomLeft, bottomRight;  // upright, at the tiles' centres
    };
    const Case cases[] = {
        {"grid-2x2.heic", 120, 100, kRed, kGreen, kBlue, kWhite},
        {"grid-2x2-rotate-90ccw.heic", 100, 120, kGreen, kWhite, kRed, kBlue},
    };
    for (const Case& c : cases) {
        platform::Picture picture;
        ASSERT_EQ(platform::loadPicture(fixture(c.file), {}, picture), CodecStatus::Ok) << c.file;
        ASSERT_EQ(picture.width, c.width) << c.file;
        ASSERT_EQ(picture.height, c.height) << c.file;
        // The tiles meet 64 pixels from the stored top left corner; the crop shortens the others.
        const int left = c.width == 120 ? 32 : 28, right = c.width == 120 ? 92 : 82;
        const int top = c.height == 100 ? 32 : 28, bottom = c.height == 100 ? 82 : 92;
        const struct {
            int x, y;
            platform::Rgba8 expected;
        } points[] = {{left, top, c.topLeft}, {right, top, c.topRight}, {left, bottom, c.bottomLeft},
                      {right, bottom, c.bottomRight}};
        for (const auto& p : points)
            EXPECT_TRUE(test::near(test::pixelAt(picture.surface.get(), p.x, p.y), p.expected, 12))
                << c.file << " at " << p.x << "," << p.y << ": " << test::pixelAt(picture.surface.get(), p.x, p.y);
    }
}

TEST(ModernDecoders, AnAnimatedWebpGivesItsFirstFrame)
{
    platform::Picture animation, first;
    ASSERT_EQ(platform::loadPicture(fixture("animation.webp"), {}, animation), CodecStatus::Ok);
    // The first frame is the opaque picture, losslessly: the second (half transparent) is not drawn.
    EXPECT_FALSE(animation.hasAlpha);
    EXPECT_EQ(animation.width, 64);
    EXPECT_EQ(animation.height, 48);
    EXPECT_TRUE(test::near(test::pixelAt(animation.surface.get(), 60, 2), kGreen, 0));
    EXPECT_TRUE(test::near(test::pixelAt(animation.surface.get(), 2, 30), kBlue, 0));
}

TEST(ModernDecoders, AHeifOfACodecWithoutADecoderFailsAsUnsupported)
{
    platform::Picture picture;
    EXPECT_EQ(platform::loadPicture(fixture("unknown-codec.heic"), {}, picture), CodecStatus::Unsupported);
    EXPECT_FALSE(picture.surface);
}

// Every file cut at many lengths, and with bytes flipped, fails cleanly or decodes to a valid
// picture: never a crash (the sanitizer build watches the memory).
TEST(ModernDecoders, CutAndDamagedFilesFailCleanly)
{
    for (const char* name : {"opaque.webp", "alpha.webp", "lossless-alpha.webp", "animation.webp", "opaque.heic",
                             "alpha.heic", "deep-10bit-alpha.heic", "rotate-90cw.heic", "grid-2x2.heic",
                             "alpha.avif", "grid-2x2.avif", "clean-aperture.avif", "opaque.jxl", "alpha.jxl",
                             "deep-16bit-lossless.jxl"}) {
        const auto bytes = platform::readWholeFile(fixture(name));
        ASSERT_TRUE(bytes) << name;
        std::vector<std::vector<std::uint8_t>> damaged;
        for (std::size_t length = 0; length < bytes->size(); length += 1 + bytes->size() / 40)
            damaged.emplace_back(bytes->begin(), bytes->begin() + std::ptrdiff_t(length));
        for (std::size_t at = 12; at < bytes->size(); at += 1 + bytes->size() / 30) {
            damaged.push_back(*bytes);
            damaged.back()[at] ^= 0x5A;
        }
        for (const auto& data : damaged) {
            platform::Picture picture;
            const CodecStatus status = platform::decodePicture(data.data(), data.size(), {}, picture);
            if (status == CodecStatus::Ok) {
                ASSERT_TRUE(picture.surface) << name;
                EXPECT_EQ(cairo_image_surface_get_width(picture.surface.get()), picture.width) << name;
                EXPECT_TRUE(platform::sizeAllowed(picture.width, picture.height)) << name;
            } else {
                EXPECT_FALSE(picture.surface) << name;
            }
        }
        // Cut anywhere in its last tenth, a file is short of its data: it never passes for whole.
        platform::Picture cut;
        EXPECT_NE(platform::decodePicture(bytes->data(), bytes->size() - bytes->size() / 10, {}, cut), CodecStatus::Ok)
            << name;
    }
}

// A run reads every picture's size before converting it (for its memory and its watermark
// places): from the headers it must be the size the decode gives, and fail where the checks
// before decoding fail.
TEST(ModernDecoders, TheSizeFromTheHeadersIsTheDecodedSize)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fixture(""))) files.push_back(entry.path().string());
    const fs::path avifSamples = test::corpusDir().empty() ? fs::path() : test::corpusDir() / "avif-samples";
    if (!avifSamples.empty() && fs::is_directory(avifSamples))
        for (const auto& entry : fs::recursive_directory_iterator(avifSamples))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
    int checked = 0;
    for (const std::string& file : files) {
        const RawFormat format = platform::fileFormat(file);
        if (format != RawFormat::Heif && format != RawFormat::Avif && format != RawFormat::Jxl) continue;
        platform::DecodeOptions sizeOnly;
        sizeOnly.sizeOnly = true;
        platform::Picture header, decoded;
        const CodecStatus headerStatus = platform::loadPicture(file, sizeOnly, header);
        if (platform::loadPicture(file, {}, decoded) != CodecStatus::Ok) continue;
        ++checked;
        ASSERT_EQ(headerStatus, CodecStatus::Ok) << file;
        EXPECT_FALSE(header.surface) << file;
        EXPECT_EQ(header.fullWidth, decoded.fullWidth) << file;
        EXPECT_EQ(header.fullHeight, decoded.fullHeight) << file;
    }
    EXPECT_GE(checked, 20);
    // Cut short, a large picture fails before its size is given, as its decode does.
    const auto flat = platform::readWholeFile(fixture("flat-2560x2048-lossless.jxl"));
    ASSERT_TRUE(flat);
    platform::DecodeOptions sizeOnly;
    sizeOnly.sizeOnly = true;
    platform::Picture cut;
    EXPECT_EQ(platform::decodePicture(flat->data(), flat->size() / 2, sizeOnly, cut), CodecStatus::Corrupt);
}

// The shared corpora: the WebP project's conformance files against dwebp (its invalid files
// must fail), and the AVIF samples of every profile, depth and subsampling against avifdec.
void checkCorpus(const std::string& folder, const std::string& tool, RawFormat format)
{
    const fs::path dir = test::corpusDir() / folder;
    if (test::corpusDir().empty() || !fs::is_directory(dir)) GTEST_SKIP() << "no " << folder << " corpus";
    if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".webp" || entry.path().extension() == ".avif") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    test::ScratchDir scratch;
    int decoded = 0, refused = 0;
    for (const fs::path& file : files) {
        platform::Picture ours, reference;
        const CodecStatus status = platform::loadPicture(file.string(), {}, ours);
        const bool valid = referenceDecode(tool, file.string(), scratch.file("reference.png"), reference);
        if (!valid) {
            EXPECT_NE(status, CodecStatus::Ok) << file.filename() << " decodes where " << tool << " refuses it";
            ++refused;
            continue;
        }
        ASSERT_EQ(status, CodecStatus::Ok) << file.filename();
        EXPECT_EQ(ours.format, format) << file.filename();
        const int difference = largestDifference(ours, reference);
        EXPECT_GE(difference, 0) << file.filename() << ": size differs";
        EXPECT_LE(difference, 2) << file.filename();
        ++decoded;
    }
    std::cout << "[ corpus   ] " << folder << ": " << decoded << " decode as " << tool << " does, " << refused
              << " refused by both\n";
}

TEST(ModernDecoders, WebpConformanceFilesDecodeAsDwebpDoes) { checkCorpus("webp-test-data", "dwebp", RawFormat::Webp); }

TEST(ModernDecoders, AvifSamplesDecodeAsAvifdecDoes) { checkCorpus("avif-samples", "avifdec", RawFormat::Avif); }

// A transparent canvas with the four quadrants: a hole in the middle, the rest opaque.
platform::SurfacePtr quadrants(bool transparentHole)
{
    auto canvas = platform::createSurface(96, 64, transparentHole);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const platform::Rgba8 c = x < 48 ? (y < 32 ? kRed : kBlue) : (y < 32 ? kGreen : kWhite);
            const bool hole = transparentHole && x >= 40 && x < 56 && y >= 24 && y < 40;
            platform::surfaceRow(canvas.get(), y)[x] = hole ? 0u : platform::premultiply(c.r, c.g, c.b, 255);
        }
    cairo_surface_mark_dirty(canvas.get());
    return canvas;
}

struct EncoderCase {
    RawFormat format;
    const char* tool;  // its reference decoder
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << platform::formatInfo(c.format)->name; }

class RoundTrip : public testing::TestWithParam<EncoderCase> {};

TEST_P(RoundTrip, OpaqueAndTransparentCanvasesComeBackAsWritten)
{
    const EncoderCase& c = GetParam();
    test::ScratchDir dir;
    for (const bool transparent : {false, true}) {
        const auto canvas = quadrants(transparent);
        const std::string path = dir.file(transparent ? "transparent" : "opaque");
        ASSERT_TRUE(platform::savePicture(canvas.get(), c.format, path));
        EXPECT_EQ(platform::fileFormat(path), c.format);
        platform::Picture back;
        ASSERT_EQ(platform::loadPicture(path, {}, back), CodecStatus::Ok);
        EXPECT_EQ(back.width, 96);
        EXPECT_EQ(back.height, 64);
        EXPECT_EQ(back.hasAlpha, transparent);
        // Lossy: the middle of each quadrant within a few levels, the hole fully transparent.
        EXPECT_TRUE(test::near(test::pixelAt(back.surface.get(), 12, 10), kRed, 6));
        EXPECT_TRUE(test::near(test::pixelAt(back.surface.get(), 84, 10), kGreen, 6));
        EXPECT_TRUE(test::near(test::pixelAt(back.surface.get(), 12, 54), kBlue, 6));
        EXPECT_TRUE(test::near(test::pixelAt(back.surface.get(), 84, 54), kWhite, 6));
        if (transparent) {
            EXPECT_EQ(test::pixelAt(back.surface.get(), 48, 32).a, 0);
        }
        // The format's own decoder reads what we wrote as we do.
        if (toolAvailable(c.tool)) {
            platform::Picture reference;
            ASSERT_TRUE(referenceDecode(c.tool, path, dir.file("reference.png"), reference));
            EXPECT_LE(largestDifference(back, reference), 2) << (transparent ? "transparent" : "opaque");
        }
    }
}

TEST_P(RoundTrip, AHigherQualityGivesALargerFile)
{
    const EncoderCase& c = GetParam();
    test::ScratchDir dir;
    // Noise, so that quality shows in the size.
    auto canvas = platform::createSurface(64, 64, false);
    std::uint32_t state = 1;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            state = state * 1664525u + 1013904223u;
            platform::surfaceRow(canvas.get(), y)[x] = 0xFF000000u | (state >> 8);
        }
    cairo_surface_mark_dirty(canvas.get());
    std::vector<std::uintmax_t> sizes;
    for (const int quality : {30, 60, 90}) {
        platform::SaveOptions options;
        options.quality = quality;
        const std::string path = dir.file("q" + std::to_string(quality));
        ASSERT_TRUE(platform::savePicture(canvas.get(), c.format, path, options));
        sizes.push_back(fs::file_size(path));
    }
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], sizes[2]);
}

INSTANTIATE_TEST_SUITE_P(NewOutputs, RoundTrip,
                         testing::Values(EncoderCase{RawFormat::Webp, "dwebp"}, EncoderCase{RawFormat::Avif, "avifdec"},
                                         EncoderCase{RawFormat::Jxl, "djxl"}));

}  // namespace

namespace {

// The blocks each new output writes come back byte for byte. (A JPEG XL keeps the profile's
// colours rather than its bytes: its decoder hands lossy pictures out in sRGB.)
TEST_P(RoundTrip, MetadataBlocksComeBack)
{
    const EncoderCase& c = GetParam();
    test::ScratchDir dir;
    platform::PictureMetadata blocks;
    // A little-endian TIFF structure with one IFD entry, Artist (0x013B) = "Ada".
    blocks.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x3B, 0x01, 2, 0, 4, 0, 0, 0, 'A', 'd', 'a', 0, 0, 0, 0, 0};
    blocks.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    blocks.icc = platform::iccForNclx(12, 13);  // Display P3
    ASSERT_FALSE(blocks.icc.empty());
    const auto canvas = quadrants(false);
    platform::SaveOptions options;
    options.metadata = &blocks;
    const std::string path = dir.file("with-blocks");
    ASSERT_TRUE(platform::savePicture(canvas.get(), c.format, path, options));
    platform::DecodeOptions read;
    read.readMetadata = true;
    platform::Picture back;
    ASSERT_EQ(platform::loadPicture(path, read, back), CodecStatus::Ok);
    EXPECT_EQ(back.metadata.exif, blocks.exif);
    EXPECT_EQ(back.metadata.xmp, blocks.xmp);
    if (c.format != RawFormat::Jxl) {
        EXPECT_EQ(back.metadata.icc, blocks.icc);
    }
}

}  // namespace

namespace {

// Rows of a canvas that stop with an error after `rowsGiven`.
class FailingRows final : public platform::RowSource {
public:
    FailingRows(cairo_surface_t* canvas, int rowsGiven) : canvas_(canvas), rowsGiven_(rowsGiven) {}
    int width() const override { return cairo_image_surface_get_width(canvas_); }
    int height() const override { return cairo_image_surface_get_height(canvas_); }
    bool hasAlpha() const override { return false; }
    const std::uint32_t* nextRow(CodecStatus& status) override
    {
        if (next_ == rowsGiven_) {
            status = CodecStatus::Corrupt;
            return nullptr;
        }
        return platform::surfaceRow(canvas_, next_++);
    }

private:
    cairo_surface_t* canvas_;
    int rowsGiven_;
    int next_ = 0;
};

// An opaque picture goes into libwebp's YUV a band of rows at a time; the file must be the one
// cwebp writes from the same pixels handed over whole (as a PPM), whatever the height and width
// left over by the bands and the halved chroma.
TEST(WebpEncoder, AnOpaquePictureImportedByBandsIsTheFileCwebpWritesFromItWhole)
{
    if (!toolAvailable("cwebp")) GTEST_SKIP() << "cwebp is not installed";
    test::ScratchDir dir;
    const std::pair<int, int> sizes[] = {{37, 23}, {64, 48}, {33, 1}, {1, 33}, {50, 49}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
        auto canvas = platform::createSurface(width, height, false);
        std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        std::uint32_t state = std::uint32_t(width * 131 + height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Smooth colours with some noise: detail in every band, chroma that differs row to row.
                state = state * 1664525u + 1013904223u;
                const int r = (x * 255 / width + (state >> 28)) & 0xFF, g = (y * 255 / height) & 0xFF,
                          b = ((x + y) * 4 + (state >> 29)) & 0xFF;
                platform::surfaceRow(canvas.get(), y)[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
                ppm += {char(r), char(g), char(b)};
            }
        cairo_surface_mark_dirty(canvas.get());
        test::writeBytes(dir.file("whole.ppm"), ppm);
        ASSERT_EQ(std::system(("cwebp -quiet -q 80 -m 4 " + quoted(dir.file("whole.ppm")) + " -o " +
                               quoted(dir.file("cwebp.webp")))
                                  .c_str()),
                  0);
        ASSERT_TRUE(platform::savePicture(canvas.get(), RawFormat::Webp, dir.file("canvas.webp")));
        platform::CanvasRows rows(canvas.get());
        ASSERT_EQ(platform::saveOpaqueRows(rows, RawFormat::Webp, dir.file("rows.webp"), {}), CodecStatus::Ok);
        const auto expected = platform::readWholeFile(dir.file("cwebp.webp"));
        ASSERT_TRUE(expected);
        EXPECT_EQ(platform::readWholeFile(dir.file("canvas.webp")), expected);
        EXPECT_EQ(platform::readWholeFile(dir.file("rows.webp")), expected);
    }
}

// AVIF's rows go into YUV a band at a time too: the file must be the one the whole canvas
// converted at once gives, blocks and quality included.
TEST(AvifEncoder, AnOpaquePictureImportedByBandsIsTheFileOfTheWholeCanvas)
{
    test::ScratchDir dir;
    platform::PictureMetadata blocks;
    blocks.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    platform::SaveOptions options;
    options.quality = 50;
    options.metadata = &blocks;
    const std::pair<int, int> sizes[] = {{37, 23}, {64, 48}, {33, 1}, {1, 33}, {50, 49}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
        auto canvas = platform::createSurface(width, height, false);
        std::uint32_t state = std::uint32_t(width * 131 + height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                platform::surfaceRow(canvas.get(), y)[x] = 0xFF000000u | ((x * 255 / width) << 16) |
                                                           ((y * 255 / height) << 8) | (state >> 24);
            }
        cairo_surface_mark_dirty(canvas.get());
        ASSERT_TRUE(platform::savePicture(canvas.get(), RawFormat::Avif, dir.file("canvas.avif"), options));
        platform::CanvasRows rows(canvas.get());
        ASSERT_EQ(platform::saveOpaqueRows(rows, RawFormat::Avif, dir.file("rows.avif"), options), CodecStatus::Ok);
        EXPECT_EQ(platform::readWholeFile(dir.file("rows.avif")), platform::readWholeFile(dir.file("canvas.avif")));
    }
}

TEST(RowEncoders, RowsThatStopPartWayOrCarryAlphaWriteNothing)
{
    test::ScratchDir dir;
    auto canvas = platform::createSurface(40, 40, false);
    platform::fillRect(canvas.get(), 0, 0, 40, 40, 0xFF336699u);
    auto alpha = platform::createSurface(40, 40, true);
    for (const RawFormat format : {RawFormat::Webp, RawFormat::Avif}) {
        for (const int given : {0, 17, 39}) {
            FailingRows rows(canvas.get(), given);
            EXPECT_EQ(platform::saveOpaqueRows(rows, format, dir.file("cut"), {}), CodecStatus::Corrupt) << given;
        }
        platform::CanvasRows rows(alpha.get());
        EXPECT_EQ(platform::saveOpaqueRows(rows, format, dir.file("alpha"), {}), CodecStatus::Unsupported);
    }
    platform::CanvasRows rows(canvas.get());
    EXPECT_EQ(platform::saveOpaqueRows(rows, RawFormat::Png, dir.file("png"), {}), CodecStatus::Unsupported);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
