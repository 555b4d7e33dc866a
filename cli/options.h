#pragma once
// Command-line options of pixavo-convert: one table, read by the parser (getopt_long), --help,
// the manual page and the shell completions, so none of them can leave an option out.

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
    std::vector<std::string> filesFrom;  // lists of further inputs; "-" is standard input
    bool nulSeparated = false;           // the lists' names end with NUL instead of a line end
    bool recursive = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    int jobs = 0;  // pictures converted at once; 0: one per processor core
    std::optional<std::string> settingsFile;
    bool noSavedSettings = false;
    std::optional<std::string> reportFile;  // "-" is standard output
    bool inPlace = false;
    bool keepFolders = false;
    bool skipExisting = false;
    int shard = 1;  // convert part `shard` of `shards`
    int shards = 1;
    SettingsOverrides overrides;
    engine::OutputOptions output;  // this run's only, never saved
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is valid
};

ParseResult parseOptions(const std::vector<std::string>& args);

// How a shell completes an option's value.
enum class ValueKind { None, Text, File, Folder, Choice };

struct OptionEntry {
    const char* longName;
    char shortName;        // 0 for a long option only
    const char* valueName;  // nullptr when the option takes no value
    ValueKind kind;
    std::vector<std::string> choices;  // ValueKind::Choice
    const char* section;
    const char* help;  // lines of at most 50 characters, separated by '\n'
    // Stores the value (empty for options without one); returns an error message or "".
    std::string (*apply)(Options& options, const std::string& value);
};

// Every option, in the order --help lists them.
const std::vector<OptionEntry>& optionTable();

// The texts around the options, shared by --help and the manual page.
struct CommandText {
    const char* synopsis;                   // after the program name
    std::vector<const char*> description;  // paragraphs
    std::vector<std::pair<const char*, const char*>> exitStatus;  // value, meaning
    std::vector<std::pair<const char*, const char*>> examples;    // what it does, command
};
const CommandText& commandText();

std::string helpText();

// "#RRGGBB" (or "RRGGBB") as a 0x00BBGGRR colour.
std::optional<std::int32_t> parseColour(const std::string& text);

// Cells "1,5,9" (1..9, row by row from the top left), "all" or "none" as a position bit mask.
std::optional<std::int32_t> parsePositions(const std::string& text);

}  // namespace pixavo::cli
