#pragma once
// One decoder and one encoder per format. Each hides its C library's error mechanism
// (longjmp, error callbacks) behind the returned status and frees everything on every path.
//
// Decoders take the whole file in memory, apply EXIF orientation where the format carries it,
// expand palette, grey, 16-bit and CMYK data to 8-bit RGB, and produce ARGB32 exactly when the
// picture has transparency (alpha channel, tRNS, transparent GIF index, TIFF extra samples,
// 32-bit BMP with real alpha), RGB24 otherwise. Multi-frame files give their first frame.
//
// Encoders write a canvas (ARGB32 or RGB24, flushed) to an open file with the fixed defaults:
// JPEG quality 75, 4:2:0, baseline; PNG deflate level 6 with adaptive row filters, RGBA or RGB
// as the canvas; GIF with a 256-colour libimagequant palette, dithered, alpha < 128 on one transparent index; TIFF LZW with
// horizontal differencing, RGB or RGBA (unassociated alpha); BMP 24-bit, or 32-bit when the
// canvas has alpha.
// No metadata is written.

#include "platform/picture.h"

#include <cstdio>

namespace pixavo::platform {

// The format of a file's content, from its first bytes.
RawFormat detectFormat(const std::uint8_t* data, std::size_t size);

CodecStatus decodeBmp(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeGif(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodePng(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeTiff(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);

// `file` is a regular file open for writing (and reading, for TIFF) at offset 0; the encoder
// leaves it unclosed and flushed.
CodecStatus encodeBmp(cairo_surface_t* canvas, std::FILE* file);
CodecStatus encodeJpeg(cairo_surface_t* canvas, std::FILE* file);
CodecStatus encodeGif(cairo_surface_t* canvas, std::FILE* file);
// With `reuseCanvas` the PNG encoder may overwrite the canvas's pixels with its own data (it does
// when the rows have room, see createSurface's rowSlack), saving a buffer the size of the picture.
CodecStatus encodePng(cairo_surface_t* canvas, std::FILE* file, bool reuseCanvas = false);
CodecStatus encodeTiff(cairo_surface_t* canvas, std::FILE* file);

}  // namespace pixavo::platform
