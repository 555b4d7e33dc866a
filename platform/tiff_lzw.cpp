#include "platform/tiff_lzw.h"

#include <algorithm>

namespace pixavo::platform {

namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEnd = 257;
constexpr std::uint32_t kFirstFree = 258;
constexpr int kMinBits = 9;
// The table is cleared when its next code would be 4094, as libtiff's own encoder does; some
// readers reject a stream that uses code 4095.
constexpr std::uint32_t kTableFull = 4094;
constexpr int kSlotBits = 13;  // 8192 slots for at most 3836 codes: under half full
constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // key 0xFFFFF would need prefix code 4095, never made

std::uint32_t slotOf(std::uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kSlotBits); }

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint32_t code, int bits)
    {
        acc_ = (acc_ << bits) | code;
        count_ += bits;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(std::uint8_t(acc_ >> count_));
        }
    }
    void flush()
    {
        if (count_ > 0) out_.push_back(std::uint8_t(acc_ << (8 - count_)));
        count_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    int count_ = 0;
};

}  // namespace

TiffLzwEncoder::TiffLzwEncoder()
    : slots_(new std::uint32_t[kSlotMask + 1]), madeAt_(new std::uint16_t[kTableFull]())
{
    std::fill_n(slots_.get(), kSlotMask + 1, kEmpty);
}

TiffLzwEncoder::~TiffLzwEncoder() = default;

void TiffLzwEncoder::encodeStrip(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    out.clear();
    // Worst case: every byte a 12-bit code, plus the clears and the end code.
    out.reserve(size + size / 2 + size / 2048 + 16);
    BitWriter bits(out);
    std::uint32_t* const slots = slots_.get();
    std::uint16_t* const madeAt = madeAt_.get();

    std::uint32_t next = kFirstFree;
    std::uint32_t maxCode = (1u << kMinBits) - 1;
    int width = kMinBits;
    auto reset = [&] {
        for (std::uint32_t c = kFirstFree; c < next; ++c) slots[madeAt[c]] = kEmpty;
        next = kFirstFree;
        width = kMinBits;
        maxCode = (1u << kMinBits) - 1;
    };
    // Counts a code the reader will add to its table, growing the width or clearing in step.
    auto advance = [&] {
        if (++next == kTableFull) {
            bits.put(kClear, width);
            reset();
        } else if (next > maxCode) {
            ++width;
            maxCode = (1u << width) - 1;
        }
    };

    bits.put(kClear, width);
    if (size > 0) {
        std::uint32_t prefix = data[0];
        for (std::size_t i = 1; i < size; ++i) {
            const std::uint32_t byte = data[i];
            const std::uint32_t key = byte << 12 | prefix;
            std::uint32_t slot = slotOf(key);
            std::uint32_t entry;
            while ((entry = slots[slot]) != kEmpty && entry >> 12 != key) slot = (slot + 1) & kSlotMask;
            if (entry != kEmpty) {
                prefix = entry & 0xFFF;
                continue;
            }
            bits.put(prefix, width);
            slots[slot] = key << 12 | next;
            madeAt[next] = std::uint16_t(slot);
            advance();
            prefix = byte;
        }
        bits.put(prefix, width);
        // The reader adds an entry for this last code too; the end code follows at the width
        // that entry gives (never past 12 bits: the table never holds more than 4094 codes).
        if (next + 1 > maxCode) ++width;
    }
    bits.put(kEnd, width);
    bits.flush();
    reset();
}

}  // namespace pixavo::platform
