#pragma once
// Turning the INPUT arguments into the list of pictures to convert.

#include <string>
#include <vector>

namespace pixavo::cli {

struct InputList {
    std::vector<std::string> pictures;  // absolute paths, each once, in the order found
    std::vector<std::string> missing;   // arguments naming nothing
    std::vector<std::string> skipped;   // named files that are not pictures (extension, empty)
};

// Files are taken when they pass the list's picture rule; folders add the accepted files they
// hold, sorted by name, and with `recursive` those of their sub-folders too. Paths are made
// absolute (not resolved), and a path already taken is not added again.
InputList collectInputs(const std::vector<std::string>& arguments, bool recursive);

}  // namespace pixavo::cli
