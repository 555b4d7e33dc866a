// BMP reading and writing by hand: the format is simple enough that a library would only add a
// dependency. Files are untrusted, so every read below is checked against the end of the data.
#include "platform/codecs.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pixavo::platform {

namespace {

// The info header starts right after these 14 bytes of file header. The file header's byte 10
// holds the offset of the pixel data.
constexpr std::size_t kFileHeaderSize = 14;

// Returns a 32-bit value so callers can combine or compare it without casts. Both helpers read
// little-endian and assume the bytes exist.
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8); }

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Packs channels into one ARGB word with alpha 255, for example opaque(0x12, 0x34, 0x56) =
// 0xFF123456. Each input must be at most 255, or it spills into the neighbouring channel.
constexpr std::uint32_t opaque(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Rle24 comes only from compression 4 in an OS/2 header.
enum class Encoding { Rgb, Rle4, Rle8, Rle24, Bitfields };

// readLayout fills this and the decoders read it. After readLayout, height is positive and topDown
// records whether it was stored negative. The palette has 256 entries, so any 8-bit index stays in
// range.
struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    int bpp = 0;
    Encoding encoding = Encoding::Rgb;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha (0: no alpha)
    std::array<std::uint32_t, 256> palette{};
    std::size_t dataOffset = 0;
};

// Reads the headers and palette. Every field the decoder relies on is validated here.
CodecStatus readLayout(const std::uint8_t* data, std::size_t size, Layout& layout)
{
    // A wrong signature gives Unsupported rather than Corrupt, so a file that is not a BMP can be
    // told apart from a damaged one.
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return CodecStatus::Unsupported;
    // Enough for the file header plus the 4-byte size field that opens the info header.
    if (size < kFileHeaderSize + 4) return CodecStatus::Corrupt;
    const std::uint32_t headerSize = le32(data + kFileHeaderSize);
    // A 12-byte core header holds 16-bit width and height, and no compression or colour-count
    // fields.
    const bool core = headerSize == 12;
    // 16..64 bytes are the variable-length OS/2 2.x header, except for the Windows sizes among them.
    const bool os2 = headerSize >= 16 && headerSize <= 64 && headerSize != 40 && headerSize != 52 && headerSize != 56;
    // The accepted sizes are 12, 16 through 64, 108 and 124. The sizes 40, 52 and 56 fall inside
    // 16..64 but count as Windows headers, because os2 is false for them.
    if (!core && !(headerSize >= 16 && headerSize <= 64) && headerSize != 108 && headerSize != 124)
        return CodecStatus::Unsupported;
    // size is at least 18 here, so the subtraction cannot wrap. Once the whole header is inside
    // the data, the fixed-offset reads below stay in bounds.
    if (size - kFileHeaderSize < headerSize) return CodecStatus::Corrupt;
    const std::uint8_t* info = data + kFileHeaderSize;
    // Fields past the end of a shortened OS/2 2.x header read as zero.
    auto field32 = [&](std::uint32_t at) { return at + 4 <= headerSize ? le32(info + at) : 0u; };

    // Both stay zero for core headers, so those decode as Rgb with a full-size palette.
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    if (core) {
        layout.width = le16(info + 4);
        layout.height = le16(info + 6);
        layout.bpp = int(le16(info + 10));
    } else {
        // The cast to int32 keeps a negative height, which marks a top-down file. A negative width
        // is rejected further down.
        layout.width = std::int32_t(le32(info + 4));
        layout.height = std::int32_t(le32(info + 8));
        layout.bpp = int(le16(info + 14));
        compression = field32(16);
        coloursUsed = field32(32);
    }

    bool alphaBitfields = false;
    // What a code means depends on the header family. Code 3 is bitfields for Windows headers but
    // fax coding for OS/2. Code 4 is 24-bit run-length data for OS/2 but JPEG for Windows.
    switch (compression) {
    case 0: layout.encoding = Encoding::Rgb; break;
    case 1: layout.encoding = Encoding::Rle8; break;
    case 2: layout.encoding = Encoding::Rle4; break;
    case 3:
        if (os2) return CodecStatus::Unsupported;  // OS/2 Huffman 1D fax coding
        layout.encoding = Encoding::Bitfields;
        break;
    case 4:
        if (!os2) return CodecStatus::Unsupported;  // embedded JPEG
        layout.encoding = Encoding::Rle24;
        break;
    // Alpha bitfields: four masks are read, not three.
    case 6:
        if (os2) return CodecStatus::Unsupported;
        layout.encoding = Encoding::Bitfields;
        alphaBitfields = true;
        break;
    default: return CodecStatus::Unsupported;  // embedded PNG, CMYK and unknown codings
    }

    const int bpp = layout.bpp;
    switch (layout.encoding) {
    case Encoding::Rgb:
        // 64 bits per pixel is a known depth that is not decoded, so it is reported as Unsupported
        // rather than Corrupt.
        if (bpp == 64) return CodecStatus::Unsupported;
        if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            return CodecStatus::Corrupt;
        break;
    case Encoding::Rle4: if (bpp != 4) return CodecStatus::Corrupt; break;
    case Encoding::Rle8: if (bpp != 8) return CodecStatus::Corrupt; break;
    case Encoding::Rle24: if (bpp != 24) return CodecStatus::Corrupt; break;
    case Encoding::Bitfields: if (bpp != 16 && bpp != 32) return CodecStatus::Corrupt; break;
    }

    // A width of zero or less, or a height of zero, leaves nothing to decode.
    if (layout.width <= 0 || layout.height == 0) return CodecStatus::Corrupt;
    if (layout.height < 0) {
        // Run-length data is always stored bottom-up.
        if (layout.encoding != Encoding::Rgb && layout.encoding != Encoding::Bitfields) return CodecStatus::Corrupt;
        layout.topDown = true;
        // height is 64-bit, so negating the smallest int32 value cannot overflow.
        layout.height = -layout.height;
    }
    // A refusal from sizeAllowed is reported as TooLarge.
    if (!sizeAllowed(layout.width, layout.height)) return CodecStatus::TooLarge;

    // With no masks after the header, the palette follows the info header directly.
    std::size_t paletteStart = kFileHeaderSize + headerSize;
    if (layout.encoding == Encoding::Bitfields) {
        // The masks sit at bytes 40.. of the header; headers shorter than that are followed by them.
        const std::size_t count = alphaBitfields || headerSize >= 56 ? 4 : 3;
        const std::size_t masksEnd = kFileHeaderSize + 40 + 4 * count;
        if (size < masksEnd) return CodecStatus::Corrupt;
        for (std::size_t i = 0; i < count; ++i) layout.masks[i] = le32(data + kFileHeaderSize + 40 + 4 * i);
        paletteStart = std::max(paletteStart, masksEnd);
    } else if (bpp == 16) {
        // 16-bit data without bitfields is 5-5-5, with the top bit unused.
        layout.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (bpp == 32) {
        // Many writers leave the top byte 0; the decoder treats it as alpha only when some pixel sets it.
        layout.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    }

    // Requiring offset < size leaves at least one byte of pixel data. It also lets the decoders
    // compute size - dataOffset without wrapping.
    const std::uint32_t offset = le32(data + 10);
    if (offset >= size) return CodecStatus::Corrupt;
    layout.dataOffset = offset;

    // Only indexed depths use a palette. Bitfields data is always 16 or 32 bits, so it never
    // reaches this branch.
    if (bpp <= 8) {
        // Core palette entries are 3 bytes (B, G, R). The others add a fourth, unused byte.
        const std::size_t entrySize = core ? 3 : 4;
        // At most 1 << 8 = 256 entries, which matches the palette array.
        std::size_t count = std::size_t{1} << bpp;
        if (coloursUsed > 0 && coloursUsed < count) count = coloursUsed;
        // A palette never reaches into the pixel data; writers that shorten it say so through the offset.
        if (offset >= paletteStart) count = std::min(count, (offset - paletteStart) / entrySize);
        // Example: bpp 8 with a 40-byte header gives paletteStart 54. An offset of 1078 allows
        // (1078 - 54) / 4 = 256 entries, while an offset of 118 allows 16.
        count = std::min(count, paletteStart < size ? (size - paletteStart) / entrySize : 0);
        // An indexed file with no readable palette entries cannot be decoded.
        if (count == 0) return CodecStatus::Corrupt;
        // Indices past the end of a short palette read as black.
        layout.palette.fill(opaque(0, 0, 0));
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = data + paletteStart + i * entrySize;
            // Entries are stored blue first.
            layout.palette[i] = opaque(e[2], e[1], e[0]);
        }
    }
    return CodecStatus::Ok;
}

// Scales one bit field of a pixel to 8 bits, rounding, whatever its width.
class Channel {
public:
    // shift_ counts the mask's trailing zero bits, and max_ is the mask shifted down, which is the
    // field's top value. Fields up to 12 bits get a lookup table; wider ones are scaled per pixel.
    // Example: mask 0x03E0 gives shift 5 and max 31. Then scale(31) = 255 and scale(16) = (4080 +
    // 15) / 31 = 132.
    explicit Channel(std::uint32_t mask) : mask_(mask)
    {
        if (mask == 0) return;
        while (!((mask >> shift_) & 1)) ++shift_;
        max_ = mask >> shift_;
        if (max_ < 4096) {
            lut_.resize(max_ + 1);
            for (std::uint32_t v = 0; v <= max_; ++v) lut_[v] = std::uint8_t(scale(v));
        }
    }
    bool present() const { return mask_ != 0; }
    std::uint32_t operator()(std::uint32_t px) const
    {
        // max_ is zero only for a zero mask, so an absent channel reads 0 and scale never divides
        // by zero.
        if (max_ == 0) return 0;
        // (px & mask_) >> shift_ can never exceed mask_ >> shift_ = max_, so the table index stays
        // in range.
        const std::uint32_t v = (px & mask_) >> shift_;
        return lut_.empty() ? scale(v) : lut_[v];
    }

private:
    std::uint32_t scale(std::uint32_t v) const
    {
        // Adding max_ / 2 rounds the result to nearest. The 64-bit product keeps v * 255 from
        // overflowing for wide fields.
        return std::uint32_t((std::uint64_t(v) * 255 + max_ / 2) / max_);
    }
    std::uint32_t mask_;
    int shift_ = 0;
    std::uint32_t max_ = 0;
    std::vector<std::uint8_t> lut_;
};

// Reads a 16-bit or 32-bit little-endian pixel. Any bpp other than 16 reads 4 bytes.
std::uint32_t readPixel(const std::uint8_t* p, int bpp) { return bpp == 16 ? le16(p) : le32(p); }

// Indices are packed most significant bits first. With bpp 4, x = 0 uses shift 4 (the high nibble)
// and x = 1 uses shift 0. With bpp 2, x = 3 uses shift 0. An index is at most the mask, so it is
// always below 256.
void decodeIndexedRow(const std::uint8_t* src, std::uint32_t* dst, int width, int bpp, const Layout& layout)
{
    if (bpp == 8) {
        for (int x = 0; x < width; ++x) dst[x] = layout.palette[src[x]];
        return;
    }
    const int perByte = 8 / bpp;
    const unsigned mask = (1u << bpp) - 1;
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - bpp * (x % perByte + 1);
        dst[x] = layout.palette[(src[x / perByte] >> shift) & mask];
    }
}

CodecStatus decodeUncompressed(const std::uint8_t* data, std::size_t size, const Layout& layout, Picture& out)
{
    const int width = int(layout.width), height = int(layout.height), bpp = layout.bpp;
    // Rows are padded to 4 bytes. Example: width 5 at 24 bpp is 120 bits, so rowBytes is 16 and
    // pixelBytes is 15.
    const std::size_t rowBytes = std::size_t((std::int64_t(width) * bpp + 31) / 32 * 4);
    const std::size_t pixelBytes = std::size_t((std::int64_t(width) * bpp + 7) / 8);
    // A truncated file keeps the rows it holds in full; the last row may lack its padding.
    const std::size_t available = size - layout.dataOffset;
    if (available < pixelBytes) return CodecStatus::Corrupt;
    // The last row counted needs only its pixel bytes. Example: with 40 bytes available, rowBytes
    // 16 and pixelBytes 15, rows = (40 - 15) / 16 + 1 = 2.
    const int rows = int(std::min<std::size_t>(std::size_t(height), (available - pixelBytes) / rowBytes + 1));
    const std::uint8_t* pixels = data + layout.dataOffset;
    auto fileRow = [&](int i) { return pixels + std::size_t(i) * rowBytes; };

    // Only the 16-bit and 32-bit layouts can carry an alpha mask.
    const std::uint32_t alphaMask = bpp >= 16 ? layout.masks[3] : 0;
    bool realAlpha = false;
    // The scan stops at the first pixel with any alpha bit set. If none is set, the alpha mask is
    // ignored and every pixel is drawn opaque.
    if (alphaMask != 0) {
        const int step = bpp / 8;
        for (int i = 0; i < rows && !realAlpha; ++i) {
            const std::uint8_t* src = fileRow(i);
            for (int x = 0; x < width; ++x) {
                if (readPixel(src + x * step, bpp) & alphaMask) {
                    realAlpha = true;
                    break;
                }
            }
        }
    }
    // Rows past the truncation are never written, and the picture is then reported as having
    // alpha.
    const bool truncated = rows < height;
    SurfacePtr surface = createSurface(width, height, realAlpha || truncated, truncated);
    if (!surface) return CodecStatus::OutOfMemory;

    const Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]);
    const Channel alpha(realAlpha ? alphaMask : 0);
    // The standard BGRA layout is copied byte by byte, skipping the Channel scaling.
    const bool plain32 = bpp == 32 && layout.masks[0] == 0x00FF0000 && layout.masks[1] == 0x0000FF00 &&
                         layout.masks[2] == 0x000000FF && (!realAlpha || alphaMask == 0xFF000000);
    for (int i = 0; i < rows; ++i) {
        const std::uint8_t* src = fileRow(i);
        // Bottom-up files store the last picture row first. So a truncated bottom-up file loses
        // its top rows, and a top-down one loses its bottom rows.
        std::uint32_t* dst = surfaceRow(surface.get(), layout.topDown ? i : height - 1 - i);
        if (bpp <= 8) {
            decodeIndexedRow(src, dst, width, bpp, layout);
        } else if (bpp == 24) {
            for (int x = 0; x < width; ++x, src += 3) dst[x] = opaque(src[2], src[1], src[0]);
        } else if (plain32 && !realAlpha) {
            for (int x = 0; x < width; ++x, src += 4) dst[x] = opaque(src[2], src[1], src[0]);
        } else if (plain32) {
            // Straight channels and the alpha byte go to premultiply, because the surface holds
            // premultiplied pixels.
            for (int x = 0; x < width; ++x, src += 4) dst[x] = premultiply(src[2], src[1], src[0], src[3]);
        } else {
            const int step = bpp / 8;
            for (int x = 0; x < width; ++x, src += step) {
                const std::uint32_t px = readPixel(src, bpp);
                dst[x] = realAlpha ? premultiply(red(px), green(px), blue(px), alpha(px))
                                   : opaque(red(px), green(px), blue(px));
            }
        }
    }
    // Required after writing the surface's pixels directly, so cairo rereads them.
    cairo_surface_mark_dirty(surface.get());
    out.surface = std::move(surface);
    out.hasAlpha = realAlpha || truncated;
    return CodecStatus::Ok;
}

// Runs the run-length data from p to end. Writes into `target` when given; either way returns how
// many pixels the data sets. Pixels are set in strictly increasing order (runs are clipped at the
// row's end, deltas only move forward), so a count of width × height means none was left unset.
std::int64_t runLengthPass(const std::uint8_t* p, const std::uint8_t* end, const Layout& layout,
                           cairo_surface_t* target)
{
    const int width = int(layout.width), height = int(layout.height);
    const Encoding encoding = layout.encoding;
    std::int64_t written = 0;
    int x = 0, y = 0;
    // Run-length y counts from the bottom picture row, which is the first row in the file.
    std::uint32_t* row = target ? surfaceRow(target, height - 1) : nullptr;
    auto moveToRow = [&](int newY) {
        y = newY;
        if (target) row = surfaceRow(target, height - 1 - y);
    };
    // Pixels past the row's end are dropped and not counted. Without a target, the lambda only
    // counts.
    auto put = [&](std::uint32_t px) {
        if (x >= width) return;
        if (row) row[x] = px;
        ++x;
        ++written;
    };

    while (p < end) {
        const unsigned count = *p++;
        if (count > 0) {
            if (encoding == Encoding::Rle24) {
                if (end - p < 3) break;
                const std::uint32_t px = opaque(p[2], p[1], p[0]);
                p += 3;
                // One BGR triple repeats for the whole run.
                for (unsigned i = 0; i < count && x < width; ++i) put(px);
            } else {
                if (p == end) break;
                const unsigned value = *p++;
                // In Rle4 a run alternates the byte's two nibbles, high first. For example, value
                // 0x12 with count 3 gives indices 1, 2, 1.
                const std::uint32_t even = layout.palette[encoding == Encoding::Rle4 ? value >> 4 : value];
                const std::uint32_t odd = layout.palette[encoding == Encoding::Rle4 ? value & 15 : value];
                for (unsigned i = 0; i < count && x < width; ++i) put(i & 1 ? odd : even);
            }
            continue;
        }
        if (p == end) break;
        const unsigned code = *p++;
        if (code == 0) {  // end of line
            // An end-of-line code on the last row ends the data.
            if (y + 1 >= height) break;
            x = 0;
            moveToRow(y + 1);
        } else if (code == 1) {  // end of bitmap
            break;
        } else if (code == 2) {  // delta
            if (end - p < 2) break;
            // Both offsets are unsigned bytes, so a delta only moves right or up.
            const int dx = p[0], dy = p[1];
            p += 2;
            if (y + dy >= height) break;
            // Clamping to width makes any following pixels on this row drop.
            x = std::min(x + dx, width);
            if (dy > 0) moveToRow(y + dy);
        } else {  // absolute run of `code` pixels, padded to 16 bits
            // Example: Rle4 with code 5 takes 3 bytes, padded to 4. Rle24 with code 3 takes 9
            // bytes, padded to 10.
            const std::size_t bytes = encoding == Encoding::Rle4   ? (code + 1) / 2
                                      : encoding == Encoding::Rle8 ? code
                                                                   : std::size_t(code) * 3;
            // An absolute run cut off by the end of the data stops decoding, and the pixels
            // already set are kept.
            if (std::size_t(end - p) < bytes) break;
            for (unsigned i = 0; i < code && x < width; ++i) {
                if (encoding == Encoding::Rle24)
                    put(opaque(p[3 * i + 2], p[3 * i + 1], p[3 * i]));
                else if (encoding == Encoding::Rle8)
                    put(layout.palette[p[i]]);
                else
                    put(layout.palette[i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4]);
            }
            // The skip to the 16-bit boundary is clipped so p never passes end.
            p += std::min(bytes + (bytes & 1), std::size_t(end - p));
        }
    }
    return written;
}

CodecStatus decodeRunLength(const std::uint8_t* data, std::size_t size, const Layout& layout, Picture& out)
{
    const std::uint8_t* begin = data + layout.dataOffset;
    const std::uint8_t* end = data + size;
    // A first pass only counts, so that the surface gets alpha exactly when pixels stay unset.
    const bool gaps = runLengthPass(begin, end, layout, nullptr) < layout.width * layout.height;
    SurfacePtr surface = createSurface(int(layout.width), int(layout.height), gaps, gaps);
    if (!surface) return CodecStatus::OutOfMemory;
    // The same data and layout set the same pixels that the first pass counted.
    runLengthPass(begin, end, layout, surface.get());
    cairo_surface_mark_dirty(surface.get());
    out.surface = std::move(surface);
    out.hasAlpha = gaps;
    return CodecStatus::Ok;
}

// 2^32 / a rounded up: (n * reciprocal) >> 32 equals n / a for every n unpremultiplying can
// produce, so the encoder matches platform::unpremultiply without a division per channel.
constexpr auto kReciprocals = [] {
    std::array<std::uint64_t, 256> table{};
    // For example, a = 3 gives (2^32 + 2) / 3 = 1431655766. Entry 0 stays unused, because
    // putStraight handles a = 0 separately.
    for (std::uint64_t a = 1; a < 256; ++a) table[a] = ((std::uint64_t{1} << 32) + a - 1) / a;
    return table;
}();

// Converts a premultiplied ARGB word into straight B, G, R, A bytes, in the order the 32-bit
// bitfields header declares.
void putStraight(std::uint8_t* dst, std::uint32_t px)
{
    const std::uint32_t a = px >> 24;
    std::uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    if (a == 0) {
        r = g = b = 0;
    } else if (a < 255) {
        auto div = [a](std::uint32_t c) {
            // Adding a / 2 rounds c * 255 / a to nearest. For example, a = 128 and c = 64 give
            // 16384 / 128 = 128. The min caps channels that exceed their alpha.
            const std::uint64_t v = ((c * 255 + a / 2) * kReciprocals[a]) >> 32;
            return std::uint32_t(std::min<std::uint64_t>(v, 255));
        };
        r = div(r);
        g = div(g);
        b = div(b);
    }
    dst[0] = std::uint8_t(b);
    dst[1] = std::uint8_t(g);
    dst[2] = std::uint8_t(r);
    dst[3] = std::uint8_t(a);
}

// Both writers store little-endian and advance p past what they write.
void put16(std::uint8_t*& p, std::uint32_t v)
{
    *p++ = std::uint8_t(v);
    *p++ = std::uint8_t(v >> 8);
}

void put32(std::uint8_t*& p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p, v >> 16);
}

}  // namespace

// The options are not used. The picture is built locally and moved into out only on success, so
// out is untouched on any failure.
CodecStatus decodeBmp(const std::uint8_t* data, std::size_t size, const DecodeOptions&, Picture& out)
{
    if (!data) return CodecStatus::Unsupported;
    Layout layout;
    if (const CodecStatus status = readLayout(data, size, layout); status != CodecStatus::Ok) return status;
    Picture picture;
    const CodecStatus status = layout.encoding == Encoding::Rgb || layout.encoding == Encoding::Bitfields
                                   ? decodeUncompressed(data, size, layout, picture)
                                   : decodeRunLength(data, size, layout, picture);
    if (status != CodecStatus::Ok) return status;
    picture.width = picture.fullWidth = int(layout.width);
    picture.height = picture.fullHeight = int(layout.height);
    picture.format = RawFormat::Bmp;
    out = std::move(picture);
    return CodecStatus::Ok;
}

CodecStatus encodeBmp(cairo_surface_t* canvas, std::FILE* file)
{
    // Only image surfaces expose the pixel rows read below.
    if (!canvas || !file || cairo_surface_get_type(canvas) != CAIRO_SURFACE_TYPE_IMAGE) return CodecStatus::Unsupported;
    const cairo_format_t format = cairo_image_surface_get_format(canvas);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return CodecStatus::Unsupported;
    // ARGB32 is written as 32-bit bitfields under a 108-byte header. RGB24 is written as 24-bit
    // data under a 40-byte header.
    const bool alpha = format == CAIRO_FORMAT_ARGB32;
    const int width = cairo_image_surface_get_width(canvas), height = cairo_image_surface_get_height(canvas);
    if (!sizeAllowed(width, height)) return CodecStatus::Unsupported;
    cairo_surface_flush(canvas);

    // Within sizeAllowed every size below fits in 32 bits.
    const std::uint32_t infoSize = alpha ? 108 : 40;
    // Example: width 5 without alpha gives 15 bytes, padded to 16. 32-bit rows need no padding.
    const std::uint32_t rowBytes = alpha ? std::uint32_t(width) * 4 : (std::uint32_t(width) * 3 + 3) & ~3u;
    // No palette is written, so the pixels start right after the headers, at 54 or 122.
    const std::uint32_t offset = kFileHeaderSize + infoSize;
    const std::uint32_t imageSize = rowBytes * std::uint32_t(height);
    constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi

    // Sized for the larger header. Only the first offset bytes are written.
    std::array<std::uint8_t, kFileHeaderSize + 108> header{};
    std::uint8_t* p = header.data();
    *p++ = 'B';
    *p++ = 'M';
    put32(p, offset + imageSize);
    // The two reserved 16-bit fields.
    put32(p, 0);
    put32(p, offset);
    put32(p, infoSize);
    put32(p, std::uint32_t(width));
    put32(p, std::uint32_t(height));  // positive: bottom-up
    put16(p, 1);
    put16(p, alpha ? 32 : 24);
    put32(p, alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
    put32(p, imageSize);
    put32(p, kPixelsPerMetre);
    put32(p, kPixelsPerMetre);
    // Colours used and colours important are both zero, since there is no palette.
    put32(p, 0);
    put32(p, 0);
    if (alpha) {
        put32(p, 0x00FF0000);
        put32(p, 0x0000FF00);
        put32(p, 0x000000FF);
        put32(p, 0xFF000000);
        put32(p, 0x73524742);  // LCS_sRGB; endpoints and gammas stay zero
    }
    if (std::fwrite(header.data(), 1, offset, file) != offset) return CodecStatus::IoError;

    // Zero-filled once. The loop writes only width × 3 bytes per RGB24 row, so the padding bytes
    // stay zero.
    std::vector<std::uint8_t> buffer(rowBytes, 0);
    // A positive height means bottom-up, so the surface's last row goes first.
    for (int y = height - 1; y >= 0; --y) {
        const std::uint32_t* src = surfaceRow(canvas, y);
        std::uint8_t* dst = buffer.data();
        if (alpha) {
            for (int x = 0; x < width; ++x, dst += 4) putStraight(dst, src[x]);
        } else {
            for (int x = 0; x < width; ++x, dst += 3) {
                // In an RGB24 word the low byte is blue, so the bytes come out B, G, R. The unused
                // top byte is dropped.
                dst[0] = std::uint8_t(src[x]);
                dst[1] = std::uint8_t(src[x] >> 8);
                dst[2] = std::uint8_t(src[x] >> 16);
            }
        }
        if (std::fwrite(buffer.data(), 1, rowBytes, file) != rowBytes) return CodecStatus::IoError;
    }
    // Buffered data may fail only when flushed, so the flush decides the final status.
    return std::fflush(file) == 0 ? CodecStatus::Ok : CodecStatus::IoError;
}

}  // namespace pixavo::platform
