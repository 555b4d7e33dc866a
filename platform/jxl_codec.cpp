// JPEG XL through libjxl. The decoder applies the file's orientation and composes the first
// frame as shown (later frames of an animation are not decoded).
#include "platform/codecs.h"
#include "platform/container_metadata.h"
#include "platform/formats.h"
#include "platform/pixel_rows.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

namespace pixavo::platform {

namespace {

// The distance a user gets without asking: visually lossless, libjxl's own default.
constexpr float kDefaultDistance = 1.0f;
// 1 (fastest) .. 9 (smallest). Measured on a 12 MP photo at distance 1, one thread: effort 7
// (libjxl's default) 11.8 s, 5 4.5 s, 3 2.0 s, the files within 0.3 % of each other from 5 up;
// effort 3 drops the adaptive quantization that keeps the distance even across the picture.
constexpr int kEncoderEffort = 5;

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const noexcept { JxlDecoderDestroy(decoder); }
};
struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const noexcept { JxlEncoderDestroy(encoder); }
};

struct Output {
    cairo_surface_t* surface = nullptr;
    int width = 0;
    bool alpha = false;
};

void storeRows(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels)
{
    const auto* output = static_cast<const Output*>(opaque);
    if (x >= std::size_t(output->width)) return;
    count = std::min(count, std::size_t(output->width) - x);
    storeRgba8Row(surfaceRow(output->surface, int(y)) + x, static_cast<const std::uint8_t*>(pixels), int(count), 4,
                  output->alpha);
}

// libjxl's quality scale as its command-line encoder maps it to a distance.
float distanceFor(int quality)
{
    quality = std::clamp(quality, 1, 100);
    if (quality >= 30) return 0.1f + float(100 - quality) * 0.09f;
    return 6.4f + std::pow(2.5f, float(30 - quality) / 5.0f) / 6.25f;
}

}  // namespace

CodecStatus decodeJxl(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out)
{
    out = Picture{};
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) return CodecStatus::OutOfMemory;
    const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                       (options.readMetadata ? JXL_DEC_BOX : 0);
    if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
        (options.readMetadata && JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS) ||
        JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS)
        return CodecStatus::Corrupt;
    JxlDecoderCloseInput(decoder.get());

    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    SurfacePtr surface;
    Output output;
    PictureMetadata metadata;
    // The EXIF or XMP box being read, grown while libjxl asks for more room.
    std::vector<std::uint8_t> box;
    std::vector<std::uint8_t>* boxTarget = nullptr;
    std::vector<std::uint8_t> exif;
    auto finishBox = [&] {
        if (!boxTarget) {
            if (!box.empty()) JxlDecoderReleaseBoxBuffer(decoder.get());
            box.clear();
            return;
        }
        const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder.get());
        box.resize(box.size() - std::min(unused, box.size()));
        if (boxTarget->empty()) *boxTarget = std::move(box);
        box.clear();
        boxTarget = nullptr;
    };
    std::vector<std::uint8_t> xmp;
    bool imageDone = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) finishBox();
        if (imageDone && status != JXL_DEC_BOX && status != JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            // The picture is whole; the boxes after it are read up to the end, a damaged part or
            // the next frame of an animation, which is not decoded.
            metadata.exif = exifTiffBlock(exif.data(), exif.size());
            metadata.xmp.assign(xmp.begin(), xmp.end());
            out.metadata = std::move(metadata);
            return CodecStatus::Ok;
        }
        switch (status) {
        case JXL_DEC_BOX: {
            JxlBoxType type;
            if (JxlDecoderGetBoxType(decoder.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
            const std::string_view name(type, 4);
            boxTarget = name == "Exif" ? &exif : name == "xml " ? &xmp : nullptr;
            if (boxTarget) {
                box.resize(1 << 12);
                if (JxlDecoderSetBoxBuffer(decoder.get(), box.data(), box.size()) != JXL_DEC_SUCCESS) boxTarget = nullptr;
            }
            break;
        }
        case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
            const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder.get());
            const std::size_t used = box.size() - std::min(unused, box.size());
            if (!boxTarget || box.size() >= (std::size_t(1) << 24)) {
                // Metadata beyond 16 MiB is not a photo's: the rest of the box is read into
                // scratch room and dropped.
                boxTarget = nullptr;
                box.assign(1 << 16, 0);
                if (JxlDecoderSetBoxBuffer(decoder.get(), box.data(), box.size()) != JXL_DEC_SUCCESS)
                    return CodecStatus::Corrupt;
                break;
            }
            box.resize(box.size() * 2);  // what is kept so far stays at the front
            if (JxlDecoderSetBoxBuffer(decoder.get(), box.data() + used, box.size() - used) != JXL_DEC_SUCCESS)
                return CodecStatus::Corrupt;
            break;
        }
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return CodecStatus::Corrupt;
            if (!sizeAllowed(info.xsize, info.ysize)) return CodecStatus::TooLarge;
            // A large picture in a container cut short is refused before anything is allocated
            // for it. (A bare codestream has no length to tell.)
            if (!partialPictureAllowed(info.xsize, info.ysize) && data[0] == 0 && isoBoxesCutShort(data, size))
                return CodecStatus::Corrupt;
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            // Lossy pictures are stored in the codec's own colour space: asked for in sRGB. A
            // lossless one comes in its own colours, whose profile then travels with it.
            JxlColorEncoding srgb;
            JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
            JxlDecoderSetPreferredColorProfile(decoder.get(), &srgb);
            if (options.readMetadata) {
                JxlColorEncoding encoding;
                const bool isSrgb =
                    JxlDecoderGetColorAsEncodedProfile(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                       &encoding) == JXL_DEC_SUCCESS &&
                    encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.white_point == JXL_WHITE_POINT_D65 &&
                    encoding.primaries == JXL_PRIMARIES_SRGB && encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
                std::size_t iccSize = 0;
                if (!isSrgb &&
                    JxlDecoderGetICCProfileSize(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &iccSize) ==
                        JXL_DEC_SUCCESS &&
                    iccSize > 0 && iccSize < (std::size_t(1) << 24)) {
                    metadata.icc.resize(iccSize);
                    if (JxlDecoderGetColorAsICCProfile(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                       metadata.icc.data(), iccSize) != JXL_DEC_SUCCESS)
                        metadata.icc.clear();
                }
            }
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            // The basic information gives the upright size (the orientation is applied).
            const int width = int(info.xsize), height = int(info.ysize);
            std::size_t bytes = 0;
            if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS ||
                bytes != std::size_t(width) * std::size_t(height) * 4)
                return CodecStatus::Corrupt;
            output.alpha = info.alpha_bits > 0;
            surface = createSurface(width, height, output.alpha, false);
            if (!surface) return CodecStatus::OutOfMemory;
            output.surface = surface.get();
            output.width = width;
            if (JxlDecoderSetImageOutCallback(decoder.get(), &format, storeRows, &output) != JXL_DEC_SUCCESS)
                return CodecStatus::Corrupt;
            break;
        }
        case JXL_DEC_FULL_IMAGE: {
            if (!surface) return CodecStatus::Corrupt;
            cairo_surface_mark_dirty(surface.get());
            out.width = out.fullWidth = cairo_image_surface_get_width(surface.get());
            out.height = out.fullHeight = cairo_image_surface_get_height(surface.get());
            out.surface = std::move(surface);
            out.hasAlpha = output.alpha;
            out.format = RawFormat::Jxl;
            // The first frame is the picture; metadata boxes may still follow it.
            if (!options.readMetadata) return CodecStatus::Ok;
            imageDone = true;
            break;
        }
        case JXL_DEC_SUCCESS:
        case JXL_DEC_NEED_MORE_INPUT:  // cut short
        case JXL_DEC_ERROR:
        default: return CodecStatus::Corrupt;
        }
    }
}

CodecStatus encodeJxl(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions& options)
{
    const int width = cairo_image_surface_get_width(canvas), height = cairo_image_surface_get_height(canvas);
    const bool alpha = anyTransparency(canvas);
    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
    if (!encoder) return CodecStatus::OutOfMemory;

    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = std::uint32_t(width);
    info.ysize = std::uint32_t(height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.alpha_bits = alpha ? 8 : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    info.uses_original_profile = JXL_FALSE;
    if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS) return CodecStatus::Unsupported;
    // The pixels are in the profile's colours when one comes with them, sRGB otherwise.
    const PictureMetadata* blocks = options.metadata;
    const bool profile = blocks && !blocks->icc.empty() &&
                         JxlEncoderSetICCProfile(encoder.get(), blocks->icc.data(), blocks->icc.size()) == JXL_ENC_SUCCESS;
    if (!profile) {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (JxlEncoderSetColorEncoding(encoder.get(), &srgb) != JXL_ENC_SUCCESS) return CodecStatus::Unsupported;
    }
    if (blocks && (!blocks->exif.empty() || !blocks->xmp.empty())) {
        if (JxlEncoderUseBoxes(encoder.get()) != JXL_ENC_SUCCESS) return CodecStatus::Unsupported;
        const std::vector<std::uint8_t> exif = blocks->exif.empty() ? std::vector<std::uint8_t>{} : exifWithOffset(blocks->exif);
        if ((!exif.empty() && JxlEncoderAddBox(encoder.get(), "Exif", exif.data(), exif.size(), JXL_FALSE) != JXL_ENC_SUCCESS) ||
            (!blocks->xmp.empty() &&
             JxlEncoderAddBox(encoder.get(), "xml ", reinterpret_cast<const std::uint8_t*>(blocks->xmp.data()),
                              blocks->xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS))
            return CodecStatus::Unsupported;
        JxlEncoderCloseBoxes(encoder.get());
    }
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (!settings) return CodecStatus::OutOfMemory;
    const float distance = options.quality > 0 ? distanceFor(options.quality) : kDefaultDistance;
    if (JxlEncoderSetFrameDistance(settings, distance) != JXL_ENC_SUCCESS ||
        JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kEncoderEffort) != JXL_ENC_SUCCESS)
        return CodecStatus::Unsupported;

    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels);
    std::vector<std::uint8_t> rgba(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        loadRgba8Row(rgba.data(), surfaceRow(canvas, y), width, alpha);
        std::uint8_t* row = pixels.data() + std::size_t(y) * width * channels;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) row[std::size_t(x) * channels + c] = rgba[std::size_t(x) * 4 + c];
    }
    const JxlPixelFormat format{std::uint32_t(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
        return CodecStatus::Unsupported;
    JxlEncoderCloseInput(encoder.get());

    std::vector<std::uint8_t> bytes(1 << 16);
    std::size_t used = 0;
    for (;;) {
        std::uint8_t* next = bytes.data() + used;
        std::size_t avail = bytes.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &avail);
        used = std::size_t(next - bytes.data());
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) return CodecStatus::Unsupported;
        bytes.resize(bytes.size() * 2);
    }
    if (std::fwrite(bytes.data(), 1, used, file) != used || std::fflush(file) != 0) return CodecStatus::IoError;
    return CodecStatus::Ok;
}

}  // namespace pixavo::platform
