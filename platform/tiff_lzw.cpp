#include "platform/tiff_lzw.h"

#include "platform/lzw_strings.h"

#include <bit>
#include <cstring>

namespace pixavo::platform {

namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEnd = 257;
constexpr std::uint32_t kFirstFree = 258;
constexpr int kMinBits = 9;
using lzw::kMaxBits;
// The table is cleared when its next code would be 4094, as libtiff's own encoder does; some
// readers reject a stream that uses code 4095.
constexpr std::uint32_t kTableFull = 4094;

// The width of the next code written while `next` is the next code to be made: the reader's
// table is one entry behind, so the width grows one code early.
int widthFor(std::uint32_t next) { return int(std::bit_width(next)); }

// Packs codes most significant bit first into a buffer with at least 8 bytes to spare past the
// last whole byte: each code stores 8 bytes at once instead of branching per byte.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : at_(out) {}
    void put(std::uint32_t code, int bits)
    {
        acc_ = acc_ << bits | code;
        count_ += bits;  // 9 to 19 bits pending: they fit, left-aligned, in the 8 bytes stored
        std::uint64_t aligned = acc_ << (64 - count_);
        if constexpr (std::endian::native == std::endian::little) aligned = __builtin_bswap64(aligned);
        std::memcpy(at_, &aligned, sizeof aligned);
        at_ += count_ >> 3;
        count_ &= 7;
    }
    // The last partial byte is already stored, zero-padded.
    std::uint8_t* finish() { return at_ + (count_ > 0); }

private:
    std::uint8_t* at_;
    std::uint64_t acc_ = 0;
    int count_ = 0;
};

}  // namespace

TiffLzwEncoder::TiffLzwEncoder() = default;

TiffLzwEncoder::~TiffLzwEncoder() = default;

void TiffLzwEncoder::encodeStrip(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    // Worst case: every byte a 12-bit code, plus the clears and the end code; and the 8 bytes
    // the bit writer stores past its position.
    const std::size_t bound = size + size / 2 + size / 2048 + 16 + 8;
    if (out.size() < bound) out.resize(bound);
    std::uint8_t* const begin = out.data();
    BitWriter bits(begin);
    const std::uint16_t* const codes = table_.codes();

    std::uint32_t next = kFirstFree;
    auto reset = [&] {
        table_.clear(kFirstFree, next);
        next = kFirstFree;
    };
    // Writes `prefix`, which ends a string, and makes the code for that string plus the byte
    // after it (at `index`); clears the table when it is full, as the reader will.
    auto add = [&](std::uint32_t prefix, std::uint32_t index) {
        bits.put(prefix, widthFor(next));
        table_.make(next, index);
        if (++next == kTableFull) {
            bits.put(kClear, kMaxBits);
            reset();
        }
    };

    bits.put(kClear, kMinBits);
    if (size == 0) {
        bits.put(kEnd, kMinBits);
    } else {
        const std::uint32_t prefix = lzw::extendStrings(codes, data, 1, size, data[0], next, kFirstFree, add);
        bits.put(prefix, widthFor(next));
        // The reader makes an entry for this last code too; the end code follows at the width
        // that entry gives (never past 12 bits: the table never holds more than 4094 codes).
        bits.put(kEnd, widthFor(next + 1));
    }
    out.resize(std::size_t(bits.finish() - begin));
    reset();
}

}  // namespace pixavo::platform
