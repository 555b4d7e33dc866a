/*
 * Builds ICC profiles in memory with lcms2 and converts single colours from such a profile to sRGB
 * to use as expected values. Each maker creates an lcms2 profile, and saved serialises it to bytes
 * and closes it, so no handle outlives a call; profileToSrgb reopens the bytes for a one-pixel
 * transform.
 */
#include "tests/support/colour_profiles.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace pixavo::test {

namespace {

// Takes ownership of profile: the first save call only reports the size, the second fills a buffer
// of that size, then the profile is closed.
std::vector<std::uint8_t> saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Frees curve once the profile is built, so callers pass a freshly built curve and do not free it
// themselves; all three channels share it.
std::vector<std::uint8_t> rgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve)
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

}  // namespace

std::vector<std::uint8_t> srgbProfile()
{
    return saved(cmsCreate_sRGBProfile());
}

std::vector<std::uint8_t> adobeRgbProfile()
{
    return rgbProfile({{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}}, cmsBuildGamma(nullptr, 563.0 / 256.0));
}

std::vector<std::uint8_t> displayP3Profile()
{
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return rgbProfile({{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}},
                      cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
}

platform::Rgba8 profileToSrgb(const std::vector<std::uint8_t>& icc, platform::Rgba8 c)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const double in[3] = {c.r / 255.0, c.g / 255.0, c.b / 255.0};
    double out[3];
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(from);
    // Results outside the gamut are clipped before rounding: 1.03 becomes 255, and 0.5 gives
    // 127.5, rounded to 128.
    auto level = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return {level(out[0]), level(out[1]), level(out[2]), 255};
}

}  // namespace pixavo::test
