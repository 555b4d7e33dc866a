/*
 * Tests check the settings text, the reading of settings files and the user folders. The text is
 * thirteen fields, each followed by the separator "|*|_|*|". Parsing fills a ConversionSettings
 * only when the text holds exactly those fields, and otherwise leaves the defaults. Loading and
 * saving go through a file on disk, and the config and temporary folders depend on environment
 * variables. The tests that set those variables put back the old values before they end.
 */
#include "settings_store/config_file.h"
#include "engine/convert_image.h"
#include "platform/image_io.h"
#include "settings_store/user_folder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace pixavo;
using engine::ConversionSettings;

namespace {

// The expected default text: thirteen fields in all, and the ninth field (the watermark image
// path) is empty, so two separators stand side by side there.
const char* kDefaultsText =
    "0|*|_|*|0|*|_|*|16777215|*|_|*|0|*|_|*|0|*|_|*|0|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|_|*|1|*|_|*|25|*|_|*|0|*|_|*|";

// Defaults built fresh through setDefaultSettings, used as the reference for what a refused text
// must leave behind.
ConversionSettings defaults()
{
    ConversionSettings s;
    engine::setDefaultSettings(s);
    return s;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Comparing the whole text pins down the order of the fields, the decimal form of each value
// (16777215 for the white background) and the separator that ends every field.
TEST(ConfigFile, DefaultsTextIsExact) { EXPECT_EQ(settings_store::formatSettings(defaults()), kDefaultsText); }

TEST(ConfigFile, RoundTripKeepsEveryMember)
{
    ConversionSettings s;
    s.format = engine::OutputFormat::Tif;
    s.rotationAngle = -45;
    s.backgroundColor = 0x123456;
    s.resize = {engine::ResizeMode::Pixels, 0, 1600, -3};
    s.watermark = {engine::WatermarkMode::RandomFit, "/home/用户/水印 logo.png", 257, 3, 40, 150};
    const std::string text = settings_store::formatSettings(s);
    ConversionSettings back;
    ASSERT_TRUE(settings_store::parseSettings(text, back));
    EXPECT_EQ(back, s);
}

// Only exactly thirteen fields load, and a missing final separator is still accepted. For
// "twelve", rfind searches from just before the last separator, so it finds the one before "20"
// and the cut keeps twelve complete fields.
TEST(ConfigFile, FieldCountDecidesBetweenFileAndDefaults)
{
    const std::string sep = "|*|_|*|";
    const std::string thirteen = "4|*|_|*|30|*|_|*|255|*|_|*|1|*|_|*|50|*|_|*|60|*|_|*|0|*|_|*|2|*|_|*|w.png|*|_|*|"
                                 "16|*|_|*|5|*|_|*|10|*|_|*|20|*|_|*|";
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"thirteen", thirteen, true},
        {"lastSeparatorMissing", thirteen.substr(0, thirteen.size() - sep.size()), true},
        {"twelve", thirteen.substr(0, thirteen.rfind(sep, thirteen.size() - sep.size() - 1) + sep.size()), false},
        {"fourteen", thirteen + "9" + sep, false},
        {"empty", "", false},
        {"binary", std::string("\0\xff\x01|*|_|*", 9), false},
    };
    for (const Case& c : cases) {
        ConversionSettings s;
        // The value 999 is planted so that both branches prove the field was written, either from
        // the text or by resetting to defaults.
        s.rotationAngle = 999;  // must be overwritten either way
        EXPECT_EQ(settings_store::parseSettings(c.text, s), c.loads) << c.name;
        if (c.loads) {
            // The first field, 4, maps to Png, the same mapping the stored-format test expects for
            // "4".
            EXPECT_EQ(s.format, engine::OutputFormat::Png) << c.name;
            EXPECT_EQ(s.rotationAngle, 30) << c.name;
            EXPECT_EQ(s.watermark.imageFile, "w.png") << c.name;
            EXPECT_EQ(s.watermark.transparency, 20) << c.name;
        } else {
            EXPECT_EQ(s, defaults()) << c.name;
        }
    }
}

TEST(ConfigFile, IntegerReadingRule)
{
    // The rule shown by these cases: leading blanks are skipped and one sign is allowed. Digits
    // are then read until the first non-digit, and the result is 0 if there are none. "- 5" gives
    // 0 because the sign must be followed directly by a digit, and values out of range clamp to
    // the int32 limits.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"abc", 0},       {"45abc", 45},  {"  -12", -12}, {"+7", 7},         {"", 0},
        {"- 5", 0},       {"1 2", 1},     {"\t9", 9},     {"99999999999", 2147483647},
        {"-2147483648", -2147483648LL},   {"-99999999999", -2147483648LL},
    };
    for (auto [text, value] : cases) EXPECT_EQ(settings_store::readInteger(text), value) << text;
}

TEST(ConfigFile, KeepAspectIsSetByAnyNonZeroAndEmptyPathStaysEmpty)
{
    ConversionSettings s;
    std::string text = kDefaultsText;
    // The match starts at the "|" before field 7, which is followed by field 8 ("0") and the empty
    // field 9. The +1 steps past that "|", so the "1" becomes "2".
    text.replace(text.find("|1|*|_|*|0|*|_|*||") + 1, 1, "2");  // field 7 holds 2
    ASSERT_TRUE(settings_store::parseSettings(text, s));
    // Any non-zero value is read back as 1.
    EXPECT_EQ(s.resize.keepAspectRatio, 1);
    EXPECT_EQ(s.watermark.imageFile, "");
}

TEST(ConfigFile, LoadWritesDefaultsWhenMissingAndLeavesBadFileAlone)
{
    test::ScratchDir dir;
    const std::string path = dir.file("sub/pixavo/pixavo.cfg");  // folders do not exist yet
    ConversionSettings s;
    // A missing file gives 1 and the defaults. The defaults are also written to the path, after
    // the folders above it are created with mode 0700.
    EXPECT_EQ(settings_store::loadSettings(s, path), 1);
    EXPECT_EQ(s, defaults());
    EXPECT_EQ(readText(path), kDefaultsText);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("sub/pixavo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file with only two fields resets s to the defaults, so the 5 set just before is dropped,
    // and the file itself is left as it was.
    test::writeBytes(path, "1|*|_|*|2|*|_|*|");
    s.rotationAngle = 5;
    settings_store::loadSettings(s, path);
    EXPECT_EQ(s, defaults());
    EXPECT_EQ(readText(path), "1|*|_|*|2|*|_|*|");  // nothing written back

    // An oversized file is not read at all.
    test::writeBytes(path, std::string(kDefaultsText).replace(0, 1, "4") + std::string(100000, 'x'));
    // The first field is changed to "4", and 100000 extra bytes push the file past the size the
    // loader will read.
    settings_store::loadSettings(s, path);
    EXPECT_EQ(s, defaults());
}

TEST(ConfigFile, SaveThenLoad)
{
    test::ScratchDir dir;
    const std::string path = dir.file("pixavo.cfg");
    ConversionSettings s = defaults();
    // 257 is larger than a byte can hold, so the round trip shows the field is not narrowed.
    s.watermark.positions = 257;
    s.format = engine::OutputFormat::Gif;
    ASSERT_TRUE(settings_store::saveSettings(s, path));
    ConversionSettings back;
    settings_store::loadSettings(back, path);
    EXPECT_EQ(back, s);
}

// The config path is searched in this order: XDG_CONFIG_HOME, then HOME/.config, then the
// executable's folder once HOME is unset. The user profile folder is HOME with a trailing slash.
TEST(UserFolders, ConfigPathFollowsXdgAndHome)
{
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(settings_store::configFilePath(), "/cfg/pixavo/pixavo.cfg");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settings_store::configFilePath(), "/home/u/.config/pixavo/pixavo.cfg");
    EXPECT_EQ(settings_store::userFolder(settings_store::FolderKind::UserProfile), "/home/u/");
    ::unsetenv("HOME");
    const std::string fallback = settings_store::configFilePath();
    EXPECT_EQ(fallback, settings_store::executableFolder() + "pixavo.cfg");
    ::setenv("HOME", savedHome.c_str(), 1);
    if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

TEST(UserFolders, TemporaryFolderIsPrivateAndRefusesPlantedOnes)
{
    test::ScratchDir dir;
    const std::string savedRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // The temporary folder is "pixavo" under XDG_RUNTIME_DIR, created with exactly mode 0700.
    const std::string folder = settings_store::userFolder(settings_store::FolderKind::Temporary);
    EXPECT_EQ(folder, dir.file("pixavo") + "/");
    struct stat st {};
    // lstat is used so that a symbolic link would be seen as a link and not as the folder it
    // points to.
    ASSERT_EQ(::lstat(dir.file("pixavo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A folder with the right name but open to others, and a planted symbolic link, are refused.
    test::ScratchDir other;
    ::mkdir(other.file("pixavo").c_str(), 0777);
    ::chmod(other.file("pixavo").c_str(), 0777);
    ::setenv("XDG_RUNTIME_DIR", other.path().c_str(), 1);
    const std::string refused = settings_store::userFolder(settings_store::FolderKind::Temporary);
    EXPECT_NE(refused, other.file("pixavo") + "/");
    // The folder given in its place must still exist and be private.
    ASSERT_EQ(::lstat(refused.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    test::ScratchDir third;
    ::symlink(dir.file("pixavo").c_str(), third.file("pixavo").c_str());
    ::setenv("XDG_RUNTIME_DIR", third.path().c_str(), 1);
    EXPECT_NE(settings_store::userFolder(settings_store::FolderKind::Temporary), third.file("pixavo") + "/");
    if (savedRuntime.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

// A file stored by earlier versions, with each of the six format choices they had, still
// converts to that format now that more come after them.
TEST(ConfigFile, AStoredFormatChoiceStillConvertsToItsFormat)
{
    // For each old choice, the test writes a stored file with that first field and converts an 8×6
    // PNG to "photo.pic". It then checks both the extension given to the output and the format
    // actually found in the file.
    test::ScratchDir dir;
    auto source = test::solidSurface(8, 6, false, {10, 120, 200, 255});
    ASSERT_TRUE(platform::savePicture(source.get(), platform::RawFormat::Png, dir.file("photo.png")));
    const struct {
        const char* field;
        platform::RawFormat written;
        const char* extension;
    } choices[] = {{"0", platform::RawFormat::Png, ".png"},  // the source's own format
                   {"1", platform::RawFormat::Jpeg, ".jpg"}, {"2", platform::RawFormat::Gif, ".gif"},
                   {"3", platform::RawFormat::Bmp, ".bmp"},  {"4", platform::RawFormat::Png, ".png"},
                   {"5", platform::RawFormat::Tiff, ".tif"}};
    for (const auto& choice : choices) {
        const std::string stored = std::string(choice.field) +
                                   "|*|_|*|0|*|_|*|16777215|*|_|*|0|*|_|*|0|*|_|*|0|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|_|*|"
                                   "1|*|_|*|25|*|_|*|0|*|_|*|";
        test::writeBytes(dir.file("pixavo.cfg"), stored);
        engine::ConversionSettings settings;
        ASSERT_TRUE(settings_store::readSettingsFile(dir.file("pixavo.cfg"), settings));
        // Each choice gets its own folder, so choices 0 and 4, which both write photo.png, do not
        // overwrite each other.
        std::filesystem::create_directories(dir.path() / choice.field);
        std::string output = (dir.path() / choice.field / "photo.pic").string();
        ASSERT_TRUE(engine::convertImage(dir.file("photo.png"), output, settings)) << choice.field;
        // The requested ".pic" is replaced by the extension of the format chosen; for choice 0,
        // that is the source's PNG.
        EXPECT_TRUE(output.ends_with(choice.extension)) << output;
        EXPECT_EQ(platform::fileFormat(output), choice.written) << choice.field;
    }
}
