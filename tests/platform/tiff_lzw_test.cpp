#include "platform/tiff_lzw.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// LZW as plainly as it can be written: a map of (prefix, byte) -> code, one bit at a time. Its
// stream is fully determined by the data (greedy longest match, a clear at 4094 codes, the width
// growing one code early), so the fast encoder must give exactly these bytes.
Bytes plainLzw(const Bytes& data)
{
    Bytes out;
    int bitCount = 0;
    auto put = [&](int code, int width) {
        for (int b = width - 1; b >= 0; --b, ++bitCount) {
            if (bitCount % 8 == 0) out.push_back(0);
            if ((code >> b) & 1) out.back() |= std::uint8_t(0x80 >> (bitCount % 8));
        }
    };
    std::map<std::pair<int, int>, int> table;
    int next = 258;
    int width = 9;
    put(256, width);
    if (!data.empty()) {
        int prefix = data[0];
        for (std::size_t i = 1; i < data.size(); ++i) {
            const auto found = table.find({prefix, data[i]});
            if (found != table.end()) {
                prefix = found->second;
                continue;
            }
            put(prefix, width);
            table[{prefix, data[i]}] = next++;
            if (next == 4094) {
                put(256, width);
                table.clear();
                next = 258;
                width = 9;
            } else if (next > (1 << width) - 1) {
                ++width;
            }
            prefix = data[i];
        }
        put(prefix, width);
        if (next + 1 > (1 << width) - 1) ++width;
    }
    put(257, width);
    return out;
}

struct Strip {
    std::string name;
    Bytes data;
};

std::vector<Strip> strips()
{
    std::vector<Strip> cases = {{"empty", {}}, {"one byte", {7}}, {"two equal bytes", {7, 7}}, {"two bytes", {7, 8}}};
    // One byte repeated: each string is the last one plus that byte, so the code just made is
    // at once the one the next byte looks up.
    cases.push_back({"run of one byte", Bytes(20000, 0)});
    // Every pair of byte values once: one code per byte, so these lengths end strips around each
    // width step (254, 766, 1790 codes), the clear (3836) and the first step after it.
    Bytes pairsOnce;
    for (int a = 0; a < 256; ++a) {
        pairsOnce.push_back(std::uint8_t(a));
        for (int b = a + 1; b < 256; ++b) pairsOnce.insert(pairsOnce.end(), {std::uint8_t(a), std::uint8_t(b)});
    }
    for (const int centre : {254, 766, 1790, 3836, 3836 + 254})
        for (int n = centre - 2; n <= centre + 2; ++n)
            cases.push_back({"pairs once, " + std::to_string(n) + " bytes",
                             Bytes(pairsOnce.begin(), pairsOnce.begin() + n)});
    cases.push_back({"pairs once, whole", pairsOnce});
    // Noise of few values: long strings and many clears, with pairs met again right after each.
    std::uint32_t random = 12345;
    Bytes few(60000), any(30000);
    for (auto& b : few) b = std::uint8_t((random = random * 1103515245u + 12345u) >> 29);
    for (auto& b : any) b = std::uint8_t((random = random * 1103515245u + 12345u) >> 24);
    cases.push_back({"noise of 8 values", few});
    cases.push_back({"noise of 256 values", any});
    // A differenced photo row: small steps around 0 and 255, runs of 0 in flat parts.
    Bytes row(12000);
    for (std::size_t i = 0; i < row.size(); ++i) {
        random = random * 1103515245u + 12345u;
        row[i] = i / 1500 % 2 ? std::uint8_t(0) : std::uint8_t(int(random >> 28) - 8);
    }
    cases.push_back({"differenced row", row});
    return cases;
}

TEST(TiffLzwEncoder, WritesExactlyThePlainEncodersStream)
{
    const auto cases = strips();
    // One encoder for every strip, as a picture uses it, and again in reverse order: nothing a
    // strip leaves in the table may show in the next.
    pixavo::platform::TiffLzwEncoder encoder;
    Bytes packed = {1, 2, 3};  // replaced, not appended to
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Strip& strip = cases[pass == 0 ? k : cases.size() - 1 - k];
            encoder.encodeStrip(strip.data.data(), strip.data.size(), packed);
            EXPECT_EQ(packed, plainLzw(strip.data)) << strip.name << ", pass " << pass;
        }
    }
}

}  // namespace
