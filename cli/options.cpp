#include "cli/options.h"

#include "platform/formats.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

namespace pixavo::cli {

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::optional<std::int32_t> parseInteger(const std::string& text)
{
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

template <typename T>
std::optional<T> lookup(const std::map<std::string, T>& names, const std::string& text)
{
    const auto it = names.find(lower(text));
    if (it != names.end()) return it->second;
    return std::nullopt;
}

// "original" and every written format's names from the table of formats.
const std::map<std::string, engine::OutputFormat> kFormats = [] {
    std::map<std::string, engine::OutputFormat> names = {{"original", engine::OutputFormat::Original}};
    for (const platform::FormatInfo* format : platform::outputFormats()) {
        std::string_view list = format->commandNames;
        while (!list.empty()) {
            const std::size_t end = std::min(list.find(';'), list.size());
            names.emplace(std::string(list.substr(0, end)), engine::OutputFormat(format->outputIndex));
            list.remove_prefix(std::min(end + 1, list.size()));
        }
    }
    return names;
}();

const std::map<std::string, engine::ResizeMode> kResizeModes = {
    {"original", engine::ResizeMode::Original},
    {"percent", engine::ResizeMode::Percent},
    {"pixels", engine::ResizeMode::Pixels},
};

const std::map<std::string, engine::WatermarkMode> kWatermarkModes = {
    {"none", engine::WatermarkMode::None},
    {"fixed-original", engine::WatermarkMode::FixedOriginalSize},
    {"fixed-fit", engine::WatermarkMode::FixedFit},
    {"fixed-fill", engine::WatermarkMode::FixedFill},
    {"random-original", engine::WatermarkMode::RandomOriginalSize},
    {"random-fit", engine::WatermarkMode::RandomFit},
    {"random-fill", engine::WatermarkMode::RandomFill},
};

const std::map<std::string, platform::ChromaSubsampling> kSubsamplings = {
    {"444", platform::ChromaSubsampling::S444},
    {"422", platform::ChromaSubsampling::S422},
    {"420", platform::ChromaSubsampling::S420},
};

std::string parseQuality(const std::string& text, int& quality)
{
    const auto value = parseInteger(text);
    if (!value || *value < 1 || *value > 100) return "the quality must be 1 to 100, not '" + text + "'";
    quality = *value;
    return "";
}

std::string parseJobs(const std::string& text, int& jobs)
{
    const auto value = parseInteger(text);
    if (!value || *value < 1 || *value > 256) return "the number of jobs must be 1 to 256, not '" + text + "'";
    jobs = *value;
    return "";
}

}  // namespace

void SettingsOverrides::applyTo(engine::ConversionSettings& s) const
{
    if (format) s.format = *format;
    if (rotationAngle) s.rotationAngle = *rotationAngle;
    if (backgroundColor) s.backgroundColor = *backgroundColor;
    if (resizeMode) s.resize.mode = *resizeMode;
    if (width) s.resize.width = *width;
    if (height) s.resize.height = *height;
    if (keepAspectRatio) s.resize.keepAspectRatio = *keepAspectRatio ? 1 : 0;
    if (watermarkFile) s.watermark.imageFile = *watermarkFile;
    if (watermarkMode) s.watermark.mode = *watermarkMode;
    if (positions) s.watermark.positions = *positions;
    if (randomCount) s.watermark.randomCount = *randomCount;
    if (randomScalePercent) s.watermark.randomScalePercent = *randomScalePercent;
    if (transparency) s.watermark.transparency = *transparency;
}

std::optional<std::int32_t> parseColour(const std::string& text)
{
    std::string hex = text.starts_with('#') ? text.substr(1) : text;
    if (hex.size() != 6) return std::nullopt;
    std::uint32_t rgb = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16);
    if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
    const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<std::int32_t>(r | (g << 8) | (b << 16));
}

std::optional<std::int32_t> parsePositions(const std::string& text)
{
    const std::string t = lower(text);
    if (t == "none") return 0;
    if (t == "all") return 0x1FF;
    std::int32_t mask = 0;
    std::size_t start = 0;
    while (start <= t.size()) {
        const std::size_t comma = std::min(t.find(',', start), t.size());
        const auto cell = parseInteger(t.substr(start, comma - start));
        if (!cell || *cell < 1 || *cell > 9) return std::nullopt;
        mask |= 1 << (*cell - 1);
        start = comma + 1;
    }
    return mask;
}

ParseResult parseOptions(const std::vector<std::string>& args)
{
    ParseResult result;
    Options& o = result.options;
    SettingsOverrides& v = o.overrides;

    // Options that take a value: each parses its text or returns an error message.
    using Setter = std::function<std::string(const std::string&)>;
    auto integer = [](std::optional<std::int32_t>& target, const char* what) {
        return [&target, what](const std::string& text) -> std::string {
            target = parseInteger(text);
            return target ? "" : std::string(what) + " must be a whole number, not '" + text + "'";
        };
    };
    auto named = [](auto& target, const auto& names, const char* what) {
        return [&target, &names, what](const std::string& text) -> std::string {
            target = lookup(names, text);
            if (target) return "";
            std::string choices;
            for (const auto& [name, value] : names) choices += (choices.empty() ? "" : ", ") + name;
            return std::string("unknown ") + what + " '" + text + "' (choose " + choices + ")";
        };
    };
    const std::map<std::string, Setter> valued = {
        {"-o", [&](const std::string& t) { o.outputFolder = t; return std::string(); }},
        {"--output", [&](const std::string& t) { o.outputFolder = t; return std::string(); }},
        {"--settings", [&](const std::string& t) { o.settingsFile = t; return std::string(); }},
        {"-f", named(v.format, kFormats, "format")},
        {"--format", named(v.format, kFormats, "format")},
        {"--rotate", integer(v.rotationAngle, "the rotation angle")},
        {"--background",
         [&](const std::string& t) {
             v.backgroundColor = parseColour(t);
             return v.backgroundColor ? std::string() : "the background colour must be #RRGGBB, not '" + t + "'";
         }},
        {"--resize", named(v.resizeMode, kResizeModes, "resize mode")},
        {"--width", integer(v.width, "the width")},
        {"--height", integer(v.height, "the height")},
        {"--watermark", [&](const std::string& t) { v.watermarkFile = t; return std::string(); }},
        {"--watermark-mode", named(v.watermarkMode, kWatermarkModes, "watermark mode")},
        {"--positions",
         [&](const std::string& t) {
             v.positions = parsePositions(t);
             return v.positions ? std::string()
                                : "positions must be cells 1 to 9 separated by commas, 'all' or 'none', not '" + t + "'";
         }},
        {"--count", integer(v.randomCount, "the watermark count")},
        {"--scale", integer(v.randomScalePercent, "the watermark scale")},
        {"--transparency", integer(v.transparency, "the transparency")},
        {"-j", [&](const std::string& t) { return parseJobs(t, o.jobs); }},
        {"--jobs", [&](const std::string& t) { return parseJobs(t, o.jobs); }},
        {"--quality",
         [&](const std::string& t) {
             // Every lossy output takes the one quality.
             const std::string error = parseQuality(t, o.output.jpeg.quality);
             if (error.empty()) o.output.quality = o.output.jpeg.quality;
             return error;
         }},
        {"--subsampling",
         [&](const std::string& t) {
             const auto value = lookup(kSubsamplings, t);
             if (value) o.output.jpeg.subsampling = *value;
             return value ? std::string() : "the subsampling must be 444, 422 or 420, not '" + t + "'";
         }},
    };

    bool onlyInputs = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyInputs || arg == "-" || !arg.starts_with('-')) {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "-r" || arg == "--recursive") {
            o.recursive = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--keep-aspect") {
            v.keepAspectRatio = true;
        } else if (arg == "--no-keep-aspect") {
            v.keepAspectRatio = false;
        } else if (arg == "--strip-metadata") {
            o.output.keepMetadata = false;
        } else {
            // "--name=value" or "--name value".
            const std::size_t eq = arg.starts_with("--") ? arg.find('=') : std::string::npos;
            const std::string name = arg.substr(0, eq);
            const auto setter = valued.find(name);
            if (setter == valued.end()) {
                result.error = "unknown option '" + name + "'";
                return result;
            }
            std::string value;
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                result.error = "option '" + name + "' needs a value";
                return result;
            }
            result.error = setter->second(value);
            if (!result.error.empty()) return result;
        }
    }
    if (o.help || o.version) return result;
    if (o.outputFolder.empty()) {
        result.error = "no output folder given (-o FOLDER)";
    } else if (o.inputs.empty()) {
        result.error = "no input pictures or folders given";
    }
    return result;
}

std::string helpText()
{
    return R"(Usage: pixavo-convert [OPTIONS] -o OUTPUT_FOLDER INPUT...

Converts pictures (JPEG, PNG, GIF, BMP, TIFF, WebP, HEIC/HEIF, AVIF, JPEG XL) one after another into OUTPUT_FOLDER, with the
same engine and options as the Pixavo desktop program. INPUT is a picture file or a folder; a
folder adds its pictures (extensions jpg, jpeg, bmp, png, gif, tif, tiff, webp, heic, heif, avif,
jxl; non-empty files; each path once), in name order. Each output is named after its source with the extension of the
output format; an existing file of that name is replaced.

Options not given are taken from the saved settings of the desktop program
($XDG_CONFIG_HOME/pixavo/pixavo.cfg, else ~/.config/pixavo/pixavo.cfg; defaults when missing).

General:
  -o, --output FOLDER       output folder (created when missing)
  -r, --recursive           also add the pictures of sub-folders of a folder INPUT
      --settings FILE       take the options not given from FILE instead of the saved settings
  -j, --jobs N              convert N pictures at once (default: one per processor core); the
                            results, random watermark places included, are the same for any N
  -q, --quiet               print only the summary and the failures
  -h, --help                show this text
      --version             show the version

Format and geometry:
  -f, --format FORMAT       original (keep the source's format), jpg, gif, bmp, png, tif, webp,
                            avif, jxl
      --rotate DEGREES      rotate clockwise by a whole number of degrees (negative: the other way);
                            the canvas grows to hold the turned picture
      --background #RRGGBB  colour behind a rotated picture (png, webp, avif and jxl output:
                            transparent instead)
      --resize MODE         original, percent or pixels
      --width N             percent of the source width, or width in pixels
      --height N            percent or pixels; ignored when the aspect is kept
      --keep-aspect         the height follows the width (percent: same percentage)
      --no-keep-aspect      use --width and --height as they are

Output files:
      --quality N           quality of the lossy outputs, 1 to 100 (default: JPEG 75, WebP 80,
                            AVIF 68, JPEG XL 90, i.e. distance 1)
      --subsampling MODE    JPEG colour sampling: 444 (full), 422 or 420 (default)
      --strip-metadata      write no EXIF, XMP, IPTC or colour profile (by default they are kept
                            in JPEG, PNG, TIFF, WebP, AVIF and JPEG XL outputs, with the
                            orientation set upright);
                            a picture with a colour profile other than sRGB gets sRGB colours

Watermark:
      --watermark FILE      the watermark picture
      --watermark-mode MODE none, fixed-original, fixed-fit, fixed-fill (in the chosen cells),
                            random-original, random-fit, random-fill (at random places);
                            original: the watermark's own size, fit: fitted into the box with
                            its aspect kept, fill: stretched to the box
      --positions CELLS     cells of a 3 x 3 grid for the fixed modes, numbered 1 to 9 row by row
                            from the top left, separated by commas (1,5,9), or all, or none
      --count N             number of copies in the random modes
      --scale PERCENT       box of a random copy, in percent of the picture's width and height
                            (the fixed modes use a third)
      --transparency PERCENT  0 opaque to 100 invisible

Exit status: 0 when every picture converted, 1 when any failed, 2 for a usage error (nothing is
converted then), 130 when interrupted.
)";
}

}  // namespace pixavo::cli
