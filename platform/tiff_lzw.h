// LZW compression of one TIFF strip, as TIFF readers expect it: codes of 9 to 12 bits packed
// most significant bit first, a clear code first and whenever the table fills, the code width
// growing one code early, and an end code at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace pixavo::platform {

class TiffLzwEncoder {
public:
    TiffLzwEncoder();
    ~TiffLzwEncoder();
    TiffLzwEncoder(const TiffLzwEncoder&) = delete;
    TiffLzwEncoder& operator=(const TiffLzwEncoder&) = delete;

    // Replaces `out` with the compressed strip. Throws std::bad_alloc when memory runs out.
    void encodeStrip(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

private:
    struct Free {
        void operator()(std::uint16_t* p) const noexcept { std::free(p); }
    };
    // The code of each (prefix code, next byte) at byte << 12 | prefix, 0 where there is none (no
    // code made is below 258): one load per byte, no hashing, probing or key check. Byte-major,
    // so the few byte values a differenced photo is mostly made of keep their rows in the
    // second-level cache; measured faster than a hash that fits the first-level cache
    // (bench/lzw_bench.sh). Calloc'ed: pages a small picture never touches are never mapped.
    std::unique_ptr<std::uint16_t[], Free> codes_;
    std::unique_ptr<std::uint32_t[]> madeAt_;  // index in codes_ of each code made since the last clear
};

}  // namespace pixavo::platform
