// EXIF orientation. The EXIF block is untrusted input: every read is checked against its size.
#include "platform/orientation.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace pixavo::platform {

// Reads the byte-order mark, checks the TIFF magic 42, follows the IFD0 offset at byte 4 and scans
// its 12-byte entries for the tag. Any failed check gives 1, the upright default.
int exifOrientation(const std::uint8_t* tiffData, std::size_t size)
{
    if (!tiffData || size < 8) return 1;
    bool little;
    if (tiffData[0] == 'I' && tiffData[1] == 'I')
        little = true;
    else if (tiffData[0] == 'M' && tiffData[1] == 'M')
        little = false;
    else
        return 1;
    // Callers guarantee offset + 2 (or + 4) <= size.
    auto u16 = [&](std::size_t offset) -> std::uint32_t {
        const std::uint8_t* p = tiffData + offset;
        return little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
    };
    auto u32 = [&](std::size_t offset) -> std::uint32_t {
        return little ? u16(offset) | (u16(offset + 2) << 16) : (u16(offset) << 16) | u16(offset + 2);
    };
    if (u16(2) != 42) return 1;

    constexpr std::uint32_t kOrientationTag = 0x0112;
    constexpr std::uint32_t kTypeShort = 3;
    constexpr std::size_t kEntrySize = 12;
    const std::size_t ifd = u32(4);
    // An offset below 8 would point into the header, and one beyond size - 2 leaves no room for
    // the entry count. Size is at least 8 here, so size - 2 cannot wrap.
    if (ifd < 8 || ifd > size - 2) return 1;
    const std::size_t count = u16(ifd);
    // An entry table running past the block still yields the entries that lie inside it.
    const std::size_t fitting = (size - ifd - 2) / kEntrySize;
    // With size 100 and ifd 8, fitting is (100 - 8 - 2) / 12 = 7, so a declared count of 20 scans
    // only 7 entries.
    for (std::size_t i = 0, entry = ifd + 2; i < std::min(count, fitting); ++i, entry += kEntrySize) {
        if (u16(entry) != kOrientationTag) continue;
        // The first Orientation entry decides: a wrong type or a zero count gives 1 without
        // searching on. A SHORT value sits in the first two bytes of the value field at entry + 8.
        if (u16(entry + 2) != kTypeShort || u32(entry + 4) == 0) return 1;
        const int value = int(u16(entry + 8));
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

namespace {

// Orientations 2..4 keep the size, so the pixels are moved in place.
void flipInPlace(cairo_surface_t* surface, int width, int height, int orientation)
{
    if (orientation == 2) {
        for (int y = 0; y < height; ++y) std::reverse(surfaceRow(surface, y), surfaceRow(surface, y) + width);
        return;
    }
    // Rows are swapped in pairs from the outside in, unchanged for 4 and mirrored for 3, which is
    // a half turn. With height 5 the pairs are 0–4 and 1–3, and row 2 is mirrored below for
    // orientation 3 only.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::uint32_t* a = surfaceRow(surface, top);
        std::uint32_t* b = surfaceRow(surface, bottom);
        if (orientation == 4) {
            std::swap_ranges(a, a + width, b);
        } else {
            for (int x = 0; x < width; ++x) std::swap(a[x], b[width - 1 - x]);
        }
    }
    if (orientation == 3 && height % 2 == 1) {
        std::uint32_t* middle = surfaceRow(surface, height / 2);
        std::reverse(middle, middle + width);
    }
}

// Orientations 5..8 swap the axes: target row v is source column v (or width-1-v), read top-down
// or bottom-up. Square tiles keep both the lines read and the lines written in cache.
void transposeInto(cairo_surface_t* source, cairo_surface_t* target, int width, int height, int orientation)
{
    constexpr int kTile = 64;
    // Target pixel (column u, row v) takes the source pixel at column v or width - 1 - v, row u or
    // height - 1 - u: 5 reverses nothing, 6 the rows, 7 both, 8 the columns.
    const bool reverseColumns = orientation == 7 || orientation == 8;
    const bool reverseRows = orientation == 6 || orientation == 7;
    const auto* const words = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(source));
    const std::ptrdiff_t rowStep = (reverseRows ? -1 : 1) * std::ptrdiff_t(cairo_image_surface_get_stride(source) / 4);
    for (int v0 = 0; v0 < width; v0 += kTile) {
        const int v1 = std::min(v0 + kTile, width);
        for (int u0 = 0; u0 < height; u0 += kTile) {
            const int n = std::min(kTile, height - u0);
            const std::ptrdiff_t firstRow = reverseRows ? height - 1 - u0 : u0;
            for (int v = v0; v < v1; ++v) {
                // abs(rowStep) * firstRow finds the starting row, and stepping by rowStep then
                // walks down or up. For orientation 6 with height 100 and u0 64, n is 36 and rows
                // 35 down to 0 fill target columns 64 to 99.
                const std::uint32_t* s = words + std::abs(rowStep) * firstRow + (reverseColumns ? width - 1 - v : v);
                std::uint32_t* d = surfaceRow(target, v) + u0;
                for (int k = 0; k < n; ++k) d[k] = s[k * rowStep];
            }
        }
    }
}

}  // namespace

bool applyOrientation(Picture& picture, int orientation)
{
    if (orientation < 2 || orientation > 8 || !picture.surface) return true;
    cairo_surface_t* source = picture.surface.get();
    const cairo_format_t format = cairo_image_surface_get_format(source);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return false;
    const int width = cairo_image_surface_get_width(source);
    const int height = cairo_image_surface_get_height(source);
    // Writing pixels directly needs pending cairo drawing flushed first and the surface marked
    // dirty afterwards.
    cairo_surface_flush(source);
    if (orientation <= 4) {
        flipInPlace(source, width, height, orientation);
        cairo_surface_mark_dirty(source);
        return true;
    }
    // Not zero-filled, since transposeInto writes every pixel; a size createSurface refuses fails
    // here.
    SurfacePtr target = createSurface(height, width, format == CAIRO_FORMAT_ARGB32, false);
    if (!target) return false;
    transposeInto(source, target.get(), width, height, orientation);
    cairo_surface_mark_dirty(target.get());
    picture.surface = std::move(target);
    picture.width = height;
    picture.height = width;
    std::swap(picture.fullWidth, picture.fullHeight);
    return true;
}

}  // namespace pixavo::platform
