// Pictures whose headers declare more than the program allocates (platform::sizeAllowed) fail at
// once, in each format, without the memory the declared size would take. Each decode runs in a
// child process whose peak memory is measured.
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <optional>

using namespace pixavo;
using namespace std::chrono_literals;
using platform::CodecStatus;

namespace {

void put16le(std::string& s, std::uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void put32le(std::string& s, std::uint32_t v) { put16le(s, v & 0xFFFF), put16le(s, v >> 16); }
void put32be(std::string& s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
}

std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string pngChunk(const std::string& type, const std::string& data)
{
    std::string chunk;
    put32be(chunk, std::uint32_t(data.size()));
    chunk += type + data;
    put32be(chunk, crc32(type + data));
    return chunk;
}

// A complete PNG of the declared size whose one IDAT holds a few zero bytes.
std::string png(std::uint32_t width, std::uint32_t height)
{
    std::string ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", std::string("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9)) + pngChunk("IEND", "");
}

// A BMP with a 40-byte header and 64 bytes of pixel data (24-bit, or 8-bit RLE).
std::string bmp(std::int32_t width, std::int32_t height, bool rle = false)
{
    const std::uint32_t palette = rle ? 256 * 4 : 0;
    const std::uint32_t offset = 14 + 40 + palette;
    std::string s = "BM";
    put32le(s, offset + 64);
    put32le(s, 0);
    put32le(s, offset);
    put32le(s, 40);
    put32le(s, std::uint32_t(width));
    put32le(s, std::uint32_t(height));
    put16le(s, 1);
    put16le(s, rle ? 8 : 24);
    put32le(s, rle ? 1 : 0);
    for (int i = 0; i < 5; ++i) put32le(s, 0);
    s += std::string(palette, '\x40');
    s += rle ? std::string("\x05\x01\x00\x00", 4) + std::string(60, '\0') : std::string(64, '\x7F');
    return s;
}

// A GIF with a logical screen and one frame of the given sizes and a little LZW data.
std::string gif(std::uint32_t screenWidth, std::uint32_t screenHeight, std::uint32_t frameWidth,
                std::uint32_t frameHeight)
{
    std::string s = "GIF89a";
    put16le(s, screenWidth);
    put16le(s, screenHeight);
    s += std::string("\x80\x00\x00", 3);  // global table of 2 colours
    s += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    s += ',';
    put16le(s, 0);
    put16le(s, 0);
    put16le(s, frameWidth);
    put16le(s, frameHeight);
    s += '\0';
    s += std::string("\x02\x02\x44\x01\x00", 5);
    s += ';';
    return s;
}

// A little-endian TIFF, 8-bit grey, one strip stored with `compression`.
std::string tiff(std::uint32_t width, std::uint32_t height, std::uint32_t compression = 1,
                 const std::string& strip = std::string(16, '\x55'))
{
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},  {259, 3, compression},  {262, 3, 1},
                             {273, 4, 200},   {277, 3, 1},      {278, 4, height}, {279, 4, std::uint32_t(strip.size())}};
    std::string s("II*\0", 4);
    put32le(s, 8);
    put16le(s, std::uint16_t(std::size(entries)));
    for (const Entry& e : entries) {
        put16le(s, e.tag);
        put16le(s, e.type);
        put32le(s, 1);
        put32le(s, e.value);
    }
    put32le(s, 0);
    s.resize(200, '\0');
    return s + strip;
}

// A real baseline JPEG of our own encoder with the frame size patched, cut short after the scan
// header; `progressive` turns its frame marker into SOF2.
std::string jpeg(std::uint16_t width, std::uint16_t height, bool progressive = false)
{
    test::ScratchDir dir;
    auto canvas = test::solidSurface(16, 16, false, {200, 10, 10, 255});
    EXPECT_TRUE(platform::savePicture(canvas.get(), platform::RawFormat::Jpeg, dir.file("small.jpg")));
    std::string s;
    if (auto bytes = platform::readWholeFile(dir.file("small.jpg"))) s.assign(bytes->begin(), bytes->end());
    for (std::size_t i = 2; i + 9 < s.size();) {
        const auto marker = std::uint8_t(s[i + 1]);
        const std::size_t length = (std::uint8_t(s[i + 2]) << 8) | std::uint8_t(s[i + 3]);
        if (marker == 0xC0) {
            if (progressive) s[i + 1] = char(0xC2);
            s[i + 5] = char(height >> 8), s[i + 6] = char(height & 0xFF);
            s[i + 7] = char(width >> 8), s[i + 8] = char(width & 0xFF);
        }
        if (marker == 0xDA) return s.substr(0, i + 2 + length + 64);
        i += 2 + length;
    }
    ADD_FAILURE() << "no scan in our own JPEG";
    return s;
}

struct Enormous {
    const char* what;
    std::string bytes;
};

std::string fixture(const std::string& name)
{
    const auto bytes = platform::readWholeFile(test::sourcePath("tests/fixtures/" + name));
    EXPECT_TRUE(bytes) << name;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<Enormous> enormousPictures()
{
    return {
        {"PNG 100000 x 100000", png(100000, 100000)},
        {"PNG 40000 x 16 (side beyond cairo's)", png(40000, 16)},
        {"PNG 20000 x 20000 (400 megapixels)", png(20000, 20000)},
        {"PNG 2^31-1 x 2^31-1", png(0x7FFFFFFF, 0x7FFFFFFF)},
        {"BMP 100000 x 100000", bmp(100000, 100000)},
        {"BMP 20000 x -20000 (top-down)", bmp(20000, -20000)},
        {"BMP RLE8 100000 x 100000", bmp(100000, 100000, true)},
        {"BMP 16 x 2^31-1", bmp(16, 0x7FFFFFFF)},
        {"GIF 65535 x 65535", gif(65535, 65535, 65535, 65535)},
        {"GIF no screen, frame 65535 x 65535", gif(0, 0, 65535, 65535)},
        {"GIF 100 x 100 screen, frame 65535 x 65535", gif(100, 100, 65535, 65535)},
        {"GIF 20000 x 20000", gif(20000, 20000, 20000, 20000)},
        {"TIFF 100000 x 100000", tiff(100000, 100000)},
        {"TIFF 40000 x 1", tiff(40000, 1)},
        {"TIFF 20000 x 20000", tiff(20000, 20000)},
        {"JPEG 65500 x 65500", jpeg(65500, 65500)},
        {"JPEG 40000 x 8 (side)", jpeg(40000, 8)},
        {"JPEG progressive 30000 x 30000", jpeg(30000, 30000, true)},
        // Found by fuzzing: libwebp's animation decoder allocated the canvas (3 GB, untouched, so
        // not seen here; the fuzzing run's allocation limit sees it) before the size was checked.
        {"WebP animation, canvas 16129 x 48432", fixture("regressions/webp-animation-16129x48432-canvas.webp")},
    };
}

// Files of a few hundred bytes declaring sizes within the limit, found by fuzzing or made alike:
// their data cannot hold the picture at their format's best ratio.
std::vector<Enormous> nearlyEmptyPictures()
{
    const std::string gifEndingAtOnce = gif(15106, 15163, 15106, 15163);
    const std::string heic = fixture("modern/flat-2560x2048.heic");
    const std::string jxl = fixture("modern/flat-2560x2048-container.jxl");
    const std::string lossless = fixture("modern/flat-2560x2048-lossless.jxl");
    return {
        // Real files of large flat pictures, cut in their coded data.
        {"HEIC 2560 x 2048, cut in its data", heic.substr(0, heic.size() - 200)},
        {"JPEG XL container 2560 x 2048, cut in its codestream", jxl.substr(0, jxl.size() - 100)},
        // A bare codestream tells its length only in its frame's table of contents; libjxl would
        // allocate the lossless frame whole (60 MB here) at its first section.
        {"JPEG XL codestream 2560 x 2048 lossless, cut in half", lossless.substr(0, lossless.size() / 2)},
        {"JPEG XL codestream 2560 x 2048 lossless, cut by a byte", lossless.substr(0, lossless.size() - 1)},
        {"JPEG XL codestream 2560 x 2048 lossless, cut in its table of contents", lossless.substr(0, 40)},
        {"GIF 15106 x 15163, its image ending at once", gifEndingAtOnce},
        {"GIF 15106 x 15163, cut in its image", gifEndingAtOnce.substr(0, gifEndingAtOnce.size() - 2)},
        {"JPEG 10752 x 18761, cut in its scan", jpeg(10752, 18761)},
        {"TIFF LZW 16000 x 16000", tiff(16000, 16000, 5)},
        {"TIFF Deflate 16000 x 16000", tiff(16000, 16000, 8)},
        {"TIFF PackBits 16000 x 16000", tiff(16000, 16000, 32773)},
        // The start of an xz stream of zeros: libtiff decodes it into the whole strip.
        {"TIFF LZMA 16000 x 16000", tiff(16000, 16000, 34925, std::string("\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x46"
                                                                    "\x02\x00\x21\x01\x16\x00\x00\x00\x74\x2F\xE5\xA3"
                                                                    "\xFF\xFF\x11\x01\x6C\x5D\x00\x00\x6F\xFD\xFF\xFF"
                                                                    "\xA3\xB7\xFF\x47\x3E\x48\x15\x72\x39\x61\x51\xB8", 48))},
    };
}

// Decodes each picture in a child process: it must fail with `expected` in little memory (and
// within `maxSeconds`, when given).
void expectCheapFailures(const std::vector<Enormous>& pictures, CodecStatus expected,
                         std::optional<double> maxSeconds = std::nullopt)
{
    const long baseline = test::baselineRssKb();
    for (const Enormous& picture : pictures) {
        const test::ChildResult result = test::runInChild(
            [&] {
                platform::Picture out;
                const CodecStatus status = platform::decodePicture(
                    reinterpret_cast<const std::uint8_t*>(picture.bytes.data()), picture.bytes.size(), {}, out);
                return status == expected && !out.surface ? 0 : 10 + int(status);
            },
            30s);
        const long grownKb = result.peakRssKb - baseline;
        EXPECT_TRUE(result.exited) << picture.what << ": signal " << result.signal;
        EXPECT_EQ(result.exitCode, 0) << picture.what << ": status " << result.exitCode - 10 << " instead of "
                                      << int(expected);
        EXPECT_LT(grownKb, 16 * 1024) << picture.what;
        if (maxSeconds) {
            EXPECT_LT(result.seconds, *maxSeconds) << picture.what;
        }
        std::cout << "[ peak     ] " << picture.what << " (" << picture.bytes.size() << " bytes): +" << grownKb
                  << " KiB over " << baseline << " KiB, " << int(result.seconds * 1000) << " ms\n";
    }
}

// The measure itself: a real 4096 x 4096 picture takes its 64 MiB. It is made in a child too, as
// memory freed here may stay resident and be inherited by every child after.
void expectPeakMemoryMeasured()
{
    test::ScratchDir dir;
    ASSERT_EQ(test::runInChild([&] {
                  auto canvas = test::solidSurface(4096, 4096, true, {1, 2, 3, 200});
                  return platform::savePicture(canvas.get(), platform::RawFormat::Png, dir.file("real.png")) ? 0 : 1;
              }).exitCode,
              0);
    const long baseline = test::baselineRssKb();
    const test::ChildResult real = test::runInChild([&] {
        platform::Picture out;
        return platform::loadPicture(dir.file("real.png"), {}, out) == CodecStatus::Ok ? 0 : 1;
    });
    EXPECT_EQ(real.exitCode, 0);
    EXPECT_GT(real.peakRssKb - baseline, 64 * 1024) << "peak memory is not measured";
}

}  // namespace

TEST(ResourceLimits, TheLargestPictureIsDocumentedAtCairosSideAndOneGibibyte)
{
    EXPECT_EQ(platform::kMaxSide, 32767);
    EXPECT_EQ(platform::kMaxPixels, std::int64_t{1} << 28);
    EXPECT_TRUE(platform::sizeAllowed(16384, 16384));
    EXPECT_TRUE(platform::sizeAllowed(32767, 8192));
    EXPECT_FALSE(platform::sizeAllowed(16384, 16385));
    EXPECT_FALSE(platform::sizeAllowed(32768, 1));
    EXPECT_FALSE(platform::sizeAllowed(1, 32768));
    EXPECT_FALSE(platform::sizeAllowed(0, 1));
    EXPECT_FALSE(platform::sizeAllowed(std::int64_t{1} << 40, std::int64_t{1} << 40));  // no product overflow
    EXPECT_EQ(platform::createSurface(32768, 1, false), nullptr);
}

TEST(ResourceLimits, EnormousDeclaredSizesFailQuicklyInLittleMemory)
{
    expectPeakMemoryMeasured();
    expectCheapFailures(enormousPictures(), CodecStatus::TooLarge, 2.0);
}

TEST(ResourceLimits, NearlyEmptyFilesOfLargeAllowedSizesFailInLittleMemory)
{
    expectPeakMemoryMeasured();
    expectCheapFailures(nearlyEmptyPictures(), CodecStatus::Corrupt);
}
