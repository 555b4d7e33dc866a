#pragma once
// Reading and writing a picture's metadata blocks (EXIF, XMP, IPTC, ICC profile) through exiv2.
// A block the library cannot make sense of is dropped, never the picture: none of these calls
// throws or fails a conversion.

#include "platform/picture.h"

#include <cstdio>

namespace pixavo::platform {

// The blocks of a JPEG, PNG or TIFF file's content (empty for other formats). The ICC profile is
// kept only when it is a well-formed RGB profile: the decoders hand out RGB pixels.
PictureMetadata readMetadata(const std::uint8_t* data, std::size_t size);
// Same, for a file read by name (a PNG decoded from the file as it is read).
PictureMetadata readMetadataFile(const std::string& path);

// Whether an output of `format` can hold metadata blocks.
bool formatHoldsMetadata(RawFormat format);

// The blocks as they belong to an output of width × height pixels drawn upright from the source:
// EXIF Orientation 1, the EXIF and XMP pixel dimensions those of the output, no EXIF thumbnail,
// no tags describing the source file's own layout. A block that does not parse is dropped.
PictureMetadata metadataForOutput(const PictureMetadata& source, int width, int height);

// Writes the blocks into the file of `format` just encoded in `file` (open for reading and
// writing), replacing its content. A block the format or the library cannot take is left out;
// the picture stays as encoded. False only when the file could not be read back or rewritten, so
// its content is not to be trusted.
bool embedMetadata(std::FILE* file, RawFormat format, const PictureMetadata& metadata);

}  // namespace pixavo::platform
