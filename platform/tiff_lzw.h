// LZW compression of one TIFF strip, as TIFF readers expect it: codes of 9 to 12 bits packed
// most significant bit first, a clear code first and whenever the table fills, the code width
// growing one code early, and an end code at the end.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // Open-addressing hash of (prefix code, next byte) -> code, small enough to stay in the
    // first-level cache: a direct 4096 x 256 table is one load per byte but misses the cache on
    // most of them. Each slot holds key << 12 | code; kEmpty never matches a key.
    std::unique_ptr<std::uint32_t[]> slots_;
    std::unique_ptr<std::uint16_t[]> madeAt_;  // slot of each code made since the last clear
};

}  // namespace pixavo::platform
