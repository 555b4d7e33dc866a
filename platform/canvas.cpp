#include "platform/canvas.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <numbers>

#include <sys/mman.h>
#include <unistd.h>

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

namespace {

constexpr double kFixed32 = 4294967296.0;  // 2^32

// A value in units of 2^-32, rounded.
std::int64_t toFixed32(double v) { return std::llround(v * kFixed32); }

// c · m / 255 for 8-bit values, rounded as cairo's pixel library rounds it.
inline std::uint32_t mul8(std::uint32_t c, std::uint32_t m)
{
    const std::uint32_t t = c * m + 0x80;
    return (t + (t >> 8)) >> 8;
}

// Each channel of a premultiplied word times m / 255.
inline std::uint32_t scalePixel(std::uint32_t p, std::uint32_t m)
{
    return (mul8(p >> 24, m) << 24) | (mul8((p >> 16) & 0xFF, m) << 16) | (mul8((p >> 8) & 0xFF, m) << 8) |
           mul8(p & 0xFF, m);
}

// Premultiplied s over d, each channel saturated.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d)
{
    const std::uint32_t ia = 255 - (s >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t v = ((s >> shift) & 0xFF) + mul8((d >> shift) & 0xFF, ia);
        out |= std::min(v, 255u) << shift;
    }
    return out;
}

struct Vertex {
    double x, y;
};

// The part of a convex polygon where `inside` is not negative (a Sutherland-Hodgman step). At
// most `n` + 1 vertices come out of `n`.
template <typename Inside>
int clipPolygon(const Vertex* in, int n, Vertex* out, Inside inside)
{
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const Vertex& a = in[i];
        const Vertex& b = in[(i + 1) % n];
        const double da = inside(a), db = inside(b);
        if (da >= 0) out[count++] = a;
        if ((da < 0) != (db < 0)) {
            const double t = da / (da - db);
            out[count++] = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        }
    }
    return count;
}

}  // namespace

TransformedDrawing::TransformedDrawing(cairo_surface_t* source, int srcW, int srcH, const Transform& transform)
    : forward_(transform)
{
    if (!source || cairo_surface_status(source) != CAIRO_STATUS_SUCCESS || srcW <= 0 || srcH <= 0) return;
    const cairo_format_t format = cairo_image_surface_get_format(source);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return;
    cairo_surface_flush(source);
    data_ = cairo_image_surface_get_data(source);
    stride_ = cairo_image_surface_get_stride(source);
    width_ = cairo_image_surface_get_width(source);
    height_ = cairo_image_surface_get_height(source);
    srcW_ = srcW;
    srcH_ = srcH;
    sourceOpaque_ = format == CAIRO_FORMAT_RGB24;
    if (!data_ || width_ <= 0 || height_ <= 0) return;

    cairo_matrix_t inverse = toCairo(transform);
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return;
    // A canvas pixel step may cover at most 4/3 of a source pixel: beyond that bilinear samples
    // skip source pixels. Far-off translations would overflow the fixed-point positions.
    if (std::hypot(inverse.xx, inverse.yx) > 4.0 / 3 + 1e-9 || std::hypot(inverse.xy, inverse.yy) > 4.0 / 3 + 1e-9 ||
        !(std::abs(inverse.x0) < 1e7 && std::abs(inverse.y0) < 1e7))
        return;
    ixx_ = toFixed32(inverse.xx);
    ixy_ = toFixed32(inverse.xy);
    iyx_ = toFixed32(inverse.yx);
    iyy_ = toFixed32(inverse.yy);
    // The bilinear taps are the pixels around the point half a pixel up and left of where the
    // pixel centre maps to.
    ix0_ = toFixed32(inverse.x0 - 0.5);
    iy0_ = toFixed32(inverse.y0 - 0.5);

    const Transform& t = transform;
    auto map = [&t](double x, double y) { return Vertex{t.xx * x + t.xy * y + t.x0, t.yx * x + t.yy * y + t.y0}; };
    const Vertex corners[4] = {map(0, 0), map(srcW, 0), map(srcW, srcH), map(0, srcH)};
    const double turn = (corners[1].x - corners[0].x) * (corners[3].y - corners[0].y) -
                        (corners[1].y - corners[0].y) * (corners[3].x - corners[0].x);
    const double sign = turn > 0 ? 1 : -1;
    for (int i = 0; i < 4; ++i) {
        const Vertex& p = corners[i];
        const Vertex& q = corners[(i + 1) % 4];
        const double a = -(q.y - p.y) * sign, b = (q.x - p.x) * sign;
        edges_[i] = {a, b, -(a * p.x + b * p.y)};
    }
    usable_ = true;
}

double TransformedDrawing::coverage(int x, int y) const
{
    Vertex a[8] = {{double(x), double(y)}, {x + 1.0, double(y)}, {x + 1.0, y + 1.0}, {double(x), y + 1.0}};
    Vertex b[8];
    int n = 4;
    for (const Edge& e : edges_) {
        n = clipPolygon(a, n, b, [&e](const Vertex& v) { return e.a * v.x + e.b * v.y + e.c; });
        std::copy(b, b + n, a);
        if (n < 3) return 0;
    }
    double area = 0;
    for (int i = 0; i < n; ++i) area += a[i].x * a[(i + 1) % n].y - a[(i + 1) % n].x * a[i].y;
    return std::min(1.0, std::abs(area) / 2);
}

// Bilinear between the four source pixels around a position in units of 2^-16 pixel, with
// 7-bit weights; the source's edge pixels repeat beyond it.
inline std::uint32_t TransformedDrawing::sample(std::int64_t fx, std::int64_t fy) const
{
    const std::uint64_t dx = std::uint64_t(fx >> 9) & 127, dy = std::uint64_t(fy >> 9) & 127;
    const std::int64_t x = fx >> 16, y = fy >> 16;
    auto column = [this](std::int64_t v) { return int(std::clamp<std::int64_t>(v, 0, width_ - 1)); };
    auto line = [this](std::int64_t v) { return int(std::clamp<std::int64_t>(v, 0, height_ - 1)); };
    const int x1 = column(x), x2 = column(x + 1), y1 = line(y), y2 = line(y + 1);
    const auto* top = reinterpret_cast<const std::uint32_t*>(data_ + y1 * stride_);
    const auto* bottom = reinterpret_cast<const std::uint32_t*>(data_ + y2 * stride_);
    const std::uint32_t opaque = sourceOpaque_ ? 0xFF000000u : 0;
    // Two channels per 64-bit word, 32 bits apart: a weighted sum of four takes 22 bits.
    auto ag = [opaque](std::uint32_t p) {
        p |= opaque;
        return (std::uint64_t(p >> 24) << 32) | ((p >> 8) & 0xFF);
    };
    auto rb = [](std::uint32_t p) { return (std::uint64_t((p >> 16) & 0xFF) << 32) | (p & 0xFF); };
    const std::uint64_t wtl = (128 - dx) * (128 - dy), wtr = dx * (128 - dy), wbl = (128 - dx) * dy, wbr = dx * dy;
    const std::uint32_t tl = top[x1], tr = top[x2], bl = bottom[x1], br = bottom[x2];
    const std::uint64_t sumAg = ag(tl) * wtl + ag(tr) * wtr + ag(bl) * wbl + ag(br) * wbr;
    const std::uint64_t sumRb = rb(tl) * wtl + rb(tr) * wtr + rb(bl) * wbl + rb(br) * wbr;
    return std::uint32_t(((sumAg >> 46) & 0xFF) << 24 | ((sumRb >> 46) & 0xFF) << 16 | ((sumAg >> 14) & 0xFF) << 8 |
                         ((sumRb >> 14) & 0xFF));
}

void TransformedDrawing::drawRow(std::uint32_t* row, int y, int width, bool opaqueCanvas) const
{
    if (!usable_ || width <= 0) return;
    // The pixels of this row the rectangle touches, and those it covers whole, from each edge's
    // least and greatest value over a pixel. Both ranges are widened by a pixel against rounding:
    // the pixels between them get their exact coverage, which is 0 or 1 where the bounds erred.
    double touchFrom = 0, touchTo = width, fullFrom = 0, fullTo = width;
    for (const Edge& e : edges_) {
        const double base = e.b * y + e.c;
        const double low = base + std::min(e.a, 0.0) + std::min(e.b, 0.0);   // at x = 0, least corner
        const double high = base + std::max(e.a, 0.0) + std::max(e.b, 0.0);  // greatest corner
        if (e.a > 0) {
            touchFrom = std::max(touchFrom, -high / e.a - 1);
            fullFrom = std::max(fullFrom, -low / e.a + 1);
        } else if (e.a < 0) {
            touchTo = std::min(touchTo, -high / e.a + 2);
            fullTo = std::min(fullTo, -low / e.a - 1);
        } else {
            if (high <= 0) return;
            if (low < 0) fullTo = fullFrom;  // the edge runs along the row: no pixel is whole
        }
    }
    if (!(touchFrom < touchTo)) return;
    const int t0 = int(std::max(0.0, std::floor(touchFrom)));
    const int t1 = int(std::min(double(width), std::ceil(touchTo)));
    int f0 = int(std::clamp(std::ceil(fullFrom), double(t0), double(t1)));
    int f1 = int(std::clamp(std::floor(fullTo), double(f0), double(t1)));
    if (f1 <= f0) f0 = f1 = t1;

    const std::uint32_t canvasAlpha = opaqueCanvas ? 0xFF000000u : 0;
    const std::int64_t baseX = ixy_ * (2 * std::int64_t(y) + 1) / 2 + ixx_ / 2 + ix0_;
    const std::int64_t baseY = iyy_ * (2 * std::int64_t(y) + 1) / 2 + iyx_ / 2 + iy0_;
    auto draw = [&](int x, std::uint32_t cover) {
        // Rounded to the 2^-16 pixel grid the weights are taken from.
        const std::int64_t fx = (baseX + ixx_ * x + (std::int64_t{1} << 15)) >> 16;
        const std::int64_t fy = (baseY + iyx_ * x + (std::int64_t{1} << 15)) >> 16;
        std::uint32_t s = sample(fx, fy);
        if (cover < 255) s = scalePixel(s, cover);
        row[x] = (s >> 24) == 255 ? s : over(s, row[x] | canvasAlpha);
    };
    auto edgePixel = [&](int x) {
        const auto cover = std::uint32_t(coverage(x, y) * 255 + 0.5);
        if (cover > 0) draw(x, cover);
    };
    for (int x = t0; x < f0; ++x) edgePixel(x);
    const std::int64_t rowFx = (baseX + (std::int64_t{1} << 15)) >> 16;
    const std::int64_t rowFy = (baseY + (std::int64_t{1} << 15)) >> 16;
    constexpr std::int64_t kOne = std::int64_t{1} << 32;
    if (ixx_ == kOne && iyy_ == kOne && ixy_ == 0 && iyx_ == 0 && ((rowFx >> 9) & 127) == 0 &&
        ((rowFy >> 9) & 127) == 0) {
        // A whole-pixel shift (a picture drawn as it is, onto a canvas of another format): every
        // sample falls on a source pixel with no weight on its neighbours, so it is that pixel.
        const auto* source = reinterpret_cast<const std::uint32_t*>(
            data_ + std::clamp<std::int64_t>(rowFy >> 16, 0, height_ - 1) * stride_);
        const std::int64_t shift = rowFx >> 16;
        const std::uint32_t opaque = sourceOpaque_ ? 0xFF000000u : 0;
        for (int x = f0; x < f1; ++x) {
            const std::uint32_t p = source[std::clamp<std::int64_t>(shift + x, 0, width_ - 1)] | opaque;
            row[x] = (p >> 24) == 255 ? p : over(p, row[x] | canvasAlpha);
        }
    } else {
        for (int x = f0; x < f1; ++x) draw(x, 255);
    }
    for (int x = f1; x < t1; ++x) edgePixel(x);
}

std::pair<int, int> TransformedDrawing::sourceRowsFrom(int y) const
{
    return sourceRowsBetween(y, std::numeric_limits<int>::max());
}

std::pair<int, int> TransformedDrawing::sourceRowsBetween(int y0, int y1) const
{
    if (!usable_ || y1 <= y0) return {0, 0};
    // The source rectangle's part that lands from the canvas row above `y0` to the row below the
    // last (edge pixels reach a pixel beyond the rectangle), widened by the bilinear taps and
    // rounding.
    const Vertex rect[4] = {{0, 0}, {double(srcW_), 0}, {double(srcW_), double(srcH_)}, {0, double(srcH_)}};
    Vertex top[5], part[6];
    const Transform& t = forward_;
    auto canvasY = [&t](const Vertex& v) { return t.yx * v.x + t.yy * v.y + t.y0; };
    int n = clipPolygon(rect, 4, top, [&](const Vertex& v) { return canvasY(v) - (double(y0) - 1); });
    n = clipPolygon(top, n, part, [&](const Vertex& v) { return double(y1) + 1 - canvasY(v); });
    if (n == 0) return {0, 0};
    double low = part[0].y, high = part[0].y;
    for (int i = 1; i < n; ++i) {
        low = std::min(low, part[i].y);
        high = std::max(high, part[i].y);
    }
    constexpr int kMargin = 3;
    const int first = int(std::clamp(std::floor(low) - kMargin, 0.0, double(height_)));
    const int last = int(std::clamp(std::ceil(high) + kMargin, double(first), double(height_)));
    return {first, last};
}

void drawTransformed(cairo_surface_t* canvas, cairo_surface_t* source, int srcW, int srcH, const Transform& transform)
{
    const TransformedDrawing drawing(source, srcW, srcH, transform);
    if (drawing.usable() && cairo_surface_status(canvas) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(canvas);
        const int width = cairo_image_surface_get_width(canvas), height = cairo_image_surface_get_height(canvas);
        const bool opaque = cairo_image_surface_get_format(canvas) == CAIRO_FORMAT_RGB24;
        for (int y = 0; y < height; ++y) drawing.drawRow(surfaceRow(canvas, y), y, width, opaque);
        cairo_surface_mark_dirty(canvas);
        return;
    }
    Context c(canvas);
    const cairo_matrix_t m = toCairo(transform);
    cairo_set_matrix(c.cr, &m);  // a singular matrix (a zero size) leaves the context drawing nothing
    cairo_pattern_t* pattern = sourcePattern(source);
    cairo_set_source(c.cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_rectangle(c.cr, 0, 0, srcW, srcH);
    cairo_fill(c.cr);
}

void releaseRows(cairo_surface_t* surface, int first, int last)
{
    if (first >= last) return;
    unsigned char* data = cairo_image_surface_get_data(surface);
    const std::ptrdiff_t stride = cairo_image_surface_get_stride(surface);
    if (!data) return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(data + first * stride) + page - 1) / page * page;
    const std::uintptr_t to = std::uintptr_t(data + last * stride) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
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
