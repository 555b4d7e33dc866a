/*
 * Turns the pixavo-convert argument list into Options and writes the usage text, both from one
 * table of option entries built once by makeTable. Each entry pairs a long name, an optional short
 * letter, a value name, a section and help lines with an apply function. parseOptions hands the
 * table to getopt_long and calls the matching entry's apply for each option in command-line order.
 * refusal rewords getopt_long's refusals from the same table, and helpText prints the table in its
 * order. SettingsOverrides::applyTo copies only the overrides that were given onto a
 * ConversionSettings.
 */
#include "cli/options.h"

#include "platform/formats.h"

#include <algorithm>
#include <charconv>
#include <getopt.h>
#include <map>

namespace pixavo::cli {

namespace {

// Lower-cases ASCII letters only; every other byte is left as it is, so names compare
// case-insensitively only in ASCII.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Parses a whole int32. One leading '+' is skipped, from_chars takes an optional '-' and digits,
// and the text must be used up. Empty text, a lone '+', spaces, trailing characters ("12px") and
// values beyond int32 all give nullopt; "+7" gives 7.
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

// "original" and every written format's names from the table of formats.
const std::map<std::string, engine::OutputFormat> kFormats = [] {
    // "original" goes in first, and emplace never replaces a key, so no format can take that name;
    // likewise the first format to list a name keeps it.
    std::map<std::string, engine::OutputFormat> names = {{"original", engine::OutputFormat::Original}};
    for (const platform::FormatInfo* format : platform::outputFormats()) {
        std::string_view list = format->commandNames;
        while (!list.empty()) {
            // commandNames is ';'-separated. For a list such as "a;bc", the first pass takes "a"
            // (end = 1) and drops 2 characters. The second pass finds no ';', so end is the rest's
            // size, and the min keeps remove_prefix in bounds while it empties the list.
            const std::size_t end = std::min(list.find(';'), list.size());
            // outputIndex is cast straight to OutputFormat, so it must equal that format's
            // enumerator value.
            names.emplace(std::string(list.substr(0, end)), engine::OutputFormat(format->outputIndex));
            list.remove_prefix(std::min(end + 1, list.size()));
        }
    }
    return names;
}();

// Keys here and in kWatermarkModes are lower-case because setNamed lower-cases the user's text
// before the lookup.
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

// Gives the keys in the map's sorted order; makeTable stores them as the choices of a Choice
// entry.
template <typename T>
std::vector<std::string> namesOf(const std::map<std::string, T>& names)
{
    std::vector<std::string> list;
    for (const auto& [name, value] : names) list.push_back(name);
    return list;
}

// On bad text the target becomes nullopt and the message names `what`; an empty string means
// success.
std::string setInteger(std::optional<std::int32_t>& target, const std::string& text, const char* what)
{
    target = parseInteger(text);
    return target ? "" : std::string(what) + " must be a whole number, not '" + text + "'";
}

// The lookup uses the lower-cased text, so "PNG" finds "png". On failure the target is unchanged,
// and the message quotes the text as typed and lists every name in sorted order; for resize that
// is "original, percent, pixels".
template <typename T>
std::string setNamed(std::optional<T>& target, const std::map<std::string, T>& names, const std::string& text,
                     const char* what)
{
    const auto it = names.find(lower(text));
    if (it != names.end()) {
        target = it->second;
        return "";
    }
    std::string choices;
    for (const auto& [name, value] : names) choices += (choices.empty() ? "" : ", ") + name;
    return std::string("unknown ") + what + " '" + text + "' (choose " + choices + ")";
}

// Only 1 to 256 are accepted, so jobs stays 0 (one per core in runConvert) unless --jobs is given.
std::string setJobs(Options& o, const std::string& text)
{
    const auto value = parseInteger(text);
    if (!value || *value < 1 || *value > 256) return "the number of jobs must be 1 to 256, not '" + text + "'";
    o.jobs = *value;
    return "";
}

// Splits at the first '/': "2/3" gives k = 2 and n = 3. Without a slash n is nullopt. "3/2", "0/3"
// and "1/0" fail the range check, and "1/2/3" fails because "2/3" is not a whole number.
std::string setShard(Options& o, const std::string& text)
{
    const std::size_t slash = text.find('/');
    const auto k = parseInteger(text.substr(0, slash));
    const auto n = slash == std::string::npos ? std::nullopt : parseInteger(text.substr(slash + 1));
    if (!k || !n || *n < 1 || *k < 1 || *k > *n)
        return "the shard must be K/N with 1 <= K <= N (for example 2/3), not '" + text + "'";
    o.shard = *k;
    o.shards = *n;
    return "";
}

// --subsampling matches these names exactly, without lower-casing.
const std::map<std::string, platform::ChromaSubsampling> kSubsamplings = {
    {"444", platform::ChromaSubsampling::S444},
    {"422", platform::ChromaSubsampling::S422},
    {"420", platform::ChromaSubsampling::S420},
};

// Entry order matters. helpText prints the entries in this order and starts a heading whenever the
// section changes, and parseOptions gives an entry without a short letter the getopt value 256
// plus its index. A '\n' in the help text breaks a line in the help column. The unary + turns each
// captureless lambda into a plain function pointer, the same kind as &setJobs.
std::vector<OptionEntry> makeTable()
{
    using V = ValueKind;
    const char* general = "General";
    const char* files = "Output files";
    const char* geometry = "Format and geometry";
    const char* mark = "Watermark";
    return {
        {"output", 'o', "FOLDER", V::Folder, {}, general, "output folder (created when missing)",
         +[](Options& o, const std::string& v) { o.outputFolder = v; return std::string(); }},
        {"recursive", 'r', nullptr, V::None, {}, general, "also add the pictures of sub-folders of a\nfolder INPUT",
         +[](Options& o, const std::string&) { o.recursive = true; return std::string(); }},
        {"files-from", 0, "FILE", V::File, {}, general,
         "read more INPUTs from FILE, one per line (-:\nstandard input); for lists longer than a\ncommand line holds",
         +[](Options& o, const std::string& v) { o.filesFrom.push_back(v); return std::string(); }},
        {"null", '0', nullptr, V::None, {}, general, "names in --files-from end with a NUL byte\n(find -print0)",
         +[](Options& o, const std::string&) { o.nulSeparated = true; return std::string(); }},
        {"settings", 0, "FILE", V::File, {}, general,
         "take the options not given from FILE instead of\nthe saved settings",
         +[](Options& o, const std::string& v) { o.settingsFile = v; return std::string(); }},
        {"no-saved-settings", 0, nullptr, V::None, {}, general,
         "start from the default options instead of the\nsaved settings",
         +[](Options& o, const std::string&) { o.noSavedSettings = true; return std::string(); }},
        {"jobs", 'j', "N", V::Text, {}, general,
         "convert N pictures at once (default: one per\nprocessor core); the files are the same for any N",
         &setJobs},
        {"shard", 0, "K/N", V::Text, {}, general,
         "convert only the K-th of N equal parts of the\ninputs (in their order); the N parts together\n"
         "write exactly the files of one whole run",
         &setShard},
        {"report", 0, "FILE", V::File, {}, general,
         "write one JSON object per picture to FILE (-:\nstandard output, and the summary to standard\n"
         "error): source, output, status, reason, seconds",
         +[](Options& o, const std::string& v) { o.reportFile = v; return std::string(); }},
        {"quiet", 'q', nullptr, V::None, {}, general, "no progress; only failures and the summary",
         +[](Options& o, const std::string&) { o.quiet = true; return std::string(); }},
        {"help", 'h', nullptr, V::None, {}, general, "show this text",
         +[](Options& o, const std::string&) { o.help = true; return std::string(); }},
        {"version", 0, nullptr, V::None, {}, general, "show the version",
         +[](Options& o, const std::string&) { o.version = true; return std::string(); }},

        {"keep-folders", 0, nullptr, V::None, {}, files,
         "write each picture into the folders it has\nbelow its folder INPUT (or, named itself, below\n"
         "the current folder) under the output folder",
         +[](Options& o, const std::string&) { o.keepFolders = true; return std::string(); }},
        {"skip-existing", 0, nullptr, V::None, {}, files,
         "leave a picture whose output exists untouched\n(counted as skipped): a stopped run resumes",
         +[](Options& o, const std::string&) { o.skipExisting = true; return std::string(); }},
        {"in-place", 0, nullptr, V::None, {}, files,
         "allow outputs to replace input files of the run\n(refused otherwise)",
         +[](Options& o, const std::string&) { o.inPlace = true; return std::string(); }},
        {"quality", 0, "N", V::Text, {}, files,
         "quality of the lossy outputs, 1 to 100 (default:\nJPEG 75, WebP 80, AVIF 68, JPEG XL 90, i.e.\ndistance 1)",
         +[](Options& o, const std::string& v) {
             const auto value = parseInteger(v);
             // The range is checked before anything is stored, so a refused value leaves both
             // quality fields as they were.
             if (!value || *value < 1 || *value > 100) return "the quality must be 1 to 100, not '" + v + "'";
             // Every lossy output takes the one quality.
             o.output.jpeg.quality = *value;
             o.output.quality = *value;
             return std::string();
         }},
        {"subsampling", 0, "MODE", V::Choice, namesOf(kSubsamplings), files,
         "JPEG colour sampling: 444 (full), 422 or 420\n(default)",
         +[](Options& o, const std::string& v) {
             // The lookup is exact; "4:2:0" and "420p" are refused.
             const auto it = kSubsamplings.find(v);
             if (it == kSubsamplings.end()) return "the subsampling must be 444, 422 or 420, not '" + v + "'";
             o.output.jpeg.subsampling = it->second;
             return std::string();
         }},
        {"strip-metadata", 0, nullptr, V::None, {}, files,
         "write no EXIF, XMP, IPTC or colour profile (kept\nby default in JPEG, PNG, TIFF, WebP, AVIF and\n"
         "JPEG XL, upright); a picture with a profile\nother than sRGB gets sRGB colours",
         +[](Options& o, const std::string&) { o.output.keepMetadata = false; return std::string(); }},

        {"format", 'f', "FORMAT", V::Choice, namesOf(kFormats), geometry,
         "original (keep the source's format), jpg, gif,\nbmp, png, tif, webp, avif, jxl",
         +[](Options& o, const std::string& v) { return setNamed(o.overrides.format, kFormats, v, "format"); }},
        {"rotate", 0, "DEGREES", V::Text, {}, geometry,
         "rotate clockwise by whole degrees (negative: the\nother way); the canvas grows to hold the picture",
         +[](Options& o, const std::string& v) {
             // Any whole number is stored, negative ones included; no range is applied here, nor
             // for the width and height.
             return setInteger(o.overrides.rotationAngle, v, "the rotation angle");
         }},
        {"background", 0, "#RRGGBB", V::Text, {}, geometry,
         "colour behind a rotated picture (png, webp, avif\nand jxl output: transparent instead)",
         +[](Options& o, const std::string& v) {
             // parseColour's nullopt both clears the override and selects the error message.
             o.overrides.backgroundColor = parseColour(v);
             return o.overrides.backgroundColor ? std::string()
                                                : "the background colour must be #RRGGBB, not '" + v + "'";
         }},
        {"resize", 0, "MODE", V::Choice, namesOf(kResizeModes), geometry, "original, percent or pixels",
         +[](Options& o, const std::string& v) {
             return setNamed(o.overrides.resizeMode, kResizeModes, v, "resize mode");
         }},
        {"width", 0, "N", V::Text, {}, geometry, "percent of the source width, or width in pixels",
         +[](Options& o, const std::string& v) { return setInteger(o.overrides.width, v, "the width"); }},
        {"height", 0, "N", V::Text, {}, geometry, "percent or pixels; ignored when the aspect is kept",
         +[](Options& o, const std::string& v) { return setInteger(o.overrides.height, v, "the height"); }},
        {"keep-aspect", 0, nullptr, V::None, {}, geometry, "the height follows the width (percent: the same\npercentage)",
         +[](Options& o, const std::string&) { o.overrides.keepAspectRatio = true; return std::string(); }},
        {"no-keep-aspect", 0, nullptr, V::None, {}, geometry, "use --width and --height as they are",
         +[](Options& o, const std::string&) { o.overrides.keepAspectRatio = false; return std::string(); }},

        {"watermark", 0, "FILE", V::File, {}, mark, "the watermark picture",
         +[](Options& o, const std::string& v) { o.overrides.watermarkFile = v; return std::string(); }},
        {"watermark-mode", 0, "MODE", V::Choice, namesOf(kWatermarkModes), mark,
         "none; fixed-original, fixed-fit, fixed-fill (in\nthe chosen cells); random-original, random-fit,\n"
         "random-fill (at random places). original: the\nwatermark's own size; fit: fitted into the box,\n"
         "aspect kept; fill: stretched to the box",
         +[](Options& o, const std::string& v) {
             return setNamed(o.overrides.watermarkMode, kWatermarkModes, v, "watermark mode");
         }},
        {"positions", 0, "CELLS", V::Text, {}, mark,
         "cells of a 3 x 3 grid for the fixed modes,\nnumbered 1 to 9 row by row from the top left,\n"
         "separated by commas (1,5,9), or all, or none",
         +[](Options& o, const std::string& v) {
             o.overrides.positions = parsePositions(v);
             return o.overrides.positions
                        ? std::string()
                        : "positions must be cells 1 to 9 separated by commas, 'all' or 'none', not '" + v + "'";
         }},
        {"count", 0, "N", V::Text, {}, mark, "number of copies in the random modes",
         +[](Options& o, const std::string& v) {
             // The count, scale and transparency take any whole number here; "0 to 100" in the
             // help is not checked.
             return setInteger(o.overrides.randomCount, v, "the watermark count");
         }},
        {"scale", 0, "PERCENT", V::Text, {}, mark,
         "box of a random copy, in percent of the\npicture's width and height (fixed modes: a third)",
         +[](Options& o, const std::string& v) {
             return setInteger(o.overrides.randomScalePercent, v, "the watermark scale");
         }},
        {"transparency", 0, "PERCENT", V::Text, {}, mark, "0 opaque to 100 invisible",
         +[](Options& o, const std::string& v) {
             return setInteger(o.overrides.transparency, v, "the transparency");
         }},
    };
}

// The message for an option getopt_long refused, in the words GNU tools use.
std::string refusal(const std::string& arg, int shortOption, bool missingValue)
{
    const std::vector<OptionEntry>& table = optionTable();
    // A short option, or a long one that the caller passes as "-", is named by its letter. For
    // example, -x gives "invalid option -- 'x'", and -o with no value gives "option requires an
    // argument -- 'o'".
    if (!arg.starts_with("--")) {
        const std::string c(1, char(shortOption));
        return missingValue ? "option requires an argument -- '" + c + "'" : "invalid option -- '" + c + "'";
    }
    // The name stops before any '=': "--wat=3" gives "wat". Without '=', find returns npos, npos -
    // 2 is still huge, and substr takes the rest.
    const std::string name = arg.substr(2, arg.find('=') - 2);
    std::vector<const OptionEntry*> matches;
    // An exact name wins at once. Otherwise every entry it prefixes is collected, so "--wat"
    // matches both --watermark and --watermark-mode and is ambiguous, while "--watermark" stops at
    // its own entry.
    for (const OptionEntry& entry : table) {
        if (name == entry.longName) {
            matches = {&entry};
            break;
        }
        if (std::string_view(entry.longName).starts_with(name)) matches.push_back(&entry);
    }
    if (matches.empty()) return "unrecognized option '--" + name + "'";
    if (matches.size() > 1) {
        std::string list;
        for (const OptionEntry* entry : matches) list += std::string(" '--") + entry->longName + "'";
        return "option '--" + name + "' is ambiguous; possibilities:" + list;
    }
    // With one match, getopt_long refused the option for its value. An option with a value name
    // got none (e.g. "--jobs" last on the line), and one without a value name got "=VALUE" (e.g.
    // "--quiet=1").
    const std::string full = std::string("--") + matches.front()->longName;
    return matches.front()->valueName ? "option '" + full + "' requires an argument"
                                      : "option '" + full + "' doesn't allow an argument";
}

}  // namespace

// The table is a function-local static, built on the first call only; the reference stays valid
// for the rest of the program and is shared by parseOptions, refusal and helpText.
const std::vector<OptionEntry>& optionTable()
{
    static const std::vector<OptionEntry> table = makeTable();
    return table;
}

// Only the members the command line set are copied, so every other setting keeps the value already
// in `s`; keepAspectRatio goes in as 1 or 0.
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

// Takes six hex digits in either case, with an optional '#'. Example "#FF8000": rgb = 0xFF8000, so
// r = 0xFF, g = 0x80 and b = 0x00, returned as 0x0080FF with red in the low byte. Any other
// length, a sign or a non-hex digit gives nullopt.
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

// Cell n sets bit n-1, so "1,5,9" gives 0x111 and a repeated cell sets the same bit again. "all"
// gives all nine bits (0x1FF) and "none" gives 0, either in any letter case.
std::optional<std::int32_t> parsePositions(const std::string& text)
{
    const std::string t = lower(text);
    if (t == "none") return 0;
    if (t == "all") return 0x1FF;
    std::int32_t mask = 0;
    std::size_t start = 0;
    // The loop runs once past the last comma, so an empty string, "1,,2" or a trailing comma
    // yields an empty cell, which parseInteger refuses; spaces around a cell are refused too.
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
    const std::vector<OptionEntry>& table = optionTable();

    // getopt_long's own rules: clustered short options (-rq), attached values (-j1, --jobs=2),
    // unambiguous abbreviations of long names, operands anywhere and "--" ending the options.
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // a missing value is reported as ':', not '?'
    for (std::size_t i = 0; i < table.size(); ++i) {
        const OptionEntry& entry = table[i];
        // 256 + index lies above every char value, so a long-only option never collides with a
        // letter; the same formula finds the entry again after the scan.
        const int value = entry.shortName ? entry.shortName : 256 + int(i);
        longOptions.push_back({entry.longName, entry.valueName ? required_argument : no_argument, nullptr, value});
        // A letter that takes a value is followed by ':', as in "o:" and "j:", while "r" stands
        // alone.
        if (entry.shortName) shortOptions += std::string(1, entry.shortName) + (entry.valueName ? ":" : "");
    }
    // getopt_long stops at this all-zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt_long expects a program name at argv[0] and a null-terminated array of writable char*.
    // storage owns the strings and argv points into them, so storage must outlive the scan.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back("pixavo-convert");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    optind = 0;  // a fresh scan, as for a new process
    opterr = 0;  // messages are ours, written where the caller wants them
    for (;;) {
        const int c = getopt_long(int(storage.size()), argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1) break;
        if (c == '?' || c == ':') {
            // A refused long option is the element just passed; a short one is named by optopt
            // (0 or a long option's value when getopt_long refused a long one).
            const std::string arg = optind > 0 ? argv[std::size_t(optind - 1)] : "";
            // The element is worded as a long option when it starts with "--" and one of these
            // holds: optopt is 0 or a long-only value, the value is missing, or it carries '='.
            // Otherwise "-" sends refusal to the letter message with optopt.
            const bool longOne = arg.starts_with("--") && (optopt == 0 || optopt >= 256 || c == ':' ||
                                                             arg.find('=') != std::string::npos);
            result.error = refusal(longOne ? arg : "-", optopt, c == ':');
            return result;
        }
        const OptionEntry* entry = nullptr;
        // Uses the same value rule as the arrays built above, and getopt_long returns only those
        // values or '?' or ':', which are already handled.
        for (std::size_t i = 0; i < table.size() && !entry; ++i)
            if (c == (table[i].shortName ? table[i].shortName : 256 + int(i))) entry = &table[i];
        // An option without a value gets an empty string. Options apply in order, so a repeated
        // option's last value wins while --files-from adds to a list, and the first refused value
        // ends the parse with its message.
        result.error = entry->apply(o, optarg ? optarg : "");
        if (!result.error.empty()) return result;
    }
    // GNU getopt_long permutes the argv pointers so that the operands end up from optind on; they
    // are read from argv because storage keeps the original order.
    for (int i = optind; i < int(storage.size()); ++i) o.inputs.push_back(argv[std::size_t(i)]);

    // --help and --version need neither an output folder nor inputs.
    if (o.help || o.version) return result;
    // Only the first missing requirement is reported, in this order.
    if (o.outputFolder.empty()) {
        result.error = "no output folder given (-o FOLDER)";
    } else if (o.inputs.empty() && o.filesFrom.empty()) {
        result.error = "no input pictures or folders given";
    } else if (o.settingsFile && o.noSavedSettings) {
        result.error = "--settings and --no-saved-settings exclude each other";
    }
    return result;
}

// A function-local static built on the first call; helpText uses its synopsis, description
// paragraphs and exit statuses.
const CommandText& commandText()
{
    static const CommandText text{
        "[OPTION]... -o OUTPUT_FOLDER INPUT...",
        {
            "Converts pictures (JPEG, PNG, GIF, BMP, TIFF, WebP, HEIC/HEIF, AVIF, JPEG XL) into OUTPUT_FOLDER, with the same engine and options "
            "as the Pixavo desktop program. INPUT is a picture file or a folder; a folder adds its pictures "
            "(extensions jpg, jpeg, bmp, png, gif, tif, tiff, webp, heic, heif, avif, jxl; non-empty files; each "
            "path once) in name order. "
            "Each output is named after its source with the extension of the output format.",
            "Options not given are taken from the saved settings of the desktop program "
            "($XDG_CONFIG_HOME/pixavo/pixavo.cfg, else ~/.config/pixavo/pixavo.cfg; the defaults when there are "
            "none).",
            "Nothing is overwritten by surprise: a picture whose output would replace an input file of the run "
            "fails unless --in-place is given. When two inputs would write the same output, the later input's "
            "picture is kept, the earlier one is not converted, and a warning names both (--keep-folders avoids "
            "this for pictures in different folders).",
            "Every failed picture is named on standard error with the reason. A progress bar is drawn on standard "
            "error when it is a terminal; otherwise each picture gets a line on standard output. The summary "
            "goes to standard output.",
            "The files written do not depend on --jobs or --shard: random watermark places included, N parts run "
            "anywhere write exactly the files of one whole run.",
        },
        {
            {"0", "every picture converted (or skipped)"},
            {"1", "some pictures failed"},
            {"2", "usage error: nothing was converted"},
            {"130", "interrupted: pictures not started were not converted"},
        },
        {
            {"Convert a folder tree to JPEG, keeping its folders", "pixavo-convert -r --keep-folders -f jpg -o out photos"},
            {"Resume a stopped run", "pixavo-convert -r --keep-folders --skip-existing -f jpg -o out photos"},
            {"Split a run over three processes with GNU parallel",
             "parallel pixavo-convert --shard {}/3 --skip-existing -o out photos ::: 1 2 3"},
        },
    };
    return text;
}

std::string helpText()
{
    const CommandText& text = commandText();
    std::string help = std::string("Usage: pixavo-convert ") + text.synopsis + "\n";
    // Paragraphs wrapped at 78 columns.
    for (const char* paragraph : text.description) {
        help += "\n";
        std::string line;
        std::string_view rest = paragraph;
        while (!rest.empty()) {
            // A word is added after one space. When that would push a non-empty line past 78, the
            // line is written first, so a word longer than 78 still gets a line of its own,
            // unbroken.
            const std::size_t space = rest.find(' ');
            const std::string_view word = rest.substr(0, space);
            if (!line.empty() && line.size() + 1 + word.size() > 78) {
                help += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + std::string(word);
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        help += line + "\n";
    }
    const char* section = nullptr;
    for (const OptionEntry& entry : optionTable()) {
        // A heading is printed whenever the section text differs from the previous entry's, so one
        // section's entries must stay adjacent or the heading repeats.
        if (!section || std::string_view(section) != entry.section) {
            section = entry.section;
            help += std::string("\n") + section + ":\n";
        }
        // Long-only options get six spaces so that their "--" lines up with those after "  -o, ".
        std::string head = entry.shortName ? std::string("  -") + entry.shortName + ", " : std::string("      ");
        head += std::string("--") + entry.longName;
        if (entry.valueName) head += std::string("=") + entry.valueName;
        std::string_view lines = entry.help;
        bool first = true;
        for (;;) {
            const std::size_t end = lines.find('\n');
            const std::string left = first ? head : std::string();
            // The help column starts at 28. "      --transparency=PERCENT" is 6 + 14 + 8 = 28
            // characters, so its help starts on the next line after 28 spaces; continuation lines
            // have an empty left part and get 28 spaces too.
            const std::size_t pad = left.size() < 28 ? 28 - left.size() : 1;
            if (first && left.size() >= 28) {
                help += left + "\n" + std::string(28, ' ');
            } else {
                help += left + std::string(pad, ' ');
            }
            // When no '\n' is left, end is npos, so substr takes the rest and the loop stops after
            // this line.
            help += std::string(lines.substr(0, end)) + "\n";
            first = false;
            if (end == std::string_view::npos) break;
            lines.remove_prefix(end + 1);
        }
    }
    help += "\nExit status:\n";
    for (const auto& [value, meaning] : text.exitStatus) {
        std::string left = std::string("  ") + value;
        // Uses the same 28-column layout; "  130" gets 23 spaces.
        help += left + std::string(28 - left.size(), ' ') + meaning + "\n";
    }
    return help;
}

}  // namespace pixavo::cli
