#pragma once
// What a picture file says about its picture besides the pixels, carried from the decoder to the
// encoder as the plain blocks the file formats store. Any decoder may fill it (by its own
// library or through readMetadata of platform/metadata.h); the encoders that can hold a block
// write it (see writeMetadata). An empty block means the source had none, or had a broken one
// that was dropped.

#include <cstdint>
#include <string>
#include <vector>

namespace pixavo::platform {

struct PictureMetadata {
    // EXIF as a TIFF structure: byte-order mark, IFD0 with its EXIF, GPS and interoperability
    // IFDs. That is the content of a JPEG APP1 segment after "Exif\0\0", a PNG eXIf chunk, or a
    // HEIF Exif item after its 4-byte header offset.
    std::vector<std::uint8_t> exif;
    // The XMP packet, UTF-8 XML.
    std::string xmp;
    // IPTC-IIM datasets (0x1C tag marker, record, dataset, length, data), without a Photoshop
    // resource wrapper.
    std::vector<std::uint8_t> iptc;
    // An ICC colour profile describing the decoded pixels. Decoders that convert colours on
    // load (CMYK to RGB) leave it empty: their pixels are then sRGB.
    std::vector<std::uint8_t> icc;

    bool empty() const { return exif.empty() && xmp.empty() && iptc.empty() && icc.empty(); }
    bool operator==(const PictureMetadata&) const = default;
};

}  // namespace pixavo::platform
