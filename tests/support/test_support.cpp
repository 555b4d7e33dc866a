/*
 * Implements the shared test helpers: finding committed files and the image corpus, per-process
 * scratch folders, and reading, filling and comparing pixels of cairo image surfaces through the
 * platform row and premultiply helpers.
 */
#include "tests/support/test_support.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <unistd.h>

namespace pixavo::test {

std::string sourcePath(const std::string& relative) { return std::string(PIXAVO_SOURCE_DIR) + "/" + relative; }

std::filesystem::path corpusDir()
{
    // The corpora sit beside the work tree; a clone elsewhere can point at them.
    const char* fromEnvironment = std::getenv("PIXAVO_CORPUS_DIR");
    // The candidates are tried in order (environment, then the build-time PIXAVO_CORPUS_DIR, then
    // a fixed folder); a null or empty one is skipped and the first existing directory wins.
    for (const char* candidate : {fromEnvironment, PIXAVO_CORPUS_DIR, "/work/shared/corpus"}) {
        std::error_code ec;
        // The error_code overload makes an unreadable path count as absent instead of throwing.
        if (candidate && *candidate && std::filesystem::is_directory(candidate, ec)) return candidate;
    }
    return {};
}

ScratchDir::ScratchDir()
{
    // Process id plus counter keeps names apart across parallel test processes and across objects
    // in one process, e.g. the second folder of process 4242 is pixavo-test-4242-1.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("pixavo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears anything left by an earlier process that had the same id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // Gives the owner full rights back first so a test that made the folder read-only cannot block
    // removal; both calls take error_code so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

platform::Rgba8 pixelAt(cairo_surface_t* surface, int x, int y)
{
    // Pending cairo drawing must reach the buffer before its memory is read.
    cairo_surface_flush(surface);
    const std::uint32_t px = platform::surfaceRow(surface, y)[x];
    // RGB24 leaves the top byte unused, so channels are taken directly and alpha is fixed at 255.
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24)
        return {std::uint8_t(px >> 16), std::uint8_t(px >> 8), std::uint8_t(px), 255};
    return platform::unpremultiply(px);
}

platform::SurfacePtr solidSurface(int width, int height, bool alpha, platform::Rgba8 colour)
{
    auto surface = platform::createSurface(width, height, alpha);
    const std::uint32_t px = alpha ? platform::premultiply(colour.r, colour.g, colour.b, colour.a)
                                   : (0xFF000000u | (std::uint32_t(colour.r) << 16) | (colour.g << 8) | colour.b);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = platform::surfaceRow(surface.get(), y);
        for (int x = 0; x < width; ++x) row[x] = px;
    }
    // Direct writes bypass cairo, which must be told the pixels changed.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

bool near(platform::Rgba8 a, platform::Rgba8 b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace pixavo::test

namespace pixavo::platform {
std::ostream& operator<<(std::ostream& os, const Rgba8& c)
{
    return os << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
}  // namespace pixavo::platform
