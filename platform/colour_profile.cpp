#include "platform/colour_profile.h"

#include <lcms2.h>

#include <memory>
#include <type_traits>

namespace pixavo::platform {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// lcms2 reports errors through a handler; a context without one keeps them silent. One context
// per call keeps threads apart.
struct ContextDeleter {
    void operator()(cmsContext context) const noexcept { cmsDeleteContext(context); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;

ProfilePtr openProfile(cmsContext context, const std::vector<std::uint8_t>& icc)
{
    // A profile is at least its 128-byte header and a tag count, and its header states its own
    // length: one that disagrees is cut short or padded, and other readers refuse it.
    if (icc.size() < 132 || icc.size() > 0xFFFFFFFFu) return nullptr;
    const std::uint32_t stated = std::uint32_t(icc[0]) << 24 | std::uint32_t(icc[1]) << 16 | std::uint32_t(icc[2]) << 8 | icc[3];
    if (stated != icc.size()) return nullptr;
    return ProfilePtr(cmsOpenProfileFromMemTHR(context, icc.data(), cmsUInt32Number(icc.size())));
}

bool profileOfSpace(const std::vector<std::uint8_t>& icc, cmsColorSpaceSignature space)
{
    ContextPtr context(cmsCreateContext(nullptr, nullptr));
    if (!context) return false;
    const ProfilePtr profile = openProfile(context.get(), icc);
    // A profile must also be usable as a source: a device class and tags lcms2 can build a
    // transform from (an abstract or named-colour profile cannot describe pixels).
    return profile && cmsGetColorSpace(profile.get()) == space && cmsIsIntentSupported(profile.get(), INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT);
}

// The 32-bit word of a cairo surface as lcms2 names it.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr cmsUInt32Number kOpaqueWord = TYPE_ARGB_8;
constexpr cmsUInt32Number kPremultipliedWord = TYPE_ARGB_8_PREMUL;
#else
constexpr cmsUInt32Number kOpaqueWord = TYPE_BGRA_8;
constexpr cmsUInt32Number kPremultipliedWord = TYPE_BGRA_8_PREMUL;
#endif

// Whether the transform gives every probe colour back unchanged: the profile is sRGB under
// another name (or near enough that no 8-bit value moves), and converting would only cost time.
bool keepsSrgbNumbers(cmsHTRANSFORM probe)
{
    constexpr std::uint8_t levels[] = {0, 1, 8, 32, 64, 100, 128, 160, 192, 224, 250, 255};
    constexpr int n = sizeof levels;
    std::uint8_t in[n * n * n * 3], out[n * n * n * 3];
    int i = 0;
    for (std::uint8_t r : levels)
        for (std::uint8_t g : levels)
            for (std::uint8_t b : levels) {
                in[i++] = r;
                in[i++] = g;
                in[i++] = b;
            }
    cmsDoTransform(probe, in, out, n * n * n);
    for (int k = 0; k < n * n * n * 3; ++k)
        if (in[k] != out[k]) return false;
    return true;
}

}  // namespace

bool isRgbProfile(const std::vector<std::uint8_t>& icc) { return profileOfSpace(icc, cmsSigRgbData); }

bool isCmykProfile(const std::vector<std::uint8_t>& icc) { return profileOfSpace(icc, cmsSigCmykData); }

bool convertToSrgb(cairo_surface_t* surface, const std::vector<std::uint8_t>& icc)
{
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return false;
    ContextPtr context(cmsCreateContext(nullptr, nullptr));
    if (!context) return false;
    const ProfilePtr source = openProfile(context.get(), icc);
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return false;
    const ProfilePtr srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!srgb) return false;

    const TransformPtr probe(cmsCreateTransformTHR(context.get(), source.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8,
                                                   INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!probe) return false;
    if (keepsSrgbNumbers(probe.get())) return true;

    const cmsUInt32Number word = format == CAIRO_FORMAT_ARGB32 ? kPremultipliedWord : kOpaqueWord;
    const TransformPtr transform(cmsCreateTransformTHR(context.get(), source.get(), word, srgb.get(), word,
                                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA));
    if (!transform) return false;
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const cmsUInt32Number stride = cmsUInt32Number(cairo_image_surface_get_stride(surface));
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    if (width > 0 && height > 0)
        cmsDoTransformLineStride(transform.get(), pixels, pixels, cmsUInt32Number(width), cmsUInt32Number(height),
                                 stride, stride, 0, 0);
    cairo_surface_mark_dirty(surface);
    return true;
}

}  // namespace pixavo::platform
