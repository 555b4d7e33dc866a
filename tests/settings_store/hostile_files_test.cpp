// A configuration file that is not one (gigabytes of holes, binary bytes, a FIFO, a device, a
// folder) loads the defaults at once and is left alone; planted private folders are refused.
#include "settings_store/config_file.h"
#include "settings_store/user_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using namespace pixavo;
using namespace std::chrono_literals;
using engine::ConversionSettings;
namespace fs = std::filesystem;

namespace {

ConversionSettings defaults()
{
    ConversionSettings s;
    engine::setDefaultSettings(s);
    return s;
}

// Something that is not the defaults, so that a load that changes nothing is noticed.
ConversionSettings changed()
{
    ConversionSettings s = defaults();
    s.rotationAngle = 33;
    s.watermark.imageFile = "/not/the/default.png";
    return s;
}

struct Env {
    Env(const char* name, const std::string& value) : name(name)
    {
        if (const char* old = std::getenv(name)) saved = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env()
    {
        if (saved) ::setenv(name, saved->c_str(), 1);
        else ::unsetenv(name);
    }
    const char* name;
    std::optional<std::string> saved;
};

}  // namespace

TEST(HostileConfig, FilesThatAreNoConfigurationLoadTheDefaultsAtOnceAndStayAsTheyAre)
{
    test::ScratchDir dir;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"4 GiB sparse file",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
             ::close(fd);
         }},
        {"binary bytes",
         [](const std::string& path) {
             std::string bytes;
             std::uint32_t seed = 99;
             for (int i = 0; i < 4096; ++i) bytes += char((seed = seed * 1103515245u + 12345u) >> 24);
             test::writeBytes(path, bytes);
         }},
        {"binary bytes within 12 fields",
         [](const std::string& path) {
             std::string text;
             for (int i = 0; i < 12; ++i) text += std::string("\x00\xFF\x80\x1B", 4) + "|*|_|*|";
             test::writeBytes(path, text);
         }},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string("config-") + std::to_string(&c - cases) + ".cfg");
        c.make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0) << c.what;
        const test::ChildResult result = test::runInChild(
            [&] {
                ConversionSettings s = changed();
                settings_store::loadSettings(s, path);
                return s == defaults() ? 0 : 1;
            },
            10s);
        EXPECT_FALSE(result.timedOut) << c.what << ": loading never returned";
        EXPECT_EQ(result.exitCode, 0) << c.what << ": not the defaults";
        EXPECT_LT(result.seconds, 2.0) << c.what;
        EXPECT_LT(result.peakRssKb - test::baselineRssKb(), 8 * 1024) << c.what;
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": replaced";
        EXPECT_EQ(after.st_size, before.st_size) << c.what << ": rewritten";
    }
}

// The private temporary folder under a shared /tmp: whatever another user planted at its name is
// refused, and files then written into the folder the program uses never reach the plant.
TEST(HostileConfig, PlantedTemporaryFoldersAreRefused)
{
    test::ScratchDir shared, victimFolder;
    const Env runtime("XDG_RUNTIME_DIR", "");
    ::unsetenv("XDG_RUNTIME_DIR");
    const Env tmpdir("TMPDIR", shared.path().string());
    const std::string name = shared.file("pixavo-" + std::to_string(::getuid()));

    struct Case {
        const char* what;
        std::function<bool()> plant;  // false: cannot be planted here
    };
    const Case cases[] = {
        {"a link to another folder", [&] { return ::symlink(victimFolder.path().c_str(), name.c_str()) == 0; }},
        {"a regular file", [&] { return ::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0600)) == 0; }},
        {"a folder others may write to",
         [&] { return ::mkdir(name.c_str(), 0700) == 0 && ::chmod(name.c_str(), 01777) == 0; }},
        {"a folder of another user",
         [&] {
             return ::getuid() == 0 && ::mkdir(name.c_str(), 0700) == 0 && ::chown(name.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove_all(name, ec);
        if (!c.plant()) continue;  // another user's folder can only be made by root
        // A fresh process, as the fallback folder is chosen once per process.
        const test::ChildResult result = test::runInChild([&] {
            const std::string folder = settings_store::userFolder(settings_store::FolderKind::Temporary);
            if (folder == name + "/" || folder.starts_with(victimFolder.path().string())) return 1;
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
                (st.st_mode & 07777) != 0700)
                return 2;
            test::writeBytes(folder + "tarn", "download");
            return 0;
        });
        EXPECT_EQ(result.exitCode, 0) << c.what;
        EXPECT_TRUE(fs::is_empty(victimFolder.path())) << c.what << ": written through the plant";
    }
}
