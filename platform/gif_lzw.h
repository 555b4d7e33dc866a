// LZW compression of one GIF image's pixel indices, as GIF readers expect it: codes packed least
// significant bit first, starting one bit wider than the minimum code size and growing when the
// reader's table reaches the next power of two, at most 12 bits, a clear code first and whenever
// the table fills, an end code at the end; the bytes framed in sub-blocks of at most 255 bytes.
#pragma once

#include "platform/lzw_strings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixavo::platform {

class GifLzwEncoder {
public:
    // `minimumCodeSize` (2 to 8) is the byte written before the image data; every index must be
    // below 2^minimumCodeSize. Throws std::bad_alloc when memory runs out.
    explicit GifLzwEncoder(int minimumCodeSize);
    ~GifLzwEncoder();
    GifLzwEncoder(const GifLzwEncoder&) = delete;
    GifLzwEncoder& operator=(const GifLzwEncoder&) = delete;

    // Compresses the next `count` indices of the image, in file order (rows may come one at a
    // time). Throws std::bad_alloc when memory runs out.
    void write(const std::uint8_t* indices, std::size_t count);

    // Ends the image: its last string and the end code. Nothing may be written after it.
    void finish();

    // Appends to `out` the data compressed so far as it goes in the file: every complete 255-byte
    // sub-block, and after finish() also the last short one and the zero-length terminator.
    // What is appended is no longer held.
    void takeSubBlocks(std::vector<std::uint8_t>& out);

private:
    void reserveFor(std::size_t count);

    lzw::CodeTable table_;

    std::uint32_t clear_, firstFree_;
    std::uint32_t next_;        // the next code to be made
    std::uint32_t prefix_ = 0;  // code of the string read but not yet written
    bool started_ = false, finished_ = false, terminated_ = false;

    // Packed bytes not yet taken, the last of them possibly partial; `bitCount_` bits of
    // `bits_` are pending, already stored at packed_[byteCount_].
    std::vector<std::uint8_t> packed_;
    std::size_t byteCount_ = 0;
    std::uint64_t bits_ = 0;
    int bitCount_ = 0;
};

}  // namespace pixavo::platform
