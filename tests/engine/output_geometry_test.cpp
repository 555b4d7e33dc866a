#include "engine/output_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pixavo::engine;

namespace {

struct GeometryCase {
    const char* name;
    std::int32_t w, h;
    ResizeSettings resize;
    std::int32_t angle;
    OutputGeometry expected;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

ResizeSettings pixels(std::int32_t width, std::int32_t height, bool keep)
{
    return {ResizeMode::Pixels, keep ? 1 : 0, width, height};
}

ResizeSettings percent(std::int32_t width, std::int32_t height, bool keep)
{
    return {ResizeMode::Percent, keep ? 1 : 0, width, height};
}

const GeometryCase kCases[] = {
    // 800 × 600 at 400 px wide with the aspect kept, at several angles.
    {"rot0", 800, 600, pixels(400, 999, true), 0, {400, 300, 400, 300}},
    {"rot30", 800, 600, pixels(400, 999, true), 30, {400, 300, 496, 459}},
    {"rotMinus30", 800, 600, pixels(400, 999, true), -30, {400, 300, 496, 459}},
    {"rot45", 800, 600, pixels(400, 999, true), 45, {400, 300, 494, 494}},
    {"rot90", 800, 600, pixels(400, 999, true), 90, {400, 300, 300, 400}},
    {"rot180", 800, 600, pixels(400, 999, true), 180, {400, 300, 400, 300}},
    {"rot270", 800, 600, pixels(400, 999, true), 270, {400, 300, 300, 400}},
    // Truncation, never rounding.
    {"percentTruncates", 801, 601, percent(50, 0, true), 0, {400, 300, 400, 300}},
    {"pixelsKeepAspect", 1024, 600, pixels(333, 0, true), 0, {333, 195, 333, 195}},
    // Without the aspect kept both sizes are taken as they are.
    {"pixelsDistort", 1024, 600, pixels(100, 700, false), 0, {100, 700, 100, 700}},
    {"percentOwnHeight", 1000, 1000, percent(50, 20, false), 0, {500, 200, 500, 200}},
    // Keep aspect with Percent ignores the height setting entirely.
    {"percentKeepIgnoresHeight", 1000, 1000, percent(50, 20, true), 0, {500, 500, 500, 500}},
    {"original", 640, 480, {ResizeMode::Original, 1, 10, 10}, 0, {640, 480, 640, 480}},
    {"unknownModeIsOriginal", 640, 480, {static_cast<ResizeMode>(7), 1, 10, 10}, 0, {640, 480, 640, 480}},
    {"percentZero", 640, 480, percent(0, 0, true), 0, {0, 0, 0, 0}},
    // A zero-width picture rotated still has a canvas: the background alone. sin 30° with the
    // ten-decimal constant is just below 0.5, so 100 × sin truncates to 49.
    {"zeroWidthRotated", 640, 480, pixels(0, 100, false), 30, {0, 100, 49, 86}},
    {"negativePercentMirrors", 100, 100, percent(-50, 0, true), 0, {-50, -50, 50, 50}},
    {"hugeSaturates", 30000, 30000, percent(2000000000, 0, true), 0,
     {2147483647, 2147483647, 2147483647, 2147483647}},
};

class GeometryTable : public testing::TestWithParam<GeometryCase> {};

}  // namespace

TEST_P(GeometryTable, MatchesWorkedValue)
{
    const GeometryCase& c = GetParam();
    EXPECT_EQ(computeOutputGeometry(c.w, c.h, c.resize, c.angle), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Geometry, GeometryTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST(Geometry, TenDecimalPiLeavesARemainderThatTruncationAbsorbs)
{
    // cos(90°) with the ten-decimal constant is about 4.49e-11, not 0.
    EXPECT_NEAR(std::cos(90 * kCanvasPi / 180), 4.49e-11, 0.01e-11);
    // A side so large that the remainder would show is clamped by truncation to the same canvas.
    EXPECT_EQ(computeOutputGeometry(30000, 20000, {}, 90).canvasWidth, 20000);
}

TEST(Geometry, TransformMapsSourceCornersOntoCanvas)
{
    struct Case {
        std::int32_t angle;
        double sx, sy;  // a source point
        double cx, cy;  // where it lands on the canvas
    };
    // 800 × 600 scaled to 400 × 300.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {0, 800, 600, 400, 300},
        {90, 0, 0, 300, 0},      // clockwise: the top-left corner goes to the top right
        {90, 800, 600, 0, 400},
        {180, 0, 0, 400, 300},
        {-90, 0, 0, 0, 400},
    };
    for (const Case& c : cases) {
        const OutputGeometry g = computeOutputGeometry(800, 600, {ResizeMode::Pixels, 1, 400, 0}, c.angle);
        const pixavo::platform::Transform m = drawTransform(800, 600, g, c.angle);
        const double x = m.xx * c.sx + m.xy * c.sy + m.x0;
        const double y = m.yx * c.sx + m.yy * c.sy + m.y0;
        EXPECT_NEAR(x, c.cx, 1e-3) << "angle " << c.angle;
        EXPECT_NEAR(y, c.cy, 1e-3) << "angle " << c.angle;
    }
}

TEST(Geometry, TransformIsExactIdentityWithoutResizeOrRotation)
{
    const OutputGeometry g = computeOutputGeometry(333, 217, {}, 0);
    EXPECT_TRUE(drawTransform(333, 217, g, 0).isIdentity());
}

TEST(Geometry, ToArgbSwapsColorrefOrder)
{
    EXPECT_EQ(toArgb(0x00FFFFFF, 255), 0xFFFFFFFFu);
    EXPECT_EQ(toArgb(0x000000FF, 255), 0xFFFF0000u);  // red lives in the low byte of a COLORREF
    EXPECT_EQ(toArgb(0x00FF0000, 0), 0x000000FFu);
    EXPECT_EQ(toArgb(0x00123456, 0x80), 0x80563412u);
}
