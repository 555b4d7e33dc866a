#pragma once
// The user's folders. Every folder text ends with "/".

#include <string>

namespace pixavo::settings_store {

enum class FolderKind {
    // Private per-user scratch folder: $XDG_RUNTIME_DIR/pixavo/, else ${TMPDIR:-/tmp}/pixavo-<uid>/,
    // created with mode 0700. When that path is not a real folder owned by the user with mode
    // 0700 (someone else planted it), a fresh mkdtemp folder stands in, so fixed file names in a
    // shared /tmp can never be redirected by another local user.
    Temporary = 1,
    // The user's home folder ($HOME), or the executable's folder without one.
    UserProfile = 5,
};

std::string userFolder(FolderKind kind);

// The folder holding the executable that runs (from /proc/self/exe), ending with "/".
std::string executableFolder();

}  // namespace pixavo::settings_store
