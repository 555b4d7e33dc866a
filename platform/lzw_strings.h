// The code table and string matching shared by the GIF and TIFF LZW writers: a direct table
// holding the code of each (prefix code, next symbol), searched for the longest string one
// symbol at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace pixavo::platform::lzw {

constexpr int kMaxBits = 12;
// One 16-bit code per (symbol, prefix code) pair, 0 where there is none: 2 MiB.
constexpr std::size_t kTableSize = std::size_t(256) << kMaxBits;

// Symbol-major, so the few symbols a differenced photo is mostly made of keep their rows in the
// second-level cache (measured faster than a hash small enough for the first-level cache,
// bench/lzw_bench.sh), and the rows of symbols a picture never uses stay untouched.
inline std::uint32_t indexOf(std::uint32_t prefix, std::uint32_t symbol) { return symbol << kMaxBits | prefix; }

// The code of each (prefix code, next symbol) at indexOf(prefix, symbol), 0 where there is none
// (no code made is that low): one load per symbol, no hashing, probing or key check. Where each
// code made since the last clear sits is kept, so a clear empties only those entries. Calloc'ed:
// the pages of symbols a picture never uses are never mapped.
class CodeTable {
public:
    // Throws std::bad_alloc when memory runs out.
    CodeTable()
        : codes_(static_cast<std::uint16_t*>(std::calloc(kTableSize, sizeof(std::uint16_t)))),
          madeAt_(new std::uint32_t[std::size_t(1) << kMaxBits])
    {
        if (!codes_) throw std::bad_alloc();
    }

    const std::uint16_t* codes() const { return codes_.get(); }

    void make(std::uint32_t code, std::uint32_t index)
    {
        codes_[index] = std::uint16_t(code);
        madeAt_[code] = index;
    }

    // Empties the entries of the codes [first, end).
    void clear(std::uint32_t first, std::uint32_t end)
    {
        for (std::uint32_t c = first; c < end; ++c) codes_[madeAt_[c]] = 0;
    }

private:
    struct Free {
        void operator()(std::uint16_t* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<std::uint16_t[], Free> codes_;
    std::unique_ptr<std::uint32_t[]> madeAt_;
};

// Extends the string whose code is `prefix` over data[i, size): whenever a string ends, calls
// add(prefix, index), which writes `prefix`, makes code `next` at `index` and may clear the table
// (setting `next` back to `firstFree`). Returns the code of the string still open at the end.
template <class Add>
std::uint32_t extendStrings(const std::uint16_t* codes, const std::uint8_t* data, std::size_t i, std::size_t size,
                            std::uint32_t prefix, const std::uint32_t& next, std::uint32_t firstFree, Add&& add)
{
    if (i >= size) return prefix;
    // `code` is always the lookup of (prefix, data[i]), loaded one symbol ahead.
    std::uint32_t code = codes[indexOf(prefix, data[i])];
    for (; i + 1 < size; ++i) {
        const std::uint32_t symbol = data[i];
        const std::uint32_t following = data[i + 1];
        // The lookup the following symbol needs should this one start a new string, loaded
        // before the branch that decides it: a string's end is hard to predict, and this way its
        // recovery does not wait for a load.
        const std::uint32_t restart = codes[indexOf(symbol, following)];
        if (code != 0) {
            prefix = code;
            code = codes[indexOf(code, following)];
            continue;
        }
        const std::uint32_t index = indexOf(prefix, symbol);
        add(prefix, index);
        // `restart` predates the code just made, which is its own entry when the same symbol
        // repeats after a string of that symbol alone; a clear empties it.
        code = next == firstFree ? 0 : indexOf(symbol, following) == index ? next - 1 : restart;
        prefix = symbol;
    }
    if (code != 0) return code;
    const std::uint32_t last = data[size - 1];
    add(prefix, indexOf(prefix, last));
    return last;
}

}  // namespace pixavo::platform::lzw
