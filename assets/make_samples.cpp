// Draws the project's sample pictures (assets/samples/), so every picture Pixavo ships is its own:
//   pixavo-make-samples OUTPUT_FOLDER
#include "assets/photo_noise.h"
#include "platform/image_io.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace pixavo::platform;

namespace {

// One sequence runs through every drawing in main's order. Changing any drawing's noise() calls
// changes the grain of all pictures drawn after it.
pixavo::assets::PhotoNoise noise(2026);  // one sequence for every drawing, in drawing order

void save(cairo_surface_t* surface, RawFormat format, const std::string& path)
{
    // Pending cairo drawing is flushed so savePicture reads finished pixels. A failed write is
    // only reported, and the remaining pictures are still written.
    cairo_surface_flush(surface);
    if (!savePicture(surface, format, path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// A landscape: sky, sun, two ranges of hills, a lake, with grain like a photo.
SurfacePtr landscape(int w, int h)
{
    SurfacePtr s = createSurface(w, h, false);
    cairo_t* cr = cairo_create(s.get());
    // The sky gradient spans only the top 60%. Cairo's default pad extend paints its last colour
    // below that, and the hills cover it.
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h * 0.6);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.20, 0.45, 0.85);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.95, 0.80, 0.60);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);

    // The sun's position and size scale with the picture, so both sizes drawn in main get the same
    // composition.
    cairo_pattern_t* sun = cairo_pattern_create_radial(w * 0.72, h * 0.28, 0, w * 0.72, h * 0.28, h * 0.16);
    cairo_pattern_add_color_stop_rgba(sun, 0, 1.0, 0.95, 0.70, 1);
    cairo_pattern_add_color_stop_rgba(sun, 0.45, 1.0, 0.85, 0.40, 1);
    cairo_pattern_add_color_stop_rgba(sun, 1, 1.0, 0.80, 0.40, 0);
    cairo_set_source(cr, sun);
    cairo_paint(cr);
    cairo_pattern_destroy(sun);

    // Each row holds a base height as a fraction of h, followed by red, green and blue. The red
    // value also offsets the sine's phase. The first range undulates about 0.55 h by up to ±0.09
    // h.
    const double ranges[2][4] = {{0.55, 0.35, 0.45, 0.55}, {0.68, 0.20, 0.40, 0.25}};
    for (const auto& r : ranges) {
        cairo_move_to(cr, 0, h);
        for (int x = 0; x <= w; x += 4) {
            const double y = h * (r[0] - 0.06 * std::sin(x * 7.0 / w + r[1] * 10) - 0.03 * std::sin(x * 23.0 / w));
            cairo_line_to(cr, x, y);
        }
        cairo_line_to(cr, w, h);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, r[1], r[2], r[3]);
        cairo_fill(cr);
    }
    // The gradient starts at 0.8 h, a little above the lake's top edge at 0.82 h, so the lake's
    // top row is already partly into the gradient.
    cairo_pattern_t* lake = cairo_pattern_create_linear(0, h * 0.8, 0, h);
    cairo_pattern_add_color_stop_rgb(lake, 0, 0.25, 0.50, 0.70);
    cairo_pattern_add_color_stop_rgb(lake, 1, 0.05, 0.20, 0.35);
    cairo_set_source(cr, lake);
    cairo_rectangle(cr, 0, h * 0.82, w, h * 0.18);
    cairo_fill(cr);
    cairo_destroy(cr);

    // Amplitude 14 moves the channels by up to 7 either way.
    noise.addGrain(s.get(), 14);
    return s;
}

// The logo: the product name on a rounded badge, on a transparent background.
SurfacePtr logo(int w, int h)
{
    // The surface has an alpha channel and gets no grain, because addGrain would make every pixel
    // opaque.
    SurfacePtr s = createSurface(w, h, true);
    cairo_t* cr = cairo_create(s.get());
    // The corner radius is a quarter of the height. The 4 px inset keeps the 3 px outline inside
    // the surface.
    const double r = h * 0.25;
    cairo_new_sub_path(cr);
    cairo_arc(cr, w - r - 4, r + 4, r, -M_PI / 2, 0);
    cairo_arc(cr, w - r - 4, h - r - 4, r, 0, M_PI / 2);
    cairo_arc(cr, r + 4, h - r - 4, r, M_PI / 2, M_PI);
    cairo_arc(cr, r + 4, r + 4, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.10, 0.45, 0.90, 0.85);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, h * 0.5);
    cairo_text_extents_t e;
    cairo_text_extents(cr, "Pixavo", &e);
    // Subtracting the bearings centres the ink box itself rather than the text origin.
    cairo_move_to(cr, (w - e.width) / 2 - e.x_bearing, (h - e.height) / 2 - e.y_bearing);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_show_text(cr, "Pixavo");
    cairo_destroy(cr);
    return s;
}

// Flat shapes, the kind of picture GIF suits.
SurfacePtr shapes(int w, int h)
{
    // There is no grain here, so the few flat colours survive a GIF palette unchanged.
    SurfacePtr s = createSurface(w, h, false);
    cairo_t* cr = cairo_create(s.get());
    cairo_set_source_rgb(cr, 0.98, 0.96, 0.88);
    cairo_paint(cr);
    const double colours[5][3] = {{0.90, 0.25, 0.20}, {0.95, 0.70, 0.10}, {0.20, 0.60, 0.30},
                                  {0.15, 0.40, 0.80}, {0.55, 0.25, 0.65}};
    for (int i = 0; i < 5; ++i) {
        cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
        // Five circles run from 0.15 w to 0.83 w, alternating between 0.35 h and 0.65 h.
        cairo_arc(cr, w * (0.15 + 0.17 * i), h * (0.35 + 0.3 * (i % 2)), h * 0.18, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return s;
}

// A bar chart, as a scanned document might show one.
SurfacePtr chart(int w, int h)
{
    SurfacePtr s = createSurface(w, h, false);
    cairo_t* cr = cairo_create(s.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, w * 0.1, h * 0.1);
    cairo_line_to(cr, w * 0.1, h * 0.9);
    cairo_line_to(cr, w * 0.9, h * 0.9);
    cairo_stroke(cr);
    const double values[6] = {0.3, 0.55, 0.45, 0.7, 0.62, 0.8};
    for (int i = 0; i < 6; ++i) {
        cairo_set_source_rgb(cr, 0.2 + 0.1 * i, 0.5, 0.8 - 0.1 * i);
        // Each of the six bars gets an equal slot of the axis width and fills the middle 70% of
        // it. For w = 400, the slot is 53.3 px and the bar 37.3 px.
        const double bar = w * 0.8 / 6;
        cairo_rectangle(cr, w * 0.1 + bar * i + bar * 0.15, h * 0.9 - h * 0.8 * values[i], bar * 0.7, h * 0.8 * values[i]);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pixavo-make-samples OUTPUT_FOLDER\n");
        return 2;
    }
    // A slash is appended, so OUTPUT_FOLDER is given without a trailing one.
    const std::string out = std::string(argv[1]) + "/";
    save(landscape(1200, 800).get(), RawFormat::Jpeg, out + "landscape.jpg");
    save(landscape(640, 480).get(), RawFormat::Tiff, out + "valley.tif");
    save(logo(320, 120).get(), RawFormat::Png, out + "pixavo-logo.png");
    save(shapes(480, 320).get(), RawFormat::Gif, out + "shapes.gif");
    save(chart(400, 300).get(), RawFormat::Bmp, out + "chart.bmp");
    return 0;
}
