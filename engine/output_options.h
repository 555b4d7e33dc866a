#pragma once
// How a run writes its files, beyond the stored conversion options: chosen for one run (on the
// command line) or by the caller (the preview), never kept in the configuration file.

#include "platform/picture.h"

namespace pixavo::engine {

struct OutputOptions {
    platform::JpegOptions jpeg;  // quality 75, 4:2:0
    // WebP, AVIF and JPEG XL: 1..100 on the scale of their own tools, 0 for each format's default.
    int quality = 0;
    // EXIF, XMP, IPTC and the ICC profile go into outputs that can hold them (JPEG, PNG, TIFF).
    // Without, nothing of them is written, and a picture with a colour profile other than sRGB
    // gets sRGB pixels instead, as GIF and BMP outputs always do, so its colours stay right.
    bool keepMetadata = true;
    // Pixels written as an sRGB screen would show them (the preview), whatever the format.
    bool srgbPixels = false;

    bool operator==(const OutputOptions&) const = default;
};

}  // namespace pixavo::engine
