// HEIF (HEIC and the other HEIF brands) through libheif, which applies the file's clean aperture,
// rotation and mirroring and puts grid pictures together from their tiles.
#include "platform/codecs.h"
#include "platform/container_metadata.h"
#include "platform/pixel_rows.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace pixavo::platform {

namespace {

struct ContextDeleter {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const noexcept { heif_decoding_options_free(options); }
};

CodecStatus statusOf(const heif_error& error)
{
    switch (error.code) {
    case heif_error_Ok: return CodecStatus::Ok;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
    case heif_error_Decoder_plugin_error:
        return error.subcode == heif_suberror_Security_limit_exceeded ? CodecStatus::TooLarge
                                                                     : CodecStatus::Unsupported;
    case heif_error_Memory_allocation_error:
        return error.subcode == heif_suberror_Security_limit_exceeded ? CodecStatus::TooLarge
                                                                     : CodecStatus::OutOfMemory;
    default: return CodecStatus::Corrupt;
    }
}

// The blocks of the picture: EXIF and XMP items, and its colour profile (an ICC profile as
// stored, or one made from an nclx description, so that Display P3 photos keep their colours).
PictureMetadata readBlocks(const heif_image_handle* handle)
{
    PictureMetadata metadata;
    auto items = [&](const char* type, auto use) {
        const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, nullptr, 0);
        if (count <= 0) return;
        std::vector<heif_item_id> ids(std::size_t(count), 0);
        heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
        for (const heif_item_id id : ids) {
            std::vector<std::uint8_t> bytes(heif_image_handle_get_metadata_size(handle, id));
            if (!bytes.empty() && heif_image_handle_get_metadata(handle, id, bytes.data()).code == heif_error_Ok)
                use(id, bytes);
        }
    };
    items("Exif", [&](heif_item_id, const std::vector<std::uint8_t>& bytes) {
        if (metadata.exif.empty()) metadata.exif = exifTiffBlock(bytes.data(), bytes.size());
    });
    items("mime", [&](heif_item_id id, const std::vector<std::uint8_t>& bytes) {
        const char* content = heif_image_handle_get_metadata_content_type(handle, id);
        if (metadata.xmp.empty() && content && std::string_view(content) == "application/rdf+xml")
            metadata.xmp.assign(bytes.begin(), bytes.end());
    });
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        metadata.icc.resize(heif_image_handle_get_raw_color_profile_size(handle));
        if (metadata.icc.empty() ||
            heif_image_handle_get_raw_color_profile(handle, metadata.icc.data()).code != heif_error_Ok)
            metadata.icc.clear();
    } else if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx)
            metadata.icc = iccForNclx(int(nclx->color_primaries), int(nclx->transfer_characteristics));
        heif_nclx_color_profile_free(nclx);
    }
    return metadata;
}

}  // namespace

CodecStatus decodeHeif(const std::uint8_t* data, std::size_t size, const DecodeOptions& decodeOptions, Picture& out)
{
    out = Picture{};
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) return CodecStatus::OutOfMemory;
    // libheif refuses larger sides itself, before it allocates anything for them.
    heif_context_set_maximum_image_size_limit(context.get(), int(kMaxSide));
    // Its decoding threads are left as they are: libde265 decodes a picture on one thread, and a
    // grid's tiles on a few took no more processor time than on one with a picture per core
    // (48 tiles of 512, two jobs) while one picture alone came out in 0.42-0.62 s against 0.7.
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (error.code != heif_error_Ok) {
        // libheif passes over items of a codec it has no decoder for, so a file whose primary
        // picture is one (VVC, JPEG 2000, uncompressed…) names a picture that is not there.
        if (error.subcode == heif_suberror_Nonexisting_item_referenced) return CodecStatus::Unsupported;
        const CodecStatus status = statusOf(error);
        return status == CodecStatus::Unsupported ? CodecStatus::Corrupt : status;
    }
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    if (error.code != heif_error_Ok || !handle) return CodecStatus::Corrupt;

    // The stored size bounds the upright one (a quarter turn only swaps the sides, a crop shrinks
    // them); a grid's canvas has its own declared size, which may exceed its tiles' ispe, so both
    // are judged.
    const int storedWidth = heif_image_handle_get_ispe_width(handle.get());
    const int storedHeight = heif_image_handle_get_ispe_height(handle.get());
    const int shownWidth = heif_image_handle_get_width(handle.get());
    const int shownHeight = heif_image_handle_get_height(handle.get());
    if (storedWidth > 0 && storedHeight > 0 && !sizeAllowed(storedWidth, storedHeight)) return CodecStatus::TooLarge;
    if (shownWidth > 0 && shownHeight > 0 && !sizeAllowed(shownWidth, shownHeight)) return CodecStatus::TooLarge;
    // A large picture whose file was cut short is refused before its picture (for a grid, the
    // whole canvas) is allocated; a small one is left to the decoder, which fails where data is
    // missing.
    if ((!partialPictureAllowed(storedWidth, storedHeight) || !partialPictureAllowed(shownWidth, shownHeight)) &&
        isoBoxesCutShort(data, size))
        return CodecStatus::Corrupt;
    if (decodeOptions.sizeOnly && shownWidth > 0 && shownHeight > 0) {
        // libheif gives the size with the clean aperture and the turns applied, as decoded.
        out.width = out.fullWidth = shownWidth;
        out.height = out.fullHeight = shownHeight;
        out.format = RawFormat::Heif;
        return CodecStatus::Ok;
    }
    // The alpha plane is a picture of its own (a grid even), whose declared size the decoder would
    // allocate; it is never larger than the picture it belongs to, so the limit shrinks to that.
    const int longestSide = std::max({storedWidth, storedHeight, shownWidth, shownHeight, 1});
    heif_context_set_maximum_image_size_limit(context.get(), std::min(int(kMaxSide), longestSide + 1));
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    const heif_chroma chroma = alpha ? (deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA)
                                     : (deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB);

    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) return CodecStatus::OutOfMemory;
    options->convert_hdr_to_8bit = 0;  // rounded here, where libheif would cut the low bits off
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
    std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    if (error.code != heif_error_Ok || !image) {
        const CodecStatus status = statusOf(error);
        return status == CodecStatus::Ok ? CodecStatus::Corrupt : status;
    }

    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!sizeAllowed(width, height)) return width > 0 && height > 0 ? CodecStatus::TooLarge : CodecStatus::Corrupt;
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int depth = deep ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
    if (!plane || depth < 8 || depth > 16) return CodecStatus::Corrupt;

    SurfacePtr surface = createSurface(width, height, alpha, false);
    if (!surface) return CodecStatus::OutOfMemory;
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = surfaceRow(surface.get(), y);
        const std::uint8_t* in = plane + std::ptrdiff_t(y) * stride;
        if (deep)
            storeRgba16Row(row, reinterpret_cast<const std::uint16_t*>(in), width, channels, depth, alpha);
        else
            storeRgba8Row(row, in, width, channels, alpha);
        if (premultiplied) {
            // Stored premultiplied already: straight colours would be multiplied twice. Clamped,
            // so a colour above its alpha (a damaged file) still makes a valid canvas word.
            const std::uint8_t* p = in;
            for (int x = 0; x < width; ++x, p += channels * (deep ? 2 : 1)) {
                std::uint32_t c[4];
                for (int i = 0; i < 4; ++i)
                    c[i] = deep ? to8Bits(reinterpret_cast<const std::uint16_t*>(p)[i], depth) : p[i];
                const std::uint32_t a = c[3];
                row[x] = (a << 24) | (std::min(c[0], a) << 16) | (std::min(c[1], a) << 8) | std::min(c[2], a);
            }
        }
    }
    cairo_surface_mark_dirty(surface.get());
    out.surface = std::move(surface);
    out.width = out.fullWidth = width;
    out.height = out.fullHeight = height;
    out.hasAlpha = alpha;
    out.format = RawFormat::Heif;
    if (decodeOptions.readMetadata) out.metadata = readBlocks(handle.get());
    return CodecStatus::Ok;
}

}  // namespace pixavo::platform
