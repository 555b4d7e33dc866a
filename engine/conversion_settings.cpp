/*
 * Resets a settings record to the defaults, which differ from a value-initialised record's zeros
 * in keep aspect, background, random count and random scale.
 */
#include "engine/conversion_settings.h"

namespace pixavo::engine {

void setDefaultSettings(ConversionSettings& settings)
{
    settings.format = OutputFormat::Original;
    settings.rotationAngle = 0;
    // All three channels are 255, so this is white in either byte order.
    settings.backgroundColor = 0xFFFFFF;
    settings.resize.mode = ResizeMode::Original;
    settings.resize.keepAspectRatio = 1;
    settings.resize.width = 0;
    settings.resize.height = 0;
    settings.watermark.mode = WatermarkMode::None;
    settings.watermark.imageFile.clear();
    settings.watermark.positions = 0;
    settings.watermark.randomCount = 1;
    settings.watermark.randomScalePercent = 25;
    settings.watermark.transparency = 0;
}

}  // namespace pixavo::engine
