// What pixavo-convert keeps of a photo besides its pixels, read back by an independent reader
// (exiftool), and how it writes JPEGs.
#include "platform/image_io.h"
#include "tests/support/colour_profiles.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/wait.h>

using namespace pixavo;
using platform::RawFormat;
using platform::Rgba8;

namespace {

// The same single-quote wrapping as for any shell word: each ' becomes '\'' so paths with spaces
// or quotes pass through unchanged.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Output of a shell command; the exit status in `status`.
std::string shell(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    // A command ended by a signal reports -1 instead of an exit code. When popen fails the
    // function returns "" and leaves status at the caller's value.
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// Every option at its default (format Original, no resize, no watermark).
constexpr const char* kDefaultSettings =
    "0|*|_|*|0|*|_|*|16777215|*|_|*|0|*|_|*|0|*|_|*|0|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|_|*|1|*|_|*|25|*|_|*|0|*|_|*|";

int convert(const std::string& settingsFile, const std::vector<std::string>& args, std::string* output = nullptr)
{
    std::string command = quote(PIXAVO_CONVERT_EXE) + " -q --settings " + quote(settingsFile);
    // Each argument is quoted on its own, so a path with spaces stays one word.
    for (const auto& a : args) command += " " + quote(a);
    int status = -1;
    // Standard error is merged into the captured text, so a failing run's messages can reach the
    // assertion output.
    const std::string out = shell(command + " 2>&1", &status);
    if (output) *output = out;
    return status;
}

// With -S exiftool prints tag names without their group, so XMP-dc:Creator and IPTC:Keywords come
// back as Creator and Keywords, which is how the tests look them up.
const std::vector<std::string> kTags = {"Make", "Model", "DateTimeOriginal", "GPSLatitude", "GPSLongitude",
                                        "Orientation", "ExifImageWidth", "ExifImageHeight", "XMP-dc:Creator",
                                        "IPTC:Keywords", "ThumbnailImage"};

// The tags exiftool finds in a file, numeric values as numbers.
std::map<std::string, std::string> readTags(const std::string& path)
{
    // -n prints values as numbers (Orientation 6, not its description), and -S gives one "Name:
    // value" line for each tag found.
    std::string command = "exiftool -n -S";
    for (const auto& t : kTags) command += " -" + t;
    std::istringstream lines(shell(command + " " + quote(path)));
    std::map<std::string, std::string> tags;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(": ");
        // Lines without ": " are ignored, a tag reported twice keeps its last value, and absent
        // tags are simply missing from the map.
        if (colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return tags;
}

// -b writes the raw profile bytes, so the result can be compared byte for byte with the profile
// file. A file without a profile gives "".
std::string readProfile(const std::string& path) { return shell("exiftool -b -ICC_Profile " + quote(path)); }

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

class MetadataCommand : public testing::Test {
protected:
    void SetUp() override
    {
        int status = -1;
        shell("exiftool -ver", &status);
        // Unlike zsh in the documents tests, a missing exiftool fails the test, because every
        // check reads the outputs back through it.
        ASSERT_EQ(status, 0) << "exiftool (libimage-exiftool-perl) is needed to read the outputs back";
        settings = in.file("settings.cfg");
        test::writeBytes(settings, kDefaultSettings);
        const std::vector<std::uint8_t> icc = test::adobeRgbProfile();
        // The profile is kept both as a string, for byte comparison with readProfile, and as a
        // file that exiftool can embed.
        profile.assign(icc.begin(), icc.end());
        profilePath = in.file("adobe.icc");
        test::writeBytes(profilePath, profile);
    }

    // A 40 × 24 photo stored turned (Orientation 6, so 24 × 40 upright) with the fields a camera
    // and a photo manager write, an EXIF thumbnail and the Adobe RGB profile.
    std::string cameraPhoto()
    {
        const std::string path = in.file("photo.jpg");
        // The pixels are 40 wide and 24 high, the stored layout that Orientation 6 turns upright.
        auto s = test::solidSurface(40, 24, false, {200, 60, 40, 255});
        EXPECT_TRUE(platform::savePicture(s.get(), RawFormat::Jpeg, path));
        const std::string thumb = in.file("thumb.jpg");
        auto t = test::solidSurface(8, 5, false, {0, 0, 0, 255});
        EXPECT_TRUE(platform::savePicture(t.get(), RawFormat::Jpeg, thumb));
        int status = -1;
        // -Orientation#=6 sets the raw number instead of a description, and '<=' takes a tag's
        // value from a file, here the thumbnail JPEG and the profile.
        const std::string out = shell("exiftool -q -overwrite_original -Make=Cam -Model=X1 "
                                      "'-DateTimeOriginal=2024:05:06 07:08:09' -GPSLatitude=48.5 -GPSLatitudeRef=N "
                                      "-GPSLongitude=2.25 -GPSLongitudeRef=E -Orientation#=6 -ExifImageWidth=40 "
                                      "-ExifImageHeight=24 -XMP-dc:Creator=Jane -IPTC:Keywords=holiday "
                                      "'-ThumbnailImage<=" + thumb + "' '-ICC_Profile<=" + profilePath + "' " +
                                          quote(path) + " 2>&1",
                                      &status);
        EXPECT_EQ(status, 0) << out;
        return path;
    }

    test::ScratchDir in, out;
    std::string settings, profile, profilePath;
};

}  // namespace

TEST_F(MetadataCommand, PhotoFieldsAndProfileKeptInJpegPngTiffAndStrippedOnRequest)
{
    const std::string photo = cameraPhoto();
    const auto source = readTags(photo);
    // The source must carry the rotation, the thumbnail and the profile, or the checks on the
    // outputs would prove nothing.
    ASSERT_EQ(source.at("Orientation"), "6");
    ASSERT_EQ(source.count("ThumbnailImage"), 1u);
    ASSERT_EQ(readProfile(photo), profile);

    for (const std::string format : {"jpg", "png", "tif"}) {
        SCOPED_TRACE(format);
        // At 50 percent with the aspect kept, the upright 24 × 40 picture becomes 12 × 20, which
        // shows the rotation is applied before the resize.
        ASSERT_EQ(convert(settings, {"-f", format, "--resize", "percent", "--width", "50", "--keep-aspect", "-o",
                                     out.file("kept"), photo}),
                  0);
        const std::string output = out.file("kept/photo." + format);
        platform::Picture picture;
        ASSERT_EQ(platform::loadPicture(output, {}, picture), platform::CodecStatus::Ok);
        EXPECT_EQ(picture.width, 12);  // upright 24 × 40, halved
        EXPECT_EQ(picture.height, 20);

        const auto tags = readTags(output);
        // Checking count first turns a missing tag into an empty string that the failure message
        // shows, instead of an exception from at.
        EXPECT_EQ(tags.count("Make") ? tags.at("Make") : "", "Cam");
        EXPECT_EQ(tags.count("Model") ? tags.at("Model") : "", "X1");
        EXPECT_EQ(tags.count("DateTimeOriginal") ? tags.at("DateTimeOriginal") : "", "2024:05:06 07:08:09");
        EXPECT_EQ(tags.count("GPSLatitude") ? tags.at("GPSLatitude") : "", "48.5");
        EXPECT_EQ(tags.count("GPSLongitude") ? tags.at("GPSLongitude") : "", "2.25");
        // The pixels are now upright, so Orientation must read 1, and the EXIF size fields must
        // match the new 12 × 20.
        EXPECT_EQ(tags.count("Orientation") ? tags.at("Orientation") : "", "1");
        EXPECT_EQ(tags.count("ExifImageWidth") ? tags.at("ExifImageWidth") : "", "12");
        EXPECT_EQ(tags.count("ExifImageHeight") ? tags.at("ExifImageHeight") : "", "20");
        EXPECT_EQ(tags.count("Creator") ? tags.at("Creator") : "", "Jane");
        EXPECT_EQ(tags.count("Keywords") ? tags.at("Keywords") : "", "holiday");
        EXPECT_EQ(tags.count("ThumbnailImage"), 0u);  // stale once the picture changed
        EXPECT_EQ(readProfile(output), profile);

        ASSERT_EQ(convert(settings, {"--strip-metadata", "-f", format, "-o", out.file("stripped"), photo}), 0);
        const std::string stripped = out.file("stripped/photo." + format);
        ASSERT_EQ(platform::loadPicture(stripped, {}, picture), platform::CodecStatus::Ok);
        // A width of 24 shows that stripping still applies the rotation before it drops the
        // orientation tag.
        EXPECT_EQ(picture.width, 24);
        const auto none = readTags(stripped);
        for (const std::string tag : {"Make", "Model", "DateTimeOriginal", "GPSLatitude", "Creator", "Keywords"})
            EXPECT_EQ(none.count(tag), 0u) << tag;
        // A TIFF states its orientation as part of its layout; nothing else may remain.
        if (none.count("Orientation")) {
            EXPECT_EQ(none.at("Orientation"), "1");
        }
        EXPECT_EQ(readProfile(stripped), "");
    }
}

TEST_F(MetadataCommand, AdobeRgbColoursBecomeSrgbWhereTheProfileIsNotKept)
{
    // A saturated patch whose Adobe RGB numbers are far from its sRGB ones.
    const Rgba8 patch{60, 200, 70, 255};
    // The expected sRGB colour comes from converting the patch through the profile. The assertion
    // needs it more than 10 away from the raw numbers, or a skipped conversion would go unnoticed.
    const Rgba8 srgb = test::profileToSrgb({profile.begin(), profile.end()}, patch);
    ASSERT_FALSE(test::near(srgb, patch, 10)) << srgb;
    const std::string source = in.file("adobe.png");
    auto s = test::solidSurface(16, 16, false, patch);
    ASSERT_TRUE(platform::savePicture(s.get(), RawFormat::Png, source));
    int status = -1;
    // The profile is attached after the PNG is written, so the stored numbers are the patch's
    // Adobe RGB values.
    shell("exiftool -q -overwrite_original '-ICC_Profile<=" + profilePath + "' " + quote(source), &status);
    ASSERT_EQ(status, 0);

    struct Case {
        std::string format;
        bool strip;
        Rgba8 expected;
        bool profileKept;
    };
    // BMP and GIF carry no profile here, so their pixels must already be converted. PNG and TIFF
    // keep the profile and leave the numbers untouched, and a stripped PNG must be converted as
    // well.
    const Case cases[] = {
        {"bmp", false, srgb, false},
        {"gif", false, srgb, false},
        {"png", false, patch, true},  // the profile travels with the numbers unchanged
        {"tif", false, patch, true},
        {"png", true, srgb, false},   // stripped of its profile, the picture still looks the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + (c.strip ? " stripped" : ""));
        // A fresh folder for each case keeps the two png cases from reading each other's output.
        test::ScratchDir folder;
        std::vector<std::string> args = {"-f", c.format, "-o", folder.path(), source};
        if (c.strip) args.insert(args.begin(), "--strip-metadata");
        ASSERT_EQ(convert(settings, args), 0);
        const std::string output = folder.file("adobe." + c.format);
        platform::Picture picture;
        ASSERT_EQ(platform::loadPicture(output, {}, picture), platform::CodecStatus::Ok);
        // This is the centre pixel of the 16 × 16 patch, and the tolerance of 2 allows for
        // rounding in the conversion.
        const Rgba8 got = test::pixelAt(picture.surface.get(), 8, 8);
        EXPECT_TRUE(test::near(got, c.expected, 2)) << got << " expected " << c.expected;
        EXPECT_EQ(readProfile(output) == profile, c.profileKept);
    }
}

namespace {

// Values read straight from a JPEG's own headers, so the test checks what the encoder wrote rather
// than what a decoder reports.
struct JpegTables {
    int lumaSampling = 0;  // horizontal factor × 10 + vertical factor of the first component
    int firstLumaQuantiser = 0;
};

// The first component's sampling factors and the DC entry of the first quantisation table.
JpegTables jpegTables(const std::string& bytes)
{
    JpegTables t;
    // Out-of-range indexes read as 0, so a truncated file ends the walk instead of reading past
    // the string.
    auto byte = [&](std::size_t i) { return i < bytes.size() ? int(std::uint8_t(bytes[i])) : 0; };
    // The walk starts after the two-byte start-of-image marker and follows the segment lengths. It
    // stops at a byte that is not 0xFF, at the end of the data, or at the start of scan.
    for (std::size_t i = 2; i + 4 <= bytes.size() && byte(i) == 0xFF;) {
        const int marker = byte(i + 1);
        // The big-endian length counts its own two bytes but not the marker, hence the step of 2 +
        // length.
        const std::size_t length = std::size_t(byte(i + 2) << 8 | byte(i + 3));
        // In a DQT segment the byte after the length holds precision and table number, so 0 means
        // an 8-bit table 0, whose first entry is the DC quantiser.
        if (marker == 0xDB && byte(i + 4) == 0) t.firstLumaQuantiser = byte(i + 5);  // 8-bit table 0
        // In an SOF0 segment the first component's sampling byte follows precision, height, width,
        // component count and component id. Its two nibbles are the horizontal and vertical
        // factors, so 2 and 2 give 22.
        if (marker == 0xC0) t.lumaSampling = (byte(i + 11) >> 4) * 10 + (byte(i + 11) & 15);
        // Entropy-coded data follows the scan header, so the walk ends there.
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return t;
}

}  // namespace

TEST_F(MetadataCommand, JpegQualityAndSubsamplingAsAsked)
{
    const std::string source = in.file("q.png");
    auto s = test::solidSurface(32, 32, false, {90, 120, 200, 255});
    ASSERT_TRUE(platform::savePicture(s.get(), RawFormat::Png, source));
    struct Case {
        std::vector<std::string> args;
        int lumaSampling;
        int quantiser;  // libjpeg's table scaled: 16 × (5000 / q or 200 − 2q) / 100
    };
    // Working through the formula with a DC base of 16: quality 75 gives 16 × 50 / 100 = 8, 95
    // gives 16 × 10 / 100 = 1.6 rounded to 2, 20 gives 16 × 250 / 100 = 40, and 100 gives 0, which
    // libjpeg raises to its minimum of 1. Sampling values 22, 11 and 21 stand for 4:2:0, 4:4:4 and
    // 4:2:2.
    const Case cases[] = {
        {{}, 22, 8},  // 75, 4:2:0 as ever
        {{"--quality", "95", "--subsampling", "444"}, 11, 2},
        {{"--quality=20", "--subsampling=422"}, 21, 40},
        {{"--quality", "100"}, 22, 1},
    };
    for (const Case& c : cases) {
        test::ScratchDir folder;
        std::vector<std::string> args = c.args;
        // The format, output folder and source are appended after the case's own options.
        for (const std::string& a : {std::string("-f"), std::string("jpg"), std::string("-o"), folder.path().string(), source})
            args.push_back(a);
        ASSERT_EQ(convert(settings, args), 0);
        const JpegTables t = jpegTables(fileBytes(folder.file("q.jpg")));
        EXPECT_EQ(t.lumaSampling, c.lumaSampling) << testing::PrintToString(c.args);
        EXPECT_EQ(t.firstLumaQuantiser, c.quantiser) << testing::PrintToString(c.args);
    }
}

TEST_F(MetadataCommand, BrokenBlocksAreDroppedAndThePictureConverts)
{
    // A valid JPEG with an EXIF segment, an XMP segment and an ICC segment of nonsense.
    const std::string clean = in.file("clean.jpg");
    auto s = test::solidSurface(20, 10, false, {10, 150, 90, 255});
    ASSERT_TRUE(platform::savePicture(s.get(), RawFormat::Jpeg, clean));
    std::string bytes = fileBytes(clean);
    auto segment = [](int marker, const std::string& payload) {
        const std::size_t n = payload.size() + 2;
        // The length field counts the payload plus its own two bytes and is written big-endian
        // after the marker.
        return std::string{'\xFF', char(marker), char(n >> 8), char(n & 0xFF)} + payload;
    };
    const std::string junk(120, '\x7F');
    // Inserting at offset 2 puts the three segments right after the start-of-image marker, before
    // every segment the encoder wrote. The XMP segment stops partway through its markup.
    bytes.insert(2, segment(0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\xFF\xF0", 16) + junk) +
                        segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><rdf", 44)) +
                        segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + junk));
    const std::string broken = in.file("broken.jpg");
    test::writeBytes(broken, bytes);

    for (const std::string format : {"jpg", "png", "tif", "bmp"}) {
        SCOPED_TRACE(format);
        std::string log;
        // The log is kept so that a failed run shows what the converter printed.
        ASSERT_EQ(convert(settings, {"-f", format, "-o", out.path(), broken}, &log), 0) << log;
        const std::string output = out.file("broken." + format);
        platform::Picture picture;
        ASSERT_EQ(platform::loadPicture(output, {}, picture), platform::CodecStatus::Ok);
        EXPECT_EQ(picture.width, 20);
        // The centre pixel must keep its colour within 6, a margin for JPEG loss. The empty
        // profile check shows the broken ICC segment was not carried into the output.
        EXPECT_TRUE(test::near(test::pixelAt(picture.surface.get(), 10, 5), {10, 150, 90, 255}, 6));
        EXPECT_EQ(readProfile(output), "");
    }
}
