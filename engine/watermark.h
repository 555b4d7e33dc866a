#pragma once
// The picture watermark: copies drawn in chosen cells of a 3 × 3 grid over the canvas, or a
// number of times at random places, at the watermark's own size, fitted into a box or stretched
// to it, with a uniform transparency. Coordinates are canvas pixels; arithmetic as in the
// output geometry (doubles, truncation toward zero).

#include "engine/conversion_settings.h"

#include <cairo.h>
#include <cstdint>
#include <optional>

namespace pixavo::engine {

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

// The generator of random watermark places: a plain value, handed from picture to picture by
// whoever runs the pictures. It is never seeded from anything: a run starts it at 1, so the same
// pictures with the same settings get the same places in every run.
// next(min, max), for 0 <= min <= max: min when they are equal (the state does not advance);
// otherwise the state advances once (state = state × 214013 + 2531011 mod 2^32) and the result
// is min + ((state >> 16) & 0x7FFF) mod (max − min + 1), so offsets above 32767 never occur.
class RunRandom {
public:
    explicit RunRandom(std::uint32_t state = 1) : state_(state) {}
    std::int32_t next(std::int32_t min, std::int32_t max);
    // Advances the state as `steps` calls of next() with room to vary would.
    void skip(std::uint64_t steps);
    std::uint32_t state() const { return state_; }
    bool operator==(const RunRandom&) const = default;

private:
    std::uint32_t state_;
};

// How many steps of the generator one picture's watermark takes: randomCount for each coordinate
// that has room to vary (a copy as wide as the canvas always lands at x = 0), in the random modes
// only, 0 otherwise. It depends on the canvas and watermark sizes and the settings alone, so the
// place where any picture of a run starts follows from the sizes of the pictures before it.
std::uint64_t watermarkDraws(const WatermarkSettings& settings, Size canvas, Size watermark);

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
// out of range, a watermark that cannot be loaded or has no area draws nothing. The random
// modes take their places from `random`, which ends watermarkDraws() steps further on.
void drawWatermark(cairo_surface_t* canvas, Size canvasSize, const WatermarkSettings& settings, RunRandom& random);

// The pixel size of the watermark picture of `settings`; empty when it cannot be loaded or has
// no area (then no picture gets a watermark).
std::optional<Size> watermarkPictureSize(const WatermarkSettings& settings);

}  // namespace pixavo::engine
