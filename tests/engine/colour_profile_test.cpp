// Colour profiles through a conversion: carried with the pixels unchanged, or applied to them.
#include "engine/convert_image.h"
#include "platform/image_io.h"
#include "platform/metadata.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>

using namespace pixavo;
using platform::RawFormat;
using platform::Rgba8;

namespace {

std::vector<std::uint8_t> saveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Display P3: DCI-P3 primaries, D65 white, the sRGB curve.
std::vector<std::uint8_t> displayP3()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    auto bytes = saveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

Rgba8 toSrgb(const std::vector<std::uint8_t>& icc, Rgba8 c)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const double in[3] = {c.r / 255.0, c.g / 255.0, c.b / 255.0};
    double out[3];
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(from);
    auto level = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return {level(out[0]), level(out[1]), level(out[2]), 255};
}

}  // namespace

TEST(ColourProfiles, CarriedAppliedOrLeftAloneAsTheOutputNeeds)
{
    test::ScratchDir dir;
    const Rgba8 patch{230, 40, 50, 255};
    const auto p3 = displayP3();
    const auto srgbUnderAnotherName = saveProfile(cmsCreate_sRGBProfile());
    const Rgba8 inSrgb = toSrgb(p3, patch);
    ASSERT_FALSE(test::near(inSrgb, patch, 10)) << inSrgb;

    auto sourceWith = [&](const std::vector<std::uint8_t>& icc, const std::string& name) {
        platform::PictureMetadata metadata;
        metadata.icc = icc;
        platform::SaveOptions options;
        options.metadata = &metadata;
        auto s = test::solidSurface(12, 12, false, patch);
        EXPECT_TRUE(platform::savePicture(s.get(), RawFormat::Png, dir.file(name), false, options));
        return dir.file(name);
    };
    const std::string p3Source = sourceWith(p3, "p3.png");
    const std::string srgbSource = sourceWith(srgbUnderAnotherName, "srgb.png");

    engine::OutputOptions screen;
    screen.srgbPixels = true;
    struct Case {
        const char* what;
        std::string source;
        engine::OutputFormat format;
        engine::OutputOptions output;
        Rgba8 expected;
        int tolerance;
        bool profileKept;
    };
    const Case cases[] = {
        {"png keeps the profile", p3Source, engine::OutputFormat::Png, {}, patch, 0, true},
        {"bmp cannot", p3Source, engine::OutputFormat::Bmp, {}, inSrgb, 2, false},
        {"the preview shows sRGB", p3Source, engine::OutputFormat::Jpg, screen, inSrgb, 6, false},
        {"sRGB by another name", srgbSource, engine::OutputFormat::Bmp, {}, patch, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::ConversionSettings settings;
        engine::setDefaultSettings(settings);
        settings.format = c.format;
        std::string output = dir.file("out.pic");
        ASSERT_TRUE(engine::convertImage(c.source, output, settings, nullptr, c.output));
        platform::Picture picture;
        platform::DecodeOptions withMetadata;
        withMetadata.readMetadata = true;
        ASSERT_EQ(platform::loadPicture(output, withMetadata, picture), platform::CodecStatus::Ok);
        const Rgba8 got = test::pixelAt(picture.surface.get(), 6, 6);
        EXPECT_TRUE(test::near(got, c.expected, c.tolerance)) << got << " expected " << c.expected;
        EXPECT_EQ(!picture.metadata.icc.empty(), c.profileKept);
    }
}
