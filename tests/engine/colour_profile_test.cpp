// Colour profiles through a conversion: carried with the pixels unchanged, or applied to them.
#include "engine/convert_image.h"
#include "platform/image_io.h"
#include "platform/metadata.h"
#include "tests/support/colour_profiles.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace pixavo;
using platform::RawFormat;
using platform::Rgba8;


TEST(ColourProfiles, CarriedAppliedOrLeftAloneAsTheOutputNeeds)
{
    test::ScratchDir dir;
    const Rgba8 patch{230, 40, 50, 255};
    const auto p3 = test::displayP3Profile();
    const auto srgbUnderAnotherName = test::srgbProfile();
    const Rgba8 inSrgb = test::profileToSrgb(p3, patch);
    // The profile must move the patch by more than 10 per channel; otherwise the cases below could
    // not tell a carried profile from an applied one.
    ASSERT_FALSE(test::near(inSrgb, patch, 10)) << inSrgb;

    // Saves a 12 × 12 PNG of the patch with the given ICC data in its metadata and returns its
    // path.
    auto sourceWith = [&](const std::vector<std::uint8_t>& icc, const std::string& name) {
        platform::PictureMetadata metadata;
        metadata.icc = icc;
        platform::SaveOptions options;
        options.metadata = &metadata;
        auto s = test::solidSurface(12, 12, false, patch);
        EXPECT_TRUE(platform::savePicture(s.get(), RawFormat::Png, dir.file(name), options));
        return dir.file(name);
    };
    const std::string p3Source = sourceWith(p3, "p3.png");
    const std::string srgbSource = sourceWith(srgbUnderAnotherName, "srgb.png");

    engine::OutputOptions screen;
    // Asks for output pixels in sRGB.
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
    // PNG keeps both the profile and the exact pixels. BMP converts the pixels into sRGB within 2.
    // A JPEG with sRGB pixels is lossy, so it gets 6 and no profile. An sRGB profile under another
    // name leaves the pixels as they are and is not kept.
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
        // convertImage may rewrite output to carry the format's extension, so the name is reset
        // for each case.
        std::string output = dir.file("out.pic");
        ASSERT_TRUE(engine::convertImage(c.source, output, settings, c.output));
        platform::Picture picture;
        platform::DecodeOptions withMetadata;
        withMetadata.readMetadata = true;
        // Metadata is read so that the presence of an ICC profile can be checked.
        ASSERT_EQ(platform::loadPicture(output, withMetadata, picture), platform::CodecStatus::Ok);
        // The centre of the solid 12 × 12 picture.
        const Rgba8 got = test::pixelAt(picture.surface.get(), 6, 6);
        EXPECT_TRUE(test::near(got, c.expected, c.tolerance)) << got << " expected " << c.expected;
        EXPECT_EQ(!picture.metadata.icc.empty(), c.profileKept);
    }
}
