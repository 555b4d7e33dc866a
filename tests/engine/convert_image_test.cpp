#include "engine/convert_image.h"
#include "engine/watermark.h"
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "platform/metadata.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pixavo;
using engine::ConversionSettings;
using engine::OutputFormat;
using platform::RawFormat;
using platform::Rgba8;

namespace {

constexpr Rgba8 kRed{220, 30, 30, 255}, kGreen{30, 200, 40, 255}, kBlue{30, 40, 210, 255}, kWhite{255, 255, 255, 255};

// A picture in four coloured quadrants (red, green / blue, white), so a test can see where each
// part of the source landed. With alpha, the white quadrant is half transparent.
platform::SurfacePtr quadrants(int w, int h, bool alpha)
{
    auto s = platform::createSurface(w, h, alpha);
    for (int y = 0; y < h; ++y) {
        std::uint32_t* row = platform::surfaceRow(s.get(), y);
        for (int x = 0; x < w; ++x) {
            Rgba8 c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
            if (alpha && c == kWhite) c.a = 128;
            row[x] = platform::premultiply(c.r, c.g, c.b, c.a);
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

void writePicture(const std::string& path, RawFormat format, int w, int h, bool alpha = false)
{
    auto s = quadrants(w, h, alpha);
    ASSERT_TRUE(platform::savePicture(s.get(), format, path)) << path;
}

platform::Picture load(const std::string& path)
{
    platform::Picture p;
    EXPECT_EQ(platform::loadPicture(path, {}, p), platform::CodecStatus::Ok) << path;
    return p;
}

ConversionSettings plain(OutputFormat format)
{
    ConversionSettings s;
    engine::setDefaultSettings(s);
    s.format = format;
    return s;
}

struct FormatInfo {
    RawFormat raw;
    OutputFormat format;
    const char* extension;
    int tolerance;  // lossy formats change colours a little
};
const FormatInfo kFormats[] = {
    {RawFormat::Jpeg, OutputFormat::Jpg, ".jpg", 12}, {RawFormat::Gif, OutputFormat::Gif, ".gif", 12},
    {RawFormat::Bmp, OutputFormat::Bmp, ".bmp", 0},   {RawFormat::Png, OutputFormat::Png, ".png", 0},
    {RawFormat::Tiff, OutputFormat::Tif, ".tif", 0},  {RawFormat::Webp, OutputFormat::Webp, ".webp", 12},
    {RawFormat::Avif, OutputFormat::Avif, ".avif", 12}, {RawFormat::Jxl, OutputFormat::Jxl, ".jxl", 12},
};

}  // namespace

TEST(ConvertImage, EveryDecodableKindIntoEveryFormat)
{
    test::ScratchDir dir;
    for (const FormatInfo& in : kFormats) {
        for (bool alpha : {false, true}) {
            if (alpha && in.raw == RawFormat::Jpeg) continue;
            const std::string source = dir.file(std::string("src") + (alpha ? "A" : "") + in.extension);
            writePicture(source, in.raw, 64, 48, alpha);
            for (const FormatInfo& out : kFormats) {
                SCOPED_TRACE(source + " -> " + out.extension);
                std::string output = dir.file("out.pic");
                ASSERT_TRUE(engine::convertImage(source, output, plain(out.format)));
                EXPECT_EQ(output, dir.file(std::string("out") + out.extension));
                const platform::Picture p = load(output);
                EXPECT_EQ(p.format, out.raw);
                EXPECT_EQ(p.width, 64);
                EXPECT_EQ(p.height, 48);
                const int tolerance = std::max(in.tolerance, out.tolerance);
                EXPECT_TRUE(test::near(test::pixelAt(p.surface.get(), 8, 8), kRed, tolerance))
                    << test::pixelAt(p.surface.get(), 8, 8);
                EXPECT_TRUE(test::near(test::pixelAt(p.surface.get(), 56, 40), kWhite, tolerance + (alpha ? 3 : 0)) ||
                            (alpha && test::pixelAt(p.surface.get(), 56, 40).a < 255))
                    << test::pixelAt(p.surface.get(), 56, 40);
            }
        }
    }
}

TEST(ConvertImage, PicturesKeptAtTheirSizeComeOutPixelForPixel)
{
    // Noise in every channel, alpha included: any resampling, rounding or compositing shows.
    // An opaque source into a lossless format, and a transparent one into Png, keep every pixel;
    // a transparent one into another format lies on the opaque background colour.
    test::ScratchDir dir;
    struct Case {
        RawFormat in;
        bool alpha;
        OutputFormat out;
        bool onBackground;
    };
    for (const Case c : {Case{RawFormat::Bmp, false, OutputFormat::Tif, false},
                         Case{RawFormat::Tiff, false, OutputFormat::Bmp, false},
                         Case{RawFormat::Png, true, OutputFormat::Png, false},
                         Case{RawFormat::Png, true, OutputFormat::Bmp, true}}) {
        SCOPED_TRACE(std::string(c.alpha ? "alpha " : "opaque ") + std::to_string(int(c.in)) + " -> " +
                     std::to_string(int(c.out)));
        auto noise = platform::createSurface(37, 23, c.alpha);
        std::uint32_t seed = 7;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const std::uint32_t a = c.alpha ? seed >> 24 : 255;
                platform::surfaceRow(noise.get(), y)[x] = platform::premultiply(seed >> 8 & 0xFF, seed >> 16 & 0xFF, seed & 0xFF, a);
            }
        cairo_surface_mark_dirty(noise.get());
        const std::string source = dir.file("noise.src");
        ASSERT_TRUE(platform::savePicture(noise.get(), c.in, source));
        const platform::Picture original = load(source);

        ConversionSettings settings = plain(c.out);
        settings.backgroundColor = 0x204080;  // 0xBBGGRR: red 0x80, green 0x40, blue 0x20
        std::string output = dir.file("noise.pic");
        ASSERT_TRUE(engine::convertImage(source, output, settings));
        const platform::Picture converted = load(output);
        ASSERT_EQ(converted.width, 37);
        ASSERT_EQ(converted.height, 23);
        int wrong = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                const Rgba8 s = test::pixelAt(original.surface.get(), x, y), o = test::pixelAt(converted.surface.get(), x, y);
                if (!c.onBackground) {
                    wrong += !(s == o);
                } else {
                    // Straight colour over the opaque background, rounded either way.
                    auto over = [&](int fg, int bg) { return (fg * s.a + bg * (255 - s.a)) / 255.0; };
                    const bool near = o.a == 255 && std::abs(o.r - over(s.r, 0x80)) <= 1.5 &&
                                      std::abs(o.g - over(s.g, 0x40)) <= 1.5 && std::abs(o.b - over(s.b, 0x20)) <= 1.5;
                    wrong += !near;
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ConvertImage, RotationFillsCornersWithBackgroundOrTransparency)
{
    test::ScratchDir dir;
    const std::string source = dir.file("photo.jpg");
    writePicture(source, RawFormat::Jpeg, 200, 100);
    ConversionSettings s = plain(OutputFormat::Bmp);
    s.rotationAngle = 30;
    s.backgroundColor = 0x0000FF;  // red, in 0x00BBGGRR order
    std::string output = dir.file("out.pic");
    ASSERT_TRUE(engine::convertImage(source, output, s));
    platform::Picture p = load(output);
    EXPECT_EQ(p.width, 223);  // trunc(100 sin 30° + 200 cos 30°)
    EXPECT_EQ(p.height, 186);
    EXPECT_EQ(test::pixelAt(p.surface.get(), 0, 0), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(test::pixelAt(p.surface.get(), p.width - 1, p.height - 1), (Rgba8{255, 0, 0, 255}));

    // Png fills with a transparent background, even behind a picture without alpha.
    s.format = OutputFormat::Png;
    output = dir.file("out.pic");
    ASSERT_TRUE(engine::convertImage(source, output, s));
    p = load(output);
    EXPECT_TRUE(p.hasAlpha);
    EXPECT_EQ(test::pixelAt(p.surface.get(), 0, 0).a, 0);
    EXPECT_EQ(test::pixelAt(p.surface.get(), p.width - 1, 0).a, 0);
    EXPECT_EQ(test::pixelAt(p.surface.get(), p.width / 2, p.height / 2).a, 255);

    // So do WebP, AVIF and JPEG XL, the other formats that keep transparency.
    for (const OutputFormat format : {OutputFormat::Webp, OutputFormat::Avif, OutputFormat::Jxl}) {
        s.format = format;
        output = dir.file("out.pic");
        ASSERT_TRUE(engine::convertImage(source, output, s));
        p = load(output);
        EXPECT_TRUE(p.hasAlpha) << output;
        EXPECT_EQ(test::pixelAt(p.surface.get(), 0, 0).a, 0) << output;
        EXPECT_EQ(test::pixelAt(p.surface.get(), p.width - 1, p.height - 1).a, 0) << output;
        EXPECT_EQ(test::pixelAt(p.surface.get(), p.width / 2, p.height / 2).a, 255) << output;
    }

    // Original keeps an opaque background, also for a PNG with alpha.
    const std::string png = dir.file("alpha.png");
    writePicture(png, RawFormat::Png, 200, 100, true);
    s.format = OutputFormat::Original;
    output = dir.file("o.pic");
    ASSERT_TRUE(engine::convertImage(png, output, s));
    EXPECT_EQ(output, dir.file("o.png"));
    EXPECT_EQ(test::pixelAt(load(output).surface.get(), 0, 0), (Rgba8{255, 0, 0, 255}));
}

TEST(ConvertImage, ResizeAndQuarterTurn)
{
    // JPEG sources are shrunk on load when the picture is drawn at half size or less; the result
    // must look the same as from a lossless source.
    test::ScratchDir dir;
    for (const FormatInfo& in : {kFormats[0], kFormats[3]}) {
        for (int percent : {50, 25, 10}) {
            SCOPED_TRACE(std::string(in.extension) + " at " + std::to_string(percent) + "%");
            const std::string source = dir.file(std::string("q") + in.extension);
            writePicture(source, in.raw, 800, 400);
            ConversionSettings s = plain(OutputFormat::Png);
            s.resize = {engine::ResizeMode::Percent, 1, percent, 0};
            s.rotationAngle = 90;
            std::string output = dir.file("q.pic");
            ASSERT_TRUE(engine::convertImage(source, output, s));
            const platform::Picture p = load(output);
            const int w = 400 * percent / 100, h = 800 * percent / 100;
            ASSERT_EQ(p.width, w);
            ASSERT_EQ(p.height, h);
            // Clockwise: the red top-left quadrant is now top right, the blue bottom-left one top left.
            const int tolerance = in.tolerance + 3;
            EXPECT_TRUE(test::near(test::pixelAt(p.surface.get(), w * 3 / 4, h / 8), kRed, tolerance))
                << test::pixelAt(p.surface.get(), w * 3 / 4, h / 8);
            EXPECT_TRUE(test::near(test::pixelAt(p.surface.get(), w / 4, h / 8), kBlue, tolerance));
            EXPECT_TRUE(test::near(test::pixelAt(p.surface.get(), w * 3 / 4, h * 7 / 8), kGreen, tolerance));
            EXPECT_TRUE(test::near(test::pixelAt(p.surface.get(), w / 4, h * 7 / 8), kWhite, tolerance));
        }
    }
}

TEST(ConvertImage, WatermarkLandsInChosenCellsWithTransparency)
{
    test::ScratchDir dir;
    const std::string source = dir.file("white.bmp");
    auto white = test::solidSurface(300, 300, false, kWhite);
    ASSERT_TRUE(platform::savePicture(white.get(), RawFormat::Bmp, source));
    const std::string mark = dir.file("mark.png");
    auto red = test::solidSurface(30, 30, true, {255, 0, 0, 255});
    ASSERT_TRUE(platform::savePicture(red.get(), RawFormat::Png, mark));

    ConversionSettings s = plain(OutputFormat::Bmp);
    s.watermark.mode = engine::WatermarkMode::FixedOriginalSize;
    s.watermark.imageFile = mark;
    s.watermark.positions = 1 + 16 + 256;
    std::string output = dir.file("w.pic");
    ASSERT_TRUE(engine::convertImage(source, output, s));
    platform::Picture p = load(output);
    const Rgba8 opaqueRed{255, 0, 0, 255};
    EXPECT_EQ(test::pixelAt(p.surface.get(), 5, 5), opaqueRed);
    EXPECT_EQ(test::pixelAt(p.surface.get(), 150, 150), opaqueRed);  // centre cell: 135..164
    EXPECT_EQ(test::pixelAt(p.surface.get(), 295, 295), opaqueRed);
    EXPECT_EQ(test::pixelAt(p.surface.get(), 150, 5), kWhite);       // top centre not chosen
    EXPECT_EQ(test::pixelAt(p.surface.get(), 134, 150), kWhite);

    // 50 % transparency blends the copy half into the picture.
    s.watermark.transparency = 50;
    output = dir.file("w.pic");
    ASSERT_TRUE(engine::convertImage(source, output, s));
    p = load(output);
    EXPECT_TRUE(test::near(test::pixelAt(p.surface.get(), 5, 5), {255, 127, 127, 255}, 2))
        << test::pixelAt(p.surface.get(), 5, 5);

    // Positions 0 draw nothing even in a fixed mode; a missing watermark file still converts.
    s.watermark.transparency = 0;
    s.watermark.positions = 0;
    output = dir.file("w.pic");
    ASSERT_TRUE(engine::convertImage(source, output, s));
    EXPECT_EQ(test::pixelAt(load(output).surface.get(), 5, 5), kWhite);
    s.watermark.positions = 0x1FF;
    s.watermark.imageFile = dir.file("missing.png");
    output = dir.file("w.pic");
    EXPECT_TRUE(engine::convertImage(source, output, s));
    EXPECT_EQ(test::pixelAt(load(output).surface.get(), 5, 5), kWhite);
}

TEST(ConvertImage, OriginalNamesByDetectedFormat)
{
    test::ScratchDir dir;
    const std::string source = dir.file("holiday.jpeg");
    writePicture(source, RawFormat::Jpeg, 16, 16);
    std::string output = dir.file("out/holiday.pic");
    std::filesystem::create_directory(dir.file("out"));
    ASSERT_TRUE(engine::convertImage(source, output, plain(OutputFormat::Original)));
    EXPECT_EQ(output, dir.file("out/holiday.jpg"));

    // The content decides, not the name: a PNG named .bmp stays a PNG.
    const std::string disguised = dir.file("fake.bmp");
    writePicture(disguised, RawFormat::Png, 16, 16);
    output = dir.file("out/fake.pic");
    ASSERT_TRUE(engine::convertImage(disguised, output, plain(OutputFormat::Original)));
    EXPECT_EQ(output, dir.file("out/fake.png"));

    // A WebP stays a WebP; a HEIC, which nothing here writes, fails and leaves no file.
    const std::string webp = dir.file("web.webp");
    writePicture(webp, RawFormat::Webp, 16, 16);
    output = dir.file("out/web.pic");
    ASSERT_TRUE(engine::convertImage(webp, output, plain(OutputFormat::Original)));
    EXPECT_EQ(output, dir.file("out/web.webp"));
    output = dir.file("out/phone.pic");
    EXPECT_FALSE(engine::convertImage(test::sourcePath("tests/fixtures/modern/opaque.heic"), output,
                                      plain(OutputFormat::Original)));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/phone.heic")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/phone.pic")));

    // A format value beyond the output choices counts as Original.
    output = dir.file("out/odd.pic");
    ASSERT_TRUE(engine::convertImage(source, output, plain(static_cast<OutputFormat>(9))));
    EXPECT_EQ(output, dir.file("out/odd.jpg"));
}

TEST(ConvertImage, NamingRule)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/o/photo.pic", "/o/photo.jpg"},
        {"/o/photo", "/o/photo.jpg"},
        {"/o/a.b/photo", "/o/a.b/photo.jpg"},  // a dot in a folder name is no extension
        {"/o/x.tar.pic", "/o/x.tar.jpg"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(engine::replaceExtension(in, ".jpg"), out) << in;
}

TEST(ConvertImage, FailuresLeaveNoFile)
{
    test::ScratchDir dir;
    const std::string garbage = dir.file("broken.jpg");
    test::writeBytes(garbage, "this is not a picture");
    std::string output = dir.file("broken.pic");
    EXPECT_FALSE(engine::convertImage(garbage, output, plain(OutputFormat::Png)));
    EXPECT_EQ(output, dir.file("broken.pic"));  // unchanged: the source never decoded
    output = dir.file("missing.pic");
    EXPECT_FALSE(engine::convertImage(dir.file("missing.jpg"), output, plain(OutputFormat::Png)));

    // A zero-sized canvas fails at the save, after naming.
    const std::string source = dir.file("s.png");
    writePicture(source, RawFormat::Png, 10, 10);
    ConversionSettings s = plain(OutputFormat::Jpg);
    s.resize = {engine::ResizeMode::Percent, 1, 0, 0};
    output = dir.file("zero.pic");
    EXPECT_FALSE(engine::convertImage(source, output, s));
    EXPECT_EQ(output, dir.file("zero.jpg"));

    // A zero width with a rotation still has a canvas: the background alone is saved.
    s.resize = {engine::ResizeMode::Pixels, 0, 0, 10};
    s.rotationAngle = 30;
    output = dir.file("bg.pic");
    EXPECT_TRUE(engine::convertImage(source, output, s));

    // A missing output folder fails.
    output = dir.file("nofolder/x.pic");
    EXPECT_FALSE(engine::convertImage(source, output, plain(OutputFormat::Png)));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bg.jpg", "broken.jpg", "s.png"}));
}

TEST(ConvertImage, PictureFailingAtItsSaveStillTakesItsWatermarkPlaces)
{
    // 100 × 1 at 50 % has a canvas 50 × 0, which cannot be saved; 100 × 2 gives 50 × 1. A 10 × 10
    // watermark at its own size has 40 pixels of room across and none down on either canvas, so
    // both take one draw per copy: the failing picture must leave the generator where the
    // saved one does, so that the pictures after it keep their places.
    test::ScratchDir dir;
    writePicture(dir.file("line.png"), RawFormat::Png, 100, 1);
    writePicture(dir.file("strip.png"), RawFormat::Png, 100, 2);
    writePicture(dir.file("mark.png"), RawFormat::Png, 10, 10);
    ConversionSettings s = plain(OutputFormat::Png);
    s.resize = {engine::ResizeMode::Percent, 1, 50, 0};
    s.watermark = {engine::WatermarkMode::RandomOriginalSize, dir.file("mark.png"), 0, 7, 25, 0};

    auto stateAfter = [&](const std::string& source, bool expectSaved) {
        std::string output = dir.file("out.pic");
        engine::RunRandom random(12345);
        EXPECT_EQ(engine::convertImage(dir.file(source), output, s, random), expectSaved);
        return random.state();
    };
    const std::uint32_t saved = stateAfter("strip.png", true);
    EXPECT_NE(saved, 12345u);
    EXPECT_EQ(stateAfter("line.png", false), saved);
}

TEST(ConvertImage, OverwritesItsOwnSourceButKeepsItWhenTheSaveFails)
{
    test::ScratchDir dir;
    const std::string source = dir.file("self.png");
    writePicture(source, RawFormat::Png, 40, 20);
    ConversionSettings s = plain(OutputFormat::Original);
    s.rotationAngle = 90;
    std::string output = dir.file("self.pic");
    ASSERT_TRUE(engine::convertImage(source, output, s));
    EXPECT_EQ(output, source);
    EXPECT_EQ(load(source).width, 20);  // replaced by the turned picture

    // A save cut short (the file-size limit is hit mid-write) leaves the source whole and no
    // temporary file behind. Run in a child so the limit stays there. Noise keeps the PNG large.
    auto noise = platform::createSurface(64, 64, false);
    std::uint32_t seed = 12345;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) platform::surfaceRow(noise.get(), y)[x] = (seed = seed * 1103515245u + 12345u) >> 8;
    cairo_surface_mark_dirty(noise.get());
    ASSERT_TRUE(platform::savePicture(noise.get(), RawFormat::Png, source));
    const auto before = platform::readWholeFile(source);
    ASSERT_GT(before->size(), 4000u);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{2000, 2000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string out = dir.file("self.pic");
        ::_exit(engine::convertImage(source, out, plain(OutputFormat::Original)) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have failed";
    EXPECT_EQ(platform::readWholeFile(source), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

namespace {

// A JPEG of noise-free quadrants with an EXIF orientation tag spliced in after SOI.
void writeJpegWithOrientation(const std::string& path, int w, int h, int orientation)
{
    const std::string plainJpeg = path + ".plain";
    writePicture(plainJpeg, RawFormat::Jpeg, w, h);
    auto bytes = *platform::readWholeFile(plainJpeg);
    std::filesystem::remove(plainJpeg);
    // "Exif\0\0", a little-endian TIFF header, one IFD entry: Orientation (0x112), SHORT, 1.
    const std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1,
                                            3,   0,   1,   0,   0, 0, std::uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> segment = {0xFF, 0xE1, 0, std::uint8_t(exif.size() + 2)};
    segment.insert(segment.end(), exif.begin(), exif.end());
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    test::writeBytes(path, std::string(bytes.begin(), bytes.end()));
}

// The conversion through a whole decoded picture, as the window's run makes it.
bool convertWhole(const std::string& source, std::string& output, const ConversionSettings& settings,
                  const engine::OutputOptions& options = {})
{
    platform::Picture picture;
    if (!engine::decodeSource(source, settings, picture)) return false;
    engine::RunRandom random;
    return engine::convertDecodedImage(source, std::move(picture), output, settings, random, nullptr, options);
}

// A run's conversion of `source` (named `<stem>.pic`, so it takes `extension`) must write the
// very file the conversion through the whole decoded picture writes.
void expectTheWholePicturesFile(const test::ScratchDir& dir, const std::string& source,
                                const ConversionSettings& settings, const char* stem, const char* extension,
                                const engine::OutputOptions& options = {})
{
    std::string converted = dir.file(std::string(stem) + ".pic"), whole = dir.file("whole.pic");
    ASSERT_TRUE(engine::convertImage(source, converted, settings, options));
    ASSERT_TRUE(convertWhole(source, whole, settings, options));
    EXPECT_EQ(converted, dir.file(std::string(stem) + extension));
    const auto a = platform::readWholeFile(converted), b = platform::readWholeFile(whole);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
}

}  // namespace

TEST(ConvertImage, JpegToTiffWebpOrAvifMatchesTheWholePictureConversion)
{
    // JPEG to TIFF, WebP or AVIF with nothing drawn is decoded and encoded a band at a time;
    // everything else needs the whole picture. Either way the file must be the one the
    // whole-picture path writes.
    test::ScratchDir dir;
    const std::string upright = dir.file("upright.jpg"), turned = dir.file("turned.jpg");
    writeJpegWithOrientation(upright, 37, 23, 1);
    writeJpegWithOrientation(turned, 37, 23, 6);
    const std::string mark = dir.file("mark.png");
    auto red = test::solidSurface(5, 5, true, {255, 0, 0, 255});
    ASSERT_TRUE(platform::savePicture(red.get(), RawFormat::Png, mark));

    struct Case {
        const char* name;
        std::function<void(ConversionSettings&)> change;
    };
    const Case cases[] = {
        {"as is", [](ConversionSettings&) {}},
        {"resized to 100%", [](ConversionSettings& s) { s.resize = {engine::ResizeMode::Percent, 1, 100, 0}; }},
        {"resized to 60%", [](ConversionSettings& s) { s.resize = {engine::ResizeMode::Percent, 1, 60, 0}; }},
        {"quarter turn", [](ConversionSettings& s) { s.rotationAngle = 90; }},
        {"watermarked",
         [&](ConversionSettings& s) {
             s.watermark.mode = engine::WatermarkMode::FixedOriginalSize;
             s.watermark.imageFile = mark;
             s.watermark.positions = 1;
         }},
    };
    for (const auto& [format, extension] : {std::pair{OutputFormat::Tif, ".tif"}, std::pair{OutputFormat::Webp, ".webp"},
                                            std::pair{OutputFormat::Avif, ".avif"}}) {
        for (const std::string& source : {upright, turned}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(source + ", " + c.name + ", " + extension);
                ConversionSettings s = plain(format);
                c.change(s);
                expectTheWholePicturesFile(dir, source, s, "streamed", extension);
            }
        }
    }
    // The command line's quality and its leaving the metadata out hold on the streamed path too.
    engine::OutputOptions options;
    options.quality = 30;
    options.keepMetadata = false;
    expectTheWholePicturesFile(dir, upright, plain(OutputFormat::Webp), "streamed", ".webp", options);
    expectTheWholePicturesFile(dir, upright, plain(OutputFormat::Avif), "streamed", ".avif", options);
    // Upright as stored against turned: the two paths did not simply agree on an unturned picture.
    std::string a = dir.file("a.pic"), b = dir.file("b.pic");
    ASSERT_TRUE(engine::convertImage(upright, a, plain(OutputFormat::Tif)));
    ASSERT_TRUE(engine::convertImage(turned, b, plain(OutputFormat::Tif)));
    EXPECT_EQ(load(a).width, 37);
    EXPECT_EQ(load(b).width, 23);
}

TEST(ConvertImage, JpegStreamedIntoTiffFailsCleanlyAndMayReplaceItsSource)
{
    test::ScratchDir dir;
    // A JPEG whose frame header declares no width: nothing is written, the name stays.
    std::string bytes = "\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x10\x00\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01";
    bytes += std::string(64, '\x55');
    test::writeBytes(dir.file("broken.jpg"), bytes);
    std::string output = dir.file("broken.pic");
    EXPECT_FALSE(engine::convertImage(dir.file("broken.jpg"), output, plain(OutputFormat::Tif)));
    EXPECT_EQ(output, dir.file("broken.pic"));

    // A JPEG named .tif converts into itself: the streamed file replaces the source it reads.
    const std::string self = dir.file("self.tif"), copy = dir.file("copy.jpg");
    writePicture(copy, RawFormat::Jpeg, 40, 30);
    std::filesystem::copy_file(copy, self);
    output = self;
    ASSERT_TRUE(engine::convertImage(self, output, plain(OutputFormat::Tif)));
    EXPECT_EQ(output, self);
    std::string whole = dir.file("whole.pic");
    ASSERT_TRUE(convertWhole(copy, whole, plain(OutputFormat::Tif)));
    EXPECT_EQ(platform::readWholeFile(self), platform::readWholeFile(whole));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"broken.jpg", "copy.jpg", "self.tif", "whole.tif"}));
}

// A turned PNG or TIFF without a watermark is encoded as its rows are drawn, with no canvas; a
// watermark needs the whole canvas. An invisible watermark therefore takes the other path to
// the same picture, which must be the same file, metadata and all.
TEST(ConvertImage, TurnedPictureDrawnRowByRowIsTheWholeCanvasPicture)
{
    test::ScratchDir dir;
    const std::string jpeg = dir.file("photo.jpg"), opaque = dir.file("opaque.png"), alpha = dir.file("alpha.png");
    writeJpegWithOrientation(jpeg, 301, 203, 6);
    writePicture(opaque, RawFormat::Png, 257, 190);
    writePicture(alpha, RawFormat::Png, 190, 257, true);
    const std::string mark = dir.file("mark.png");
    auto red = test::solidSurface(5, 5, true, {255, 0, 0, 255});
    ASSERT_TRUE(platform::savePicture(red.get(), RawFormat::Png, mark));

    struct Case {
        const std::string& source;
        OutputFormat format;
        int angle;
        bool resized;
    };
    for (const Case& c : {Case{jpeg, OutputFormat::Png, 30, false}, Case{opaque, OutputFormat::Original, -117, false},
                          Case{alpha, OutputFormat::Png, 200, true}, Case{jpeg, OutputFormat::Png, 0, true},
                          Case{jpeg, OutputFormat::Tif, 45, false}, Case{alpha, OutputFormat::Tif, -30, true}}) {
        SCOPED_TRACE(testing::Message() << c.source << ", " << c.angle << " degrees");
        ConversionSettings s = plain(c.format);
        s.rotationAngle = c.angle;
        s.backgroundColor = 0x00336699;
        if (c.resized) s.resize = {engine::ResizeMode::Percent, 1, 70, 0};
        std::string rows = dir.file("rows.pic");
        ASSERT_TRUE(engine::convertImage(c.source, rows, s));
        s.watermark.mode = engine::WatermarkMode::FixedOriginalSize;
        s.watermark.imageFile = mark;
        s.watermark.positions = 1;
        s.watermark.transparency = 100;
        std::string whole = dir.file("whole.pic");
        ASSERT_TRUE(engine::convertImage(c.source, whole, s));
        const auto a = platform::readWholeFile(rows), b = platform::readWholeFile(whole);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(*a == *b);
        if (c.source == jpeg) {
            EXPECT_FALSE(platform::readMetadataFile(rows).exif.empty());
        }
        // Turned and filled behind: a corner is the background or transparent.
        const platform::Picture p = load(rows);
        const Rgba8 corner = test::pixelAt(p.surface.get(), 0, 0);
        if (c.angle != 0) {
            EXPECT_TRUE(corner.a == 0 || corner == (Rgba8{0x99, 0x66, 0x33, 255})) << corner;
        }
    }
}

// An upright JPEG turned into a PNG is decoded as its rows are drawn, whichever side of the
// picture the drawing starts from; the file must be the one drawn from the whole decoded picture.
TEST(ConvertImage, JpegDecodedAsItIsDrawnIsTheWholePicture)
{
    test::ScratchDir dir;
    const std::string wide = dir.file("wide.jpg"), tall = dir.file("tall.jpg");
    writeJpegWithOrientation(wide, 517, 203, 1);
    writeJpegWithOrientation(tall, 190, 601, 1);
    for (const std::string& source : {wide, tall}) {
        for (const int angle : {1, 30, -30, 60, 89, 91, 135, 180, 200, 270, 333}) {
            for (const bool half : {false, true}) {
                SCOPED_TRACE(testing::Message() << source << ", " << angle << " degrees" << (half ? ", 50 %" : ""));
                ConversionSettings s = plain(OutputFormat::Png);
                s.rotationAngle = angle;
                s.backgroundColor = 0x00336699;
                // Half the size is what the decoder shrinks to on load.
                if (half) s.resize = {engine::ResizeMode::Percent, 1, 50, 0};
                expectTheWholePicturesFile(dir, source, s, "drawn", ".png");
            }
        }
    }
}
