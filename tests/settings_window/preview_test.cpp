// The live preview: what it renders from, that it is the run's own conversion as JPEG, how the
// box shows it, and its failures.
#include "tests/settings_window/settings_window_fixture.h"

#include "engine/convert_image.h"
#include "engine/watermark.h"
#include "platform/file_util.h"
#include "settings_window/preview.h"

#include <filesystem>

namespace pixavo::test {
namespace {

using engine::ConversionSettings;
using settings_window::fitSize;
using settings_window::previewImage;

QByteArray fileBytes(const std::string& path)
{
    // An unreadable or missing file gives an empty array, and callers assert it is not empty, so
    // two empty results never count as a match.
    const auto data = platform::readWholeFile(path);
    return data ? QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size())) : QByteArray();
}

// The colour of a pixel of what the preview box shows.
QColor shownAt(const settings_window::PreviewPicture& picture, int x, int y)
{
    // The coordinates are in the shown image's own pixels, not the box's: with a wide picture at
    // imageRect (0,102,…), image row 40 lies at box row 142.
    return picture.image().pixelColor(x, y);
}

// Only red, green and blue are compared, each within the tolerance, and alpha is ignored. JPEG
// coding and scaling move colours by a few steps, so exact equality would fail.
bool nearColor(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A picture with regions of colour, so misplaced or recoloured pixels show.
std::string quadrants(const std::string& path, int width, int height, bool transparentHalf = false)
{
    // The solid fill, (30, 90, 200), stays visible in the top-right and bottom-left quadrants. The
    // top-left becomes (0.9, 0.2, 0.1) × 255 ≈ (230, 51, 25), and the bottom-right becomes ≈ (25,
    // 204, 76), which are the values the tests look for.
    auto surface = solidSurface(width, height, transparentHalf, {30, 90, 200, 255});
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 0.9, 0.2, 0.1);
    cairo_rectangle(cr, 0, 0, width / 2.0, height / 2.0);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.8, 0.3);
    cairo_rectangle(cr, width / 2.0, height / 2.0, width / 2.0, height / 2.0);
    cairo_fill(cr);
    if (transparentHalf) {
        // CLEAR sets alpha to zero as well as the colour, so the bottom-left quadrant becomes
        // fully transparent instead of being painted over.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr, 0, height / 2.0, width / 2.0, height / 2.0);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    // Pending cairo drawing must reach the pixel data before the surface is saved, or the file
    // could lack the filled rectangles.
    cairo_surface_flush(surface.get());
    EXPECT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, path));
    return path;
}

// The pixels the preview box shows against the file `convertImage` writes for the same source and
// options as JPEG, decoded the way the box decodes.
void expectShowsExactly(const settings_window::PreviewPicture& picture, const std::string& reference)
{
    const QByteArray bytes = fileBytes(reference);
    ASSERT_FALSE(bytes.isEmpty());
    // The encoded bytes are compared first, so any difference in the JPEG the conversion writes
    // fails here before decoding can hide it.
    EXPECT_EQ(picture.pictureBytes(), bytes);
    // Decoding the reference through previewImage at the 520×410 box size checks that the same
    // bytes give the same pixels on screen. Zero differing pixels is required, not a tolerance.
    const QImage expected = previewImage(bytes, QSize(520, 410));
    ASSERT_FALSE(expected.isNull());
    ASSERT_EQ(picture.image().size(), expected.size());
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (picture.image().pixel(x, y) != expected.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
}

TEST_F(SettingsWindowTest, PreviewIsTheConversionAsJpegPixelForPixel)
{
    const std::string source = quadrants(pictures.file("known.png"), 160, 100);
    const std::string mark = quadrants(pictures.file("mark.png"), 24, 16, true);
    selectPicture(source);
    // The reference below converts with format Jpg, so a PNG choice here shows that the chosen
    // format does not change the preview.
    settings.format = engine::OutputFormat::Png;  // the preview is a JPEG all the same
    settings.rotationAngle = 30;
    settings.backgroundColor = 0x40C0FF;
    settings.resize = {engine::ResizeMode::Percent, 1, 150, 10};
    settings.watermark = {engine::WatermarkMode::RandomFill, mark, 0, 3, 30, 25};
    open();

    // The same conversion on this thread: the source copy the preview makes, then the options as
    // JPEG, the random places from a fresh generator that continues from render to render.
    ScratchDir reference;
    // The copy is made in a separate scratch folder, so the reference never touches the window's
    // own files. Its fixed name, pixavo.jpg, is the same name the failure test deletes.
    const std::string copy = settings_window::preparePreviewSource(reference.path().string() + "/", source);
    ASSERT_EQ(copy, reference.file("pixavo.jpg"));
    // One generator serves both reference conversions, so the second conversion's random watermark
    // places continue from the first, as the window's renders do.
    engine::RunRandom random;
    ConversionSettings options = settings;
    options.format = engine::OutputFormat::Jpg;

    for (int render = 1; render <= 2; ++render) {
        ASSERT_TRUE(waitForRenders(render));
        std::string expected = reference.file("expected.pic");
        // The reference is rewritten on each round, so each comparison uses the conversion for the
        // options of that round.
        ASSERT_TRUE(engine::convertImage(copy, expected, options, random));
        SCOPED_TRACE(render);
        expectShowsExactly(window->previewPicture(), expected);
        // A change renders again, with the generator where the last render left it.
        typeInto("编辑框_图片转换水印透明度", "60");
        // This keeps the reference options in step with the text typed into the transparency box
        // just above.
        options.watermark.transparency = 60;
    }
}

TEST_F(SettingsWindowTest, WithoutSelectionTheSamplePhotoIsPreviewed)
{
    const QByteArray sample = settings_window::samplePhoto();
    ASSERT_FALSE(sample.isEmpty());
    settings.rotationAngle = 180;
    open();
    ASSERT_TRUE(waitForRenders(1));
    // Written out unchanged.
    EXPECT_EQ(fileBytes(temporary(settings_window::kPreviewSourceName)), sample);
    // The sample, fitted into the box, fills all of 520×410, so the shown image can be compared
    // with it pixel by pixel.
    const QImage photo = previewImage(sample, QSize(520, 410));
    ASSERT_EQ(photo.size(), QSize(520, 410));
    // It fills the box, turned by the current options.
    const auto& picture = window->previewPicture();
    EXPECT_EQ(picture.imageRect(), QRect(0, 0, 520, 410));
    // Rotation by 180 maps shown pixel (x, y) to photo pixel (519−x, 409−y). For example, (10, 10)
    // is compared with (509, 399). The tolerance of 24 absorbs JPEG re-encoding.
    for (const QPoint at : {QPoint(10, 10), QPoint(500, 30), QPoint(260, 200), QPoint(40, 390)})
        EXPECT_TRUE(nearColor(shownAt(picture, at.x(), at.y()), photo.pixelColor(519 - at.x(), 409 - at.y()), 24))
            << at.x() << "," << at.y();
}

TEST_F(SettingsWindowTest, TransparentPartsOfTheSelectedPictureShowBlack)
{
    selectPicture(quadrants(pictures.file("clear.png"), 80, 60, true));
    // A background colour is set, yet the cleared quadrant is expected to be black, so this colour
    // is not used to fill transparency in this case.
    settings.backgroundColor = 0x0000FF;
    open();
    ASSERT_TRUE(waitForRenders(1));
    const auto& picture = window->previewPicture();
    ASSERT_EQ(picture.image().size(), QSize(80, 60));
    // In an 80×60 picture, (15, 45) lies in the cleared bottom-left quadrant and (15, 15) lies in
    // the red top-left quadrant.
    EXPECT_TRUE(nearColor(shownAt(picture, 15, 45), Qt::black, 12));
    EXPECT_TRUE(nearColor(shownAt(picture, 15, 15), QColor(230, 51, 25), 16));
}

TEST_F(SettingsWindowTest, PngWithRotationShowsTheBackgroundColourInTheCorners)
{
    settings.format = engine::OutputFormat::Png;
    settings.rotationAngle = 30;
    settings.backgroundColor = 0x00FF00;  // green
    // Nothing is selected, so the sample photo is converted. Percent 40/40 shrinks it, and a
    // rotation of 30 leaves empty corners that the background colour fills.
    settings.resize = {engine::ResizeMode::Percent, 1, 40, 40};
    open();
    ASSERT_TRUE(waitForRenders(1));
    const auto& picture = window->previewPicture();
    ASSERT_FALSE(picture.image().isNull());
    const QImage& image = picture.image();
    // Points one pixel in from each corner avoid the edge pixels, where JPEG blending with the
    // border is strongest.
    for (const QPoint at : {QPoint(1, 1), QPoint(image.width() - 2, 1), QPoint(1, image.height() - 2),
                            QPoint(image.width() - 2, image.height() - 2)})
        EXPECT_TRUE(nearColor(image.pixelColor(at), QColor(0, 255, 0), 24)) << at.x() << "," << at.y();
}

TEST_F(SettingsWindowTest, LargerPicturesAreScaledDownCentredWithTheirAspect)
{
    selectPicture(quadrants(pictures.file("wide.png"), 1040, 410));
    open();
    ASSERT_TRUE(waitForRenders(1));
    const auto& picture = window->previewPicture();
    // A 1040×410 picture halves to 520×205 and is centred vertically. (410 − 205) / 2 = 102.5, so
    // it starts at row 102.
    EXPECT_EQ(picture.imageRect(), QRect(0, 102, 520, 205));
    // The quadrants are where they were.
    EXPECT_TRUE(nearColor(shownAt(picture, 100, 40), QColor(230, 51, 25), 16));
    EXPECT_TRUE(nearColor(shownAt(picture, 420, 160), QColor(25, 204, 76), 16));
    EXPECT_TRUE(nearColor(shownAt(picture, 420, 40), QColor(30, 90, 200), 16));
}

TEST_F(SettingsWindowTest, AFailedRenderBlanksThePreviewAndTheNextChangeTriesAgain)
{
    selectPicture(quadrants(pictures.file("gone.png"), 40, 30));
    open();
    ASSERT_TRUE(waitForRenders(1));
    ASSERT_FALSE(window->previewPicture().pictureBytes().isEmpty());

    // The preview's copy of the picture disappears: the next render fails.
    const std::string copy = temporary("pixavo.jpg");
    ASSERT_TRUE(std::filesystem::exists(copy));
    // The copy's bytes are kept so that the same file can be restored later, to show that
    // rendering recovers.
    const QByteArray kept = fileBytes(copy);
    std::filesystem::remove(copy);
    typeInto("编辑框_图片转换旋转角度", "90");
    ASSERT_TRUE(waitForRenders(2));
    // A failed render clears both the bytes and the decoded image instead of leaving the previous
    // render on show.
    EXPECT_TRUE(window->previewPicture().pictureBytes().isEmpty());
    EXPECT_TRUE(window->previewPicture().image().isNull());

    ASSERT_TRUE(platform::writeFileAtomically(copy, kept.toStdString()));
    typeInto("编辑框_图片转换旋转角度", "0");
    ASSERT_TRUE(waitForRenders(3));
    // With rotation back at 0, the 40×30 picture is smaller than the box, so it is shown at its
    // own size, unscaled.
    EXPECT_EQ(window->previewPicture().image().size(), QSize(40, 30));
}

TEST_F(SettingsWindowTest, AnUndecodablePictureGivesABlankPreview)
{
    const std::string broken = pictures.file("broken.png");
    // Two hundred 'x' bytes under a .png name cannot be decoded, so the very first render fails.
    writeBytes(broken, std::string(200, 'x'));
    selectPicture(broken);
    open();
    ASSERT_TRUE(waitForRenders(1));
    EXPECT_TRUE(window->previewPicture().pictureBytes().isEmpty());
}

TEST(PreviewFit, PicturesShrinkToTheBoxKeepingTheirAspect)
{
    const QSize box(520, 410);
    const std::pair<QSize, QSize> cases[] = {
        {{520, 410}, {520, 410}}, {{100, 50}, {100, 50}},   {{1040, 410}, {520, 205}},
        {{520, 820}, {260, 410}}, {{4000, 3000}, {520, 390}}, {{10000, 1}, {520, 1}},
    };
    // Pictures are never enlarged, as 100×50 shows. 4000×3000 scales by min(520/4000, 410/3000) =
    // 0.13, giving 520×390. 10000×1 keeps a height of 1 instead of 0.
    for (const auto& [picture, shown] : cases) EXPECT_EQ(fitSize(picture, box), shown) << picture.width() << "x" << picture.height();
}

}  // namespace
}  // namespace pixavo::test
