// PNG through libpng. libpng reports errors by longjmp, so each call that may fail runs inside a
// function of its own that sets the jump point and keeps every object it owns in a context that
// outlives the jump.
#include "platform/codecs.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace pixavo::platform {

namespace {

// The largest ancillary chunk libpng may hold in memory. Every ancillary chunk but tRNS is
// skipped anyway; this only bounds what a hostile length field can ask for.
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t{64} << 20;

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// --- decoding -----------------------------------------------------------------------------------

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->pos) png_error(png, "truncated");
    std::memcpy(out, reader->data + reader->pos, length);
    reader->pos += length;
}

struct ReadContext {
    MemoryReader reader;
    CodecStatus status = CodecStatus::Corrupt;
    png_structp png = nullptr;
    png_infop info = nullptr;
    SurfacePtr surface;
    std::vector<png_bytep> rows;
    int width = 0;
    int height = 0;
    bool alpha = false;

    ~ReadContext() { png_destroy_read_struct(&png, &info, nullptr); }
};

void premultiplyRow(std::uint32_t* row, int width)
{
    for (int x = 0; x < width; ++x) {
        const std::uint32_t px = row[x];
        const std::uint32_t a = px >> 24;
        if (a != 255) row[x] = premultiply((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF, a);
    }
}

// Reads the header and sets up the transformations that turn every PNG variant into cairo's
// 32-bit words: BGRX for opaque pictures, straight BGRA (premultiplied afterwards) otherwise.
bool readHeader(ReadContext& ctx)
{
    png_structp png = ctx.png;
    png_infop info = ctx.info;
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_read_fn(png, &ctx.reader, readFromMemory);
    png_set_user_limits(png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    // No colour management: gamma, chromaticities, ICC and text chunks are not even parsed.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (!sizeAllowed(width, height)) {
        ctx.status = CodecStatus::TooLarge;
        return false;
    }
    ctx.width = int(width);
    ctx.height = int(height);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    ctx.alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;

    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_scale_16(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!ctx.alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(width) * 4) return false;
    return true;
}

bool readPixels(ReadContext& ctx)
{
    png_structp png = ctx.png;
    if (setjmp(png_jmpbuf(png))) return false;

    cairo_surface_t* surface = ctx.surface.get();
    if (png_get_interlace_type(png, ctx.info) == PNG_INTERLACE_NONE) {
        for (int y = 0; y < ctx.height; ++y) {
            std::uint32_t* row = surfaceRow(surface, y);
            png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
            if (ctx.alpha) premultiplyRow(row, ctx.width);
        }
    } else {
        for (int y = 0; y < ctx.height; ++y) ctx.rows[y] = reinterpret_cast<png_bytep>(surfaceRow(surface, y));
        png_read_image(png, ctx.rows.data());
        if (ctx.alpha) {
            for (int y = 0; y < ctx.height; ++y) premultiplyRow(surfaceRow(surface, y), ctx.width);
        }
    }
    // Reading on to IEND makes a file cut short after its pixels a failure, as any other cut is.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

CodecStatus decodePng(const std::uint8_t* data, std::size_t size, const DecodeOptions&, Picture& out)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return CodecStatus::Unsupported;
    // A first look at IHDR refuses oversized pictures before libpng allocates anything for them.
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        const std::uint32_t width = be32(data + 16), height = be32(data + 20);
        if (width != 0 && height != 0 && width <= PNG_UINT_31_MAX && height <= PNG_UINT_31_MAX &&
            !sizeAllowed(width, height))
            return CodecStatus::TooLarge;
    }

    ReadContext ctx{{data, size, 0}};
    ctx.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!ctx.png) return CodecStatus::OutOfMemory;
    ctx.info = png_create_info_struct(ctx.png);
    if (!ctx.info) return CodecStatus::OutOfMemory;

    if (!readHeader(ctx)) return ctx.status;
    ctx.surface = createSurface(ctx.width, ctx.height, ctx.alpha, false);
    if (!ctx.surface) return CodecStatus::OutOfMemory;
    ctx.rows.resize(png_get_interlace_type(ctx.png, ctx.info) == PNG_INTERLACE_NONE ? 0 : std::size_t(ctx.height));
    if (!readPixels(ctx)) return ctx.status;
    cairo_surface_mark_dirty(ctx.surface.get());

    out.surface = std::move(ctx.surface);
    out.width = out.fullWidth = ctx.width;
    out.height = out.fullHeight = ctx.height;
    out.hasAlpha = ctx.alpha;
    out.format = RawFormat::Png;
    return CodecStatus::Ok;
}

// --- encoding -----------------------------------------------------------------------------------

namespace {

struct WriteContext {
    CodecStatus status = CodecStatus::OutOfMemory;  // libpng's own write failures are allocation failures
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_byte> rowBuffer;

    ~WriteContext() { png_destroy_write_struct(&png, &info); }
};

void writeToFile(png_structp png, png_bytep data, png_size_t length)
{
    auto* ctx = static_cast<WriteContext*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, ctx->file) != length) {
        ctx->status = CodecStatus::IoError;
        png_error(png, "write failed");
    }
}

void flushFile(png_structp png)
{
    auto* ctx = static_cast<WriteContext*>(png_get_io_ptr(png));
    if (std::fflush(ctx->file) != 0) {
        ctx->status = CodecStatus::IoError;
        png_error(png, "flush failed");
    }
}

bool writeImage(WriteContext& ctx, cairo_surface_t* canvas, int width, int height, bool alpha)
{
    png_structp png = ctx.png;
    png_infop info = ctx.info;
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_write_fn(png, &ctx, writeToFile, flushFile);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    if (alpha) {
        // PNG alpha is straight: each row goes through a buffer to undo the premultiplication.
        png_bytep buffer = ctx.rowBuffer.data();
        for (int y = 0; y < height; ++y) {
            const std::uint32_t* row = surfaceRow(canvas, y);
            for (int x = 0; x < width; ++x) {
                const Rgba8 c = unpremultiply(row[x]);
                png_bytep p = buffer + std::size_t(x) * 4;
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = c.a;
            }
            png_write_row(png, buffer);
        }
    } else {
        // BGRX words in memory: libpng reorders the bytes and drops the filler as it writes.
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        for (int y = 0; y < height; ++y) png_write_row(png, reinterpret_cast<png_bytep>(surfaceRow(canvas, y)));
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

CodecStatus encodePng(cairo_surface_t* canvas, std::FILE* file)
{
    if (!canvas || !file || cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) return CodecStatus::Unsupported;
    const cairo_format_t format = cairo_image_surface_get_format(canvas);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return CodecStatus::Unsupported;
    const int width = cairo_image_surface_get_width(canvas);
    const int height = cairo_image_surface_get_height(canvas);
    if (width <= 0 || height <= 0) return CodecStatus::Unsupported;
    const bool alpha = format == CAIRO_FORMAT_ARGB32;
    cairo_surface_flush(canvas);

    WriteContext ctx;
    ctx.file = file;
    ctx.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!ctx.png) return CodecStatus::OutOfMemory;
    ctx.info = png_create_info_struct(ctx.png);
    if (!ctx.info) return CodecStatus::OutOfMemory;
    if (alpha) ctx.rowBuffer.resize(std::size_t(width) * 4);

    if (!writeImage(ctx, canvas, width, height, alpha)) return ctx.status;
    if (std::fflush(file) != 0 || std::ferror(file)) return CodecStatus::IoError;
    return CodecStatus::Ok;
}

}  // namespace pixavo::platform
