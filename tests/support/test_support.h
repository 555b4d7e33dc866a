#pragma once
// Helpers shared by the test suites: where fixtures live, scratch folders, pixel access.

#include "platform/picture.h"

#include <filesystem>
#include <string>

namespace pixavo::test {

// Project-relative path of a committed file, e.g. fixturePath("tests/fixtures/x.png").
std::string sourcePath(const std::string& relative);

// The shared image corpus folder ($PIXAVO_CORPUS_DIR, else beside the work tree); empty when
// there is none.
std::filesystem::path corpusDir();

// A fresh empty folder under the system temporary folder, removed when the object dies.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Straight-alpha colour of one pixel of an ARGB32 or RGB24 surface (alpha 255 for RGB24).
platform::Rgba8 pixelAt(cairo_surface_t* surface, int x, int y);

// A surface of the given size filled with a straight-alpha colour.
platform::SurfacePtr solidSurface(int width, int height, bool alpha, platform::Rgba8 colour);

// Whether two colours differ by at most `tolerance` in every channel.
bool near(platform::Rgba8 a, platform::Rgba8 b, int tolerance);

// Writes bytes to a file (tests build their own broken files).
void writeBytes(const std::string& path, const std::string& bytes);

}  // namespace pixavo::test

namespace pixavo::platform {
// For readable assertion messages.
std::ostream& operator<<(std::ostream& os, const Rgba8& c);
}  // namespace pixavo::platform

