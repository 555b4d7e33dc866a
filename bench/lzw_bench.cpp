// Processor time of the TIFF LZW strip encoder on real pictures, against the hash-table encoder
// it replaced, in the same run; every strip of both must be the same bytes.
//   lzw-bench [--runs N] PICTURE...
// Each picture is decoded, differenced with the horizontal predictor and cut into strips as the
// TIFF encoder does (RGB without alpha; with alpha the stored bytes are differenced as they are,
// which costs the encoder the same). Per picture and in total: the median over the runs of the
// processor time each encoder takes for all strips, and old / new. Exit 1 when a strip differs.
#include "platform/image_io.h"
#include "platform/tiff_lzw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The encoder as it was: an open-addressing hash of (prefix, byte) -> code in 8192 slots, and a
// push_back per output byte.
class BaselineLzw {
public:
    // Allocates 8192 hash slots and marks each one empty. It also zero-fills the 4094-entry
    // madeAt_ array, which records the slot each code's entry landed in, so that a reset clears
    // only the slots in use instead of all 8192.
    BaselineLzw() : slots_(new std::uint32_t[kSlotMask + 1]), madeAt_(new std::uint16_t[kTableFull]())
    {
        std::fill_n(slots_.get(), kSlotMask + 1, kEmpty);
    }

    // Writes one strip as most-significant-bit-first LZW: a clear code 256, then the codes, then
    // the end code 257, with the last byte padded. The table is emptied again before returning, so
    // every call starts from the same state even though the arrays are members.
    void encodeStrip(const std::uint8_t* data, std::size_t size, Bytes& out)
    {
        out.clear();
        // Leaves room for about 12 bits per input byte plus clear codes and a little slack, so
        // push_back seldom has to grow the buffer.
        out.reserve(size + size / 2 + size / 2048 + 16);
        std::uint64_t acc = 0;
        int count = 0;
        // Shifts each code in below the pending bits and sends out whole bytes from the top. Older
        // bits slide off the 64-bit accumulator harmlessly, because only the low `count` bits
        // (fewer than 8 after each call) are still unsent.
        auto put = [&](std::uint32_t code, int bits) {
            acc = (acc << bits) | code;
            count += bits;
            while (count >= 8) {
                count -= 8;
                out.push_back(std::uint8_t(acc >> count));
            }
        };
        std::uint32_t* const slots = slots_.get();
        std::uint16_t* const madeAt = madeAt_.get();
        // Codes 0–255 are single bytes and 256 and 257 are clear and end, so the first string
        // added after a clear gets 258.
        std::uint32_t next = kFirstFree;
        std::uint32_t maxCode = 511;
        int width = 9;
        // Walks only the codes made since the last clear, using madeAt to find their slots, so its
        // cost grows with the number of codes made rather than with the table size.
        auto reset = [&] {
            for (std::uint32_t c = kFirstFree; c < next; ++c) slots[madeAt[c]] = kEmpty;
            next = kFirstFree;
            width = 9;
            maxCode = 511;
        };
        // Runs after each new table entry. When next reaches 4094, a clear code goes out at the
        // current width and the table restarts at 9 bits. Otherwise the width grows as soon as
        // next passes maxCode: after code 511 is assigned, next becomes 512, so the width becomes
        // 10 and maxCode 1023.
        auto advance = [&] {
            if (++next == kTableFull) {
                put(256, width);
                reset();
            } else if (next > maxCode) {
                ++width;
                maxCode = (1u << width) - 1;
            }
        };
        put(256, width);
        if (size > 0) {
            std::uint32_t prefix = data[0];
            for (std::size_t i = 1; i < size; ++i) {
                const std::uint32_t byte = data[i];
                // Packs the byte above the 12-bit prefix code into a 20-bit key. A slot stores key
                // << 12 | code. Prefix codes stay below 4094, so no stored entry can equal kEmpty.
                const std::uint32_t key = byte << 12 | prefix;
                // Multiplicative hashing: the top 13 bits of the product pick the starting slot,
                // and a collision steps linearly to the next slot with wrap-around. At most 3836
                // entries live in 8192 slots, so the probe always reaches an empty slot.
                std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
                std::uint32_t entry;
                while ((entry = slots[slot]) != kEmpty && entry >> 12 != key) slot = (slot + 1) & kSlotMask;
                // The string prefix+byte is already in the table, so it becomes the new prefix and
                // the next input byte extends it.
                if (entry != kEmpty) {
                    prefix = entry & 0xFFF;
                    continue;
                }
                // This is a new string: the code of its known prefix goes out, the new string
                // takes code `next`, and encoding continues from the single byte. advance() may
                // send a clear code here and empty the table.
                put(prefix, width);
                slots[slot] = key << 12 | next;
                madeAt[next] = std::uint16_t(slot);
                advance();
                prefix = byte;
            }
            // The string still being built at the end of the strip is sent as the last data code.
            put(prefix, width);
            // Widens the end code when one more entry would pass maxCode. For example, with next
            // at 511, 512 > 511 sends the end code in 10 bits instead of 9.
            if (next + 1 > maxCode) ++width;
        }
        put(257, width);
        // Left-aligns the unsent bits in a final byte, padded with zeros. For example, 3 pending
        // bits are shifted up by 5.
        if (count > 0) out.push_back(std::uint8_t(acc << (8 - count)));
        reset();
    }

private:
    static constexpr std::uint32_t kFirstFree = 258;
    // When next reaches this value, a clear code is sent, so the largest code ever assigned is
    // 4093.
    static constexpr std::uint32_t kTableFull = 4094;
    static constexpr int kSlotBits = 13;
    static constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::unique_ptr<std::uint32_t[]> slots_;
    std::unique_ptr<std::uint16_t[]> madeAt_;
};

struct Strips {
    std::string name;
    Bytes data;                       // every strip, one after another
    // Holds one more entry than there are strips: strip i spans starts[i] up to starts[i + 1].
    std::vector<std::size_t> starts;  // offset of each strip, and the end
};

// Returns false when the picture cannot be decoded. The name is what follows the last '/'; if
// there is no '/', npos + 1 wraps to 0 and the whole path is used.
bool loadStrips(const std::string& path, Strips& strips)
{
    pixavo::platform::Picture picture;
    if (pixavo::platform::loadPicture(path, {}, picture) != pixavo::platform::CodecStatus::Ok) return false;
    cairo_surface_t* surface = picture.surface.get();
    const int samples = picture.hasAlpha ? 4 : 3;
    const std::size_t rowBytes = std::size_t(picture.width) * std::size_t(samples);
    // libtiff's default strip: as many rows as fit in 8 KiB, at least one.
    const std::size_t rowsPerStrip = std::max<std::size_t>(1, 8192 / rowBytes);
    strips.name = path.substr(path.find_last_of('/') + 1);
    strips.data.resize(rowBytes * std::size_t(picture.height));
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y) {
        // Reads each pixel as a native 32-bit word. The shifts take the first sample from bits
        // 16–23, then bits 8–15, bits 0–7, and the alpha from bits 24–31. With 3 samples, the
        // alpha is left out.
        const auto* px = reinterpret_cast<const std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride);
        std::uint8_t* dst = strips.data.data() + std::size_t(y) * rowBytes;
        // Reset for each row, so each row's first pixel is stored as it is. Every later sample is
        // its value minus the same sample of the pixel to its left, modulo 256: 7 after 10 is
        // stored as 253.
        std::uint8_t prev[4] = {0, 0, 0, 0};
        for (int x = 0; x < picture.width; ++x, dst += samples) {
            const std::uint8_t c[4] = {std::uint8_t(px[x] >> 16), std::uint8_t(px[x] >> 8), std::uint8_t(px[x]),
                                       std::uint8_t(px[x] >> 24)};
            for (int k = 0; k < samples; ++k) {
                dst[k] = std::uint8_t(c[k] - prev[k]);
                prev[k] = c[k];
            }
        }
    }
    // The last strip may hold fewer rows. A picture with no rows gets only the end offset, so it
    // has no strips.
    for (std::size_t top = 0; top < std::size_t(picture.height); top += rowsPerStrip) strips.starts.push_back(top * rowBytes);
    strips.starts.push_back(strips.data.size());
    return true;
}

// Processor time of the whole process across its threads, not wall-clock time.
double processorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Encodes every strip into the same output buffer and adds up the output sizes. It returns the
// processor seconds the loop took.
template <class Encoder>
double encodeAll(Encoder& encoder, const Strips& strips, Bytes& out, std::size_t& outBytes)
{
    outBytes = 0;
    const double start = processorSeconds();
    for (std::size_t i = 0; i + 1 < strips.starts.size(); ++i) {
        encoder.encodeStrip(strips.data.data() + strips.starts[i], strips.starts[i + 1] - strips.starts[i], out);
        outBytes += out.size();
    }
    return processorSeconds() - start;
}

// Sorts a copy and needs at least one value, which main always provides since runs is at least 1.
// For example, {3, 1, 2, 4} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // A --runs value below 1 or not a number (atoi gives 0) becomes 1. A trailing --runs with no
    // value is taken as a picture path.
    int runs = 7;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            paths.emplace_back(argv[i]);
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: lzw-bench [--runs N] PICTURE...\n");
        return 2;
    }

    BaselineLzw baseline;
    pixavo::platform::TiffLzwEncoder encoder;
    Bytes oldOut, newOut;
    double oldTotal = 0, newTotal = 0, inTotal = 0, outTotal = 0;
    bool same = true;
    std::printf("%-16s %9s %9s %10s %10s %7s\n", "picture", "MB in", "MB out", "old ms", "new ms", "old/new");
    for (const auto& path : paths) {
        Strips strips;
        if (!loadStrips(path, strips)) {
            std::fprintf(stderr, "cannot decode %s\n", path.c_str());
            return 2;
        }
        std::size_t outBytes = 0;
        // An untimed check pass. It stops at the first strip that differs, so outBytes then counts
        // only the strips before it. The picture is still timed, and the exit status becomes 1.
        for (std::size_t i = 0; i + 1 < strips.starts.size(); ++i) {
            const std::uint8_t* data = strips.data.data() + strips.starts[i];
            const std::size_t size = strips.starts[i + 1] - strips.starts[i];
            baseline.encodeStrip(data, size, oldOut);
            encoder.encodeStrip(data, size, newOut);
            if (oldOut != newOut) {
                std::fprintf(stderr, "%s: strip %zu differs (%zu bytes old, %zu new)\n", strips.name.c_str(), i,
                             oldOut.size(), newOut.size());
                same = false;
                break;
            }
            outBytes += newOut.size();
        }
        // Alternate which encoder goes first so neither always meets a warm or cold cache.
        std::vector<double> oldTimes, newTimes;
        std::size_t ignored = 0;
        // Even runs time the old encoder first, odd runs the new one first.
        for (int r = 0; r < runs; ++r) {
            if (r % 2) newTimes.push_back(encodeAll(encoder, strips, newOut, ignored));
            oldTimes.push_back(encodeAll(baseline, strips, oldOut, ignored));
            if (r % 2 == 0) newTimes.push_back(encodeAll(encoder, strips, newOut, ignored));
        }
        // The totals add up each picture's median; they are not a median of whole-run totals.
        const double o = median(oldTimes), n = median(newTimes);
        oldTotal += o;
        newTotal += n;
        inTotal += double(strips.data.size());
        outTotal += double(outBytes);
        std::printf("%-16s %9.1f %9.1f %10.1f %10.1f %7.2f\n", strips.name.c_str(), double(strips.data.size()) / 1e6,
                    double(outBytes) / 1e6, o * 1e3, n * 1e3, o / n);
    }
    std::printf("%-16s %9.1f %9.1f %10.1f %10.1f %7.2f\n", "total", inTotal / 1e6, outTotal / 1e6, oldTotal * 1e3,
                newTotal * 1e3, oldTotal / newTotal);
    std::printf("old: %.1f MB/s, new: %.1f MB/s; strips %s\n", inTotal / 1e6 / oldTotal, inTotal / 1e6 / newTotal,
                same ? "identical" : "DIFFER");
    // Returns 0 or 1 here. A usage error or an undecodable picture has already returned 2.
    return same ? 0 : 1;
}
