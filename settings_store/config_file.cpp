/*
 * Saves the conversion settings as one line of separator-ended fields and reads them back.
 * formatSettings writes 13 fields in a fixed order that parseSettings reads by position, so the
 * two must change together. loadSettings writes defaults through saveSettings only when the path
 * is missing, then reads the file in every case. saveSettings creates missing folders before the
 * atomic write.
 */
#include "settings_store/config_file.h"

#include "platform/file_util.h"
#include "settings_store/user_folder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace pixavo::settings_store {

namespace {

constexpr std::uint64_t kMaxConfigBytes = 64 * 1024;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable gives an empty string, which callers treat as absent.
    return value ? std::string(value) : std::string();
}

// Creates the file's folder (and a missing parent such as ~/.config) so settings are not lost.
void makeParentFolders(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // No slash means a name in the current folder, and a slash at 0 means the root: neither has a
    // folder to create.
    if (slash == std::string::npos || slash == 0) return;
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return;
    // ENOENT means a parent is missing: the parents are made first, then this folder is tried once
    // more. Any other error is ignored here.
    if (errno == ENOENT) {
        makeParentFolders(folder);
        ::mkdir(folder.c_str(), 0700);
    }
}

}  // namespace

std::string configFilePath()
{
    std::string base = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory spec requires.
    if (base.empty() || base.front() != '/') {
        const std::string home = environment("HOME");
        if (home.empty()) return executableFolder() + "pixavo.cfg";
        // Example: HOME "/home/u/" gives "/home/u/.config", with no doubled slash.
        base = home + (home.back() == '/' ? "" : "/") + ".config";
    }
    if (base.back() != '/') base += '/';
    return base + "pixavo/pixavo.cfg";
}

std::string formatSettings(const engine::ConversionSettings& s)
{
    std::string text;
    auto field = [&text](const std::string& value) {
        text += value;
        text += kFieldSeparator;
    };
    auto number = [&field](std::int32_t value) { field(std::to_string(value)); };
    number(static_cast<std::int32_t>(s.format));
    number(s.rotationAngle);
    number(s.backgroundColor);
    number(static_cast<std::int32_t>(s.resize.mode));
    number(s.resize.width);
    number(s.resize.height);
    field(s.resize.keepAspectRatio ? "1" : "0");
    number(static_cast<std::int32_t>(s.watermark.mode));
    field(s.watermark.imageFile);
    number(s.watermark.positions);
    number(s.watermark.randomCount);
    number(s.watermark.randomScalePercent);
    number(s.watermark.transparency);
    return text;
}

std::vector<std::string_view> splitFields(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(kFieldSeparator, start)) != std::string_view::npos;
         start = at + kFieldSeparator.size())
        pieces.push_back(text.substr(start, at - start));
    // Example: "1|*|_|*|2|*|_|*|" gives "1" and "2", and "a|*|_|*|b" also gives two pieces.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::int32_t readInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping at 2^31 keeps the 64-bit value from overflowing on long digit runs, and lets a
        // negative value reach exactly INT32_MIN. Example: "-99999999999" gives 2147483648, then
        // -2147483648. A positive value is clipped at 491.
        if (value > 2147483648LL) value = 2147483648LL;  // saturate; stays beyond either bound
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<std::int32_t>(value);
}

bool parseSettings(std::string_view text, engine::ConversionSettings& s)
{
    const std::vector<std::string_view> f = splitFields(text);
    // The count must match the fields written by formatSettings.
    if (f.size() != 13) {
        engine::setDefaultSettings(s);
        return false;
    }
    s.format = static_cast<engine::OutputFormat>(readInteger(f[0]));
    s.rotationAngle = readInteger(f[1]);
    s.backgroundColor = readInteger(f[2]);
    s.resize.mode = static_cast<engine::ResizeMode>(readInteger(f[3]));
    s.resize.width = readInteger(f[4]);
    s.resize.height = readInteger(f[5]);
    // Any nonzero stored value becomes 1.
    s.resize.keepAspectRatio = readInteger(f[6]) != 0 ? 1 : 0;
    s.watermark.mode = static_cast<engine::WatermarkMode>(readInteger(f[7]));
    s.watermark.imageFile = std::string(f[8]);
    s.watermark.positions = readInteger(f[9]);
    s.watermark.randomCount = readInteger(f[10]);
    s.watermark.randomScalePercent = readInteger(f[11]);
    s.watermark.transparency = readInteger(f[12]);
    return true;
}

int loadSettings(engine::ConversionSettings& settings, const std::string& path)
{
    struct stat st {};
    // Only ENOENT leads to writing defaults. lstat does not follow links, so a dangling symlink
    // counts as present and is not overwritten.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        engine::ConversionSettings defaults;
        engine::setDefaultSettings(defaults);
        saveSettings(defaults, path);
    }
    readSettingsFile(path, settings);
    // The result of readSettingsFile is dropped: 1 comes back whether the file was read or the
    // defaults were used.
    return 1;
}

bool readSettingsFile(const std::string& path, engine::ConversionSettings& settings)
{
    const auto bytes = platform::readWholeFile(path, kMaxConfigBytes);
    // A file that is missing or too large gives empty text, which yields zero fields and so the
    // defaults.
    const std::string_view text = bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
                                        : std::string_view();
    parseSettings(text, settings);
    return bytes.has_value();
}

bool saveSettings(const engine::ConversionSettings& settings, const std::string& path)
{
    makeParentFolders(path);
    return platform::writeFileAtomically(path, formatSettings(settings));
}

}  // namespace pixavo::settings_store
