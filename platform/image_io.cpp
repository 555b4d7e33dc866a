/*
 * Chooses a decoder by the content's signature, never by the file name, and writes files through
 * writeFileAtomically. decodePicture runs the matching decoder on bytes in memory. loadPicture
 * opens the file once and decodes PNG and JPEG from the open descriptor; any other format is read
 * whole and passed to decodePicture. Saving encodes first, then embeds metadata blocks afterwards
 * only for formats whose encoders do not write them themselves.
 */
#include "platform/image_io.h"

#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/formats.h"
#include "platform/metadata.h"

#include <cstring>

#include <unistd.h>

namespace pixavo::platform {

CodecStatus decodePicture(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out)
{
    // Cleared first, so the caller never sees an earlier picture, even when no decoder matches the
    // content.
    out = Picture{};
    const FormatInfo* format = formatInfo(detectFormat(data, size));
    const CodecStatus status = format ? format->decode(data, size, options, out) : CodecStatus::Unsupported;
    if (status != CodecStatus::Ok) {
        // A decoder that fails part way may leave a partial picture behind; any failure hands back
        // an empty one.
        out = Picture{};
    } else if (options.readMetadata && out.metadata.empty()) {
        // The generic read of the whole file runs only when the decoder filled in no blocks
        // itself. HEIF, for example, reads its own EXIF, XMP and profile, and so skips this.
        out.metadata = readMetadata(data, size);
    }
    return status;
}

namespace {

// The format of an open file's content, from its first bytes, read without moving its offset.
RawFormat formatOfOpenFile(int fd)
{
    std::uint8_t head[kSignatureBytes];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    // A file shorter than kSignatureBytes is judged on the bytes it has; an empty or unreadable
    // one is Unknown.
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
    // A PNG or JPEG is read as it is decoded: a large file then never sits in memory beside its
    // picture. Every other format is decoded from the whole file in memory.
    const RawFormat format = formatOfOpenFile(fd);
    if (format == RawFormat::Png || format == RawFormat::Jpeg) {
        const CodecStatus status = format == RawFormat::Png ? decodePngFile(fd, out) : decodeJpegFile(fd, options, out);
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

bool savePicture(cairo_surface_t* canvas, RawFormat format, const std::string& path, const SaveOptions& options)
{
    const FormatInfo* info = formatInfo(format);
    // Refused before any file is created: formats without an encoder, and canvases that are null
    // or in an error state.
    if (!info || !info->encode || !canvas || cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_flush(canvas);
    // The newer formats' encoders write the blocks themselves; JPEG, PNG and TIFF get them from
    // exiv2 once encoded.
    EncodeOptions encoding;
    encoding.jpeg = options.jpeg;
    encoding.quality = options.quality;
    encoding.metadata = options.metadata;
    return writeFileAtomically(path, [&](std::FILE* file) {
        return info->encode(canvas, file, encoding) == CodecStatus::Ok &&
               (!options.metadata || info->encoderWritesMetadata || !formatHoldsMetadata(format) ||
                embedMetadata(file, format, *options.metadata));
    });
}

namespace {

template <typename Encode>
CodecStatus saveRows(Encode&& encode, RawFormat format, const std::string& path, const PictureMetadata* metadata)
{
    CodecStatus status = CodecStatus::Ok;
    const bool written = writeFileAtomically(path, [&](std::FILE* file) {
        status = encode(file);
        return status == CodecStatus::Ok && (!metadata || embedMetadata(file, format, *metadata));
    });
    // A failure after the encoder returned Ok (embedding or the file system) becomes IoError. An
    // encoder failure keeps its own status, so TooLarge stays TooLarge.
    return written ? CodecStatus::Ok : status == CodecStatus::Ok ? CodecStatus::IoError : status;
}

}  // namespace

CodecStatus saveTiff(RowSource& rows, const std::string& path, const PictureMetadata* metadata)
{
    return saveRows([&rows](std::FILE* file) { return encodeTiff(rows, file); }, RawFormat::Tiff, path, metadata);
}

CodecStatus savePng(RowSource& rows, const std::string& path, const PictureMetadata* metadata)
{
    return saveRows([&rows](std::FILE* file) { return encodePng(rows, file); }, RawFormat::Png, path, metadata);
}

CodecStatus saveOpaqueRows(RowSource& rows, RawFormat format, const std::string& path, const SaveOptions& options)
{
    if (format != RawFormat::Webp && format != RawFormat::Avif) return CodecStatus::Unsupported;
    EncodeOptions encoding;
    encoding.quality = options.quality;
    encoding.metadata = options.metadata;  // written by the encoder itself
    // nullptr, because the WebP and AVIF encoders write the blocks themselves; passing them here
    // would embed them a second time.
    return saveRows(
        [&](std::FILE* file) {
            return format == RawFormat::Webp ? encodeWebp(rows, file, encoding) : encodeAvif(rows, file, encoding);
        },
        format, path, nullptr);
}

}  // namespace pixavo::platform
