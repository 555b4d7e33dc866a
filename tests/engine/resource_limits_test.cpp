// Settings that would make a conversion allocate or draw without bound: a canvas that rotation or
// resizing makes too large, a watermark picture of an enormous declared size, and an absurd
// number of random watermark copies.
#include "engine/convert_image.h"
#include "engine/watermark.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>

using namespace pixavo;
using namespace std::chrono_literals;
using engine::ConversionSettings;
using engine::OutputFormat;
using engine::ResizeMode;
using engine::WatermarkMode;

namespace {

// Starts from the engine's defaults so each test changes only the settings it names; the format is
// set after setDefaultSettings so the defaults cannot overwrite it.
ConversionSettings defaults(OutputFormat format)
{
    ConversionSettings s;
    engine::setDefaultSettings(s);
    s.format = format;
    return s;
}

// Writes a solid w x h picture as a PNG in dir and returns its path. The surface gets an alpha
// channel only when the colour is not fully opaque. A failed save is reported through EXPECT_TRUE,
// but the path is still returned.
std::string writePng(const test::ScratchDir& dir, const std::string& name, int w, int h, platform::Rgba8 colour)
{
    auto surface = test::solidSurface(w, h, colour.a != 255, colour);
    const std::string path = dir.file(name);
    EXPECT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, path));
    return path;
}

// The 66-byte PNG of a 100000 x 100000 picture (its CRCs are not checked before the size).
std::string enormousPng()
{
    // Built from two 33-byte pieces with explicit lengths, because the bytes contain zeros at
    // which a plain C string would stop.
    return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\x86\xA0\0\x01\x86\xA0\x08\x06\0\0\0\0\0\0\0", 33) +
           std::string("\0\0\0\x09IDAT\x78\x9C\x63\0\0\0\x01\0\x01\0\0\0\0\0\0\0\0IEND\xAE\x42\x60\x82", 33);
}

}  // namespace

// Rotation grows the canvas: 30000 pixels wide at 45 degrees needs 42426 pixels a side. Such
// canvases, and others beyond platform::sizeAllowed, fail the picture at once.
TEST(ConversionLimits, ACanvasTooLargeFailsThePictureQuicklyInLittleMemory)
{
    struct Case {
        const char* what;
        ResizeMode mode;
        int keepAspect, width, height, angle;
    };
    // The cases are a rotated canvas, a large unrotated one, a 90-degree turn of a square, a
    // negative width, and a percent at the largest int.
    const Case cases[] = {
        {"30000 pixels wide, turned 45 degrees", ResizeMode::Pixels, 1, 30000, 0, 45},
        {"20000 x 20000 pixels", ResizeMode::Pixels, 0, 20000, 20000, 0},
        {"32767 x 32767 pixels turned 90 degrees", ResizeMode::Pixels, 0, 32767, 32767, 90},
        {"-30000 pixels wide, turned 45 degrees", ResizeMode::Pixels, 1, -30000, 0, 45},
        {"2147483647 percent", ResizeMode::Percent, 1, 2147483647, 0, 0},
    };
    test::ScratchDir dir;
    const std::string source = writePng(dir, "small.png", 100, 80, {10, 20, 30, 255});
    // Memory is measured against this resident size taken before any case, so the 32 MiB bound
    // counts only what each conversion adds.
    const long baseline = test::baselineRssKb();
    for (const Case& c : cases) {
        ConversionSettings s = defaults(OutputFormat::Png);
        s.resize = {c.mode, c.keepAspect, c.width, c.height};
        s.rotationAngle = c.angle;
        // Each conversion runs in a child process with a 30-second limit, so a runaway allocation
        // or a hang shows up in the result instead of stopping the test run. The child exits with
        // 1 on success, so the expected exit code of 0 means the conversion refused the picture.
        const test::ChildResult result = test::runInChild(
            [&] {
                std::string output = dir.file("out.pic");
                return engine::convertImage(source, output, s) ? 1 : 0;
            },
            30s);
        EXPECT_EQ(result.exitCode, 0) << c.what;
        EXPECT_LT(result.peakRssKb - baseline, 32 * 1024) << c.what;
        EXPECT_LT(result.seconds, 2.0) << c.what;
        // The output is requested as out.pic, but the tests read results under the format's own
        // extension (out.png here, marked.png and marked.jpg below). A refused picture must leave
        // no file there.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.png"))) << c.what;
        std::cout << "[ peak     ] " << c.what << ": +" << result.peakRssKb - baseline << " KiB, "
                  << int(result.seconds * 1000) << " ms\n";
    }
}

// A watermark that cannot be allocated is one that cannot be loaded: the picture converts
// without it, at once.
TEST(ConversionLimits, AnEnormousWatermarkIsLeftOut)
{
    test::ScratchDir dir;
    const std::string source = writePng(dir, "photo.png", 64, 48, {200, 100, 50, 255});
    test::writeBytes(dir.file("mark.png"), enormousPng());
    ConversionSettings s = defaults(OutputFormat::Png);
    std::string plainOutput = dir.file("plain.pic");
    // The same picture converted without a watermark is the reference. Leaving out an unloadable
    // watermark must give byte-identical output.
    ASSERT_TRUE(engine::convertImage(source, plainOutput, s));

    s.watermark.imageFile = dir.file("mark.png");
    // 0x1FF sets the low nine bits of positions. Together with a thousand random copies, each mode
    // would paint the watermark many times if it were loaded.
    s.watermark.positions = 0x1FF;
    s.watermark.randomCount = 1000;
    const long baseline = test::baselineRssKb();
    for (WatermarkMode mode : {WatermarkMode::FixedOriginalSize, WatermarkMode::FixedFill, WatermarkMode::RandomFit}) {
        s.watermark.mode = mode;
        // Here the child exits with 0 on success, the reverse of the first test, because an
        // unloadable watermark must not fail the picture.
        const test::ChildResult result = test::runInChild([&] {
            std::string output = dir.file("marked.pic");
            return engine::convertImage(source, output, s) ? 0 : 1;
        });
        EXPECT_EQ(result.exitCode, 0) << int(mode);
        EXPECT_LT(result.peakRssKb - baseline, 32 * 1024) << int(mode);
        EXPECT_LT(result.seconds, 2.0) << int(mode);
        EXPECT_EQ(platform::readWholeFile(dir.file("marked.png")), platform::readWholeFile(plainOutput)) << int(mode);
    }
}

// Of a count beyond the bound only the last copies are drawn, with the places they have in the
// full sequence: the canvas and the generator end as when the earlier places are drawn from the
// generator without being painted.
TEST(ConversionLimits, ExcessRandomCopiesAreSkippedWithTheirPlaces)
{
    test::ScratchDir dir;
    engine::WatermarkSettings mark;
    mark.imageFile = writePng(dir, "mark.png", 9, 7, {0, 0, 255, 200});
    mark.transparency = 30;
    mark.randomScalePercent = 50;
    const engine::Size canvasSize{300, 200};
    struct Case {
        WatermarkMode mode;
        std::int32_t count;
        std::int32_t drawn;  // what the bound leaves
    };
    const Case cases[] = {
        {WatermarkMode::RandomOriginalSize, engine::kMaxRandomCopies + 1000000, engine::kMaxRandomCopies},
        // Copies of a quarter of the canvas: 16 canvases' worth are 64 copies.
        {WatermarkMode::RandomFill, 5000, std::int32_t(engine::kMaxRandomCoverage * 4)},
    };
    for (const Case& c : cases) {
        mark.mode = c.mode;
        auto full = test::solidSurface(canvasSize.width, canvasSize.height, false, {255, 255, 255, 255});
        auto skipped = test::solidSurface(canvasSize.width, canvasSize.height, false, {255, 255, 255, 255});

        // Both draws start from the same seed. Comparing runRandomState afterwards tells whether
        // both consumed the generator equally.
        engine::setRunRandomState(777);
        mark.randomCount = c.count;
        engine::drawWatermark(full.get(), canvasSize, mark);
        const std::uint32_t stateAfterFull = engine::runRandomState();

        engine::setRunRandomState(777);
        // To keep the states equal, each skipped place must take one x and one y value in the
        // ranges a copy of this size can occupy, so the copy size is derived from the same box and
        // mode.
        const engine::Size copy = engine::watermarkCopySize(
            c.mode, {9, 7}, engine::watermarkBox(c.mode, canvasSize, mark.randomScalePercent));
        // count - drawn places are consumed without painting; in the first case that is 1000000.
        // The second draw then paints only the last drawn copies.
        for (std::int32_t i = 0; i < c.count - c.drawn; ++i) {
            engine::runRandom(0, canvasSize.width - copy.width);
            engine::runRandom(0, canvasSize.height - copy.height);
        }
        mark.randomCount = c.drawn;
        engine::drawWatermark(skipped.get(), canvasSize, mark);

        EXPECT_EQ(engine::runRandomState(), stateAfterFull) << int(c.mode);
        // The centre must have changed, so two untouched white canvases cannot pass the byte
        // comparison below.
        EXPECT_NE(test::pixelAt(full.get(), 150, 100), (platform::Rgba8{255, 255, 255, 255})) << "nothing drawn";
        // Flushed so pending cairo drawing reaches memory before the raw bytes are read. The
        // comparison spans stride times height, row padding included.
        cairo_surface_flush(full.get());
        cairo_surface_flush(skipped.get());
        EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(full.get()), cairo_image_surface_get_data(skipped.get()),
                              std::size_t(cairo_image_surface_get_stride(full.get())) * canvasSize.height),
                  0)
            << int(c.mode);
    }
}

// Two billion copies must finish within ten seconds, so the count has to be bounded rather than
// drawn in full.
TEST(ConversionLimits, TwoBillionRandomCopiesTakeMomentsNotDays)
{
    test::ScratchDir dir;
    const std::string source = writePng(dir, "photo.png", 400, 300, {200, 100, 50, 255});
    ConversionSettings s = defaults(OutputFormat::Jpg);
    s.watermark.imageFile = writePng(dir, "mark.png", 16, 12, {0, 0, 255, 255});
    for (WatermarkMode mode : {WatermarkMode::RandomOriginalSize, WatermarkMode::RandomFill}) {
        s.watermark.mode = mode;
        s.watermark.randomCount = 2000000000;
        // At 90 percent scale, the bounded number of copies is expected to cover the centre of the
        // 400 x 300 picture, which the check below asserts.
        s.watermark.randomScalePercent = 90;
        const test::ChildResult result = test::runInChild(
            [&] {
                std::string output = dir.file("marked.pic");
                return engine::convertImage(source, output, s) ? 0 : 1;
            },
            60s);
        EXPECT_EQ(result.exitCode, 0) << int(mode);
        EXPECT_LT(result.seconds, 10.0) << int(mode);
        platform::Picture marked;
        ASSERT_EQ(platform::loadPicture(dir.file("marked.jpg"), {}, marked), platform::CodecStatus::Ok);
        // JPEG is lossy, so the centre is compared with opaque blue within a tolerance of 60
        // instead of exactly.
        EXPECT_TRUE(test::near(test::pixelAt(marked.surface.get(), 200, 150), {0, 0, 255, 255}, 60))
            << "the middle is covered by copies, mode " << int(mode);
        std::cout << "[ time     ] 2,000,000,000 copies, mode " << int(mode) << ": " << int(result.seconds * 1000)
                  << " ms\n";
    }
}
