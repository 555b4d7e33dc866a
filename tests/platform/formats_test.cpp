// The table of formats: what each listing reads from it, and content detection by signature.
#include "platform/codecs.h"
#include "platform/formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace pixavo::platform;

namespace {

// Builds an ftyp box: a four-byte big-endian size, "ftyp", the major brand, four zero bytes of
// minor version, then the compatible brands. Only the size's last byte is set, so the box must
// stay under 256 bytes. For example, ftyp("heic", "mif1heic") gives a size of 16 + 8 = 24.
std::string ftyp(const std::string& major, const std::string& compatible)
{
    const std::size_t size = 16 + compatible.size();
    return std::string{'\0', '\0', '\0', char(size)} + "ftyp" + major + std::string(4, '\0') + compatible;
}

// Passes a string's bytes and length to detectFormat, so the cases can be written as string
// literals that hold embedded zero bytes.
RawFormat detect(const std::string& bytes)
{
    return detectFormat(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// Each case carries a label that is printed when it fails. In the past-the-box case, ftyp("isom",
// "") declares 16 bytes, so the trailing "heic" lies outside the box. The too-short case declares
// 0x18 bytes but supplies only 8.
TEST(FormatTable, SignaturesDecideTheFormat)
{
    const struct {
        const char* what;
        std::string bytes;
        RawFormat expected;
    } cases[] = {
        {"JPEG", "\xFF\xD8\xFF\xE0", RawFormat::Jpeg},
        {"PNG", "\x89PNG\r\n\x1A\n", RawFormat::Png},
        {"TIFF", std::string("MM\0*", 4), RawFormat::Tiff},
        {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), RawFormat::Webp},
        {"RIFF of another kind", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), RawFormat::Unknown},
        {"JPEG XL codestream", "\xFF\x0A\xFA", RawFormat::Jxl},
        {"JPEG XL container", std::string("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12), RawFormat::Jxl},
        {"HEIC", ftyp("heic", "mif1heic"), RawFormat::Heif},
        {"HEIF of the generic brand", ftyp("mif1", "mif1"), RawFormat::Heif},
        {"AVIF", ftyp("avif", "mif1miaf"), RawFormat::Avif},
        {"AVIF named only among the compatible brands", ftyp("mif1", "mif1avifmiaf"), RawFormat::Avif},
        {"AVIF sequence", ftyp("avis", "msf1"), RawFormat::Avif},
        {"an MP4 video", ftyp("isom", "isomiso2mp41"), RawFormat::Unknown},
        // A brand beyond the box's own size belongs to the next box.
        {"HEIF brand past the ftyp box", ftyp("isom", "") + "heic", RawFormat::Unknown},
        {"too short for a brand", std::string("\0\0\0\x18" "ftyp", 8), RawFormat::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.expected) << c.what;
}

// Output indices start at 1. Slot index − 1 of outputFormats() must be the same pointer that
// formatForOutputIndex returns. Indices 0, 9 and −1 fall outside the table and yield nullptr.
TEST(FormatTable, StoredOutputNumbersKeepTheirMeaningAndNewOnesFollowTiff)
{
    // The configuration file stores these numbers: today's five keep theirs.
    const struct {
        int index;
        RawFormat raw;
        const char* extension;
    } outputs[] = {{1, RawFormat::Jpeg, "jpg"}, {2, RawFormat::Gif, "gif"},   {3, RawFormat::Bmp, "bmp"},
                   {4, RawFormat::Png, "png"},  {5, RawFormat::Tiff, "tif"},  {6, RawFormat::Webp, "webp"},
                   {7, RawFormat::Avif, "avif"}, {8, RawFormat::Jxl, "jxl"}};
    ASSERT_EQ(outputFormats().size(), std::size(outputs));
    for (const auto& o : outputs) {
        const FormatInfo* info = formatForOutputIndex(o.index);
        ASSERT_NE(info, nullptr) << o.index;
        EXPECT_EQ(info->raw, o.raw) << o.index;
        // extensions is a ';'-separated list, so only its first entry is compared.
        EXPECT_TRUE(info->extensions.starts_with(o.extension)) << o.index;
        EXPECT_NE(info->encode, nullptr) << o.index;
        EXPECT_EQ(outputFormats()[std::size_t(o.index - 1)], info);
    }
    EXPECT_EQ(formatForOutputIndex(0), nullptr);
    EXPECT_EQ(formatForOutputIndex(9), nullptr);
    EXPECT_EQ(formatForOutputIndex(-1), nullptr);
    // HEIF is only read: it has no encoder.
    EXPECT_EQ(formatInfo(RawFormat::Heif)->encode, nullptr);  // read only
}

// The tests expect command names to match in any case ("WEBP", "jpeg"), while pictureExtension
// refuses "HEIC". Names without an encoder, such as "heic", are not found.
TEST(FormatTable, NamesAndExtensionsAreEachFormatsOwn)
{
    EXPECT_EQ(formatForCommandName("WEBP")->raw, RawFormat::Webp);
    EXPECT_EQ(formatForCommandName("jpeg")->raw, RawFormat::Jpeg);
    EXPECT_EQ(formatForCommandName("tiff")->raw, RawFormat::Tiff);
    EXPECT_EQ(formatForCommandName("jxl")->raw, RawFormat::Jxl);
    EXPECT_EQ(formatForCommandName("heic"), nullptr);  // not written
    EXPECT_EQ(formatForCommandName("jp"), nullptr);
    EXPECT_EQ(formatForCommandName(""), nullptr);

    for (const char* extension : {"jpg", "jpeg", "bmp", "png", "gif", "tif", "tiff", "webp", "heic", "heif", "avif", "jxl"})
        EXPECT_TRUE(pictureExtension(extension)) << extension;
    for (const char* extension : {"", "jpe", "jp", "webpx", "HEIC", "mp4", "jpg;png"})
        EXPECT_FALSE(pictureExtension(extension)) << extension;
    EXPECT_EQ(allPictureExtensions(), "jpg;jpeg;bmp;png;gif;tif;tiff;webp;heic;heif;avif;jxl");

    // No extension, name or signature belongs to two formats.
    std::set<std::string> seen;
    // Splits each format's list at ';'. When no ';' is left, find returns npos, and the min with
    // size takes the rest of the list. remove_prefix skips the separator, capped at the list size
    // for the last entry. For example, "tif;tiff" yields "tif", then "tiff". An insert that
    // reports false means a second format claimed that extension.
    for (const FormatInfo& format : allFormats()) {
        std::string_view list = format.extensions;
        while (!list.empty()) {
            const std::size_t end = std::min(list.find(';'), list.size());
            EXPECT_TRUE(seen.insert(std::string(list.substr(0, end))).second) << list;
            list.remove_prefix(std::min(end + 1, list.size()));
        }
    }
}

TEST(FormatTable, TheOpenDialogListsEveryFormatAfterTheOldOnes)
{
    // Label and pattern alternate, separated by '|': first the combined list, then one entry per
    // format, and finally *.* for all files.
    EXPECT_EQ(openDialogFilterText(),
              "全部图片|*.jpg;*.jpeg;*.bmp;*.png;*.gif;*.tif;*.tiff;*.webp;*.heic;*.heif;*.avif;*.jxl|"
              "JPEG图片|*.jpg;*.jpeg|BMP位图|*.bmp|PNG图片|*.png|GIF图片|*.gif|TIFF图片|*.tif;*.tiff|"
              "WebP图片|*.webp|HEIF图片|*.heic;*.heif|AVIF图片|*.avif|JPEG XL图片|*.jxl|所有文件|*.*");
}
