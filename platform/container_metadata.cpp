/*
 * Finds and rewraps the TIFF part of EXIF payloads, checks whether the top-level boxes of ISO
 * media data reach past the end, and builds an ICC profile from H.273 colour codes through lcms2.
 * The EXIF helpers and the box scan only read the bytes they are given and keep no state;
 * exifWithOffset produces the layout that exifTiffBlock's offset branch accepts with an offset of
 * zero. iccForNclx makes its own lcms2 context for each call and releases the context, the curve
 * and the profile before it returns.
 */
#include "platform/container_metadata.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

namespace pixavo::platform {

namespace {

// Both byte orders of the TIFF signature; eight bytes are required because a TIFF header is the
// four-byte signature plus a four-byte offset to its first directory.
bool isTiffHeader(const std::uint8_t* data, std::size_t size)
{
    return size >= 8 && ((std::memcmp(data, "II*\0", 4) == 0) || (std::memcmp(data, "MM\0*", 4) == 0));
}

}  // namespace

std::vector<std::uint8_t> exifTiffBlock(const std::uint8_t* data, std::size_t size)
{
    if (!data) return {};
    // The bare and "Exif\0\0" layouts are tried before the offset one, so data that already starts
    // with a TIFF header is never read as an offset.
    if (isTiffHeader(data, size)) return {data, data + size};
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0 && isTiffHeader(data + 6, size - 6))
        return {data + 6, data + size};
    if (size >= 4) {
        // The first four bytes as a big-endian offset counted from just past themselves: offset 0
        // puts the candidate at byte 4, offset 2 at byte 6, and there it may be a TIFF header or
        // "Exif\0\0" followed by one.
        const std::uint64_t offset =
            (std::uint64_t(data[0]) << 24) | (std::uint64_t(data[1]) << 16) | (std::uint64_t(data[2]) << 8) | data[3];
        // Size is at least 4 here, so size - 4 cannot wrap, and an offset up to size - 4 keeps
        // tiff within the data; an offset of exactly size - 4 leaves rest at 0, which fails both
        // header tests.
        if (offset <= size - 4) {
            const std::uint8_t* tiff = data + 4 + offset;
            const std::size_t rest = size - 4 - std::size_t(offset);
            if (isTiffHeader(tiff, rest)) return {tiff, tiff + rest};
            if (rest >= 6 && std::memcmp(tiff, "Exif\0\0", 6) == 0 && isTiffHeader(tiff + 6, rest - 6))
                return {tiff + 6, tiff + rest};
        }
    }
    return {};
}

std::vector<std::uint8_t> exifWithOffset(const std::vector<std::uint8_t>& tiff)
{
    // Four zero bytes for the offset, then the TIFF bytes unchanged: a 100-byte block becomes 104
    // bytes.
    std::vector<std::uint8_t> payload(4 + tiff.size(), 0);
    std::copy(tiff.begin(), tiff.end(), payload.begin() + 4);
    return payload;
}

bool isoBoxesCutShort(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    // Walks box by box; at never passes size because a box is only skipped when it fits, and 1 to
    // 7 bytes left after the last whole box count as not cut short.
    while (size - at >= 8) {
        const std::uint8_t* box = data + at;
        std::uint64_t length =
            (std::uint64_t(box[0]) << 24) | (std::uint64_t(box[1]) << 16) | (std::uint64_t(box[2]) << 8) | box[3];
        if (length == 0) return false;  // runs to the end of the file
        // Size 1 means a 64-bit size follows the type, at bytes 8 to 15; a header that stops
        // before them is cut short.
        if (length == 1) {
            if (size - at < 16) return true;
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | box[i];
            if (length < 16) return false;  // malformed, not short: the decoder judges it
        } else if (length < 8) {
            return false;
        }
        // Example: with 20 bytes of data, a first box declaring 24 bytes reports the file cut
        // short.
        if (length > size - at) return true;
        at += std::size_t(length);
    }
    return false;
}

std::vector<std::uint8_t> iccForNclx(int colourPrimaries, int transferCharacteristics)
{
    // Chromaticities of the primaries (red, green, blue) and white point, from H.273.
    struct Primaries {
        double rx, ry, gx, gy, bx, by, wx, wy;
    };
    constexpr double kD65x = 0.3127, kD65y = 0.3290;
    Primaries p;
    // Set for BT.709 and unspecified primaries, so the check after the transfer switch can skip
    // building a profile that would only repeat sRGB.
    bool srgbPrimaries = false;
    switch (colourPrimaries) {
    case 1:   // BT.709, sRGB
    case 2:   // unspecified: taken as sRGB, as decoders do
        srgbPrimaries = true;
        p = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65x, kD65y};
        break;
    case 5: p = {0.640, 0.330, 0.290, 0.600, 0.150, 0.060, kD65x, kD65y}; break;  // BT.601 625 lines
    case 6:
    case 7: p = {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65x, kD65y}; break;  // BT.601 525 lines
    case 9: p = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, kD65x, kD65y}; break;  // BT.2020
    case 11: p = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}; break;  // DCI-P3
    case 12: p = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kD65x, kD65y}; break;  // Display P3
    default: return {};
    }
    // The transfer as lcms2's parametric curve of type 4: the sRGB curve's shape.
    double curve[5];
    bool srgbTransfer = false;
    switch (transferCharacteristics) {
    case 2:   // unspecified
    case 13:  // sRGB
        srgbTransfer = true;
        [[fallthrough]];
    case 0:
        // lcms2's type 4 is Y = (aX + b)^g for X >= d and Y = cX below d, with the array holding
        // g, a, b, c, d; code 0 takes the sRGB numbers without counting as sRGB.
        curve[0] = 2.4, curve[1] = 1 / 1.055, curve[2] = 0.055 / 1.055, curve[3] = 1 / 12.92, curve[4] = 0.04045;
        break;
    case 1:   // BT.709
    case 6:   // BT.601
    case 14:  // BT.2020 10-bit
    case 15:  // BT.2020 12-bit
        curve[0] = 1 / 0.45, curve[1] = 1 / 1.099, curve[2] = 0.099 / 1.099, curve[3] = 1 / 4.5, curve[4] = 0.081;
        break;
    // Pure powers: with c and d zero the power branch covers every input, so code 4 is gamma 2.2,
    // code 5 gamma 2.8 and code 8 linear.
    case 4: curve[0] = 2.2, curve[1] = 1, curve[2] = 0, curve[3] = 0, curve[4] = 0; break;
    case 5: curve[0] = 2.8, curve[1] = 1, curve[2] = 0, curve[3] = 0, curve[4] = 0; break;
    case 8: curve[0] = 1.0, curve[1] = 1, curve[2] = 0, curve[3] = 0, curve[4] = 0; break;  // linear
    default: return {};  // PQ, HLG and the rest: no SDR profile describes them
    }
    // Unspecified codes or BT.709's own camera curve on sRGB primaries are shown as sRGB anyway.
    if (srgbPrimaries && (srgbTransfer || transferCharacteristics == 1 || transferCharacteristics == 6)) return {};

    struct ContextDeleter {
        void operator()(cmsContext context) const noexcept { cmsDeleteContext(context); }
    };
    // The context is released when ownedContext leaves scope, on every return below, and on the
    // last one only after the profile has been closed.
    std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter> ownedContext(cmsCreateContext(nullptr, nullptr));
    cmsContext context = ownedContext.get();
    if (!context) return {};
    const cmsCIExyY white{p.wx, p.wy, 1.0};
    const cmsCIExyYTRIPLE primaries{{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
    cmsToneCurve* tone = cmsBuildParametricToneCurve(context, 4, curve);
    if (!tone) return {};
    // One curve shared by all three channels.
    cmsToneCurve* curves[3] = {tone, tone, tone};
    cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
    cmsFreeToneCurve(tone);
    if (!profile) return {};
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> icc;
    // The first call, with a null buffer, only asks for the size; the second fills the vector,
    // which is cleared if it fails, so the caller gets an empty profile rather than a partial one.
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        icc.resize(size);
        if (!cmsSaveProfileToMem(profile, icc.data(), &size)) icc.clear();
    }
    cmsCloseProfile(profile);
    return icc;
}

}  // namespace pixavo::platform
