#pragma once
// The configuration file: the conversion options on one line of 13 fields, each followed by the
// separator "|*|_|*|", integers in decimal, the watermark path as it is. No line break.
// Example (the defaults):
// 0|*|_|*|0|*|_|*|16777215|*|_|*|0|*|_|*|0|*|_|*|0|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|_|*|1|*|_|*|25|*|_|*|0|*|_|*|

#include "engine/conversion_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixavo::settings_store {

inline constexpr std::string_view kFieldSeparator = "|*|_|*|";

// $XDG_CONFIG_HOME/pixavo/pixavo.cfg, else $HOME/.config/pixavo/pixavo.cfg, else pixavo.cfg in
// the executable's folder.
std::string configFilePath();

// The file's text for a settings record.
std::string formatSettings(const engine::ConversionSettings& settings);

// Pieces of the text split at every separator, from the left. Empty pieces between separators
// count; the rest after the last separator is a piece only when it is not empty.
std::vector<std::string_view> splitFields(std::string_view text);

// Leading blanks skipped, an optional sign, then digits up to the first other character; no
// digits gives 0. Values beyond the 32-bit range saturate.
std::int32_t readInteger(std::string_view text);

// Fills `settings` from a file's text: exactly 13 fields are taken in order; any other count
// gives the defaults. Returns whether the text had 13 fields.
bool parseSettings(std::string_view text, engine::ConversionSettings& settings);

// Reads the file at `path` into `settings` without writing anything: false, with the defaults,
// when it cannot be read or is larger than 64 KiB; true otherwise (a malformed file also gives
// the defaults).
bool readSettingsFile(const std::string& path, engine::ConversionSettings& settings);

// Reads the file at `path` into `settings`. When no file exists, the defaults are written there
// first (creating its folder, mode 0700) and read back; a file that cannot be read, is larger
// than 64 KiB or is malformed gives the defaults and is left as it is. Returns 1.
int loadSettings(engine::ConversionSettings& settings, const std::string& path = configFilePath());

// Writes the record to `path`, atomically, creating its folder (mode 0700) when missing.
bool saveSettings(const engine::ConversionSettings& settings, const std::string& path = configFilePath());

}  // namespace pixavo::settings_store
