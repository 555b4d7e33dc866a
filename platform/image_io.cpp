#include "platform/image_io.h"

#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/metadata.h"

#include <cstring>

#include <unistd.h>

namespace pixavo::platform {

RawFormat detectFormat(const std::uint8_t* data, std::size_t size)
{
    auto starts = [&](const char* magic, std::size_t n) { return size >= n && std::memcmp(data, magic, n) == 0; };
    if (starts("\xFF\xD8\xFF", 3)) return RawFormat::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return RawFormat::Png;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return RawFormat::Gif;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return RawFormat::Tiff;
    if (starts("BM", 2)) return RawFormat::Bmp;
    return RawFormat::Unknown;
}

CodecStatus decodePicture(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out)
{
    out = Picture{};
    CodecStatus status = CodecStatus::Unsupported;
    switch (detectFormat(data, size)) {
    case RawFormat::Bmp: status = decodeBmp(data, size, options, out); break;
    case RawFormat::Jpeg: status = decodeJpeg(data, size, options, out); break;
    case RawFormat::Gif: status = decodeGif(data, size, options, out); break;
    case RawFormat::Png: status = decodePng(data, size, options, out); break;
    case RawFormat::Tiff: status = decodeTiff(data, size, options, out); break;
    case RawFormat::Unknown: break;
    }
    if (status != CodecStatus::Ok) {
        out = Picture{};
    } else if (options.readMetadata && out.metadata.empty()) {
        out.metadata = readMetadata(data, size);
    }
    return status;
}

namespace {

// The format of an open file's content, from its first bytes, read without moving its offset.
RawFormat formatOfOpenFile(int fd)
{
    std::uint8_t head[8];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    return n > 0 ? detectFormat(head, std::size_t(n)) : RawFormat::Unknown;
}

}  // namespace

RawFormat fileFormat(const std::string& path)
{
    const int fd = openRegularFile(path);
    if (fd < 0) return RawFormat::Unknown;
    const RawFormat format = formatOfOpenFile(fd);
    ::close(fd);
    return format;
}

CodecStatus loadPicture(const std::string& path, const DecodeOptions& options, Picture& out)
{
    out = Picture{};
    const int fd = openRegularFile(path);
    if (fd < 0) return CodecStatus::IoError;
    // A PNG is read as it is decoded: a large file then never sits in memory beside its picture.
    // Every other format is decoded from the whole file in memory.
    if (formatOfOpenFile(fd) == RawFormat::Png) {
        const CodecStatus status = decodePngFile(fd, out);
        ::close(fd);
        if (status != CodecStatus::Ok) out = Picture{};
        else if (options.readMetadata) out.metadata = readMetadataFile(path);
        return status;
    }
    const auto bytes = readOpenFile(fd);
    ::close(fd);
    if (!bytes) return CodecStatus::IoError;
    return decodePicture(bytes->data(), bytes->size(), options, out);
}

bool savePicture(cairo_surface_t* canvas, RawFormat format, const std::string& path, bool canvasMayBeReused,
                 const SaveOptions& options)
{
    if (format == RawFormat::Unknown || !canvas || cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_flush(canvas);
    auto encode = [&](std::FILE* file) {
        switch (format) {
        case RawFormat::Bmp: return encodeBmp(canvas, file);
        case RawFormat::Jpeg: return encodeJpeg(canvas, file, options.jpeg);
        case RawFormat::Gif: return encodeGif(canvas, file);
        case RawFormat::Png: return encodePng(canvas, file, canvasMayBeReused);
        case RawFormat::Tiff: return encodeTiff(canvas, file);
        case RawFormat::Unknown: break;
        }
        return CodecStatus::Unsupported;
    };
    return writeFileAtomically(path, [&](std::FILE* file) {
        return encode(file) == CodecStatus::Ok &&
               (!options.metadata || !formatHoldsMetadata(format) || embedMetadata(file, format, *options.metadata));
    });
}

CodecStatus saveTiff(RowSource& rows, const std::string& path, const PictureMetadata* metadata)
{
    CodecStatus status = CodecStatus::Ok;
    const bool written = writeFileAtomically(path, [&](std::FILE* file) {
        status = encodeTiff(rows, file);
        return status == CodecStatus::Ok && (!metadata || embedMetadata(file, RawFormat::Tiff, *metadata));
    });
    return written ? CodecStatus::Ok : status == CodecStatus::Ok ? CodecStatus::IoError : status;
}

}  // namespace pixavo::platform
