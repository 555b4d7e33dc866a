#include "platform/canvas.h"
#include "tests/test_support.h"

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
