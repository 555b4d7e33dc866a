#pragma once
// File helpers: whole-file reads and atomic replacement of a file.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pixavo::platform {

// A descriptor of a regular file open for reading, or -1 when it cannot be opened, is not a
// regular file (a FIFO or device is never waited on), or is larger than maxBytes.
int openRegularFile(const std::string& path, std::uint64_t maxBytes = std::uint64_t{1} << 32);

// The content of an open file from its current offset to its end, or nothing when reading fails.
std::optional<std::vector<std::uint8_t>> readOpenFile(int fd);

// The whole content of a regular file, or nothing when it cannot be opened or read, is not a
// regular file, or is larger than maxBytes.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path,
                                                       std::uint64_t maxBytes = std::uint64_t{1} << 32);

// Writes `path` through a temporary file in the same folder that is renamed over the target
// once `write` has succeeded, so a failed or interrupted write never leaves a truncated file and
// never harms the file being replaced. `write` gets the temporary file open for reading and
// writing at offset 0 and returns whether it succeeded. The new file gets the usual mode
// (0666 less the umask). Returns true when the target now holds the new content.
// While it is written the temporary file has no name (O_TMPFILE) where the file system allows,
// so even a process killed mid-write leaves nothing behind; elsewhere such a kill leaves a hidden
// ".<name>.XXXXXX" file beside the target.
bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write);

// Same, for a byte string.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

// Size in bytes of a file or folder's directory entry as a signed 32-bit number: -1 when
// nothing of that name exists, 0 for a folder, INT32_MAX for files of 2 GiB and more.
std::int32_t directoryEntrySize(const std::string& path);

}  // namespace pixavo::platform
