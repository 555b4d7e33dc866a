#pragma once
// The manual page and the shell completions of pixavo-convert, written from the same option
// table and texts as --help (the build writes them with pixavo-convert-documents).

#include <string>

namespace pixavo::cli {

std::string manPage(const std::string& version);
std::string bashCompletion();
std::string zshCompletion();

}  // namespace pixavo::cli
