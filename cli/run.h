#pragma once
// The whole pixavo-convert command, callable in-process.

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace pixavo::cli {

enum ExitCode { kAllConverted = 0, kSomeFailed = 1, kUsageError = 2, kInterrupted = 130 };

// Runs the command for `args` (without the program name). `stop` ends the run after the picture
// being converted. Returns the exit code.
int runConvert(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, const std::atomic<bool>& stop);

}  // namespace pixavo::cli
