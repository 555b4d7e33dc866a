#include "engine/output_geometry.h"

#include <cmath>
#include <limits>

namespace pixavo::engine {

std::int32_t truncToInt32(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

OutputGeometry computeOutputGeometry(std::int32_t sourceWidth, std::int32_t sourceHeight, const ResizeSettings& resize,
                                     std::int32_t rotationAngle)
{
    const double w = sourceWidth;
    const double h = sourceHeight;
    OutputGeometry g;
    switch (resize.mode) {
    case ResizeMode::Percent: {
        // The percentage is divided by 100 first; that quotient multiplies the size.
        const double pw = resize.width;
        const double ph = resize.keepAspectRatio != 0 ? resize.width : resize.height;
        g.newWidth = truncToInt32(w * (pw / 100.0));
        g.newHeight = truncToInt32(h * (ph / 100.0));
        break;
    }
    case ResizeMode::Pixels:
        g.newWidth = resize.width;
        // With the aspect kept the width always wins; the height setting is not a bounding box.
        g.newHeight = resize.keepAspectRatio != 0 ? truncToInt32(h * (double(resize.width) / w)) : resize.height;
        break;
    default:
        g.newWidth = sourceWidth;
        g.newHeight = sourceHeight;
        break;
    }

    const double theta = double(rotationAngle) * kCanvasPi / 180.0;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double nw = g.newWidth;
    const double nh = g.newHeight;
    g.canvasWidth = truncToInt32(std::fabs(nh * s) + std::fabs(nw * c));
    g.canvasHeight = truncToInt32(std::fabs(nh * c) + std::fabs(nw * s));
    return g;
}

platform::Transform drawTransform(std::int32_t sourceWidth, std::int32_t sourceHeight, const OutputGeometry& g,
                                  std::int32_t rotationAngle)
{
    // Each value reaches the drawing interface as a 32-bit float. Operations are prepended, so
    // the last one listed acts first: scale, move the centre to the origin, rotate, move back,
    // centre on the canvas.
    const double nw = g.newWidth;
    const double nh = g.newHeight;
    platform::Transform m;
    m.prependTranslate(float((g.canvasWidth - nw) / 2.0), float((g.canvasHeight - nh) / 2.0));
    m.prependTranslate(float(nw / 2.0), float(nh / 2.0));
    if (rotationAngle != 0) m.prependRotate(float(rotationAngle));
    m.prependTranslate(float(-nw / 2.0), float(-nh / 2.0));
    m.prependScale(float(nw / double(sourceWidth)), float(nh / double(sourceHeight)));
    return m;
}

std::uint32_t toArgb(std::int32_t colorref, std::uint32_t alpha)
{
    const std::uint32_t c = static_cast<std::uint32_t>(colorref);
    const std::uint32_t red = c & 0xFF;
    const std::uint32_t green = (c >> 8) & 0xFF;
    const std::uint32_t blue = (c >> 16) & 0xFF;
    return (alpha << 24) | (red << 16) | (green << 8) | blue;
}

}  // namespace pixavo::engine
