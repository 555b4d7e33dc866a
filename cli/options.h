#pragma once
// Command-line options of pixavo-convert.

#include "engine/conversion_settings.h"
#include "engine/output_options.h"

#include <optional>
#include <string>
#include <vector>

namespace pixavo::cli {

// Options given on the command line; members left empty keep the saved settings' value.
struct SettingsOverrides {
    std::optional<engine::OutputFormat> format;
    std::optional<std::int32_t> rotationAngle;
    std::optional<std::int32_t> backgroundColor;  // 0x00BBGGRR
    std::optional<engine::ResizeMode> resizeMode;
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    std::optional<bool> keepAspectRatio;
    std::optional<std::string> watermarkFile;
    std::optional<engine::WatermarkMode> watermarkMode;
    std::optional<std::int32_t> positions;
    std::optional<std::int32_t> randomCount;
    std::optional<std::int32_t> randomScalePercent;
    std::optional<std::int32_t> transparency;

    void applyTo(engine::ConversionSettings& settings) const;
};

struct Options {
    std::string outputFolder;
    std::vector<std::string> inputs;
    bool recursive = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    int jobs = 0;  // pictures converted at once; 0: one per processor core
    std::optional<std::string> settingsFile;
    SettingsOverrides overrides;
    engine::OutputOptions output;  // this run's only, never saved
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is valid
};

ParseResult parseOptions(const std::vector<std::string>& args);

std::string helpText();

// "#RRGGBB" (or "RRGGBB") as a 0x00BBGGRR colour.
std::optional<std::int32_t> parseColour(const std::string& text);

// Cells "1,5,9" (1..9, row by row from the top left), "all" or "none" as a position bit mask.
std::optional<std::int32_t> parsePositions(const std::string& text);

}  // namespace pixavo::cli
