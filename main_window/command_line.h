#pragma once
// The desktop program's command line: `pixavo [FILE|FOLDER]...`, plus --help and --version.

#include <string>
#include <vector>

namespace pixavo::main_window {

struct CommandLine {
    enum class Action { Open, Help, Version, Error } action = Action::Open;
    std::vector<std::string> paths;  // as given
    std::string error;               // the message for Action::Error
};

// The arguments after the program's name, as left by QApplication (which takes its own options
// out). "--" ends the options; a lone "-" or any other text is a path.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The usage text of --help.
std::string commandLineUsage();

// `path` made absolute against `workingFolder` (neither resolved nor cleaned, as a shell would
// pass it); absolute paths stay as they are.
std::string absolutePath(const std::string& path, const std::string& workingFolder);

// The paths for adding `paths` as a drop would: a file stays itself, a folder gives the files it
// holds directly (names in byte order; sub-folders are not entered). The list's rules then judge
// each path.
std::vector<std::string> pathsForOpening(const std::vector<std::string>& paths);

}  // namespace pixavo::main_window
