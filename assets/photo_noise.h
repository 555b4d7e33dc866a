// Deterministic noise for the drawn sample pictures, so they come out the same on every run,
// and the film grain that makes a drawing look like a photo to a codec.
#pragma once

#include "platform/picture.h"

#include <algorithm>
#include <cstdint>

namespace pixavo::assets {

class PhotoNoise {
public:
    explicit PhotoNoise(std::uint32_t seed) : seed_(seed) {}

    // The next value in [0, 1).
    double operator()()
    {
        seed_ = seed_ * 1664525u + 1013904223u;
        return double(seed_ >> 8) / double(1u << 24);
    }

    // Adds the same random offset, up to half of `amplitude` either way, to the three channels of
    // every pixel of an opaque surface.
    void addGrain(cairo_surface_t* surface, double amplitude)
    {
        cairo_surface_flush(surface);
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        for (int y = 0; y < h; ++y) {
            std::uint32_t* row = platform::surfaceRow(surface, y);
            for (int x = 0; x < w; ++x) {
                const int grain = int(((*this)() - 0.5) * amplitude);
                std::uint32_t px = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const int c = std::clamp(int((row[x] >> shift) & 0xFF) + grain, 0, 255);
                    px |= std::uint32_t(c) << shift;
                }
                row[x] = px;
            }
        }
        cairo_surface_mark_dirty(surface);
    }

private:
    std::uint32_t seed_;
};

}  // namespace pixavo::assets
