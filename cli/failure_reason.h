#pragma once
// Why a picture failed, in words for the terminal and the report.

#include "engine/convert_image.h"

#include <string>

namespace pixavo::cli {

// The reason, e.g. "unsupported format: WebP" or "cannot write /out/a.jpg: Permission denied".
std::string failureReason(const engine::ConversionFailure& failure, const std::string& source,
                          const std::string& output);

// The name of a well-known picture or document format the file's content is in, for the formats
// this program does not read; empty when it is none of them.
std::string unreadFormatName(const std::string& path);

}  // namespace pixavo::cli
