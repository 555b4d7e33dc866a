#pragma once
// Drawing on a canvas surface with cairo: fills, transformed draws and draws with opacity.

#include "platform/picture.h"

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

// Draws the whole source (srcW × srcH) through `transform` onto the canvas with a good
// resampling filter and antialiased edges.
void drawTransformed(cairo_surface_t* canvas, cairo_surface_t* source, int srcW, int srcH,
                     const Transform& transform);

// Draws the whole source stretched into the rectangle (x, y, w, h) of the canvas with its alpha
// multiplied by `opacity` (0..1); clipped by the canvas.
void drawWithOpacity(cairo_surface_t* canvas, cairo_surface_t* source, int srcW, int srcH, int x, int y,
                     int w, int h, double opacity);

}  // namespace pixavo::platform
