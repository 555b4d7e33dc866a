// The path list text that dropped files and the open-file dialog hand to the list: any bytes
// split into pieces that join back to the text, and each piece judged without a fault.
#include "tests/fuzz/fuzz_check.h"
#include "engine/picture_files.h"

#include <string>

using namespace pixavo::engine;

using pixavo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pieces = splitPathList(text);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += ';';
        joined += pieces[i];
        check(pieces[i].find(';') == std::string_view::npos);
        const std::string path(pieces[i]);
        const std::string extension = lowerExtension(path);
        check(extension.size() < path.size() || extension.empty());
        // Looks at the directory entry only: a few stat calls on made-up names.
        if (path.size() < 256) acceptedPictureFile(path);
    }
    check(joined == text);
    return 0;
}
