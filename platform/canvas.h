#pragma once
// Drawing on a canvas surface with cairo: fills, transformed draws and draws with opacity.

#include "platform/picture.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pixavo::platform {

// A 2-D affine transform mapping source coordinates to canvas coordinates:
// x' = xx·x + xy·y + x0, y' = yx·x + yy·y + y0.
struct Transform {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    // The operation is applied before the current transform (it acts first on a point).
    void prependTranslate(double dx, double dy);
    void prependScale(double sx, double sy);
    // Degrees; positive turns clockwise on screen (y grows downward).
    void prependRotate(double degrees);

    bool isIdentity() const { return xx == 1 && yx == 0 && xy == 0 && yy == 1 && x0 == 0 && y0 == 0; }
};

// Fills (x, y, w, h) with a straight-alpha ARGB colour (alpha in the top byte), composited over
// what is there: a fully transparent colour leaves the canvas unchanged.
void fillRect(cairo_surface_t* canvas, int x, int y, int w, int h, std::uint32_t argb);

// Lays an ARGB32 picture onto an opaque colour (0xRRGGBB) in place: the same pixels as filling a
// canvas of its size with the colour and drawing the picture over it untransformed, without a
// second picture in memory.
void flattenOnto(cairo_surface_t* picture, std::uint32_t rgb);

// The source (srcW × srcH) drawn through `transform` one canvas row at a time: each pixel is
// sampled bilinearly at the point its centre maps back to (the source's edge pixels extend
// beyond it) and laid over what the row holds, with the covered part of the pixel as its weight
// where the transformed rectangle's edge crosses it. A pixel's value depends only on its own
// position, never on which rows are drawn together, so a canvas drawn a few rows at a time is
// the canvas drawn whole. Made for transforms that do not shrink the picture (it is resampled to
// its size first): bilinear sampling of a reduction would alias.
class TransformedDrawing {
public:
    TransformedDrawing(cairo_surface_t* source, int srcW, int srcH, const Transform& transform);

    // False when the transform cannot be drawn this way (singular, or reducing beyond what
    // bilinear sampling serves); drawRow then draws nothing.
    bool usable() const { return usable_; }

    // Lays the drawing over canvas row `y`, `width` pixels from x = 0. `opaqueCanvas`: the row is
    // RGB24, whose unused top byte counts as opaque.
    void drawRow(std::uint32_t* row, int y, int width, bool opaqueCanvas) const;

    // The source rows [first, last) that canvas rows from `y` down may read; empty (first ==
    // last) when none. Rows outside it can be given up once row `y` is reached.
    std::pair<int, int> sourceRowsFrom(int y) const;
    // The source rows [first, last) that canvas rows [y0, y1) may read; empty when none. A
    // source decoded as it is drawn needs these before those rows are drawn.
    std::pair<int, int> sourceRowsBetween(int y0, int y1) const;

private:
    struct Edge {
        double a, b, c;  // a·x + b·y + c ≥ 0 inside
    };
    // The pixel's area inside the transformed rectangle, 0..1.
    double coverage(int x, int y) const;
    std::uint32_t sample(std::int64_t fx, std::int64_t fy) const;

    const std::uint8_t* data_ = nullptr;
    std::ptrdiff_t stride_ = 0;
    int width_ = 0, height_ = 0;    // of the source surface
    int srcW_ = 0, srcH_ = 0;       // of the rectangle drawn
    bool sourceOpaque_ = false;
    bool usable_ = false;
    Transform forward_;
    // The inverse transform in units of 2^-32 pixel: source position of canvas point (x, y).
    std::int64_t ixx_ = 0, ixy_ = 0, ix0_ = 0, iyx_ = 0, iyy_ = 0, iy0_ = 0;
    Edge edges_[4] = {};
};

// Draws the whole source (srcW × srcH) through `transform` onto the canvas with a good
// resampling filter and antialiased edges: as TransformedDrawing draws it, row by row; a
// transform it is not made for is drawn by cairo.
void drawTransformed(cairo_surface_t* canvas, cairo_surface_t* source, int srcW, int srcH,
                     const Transform& transform);

// Hands the memory of the surface's rows [first, last) back to the system (the whole pages within
// them): they read as zeros afterwards. For rows of a source that nothing reads any more.
void releaseRows(cairo_surface_t* surface, int first, int last);

// Draws the whole source stretched into the rectangle (x, y, w, h) of the canvas with its alpha
// multiplied by `opacity` (0..1); clipped by the canvas.
void drawWithOpacity(cairo_surface_t* canvas, cairo_surface_t* source, int srcW, int srcH, int x, int y,
                     int w, int h, double opacity);

}  // namespace pixavo::platform
