/*
 * Implements the picture size budget and surface allocation. sizeAllowed checks a size against
 * kMaxSide and kMaxPixels, and createSurface relies on it: either cairo allocates a zeroed
 * surface, or a malloc'd buffer is handed to a surface that then owns it.
 */
#include "platform/picture.h"

#include <cstdlib>

namespace pixavo::platform {

bool sizeAllowed(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

namespace {
const cairo_user_data_key_t kOwnedBuffer{};
}

SurfacePtr createSurface(int width, int height, bool alpha, bool zeroFill)
{
    if (!sizeAllowed(width, height)) return nullptr;
    const cairo_format_t format = alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    if (zeroFill) {
        SurfacePtr surface(cairo_image_surface_create(format, width, height));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
        return surface;
    }
    // cairo always clears the memory it allocates itself; a buffer of our own skips that pass.
    const int stride = cairo_format_stride_for_width(format, width);
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);
    auto* data = static_cast<unsigned char*>(std::malloc(bytes));
    if (!data) return nullptr;
    SurfacePtr surface(cairo_image_surface_create_for_data(data, format, width, height, stride));
    // Attaching the buffer with std::free as its destructor makes the surface's final destroy
    // release it. If either step fails, the buffer is freed here instead.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface.get(), &kOwnedBuffer, data, std::free) != CAIRO_STATUS_SUCCESS) {
        std::free(data);
        return nullptr;
    }
    return surface;
}

}  // namespace pixavo::platform
