#pragma once
// Row conversions shared by the decoders and encoders of the libraries that work in straight
// (unassociated) RGBA: from their samples to canvas words and back.

#include "platform/picture.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixavo::platform {

// A row of straight RGBA (or RGB, `channels` 3) bytes as canvas words: premultiplied with alpha,
// opaque RGB24 without.
inline void storeRgba8Row(std::uint32_t* out, const std::uint8_t* in, int width, int channels, bool alpha)
{
    for (int x = 0; x < width; ++x, in += channels) {
        if (alpha && channels == 4)
            out[x] = premultiply(in[0], in[1], in[2], in[3]);
        else
            out[x] = 0xFF000000u | (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    }
}

// Words a library wrote as straight BGRA in the canvas's own byte order, made canvas words in
// place: premultiplied with alpha, opaque without.
inline void premultiplyStraightRow(std::uint32_t* row, int width, bool alpha)
{
    for (int x = 0; x < width; ++x) {
        const std::uint32_t px = row[x];
        row[x] = alpha ? premultiply((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF, px >> 24) : px | 0xFF000000u;
    }
}

// A `bits`-deep sample (9..16 bits in a 16-bit word) rounded to the nearest 8-bit level.
inline std::uint32_t to8Bits(std::uint32_t sample, int bits)
{
    const std::uint32_t max = (1u << bits) - 1;
    if (sample > max) sample = max;
    return (sample * 255 + max / 2) / max;
}

// Same as storeRgba8Row for samples of more than 8 bits in 16-bit words.
inline void storeRgba16Row(std::uint32_t* out, const std::uint16_t* in, int width, int channels, int bits, bool alpha)
{
    for (int x = 0; x < width; ++x, in += channels) {
        const std::uint32_t r = to8Bits(in[0], bits), g = to8Bits(in[1], bits), b = to8Bits(in[2], bits);
        if (alpha && channels == 4)
            out[x] = premultiply(r, g, b, to8Bits(in[3], bits));
        else
            out[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
}

// A canvas row as straight RGBA bytes (alpha 255 for an opaque canvas).
inline void loadRgba8Row(std::uint8_t* out, const std::uint32_t* in, int width, bool alpha)
{
    for (int x = 0; x < width; ++x, out += 4) {
        const Rgba8 c = alpha ? unpremultiply(in[x]) : Rgba8{std::uint8_t(in[x] >> 16), std::uint8_t(in[x] >> 8),
                                                             std::uint8_t(in[x]), 255};
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = c.a;
    }
}

// Whether a canvas with an alpha channel has any pixel that is not fully opaque: an encoder then
// keeps the channel, and drops it otherwise.
inline bool anyTransparency(cairo_surface_t* canvas)
{
    if (cairo_image_surface_get_format(canvas) != CAIRO_FORMAT_ARGB32) return false;
    const int width = cairo_image_surface_get_width(canvas), height = cairo_image_surface_get_height(canvas);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = surfaceRow(canvas, y);
        for (int x = 0; x < width; ++x)
            if ((row[x] >> 24) != 0xFF) return true;
    }
    return false;
}

// The three planes of an 8-bit YUV 4:2:0 picture, as an encoder library lays them out.
struct Yuv420Planes {
    std::uint8_t* plane[3];  // Y, U, V
    std::size_t stride[3];
};

// Copies a band of `count` rows, converted to YUV 4:2:0 on its own, into row `y` (even) of a
// picture `width` pixels wide: its rows of luma and the chroma rows of their pairs.
inline void copyYuv420Band(const Yuv420Planes& band, const Yuv420Planes& to, int y, int count, int width)
{
    for (int i = 0; i < count; ++i)
        std::memcpy(to.plane[0] + std::size_t(y + i) * to.stride[0], band.plane[0] + std::size_t(i) * band.stride[0],
                    std::size_t(width));
    const std::size_t chromaWidth = std::size_t(width + 1) / 2;
    for (int i = 0; i < (count + 1) / 2; ++i)
        for (int p = 1; p < 3; ++p)
            std::memcpy(to.plane[p] + std::size_t(y / 2 + i) * to.stride[p],
                        band.plane[p] + std::size_t(i) * band.stride[p], chromaWidth);
}

}  // namespace pixavo::platform
