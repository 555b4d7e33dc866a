// How conversions scale pictures: no moiré from reductions, no halos beside edges. Both measured on
// the picture a conversion writes, PNG to PNG so nothing else alters the pixels.

#include "engine/convert_image.h"
#include "platform/image_io.h"
#include "platform/resample.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

using namespace pixavo;
using engine::ConversionSettings;
using engine::OutputFormat;
using engine::ResizeMode;
using platform::Rgba8;

namespace {

// A grey zone plate: rings whose frequency grows with the distance from the centre, from 0 there
// to half a cycle per pixel (the finest a picture holds) at its corners.
platform::SurfacePtr zonePlate(int width, int height)
{
    auto s = platform::createSurface(width, height, false);
    const double cx = width / 2.0, cy = height / 2.0;
    const double reach = std::hypot(cx, cy);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = platform::surfaceRow(s.get(), y);
        for (int x = 0; x < width; ++x) {
            const double r2 = (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy);
            const auto v = std::uint32_t(std::lround(127.5 + 127.5 * std::cos(std::numbers::pi * r2 / (2 * reach))));
            row[x] = 0xFF000000u | v * 0x010101u;
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// Root mean square distance from mid grey of the output's pixels where the zone plate's rings,
// seen at the output's scale, are between `lowest` and `highest` cycles per output pixel. Above
// 0.5 a perfect reduction is flat grey; what is left there is moiré.
double ringEnergy(cairo_surface_t* out, int sourceWidth, int sourceHeight, double lowest, double highest)
{
    const int width = cairo_image_surface_get_width(out), height = cairo_image_surface_get_height(out);
    const double scale = double(width) / sourceWidth;
    const double cx = sourceWidth / 2.0, cy = sourceHeight / 2.0;
    const double reach = std::hypot(cx, cy);
    double sum = 0;
    long count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double r = std::hypot((x + 0.5) / scale - cx, (y + 0.5) / scale - cy);
            const double cycles = r / (2 * reach) / scale;
            if (cycles < lowest || cycles > highest) continue;
            const double d = test::pixelAt(out, x, y).g - 127.5;
            sum += d * d;
            ++count;
        }
    return count ? std::sqrt(sum / double(count)) : 0;
}

platform::Picture convertPng(const test::ScratchDir& dir, cairo_surface_t* source, const engine::ResizeSettings& resize)
{
    const std::string in = dir.file("in.png");
    EXPECT_TRUE(platform::savePicture(source, platform::RawFormat::Png, in));
    ConversionSettings settings;
    settings.format = OutputFormat::Png;
    settings.resize = resize;
    std::string out = dir.file("out.pic");
    EXPECT_TRUE(engine::convertImage(in, out, settings));
    platform::Picture pic;
    EXPECT_EQ(platform::loadPicture(out, {}, pic), platform::CodecStatus::Ok);
    return pic;
}

}  // namespace

TEST(Resampling, ReductionsOfAZonePlateShowNoMoreMoireThanImageMagick)
{
    struct Case {
        const char* name;
        int width, height;
        engine::ResizeSettings resize;
        // ImageMagick 6.9.11's `convert zone.png -resize <size> out.png` (its default filter for
        // reductions, Lanczos), measured with ringEnergy on this machine: the ceiling.
        double imageMagickMoire;
        // The same for rings the output can still show (0.05 to 0.3 cycles per pixel), which a
        // filter that simply blurs would lose: the floor, less a little.
        double imageMagickDetail;
    };
    const Case cases[] = {
        {"50 %", 1000, 1000, {ResizeMode::Percent, 1, 50, 0}, 16.75, 90.83},
        {"32 %", 1000, 1000, {ResizeMode::Percent, 1, 32, 0}, 8.22, 90.53},
        {"4000 to 1600 px", 4000, 800, {ResizeMode::Pixels, 1, 1600, 0}, 4.84, 90.90},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plate = zonePlate(c.width, c.height);
        const platform::Picture out = convertPng(dir, plate.get(), c.resize);
        ASSERT_TRUE(out.surface);
        const double moire = ringEnergy(out.surface.get(), c.width, c.height, 0.6, 10);
        const double detail = ringEnergy(out.surface.get(), c.width, c.height, 0.05, 0.3);
        EXPECT_LE(moire, c.imageMagickMoire);
        EXPECT_GE(detail, c.imageMagickDetail - 2);
    }
}

TEST(Resampling, HardEdgesGetNoHalos)
{
    // Two greys meeting along a vertical and a horizontal edge, away from the pixel grid's halves.
    constexpr int kDark = 64, kLight = 192;
    const int width = 601, height = 401;
    auto edges = platform::createSurface(width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            platform::surfaceRow(edges.get(), y)[x] =
                0xFF000000u | ((x < 301) != (y < 173) ? kLight : kDark) * 0x010101u;
    cairo_surface_mark_dirty(edges.get());

    struct Case {
        const char* name;
        engine::ResizeSettings resize;
        int widestEdge;  // output pixels strictly between the two greys, across an edge
    };
    const Case cases[] = {
        {"50 %", {ResizeMode::Percent, 1, 50, 0}, 2},
        {"32 %", {ResizeMode::Percent, 1, 32, 0}, 2},
        {"to 240 px", {ResizeMode::Pixels, 1, 240, 0}, 2},
        {"137 %", {ResizeMode::Percent, 1, 137, 0}, 3},
        {"250 %", {ResizeMode::Percent, 1, 250, 0}, 5},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::Picture out = convertPng(dir, edges.get(), c.resize);
        ASSERT_TRUE(out.surface);
        int lowest = 255, highest = 0, widest = 0;
        for (int y = 0; y < out.height; ++y) {
            int between = 0;
            for (int x = 0; x < out.width; ++x) {
                const int v = test::pixelAt(out.surface.get(), x, y).g;
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
                between += v > kDark + 4 && v < kLight - 4;
            }
            // Rows crossing the horizontal edge are between the greys all along.
            if (between < out.width / 2) widest = std::max(widest, between);
        }
        EXPECT_GE(lowest, kDark - 3) << "dark halo";
        EXPECT_LE(highest, kLight + 3) << "light halo";
        EXPECT_LE(widest, c.widestEdge) << "edge blurred";
    }
}

TEST(Resampling, FlatColoursStayExactAndTransparentEdgesStayValid)
{
    // Any size, up or down: a flat colour comes out unchanged, and filtering premultiplied
    // pixels never leaves a colour above its alpha (which cairo would draw as garbage).
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {40, 90}, {97, 61}, {500, 230}};
    const Rgba8 flat{200, 90, 30, 128};
    auto flatPicture = test::solidSurface(97, 61, true, flat);
    auto edge = platform::createSurface(97, 61, true);
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 97; ++x)
            platform::surfaceRow(edge.get(), y)[x] =
                (x / 3 + y / 5) % 2 ? platform::premultiply(255, 255, 255, 255) : 0;
    cairo_surface_mark_dirty(edge.get());
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const auto a = platform::resample(flatPicture.get(), w, h);
        const auto b = platform::resample(edge.get(), w, h);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(cairo_image_surface_get_format(a.get()), CAIRO_FORMAT_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(platform::surfaceRow(a.get(), y)[x], platform::surfaceRow(flatPicture.get(), 0)[0]);
                const std::uint32_t v = platform::surfaceRow(b.get(), y)[x], alpha = v >> 24;
                ASSERT_TRUE(((v >> 16) & 0xFF) <= alpha && ((v >> 8) & 0xFF) <= alpha && (v & 0xFF) <= alpha)
                    << x << "," << y;
            }
    }
}
