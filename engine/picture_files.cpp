/*
 * Splits a ";"-joined path list into pieces and decides from a path's lower-cased extension and
 * directory entry size whether it may join the picture list.
 */
#include "engine/picture_files.h"

#include "platform/file_util.h"
#include "platform/formats.h"

namespace pixavo::engine {

std::vector<std::string_view> splitPathList(std::string_view text)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(';');
        // With no ";" left, substr(0, npos) takes the rest, so "a;;b" gives "a", "" and "b", and
        // an empty text gives one empty piece.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::string lowerExtension(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension;
}

bool acceptedPictureFile(const std::string& path)
{
    return platform::pictureExtension(lowerExtension(path)) && platform::directoryEntrySize(path) > 0;
}

}  // namespace pixavo::engine
