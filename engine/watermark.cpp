#include "engine/watermark.h"

#include "engine/output_geometry.h"
#include "platform/canvas.h"
#include "platform/image_io.h"

#include <algorithm>
#include <cstdlib>

namespace pixavo::engine {

namespace {

bool isRandomMode(WatermarkMode mode) { return mode >= WatermarkMode::RandomOriginalSize; }

constexpr std::uint32_t kRandomMultiplier = 214013u;
constexpr std::uint32_t kRandomIncrement = 2531011u;

// How many of `count` random copies are drawn (see kMaxRandomCopies).
std::int64_t drawnCopies(std::int32_t count, Size canvas, Size copy)
{
    std::int64_t drawn = std::min<std::int64_t>(count, kMaxRandomCopies);
    const std::int64_t w = std::min<std::int64_t>(std::abs(std::int64_t(copy.width)), canvas.width);
    const std::int64_t h = std::min<std::int64_t>(std::abs(std::int64_t(copy.height)), canvas.height);
    if (w > 0 && h > 0) {
        const std::int64_t budget = kMaxRandomCoverage * canvas.width * canvas.height;
        drawn = std::min(drawn, std::max<std::int64_t>(1, budget / (w * h)));
    }
    return drawn;
}

// A coordinate takes a step of the generator when its range is more than one value.
bool varies(double free) { return free >= -1e-7 && truncToInt32(free) != 0; }

}  // namespace

std::int32_t RunRandom::next(std::int32_t min, std::int32_t max)
{
    if (min == max) return min;
    state_ = state_ * kRandomMultiplier + kRandomIncrement;
    const std::int64_t r = (state_ >> 16) & 0x7FFF;
    return static_cast<std::int32_t>(min + r % (std::int64_t(max) - min + 1));
}

void RunRandom::skip(std::uint64_t steps)
{
    // k steps of s -> a s + c are s -> A s + C, found by squaring the step.
    std::uint32_t mul = 1, add = 0;
    std::uint32_t stepMul = kRandomMultiplier, stepAdd = kRandomIncrement;
    for (; steps != 0; steps >>= 1) {
        if (steps & 1) {
            mul *= stepMul;
            add = add * stepMul + stepAdd;
        }
        stepAdd = (stepMul + 1) * stepAdd;
        stepMul *= stepMul;
    }
    state_ = mul * state_ + add;
}

std::uint64_t watermarkDraws(const WatermarkSettings& settings, Size canvas, Size watermark)
{
    if (!isRandomMode(settings.mode) || settings.mode > WatermarkMode::RandomFill || settings.randomCount <= 0)
        return 0;
    const Size copy =
        watermarkCopySize(settings.mode, watermark, watermarkBox(settings.mode, canvas, settings.randomScalePercent));
    const std::uint64_t perCopy = std::uint64_t(varies(double(canvas.width) - copy.width)) +
                                  std::uint64_t(varies(double(canvas.height) - copy.height));
    return std::uint64_t(settings.randomCount) * perCopy;
}

std::optional<Size> watermarkPictureSize(const WatermarkSettings& settings)
{
    if (settings.mode < WatermarkMode::FixedOriginalSize || settings.mode > WatermarkMode::RandomFill)
        return std::nullopt;
    platform::Picture mark;
    if (platform::loadPicture(settings.imageFile, {}, mark) != platform::CodecStatus::Ok) return std::nullopt;
    if (!(double(mark.width) * mark.height > 1e-7)) return std::nullopt;
    return Size{mark.width, mark.height};
}

Size watermarkBox(WatermarkMode mode, Size canvas, std::int32_t randomScalePercent)
{
    if (isRandomMode(mode)) {
        // The product is taken before the division.
        return {truncToInt32(double(canvas.width) * randomScalePercent / 100.0),
                truncToInt32(double(canvas.height) * randomScalePercent / 100.0)};
    }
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
    default:
        return watermark;
    }
}

Point fixedCellPosition(int cell, Size canvas, Size copy)
{
    const double freeX = double(canvas.width) - copy.width;
    const double freeY = double(canvas.height) - copy.height;
    Point p;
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
    if (p.x < 0) p.x = 0;
    if (p.y < 0) p.y = 0;
    return p;
}

float watermarkOpacity(std::int32_t transparency)
{
    const std::int32_t t = transparency > 100 ? 100 : transparency < 0 ? 0 : transparency;
    return float(100 - t) / 100.0f;
}

void drawWatermark(cairo_surface_t* canvas, Size canvasSize, const WatermarkSettings& settings, RunRandom& random)
{
    if (settings.mode < WatermarkMode::FixedOriginalSize || settings.mode > WatermarkMode::RandomFill) return;
    platform::Picture mark;
    if (platform::loadPicture(settings.imageFile, {}, mark) != platform::CodecStatus::Ok) return;
    const Size markSize{mark.width, mark.height};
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
    // The copies left out would lie under the drawn ones; their steps are still taken, so the
    // generator ends watermarkDraws() steps on either way.
    const std::uint64_t total = watermarkDraws(settings, canvasSize, markSize);
    random.skip(total / std::uint64_t(settings.randomCount) * std::uint64_t(settings.randomCount - drawn));
    for (std::int64_t i = 0; i < drawn; ++i) {
        // x is drawn before y.
        Point p;
        p.x = freeX >= -1e-7 ? random.next(0, truncToInt32(freeX)) : 0;
        p.y = freeY >= -1e-7 ? random.next(0, truncToInt32(freeY)) : 0;
        drawAt(p);
    }
}

}  // namespace pixavo::engine
