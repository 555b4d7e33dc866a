// PNG read through libpng, written with libdeflate (and zlib's inflate to join its pieces).
// libpng reports errors by longjmp, so each call that may fail runs inside a function of its own
// that sets the jump point and keeps every object it owns in a context that outlives the jump.
#include "platform/codecs.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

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

// The bytes libpng reads: a whole file in memory, or a window onto a file that is refilled as
// libpng moves on, so that a large file never sits in memory beside its picture.
struct ByteSource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    int fd = -1;
    std::vector<std::uint8_t> window;

    // False at the end of the file or on a read error.
    bool refill()
    {
        if (fd < 0) return false;
        for (;;) {
            const ssize_t n = ::read(fd, window.data(), window.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data = window.data();
            size = std::size_t(n);
            pos = 0;
            return true;
        }
    }
};

void readFromSource(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<ByteSource*>(png_get_io_ptr(png));
    while (length > 0) {
        if (source->pos == source->size && !source->refill()) png_error(png, "truncated");
        const std::size_t n = std::min(length, source->size - source->pos);
        std::memcpy(out, source->data + source->pos, n);
        source->pos += n;
        out += n;
        length -= n;
    }
}

struct ReadContext {
    ByteSource& reader;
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

    png_set_read_fn(png, &ctx.reader, readFromSource);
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

namespace {

CodecStatus decodeFrom(ByteSource& source, Picture& out)
{
    const std::uint8_t* data = source.data;
    const std::size_t size = source.size;
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return CodecStatus::Unsupported;
    // A first look at IHDR refuses oversized pictures before libpng allocates anything for them.
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        const std::uint32_t width = be32(data + 16), height = be32(data + 20);
        if (width != 0 && height != 0 && width <= PNG_UINT_31_MAX && height <= PNG_UINT_31_MAX &&
            !sizeAllowed(width, height))
            return CodecStatus::TooLarge;
    }

    ReadContext ctx{source};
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

}  // namespace

CodecStatus decodePng(const std::uint8_t* data, std::size_t size, const DecodeOptions&, Picture& out)
{
    ByteSource source;
    source.data = data;
    source.size = size;
    return decodeFrom(source, out);
}

CodecStatus decodePngFile(int fd, Picture& out)
{
    ByteSource source;
    source.fd = fd;
    try {
        source.window.resize(std::size_t{1} << 16);
    } catch (const std::bad_alloc&) {
        return CodecStatus::OutOfMemory;
    }
    // The first window holds the signature and the header the first look needs.
    if (!source.refill()) return CodecStatus::IoError;
    return decodeFrom(source, out);
}

// --- encoding -----------------------------------------------------------------------------------
//
// Written by hand around libdeflate rather than through libpng and zlib: zlib's level 6 spends
// four fifths of a large conversion to PNG in its match search, libdeflate's level 6 makes a
// file within about 1 % of the size in a third of the time. Rows are filtered as libpng does
// by default (for each row the filter with the smallest sum of absolute differences), so files
// stay those of the usual defaults in everything but the deflate stream's exact bytes.
//
// libdeflate compresses a whole buffer at once, and the filtered rows of a large picture are as
// large as the picture. So the rows are compressed a few megabytes at a time and the pieces
// joined into the one deflate stream PNG wants, as a sync flush joins them: each piece's last
// block is marked final, so that mark is cleared, and an empty stored block after the block's
// end brings the stream to a byte, where the next piece begins. libdeflate tells neither where
// its last block begins nor at which bit it ends; zlib's inflate, stopping at each block's end,
// finds both. Only the rows and one piece are in memory, and a picture that fits in one piece
// is written exactly as in one call.

namespace {

// The five row filters of the PNG format, in the order the choice prefers them on a tie.
enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

// A filtered byte's weight in the choice: its distance from zero as a signed byte.
inline std::uint32_t weight(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// The five filtered forms of one byte. `a` is the byte to the left, `b` the one above, `c` the
// one above the left one (zero outside the picture).
struct Predictions {
    std::uint8_t none, sub, up, average, paeth;
};
inline Predictions filtered(std::uint8_t x, int a, int b, int c)
{
    return {x, std::uint8_t(x - a), std::uint8_t(x - b), std::uint8_t(x - ((a + b) >> 1)),
            std::uint8_t(x - paeth(a, b, c))};
}

// Writes the filter byte and the filtered row to `out` (1 + n bytes). `bpp` bytes per pixel;
// `prior` is the row above, all zeros for the first row. The first pixel, which has no left
// neighbour, is done apart so that the loop over the rest has no conditions but Paeth's.
void filterRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
               std::uint8_t* out)
{
    std::uint32_t sums[5] = {0, 0, 0, 0, 0};
    auto add = [&sums](const Predictions& p) {
        sums[kNone] += weight(p.none);
        sums[kSub] += weight(p.sub);
        sums[kUp] += weight(p.up);
        sums[kAverage] += weight(p.average);
        sums[kPaeth] += weight(p.paeth);
    };
    const std::size_t head = std::min(bpp, n);
    for (std::size_t i = 0; i < head; ++i) add(filtered(row[i], 0, prior[i], 0));
    for (std::size_t i = head; i < n; ++i) add(filtered(row[i], row[i - bpp], prior[i], prior[i - bpp]));
    int best = kNone;
    for (int f = kSub; f <= kPaeth; ++f)
        if (sums[f] < sums[best]) best = f;

    out[0] = std::uint8_t(best);
    std::uint8_t* o = out + 1;
    // One loop per filter: a choice inside the loop would keep it from being vectorised.
    switch (best) {
    case kNone: std::memcpy(o, row, n); break;
    case kSub:
        for (std::size_t i = 0; i < head; ++i) o[i] = row[i];
        for (std::size_t i = head; i < n; ++i) o[i] = std::uint8_t(row[i] - row[i - bpp]);
        break;
    case kUp:
        for (std::size_t i = 0; i < n; ++i) o[i] = std::uint8_t(row[i] - prior[i]);
        break;
    case kAverage:
        for (std::size_t i = 0; i < head; ++i) o[i] = std::uint8_t(row[i] - (prior[i] >> 1));
        for (std::size_t i = head; i < n; ++i) o[i] = std::uint8_t(row[i] - ((row[i - bpp] + prior[i]) >> 1));
        break;
    default:
        for (std::size_t i = 0; i < head; ++i) o[i] = std::uint8_t(row[i] - prior[i]);  // Paeth picks above
        for (std::size_t i = head; i < n; ++i) o[i] = std::uint8_t(row[i] - paeth(row[i - bpp], prior[i], prior[i - bpp]));
        break;
    }
}

// One canvas row as PNG samples: straight RGBA, or RGB.
void packRow(const std::uint32_t* words, int width, bool alpha, std::uint8_t* out)
{
    if (alpha) {
        for (int x = 0; x < width; ++x, out += 4) {
            const Rgba8 c = unpremultiply(words[x]);
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out[3] = c.a;
        }
    } else {
        for (int x = 0; x < width; ++x, out += 3) {
            out[0] = std::uint8_t(words[x] >> 16);
            out[1] = std::uint8_t(words[x] >> 8);
            out[2] = std::uint8_t(words[x]);
        }
    }
}

void putBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

bool writeChunk(std::FILE* file, const char type[4], const std::uint8_t* data, std::size_t size)
{
    std::uint8_t head[8];
    putBe32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    std::uint8_t tail[4];
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size);  // a null buffer would restart the sum
    putBe32(tail, crc);
    return std::fwrite(head, 1, 8, file) == 8 && (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail, 1, 4, file) == 4;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

constexpr std::size_t kIdatSize = std::size_t{1} << 18;  // a reader's buffer, not the whole stream

// Where a raw deflate stream's last block starts and where it ends, in bits from its start.
bool findLastBlock(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& sink,
                   std::uint64_t& lastStart, std::uint64_t& end)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    struct Ender {
        z_stream& z;
        ~Ender() { inflateEnd(&z); }
    } ender{z};
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    std::uint64_t boundary = 0;
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        const int result = inflate(&z, Z_BLOCK);
        if (result != Z_OK && result != Z_BUF_ERROR) return false;
        if (result == Z_BUF_ERROR && z.avail_out != 0) return false;  // input used up mid-block
        // At a block's end: the bits of the last byte read that are still unused, and whether
        // the block that ended was the last.
        const std::uint64_t at = 8 * std::uint64_t(z.total_in) - std::uint64_t(z.data_type & 7);
        if (z.data_type & 128) {
            if (z.data_type & 64) {
                lastStart = boundary;
                end = at;
                return true;
            }
            boundary = at;
        }
    }
}

// The zlib stream of a PNG, written as IDAT chunks while the filtered rows arrive.
class IdatWriter {
public:
    IdatWriter(std::FILE* file, std::size_t pieceBytes) : file_(file), pieceBytes_(pieceBytes) {}

    CodecStatus begin()
    {
        compressor_.reset(libdeflate_alloc_compressor(6));
        if (!compressor_) return CodecStatus::OutOfMemory;
        try {
            piece_.reserve(pieceBytes_);
            // Kept from piece to piece: fresh pages would be cleared by the system each time.
            streamBytes_ = libdeflate_deflate_compress_bound(compressor_.get(), pieceBytes_);
            stream_.reset(new std::uint8_t[streamBytes_]);  // left untouched until written
            sink_.resize(std::size_t{1} << 16);
            // The zlib header libdeflate writes for level 6.
            out_ = {0x78, 0x9C};
        } catch (const std::bad_alloc&) {
            return CodecStatus::OutOfMemory;
        }
        return CodecStatus::Ok;
    }

    // Room for `n` more filtered bytes in the current piece; compresses it first when full.
    std::uint8_t* room(std::size_t n, CodecStatus& status)
    {
        if (!piece_.empty() && piece_.size() + n > pieceBytes_) {
            status = compressPiece(false);
            if (status != CodecStatus::Ok) return nullptr;
        }
        try {
            piece_.resize(piece_.size() + n);
        } catch (const std::bad_alloc&) {
            status = CodecStatus::OutOfMemory;
            return nullptr;
        }
        return piece_.data() + piece_.size() - n;
    }

    CodecStatus finish()
    {
        const CodecStatus status = compressPiece(true);
        if (status != CodecStatus::Ok) return status;
        std::uint8_t check[4];
        putBe32(check, adler_);
        out_.insert(out_.end(), check, check + 4);
        return flush(true) ? CodecStatus::Ok : CodecStatus::IoError;
    }

private:
    CodecStatus compressPiece(bool last)
    {
        adler_ = libdeflate_adler32(adler_, piece_.data(), piece_.size());
        std::uint8_t* stream = stream_.get();
        const std::size_t bytes =
            libdeflate_deflate_compress(compressor_.get(), piece_.data(), piece_.size(), stream, streamBytes_);
        if (bytes == 0) return CodecStatus::OutOfMemory;
        piece_.clear();
        std::uint64_t endBit = std::uint64_t(bytes) * 8;
        if (!last) {
            std::uint64_t lastStart = 0;
            if (!findLastBlock(stream, bytes, sink_, lastStart, endBit)) return CodecStatus::OutOfMemory;
            stream[lastStart / 8] &= std::uint8_t(~(1u << (lastStart % 8)));  // no longer final
        }
        try {
            out_.insert(out_.end(), stream, stream + (endBit + 7) / 8);
            if (!last) {
                // The bits after the block's end are zeros; three of them begin an empty stored
                // block, whose length words end on a byte, where the next piece's first block
                // then begins: a stored block in it stays aligned to its bytes.
                if (endBit % 8 != 0) out_.back() &= std::uint8_t((1u << (endBit % 8)) - 1);
                if (endBit % 8 == 0 || endBit % 8 > 5) out_.push_back(0);
                out_.insert(out_.end(), {0x00, 0x00, 0xFF, 0xFF});
            }
        } catch (const std::bad_alloc&) {
            return CodecStatus::OutOfMemory;
        }
        return flush(false) ? CodecStatus::Ok : CodecStatus::IoError;
    }

    // Writes the compressed bytes as IDAT chunks; without `all`, anything short of a full chunk
    // waits.
    bool flush(bool all)
    {
        const std::size_t ready = out_.size();
        std::size_t at = 0;
        while (ready - at >= kIdatSize || (all && at < ready)) {
            const std::size_t n = std::min(kIdatSize, ready - at);
            if (!writeChunk(file_, "IDAT", out_.data() + at, n)) return false;
            at += n;
        }
        out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(at));
        return true;
    }

    std::FILE* file_;
    std::size_t pieceBytes_;
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor_;
    std::vector<std::uint8_t> piece_;  // filtered rows not yet compressed
    std::unique_ptr<std::uint8_t[]> stream_;  // a piece compressed
    std::size_t streamBytes_ = 0;
    std::vector<std::uint8_t> sink_;    // what inflate makes of it, not wanted
    std::vector<std::uint8_t> out_;    // compressed bytes not yet written
    std::uint32_t adler_ = 1;
};


}  // namespace

CodecStatus encodePng(RowSource& rows, std::FILE* file, std::size_t pieceBytes)
{
    const int width = rows.width();
    const int height = rows.height();
    if (!file || width <= 0 || height <= 0 || pieceBytes == 0) return CodecStatus::Unsupported;
    const bool alpha = rows.hasAlpha();
    const std::size_t bpp = alpha ? 4 : 3;
    const std::size_t rowBytes = std::size_t(width) * bpp;

    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t header[13];
    putBe32(header, std::uint32_t(width));
    putBe32(header + 4, std::uint32_t(height));
    header[8] = 8;                // bits per sample
    header[9] = alpha ? 6 : 2;    // RGBA or RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
    if (std::fwrite(kSignature, 1, 8, file) != 8 || !writeChunk(file, "IHDR", header, sizeof header))
        return CodecStatus::IoError;

    // Whole rows to a piece, at least one.
    IdatWriter idat(file, std::max(pieceBytes / (rowBytes + 1), std::size_t{1}) * (rowBytes + 1));
    CodecStatus status = idat.begin();
    if (status != CodecStatus::Ok) return status;
    std::vector<std::uint8_t> packed;
    try {
        packed.assign(2 * rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return CodecStatus::OutOfMemory;
    }
    std::uint8_t* current = packed.data();
    std::uint8_t* prior = packed.data() + rowBytes;  // zeros for the first row
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* words = rows.nextRow(status);
        if (!words) return status == CodecStatus::Ok ? CodecStatus::Corrupt : status;
        packRow(words, width, alpha, current);
        std::uint8_t* out = idat.room(rowBytes + 1, status);
        if (!out) return status;
        filterRow(current, prior, rowBytes, bpp, out);
        std::swap(current, prior);
    }
    status = idat.finish();
    if (status != CodecStatus::Ok) return status;
    if (!writeChunk(file, "IEND", nullptr, 0) || std::fflush(file) != 0 || std::ferror(file))
        return CodecStatus::IoError;
    return CodecStatus::Ok;
}

CodecStatus encodePng(cairo_surface_t* canvas, std::FILE* file)
{
    if (!canvas || !file || cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) return CodecStatus::Unsupported;
    const cairo_format_t format = cairo_image_surface_get_format(canvas);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return CodecStatus::Unsupported;
    cairo_surface_flush(canvas);
    CanvasRows rows(canvas);
    return encodePng(rows, file);
}

}  // namespace pixavo::platform
