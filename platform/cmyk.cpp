#include "platform/cmyk.h"

#include <lcms2.h>

#include <bit>

namespace pixavo::platform {

namespace {

// cairo's word holds B, G, R, A in memory on little-endian machines and A, R, G, B on big-endian ones.
constexpr cmsUInt32Number kCairoOrder = std::endian::native == std::endian::little ? TYPE_BGRA_8 : TYPE_ARGB_8;

std::uint32_t mulInk(std::uint32_t a, std::uint32_t b, std::uint32_t max)
{
    return ((max - a) * (max - b) + max / 2) / max;
}

}  // namespace

std::uint32_t cmykFormula(std::uint32_t c, std::uint32_t m, std::uint32_t y, std::uint32_t k)
{
    return 0xFF000000u | (mulInk(c, k, 255) << 16) | (mulInk(m, k, 255) << 8) | mulInk(y, k, 255);
}

CmykToRgb::CmykToRgb(const std::uint8_t* profile, std::size_t size)
{
    if (!profile || size == 0) return;
    cmsHPROFILE input = cmsOpenProfileFromMem(profile, cmsUInt32Number(size));
    if (!input) return;
    if (cmsGetColorSpace(input) == cmsSigCmykData) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (srgb) {
            // Relative colorimetric with black point compensation: paper white becomes screen
            // white and the darkest ink black, as prepress tools show CMYK on screen.
            const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION;
            transform8_ = cmsCreateTransform(input, TYPE_CMYK_8, srgb, kCairoOrder, INTENT_RELATIVE_COLORIMETRIC, flags);
            transform16_ =
                cmsCreateTransform(input, TYPE_CMYK_16, srgb, kCairoOrder, INTENT_RELATIVE_COLORIMETRIC, flags);
            if (!transform8_ || !transform16_) {
                if (transform8_) cmsDeleteTransform(transform8_);
                if (transform16_) cmsDeleteTransform(transform16_);
                transform8_ = transform16_ = nullptr;
            }
            cmsCloseProfile(srgb);
        }
    }
    cmsCloseProfile(input);
}

CmykToRgb::~CmykToRgb()
{
    if (transform8_) cmsDeleteTransform(transform8_);
    if (transform16_) cmsDeleteTransform(transform16_);
}

void CmykToRgb::convert(const std::uint8_t* cmyk, std::uint32_t* out, std::size_t count) const
{
    if (transform8_) {
        cmsDoTransform(transform8_, cmyk, out, cmsUInt32Number(count));
        for (std::size_t i = 0; i < count; ++i) out[i] |= 0xFF000000u;  // lcms leaves the alpha byte alone
        return;
    }
    for (std::size_t i = 0; i < count; ++i, cmyk += 4) out[i] = cmykFormula(cmyk[0], cmyk[1], cmyk[2], cmyk[3]);
}

void CmykToRgb::convert(const std::uint16_t* cmyk, std::uint32_t* out, std::size_t count) const
{
    if (transform16_) {
        cmsDoTransform(transform16_, cmyk, out, cmsUInt32Number(count));
        for (std::size_t i = 0; i < count; ++i) out[i] |= 0xFF000000u;
        return;
    }
    // Rounded straight from 16 bits, not through 8-bit inks.
    for (std::size_t i = 0; i < count; ++i, cmyk += 4) {
        auto colour = [k = std::uint64_t(cmyk[3])](std::uint64_t ink) {
            return std::uint32_t(((65535 - ink) * (65535 - k) * 255 + 65535ull * 65535 / 2) / (65535ull * 65535));
        };
        out[i] = 0xFF000000u | (colour(cmyk[0]) << 16) | (colour(cmyk[1]) << 8) | colour(cmyk[2]);
    }
}

}  // namespace pixavo::platform
