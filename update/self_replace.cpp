/*
 * Replaces the running program with a downloaded one by way of a shell script that outlives it.
 * startUpdateScript writes the fixed kUpdateScript into a folder through writePrivateFile and
 * hands it to startDetached. startDetached forks twice, so the script runs as an orphaned
 * grandchild in a session of its own and the caller learns through a pipe whether exec worked.
 * ownExecutablePath and canReplace tell the caller which file to swap and whether that can
 * succeed.
 */
#include "update/self_replace.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pixavo::update {

// The copy goes to a sibling name in the program's folder so that mv is a rename; when any step
// fails, that copy is removed and the download is copied straight over the program.
const std::string_view kUpdateScript = R"(# Pixavo update: $1 program, $2 downloaded program, $3 id of the old process.
while kill -0 "$3" 2>/dev/null; do
    sleep 0.2
done
new="$1.update-$$"
if cp -- "$2" "$new" && chmod --reference="$1" -- "$new" && mv -f -- "$new" "$1"; then
    :
else
    rm -f -- "$new"
    cp -- "$2" "$1"
fi
rm -f -- "$2"
if command -v setsid >/dev/null 2>&1; then
    setsid -f "$1" </dev/null >/dev/null 2>&1
else
    "$1" </dev/null >/dev/null 2>&1 &
fi
rm -f -- "$0"
)";

std::string ownExecutablePath()
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // A length equal to the buffer may be a cut-off path, so it is refused rather than returned.
    if (n <= 0 || std::size_t(n) >= buffer.size()) return {};
    buffer.resize(std::size_t(n));
    // The kernel marks a program whose file was replaced while it runs; its path is still the one.
    constexpr std::string_view kDeleted = " (deleted)";
    // The suffix is removed only when no file of that exact name exists, so a file really named so
    // keeps it.
    if (buffer.ends_with(kDeleted) && ::access(buffer.c_str(), F_OK) != 0)
        buffer.resize(buffer.size() - kDeleted.size());
    return buffer;
}

bool canReplace(const std::string& program)
{
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? "/" : program.substr(0, slash);
    // A writable, searchable folder allows the temporary copy and the rename; otherwise a writable
    // file allows only the fallback copy over it.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 || ::access(program.c_str(), W_OK) == 0;
}

bool writePrivateFile(const std::string& path, std::string_view bytes, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The mode given to open applies only to a new file and is reduced by the umask, so it is set
    // again here.
    bool ok = ::fchmod(fd, mode) == 0;
    while (ok && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        ok = n > 0;
        if (ok) bytes.remove_prefix(std::size_t(n));
    }
    return ::close(fd) == 0 && ok;
}

long long fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool startDetached(const std::vector<std::string>& argv)
{
    if (argv.empty()) return false;
    // Everything the children need is prepared here: after fork only async-signal-safe calls.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int report[2];
    // With O_CLOEXEC a successful execve closes the write end and the parent reads end-of-file; a
    // failed one sends errno instead.
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        // The middle child exits at once, 1 if the second fork failed, so waitpid below returns
        // promptly.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Nothing of the program's own (its single-instance lock above all) may stay open in the
        // script and the new program.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // Fallback when marking fails: closes outright, sparing the pipe end that must carry
            // an exec failure.
            for (int fd = 3; fd < 65536; ++fd)
                if (fd != report[1]) ::close(fd);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
        ::execve(args[0], args.data(), environ);
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when exec succeeded.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Started means the middle child exited with 0 and the pipe gave end-of-file; an exec failure
    // gives n == sizeof(int), hence false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool startUpdateScript(const std::string& folder, const std::string& program, const std::string& download, pid_t pid)
{
    const std::string script = folder + std::string(kUpdateScriptName);
    ::unlink(script.c_str());
    // 0600 suffices because /bin/sh reads the script as its argument instead of executing it.
    if (!writePrivateFile(script, kUpdateScript, 0600)) return false;
    return startDetached({"/bin/sh", script, program, download, std::to_string(pid)});
}

}  // namespace pixavo::update
