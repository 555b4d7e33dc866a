// Hostile metadata blocks inside otherwise valid pictures. The input is cut into an EXIF block, an
// XMP packet, an ICC profile and IPTC data, which are put into a small valid JPEG, PNG or TIFF the
// way each format stores them. Checked: the picture still decodes, whatever the blocks hold; the
// blocks kept for an output are written into a new file of the same format, which decodes again
// and carries the profile byte for byte; applying the profile to the pixels never fails them.
//
// Input: one selector byte (the container: 0 JPEG, 1 PNG, 2 TIFF), then three blocks each preceded
// by a 16-bit big-endian length (EXIF, XMP, ICC; a length beyond the input takes what is left), the
// rest is IPTC.
#include "tests/fuzz/fuzz_check.h"
#include "platform/codecs.h"
#include "platform/colour_profile.h"
#include "platform/image_io.h"
#include "platform/metadata.h"

#include <tiffio.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

using namespace pixavo::platform;
using pixavo::fuzz::check;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Blocks {
    Bytes exif, xmp, icc, iptc;
};

Blocks split(const std::uint8_t* data, std::size_t size)
{
    Blocks b;
    std::size_t i = 0;
    auto take = [&](Bytes& out) {
        std::size_t n = 0;
        if (i + 2 <= size) n = std::size_t(data[i]) << 8 | data[i + 1];
        i = std::min(size, i + 2);
        n = std::min(n, size - i);
        out.assign(data + i, data + i + n);
        i += n;
    };
    take(b.exif);
    take(b.xmp);
    take(b.icc);
    b.iptc.assign(data + i, data + size);
    return b;
}

// A file written into memory through a stdio stream (the encoders' interface).
Bytes encodeWith(CodecStatus (*encode)(cairo_surface_t*, std::FILE*), cairo_surface_t* canvas)
{
    Bytes bytes;
    std::FILE* file = std::tmpfile();
    if (!file) return bytes;
    if (encode(canvas, file) == CodecStatus::Ok && std::fseek(file, 0, SEEK_END) == 0) {
        bytes.resize(std::size_t(std::ftell(file)));
        std::rewind(file);
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    }
    std::fclose(file);
    return bytes;
}

CodecStatus jpeg(cairo_surface_t* c, std::FILE* f) { return encodeJpeg(c, f); }
CodecStatus png(cairo_surface_t* c, std::FILE* f) { return encodePng(c, f); }

SurfacePtr basePicture()
{
    SurfacePtr s = createSurface(6, 4, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) surfaceRow(s.get(), y)[x] = 0xFF000000u | std::uint32_t(x * 40 << 16 | y * 60 << 8 | 90);
    cairo_surface_mark_dirty(s.get());
    return s;
}

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void jpegSegment(Bytes& out, int marker, const Bytes& payload)
{
    const std::size_t n = std::min<std::size_t>(payload.size(), 65533);
    out.push_back(0xFF);
    out.push_back(std::uint8_t(marker));
    out.push_back(std::uint8_t((n + 2) >> 8));
    out.push_back(std::uint8_t((n + 2) & 0xFF));
    out.insert(out.end(), payload.begin(), payload.begin() + std::ptrdiff_t(n));
}

Bytes jpegWith(const Bytes& base, const Blocks& b)
{
    Bytes out(base.begin(), base.begin() + 2);  // SOI
    Bytes p;
    append(p, std::string("Exif\0\0", 6));
    append(p, b.exif);
    jpegSegment(out, 0xE1, p);
    p.clear();
    append(p, std::string("http://ns.adobe.com/xap/1.0/\0", 29));
    append(p, b.xmp);
    jpegSegment(out, 0xE1, p);
    // The profile in chunks of at most 65519 bytes, numbered from 1.
    const std::size_t chunk = 65519, count = std::max<std::size_t>(1, (b.icc.size() + chunk - 1) / chunk);
    for (std::size_t i = 0; i < count && count < 256; ++i) {
        p.clear();
        append(p, std::string("ICC_PROFILE\0", 12));
        p.push_back(std::uint8_t(i + 1));
        p.push_back(std::uint8_t(count));
        const std::size_t from = i * chunk, to = std::min(b.icc.size(), from + chunk);
        p.insert(p.end(), b.icc.begin() + std::ptrdiff_t(from), b.icc.begin() + std::ptrdiff_t(to));
        jpegSegment(out, 0xE2, p);
    }
    // IPTC inside a Photoshop image resource block.
    p.clear();
    append(p, std::string("Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22));
    const std::size_t n = std::min<std::size_t>(b.iptc.size(), 65000);
    for (int shift : {24, 16, 8, 0}) p.push_back(std::uint8_t(n >> shift));
    p.insert(p.end(), b.iptc.begin(), b.iptc.begin() + std::ptrdiff_t(n));
    if (n % 2) p.push_back(0);
    jpegSegment(out, 0xED, p);
    out.insert(out.end(), base.begin() + 2, base.end());
    return out;
}

void pngChunk(Bytes& out, const char* type, const Bytes& data)
{
    const std::uint32_t n = std::uint32_t(data.size());
    for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(n >> shift));
    const std::size_t start = out.size();
    append(out, std::string(type, 4));
    append(out, data);
    const std::uint32_t crc = std::uint32_t(::crc32(0, out.data() + start, uInt(out.size() - start)));
    for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(crc >> shift));
}

Bytes deflated(const Bytes& data)
{
    uLongf n = compressBound(uLong(data.size()));
    Bytes out(n);
    if (compress(out.data(), &n, data.data(), uLong(data.size())) != Z_OK) return {};
    out.resize(n);
    return out;
}

Bytes hex(const Bytes& data)
{
    static const char digits[] = "0123456789abcdef";
    Bytes out;
    for (std::uint8_t c : data) {
        out.push_back(std::uint8_t(digits[c >> 4]));
        out.push_back(std::uint8_t(digits[c & 15]));
    }
    return out;
}

Bytes pngWith(const Bytes& base, const Blocks& b)
{
    // Signature and IHDR, then the blocks, then the rest of the picture's chunks.
    constexpr std::size_t kHeader = 8 + 25;
    Bytes out(base.begin(), base.begin() + kHeader);
    Bytes p;
    append(p, std::string("Adobe RGB\0\0", 11));
    append(p, deflated(b.icc));
    pngChunk(out, "iCCP", p);
    pngChunk(out, "eXIf", b.exif);
    p.clear();
    append(p, std::string("XML:com.adobe.xmp\0\0\0\0\0", 22));
    append(p, b.xmp);
    pngChunk(out, "iTXt", p);
    // IPTC as the raw profile text other tools write: a name, the length, the bytes in hex.
    p.clear();
    append(p, std::string("Raw profile type iptc\0\0", 23));
    Bytes text;
    append(text, "\niptc\n" + std::to_string(b.iptc.size()) + "\n");
    append(text, hex(b.iptc));
    append(text, std::string("\n"));
    append(p, deflated(text));
    pngChunk(out, "zTXt", p);
    out.insert(out.end(), base.begin() + kHeader, base.end());
    return out;
}

Bytes tiffWith(cairo_surface_t* canvas, const Blocks& b)
{
    // Written by libtiff itself, with the blocks as tags of the picture's directory.
    Bytes out;
    char name[] = "/tmp/pixavo-fuzz-meta-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return out;
    ::unlink(name);
    TIFF* t = TIFFFdOpen(fd, "fuzz.tif", "w");
    if (!t) {
        ::close(fd);
        return out;
    }
    const int w = cairo_image_surface_get_width(canvas), h = cairo_image_surface_get_height(canvas);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    if (!b.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(b.icc.size()), b.icc.data());
    if (!b.xmp.empty()) TIFFSetField(t, TIFFTAG_XMLPACKET, std::uint32_t(b.xmp.size()), b.xmp.data());
    if (b.iptc.size() >= 4)
        TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, std::uint32_t(b.iptc.size() / 4), b.iptc.data());
    // The EXIF block's bytes stand for the camera's text fields of the directory.
    if (!b.exif.empty()) {
        const std::string text(b.exif.begin(), b.exif.end());
        TIFFSetField(t, TIFFTAG_MAKE, text.c_str());
    }
    std::vector<std::uint8_t> row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t px = surfaceRow(canvas, y)[x];
            row[std::size_t(x) * 3] = std::uint8_t(px >> 16);
            row[std::size_t(x) * 3 + 1] = std::uint8_t(px >> 8);
            row[std::size_t(x) * 3 + 2] = std::uint8_t(px);
        }
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    TIFFFlush(t);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0) {
        out.resize(std::size_t(size));
        if (::pread(fd, out.data(), out.size(), 0) != size) out.clear();
    }
    TIFFClose(t);  // closes fd
    return out;
}

void silenceLibtiff()
{
    static bool done = false;
    if (done) return;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return -1;
    silenceLibtiff();
    static const SurfacePtr base = basePicture();
    static const Bytes baseJpeg = encodeWith(jpeg, base.get());
    static const Bytes basePng = encodeWith(png, base.get());
    const Blocks blocks = split(data + 1, size - 1);

    RawFormat format = RawFormat::Jpeg;
    Bytes file;
    switch (data[0] % 3) {
    case 0: file = jpegWith(baseJpeg, blocks); break;
    case 1:
        format = RawFormat::Png;
        file = pngWith(basePng, blocks);
        break;
    default:
        format = RawFormat::Tiff;
        file = tiffWith(base.get(), blocks);
        break;
    }
    if (file.empty()) return 0;

    DecodeOptions options;
    options.readMetadata = true;
    Picture picture;
    // The blocks never cost the picture.
    check(decodePicture(file.data(), file.size(), options, picture) == CodecStatus::Ok);
    // Upright: an EXIF orientation of 5 to 8 turns the stored 6 × 4.
    check((picture.width == 6 && picture.height == 4) || (picture.width == 4 && picture.height == 6));

    const PictureMetadata kept = metadataForOutput(picture.metadata, picture.width, picture.height);
    SurfacePtr copy = createSurface(picture.width, picture.height, false);
    std::memcpy(cairo_image_surface_get_data(copy.get()), cairo_image_surface_get_data(picture.surface.get()),
                std::size_t(cairo_image_surface_get_stride(copy.get())) * std::size_t(picture.height));
    cairo_surface_mark_dirty(copy.get());
    convertToSrgb(copy.get(), picture.metadata.icc);

    // Written into a new file of the format, the kept blocks leave a picture that decodes.
    std::FILE* out = std::tmpfile();
    check(out != nullptr);
    const CodecStatus encoded = format == RawFormat::Jpeg  ? encodeJpeg(copy.get(), out)
                                : format == RawFormat::Png ? encodePng(copy.get(), out)
                                                           : encodeTiff(copy.get(), out);
    check(encoded == CodecStatus::Ok);
    check(embedMetadata(out, format, kept));
    check(std::fseek(out, 0, SEEK_END) == 0);
    Bytes written(std::size_t(std::ftell(out)));
    std::rewind(out);
    check(std::fread(written.data(), 1, written.size(), out) == written.size());
    std::fclose(out);
    Picture again;
    check(decodePicture(written.data(), written.size(), options, again) == CodecStatus::Ok);
    check(again.width == picture.width && again.height == picture.height);
    if (!kept.icc.empty()) check(again.metadata.icc == kept.icc);
    return 0;
}
