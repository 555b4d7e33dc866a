// Placeholder until the codec lands.
#include "platform/codecs.h"

namespace pixavo::platform {

CodecStatus decodeJpeg(const std::uint8_t*, std::size_t, const DecodeOptions&, Picture&)
{
    return CodecStatus::Unsupported;
}

CodecStatus encodeJpeg(cairo_surface_t*, std::FILE*)
{
    return CodecStatus::Unsupported;
}

}  // namespace pixavo::platform
