#pragma once
// The picture watermark: copies drawn in chosen cells of a 3 × 3 grid over the canvas, or a
// number of times at random places, at the watermark's own size, fitted into a box or stretched
// to it, with a uniform transparency. Coordinates are canvas pixels; arithmetic as in the
// output geometry (doubles, truncation toward zero).

#include "engine/conversion_settings.h"

#include <cairo.h>
#include <cstdint>

namespace pixavo::engine {

// The random generator of watermark places. Its state belongs to the calling thread and starts at
// 1 on every new thread; it is never seeded, so a run on a fresh thread repeats its places.
// For 0 <= min <= max: min when they are equal (the state does not advance); otherwise the state
// advances once (state = state × 214013 + 2531011 mod 2^32) and the result is
// min + ((state >> 16) & 0x7FFF) mod (max − min + 1), so offsets above 32767 never occur.
std::int32_t runRandom(std::int32_t min, std::int32_t max);

// The calling thread's generator state, for work that must continue one thread's sequence on
// another.
std::uint32_t runRandomState();
void setRunRandomState(std::uint32_t state);

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// The box a copy is fitted or stretched into: a third of the canvas for the fixed modes,
// randomScalePercent of it for the random modes.
Size watermarkBox(WatermarkMode mode, Size canvas, std::int32_t randomScalePercent);

// The size every copy of one conversion is drawn at, for a watermark of `watermark` pixels.
Size watermarkCopySize(WatermarkMode mode, Size watermark, Size box);

// Where the copy for grid cell `cell` (0..8, row by row from the top left) goes; negative
// coordinates become 0.
Point fixedCellPosition(int cell, Size canvas, Size copy);

// Alpha factor of the copies: (100 − t) / 100 with t clamped to 0..100.
float watermarkOpacity(std::int32_t transparency);

// The work of the random modes is bounded: of a count beyond kMaxRandomCopies, or beyond what
// covers the canvas kMaxRandomCoverage times over (copy area clipped to the canvas), only the
// last copies are drawn; the earlier ones would lie under them. The generator still advances for
// every copy, so later pictures get the places they would have had. A count of 2,000,000,000
// thus costs what 10,000 copies (or 16 canvases of copies) cost.
inline constexpr std::int32_t kMaxRandomCopies = 10000;
inline constexpr std::int64_t kMaxRandomCoverage = 16;

// Draws the watermark of `settings` onto the canvas (identity transform). A mode of None or
// out of range, a watermark that cannot be loaded or has no area draws nothing. Without a
// canvas (one that could not be made) nothing is drawn, but the random places are still taken.
void drawWatermark(cairo_surface_t* canvas, Size canvasSize, const WatermarkSettings& settings);

}  // namespace pixavo::engine
