/*
 * Expands the INPUT arguments into an InputList of pictures, missing arguments and skipped files.
 * collectInputs sorts each argument into missing, folder or file. A single Collector keeps the set
 * of paths already taken, so a picture named twice, or reached through two arguments, appears once
 * in first-found order. Each folder level lists its files in sorted order before descending into
 * its sorted sub-folders. readNameList separately reads a --files-from stream.
 */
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
    // The list is held by reference and must outlive the collector.
    Collector(InputList& list, std::string skippedFolder) : list_(list), skippedFolder_(std::move(skippedFolder)) {}

    // Only files named directly are reported as skipped; rejected files found inside folders are
    // left out silently. Duplicates are detected by exact path string.
    void addFile(const std::string& path, bool named, const std::string& folder)
    {
        if (!engine::acceptedPictureFile(path)) {
            if (named) list_.skipped.push_back(path);
            return;
        }
        if (seen_.insert(path).second) list_.pictures.push_back({path, folder});
    }

    // `below` builds up the relative folders kept for --keep-folders, such as "a/" and then
    // "a/b/".
    void addFolder(const fs::path& folder, bool recursive, const std::string& below = {})
    {
        std::vector<fs::path> files, folders;
        std::error_code ec;
        // An error opening or stepping through the folder ends its listing quietly, and the
        // entries gathered so far are still used.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // When an entry's type cannot be read, is_directory is false, so the entry goes to the
            // files and passes through the picture check.
            std::error_code typeError;
            // Symbolic links to folders are not followed, so a link loop cannot recurse forever.
            if (it->is_directory(typeError) && !it->is_symlink(typeError))
                folders.push_back(it->path());
            else
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        for (const fs::path& file : files) addFile(file.string(), false, below);
        if (recursive)
            for (const fs::path& sub : folders)
                if (sub.string() != skippedFolder_) addFolder(sub, true, below + sub.filename().string() + "/");
    }

private:
    InputList& list_;
    std::string skippedFolder_;
    std::unordered_set<std::string> seen_;
};

// The folders of a named file's path below the current folder: "a/b/" for a/b/c.png.
std::string foldersBelowCurrent(const fs::path& file)
{
    // With the current folder /home/u, /home/u/a/b/c.png gives "a/b/". A file directly in /home/u
    // gives "." and elsewhere the path starts with "..", and both give "".
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    if (ec) return {};
    const fs::path relative = file.parent_path().lexically_relative(current);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return {};
    return relative.string() + "/";
}

}  // namespace

InputList collectInputs(const std::vector<std::string>& arguments, bool recursive, const std::string& skippedFolder)
{
    InputList list;
    Collector collector(list, skippedFolder);
    for (const std::string& argument : arguments) {
        std::error_code ec;
        // Made absolute and normalised without resolving links, so "./x/../b.png" and "b.png"
        // become the same path and are taken once.
        const fs::path path = fs::absolute(argument, ec).lexically_normal();
        const fs::file_status status = fs::status(path, ec);
        // An error reading the status counts the argument as missing.
        if (ec || !fs::exists(status)) {
            list.missing.push_back(path.empty() ? argument : path.string());
        } else if (fs::is_directory(status)) {
            collector.addFolder(path, recursive);
        } else {
            collector.addFile(path.string(), true, foldersBelowCurrent(path));
        }
    }
    return list;
}

// Reads one character at a time. A CR is dropped only in line mode.
std::optional<std::vector<std::string>> readNameList(std::FILE* file, bool nulSeparated)
{
    std::vector<std::string> names;
    std::string name;
    const int end = nulSeparated ? '\0' : '\n';
    auto take = [&] {
        if (!nulSeparated && name.ends_with('\r')) name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        name.clear();
    };
    for (int c; (c = std::getc(file)) != EOF;) {
        if (c == end) {
            take();
        } else {
            name += char(c);
        }
    }
    // A read error discards any names already read.
    if (std::ferror(file)) return std::nullopt;
    // Keeps a last name that has no terminator after it.
    take();
    return names;
}

}  // namespace pixavo::cli
