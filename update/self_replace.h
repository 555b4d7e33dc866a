#pragma once
// Replacing the running program with a downloaded one. A running executable can be deleted on
// Linux, so the swap waits for the old process itself to end rather than for its file to be
// free, and runs from a shell script that outlives the program:
//
//   /bin/sh <folder>/Update_tarn.sh PROGRAM DOWNLOAD PID
//
// waits until process PID has ended, copies DOWNLOAD over PROGRAM (the copy takes PROGRAM's mode,
// so it stays executable, and replaces it by a rename, so nothing ever runs a half-copied file),
// deletes DOWNLOAD, starts PROGRAM detached and deletes itself. The script text is fixed; paths
// reach it only as arguments.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pixavo::update {

inline constexpr std::string_view kUpdateScriptName = "Update_tarn.sh";
inline constexpr std::string_view kDownloadName = "tarn";

extern const std::string_view kUpdateScript;

// The running program's own path, from /proc/self/exe; empty when it cannot be read.
std::string ownExecutablePath();

// Whether this user can put a new file at `program`: its folder is writable, or else the file
// itself. Without that the swap could only start the old program again, which would then update
// anew at every start.
bool canReplace(const std::string& program);

// Creates or truncates `path` (never through a symbolic link) with `bytes` and the permission
// bits `mode`. Returns whether everything was written.
bool writePrivateFile(const std::string& path, std::string_view bytes, mode_t mode);

// Size of the file at `path`, -1 when there is none.
long long fileSize(const std::string& path);

// Runs `argv[0]` with the arguments `argv` (no shell involved) in a session of its own, with no
// terminal, standard streams on /dev/null and no other inherited descriptors, as a grandchild
// that is nobody's to wait for. Returns whether the program was started.
bool startDetached(const std::vector<std::string>& argv);

// Writes the script into `folder` (ending with "/") and starts it for `program`, `download` and
// the process `pid`. Returns whether it was started.
bool startUpdateScript(const std::string& folder, const std::string& program, const std::string& download, pid_t pid);

}  // namespace pixavo::update
