// The window and the command-line converter name the same version.
#include "tests/main_window/main_window_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>

using namespace pixavo;
using test::MainWindowTest;

namespace {

// Runs the command through the shell with popen and returns everything it printed. Returns an
// empty string if popen fails. fgets reads in pieces of up to 255 characters, and the pieces are
// joined.
std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), int(buffer.size()), pipe)) output += buffer.data();
    ::pclose(pipe);
    return output;
}

TEST_F(MainWindowTest, TheTitleAndTheCommandLineShowOneVersion)
{
    // The path is quoted, so spaces in it survive the shell.
    const std::string printed = commandOutput(std::string("'") + PIXAVO_CONVERT_EXE + "' --version");
    const std::string prefix = "pixavo-convert ";
    ASSERT_TRUE(printed.starts_with(prefix)) << printed;
    // Takes the text after the prefix up to the first newline. For example, "pixavo-convert
    // 1.2.3\n" gives "1.2.3". Without a newline, find returns npos and substr keeps the rest.
    const std::string version = printed.substr(prefix.size(), printed.find('\n') - prefix.size());
    // Exactly three dot-separated parts.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pixavo图片转换 ") + QString::fromStdString(version));
}

}  // namespace
