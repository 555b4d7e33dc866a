#pragma once
// CMYK to RGB for the decoders that meet CMYK data (TIFF, JPEG): through the file's own ICC profile
// with lcms2 when it has a usable one, by the plain ink formula otherwise.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixavo::platform {

class CmykToRgb {
public:
    // `profile` may be null or empty; a profile that lcms2 cannot read, or one whose colour space is
    // not CMYK, is ignored and the formula used instead.
    CmykToRgb(const std::uint8_t* profile, std::size_t size);
    ~CmykToRgb();
    CmykToRgb(const CmykToRgb&) = delete;
    CmykToRgb& operator=(const CmykToRgb&) = delete;

    // Whether the conversion goes through an embedded profile.
    bool usesProfile() const { return transform8_ != nullptr; }

    // `count` pixels of four samples each (C, M, Y, K; 0 is no ink) to opaque cairo RGB24 words
    // (0xFFRRGGBB). Inputs and outputs must not overlap. Not for concurrent use of one object.
    void convert(const std::uint8_t* cmyk, std::uint32_t* out, std::size_t count) const;
    void convert(const std::uint16_t* cmyk, std::uint32_t* out, std::size_t count) const;

private:
    void* transform8_ = nullptr;  // cmsHTRANSFORM, kept out of the header
    void* transform16_ = nullptr;
};

// The formula alone, for one 8-bit pixel: each colour is (255 − ink)(255 − K) / 255, rounded.
std::uint32_t cmykFormula(std::uint32_t c, std::uint32_t m, std::uint32_t y, std::uint32_t k);

}  // namespace pixavo::platform
