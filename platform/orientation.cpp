// Placeholder until EXIF orientation lands.
#include "platform/orientation.h"

namespace pixavo::platform {

int exifOrientation(const std::uint8_t*, std::size_t) { return 1; }
bool applyOrientation(Picture&, int) { return true; }

}  // namespace pixavo::platform
