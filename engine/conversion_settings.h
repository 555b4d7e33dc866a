#pragma once
// Every option of a conversion. The record stores whatever integers it is given; the consumers
// decide what out-of-range values mean (an unknown format converts as Original, an unknown
// watermark mode draws nothing, transparency is clamped where it is used).

#include <cstdint>
#include <string>

namespace pixavo::engine {

// Values are the indices of the settings window's lists and the numbers of the configuration file
// (the imaging layer's table of formats gives each written format its number). New formats come
// after the old ones, so a stored number keeps its meaning.
enum class OutputFormat : std::int32_t {
    Original = 0,
    Jpg = 1,
    Gif = 2,
    Bmp = 3,
    Png = 4,
    Tif = 5,
    Webp = 6,
    Avif = 7,
    Jxl = 8,
};

enum class ResizeMode : std::int32_t { Original = 0, Percent = 1, Pixels = 2 };

// "Original size" modes draw each copy at the watermark's own pixel size, "fit" modes fit it into
// the box with its aspect kept, "fill" modes stretch it to the box.
enum class WatermarkMode : std::int32_t {
    None = 0,
    FixedOriginalSize = 1,
    FixedFit = 2,
    FixedFill = 3,
    RandomOriginalSize = 4,
    RandomFit = 5,
    RandomFill = 6,
};

// Bit i (value 2^i, i = 0..8) selects cell i of the 3 × 3 grid, row by row from the top left.
using WatermarkPositions = std::int32_t;

struct ResizeSettings {
    ResizeMode mode = ResizeMode::Original;
    std::int32_t keepAspectRatio = 0;  // 0 or 1
    std::int32_t width = 0;            // percent (Percent) or pixels (Pixels)
    std::int32_t height = 0;           // ignored when keepAspectRatio is set

    bool operator==(const ResizeSettings&) const = default;
};

struct WatermarkSettings {
    WatermarkMode mode = WatermarkMode::None;
    std::string imageFile;  // path of the watermark picture
    WatermarkPositions positions = 0;
    std::int32_t randomCount = 0;
    std::int32_t randomScalePercent = 0;  // box size in percent of the canvas (random modes)
    std::int32_t transparency = 0;        // percent: 0 opaque, 100 invisible

    bool operator==(const WatermarkSettings&) const = default;
};

// A value-initialised record is all zero with an empty file name.
struct ConversionSettings {
    OutputFormat format = OutputFormat::Original;
    std::int32_t rotationAngle = 0;    // whole degrees, clockwise on screen
    std::int32_t backgroundColor = 0;  // 0x00BBGGRR: red in the low byte
    ResizeSettings resize;
    WatermarkSettings watermark;

    bool operator==(const ConversionSettings&) const = default;
};

// Overwrites every member with the defaults: Original format, no rotation, white background, no
// resize (keep aspect set), no watermark (one random copy at 25 % when a random mode is chosen).
void setDefaultSettings(ConversionSettings& settings);

}  // namespace pixavo::engine
