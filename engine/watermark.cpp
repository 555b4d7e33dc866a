/*
 * Holds the per-thread linear congruential generator for watermark places and the geometry of
 * watermark copies: box, copy size, grid cell and opacity. drawWatermark combines them: it loads
 * the mark, sizes its copies, then places them in grid cells or at random places. In random modes
 * it advances the generator by a fixed number of steps per copy even when few or none are drawn,
 * so the state after a picture depends only on its canvas and settings.
 */
#include "engine/watermark.h"

#include "engine/output_geometry.h"
#include "platform/canvas.h"
#include "platform/image_io.h"

#include <algorithm>
#include <cstdlib>

namespace pixavo::engine {

namespace {
// Each thread starts at 1, so a fresh thread repeats the same sequence of places.
thread_local std::uint32_t tRandomState = 1;

bool isRandomMode(WatermarkMode mode) { return mode >= WatermarkMode::RandomOriginalSize; }

constexpr std::uint32_t kRandomMultiplier = 214013u;
constexpr std::uint32_t kRandomIncrement = 2531011u;

// Advances the generator by `steps` at once: k steps of s -> a s + c are s -> A s + C, found by
// squaring the step.
void skipRunRandom(std::uint64_t steps)
{
    // mul and add compose the steps taken so far; stepMul and stepAdd hold the map for 2^k steps.
    // With steps = 2 this gives a²s + ac + c, which is two single steps.
    std::uint32_t mul = 1, add = 0;
    std::uint32_t stepMul = kRandomMultiplier, stepAdd = kRandomIncrement;
    for (; steps != 0; steps >>= 1) {
        if (steps & 1) {
            mul *= stepMul;
            add = add * stepMul + stepAdd;
        }
        // Applying s -> Ms + A twice gives M²s + (M + 1)A, so stepAdd must use stepMul before it
        // is squared.
        stepAdd = (stepMul + 1) * stepAdd;
        stepMul *= stepMul;
    }
    tRandomState = mul * tRandomState + add;
}

// How many of `count` random copies are drawn (see kMaxRandomCopies).
std::int64_t drawnCopies(std::int32_t count, Size canvas, Size copy)
{
    std::int64_t drawn = std::min<std::int64_t>(count, kMaxRandomCopies);
    // The copy's area is clipped to the canvas, and abs keeps a negative copy size from flipping
    // the sign.
    const std::int64_t w = std::min<std::int64_t>(std::abs(std::int64_t(copy.width)), canvas.width);
    const std::int64_t h = std::min<std::int64_t>(std::abs(std::int64_t(copy.height)), canvas.height);
    if (w > 0 && h > 0) {
        // For a 100 × 100 canvas and 10 × 10 copies the budget is 160000 / 100 = 1600 copies. The
        // max with 1 keeps at least one copy drawn.
        const std::int64_t budget = kMaxRandomCoverage * canvas.width * canvas.height;
        drawn = std::min(drawn, std::max<std::int64_t>(1, budget / (w * h)));
    }
    return drawn;
}
}  // namespace

std::int32_t runRandom(std::int32_t min, std::int32_t max)
{
    if (min == max) return min;
    tRandomState = tRandomState * kRandomMultiplier + kRandomIncrement;
    const std::int64_t r = (tRandomState >> 16) & 0x7FFF;
    // The 64-bit difference keeps max − min + 1 from overflowing.
    return static_cast<std::int32_t>(min + r % (std::int64_t(max) - min + 1));
}

std::uint32_t runRandomState() { return tRandomState; }

void setRunRandomState(std::uint32_t state) { tRandomState = state; }

Size watermarkBox(WatermarkMode mode, Size canvas, std::int32_t randomScalePercent)
{
    if (isRandomMode(mode)) {
        // The product is taken before the division.
        return {truncToInt32(double(canvas.width) * randomScalePercent / 100.0),
                truncToInt32(double(canvas.height) * randomScalePercent / 100.0)};
    }
    // A 100-pixel side gives a 33-pixel box side.
    return {truncToInt32(canvas.width / 3.0), truncToInt32(canvas.height / 3.0)};
}

Size watermarkCopySize(WatermarkMode mode, Size watermark, Size box)
{
    switch (mode) {
    case WatermarkMode::FixedFill:
    case WatermarkMode::RandomFill:
        return box;
    case WatermarkMode::FixedFit:
    case WatermarkMode::RandomFit: {
        // Two steps: fit one side, then rescale the already truncated result when the other side
        // still overflows. A watermark smaller than the box is enlarged to it.
        const double ww = watermark.width, wh = watermark.height;
        const double bw = box.width, bh = box.height;
        Size s;
        // For a 200 × 100 mark in a 90 × 60 box: height = trunc(100 × 90 / 200) = 45 and width =
        // 90; 45 fits in 60, so the copy is 90 × 45.
        if (wh < ww) {
            s.height = truncToInt32(wh * (bw / ww));
            s.width = box.width;
            if (bh < s.height) {
                s.width = truncToInt32(bw * (bh / s.height));
                s.height = box.height;
            }
        } else {
            s.width = truncToInt32(ww * (bh / wh));
            s.height = box.height;
            if (bw < s.width) {
                s.height = truncToInt32(bh * (bw / s.width));
                s.width = box.width;
            }
        }
        return s;
    }
    // Original-size modes and None keep the watermark's own size.
    default:
        return watermark;
    }
}

Point fixedCellPosition(int cell, Size canvas, Size copy)
{
    const double freeX = double(canvas.width) - copy.width;
    const double freeY = double(canvas.height) - copy.height;
    Point p;
    // The remainder picks the column and the quotient picks the row. Cell 5 goes to the right
    // edge, halfway down.
    switch (cell % 3) {
    case 0: p.x = 0; break;
    case 1: p.x = truncToInt32(freeX / 2.0); break;
    default: p.x = truncToInt32(freeX); break;
    }
    switch (cell / 3) {
    case 0: p.y = 0; break;
    case 1: p.y = truncToInt32(freeY / 2.0); break;
    default: p.y = truncToInt32(freeY); break;
    }
    // A copy larger than the canvas gives negative free space.
    if (p.x < 0) p.x = 0;
    if (p.y < 0) p.y = 0;
    return p;
}

float watermarkOpacity(std::int32_t transparency)
{
    // A transparency of 30 gives 0.7; 150 gives 0.
    const std::int32_t t = transparency > 100 ? 100 : transparency < 0 ? 0 : transparency;
    return float(100 - t) / 100.0f;
}

void drawWatermark(cairo_surface_t* canvas, Size canvasSize, const WatermarkSettings& settings)
{
    if (settings.mode < WatermarkMode::FixedOriginalSize || settings.mode > WatermarkMode::RandomFill) return;
    platform::Picture mark;
    if (platform::loadPicture(settings.imageFile, {}, mark) != platform::CodecStatus::Ok) return;
    const Size markSize{mark.width, mark.height};
    // This rejects zero and negative dimensions as well.
    if (!(double(markSize.width) * markSize.height > 1e-7)) return;

    const Size box = watermarkBox(settings.mode, canvasSize, settings.randomScalePercent);
    const Size copy = watermarkCopySize(settings.mode, markSize, box);
    const double opacity = watermarkOpacity(settings.transparency);
    auto drawAt = [&](Point p) {
        if (!canvas) return;  // the places are drawn all the same
        platform::drawWithOpacity(canvas, mark.surface.get(), markSize.width, markSize.height, p.x, p.y, copy.width,
                                  copy.height, opacity);
    };

    if (!isRandomMode(settings.mode)) {
        // Bit n of positions selects cell n; bits above 8 are ignored.
        if (settings.positions <= 0) return;
        for (int cell = 0; cell < 9; ++cell) {
            if (settings.positions & (1 << cell)) drawAt(fixedCellPosition(cell, canvasSize, copy));
        }
        return;
    }
    const double freeX = double(canvasSize.width) - copy.width;
    const double freeY = double(canvasSize.height) - copy.height;
    if (settings.randomCount <= 0) return;
    const std::int64_t drawn = drawnCopies(settings.randomCount, canvasSize, copy);
    // A place takes a step of the generator for each coordinate that has room to vary.
    const auto varies = [](double free) { return free >= -1e-7 && truncToInt32(free) != 0; };
    const std::uint64_t steps = std::uint64_t(varies(freeX)) + std::uint64_t(varies(freeY));
    // The undrawn copies' steps are skipped first, so the drawn copies are the last ones and the
    // generator ends where drawing every copy would leave it.
    skipRunRandom(std::uint64_t(settings.randomCount - drawn) * steps);
    for (std::int64_t i = 0; i < drawn; ++i) {
        // x is drawn before y.
        Point p;
        p.x = freeX >= -1e-7 ? runRandom(0, truncToInt32(freeX)) : 0;
        p.y = freeY >= -1e-7 ? runRandom(0, truncToInt32(freeY)) : 0;
        drawAt(p);
    }
}

}  // namespace pixavo::engine
