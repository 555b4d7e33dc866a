#include "engine/picture_files.h"

#include "platform/file_util.h"

namespace pixavo::engine {

std::vector<std::string_view> splitPathList(std::string_view text)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(';');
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
    const std::string extension = lowerExtension(path);
    bool allowed = false;
    for (std::string_view rest = kAllowedExtensions; !rest.empty() && !allowed;) {
        const std::size_t semicolon = rest.find(';');
        allowed = rest.substr(0, semicolon) == extension;
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    }
    return allowed && platform::directoryEntrySize(path) > 0;
}

}  // namespace pixavo::engine
