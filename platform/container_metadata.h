#pragma once
// Metadata as the ISO-media and RIFF based formats (HEIF, AVIF, JPEG XL, WebP) store it, turned
// into the plain blocks of PictureMetadata, and the colour descriptions of those formats turned
// into an ICC profile.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixavo::platform {

// The TIFF structure of an EXIF payload stored after a 4-byte big-endian offset to its header
// (HEIF and JPEG XL "Exif" items and boxes), or bare, or after "Exif\0\0". Empty when none of
// these holds a TIFF header.
std::vector<std::uint8_t> exifTiffBlock(const std::uint8_t* data, std::size_t size);

// The same TIFF structure stored as HEIF and JPEG XL want it: after a zero 4-byte offset.
std::vector<std::uint8_t> exifWithOffset(const std::vector<std::uint8_t>& tiff);

// Whether the top-level boxes of an ISO media file (HEIF, AVIF, a JPEG XL container) run past the
// end of the data: the file was cut short. A last box declared to run to the end counts as whole.
bool isoBoxesCutShort(const std::uint8_t* data, std::size_t size);

// An ICC profile for pixels described by the colour primaries and transfer characteristics of
// ITU-T H.273 (the nclx colour box of HEIF and AVIF). Empty when the pixels are sRGB already, or
// their description is one an RGB profile cannot carry (HDR transfers, unknown codes): they are
// then taken as sRGB.
std::vector<std::uint8_t> iccForNclx(int colourPrimaries, int transferCharacteristics);

}  // namespace pixavo::platform
