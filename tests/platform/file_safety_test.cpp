// The file helpers against faults and hostile surroundings: a writer killed mid-write, planted
// symbolic links, and special files where a regular one is expected.
#include "platform/file_util.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>

using namespace pixavo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::string readText(const std::string& path)
{
    const auto bytes = platform::readWholeFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

// Whether the folder's file system makes unnamed files, which writeFileAtomically then uses.
bool unnamedFilesWork(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

TEST(AtomicWrite, NewFilesGetTheUsualModeAndReplaceTheOldOne)
{
    test::ScratchDir dir;
    const std::string path = dir.file("out.png");
    test::writeBytes(path, "old");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(platform::writeFileAtomically(path, std::string("new content")));
    EXPECT_EQ(readText(path), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << (st.st_mode & 0777);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.png"});
}

TEST(AtomicWrite, AFailedWriteLeavesTheOldFileAndNothingElse)
{
    test::ScratchDir dir;
    const std::string path = dir.file("out.png");
    test::writeBytes(path, "old");
    EXPECT_FALSE(platform::writeFileAtomically(path, [](std::FILE* file) {
        std::fputs("half a picture", file);
        return false;
    }));
    EXPECT_EQ(readText(path), "old");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.png"});
    EXPECT_FALSE(platform::writeFileAtomically(dir.file("no such folder/out.png"), std::string("x")));
}

// The writer is killed while its data is half written: the old file stays as it was and no
// partial file of any name is left, the hidden temporary one included where the file system can
// make unnamed files (elsewhere that one is left, under its hidden name only).
TEST(AtomicWrite, AWriterKilledMidWriteLeavesTheOldFileAndNoPartialFile)
{
    test::ScratchDir dir;
    const std::string path = dir.file("photo.jpg");
    test::writeBytes(path, "the old picture");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = test::startChild([&] {
        platform::writeFileAtomically(path, [&](std::FILE* file) {
            const std::string block(1 << 20, 'x');
            for (int i = 0; i < 4; ++i) std::fwrite(block.data(), 1, block.size(), file);
            std::fflush(file);
            (void)!::write(ready[1], "w", 1);
            for (;;) ::pause();
            return true;
        });
        return 0;
    });
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer never got going";
    ::kill(child, SIGKILL);
    const test::ChildResult result = test::waitChild(child, 10s);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(result.signal, SIGKILL);

    EXPECT_EQ(readText(path), "the old picture");
    const std::set<std::string> left = entries(dir.path());
    if (unnamedFilesWork(dir.path())) {
        EXPECT_EQ(left, std::set<std::string>{"photo.jpg"});
    } else {
        for (const std::string& name : left)
            EXPECT_TRUE(name == "photo.jpg" || (name.starts_with(".photo.jpg.") && name.size() == 18)) << name;
    }
}

// Whatever sits at the target's name, or at names like the temporary file's, is replaced or
// passed by, never written through.
TEST(AtomicWrite, PlantedSymbolicLinksAreNeverFollowed)
{
    test::ScratchDir dir, elsewhere;
    const std::string victim = elsewhere.file("victim");
    test::writeBytes(victim, "precious");
    const std::string path = dir.file("out.png");
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    // Links at hidden names of the temporary files' pattern, and at a dangling target.
    std::set<std::string> planted;
    for (const char* suffix : {"XXXXXX", "000000", "AAAAAA", "aaaaaa", "zzzzzz", "ZZZZZZ"}) {
        const std::string name = std::string(".out.png.") + suffix;
        ASSERT_EQ(::symlink(victim.c_str(), dir.file(name).c_str()), 0);
        planted.insert(name);
    }

    ASSERT_TRUE(platform::writeFileAtomically(path, std::string("new")));
    EXPECT_EQ(readText(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced by the new file";
    EXPECT_EQ(readText(path), "new");
    planted.insert("out.png");
    EXPECT_EQ(entries(dir.path()), planted);
}

// Special files where a picture or configuration file is expected are refused at once: a FIFO
// without a writer would otherwise block the reader for ever, a device never ends.
TEST(ReadWholeFile, RefusesSpecialFilesWithoutWaiting)
{
    test::ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.png").c_str()), 0);
    fs::create_directory(dir.file("folder.png"));
    for (const char* name : {"fifo.png", "zero.png", "folder.png", "missing.png"}) {
        const std::string path = dir.file(name);
        const test::ChildResult result =
            test::runInChild([&] { return platform::readWholeFile(path).has_value() ? 1 : 0; }, 5s);
        EXPECT_FALSE(result.timedOut) << name << " blocked the reader";
        EXPECT_EQ(result.exitCode, 0) << name;
    }
}

TEST(ReadWholeFile, AHugeSparseFileIsRefusedBeforeReading)
{
    test::ScratchDir dir;
    const std::string path = dir.file("huge.cfg");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);  // 8 GiB of holes
    ::close(fd);
    const long baseline = test::baselineRssKb();
    const test::ChildResult result =
        test::runInChild([&] { return platform::readWholeFile(path, 64 * 1024).has_value() ? 1 : 0; }, 10s);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_LT(result.peakRssKb - baseline, 4 * 1024);
    EXPECT_LT(result.seconds, 1.0);
}
