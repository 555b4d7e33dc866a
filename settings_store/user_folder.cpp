#include "settings_store/user_folder.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace pixavo::settings_store {

namespace {

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A folder that exists (or was just made) as a real folder, owned by us, with mode 0700.
bool privateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 07777) == 0700;
}

std::string temporaryFolder()
{
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    std::string path = !runtime.empty() ? withSlash(runtime) + "pixavo"
                                        : withSlash(environment("TMPDIR").empty() ? "/tmp" : environment("TMPDIR")) +
                                              "pixavo-" + std::to_string(::getuid());
    if (privateFolder(path)) return withSlash(path);
    // The usual name is taken by something we must not trust: use a fresh folder of our own,
    // the same one for the rest of the process.
    static std::mutex mutex;
    static std::string fallback;
    const std::lock_guard lock(mutex);
    if (fallback.empty()) {
        std::string pattern = withSlash(environment("TMPDIR").empty() ? "/tmp" : environment("TMPDIR")) +
                              "pixavo-XXXXXX";
        if (::mkdtemp(pattern.data())) fallback = withSlash(pattern);
    }
    return fallback.empty() ? withSlash(path) : fallback;  // without any, writes there fail quietly
}

}  // namespace

std::string executableFolder()
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return "./";
    buffer.resize(std::size_t(n));
    return buffer.substr(0, buffer.rfind('/') + 1);
}

std::string userFolder(FolderKind kind)
{
    if (kind == FolderKind::Temporary) return temporaryFolder();
    const std::string home = environment("HOME");
    return home.empty() ? executableFolder() : withSlash(home);
}

}  // namespace pixavo::settings_store
