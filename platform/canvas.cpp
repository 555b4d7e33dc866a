#include "platform/canvas.h"

#include <cmath>
#include <numbers>

namespace pixavo::platform {

namespace {

cairo_matrix_t toCairo(const Transform& t) { return cairo_matrix_t{t.xx, t.yx, t.xy, t.yy, t.x0, t.y0}; }

Transform fromCairo(const cairo_matrix_t& m) { return Transform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}; }

struct Context {
    explicit Context(cairo_surface_t* surface) : cr(cairo_create(surface)) {}
    ~Context() { cairo_destroy(cr); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    cairo_t* cr;
};

// A source pattern that resamples well and repeats its edge pixels, so a scaled picture's
// border is not blended with the transparent outside of the source.
cairo_pattern_t* sourcePattern(cairo_surface_t* source)
{
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    return pattern;
}

}  // namespace

// cairo's matrix operations already act before the existing transform.
void Transform::prependTranslate(double dx, double dy)
{
    cairo_matrix_t m = toCairo(*this);
    cairo_matrix_translate(&m, dx, dy);
    *this = fromCairo(m);
}

void Transform::prependScale(double sx, double sy)
{
    cairo_matrix_t m = toCairo(*this);
    cairo_matrix_scale(&m, sx, sy);
    *this = fromCairo(m);
}

void Transform::prependRotate(double degrees)
{
    cairo_matrix_t m = toCairo(*this);
    cairo_matrix_rotate(&m, degrees * std::numbers::pi / 180.0);
    *this = fromCairo(m);
}

void fillRect(cairo_surface_t* canvas, int x, int y, int w, int h, std::uint32_t argb)
{
    const double a = double(argb >> 24) / 255.0;
    if (a == 0) return;  // compositing a transparent colour changes nothing
    Context c(canvas);
    cairo_set_source_rgba(c.cr, double((argb >> 16) & 0xFF) / 255.0, double((argb >> 8) & 0xFF) / 255.0,
                          double(argb & 0xFF) / 255.0, a);
    cairo_rectangle(c.cr, x, y, w, h);
    cairo_fill(c.cr);
}

void flattenOnto(cairo_surface_t* picture, std::uint32_t rgb)
{
    cairo_surface_flush(picture);
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    const std::uint32_t background = 0xFF000000u | rgb;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = surfaceRow(picture, y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = row[x];
            const std::uint32_t a = p >> 24;
            if (a == 255) continue;
            // Premultiplied "over", rounded as cairo's pixel library rounds it: each background
            // channel times (255 - a) / 255, plus the picture's channel.
            const std::uint32_t ia = 255 - a;
            std::uint32_t out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                std::uint32_t t = ((background >> shift) & 0xFF) * ia + 0x80;
                t = ((t + (t >> 8)) >> 8) + ((p >> shift) & 0xFF);
                out |= (t > 255 ? 255 : t) << shift;
            }
            row[x] = out;
        }
    }
    cairo_surface_mark_dirty(picture);
}

void drawTransformed(cairo_surface_t* canvas, cairo_surface_t* source, int srcW, int srcH, const Transform& transform)
{
    Context c(canvas);
    const cairo_matrix_t m = toCairo(transform);
    cairo_set_matrix(c.cr, &m);  // a singular matrix (a zero size) leaves the context drawing nothing
    cairo_pattern_t* pattern = sourcePattern(source);
    cairo_set_source(c.cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_rectangle(c.cr, 0, 0, srcW, srcH);
    cairo_fill(c.cr);
}

void drawWithOpacity(cairo_surface_t* canvas, cairo_surface_t* source, int srcW, int srcH, int x, int y, int w,
                     int h, double opacity)
{
    if (w == 0 || h == 0 || srcW <= 0 || srcH <= 0 || opacity <= 0) return;
    Context c(canvas);
    // A negative width or height mirrors the copy about x or y, as a negative rectangle does.
    cairo_rectangle(c.cr, x, y, w, h);
    cairo_clip(c.cr);
    cairo_translate(c.cr, x, y);
    cairo_scale(c.cr, double(w) / srcW, double(h) / srcH);
    cairo_pattern_t* pattern = sourcePattern(source);
    cairo_set_source(c.cr, pattern);
    cairo_pattern_destroy(pattern);
    if (opacity >= 1)
        cairo_paint(c.cr);
    else
        cairo_paint_with_alpha(c.cr, opacity);
}

}  // namespace pixavo::platform
