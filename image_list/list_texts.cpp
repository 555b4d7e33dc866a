/*
 * Builds a row's cell texts from its path and size. Sizes are truncated to two decimals with floor
 * and printed with %.13g, which drops trailing zeros. Name and extension come from the engine's
 * path helpers.
 */
#include "image_list/list_texts.h"

#include "engine/conversion_worker.h"
#include "engine/picture_files.h"

#include <cmath>
#include <cstdio>

namespace pixavo::image_list {

std::string sizeText(std::int64_t bytes)
{
    constexpr double kKiB = 1024.0;
    constexpr double kMiB = 1048576.0;
    const bool megabytes = double(bytes) >= kMiB;
    // 500 bytes: 500 * 100 / 1024 = 48.8, floored to 48, giving 0.48. 1048576 bytes gives exactly
    // 1, printed as "1 MB".
    const double value = std::floor(double(bytes) * 100.0 / (megabytes ? kMiB : kKiB)) / 100.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.13g%s", value, megabytes ? " MB" : " KB");
    return text;
}

std::string nameText(const std::string& path)
{
    return engine::baseName(path) + "." + engine::lowerExtension(path);
}

std::string formatText(const std::string& path)
{
    return engine::lowerExtension(path);
}

QColor rowBackground(int row, const QColor& even, const QColor& odd)
{
    // (row + 1) is odd exactly when row is even, so row 0 takes `even`.
    return (row + 1) % 2 == 1 ? even : odd;
}

}  // namespace pixavo::image_list
