// JPEG XL through libjxl. The decoder applies the file's orientation and composes the first
// frame as shown (later frames of an animation are not decoded).
#include "platform/codecs.h"
#include "platform/container_metadata.h"
#include "platform/formats.h"
#include "platform/pixel_rows.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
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

// A bare codestream has no box lengths to tell that it was cut short, and libjxl allocates the
// whole frame (for a lossless one, over ten bytes a pixel) as soon as the frame's first section
// arrives. The frame's table of contents gives its length, but libjxl 0.7 keeps it to itself, so
// the frame headers up to the first picture shown are read here: enough of them to find each
// table of contents.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size, std::size_t byte)
        : data_(data), size_(size), bit_(byte * 8)
    {
    }

    // JPEG XL packs fields from the lowest bit of each byte up.
    std::uint64_t bits(int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i, ++bit_) {
            if (bit_ / 8 >= size_) {
                ok_ = false;
                return 0;
            }
            value |= std::uint64_t((data_[bit_ / 8] >> (bit_ % 8)) & 1) << i;
        }
        return value;
    }
    bool flag() { return bits(1) != 0; }
    void skip(std::uint64_t count)
    {
        if (count > size_ * 8 - std::min(bit_, size_ * 8)) ok_ = false;
        else bit_ += std::size_t(count);
    }
    // A 2-bit selector picks one of four distributions: a constant (bits 0), or `bits` bits
    // added to `offset`.
    struct Choice {
        std::uint32_t offset;
        int bits;
    };
    std::uint32_t u32(Choice c0, Choice c1, Choice c2, Choice c3)
    {
        const std::array<Choice, 4> choices{c0, c1, c2, c3};
        const Choice c = choices[std::size_t(bits(2))];
        return std::uint32_t(c.offset + bits(c.bits));
    }
    std::uint64_t u64()
    {
        switch (bits(2)) {
        case 0: return 0;
        case 1: return 1 + bits(4);
        case 2: return 17 + bits(8);
        default: {
            std::uint64_t value = bits(12);
            for (int shift = 12; ok_ && flag(); shift += 8) {
                if (shift == 60) return value | bits(4) << 60;
                value |= bits(8) << shift;
            }
            return value;
        }
        }
    }
    // A bundle's extensions: a mask, then each one's length in bits, skipped.
    void extensions()
    {
        const std::uint64_t mask = u64();
        std::uint64_t length = 0;
        for (int i = 0; i < 64 && ok_; ++i)
            if (mask >> i & 1) length += u64();
        skip(length);
    }
    void byteAlign() { bit_ = (bit_ + 7) / 8 * 8; }
    std::size_t byte() const { return bit_ / 8; }
    bool ok() const { return ok_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t bit_;
    bool ok_ = true;
};

struct ImageFacts {
    std::uint64_t width = 0, height = 0;  // as stored, before the orientation
    bool xyb = false;
    std::uint32_t extraChannels = 0;
    bool animation = false, timecodes = false;
};

struct FrameExtent {
    std::size_t sectionsStart = 0;  // where the table of contents ends
    std::uint64_t end = 0;
    bool shown = false;  // the last frame of the first picture
};

// The frame whose header starts at `at`, or nothing when its header is not one this reader
// follows (a permuted table of contents, say) or is cut short.
std::optional<FrameExtent> readFrame(const std::uint8_t* data, std::size_t size, std::size_t at,
                                     const ImageFacts& image)
{
    using C = BitReader::Choice;
    BitReader r(data, size, at);
    std::uint32_t type = 0, upsampling = 1, groupShift = 1, passes = 1, dcLevel = 0, hShift = 0, vShift = 0;
    std::uint64_t width = image.width, height = image.height;
    bool modular = false, last = true;
    std::uint32_t duration = 0;
    if (!r.flag()) {  // not all default
        type = r.u32({0, 0}, {1, 0}, {2, 0}, {3, 0});
        modular = r.flag();
        const std::uint64_t flags = r.u64();
        const bool useDcFrame = flags & 32;
        const bool ycbcr = !image.xyb && r.flag();
        if (ycbcr && !useDcFrame) {
            for (int c = 0; c < 3; ++c) {
                const auto mode = r.bits(2);
                hShift = std::max<std::uint32_t>(hShift, mode == 1 || mode == 2);
                vShift = std::max<std::uint32_t>(vShift, mode == 1 || mode == 3);
            }
        }
        if (!useDcFrame) {
            upsampling = r.u32({1, 0}, {2, 0}, {4, 0}, {8, 0});
            for (std::uint32_t i = 0; i < image.extraChannels && r.ok(); ++i) r.bits(2);
        }
        if (modular) groupShift = std::uint32_t(r.bits(2));
        if (!modular && image.xyb) r.bits(6);
        if (type != 2) {
            passes = r.u32({1, 0}, {2, 0}, {3, 0}, {4, 3});
            if (passes != 1) {
                const std::uint32_t downsamples = r.u32({0, 0}, {1, 0}, {2, 0}, {3, 1});
                if (downsamples > passes) return std::nullopt;
                r.skip(2 * (passes - 1));  // shifts
                r.skip(2 * downsamples);    // downsampling factors
                for (std::uint32_t i = 0; i < downsamples && r.ok(); ++i) r.u32({0, 0}, {1, 0}, {2, 0}, {0, 3});
            }
        }
        if (type == 1) dcLevel = r.u32({1, 0}, {2, 0}, {3, 0}, {4, 0});
        bool partial = false;
        if (type != 1 && r.flag()) {  // a size or origin of its own
            const C s0{0, 8}, s1{256, 11}, s2{2304, 14}, s3{18688, 30};
            std::int64_t x0 = 0, y0 = 0;
            if (type == 0 || type == 3) {
                auto unpack = [](std::uint32_t u) { return u & 1 ? -(std::int64_t(u) + 1) / 2 : std::int64_t(u / 2); };
                x0 = unpack(r.u32(s0, s1, s2, s3));
                y0 = unpack(r.u32(s0, s1, s2, s3));
            }
            width = r.u32(s0, s1, s2, s3);
            height = r.u32(s0, s1, s2, s3);
            if (type == 0 || type == 3)
                partial = x0 > 0 || y0 > 0 || std::int64_t(width) + x0 < std::int64_t(image.width) ||
                          std::int64_t(height) + y0 < std::int64_t(image.height);
        }
        std::uint32_t blendMode = 0;
        if (type == 0 || type == 3) {
            for (std::uint32_t i = 0; i <= image.extraChannels && r.ok(); ++i) {
                const std::uint32_t mode = r.u32({0, 0}, {1, 0}, {2, 0}, {3, 2});
                if (i == 0) blendMode = mode;
                const bool alphaBlend = image.extraChannels > 0 && (mode == 2 || mode == 3);
                if (alphaBlend) r.u32({0, 0}, {1, 0}, {2, 0}, {3, 3});  // alpha channel
                if (alphaBlend || mode == 4) r.bits(1);                // clamp
                if (mode != 0 || partial) r.bits(2);                   // source
            }
            if (image.animation) {
                duration = r.u32({0, 0}, {1, 0}, {0, 8}, {0, 32});
                if (image.timecodes) r.bits(32);
            }
            last = r.flag();
        }
        if (type != 0) last = false;
        std::uint32_t saveAs = 0;
        if (type != 1 && !last) saveAs = std::uint32_t(r.bits(2));
        if (type != 1) {
            const bool referenced = !last && (duration == 0 || saveAs != 0);
            if ((referenced && blendMode == 0 && !partial && (type == 0 || type == 3)) || type == 2) r.bits(1);
        }
        r.skip(8 * std::uint64_t(r.u32({0, 0}, {0, 4}, {16, 5}, {48, 10})));  // name
        if (!r.flag()) {  // restoration filters, not all default
            if (r.flag() && r.flag()) r.skip(6 * 16);  // custom smoothing weights
            if (r.bits(2) > 0) {                       // edge-preserving filter iterations
                if (!modular && r.flag()) r.skip(8 * 16);
                if (r.flag()) r.skip(5 * 16);
                if (r.flag()) r.skip((modular ? 3 : 4) * 16);
                if (modular) r.skip(16);
            }
            r.extensions();
        }
        r.extensions();
    }
    if (!r.ok() || width == 0 || height == 0) return std::nullopt;

    if (dcLevel > 0) {
        width = (width + (std::uint64_t(1) << 3 * dcLevel) - 1) >> 3 * dcLevel;
        height = (height + (std::uint64_t(1) << 3 * dcLevel) - 1) >> 3 * dcLevel;
    }
    auto divCeil = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    width = divCeil(width, upsampling);
    height = divCeil(height, upsampling);
    const std::uint64_t groupDim = std::uint64_t(128) << groupShift;
    const std::uint64_t groups = divCeil(width, groupDim) * divCeil(height, groupDim);
    const std::uint64_t blocksX = divCeil(width, std::uint64_t(8) << hShift) << hShift;
    const std::uint64_t blocksY = divCeil(height, std::uint64_t(8) << vShift) << vShift;
    const std::uint64_t dcGroups = divCeil(blocksX, groupDim) * divCeil(blocksY, groupDim);
    const std::uint64_t entries = groups == 1 && passes == 1 ? 1 : 2 + dcGroups + groups * passes;
    if (entries > 65536 || r.flag()) return std::nullopt;  // permuted: its order is entropy coded
    r.byteAlign();
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < entries && r.ok(); ++i)
        total += r.u32({0, 10}, {1024, 14}, {17408, 22}, {4211712, 30});
    r.byteAlign();
    if (!r.ok()) return std::nullopt;
    FrameExtent extent;
    extent.sectionsStart = r.byte();
    extent.end = extent.sectionsStart + total;
    extent.shown = last || duration > 0;
    return extent;
}

enum class Extent { Whole, CutShort, Unknown };

// Whether a bare codestream holds every frame up to its first picture shown. libjxl reads the
// headers (cheaply: no frame is decoded) and tells where they end and where the shown frame's
// sections begin; the frames between are read here, and the reading is trusted only when it
// lands where libjxl did.
Extent codestreamExtent(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<JxlDecoder, DecoderDeleter> probe(JxlDecoderCreate(nullptr));
    if (!probe || JxlDecoderSubscribeEvents(probe.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME) !=
                      JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(probe.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(probe.get(), data, size) != JXL_DEC_SUCCESS)
        return Extent::Unknown;
    // The input is left open, so that libjxl stops for what is missing rather than fail, and
    // what it has consumed tells the positions.
    ImageFacts image;
    std::size_t headersEnd = 0;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(probe.get());
        const std::size_t rest = JxlDecoderReleaseInput(probe.get());
        const std::size_t consumed = size - std::min(rest, size);
        if (status == JXL_DEC_NEED_MORE_INPUT) return Extent::CutShort;  // before the shown frame's data
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(probe.get(), &info) != JXL_DEC_SUCCESS || info.have_preview)
                return Extent::Unknown;
            image.width = info.xsize;
            image.height = info.ysize;
            image.xyb = !info.uses_original_profile;
            image.extraChannels = info.num_extra_channels;
            image.animation = info.have_animation;
            image.timecodes = info.have_animation && info.animation.have_timecodes;
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            headersEnd = consumed;
        } else if (status == JXL_DEC_FRAME) {
            if (headersEnd == 0) return Extent::Unknown;
            for (std::size_t at = headersEnd;;) {
                const std::optional<FrameExtent> frame = readFrame(data, size, at, image);
                if (!frame || frame->sectionsStart > consumed) return Extent::Unknown;
                if (frame->sectionsStart == consumed)
                    return !frame->shown ? Extent::Unknown : frame->end > size ? Extent::CutShort : Extent::Whole;
                if (frame->shown || frame->end > size) return Extent::Unknown;
                at = std::size_t(frame->end);
            }
        } else {
            return Extent::Unknown;
        }
        if (JxlDecoderSetInput(probe.get(), data + consumed, size - consumed) != JXL_DEC_SUCCESS)
            return Extent::Unknown;
    }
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
            // A large picture cut short is refused before anything is allocated for it: a
            // container by its boxes' lengths, a bare codestream by its frames' tables of contents.
            if (!partialPictureAllowed(info.xsize, info.ysize) &&
                (data[0] == 0 ? isoBoxesCutShort(data, size) : codestreamExtent(data, size) == Extent::CutShort))
                return CodecStatus::Corrupt;
            if (options.sizeOnly) {  // upright: libjxl applies the orientation
                out.width = out.fullWidth = int(info.xsize);
                out.height = out.fullHeight = int(info.ysize);
                out.format = RawFormat::Jxl;
                return CodecStatus::Ok;
            }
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
