// LZW compression of one TIFF strip, as TIFF readers expect it: codes of 9 to 12 bits packed
// most significant bit first, a clear code first and whenever the table fills, the code width
// growing one code early, and an end code at the end.
#pragma once

#include "platform/lzw_strings.h"

#include <cstddef>
#include <cstdint>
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
    lzw::CodeTable table_;
};

}  // namespace pixavo::platform
