#include "platform/codecs.h"
#include "platform/gif_lzw.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace pixavo;

namespace {

using Bytes = std::vector<std::uint8_t>;

// GIF LZW as plainly as it can be written: a map of (prefix, index) -> code, one bit at a time.
// Its stream is fully determined by the indices (greedy longest match, the width growing once
// code 2^width has been made, a clear once code 4095 has been made), so the fast encoder must
// give exactly these bytes, sub-blocks included.
Bytes plainLzw(int minimumCodeSize, const Bytes& data)
{
    Bytes packed;
    int bitCount = 0;
    auto put = [&](int code, int width) {
        for (int b = 0; b < width; ++b, ++bitCount) {
            if (bitCount % 8 == 0) packed.push_back(0);
            if ((code >> b) & 1) packed.back() |= std::uint8_t(1 << (bitCount % 8));
        }
    };
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    int width = minimumCodeSize + 1;
    put(clear, width);
    if (!data.empty()) {
        int prefix = data[0];
        for (std::size_t i = 1; i < data.size(); ++i) {
            const auto found = table.find({prefix, data[i]});
            if (found != table.end()) {
                prefix = found->second;
                continue;
            }
            put(prefix, width);
            table[{prefix, data[i]}] = next;
            if (next == (1 << width) && width < 12) ++width;
            if (++next == 4096) {
                put(clear, width);
                table.clear();
                next = clear + 2;
                width = minimumCodeSize + 1;
            }
            prefix = data[i];
        }
        put(prefix, width);
        if (next == (1 << width) && width < 12) ++width;
    }
    put(end, width);
    Bytes blocks;
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        blocks.push_back(std::uint8_t(n));
        blocks.insert(blocks.end(), packed.begin() + long(at), packed.begin() + long(at + n));
    }
    blocks.push_back(0);
    return blocks;
}

// The encoder's stream for `data`, given `chunk` indices at a time (0: all at once), with the
// sub-blocks taken after every chunk as a writer streaming rows does.
Bytes fastLzw(int minimumCodeSize, const Bytes& data, std::size_t chunk)
{
    platform::GifLzwEncoder encoder(minimumCodeSize);
    Bytes out;
    if (chunk == 0) chunk = std::max<std::size_t>(data.size(), 1);
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        encoder.write(data.data() + at, std::min(chunk, data.size() - at));
        encoder.takeSubBlocks(out);
    }
    encoder.finish();
    encoder.takeSubBlocks(out);
    return out;
}

std::string le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// A GIF of one image whose global map is grey: index i is colour (i, i, i).
std::string greyGif(int width, int height, int minimumCodeSize, const Bytes& subBlocks)
{
    const int bits = std::max(1, minimumCodeSize);
    std::string out = "GIF89a" + le16(width) + le16(height) + char(0xF0 | (bits - 1)) + std::string("\0\0", 2);
    for (int i = 0; i < (1 << bits); ++i) out += std::string(3, char(i));
    out += ',' + le16(0) + le16(0) + le16(width) + le16(height) + '\0';
    out += char(minimumCodeSize);
    out.append(subBlocks.begin(), subBlocks.end());
    return out + ';';
}

struct Case {
    std::string name;
    int minimumCodeSize;
    int width, height;
    Bytes indices;
};

Bytes noise(std::size_t n, int values, std::uint32_t seed)
{
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = std::uint8_t((seed >> 16) % std::uint32_t(values));
    }
    return out;
}

std::vector<Case> cases()
{
    std::vector<Case> all = {{"1x1", 8, 1, 1, {200}},
                             {"1x1 of 4 values", 2, 1, 1, {3}},
                             {"two equal", 8, 2, 1, {5, 5}},
                             {"run of one index", 8, 301, 203, Bytes(301 * 203, 7)},
                             {"run of one index, 4 values", 2, 500, 40, Bytes(500 * 40, 0)}};
    // Every pair of index values once: one code per index, so these widths end the picture on
    // codes around each width step (codes 512, 1024 and 2048 made), the clear (code 4095 made)
    // and the first step after it, and the whole sequence fills the table many times over.
    Bytes pairsOnce;
    for (int a = 0; a < 256; ++a) {
        pairsOnce.push_back(std::uint8_t(a));
        for (int b = a + 1; b < 256; ++b) pairsOnce.insert(pairsOnce.end(), {std::uint8_t(a), std::uint8_t(b)});
    }
    for (const int centre : {255, 767, 1791, 3838, 3838 + 255})
        for (int n = centre - 2; n <= centre + 2; ++n)
            all.push_back({"pairs once, " + std::to_string(n), 8, n, 1, Bytes(pairsOnce.begin(), pairsOnce.begin() + n)});
    all.push_back({"pairs once, whole", 8, 257, int(pairsOnce.size() / 257),
                   Bytes(pairsOnce.begin(), pairsOnce.begin() + long(pairsOnce.size() / 257 * 257))});
    // Noise: long strings, many clears, and every minimum code size's first width.
    all.push_back({"noise of 256 values", 8, 333, 211, noise(333 * 211, 256, 1)});
    all.push_back({"noise of 3 values, 256-entry map", 8, 401, 97, noise(401 * 97, 3, 2)});
    for (int size = 2; size <= 7; ++size)
        all.push_back({"noise, code size " + std::to_string(size), size, 199, 157,
                       noise(199 * 157, 1 << size, std::uint32_t(size))});
    return all;
}

TEST(GifLzwEncoder, WritesThePlainEncodersStreamHoweverTheIndicesArrive)
{
    for (const Case& c : cases()) {
        const Bytes want = plainLzw(c.minimumCodeSize, c.indices);
        for (const std::size_t chunk : {std::size_t(0), std::size_t(c.width), std::size_t(1), std::size_t(254)})
            ASSERT_EQ(fastLzw(c.minimumCodeSize, c.indices, chunk), want) << c.name << ", chunks of " << chunk;
    }
}

TEST(GifLzwEncoder, GiflibReadsBackEveryIndex)
{
    for (const Case& c : cases()) {
        const std::string gif = greyGif(c.width, c.height, c.minimumCodeSize, fastLzw(c.minimumCodeSize, c.indices, c.width));
        platform::Picture picture;
        ASSERT_EQ(platform::decodeGif(reinterpret_cast<const std::uint8_t*>(gif.data()), gif.size(), {}, picture),
                  platform::CodecStatus::Ok)
            << c.name;
        ASSERT_EQ(picture.width, c.width) << c.name;
        ASSERT_EQ(picture.height, c.height) << c.name;
        ASSERT_FALSE(picture.hasAlpha) << c.name;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t want = c.indices[std::size_t(y) * std::size_t(c.width) + std::size_t(x)];
                ASSERT_EQ(test::pixelAt(picture.surface.get(), x, y), (platform::Rgba8{want, want, want, 255}))
                    << c.name << " at " << x << "," << y;
            }
    }
}

TEST(GifLzwEncoder, AnImageWithNoIndicesIsAClearAndAnEnd)
{
    // Clear (256) and end (257) at 9 bits, then the terminator.
    EXPECT_EQ(fastLzw(8, {}, 0), (Bytes{3, 0x00, 0x03, 0x02, 0}));
    EXPECT_EQ(fastLzw(8, {}, 0), plainLzw(8, {}));
}

}  // namespace
