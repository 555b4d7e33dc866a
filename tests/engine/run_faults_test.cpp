// Faults of the surroundings during a batch run: the output folder deleted, the disk full, the
// process killed in the middle of a save, a read-only output folder. The rows concerned fail,
// the run goes on to its end, and no partial file is ever left where a picture should be.
#include "engine/conversion_worker.h"
#include "engine/convert_image.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sched.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace pixavo;
using namespace std::chrono_literals;
using engine::ConversionSettings;
using engine::OutputFormat;
using engine::RowStatus;
namespace fs = std::filesystem;

namespace {

constexpr int kSkipped = 77;

class RecordingRun final : public engine::RunView {
public:
    explicit RecordingRun(std::vector<std::string> paths)
        : paths(std::move(paths)), statuses(this->paths.size(), RowStatus::Pending)
    {
    }
    int rowCount() override { return int(paths.size()); }
    std::string rowPath(int row) override { return paths[row]; }
    RowStatus rowStatus(int row) override { return statuses[row]; }
    void setRowStatus(int row, RowStatus status) override
    {
        statuses[row] = status;
        if (onStatus) onStatus(row, status);
    }
    void ensureVisible(int) override {}
    void setProgress(int, int) override {}
    bool stopRequested() override { return false; }
    void finish() override { ++finished; }

    std::vector<std::string> paths;
    std::vector<RowStatus> statuses;
    int finished = 0;
    std::function<void(int, RowStatus)> onStatus;
};

ConversionSettings settingsFor(OutputFormat format)
{
    ConversionSettings s;
    engine::setDefaultSettings(s);
    s.format = format;
    return s;
}

// A picture of noise, which no encoder can make small.
std::string writeNoise(const fs::path& folder, const std::string& name, int w, int h,
                       platform::RawFormat format = platform::RawFormat::Png)
{
    auto surface = platform::createSurface(w, h, false);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        std::uint32_t* row = platform::surfaceRow(surface.get(), y);
        for (int x = 0; x < w; ++x) row[x] = (seed = seed * 1103515245u + 12345u) >> 8;
    }
    cairo_surface_mark_dirty(surface.get());
    const std::string path = (folder / name).string();
    EXPECT_TRUE(platform::savePicture(surface.get(), format, path));
    return path;
}

std::string writeSmall(const fs::path& folder, const std::string& name)
{
    auto surface = test::solidSurface(16, 16, false, {40, 80, 120, 255});
    const std::string path = (folder / name).string();
    EXPECT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, path));
    return path;
}

std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename());
    return names;
}

std::string outputFolder(const fs::path& folder) { return folder.string() + "/"; }

// Runs the worker over `paths` in the child's own process and checks the statuses and what the
// output folder holds afterwards; 0 when all is as expected.
int runAndCheck(const std::vector<std::string>& paths, const fs::path& out, const ConversionSettings& s,
                const std::vector<RowStatus>& expected, const std::set<std::string>& expectedFiles)
{
    RecordingRun run(paths);
    engine::conversionWorker(engine::RunMode::ConvertAll, run, outputFolder(out), s);
    int failures = 0;
    if (run.finished != 1) ++failures, std::fprintf(stderr, "finish called %d times\n", run.finished);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (run.statuses[i] != expected[i])
            ++failures, std::fprintf(stderr, "row %zu: status %d\n", i, int(run.statuses[i]));
    }
    const std::set<std::string> files = entries(out);
    if (files != expectedFiles) {
        ++failures;
        for (const std::string& name : files) std::fprintf(stderr, "output folder holds %s\n", name.c_str());
    }
    return failures;
}

// A mount namespace of the child's own, in which mounts change nothing outside; false when the
// process may not make one (no privilege, or a container that forbids it).
bool privateMounts()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Whether process `pid` holds a file of `folder` open other than `except`: during a conversion
// that is only the save's temporary file (the source is read whole and closed before).
bool savingInto(pid_t pid, const fs::path& folder, const std::string& except)
{
    std::error_code ec;
    const std::string prefix = fs::canonical(folder, ec).string() + "/";
    const std::string skip = fs::canonical(except, ec).string();
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string().starts_with(prefix) && target.string() != skip) return true;
    }
    return false;
}

}  // namespace

TEST(RunFaults, DeletingTheOutputFolderFailsTheLaterRowsAndTheRunEnds)
{
    test::ScratchDir in, out;
    const std::vector<std::string> paths = {writeSmall(in.path(), "a.png"), writeSmall(in.path(), "b.png"),
                                            writeSmall(in.path(), "c.png")};
    const fs::path folder = out.path() / "converted";
    fs::create_directory(folder);
    RecordingRun run(paths);
    run.onStatus = [&](int row, RowStatus status) {
        if (row == 0 && status == RowStatus::Done) fs::remove_all(folder);
    };
    EXPECT_EQ(engine::conversionWorker(engine::RunMode::ConvertAll, run, outputFolder(folder),
                                       settingsFor(OutputFormat::Jpg)),
              0);
    EXPECT_EQ(run.statuses, (std::vector<RowStatus>{RowStatus::Done, RowStatus::Failed, RowStatus::Failed}));
    EXPECT_EQ(run.finished, 1);
    EXPECT_FALSE(fs::exists(folder)) << "the folder is not made again";
    EXPECT_EQ(entries(in.path()), (std::set<std::string>{"a.png", "b.png", "c.png"}));
}

// A file-size limit stands in for a full disk: the write that crosses it fails (EFBIG).
TEST(RunFaults, AFullDiskFailsTheRowThatDoesNotFitAndTheRunGoesOn)
{
    test::ScratchDir in, out;
    const std::vector<std::string> paths = {
        writeSmall(in.path(), "first.png"),
        writeNoise(in.path(), "big.png", 300, 300),
        writeSmall(in.path(), "last.png"),
    };
    const test::ChildResult result = test::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return runAndCheck(paths, out.path(), settingsFor(OutputFormat::Png),
                           {RowStatus::Done, RowStatus::Failed, RowStatus::Done}, {"first.png", "last.png"});
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << "see the messages above";
}

// A real full file system: a small tmpfs mounted over the output folder in a mount namespace of
// the child's own (ENOSPC, and the space of the failed file must come back).
TEST(RunFaults, ASmallFileSystemRunningFullKeepsNoPartialFile)
{
    test::ScratchDir in, out;
    const std::vector<std::string> paths = {
        writeSmall(in.path(), "first.png"),
        writeNoise(in.path(), "big.png", 400, 400),
        writeSmall(in.path(), "last.png"),
    };
    const test::ChildResult result = test::runInChild([&] {
        if (!privateMounts() ||
            ::mount("pixavo-full", out.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
            return kSkipped;
        struct statvfs before {};
        ::statvfs(out.path().c_str(), &before);
        int failures = runAndCheck(paths, out.path(), settingsFor(OutputFormat::Png),
                                   {RowStatus::Done, RowStatus::Failed, RowStatus::Done}, {"first.png", "last.png"});
        struct statvfs after {};
        ::statvfs(out.path().c_str(), &after);
        // Two small pictures take a few blocks; a leaked partial file would hold most of the space.
        if (before.f_bfree - after.f_bfree > 8) ++failures, std::fprintf(stderr, "space not given back\n");
        return failures;
    });
    if (result.exitCode == kSkipped) GTEST_SKIP() << "cannot mount a small file system here (no CAP_SYS_ADMIN)";
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << "see the messages above";
}

// The process is killed while it writes the output: the file that was there (an older output,
// or the source itself when it is the target) stays whole and no partial file is left.
TEST(RunFaults, AProcessKilledMidSaveLeavesTheOldFileWholeAndNoPartialFile)
{
    for (const bool overItsSource : {false, true}) {
        SCOPED_TRACE(overItsSource ? "converting a picture over itself" : "replacing an older output");
        test::ScratchDir in, out;
        const fs::path sourceFolder = overItsSource ? out.path() : in.path();
        const std::string source = writeNoise(sourceFolder, "big.png", 2000, 2000);
        const std::string target = (out.path() / "big.png").string();
        if (!overItsSource) test::writeBytes(target, "an older output");
        const auto before = platform::readWholeFile(target);
        ASSERT_TRUE(before);

        const pid_t child = test::startChild([&] {
            ConversionSettings s = settingsFor(OutputFormat::Png);
            s.rotationAngle = 180;  // the output differs from the source in every byte that matters
            std::string output = (out.path() / "big.pic").string();
            return engine::convertImage(source, output, s) ? 0 : 1;
        });
        bool caught = false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto running = [&] {
            siginfo_t info{};
            return ::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        };
        while (std::chrono::steady_clock::now() < deadline && running()) {
            if (savingInto(child, out.path(), source)) {
                ::kill(child, SIGKILL);
                caught = true;
                break;
            }
            std::this_thread::sleep_for(500us);
        }
        const test::ChildResult result = test::waitChild(child, 10s);
        ASSERT_TRUE(caught) << "the save ended before it could be interrupted";
        EXPECT_EQ(result.signal, SIGKILL);
        EXPECT_EQ(platform::readWholeFile(target), before) << "the old file was harmed";
        EXPECT_EQ(entries(out.path()), std::set<std::string>{"big.png"});
    }
}

// As root, permission bits stop nothing: the folder is made read-only by a read-only bind mount
// in a mount namespace of the child's own, or else by the immutable attribute.
TEST(RunFaults, AReadOnlyOutputFolderFailsEveryRowAndWritesNothing)
{
    test::ScratchDir in, out;
    const std::vector<std::string> paths = {writeSmall(in.path(), "a.png"), writeSmall(in.path(), "b.png")};
    const auto check = [&] {
        return runAndCheck(paths, out.path(), settingsFor(OutputFormat::Bmp), {RowStatus::Failed, RowStatus::Failed},
                           {});
    };
    if (::geteuid() != 0) {
        fs::permissions(out.path(), fs::perms(0555), fs::perm_options::replace);
        const int failures = check();
        fs::permissions(out.path(), fs::perms(0755), fs::perm_options::replace);
        EXPECT_EQ(failures, 0) << "see the messages above";
        EXPECT_EQ(entries(in.path()), (std::set<std::string>{"a.png", "b.png"}));
        return;
    }
    const test::ChildResult mounted = test::runInChild([&] {
        const char* folder = out.path().c_str();
        if (!privateMounts() || ::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return kSkipped;
        return check();
    });
    if (mounted.exitCode != kSkipped) {
        EXPECT_EQ(mounted.exitCode, 0) << "see the messages above";
        EXPECT_TRUE(entries(out.path()).empty());
        return;
    }
    const int fd = ::open(out.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        ::close(fd);
        GTEST_SKIP() << "running as root without mount namespaces or the immutable attribute: a read-only folder "
                        "cannot be made here";
    }
    const int failures = check();
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(failures, 0) << "see the messages above";
}
