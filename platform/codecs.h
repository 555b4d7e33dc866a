#pragma once
// One decoder and one encoder per format. Each hides its C library's error mechanism
// (longjmp, error callbacks) behind the returned status and frees everything on every path.
//
// Decoders take the whole file in memory (PNG and JPEG can also read an open file), turn the picture upright as its format says (EXIF
// orientation for JPEG; rotation, mirroring and clean aperture for HEIF and AVIF; JPEG XL's own
// orientation), expand palette, grey, deep (rounded to the nearest level, not truncated),
// floating-point (0..1, clamped), CMYK (through an embedded CMYK profile when there is one) and
// Lab data to 8-bit RGB, and produce ARGB32 exactly when the picture has transparency (alpha
// channel, tRNS, transparent GIF index, TIFF extra samples, 32-bit BMP with real alpha), RGB24
// otherwise. Multi-frame files give their first frame.
//
// Encoders write a canvas (ARGB32 or RGB24, flushed) to an open file with the fixed defaults:
// JPEG baseline at the quality and subsampling asked for (75, 4:2:0 unless told); PNG deflate
// level 6 with adaptive row filters, RGBA or RGB as the canvas; GIF with a 256-colour
// libimagequant palette, dithered, alpha < 128 on one transparent index; TIFF LZW with horizontal
// differencing, RGB or RGBA (unassociated alpha); BMP 24-bit, or 32-bit when the canvas has
// alpha; WebP lossy at quality 80; AVIF 4:2:0 at the quality of a JPEG of about the same size;
// JPEG XL at distance 1. The last three keep an alpha channel exactly when the canvas has a pixel
// that is not opaque, and write the metadata blocks of their options themselves; the others' are
// added afterwards (see embedMetadata).

#include "platform/formats.h"
#include "platform/picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pixavo::platform {

// The format of a file's content, from its first bytes.
RawFormat detectFormat(const std::uint8_t* data, std::size_t size);

CodecStatus decodeBmp(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeGif(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodePng(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeTiff(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeWebp(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeHeif(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeAvif(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);
CodecStatus decodeJxl(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out);

// A PNG read from an open file as it is decoded, from the file's current offset: the same
// picture and status as decodePng over the same bytes, with only a small window of the file in
// memory at a time.
CodecStatus decodePngFile(int fd, Picture& out);

// A JPEG read from an open file through a small window as it is decoded: the same picture and
// status as decodeJpeg over the file's bytes, but the file never sits whole in memory. A file
// cut shorter while it is read is an IoError.
CodecStatus decodeJpegFile(int fd, const DecodeOptions& options, Picture& out);

// `file` is a regular file open for writing (and reading, for TIFF) at offset 0; the encoder
// leaves it unclosed and flushed.
CodecStatus encodeBmp(cairo_surface_t* canvas, std::FILE* file);
CodecStatus encodeJpeg(cairo_surface_t* canvas, std::FILE* file, const JpegOptions& options = {});
CodecStatus encodeGif(cairo_surface_t* canvas, std::FILE* file);
CodecStatus encodePng(cairo_surface_t* canvas, std::FILE* file);
CodecStatus encodeTiff(cairo_surface_t* canvas, std::FILE* file);
// The formats of today's web and phones take the quality of `options` (their own default for 0).
CodecStatus encodeWebp(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions& options);
CodecStatus encodeAvif(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions& options);
CodecStatus encodeJxl(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions& options);

// A picture handed out one row at a time, top to bottom, as the 32-bit words a canvas of its
// size holds: premultiplied ARGB32 when it has alpha, RGB24 otherwise.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual bool hasAlpha() const = 0;
    // The next row, valid until the following call; null with `status` set when it cannot be had.
    virtual const std::uint32_t* nextRow(CodecStatus& status) = 0;
};

// Hands the rows out `bandRows` at a time, copied one after another into a block of width()
// words a row, to `band(firstRow, count, words)`, which returns a status: for encoders that
// convert a band of rows at once. The status of the first failure, the source's or band's.
template <typename Band>
CodecStatus forEachBand(RowSource& rows, int bandRows, Band&& band)
{
    const int width = rows.width(), height = rows.height();
    std::vector<std::uint32_t> words(std::size_t(width) * std::size_t(bandRows));
    for (int y = 0; y < height; y += bandRows) {
        const int count = std::min(bandRows, height - y);
        for (int i = 0; i < count; ++i) {
            CodecStatus status = CodecStatus::Ok;
            const std::uint32_t* row = rows.nextRow(status);
            if (!row) return status == CodecStatus::Ok ? CodecStatus::Unsupported : status;
            std::memcpy(&words[std::size_t(i) * std::size_t(width)], row, std::size_t(width) * 4);
        }
        if (const CodecStatus status = band(y, count, words.data()); status != CodecStatus::Ok) return status;
    }
    return CodecStatus::Ok;
}

// A whole canvas handed out row by row, for the row encoders.
class CanvasRows final : public RowSource {
public:
    explicit CanvasRows(cairo_surface_t* canvas) : canvas_(canvas) {}
    int width() const override { return cairo_image_surface_get_width(canvas_); }
    int height() const override { return cairo_image_surface_get_height(canvas_); }
    bool hasAlpha() const override { return cairo_image_surface_get_format(canvas_) == CAIRO_FORMAT_ARGB32; }
    const std::uint32_t* nextRow(CodecStatus& status) override;

private:
    cairo_surface_t* canvas_;
    int next_ = 0;
};

// The TIFF encoder itself, taking each row as it comes: a picture is never needed whole.
CodecStatus encodeTiff(RowSource& rows, std::FILE* file);

// The filtered rows a PNG encoder compresses at a time: its memory besides the rows themselves.
inline constexpr std::size_t kPngPieceBytes = std::size_t{1} << 20;

// The WebP encoder of an opaque picture, taking each row as it comes: the rows are turned into
// libwebp's YUV a band at a time, never held whole. Unsupported for rows with alpha.
CodecStatus encodeWebp(RowSource& rows, std::FILE* file, const EncodeOptions& options);

// The same as AVIF.
CodecStatus encodeAvif(RowSource& rows, std::FILE* file, const EncodeOptions& options);

// The PNG encoder itself, taking each row as it comes: a picture is never needed whole, nor its
// compressed stream. `pieceBytes` is for tests that need many pieces from a small picture.
CodecStatus encodePng(RowSource& rows, std::FILE* file, std::size_t pieceBytes = kPngPieceBytes);

// A JPEG decoded row by row, as stored: every check, colour conversion and partial-file rule of
// decodeJpeg (which is built on it), but the EXIF orientation is only reported, not applied.
// As a RowSource it decodes a small band of rows at a time, so a picture streams to an encoder
// in a fixed amount of memory (a multi-scan file still needs libjpeg's coefficient buffer).
class JpegRowReader final : public RowSource {
public:
    JpegRowReader();
    ~JpegRowReader() override;
    JpegRowReader(const JpegRowReader&) = delete;
    JpegRowReader& operator=(const JpegRowReader&) = delete;

    // Reads the header and chooses the scale `options` allow. `data` must outlive the reader.
    CodecStatus open(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
    // The same from an open file, read from its start through a small window; `fd` must stay
    // open while the reader decodes.
    CodecStatus openFile(int fd, const DecodeOptions& options);
    // Starts decoding (for a multi-scan file, reads every scan). Only after a successful open().
    CodecStatus start();
    // Decodes the next `count` rows (no more than are left) into rows[0..count), width() words each.
    CodecStatus readRows(std::uint32_t* const* rows, int count);

    // Valid after a successful open(): the decoded size as stored (shrunk on load where chosen),
    // the stored size of the full picture and the EXIF orientation (1 when there is none).
    int width() const override;
    int height() const override;
    int fullWidth() const;
    int fullHeight() const;
    int orientation() const;
    bool hasAlpha() const override { return false; }
    // Starts decoding on the first call.
    const std::uint32_t* nextRow(CodecStatus& status) override;

private:
    // The colour space and scale, once the header has been read and checked.
    CodecStatus finishOpen(const DecodeOptions& options);

    struct State;
    std::unique_ptr<State> state_;
};

// A JPEG stored upright, opened from a file with its picture allocated but its rows decoded only
// as they are asked for, top to bottom: a drawing that reads the picture from one side needs
// only the band of rows it is reading in memory, not the whole picture. Rows decoded while the
// reader passes over rows no longer wanted go to a scratch strip instead of the picture.
class PendingJpeg {
public:
    PendingJpeg();
    ~PendingJpeg();
    PendingJpeg(const PendingJpeg&) = delete;
    PendingJpeg& operator=(const PendingJpeg&) = delete;

    // Opens the JPEG at `path` and starts decoding: `out` gets its size, format, metadata (as
    // `options` ask) and a surface whose rows are not decoded yet (and take no memory until they
    // are). Unsupported, with `out` empty, for a picture its EXIF orientation turns: decode that
    // whole. Any other failure is the one decodeJpegFile gives.
    CodecStatus open(const std::string& path, const DecodeOptions& options, Picture& out);
    // Decodes the rows up to `end` (exclusive) not decoded yet into out.surface, which must still
    // be that picture's; rows before `keepFrom` are decoded but not kept.
    CodecStatus decodeTo(int end, int keepFrom = 0);
    // Decodes every row left: the picture is then what decodeJpegFile gives.
    CodecStatus finish() { return decodeTo(height_); }

private:
    JpegRowReader reader_;
    int fd_ = -1;
    cairo_surface_t* surface_ = nullptr;
    int height_ = 0;
    int next_ = 0;  // the first row not decoded yet
    std::unique_ptr<std::uint32_t[]> scratch_;
};

}  // namespace pixavo::platform
