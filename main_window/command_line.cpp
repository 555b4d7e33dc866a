/*
 * Turns the raw arguments into an action plus paths, then turns those paths into what the window
 * adds: relative paths are joined to a working folder, and each folder is replaced by the files
 * directly inside it.
 */
#include "main_window/command_line.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pixavo::main_window {

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool options = true;
    // Help and version end parsing at once, whatever follows; only the first "--" switches options
    // off, so a later "--" is a path.
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "-h" || argument == "--help")) {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (options && argument == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            line.action = CommandLine::Action::Error;
            line.error = "pixavo: unknown option '" + argument + "' (see pixavo --help)";
            line.paths.clear();
            return line;
        } else {
            line.paths.push_back(argument);
        }
    }
    return line;
}

std::string commandLineUsage()
{
    return "Usage: pixavo [FILE|FOLDER]...\n"
           "Opens Pixavo, the batch image converter, and adds the pictures named: each FILE, and\n"
           "the pictures held directly in each FOLDER. When Pixavo already runs, the files go to\n"
           "its window, which comes to the front.\n"
           "\n"
           "  -h, --help     show this text\n"
           "      --version  show the version\n"
           "      --         every later argument is a file or folder\n";
}

std::string absolutePath(const std::string& path, const std::string& workingFolder)
{
    // Example: "b.jpg" against "/home/u" gives "/home/u/b.jpg"; an empty path stays empty.
    if (path.empty() || path.front() == '/') return path;
    if (workingFolder.empty() || workingFolder.back() == '/') return workingFolder + path;
    return workingFolder + '/' + path;
}

std::vector<std::string> pathsForOpening(const std::vector<std::string>& paths)
{
    std::vector<std::string> list;
    const auto append = [&list](const std::string& path) { list.push_back(path); };
    for (const std::string& path : paths) {
        std::error_code error;
        const std::filesystem::path entry(path);
        // Anything not confirmed to be a folder, including a missing path or one whose check
        // fails, is passed through as a file.
        if (!std::filesystem::is_directory(entry, error)) {
            append(path);
            continue;
        }
        std::vector<std::string> files;
        // An error while listing ends the listing and keeps the names gathered so far; an entry
        // whose kind cannot be read counts as a file.
        for (std::filesystem::directory_iterator it(entry, error), end; !error && it != end; it.increment(error)) {
            std::error_code kindError;
            if (!it->is_directory(kindError)) files.push_back(it->path().filename().string());
        }
        std::sort(files.begin(), files.end());
        const std::string folder = path.back() == '/' ? path : path + '/';
        for (const std::string& name : files) append(folder + name);
    }
    return list;
}

}  // namespace pixavo::main_window
