#pragma once
// EXIF orientation: reading the tag from an EXIF block and turning a decoded picture upright.

#include "platform/picture.h"

namespace pixavo::platform {

// The Orientation tag (0x0112) of IFD0 of a TIFF-structured EXIF block (the bytes after
// "Exif\0\0" in a JPEG APP1 segment). 1 when the block is malformed or has no such tag.
int exifOrientation(const std::uint8_t* tiffData, std::size_t size);

// Turns the picture upright for EXIF orientation 1..8 (2..8 change it; anything else is taken
// as 1). Updates width, height, fullWidth and fullHeight. Returns false when the rotated copy
// cannot be allocated.
bool applyOrientation(Picture& picture, int orientation);

}  // namespace pixavo::platform
