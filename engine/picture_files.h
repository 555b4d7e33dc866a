#pragma once
// Which files can join the list of pictures to convert. The test looks at the name and the
// directory entry only; the content is judged when the picture is converted.

#include <string>
#include <string_view>
#include <vector>

namespace pixavo::engine {

// The pieces of a path list text (full paths joined by ";", none after the last), in order.
// Empty pieces are kept: they name no file and are skipped like any other.
std::vector<std::string_view> splitPathList(std::string_view text);

// The text after the last "." of the path with ASCII letters lower-cased; empty without a ".".
std::string lowerExtension(const std::string& path);

// True when the path's extension is one of a picture format's (platform/formats.h; case ignored,
// exact otherwise: ".jpe" or a bare "." do not count) and its directory entry has a size above 0
// (so neither a missing file, an empty file nor a folder).
bool acceptedPictureFile(const std::string& path);

}  // namespace pixavo::engine
