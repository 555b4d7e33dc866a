#pragma once
// Loading and saving pictures by file: the content decides the decoder, never the name.

#include "platform/picture.h"

#include <string>

namespace pixavo::platform {

class RowSource;

// What goes into an output besides its pixels.
struct SaveOptions {
    JpegOptions jpeg;
    // For the other lossy formats (WebP, AVIF, JPEG XL): 1..100, 0 for each format's own default.
    int quality = 0;
    // Written into formats that hold them (JPEG, PNG, TIFF, WebP, AVIF, JPEG XL), as given: see
    // metadataForOutput.
    const PictureMetadata* metadata = nullptr;
};

// With options.readMetadata, a decoded picture also gets its file's metadata blocks.
CodecStatus decodePicture(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                          Picture& out);

// The format of a regular file's content, from its first bytes; Unknown when it cannot be read.
RawFormat fileFormat(const std::string& path);

CodecStatus loadPicture(const std::string& path, const DecodeOptions& options, Picture& out);

// Encodes the canvas in `format` into `path`, atomically (see writeFileAtomically).
// False for a format without an encoder, an encoder failure or a file-system failure.
bool savePicture(cairo_surface_t* canvas, RawFormat format, const std::string& path, const SaveOptions& options = {});

// Encodes the rows as TIFF into `path`, atomically, as they come: when the source fails part way
// (a picture that stops decoding), nothing is written. The status of the first failure, if any.
CodecStatus saveTiff(RowSource& rows, const std::string& path, const PictureMetadata* metadata = nullptr);

// The same as PNG.
CodecStatus savePng(RowSource& rows, const std::string& path, const PictureMetadata* metadata = nullptr);

// The same as WebP or AVIF (`format`), for rows without alpha, with the quality and blocks of
// `options`; Unsupported for another format.
CodecStatus saveOpaqueRows(RowSource& rows, RawFormat format, const std::string& path, const SaveOptions& options);

}  // namespace pixavo::platform
