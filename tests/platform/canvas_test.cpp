#include "platform/canvas.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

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
