#include "cli/input_files.h"

#include "engine/picture_files.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace pixavo::cli {

namespace fs = std::filesystem;

namespace {

class Collector {
public:
    explicit Collector(InputList& list) : list_(list) {}

    void addFile(const std::string& path, bool named)
    {
        if (!engine::acceptedPictureFile(path)) {
            if (named) list_.skipped.push_back(path);
            return;
        }
        if (seen_.insert(path).second) list_.pictures.push_back(path);
    }

    void addFolder(const fs::path& folder, bool recursive)
    {
        std::vector<fs::path> files, folders;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            // Symbolic links to folders are not followed, so a link loop cannot recurse forever.
            if (it->is_directory(typeError) && !it->is_symlink(typeError))
                folders.push_back(it->path());
            else
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        for (const fs::path& file : files) addFile(file.string(), false);
        if (recursive)
            for (const fs::path& sub : folders) addFolder(sub, true);
    }

private:
    InputList& list_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

InputList collectInputs(const std::vector<std::string>& arguments, bool recursive)
{
    InputList list;
    Collector collector(list);
    for (const std::string& argument : arguments) {
        std::error_code ec;
        const fs::path path = fs::absolute(argument, ec).lexically_normal();
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) {
            list.missing.push_back(argument);
        } else if (fs::is_directory(status)) {
            collector.addFolder(path, recursive);
        } else {
            collector.addFile(path.string(), true);
        }
    }
    return list;
}

}  // namespace pixavo::cli
