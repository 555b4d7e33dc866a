#pragma once
// Converting one picture file into one output file.

#include "engine/conversion_settings.h"

#include <string>

namespace pixavo::engine {

// The extension (with its dot) that `format` 1..5 writes; empty for any other value.
const char* formatExtension(OutputFormat format);

// The output name rule: the text after the last "." of the file name is replaced by
// `extension`; a name without a "." gets ".pic" first, so it gains the extension.
std::string replaceExtension(const std::string& path, const std::string& extension);

// Converts `inputPath` with `settings` into `outputPath`, whose extension is a placeholder
// replaced by the chosen format's (".pic" → ".jpg" for Jpg; Original takes the source's detected
// format, so a ".jpeg" file gives ".jpg"). On return `outputPath` holds the final name once the
// source decoded; it is unchanged when the source could not be decoded.
// True exactly when the output file was written. An existing file of that name, the source
// itself included, is replaced atomically: a failed save leaves it intact.
bool convertImage(const std::string& inputPath, std::string& outputPath, const ConversionSettings& settings);

}  // namespace pixavo::engine
