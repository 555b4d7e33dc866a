#include "platform/canvas.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

using namespace pixavo;
using platform::Rgba8;

TEST(Canvas, TransparentFillLeavesCanvasAndOpaqueFillCovers)
{
    auto canvas = test::solidSurface(4, 4, true, {10, 20, 30, 255});
    platform::fillRect(canvas.get(), 0, 0, 4, 4, 0x00FF0000u);
    EXPECT_EQ(test::pixelAt(canvas.get(), 1, 1), (Rgba8{10, 20, 30, 255}));
    platform::fillRect(canvas.get(), 0, 0, 2, 4, 0xFF0000FFu);
    EXPECT_EQ(test::pixelAt(canvas.get(), 1, 1), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(test::pixelAt(canvas.get(), 3, 1), (Rgba8{10, 20, 30, 255}));
}

// Every alpha and channel value over a few background colours: flattening in place gives the
// pixels of a fill followed by an untransformed draw.
TEST(Canvas, FlatteningInPlaceMatchesFillAndDraw)
{
    constexpr int kWidth = 256, kHeight = 64;
    for (std::uint32_t rgb : {0xFFFFFFu, 0x000000u, 0x7F80C1u, 0x01FE33u}) {
        SCOPED_TRACE(rgb);
        auto picture = platform::createSurface(kWidth, kHeight, true);
        std::uint32_t seed = rgb + 1;
        for (int y = 0; y < kHeight; ++y) {
            std::uint32_t* row = platform::surfaceRow(picture.get(), y);
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const std::uint32_t a = y < 4 ? std::uint32_t(x) : seed >> 24;  // each alpha at least once
                row[x] = platform::premultiply((seed >> 16) & 0xFF, (seed >> 8) & 0xFF, seed & 0xFF, a);
            }
        }
        cairo_surface_mark_dirty(picture.get());

        auto canvas = platform::createSurface(kWidth, kHeight, true);
        platform::fillRect(canvas.get(), 0, 0, kWidth, kHeight, 0xFF000000u | rgb);
        platform::drawTransformed(canvas.get(), picture.get(), kWidth, kHeight, platform::Transform{});
        cairo_surface_flush(canvas.get());
        platform::flattenOnto(picture.get(), rgb);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(platform::surfaceRow(picture.get(), y)[x], platform::surfaceRow(canvas.get(), y)[x])
                    << x << "," << y;
    }
}

namespace {

// A photo-like picture: a smooth colour field, fine noise and hard-edged blocks, with soft
// alpha when asked.
platform::SurfacePtr photoLike(int width, int height, bool alpha)
{
    auto picture = platform::createSurface(width, height, alpha);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = platform::surfaceRow(picture.get(), y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int block = ((x / 37) + (y / 23)) % 3 == 0 ? 90 : 0;
            auto channel = [&](int base, int dx, int dy) {
                return std::uint32_t(std::clamp(base + (x * dx + y * dy) / 40 + block + int(seed >> 28), 0, 255));
            };
            const std::uint32_t a = alpha ? std::uint32_t(std::clamp(120 + (x - y) / 3 + int(seed >> 27), 0, 255)) : 255;
            row[x] = platform::premultiply(channel(40, 3, 1), channel(100, -1, 2), channel(20, 2, -2), a);
        }
    }
    cairo_surface_mark_dirty(picture.get());
    return picture;
}

// The picture turned by `degrees` about its centre onto a canvas that holds it, as the
// conversion places it.
platform::Transform turned(int width, int height, double degrees, int& canvasW, int& canvasH)
{
    const double r = degrees * std::numbers::pi / 180;
    canvasW = int(std::abs(height * std::sin(r)) + std::abs(width * std::cos(r)));
    canvasH = int(std::abs(height * std::cos(r)) + std::abs(width * std::sin(r)));
    platform::Transform m;
    m.prependTranslate(canvasW / 2.0, canvasH / 2.0);
    m.prependRotate(degrees);
    m.prependTranslate(-width / 2.0, -height / 2.0);
    return m;
}

}  // namespace

// Drawn a few rows at a time, however the rows are cut, the canvas is the canvas drawn whole,
// over a transparent and over an opaque background, and reads no source row that
// sourceRowsFrom has given up.
TEST(Canvas, RowsDrawnInBandsEqualTheWholeDrawing)
{
    constexpr int kWidth = 301, kHeight = 203;
    for (const bool alpha : {false, true}) {
        for (const double degrees : {30.0, -117.0, 90.0, 180.0, 3.0}) {
            SCOPED_TRACE(testing::Message() << "alpha " << alpha << ", " << degrees << " degrees");
            auto picture = photoLike(kWidth, kHeight, alpha);
            int w = 0, h = 0;
            const platform::Transform m = turned(kWidth, kHeight, degrees, w, h);
            const std::uint32_t background = alpha ? 0 : 0xFF336699u;
            auto whole = platform::createSurface(w, h, true);
            platform::fillRect(whole.get(), 0, 0, w, h, background);
            platform::drawTransformed(whole.get(), picture.get(), kWidth, kHeight, m);
            cairo_surface_flush(whole.get());

            // Each band drawn from a copy of the source whose rows outside those the band on
            // may read are wiped: they are never read.
            for (const int band : {1, 7, 64}) {
                auto copy = photoLike(kWidth, kHeight, alpha);
                const platform::TransformedDrawing drawing(copy.get(), kWidth, kHeight, m);
                ASSERT_TRUE(drawing.usable());
                std::vector<std::uint32_t> rows(std::size_t(w) * band);
                for (int y0 = 0; y0 < h; y0 += band) {
                    const auto [first, last] = drawing.sourceRowsFrom(y0);
                    for (int y = 0; y < kHeight; ++y)
                        if (y < first || y >= last)
                            std::fill_n(platform::surfaceRow(copy.get(), y), kWidth, 0xFF00FF00u);
                    std::fill(rows.begin(), rows.end(), background);
                    const int n = std::min(band, h - y0);
                    for (int i = 0; i < n; ++i) drawing.drawRow(rows.data() + std::size_t(i) * w, y0 + i, w, false);
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(0, std::memcmp(rows.data() + std::size_t(i) * w, platform::surfaceRow(whole.get(), y0 + i),
                                                 std::size_t(w) * 4))
                            << "band " << band << ", row " << y0 + i;
                }
            }
        }
    }
}

// Against cairo's own drawing of the same turn (bilinear filter, antialiased edges): the pixels
// inside agree within a few levels, those on the edge within the difference of two ways of
// measuring coverage, and the differences follow no rows or columns.
TEST(Canvas, DrawingFollowsCairosDrawingClosely)
{
    constexpr int kWidth = 640, kHeight = 480;
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "opaque");
        auto picture = photoLike(kWidth, kHeight, alpha);
        int w = 0, h = 0;
        const platform::Transform m = turned(kWidth, kHeight, 30, w, h);
        // Ours and cairo's drawing of a picture, and of a white one: its alpha is the coverage.
        auto cairoDraw = [&](cairo_surface_t* source) {
            auto canvas = platform::createSurface(w, h, true);
            cairo_t* cr = cairo_create(canvas.get());
            const cairo_matrix_t cm{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
            cairo_set_matrix(cr, &cm);
            cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
            cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
            cairo_set_source(cr, pattern);
            cairo_pattern_destroy(pattern);
            cairo_rectangle(cr, 0, 0, kWidth, kHeight);
            cairo_fill(cr);
            cairo_destroy(cr);
            cairo_surface_flush(canvas.get());
            return canvas;
        };
        auto ourDraw = [&](cairo_surface_t* source) {
            auto canvas = platform::createSurface(w, h, true);
            platform::drawTransformed(canvas.get(), source, kWidth, kHeight, m);
            cairo_surface_flush(canvas.get());
            return canvas;
        };
        auto white = test::solidSurface(kWidth, kHeight, false, {255, 255, 255, 255});
        auto ours = ourDraw(picture.get()), theirs = cairoDraw(picture.get());
        auto ourCover = ourDraw(white.get()), theirCover = cairoDraw(white.get());
        auto partial = [](cairo_surface_t* s, int x, int y) {
            const std::uint32_t a = platform::surfaceRow(s, y)[x] >> 24;
            return a != 0 && a != 255;
        };

        int maxInside = 0, maxEdge = 0;
        double sum = 0;
        std::int64_t count = 0;
        std::vector<double> rowSums(std::size_t(h), 0), columnSums(std::size_t(w), 0);
        for (int y = 0; y < h; ++y) {
            const std::uint32_t* a = platform::surfaceRow(ours.get(), y);
            const std::uint32_t* b = platform::surfaceRow(theirs.get(), y);
            for (int x = 0; x < w; ++x) {
                int d = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    d = std::max(d, std::abs(int((a[x] >> shift) & 0xFF) - int((b[x] >> shift) & 0xFF)));
                const bool edge = partial(ourCover.get(), x, y) || partial(theirCover.get(), x, y);
                (edge ? maxEdge : maxInside) = std::max(edge ? maxEdge : maxInside, d);
                sum += d;
                rowSums[std::size_t(y)] += d;
                columnSums[std::size_t(x)] += d;
                ++count;
            }
        }
        const double mean = sum / double(count);
        std::printf("[ diff ] %s: inside max %d, edge max %d, mean %.4f\n", alpha ? "alpha" : "opaque", maxInside,
                    maxEdge, mean);
        EXPECT_LE(maxInside, 3);
        EXPECT_LE(maxEdge, 16);
        EXPECT_LT(mean, 0.5);
        for (int y = 0; y < h; ++y) EXPECT_LT(rowSums[std::size_t(y)] / w, 4 * mean + 0.2) << "row " << y;
        for (int x = 0; x < w; ++x) EXPECT_LT(columnSums[std::size_t(x)] / h, 4 * mean + 0.2) << "column " << x;
    }
}

// A picture drawn at a whole-pixel offset, opaque onto a transparent canvas or with alpha onto an
// opaque one, is its own pixels laid over the canvas, exactly as cairo lays them: no neighbour
// leaks in.
TEST(Canvas, AWholePixelShiftDrawsTheSourcePixels)
{
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha source" : "opaque source");
        auto source = photoLike(61, 37, alpha);
        auto canvas = platform::createSurface(70, 45, !alpha);
        auto reference = platform::createSurface(70, 45, !alpha);
        const std::uint32_t background = alpha ? 0xFF204060u : 0;
        platform::fillRect(canvas.get(), 0, 0, 70, 45, background);
        platform::fillRect(reference.get(), 0, 0, 70, 45, background);
        platform::Transform shift;
        shift.prependTranslate(5, 3);
        platform::drawTransformed(canvas.get(), source.get(), 61, 37, shift);
        cairo_t* cr = cairo_create(reference.get());
        cairo_set_source_surface(cr, source.get(), 5, 3);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(canvas.get());
        cairo_surface_flush(reference.get());
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ(platform::surfaceRow(canvas.get(), y)[x] | (alpha ? 0xFF000000u : 0),
                          platform::surfaceRow(reference.get(), y)[x] | (alpha ? 0xFF000000u : 0))
                    << x << "," << y;
    }
}
