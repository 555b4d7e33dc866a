#pragma once
// Turning the INPUT arguments into the list of pictures to convert.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace pixavo::cli {

struct InputPicture {
    std::string path;    // absolute (not resolved)
    std::string folder;  // the folders it keeps under the output folder with --keep-folders: "" or "a/b/"
};

struct InputList {
    std::vector<InputPicture> pictures;  // each path once, in the order found
    std::vector<std::string> missing;    // arguments naming nothing
    std::vector<std::string> skipped;    // named files that are not pictures (extension, empty)
};

// Files are taken when they pass the list's picture rule; folders add the accepted files they
// hold, sorted by name, and with `recursive` those of their sub-folders too. Paths are made
// absolute (not resolved), and a path already taken is not added again.
// A picture found in a folder INPUT keeps the folders below that INPUT; a picture named itself
// keeps the folders of its path below the current folder (none when it lies elsewhere).
// The folder `skipped` (absolute, normalised; the run's output folder) is never searched, so a
// run over a tree holding its own output folder does not take its outputs for inputs.
InputList collectInputs(const std::vector<std::string>& arguments, bool recursive,
                        const std::string& skippedFolder = {});

// The names of a --files-from list: one per line (a CR before the LF is dropped) or, with
// `nulSeparated`, each ended by a NUL byte; empty names are left out. Empty when it cannot be
// read.
std::optional<std::vector<std::string>> readNameList(std::FILE* file, bool nulSeparated);

}  // namespace pixavo::cli
