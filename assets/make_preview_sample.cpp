// Draws the settings window's sample photo (assets/sample-photo.jpg), the 520 × 410 picture the
// preview shows when no picture is selected:
//   pixavo-make-preview-sample OUTPUT_FILE
// A lakeside at dusk: sky, sun, mountains mirrored in the water, a red cabin on the shore, a
// few pines, with grain like a photo.
#include "assets/photo_noise.h"
#include "platform/image_io.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace pixavo::platform;

namespace {

// These values match the size of the sample photo the settings preview shows.
constexpr int kWidth = 520;
constexpr int kHeight = 410;
// The scenery is drawn above this line and the lake below it. The mirror transform reflects the
// scenery about this y.
constexpr double kShore = 262;  // the water line

// A single sequence serves every drawing. Adding, removing or reordering any noise() call shifts
// every later value, including the grain, and changes the output file.
pixavo::assets::PhotoNoise noise(410520);  // one sequence for every drawing, in drawing order

// Draws a range of peaks. The three sines sum to at most ±0.83, so 0.6 + 0.4 × ridge stays within
// [0.268, 0.932] of `height` above `base`. For base 205 and height 110, the peaks lie between y ≈
// 102 and y ≈ 176. The path starts and ends on the water line, so the fill reaches down to it.
void mountains(cairo_t* cr, double base, double height, double phase, double r, double g, double b)
{
    cairo_move_to(cr, 0, kShore);
    for (int x = 0; x <= kWidth; x += 2) {
        const double t = x / double(kWidth);
        const double ridge = std::sin(t * 9 + phase) * 0.5 + std::sin(t * 23 + phase * 2) * 0.25 +
                             std::sin(t * 61 + phase * 3) * 0.08;
        cairo_line_to(cr, x, base - height * (0.6 + 0.4 * ridge));
    }
    cairo_line_to(cr, kWidth, kShore);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill(cr);
}

// Draws four stacked triangles, each starting 0.2 × height lower and 0.05 × height wider per side
// than the one above. For height 70, the top tier is 16.8 px wide and the bottom tier 36.4 px. A
// trunk 3 px wide fills the lowest tenth, all in the one dark colour set first.
void pine(cairo_t* cr, double x, double foot, double height)
{
    cairo_set_source_rgb(cr, 0.05, 0.12, 0.08);
    for (int tier = 0; tier < 4; ++tier) {
        const double top = foot - height + tier * height * 0.2;
        const double half = height * (0.12 + 0.05 * tier);
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x + half, top + height * 0.32);
        cairo_line_to(cr, x - half, top + height * 0.32);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    cairo_rectangle(cr, x - 1.5, foot - height * 0.1, 3, height * 0.1);
    cairo_fill(cr);
}

// Everything above the water line; drawn twice, the second time mirrored into the lake.
void scenery(cairo_t* cr)
{
    // The gradient ends exactly at the water line, so the sky's lightest colour meets the shore
    // and its mirror image.
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, kShore);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.16, 0.22, 0.45);
    cairo_pattern_add_color_stop_rgb(sky, 0.55, 0.75, 0.45, 0.55);
    cairo_pattern_add_color_stop_rgb(sky, 1, 1.00, 0.72, 0.45);
    cairo_set_source(cr, sky);
    cairo_rectangle(cr, 0, 0, kWidth, kShore);
    cairo_fill(cr);
    cairo_pattern_destroy(sky);

    // The sun is a glow centred at (340, 200) that fades to transparent at radius 90. Filling the
    // whole sky rectangle with it blends the glow into the sky.
    cairo_pattern_t* sun = cairo_pattern_create_radial(340, 200, 0, 340, 200, 90);
    cairo_pattern_add_color_stop_rgba(sun, 0, 1.0, 0.95, 0.80, 1);
    cairo_pattern_add_color_stop_rgba(sun, 0.25, 1.0, 0.85, 0.55, 0.9);
    cairo_pattern_add_color_stop_rgba(sun, 1, 1.0, 0.70, 0.40, 0);
    cairo_set_source(cr, sun);
    cairo_rectangle(cr, 0, 0, kWidth, kShore);
    cairo_fill(cr);
    cairo_pattern_destroy(sun);

    // The farther, paler range comes first, so the nearer, darker one covers its foot.
    mountains(cr, 205, 110, 0.7, 0.42, 0.36, 0.52);
    mountains(cr, 240, 80, 2.1, 0.26, 0.22, 0.36);

    // The far shore with the cabin and the pines.
    cairo_set_source_rgb(cr, 0.10, 0.16, 0.12);
    cairo_rectangle(cr, 0, kShore - 8, kWidth, 8);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.62, 0.12, 0.10);
    cairo_rectangle(cr, 120, kShore - 30, 36, 22);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.30, 0.08, 0.08);
    cairo_move_to(cr, 114, kShore - 30);
    cairo_line_to(cr, 138, kShore - 46);
    cairo_line_to(cr, 162, kShore - 30);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1.0, 0.85, 0.45);
    cairo_rectangle(cr, 128, kShore - 24, 8, 8);
    cairo_fill(cr);
    // Each entry is an x and a height. The feet are at kShore − 4, inside the 8 px bank drawn
    // above.
    const double pines[][2] = {{40, 70}, {62, 52}, {84, 64}, {190, 48}, {214, 60}, {440, 74}, {468, 58}, {494, 80}};
    for (const auto& p : pines) pine(cr, p[0], kShore - 4, p[1]);
}

SurfacePtr samplePhoto()
{
    SurfacePtr s = createSurface(kWidth, kHeight, false);
    cairo_t* cr = cairo_create(s.get());
    scenery(cr);

    // The lake: the scenery mirrored, darkened and tinted, with ripples.
    cairo_save(cr);
    // The clip must be set before the mirrored drawing, so the flipped sky and mountains land only
    // below the water line.
    cairo_rectangle(cr, 0, kShore, kWidth, kHeight - kShore);
    cairo_clip(cr);
    // Translating and then flipping maps y to 2 × kShore − y. The water line stays put, the
    // cabin's roof peak at 216 lands at 308, and the sky top at 0 would land at 524, outside the
    // picture.
    cairo_translate(cr, 0, 2 * kShore);
    cairo_scale(cr, 1, -1);
    scenery(cr);
    cairo_restore(cr);
    // The tint goes from 35% opacity at the shore to 80% at the bottom, so the reflection darkens
    // with depth.
    cairo_pattern_t* water = cairo_pattern_create_linear(0, kShore, 0, kHeight);
    cairo_pattern_add_color_stop_rgba(water, 0, 0.05, 0.12, 0.25, 0.35);
    cairo_pattern_add_color_stop_rgba(water, 1, 0.02, 0.06, 0.14, 0.80);
    cairo_set_source(cr, water);
    cairo_rectangle(cr, 0, kShore, kWidth, kHeight - kShore);
    cairo_fill(cr);
    cairo_pattern_destroy(water);
    cairo_set_line_width(cr, 1);
    // Each ripple uses four noise values. Its length grows with depth, from 10 px at the shore up
    // to 50 px at the bottom edge.
    for (int i = 0; i < 70; ++i) {
        const double y = kShore + 4 + noise() * (kHeight - kShore - 4);
        const double x = noise() * kWidth;
        const double length = 10 + noise() * 40 * (y - kShore) / (kHeight - kShore);
        cairo_set_source_rgba(cr, 1, 0.9, 0.75, 0.10 + 0.15 * noise());
        cairo_move_to(cr, x, y + 0.5);
        cairo_line_to(cr, x + length, y + 0.5);
        cairo_stroke(cr);
    }

    // The near shore: a dark bank with reeds in the bottom left corner.
    cairo_set_source_rgb(cr, 0.06, 0.08, 0.05);
    cairo_move_to(cr, 0, kHeight);
    // The bank runs from the bottom-left corner to x = 190, with a hump that peaks near y = 370.
    cairo_curve_to(cr, 40, 360, 120, 372, 190, kHeight);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.6);
    // There are 26 reeds spaced 6 px apart, each jittered by up to 4 px. Their tips end between y
    // = 330 and y = 360.
    for (int i = 0; i < 26; ++i) {
        const double x = 6 + i * 6 + noise() * 4;
        cairo_move_to(cr, x, kHeight);
        cairo_curve_to(cr, x, 380, x + 4 * noise(), 360, x + 8 * (noise() - 0.3), 330 + noise() * 30);
        cairo_stroke(cr);
    }
    // The context is destroyed before addGrain, which writes the pixels directly.
    cairo_destroy(cr);

    // Amplitude 12 shifts each pixel's three channels together by up to 6 either way.
    noise.addGrain(s.get(), 12);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    // The exit status is 2 for wrong usage, 1 when the picture cannot be written and 0 on success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: pixavo-make-preview-sample OUTPUT_FILE\n");
        return 2;
    }
    SurfacePtr photo = samplePhoto();
    if (!savePicture(photo.get(), RawFormat::Jpeg, argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
