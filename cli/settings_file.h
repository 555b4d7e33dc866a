#pragma once
// A settings file named on the command line, read strictly: a file that is not in the settings
// format is an error that says what is wrong, instead of silently giving the defaults.

#include "engine/conversion_settings.h"

#include <string>

namespace pixavo::cli {

// Fills `settings` from the file at `path`. A UTF-8 byte order mark at the start and one line
// end (LF or CRLF) at the end, as editors write them, are accepted. Returns "" on success, else
// what is wrong (without the file's name).
std::string readSettingsFileStrictly(const std::string& path, engine::ConversionSettings& settings);

}  // namespace pixavo::cli
