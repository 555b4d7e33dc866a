#pragma once
// Colour profiles for tests, made with lcms2, and the reference colours lcms2 computes for them.

#include "platform/picture.h"

#include <cstdint>
#include <vector>

namespace pixavo::test {

// Adobe RGB (1998): its primaries, D65 white and a 563/256 power curve.
std::vector<std::uint8_t> adobeRgbProfile();

// lcms2's own sRGB profile: sRGB under another name than the one a file usually carries.
std::vector<std::uint8_t> srgbProfile();

// Display P3: DCI-P3 primaries, D65 white, the sRGB curve.
std::vector<std::uint8_t> displayP3Profile();

// The sRGB value of a colour in `icc`'s space, computed in floating point and clipped to the gamut.
platform::Rgba8 profileToSrgb(const std::vector<std::uint8_t>& icc, platform::Rgba8 c);

}  // namespace pixavo::test
