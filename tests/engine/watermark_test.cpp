#include "engine/watermark.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace pixavo::engine;

TEST(RunRandom, KnownSequenceFromStateOneOnEveryNewThread)
{
    // Three copies of a 100 × 50 watermark on a 500 × 400 canvas: x in 0..400, y in 0..350,
    // drawn x1, y1, x2, y2, x3, y3.
    auto draws = [] {
        std::vector<std::int32_t> v;
        for (int i = 0; i < 3; ++i) {
            v.push_back(runRandom(0, 400));
            v.push_back(runRandom(0, 350));
        }
        return v;
    };
    std::vector<std::int32_t> first, second;
    std::thread([&] { first = draws(); }).join();
    std::thread([&] { second = draws(); }).join();
    // r runs 41, 18467, 6334, 26500, 19169, 15724 from state 1; each is taken mod 401 or 351.
    EXPECT_EQ(first, (std::vector<std::int32_t>{41, 215, 319, 175, 322, 280}));
    EXPECT_EQ(second, first);
}

TEST(RunRandom, EqualBoundsDoNotAdvance)
{
    std::thread([] {
        EXPECT_EQ(runRandom(7, 7), 7);
        EXPECT_EQ(runRandomState(), 1u);
        EXPECT_EQ(runRandom(0, 32767), 41);  // r itself when the range covers it
        setRunRandomState(1);
        EXPECT_EQ(runRandom(0, 100000), 41);  // offsets never exceed 32767
    }).join();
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
