#include "platform/file_util.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace pixavo::platform {

int openRegularFile(const std::string& path, std::uint64_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::vector<std::uint8_t>> readOpenFile(int fd)
{
    struct stat st {};
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (::fstat(fd, &st) != 0 || at < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(st.st_size > at ? std::size_t(st.st_size - at) : 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the file shrank under us: keep what was read
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path, std::uint64_t maxBytes)
{
    const int fd = openRegularFile(path, maxBytes);
    if (fd < 0) return std::nullopt;
    auto bytes = readOpenFile(fd);
    ::close(fd);
    return bytes;
}

namespace {

mode_t currentUmask()
{
    // umask can only be read by setting it; done once, before any worker thread starts writing.
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

// An unnamed regular file in `folder` (O_TMPFILE), or -1 when the file system cannot make one or
// /proc, through which it is named later, is missing.
int openUnnamed(const std::string& folder)
{
    if (::access("/proc/self/fd", X_OK) != 0) return -1;
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

std::string randomSuffix()
{
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned v = unsigned(now.tv_nsec) ^ (unsigned(::getpid()) << 12) ^ (counter++ * 2654435761u);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v * 1103515245u + 12345u;
        }
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += kChars[b % (sizeof kChars - 1)];
    return suffix;
}

// Links the unnamed file open as `fd` into `folder` under a fresh hidden name derived from
// `name` and stores that name in `temp`. The name is only taken when nothing, not even a planted
// symbolic link, has it.
bool linkUnnamed(int fd, const std::string& folder, const std::string& name, std::string& temp)
{
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = folder + "." + name + "." + randomSuffix();
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    // The temporary file sits beside the target so the final rename stays on one file system.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const mode_t mode = 0666 & ~currentUmask();

    // Preferably a file without a name, of which a process killed mid-write leaves nothing; where
    // the file system has none, a named one, which such a kill leaves behind as a hidden file.
    const int unnamed = openUnnamed(folder);
    std::string temp;
    int fd = unnamed;
    if (fd < 0) {
        temp = folder + "." + name + ".XXXXXX";
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return false;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
        ::close(fd);
        if (unnamed < 0) ::unlink(temp.c_str());
        return false;
    }
    // A second descriptor names the unnamed file after the stream, with its error check, is closed.
    const int keep = unnamed >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    bool ok = write(file);
    ok = std::fflush(file) == 0 && !std::ferror(file) && ok;
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (unnamed >= 0) {
        ok = ok && keep >= 0 && linkUnnamed(keep, folder, name, temp);
        if (keep >= 0) ::close(keep);
        if (!ok) return false;  // never named: the file is gone with its last descriptor
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes)
{
    return writeFileAtomically(path, [&bytes](std::FILE* file) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    });
}

std::int32_t directoryEntrySize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    // Files beyond 2 GiB read as the largest value rather than wrapping to a negative size.
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(st.st_size);
}

}  // namespace pixavo::platform
