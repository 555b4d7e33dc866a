#include "engine/watermark.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pixavo::engine;

TEST(RunRandom, KnownSequenceFromStateOne)
{
    // Three copies of a 100 × 50 watermark on a 500 × 400 canvas: x in 0..400, y in 0..350,
    // drawn x1, y1, x2, y2, x3, y3.
    RunRandom random;
    std::vector<std::int32_t> v;
    for (int i = 0; i < 3; ++i) {
        v.push_back(random.next(0, 400));
        v.push_back(random.next(0, 350));
    }
    // r runs 41, 18467, 6334, 26500, 19169, 15724 from state 1; each is taken mod 401 or 351.
    EXPECT_EQ(v, (std::vector<std::int32_t>{41, 215, 319, 175, 322, 280}));
}

TEST(RunRandom, EqualBoundsDoNotAdvance)
{
    RunRandom random;
    EXPECT_EQ(random.next(7, 7), 7);
    EXPECT_EQ(random.state(), 1u);
    EXPECT_EQ(random.next(0, 32767), 41);  // r itself when the range covers it
    RunRandom again;
    EXPECT_EQ(again.next(0, 100000), 41);  // offsets never exceed 32767
}

TEST(RunRandom, SkipEqualsThatManySteps)
{
    for (const std::uint64_t steps : {0ull, 1ull, 2ull, 7ull, 1000ull, 65537ull}) {
        RunRandom stepped(12345), skipped(12345);
        for (std::uint64_t i = 0; i < steps; ++i) stepped.next(0, 1);
        skipped.skip(steps);
        EXPECT_EQ(skipped, stepped) << steps;
    }
}

TEST(WatermarkDraws, StepsForEachCoordinateWithRoom)
{
    WatermarkSettings w;
    w.randomCount = 3;
    w.randomScalePercent = 25;
    struct Case {
        WatermarkMode mode;
        Size canvas, mark;
        std::uint64_t draws;
    };
    const Case cases[] = {
        {WatermarkMode::RandomOriginalSize, {500, 400}, {100, 50}, 6},  // x and y vary
        {WatermarkMode::RandomOriginalSize, {100, 400}, {100, 50}, 3},  // as wide as the canvas: x is 0
        {WatermarkMode::RandomOriginalSize, {50, 40}, {100, 50}, 0},    // larger than the canvas
        {WatermarkMode::RandomFill, {4, 4}, {9, 9}, 6},                 // box 1 × 1 on 4 × 4
        {WatermarkMode::FixedFit, {500, 400}, {100, 50}, 0},            // fixed modes take none
        {WatermarkMode::None, {500, 400}, {100, 50}, 0},
    };
    for (const Case& c : cases) {
        w.mode = c.mode;
        EXPECT_EQ(watermarkDraws(w, c.canvas, c.mark), c.draws) << int(c.mode) << " " << c.canvas.width;
    }
}

TEST(WatermarkLayout, BoxAndCopySize)
{
    struct Case {
        const char* name;
        WatermarkMode mode;
        Size canvas, mark;
        std::int32_t scale;
        Size box, copy;
    };
    const Case cases[] = {
        // Fit in two steps: 300 × 225 first, then rescaled from that result to 133 × 100.
        {"fitWideTwoSteps", WatermarkMode::FixedFit, {900, 300}, {400, 300}, 0, {300, 100}, {133, 100}},
        {"fitTall", WatermarkMode::FixedFit, {600, 300}, {100, 400}, 0, {200, 100}, {25, 100}},
        {"fitEnlargesSmallMark", WatermarkMode::FixedFit, {900, 900}, {10, 5}, 0, {300, 300}, {300, 150}},
        {"fitTallSecondStep", WatermarkMode::FixedFit, {300, 900}, {100, 200}, 0, {100, 300}, {100, 200}},
        {"fill", WatermarkMode::FixedFill, {100, 50}, {7, 9}, 0, {33, 16}, {33, 16}},
        {"ownSize", WatermarkMode::FixedOriginalSize, {100, 50}, {7, 9}, 0, {33, 16}, {7, 9}},
        // The random box takes the product before dividing: 333 × 25 / 100.
        {"randomBox", WatermarkMode::RandomFill, {333, 201}, {7, 9}, 25, {83, 50}, {83, 50}},
        {"randomFit", WatermarkMode::RandomFit, {400, 400}, {200, 100}, 50, {200, 200}, {200, 100}},
        {"randomOwn", WatermarkMode::RandomOriginalSize, {400, 400}, {200, 100}, 50, {200, 200}, {200, 100}},
    };
    for (const Case& c : cases) {
        const Size box = watermarkBox(c.mode, c.canvas, c.scale);
        EXPECT_EQ(box, c.box) << c.name;
        EXPECT_EQ(watermarkCopySize(c.mode, c.mark, box), c.copy) << c.name;
    }
}

TEST(WatermarkLayout, CellPositions)
{
    const Size canvas{500, 400};
    const Size copy{100, 50};
    const Point expected[9] = {{0, 0},   {200, 0},   {400, 0},   {0, 175}, {200, 175},
                               {400, 175}, {0, 350}, {200, 350}, {400, 350}};
    for (int cell = 0; cell < 9; ++cell) EXPECT_EQ(fixedCellPosition(cell, canvas, copy), expected[cell]) << cell;
    // A copy larger than the canvas is placed at the origin in every cell.
    for (int cell = 0; cell < 9; ++cell) EXPECT_EQ(fixedCellPosition(cell, {50, 40}, {80, 60}), (Point{0, 0}));
    // Odd free space truncates.
    EXPECT_EQ(fixedCellPosition(4, {101, 51}, {10, 10}), (Point{45, 20}));
}

TEST(WatermarkLayout, OpacityClampsTransparency)
{
    const std::pair<std::int32_t, float> cases[] = {{0, 1.0f}, {50, 0.5f}, {100, 0.0f}, {150, 0.0f}, {-20, 1.0f}, {25, 0.75f}};
    for (auto [t, opacity] : cases) EXPECT_FLOAT_EQ(watermarkOpacity(t), opacity) << t;
}
