// pixavo-convert run as a program, end to end.
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

using namespace pixavo;

namespace {

struct Result {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result run(const std::vector<std::string>& args, const std::string& settingsFile)
{
    std::string command = quote(PIXAVO_CONVERT_EXE) + " --settings " + quote(settingsFile);
    for (const auto& a : args) command += " " + quote(a);
    command += " 2>&1";
    Result r;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), int(buffer.size()), pipe)) r.output += buffer.data();
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ConvertCommand : public testing::Test {
protected:
    void SetUp() override
    {
        settings = in.file("settings.cfg");
        test::writeBytes(settings, "1|*|_|*|0|*|_|*|16777215|*|_|*|0|*|_|*|0|*|_|*|0|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|"
                                   "_|*|1|*|_|*|25|*|_|*|0|*|_|*|");
        auto s = test::solidSurface(30, 20, false, {10, 200, 30, 255});
        ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Png, in.file("a.png")));
        std::filesystem::create_directories(in.file("sub/deeper"));
        ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Bmp, in.file("sub/b.BMP")));
        ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Gif, in.file("sub/deeper/c.gif")));
        test::writeBytes(in.file("sub/notes.txt"), "hello");
        test::writeBytes(in.file("sub/empty.jpg"), "");
    }

    size_t outputCount() const
    {
        std::error_code ec;
        size_t n = 0;
        for (std::filesystem::directory_iterator it(out.path(), ec), end; !ec && it != end; it.increment(ec)) ++n;
        return n;
    }

    test::ScratchDir in, out;
    std::string settings;
};

}  // namespace

TEST_F(ConvertCommand, ConvertsFilesAndFoldersWithSettingsFromFile)
{
    const Result r = run({"-o", out.path(), in.file("a.png"), in.file("sub")}, settings);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("2 converted, 0 failed"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(out.file("a.jpg")));  // format 1 from the settings file
    EXPECT_TRUE(std::filesystem::exists(out.file("b.jpg")));  // extension case ignored
    EXPECT_FALSE(std::filesystem::exists(out.file("c.jpg")));  // not recursive

    const Result recursive = run({"-r", "--format", "png", "--rotate", "90", "-o", out.path(), in.file("sub")}, settings);
    EXPECT_EQ(recursive.exitCode, 0) << recursive.output;
    platform::Picture p;
    ASSERT_EQ(platform::loadPicture(out.file("c.png"), {}, p), platform::CodecStatus::Ok);
    EXPECT_EQ(p.width, 20);
}

TEST_F(ConvertCommand, FailuresAreListedWithExitCodeOne)
{
    test::writeBytes(in.file("bad.jpg"), "garbage bytes");
    const Result r = run({"-o", out.path(), in.file("a.png"), in.file("bad.jpg")}, settings);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("1 converted, 1 failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("failed: " + in.file("bad.jpg")), std::string::npos) << r.output;
}

TEST_F(ConvertCommand, UsageErrorsConvertNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "heic", "-o", out.path(), in.file("a.png")},
        {"--rotate", "ten", "-o", out.path(), in.file("a.png")},
        {in.file("a.png")},
        {"-o", out.path(), in.file("a.png"), in.file("does-not-exist.png")},
        {"-o", out.path(), in.file("sub/notes.txt")},
    };
    for (const auto& args : cases) {
        const Result r = run(args, settings);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find("pixavo-convert: "), std::string::npos) << r.output;
    }
    EXPECT_EQ(outputCount(), 0u);
    EXPECT_EQ(run({"-o", out.path(), in.file("a.png")}, in.file("missing.cfg")).exitCode, 2);
    EXPECT_EQ(run({"--help"}, settings).exitCode, 0);
}

TEST_F(ConvertCommand, JobsDoNotChangeTheFilesRandomWatermarkPlacesIncluded)
{
    // Large enough that both workers get pictures to convert.
    for (int i = 0; i < 6; ++i) {
        auto s = test::solidSurface(700 + 13 * i, 500 - 9 * i, false, {10, 20, 200, 255});
        const std::string path = in.file("batch/p" + std::to_string(i) + ".bmp");
        std::filesystem::create_directories(in.file("batch"));
        ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Bmp, path));
    }
    auto mark = test::solidSurface(12, 7, true, {250, 250, 0, 180});
    ASSERT_TRUE(platform::savePicture(mark.get(), platform::RawFormat::Png, in.file("mark.png")));
    auto runWith = [&](const std::string& jobs, const std::string& folder) {
        const Result r = run({"--jobs", jobs, "--format", "png", "--watermark", in.file("mark.png"), "--watermark-mode",
                              "random-original", "--count", "4", "-o", out.file(folder), in.file("batch")},
                             settings);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    };
    runWith("1", "one");
    runWith("2", "two");
    for (int i = 0; i < 6; ++i) {
        const std::string name = "/p" + std::to_string(i) + ".png";
        const auto a = platform::readWholeFile(out.file("one") + name), b = platform::readWholeFile(out.file("two") + name);
        ASSERT_TRUE(a && b) << name;
        EXPECT_EQ(*a, *b) << name;
    }
}
