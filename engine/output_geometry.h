#pragma once
// Size of the converted picture and of its canvas, and the transform that draws the source onto
// the canvas. All arithmetic is in doubles; every double-to-integer conversion truncates toward
// zero. Sizes are in pixels; angles in whole degrees, positive clockwise on screen.

#include "engine/conversion_settings.h"
#include "platform/canvas.h"

#include <cstdint>

namespace pixavo::engine {

// The constant the canvas size has always been computed with. Its last digit matters: cos 90°
// comes out near 4.49e-11 instead of 0, which the truncation absorbs.
inline constexpr double kCanvasPi = 3.1415926535;

struct OutputGeometry {
    std::int32_t newWidth = 0;  // size the picture itself is scaled to
    std::int32_t newHeight = 0;
    std::int32_t canvasWidth = 0;  // size of the output image, grown to hold the rotation
    std::int32_t canvasHeight = 0;

    bool operator==(const OutputGeometry&) const = default;
};

// Truncates toward zero; values beyond the 32-bit range saturate and NaN gives 0 instead of the
// undefined behaviour of a plain cast.
std::int32_t truncToInt32(double value);

// `sourceWidth` × `sourceHeight` is the source picture's full size.
OutputGeometry computeOutputGeometry(std::int32_t sourceWidth, std::int32_t sourceHeight,
                                     const ResizeSettings& resize, std::int32_t rotationAngle);

// Maps source pixels (0..sourceWidth, 0..sourceHeight) onto the canvas: scaled to the new size,
// rotated about its centre and centred on the canvas.
platform::Transform drawTransform(std::int32_t sourceWidth, std::int32_t sourceHeight, const OutputGeometry& geometry,
                                  std::int32_t rotationAngle);

// A 0x00BBGGRR colour with an alpha as a straight-alpha 0xAARRGGBB word.
std::uint32_t toArgb(std::int32_t colorref, std::uint32_t alpha);

}  // namespace pixavo::engine
