#include "platform/gif_lzw.h"

#include "platform/lzw_strings.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pixavo::platform {

namespace {

using lzw::kMaxBits;
// The table is cleared as soon as code 4095 is made, before any code is written at its width or
// the reader's table could fill: readers disagree on what follows a full table.
constexpr std::uint32_t kTableFull = 4096;

// The width of the code written while `next` is the next code to be made. The reader makes its
// entry for a code only on reading the code after it, and widens once its table reaches a power
// of two: one code later than the writer's own table would say.
int widthFor(std::uint32_t next) { return int(std::bit_width(next - 1)); }

// Packs codes least significant bit first into a buffer with at least 8 bytes to spare past the
// last whole byte: each code stores 8 bytes at once instead of branching per byte.
class BitWriter {
public:
    BitWriter(std::uint8_t* out, std::uint64_t bits, int count) : at_(out), bits_(bits), count_(count) {}
    void put(std::uint32_t code, int width)
    {
        bits_ |= std::uint64_t(code) << count_;
        count_ += width;  // at most 7 + 12 bits pending: they fit in the 8 bytes stored
        std::uint64_t stored = bits_;
        if constexpr (std::endian::native == std::endian::big) stored = __builtin_bswap64(stored);
        std::memcpy(at_, &stored, sizeof stored);
        at_ += count_ >> 3;
        bits_ >>= count_ & ~7;
        count_ &= 7;
    }
    std::uint8_t* at() const { return at_; }
    std::uint64_t bits() const { return bits_; }
    int count() const { return count_; }

private:
    std::uint8_t* at_;
    std::uint64_t bits_;
    int count_;
};

}  // namespace

GifLzwEncoder::GifLzwEncoder(int minimumCodeSize)
    : clear_(std::uint32_t(1) << std::clamp(minimumCodeSize, 2, 8)),
      firstFree_(clear_ + 2),
      next_(firstFree_)
{
}

GifLzwEncoder::~GifLzwEncoder() = default;

void GifLzwEncoder::reserveFor(std::size_t count)
{
    // Worst case: one 12-bit code per index, plus the clears, the first clear, the last string
    // and the end code; the pending partial byte; and the 8 bytes the bit writer stores.
    const std::size_t bound = byteCount_ + 1 + count + count / 2 + count / 2048 + 8 + 8;
    if (packed_.size() < bound) packed_.resize(std::max(bound, packed_.size() * 2));
}

void GifLzwEncoder::write(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || finished_) return;
    reserveFor(size);
    BitWriter bits(packed_.data() + byteCount_, bits_, bitCount_);
    const std::uint16_t* const codes = table_.codes();
    const std::uint32_t firstFree = firstFree_;
    std::uint32_t next = next_;

    auto reset = [&] {
        table_.clear(firstFree, next);
        next = firstFree;
    };
    // Writes `prefix`, which ends a string, and makes the code for that string plus the index
    // after it (at `index`); clears the table when it is full.
    auto add = [&](std::uint32_t prefix, std::uint32_t index) {
        bits.put(prefix, widthFor(next));
        table_.make(next, index);
        if (++next == kTableFull) {
            bits.put(clear_, kMaxBits);
            reset();
        }
    };

    std::size_t i = 0;
    if (!started_) {
        bits.put(clear_, widthFor(firstFree));
        prefix_ = data[0];
        started_ = true;
        i = 1;
    }
    prefix_ = lzw::extendStrings(codes, data, i, size, prefix_, next, firstFree, add);
    next_ = next;
    byteCount_ = std::size_t(bits.at() - packed_.data());
    bits_ = bits.bits();
    bitCount_ = bits.count();
}

void GifLzwEncoder::finish()
{
    if (finished_) return;
    reserveFor(0);
    BitWriter bits(packed_.data() + byteCount_, bits_, bitCount_);
    if (!started_) {
        bits.put(clear_, widthFor(firstFree_));
        bits.put(clear_ + 1, widthFor(firstFree_));
    } else {
        bits.put(prefix_, widthFor(next_));
        // The reader makes an entry for this last code too; the end code follows at the width
        // that entry gives (never past 12 bits: the table is cleared before code 4095 is used).
        bits.put(clear_ + 1, widthFor(next_ + 1));
    }
    // The last partial byte is already stored, zero-padded.
    byteCount_ = std::size_t(bits.at() - packed_.data()) + (bits.count() > 0);
    bits_ = 0;
    bitCount_ = 0;
    finished_ = true;
}

void GifLzwEncoder::takeSubBlocks(std::vector<std::uint8_t>& out)
{
    if (terminated_) return;
    const std::size_t whole = finished_ ? byteCount_ : byteCount_ / 255 * 255;
    const std::uint8_t* const p = packed_.data();
    out.reserve(out.size() + whole + whole / 255 + 2);
    for (std::size_t at = 0; at < whole;) {
        const std::size_t n = std::min<std::size_t>(255, whole - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), p + at, p + at + n);
        at += n;
    }
    if (byteCount_ > whole) std::memmove(packed_.data(), p + whole, byteCount_ - whole);
    byteCount_ -= whole;
    if (finished_ && !terminated_) {
        out.push_back(0);
        terminated_ = true;
    }
}

}  // namespace pixavo::platform
