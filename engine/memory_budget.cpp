#include "engine/memory_budget.h"

#include "engine/output_geometry.h"
#include "platform/codecs.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace pixavo::engine {

std::optional<std::uint64_t> memAvailableIn(std::string_view meminfo)
{
    constexpr std::string_view kKey = "MemAvailable:";
    for (std::size_t at = 0; at < meminfo.size();) {
        std::size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kib = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (error != std::errc() || rest == line.data()) return std::nullopt;
        const std::string_view unit(rest, std::size_t(line.data() + line.size() - rest));
        if (unit.find("kB") == std::string_view::npos || kib > UINT64_MAX / 1024) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> SystemMemory::bytes()
{
    std::ifstream file("/proc/meminfo");
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return memAvailableIn(text);
}

namespace {

std::uint64_t pixelBytes(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 ? std::uint64_t(width) * std::uint64_t(height) * 4 : 0;
}

// The size a JPEG decoder delivers when the drawing lets it shrink on load: the largest of
// 1/8, 1/4 and 1/2 that still covers the drawn size, as the decoder chooses (other formats and
// pictures drawn at more than half their size are decoded whole).
std::pair<std::int64_t, std::int64_t> decodedSize(platform::RawFormat format, Size size, const OutputGeometry& g)
{
    const std::int64_t w = std::abs(std::int64_t(g.newWidth)), h = std::abs(std::int64_t(g.newHeight));
    if (format != platform::RawFormat::Jpeg || 2 * w > size.width || 2 * h > size.height)
        return {size.width, size.height};
    for (const std::int64_t denom : {8, 4, 2}) {
        const std::int64_t dw = (size.width + denom - 1) / denom, dh = (size.height + denom - 1) / denom;
        if (dw >= w && dh >= h) return {dw, dh};
    }
    return {size.width, size.height};
}

}  // namespace

std::uint64_t conversionMemory(const ConversionSettings& settings, Size size, std::uint64_t fileBytes,
                               platform::RawFormat format)
{
    if (size.width <= 0 || size.height <= 0) return fileBytes;
    const OutputGeometry g = computeOutputGeometry(size.width, size.height, settings.resize, settings.rotationAngle);
    const auto [dw, dh] = decodedSize(format, size, g);
    const std::uint64_t decoded = pixelBytes(dw, dh);
    const std::uint64_t scaled = (g.newWidth != dw || g.newHeight != dh) ? pixelBytes(g.newWidth, g.newHeight) : 0;
    const std::uint64_t canvas = pixelBytes(g.canvasWidth, g.canvasHeight);
    // The PNG encoder holds a piece of filtered rows and its compressed form.
    const bool png = settings.format == OutputFormat::Png ||
                     (settings.format == OutputFormat::Original && format == platform::RawFormat::Png);
    const std::uint64_t encoder = png ? 2 * platform::kPngPieceBytes : 0;
    const std::uint64_t decoding = fileBytes + decoded;
    const std::uint64_t scaling = decoded + scaled;
    const std::uint64_t picture = std::max(decoded, scaled);
    // A PNG or TIFF without a watermark is encoded as its rows are drawn, with no canvas; every
    // other output is drawn on a whole canvas (or the picture is its own), which the encoder then
    // reads once the picture is given up.
    const bool tiff = settings.format == OutputFormat::Tif ||
                      (settings.format == OutputFormat::Original && format == platform::RawFormat::Tiff);
    const WatermarkMode mark = settings.watermark.mode;
    const bool marked = mark >= WatermarkMode::FixedOriginalSize && mark <= WatermarkMode::RandomFill;
    if ((png || tiff) && !marked)
        return std::max({decoding, scaling, picture + encoder + pixelBytes(g.canvasWidth, 1)});
    const std::uint64_t drawing = picture + canvas;
    const std::uint64_t encoding = canvas + encoder;
    return std::max({decoding, scaling, drawing, encoding});
}

MemoryBudget MemoryBudget::of(AvailableMemory& available)
{
    const std::optional<std::uint64_t> bytes = available.bytes();
    if (!bytes) return MemoryBudget(UINT64_MAX);
    return MemoryBudget(*bytes / kShareDenominator * kShareNumerator);
}

void MemoryBudget::take(std::uint64_t bytes)
{
    taken_ = bytes > UINT64_MAX - taken_ ? UINT64_MAX : taken_ + bytes;
    ++holders_;
}

void MemoryBudget::give(std::uint64_t bytes)
{
    taken_ -= std::min(taken_, bytes);
    if (holders_ > 0 && --holders_ == 0) taken_ = 0;
}

}  // namespace pixavo::engine
