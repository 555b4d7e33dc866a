#pragma once
// ICC colour profiles through lcms2: checking them, and turning a picture's pixels into sRGB for
// outputs that cannot carry the profile (or are shown on a screen taken to be sRGB).

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace pixavo::platform {

// Whether `icc` is a profile lcms2 accepts and whose data colour space is RGB.
bool isRgbProfile(const std::vector<std::uint8_t>& icc);

// Whether `icc` is a CMYK profile lcms2 accepts.
bool isCmykProfile(const std::vector<std::uint8_t>& icc);

// Converts the pixels of an ARGB32 or RGB24 image surface from the RGB profile `icc` to sRGB in
// place (relative colorimetric, out-of-gamut colours clipped). A profile that gives sRGB's own
// numbers leaves the pixels alone. False, with the pixels unchanged, when the profile cannot be used.
bool convertToSrgb(cairo_surface_t* surface, const std::vector<std::uint8_t>& icc);

}  // namespace pixavo::platform
