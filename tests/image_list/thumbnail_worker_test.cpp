/*
 * Tests for the thumbnail side of the list. fitThumbnail scales a size into a box by truncation
 * and never enlarges. makeThumbnail decodes files into a bitmap plus thumbnail and image sizes,
 * with all zeros for anything it cannot decode. ThumbnailWorker walks the list's rows, caches one
 * record per row and writes "width*height" into the dimensions column. Its passes can be driven by
 * hand on the GUI thread, or run on its own thread until a quit flag is set. A generation number
 * taken from the worker's view keeps texts made for cleared rows from landing on new ones.
 */
#include "image_list/thumbnail_worker.h"

#include "image_list/image_list.h"
#include "platform/image_io.h"
#include "tests/support/fake_shell.h"
#include "tests/support/test_support.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace pixavo;
using image_list::fitThumbnail;
using image_list::ThumbnailSize;

namespace {

struct FitCase {
    int width, height, boxWidth, boxHeight;
    ThumbnailSize expected;
};

TEST(FitThumbnail, FitsIntoTheBoxWithoutEnlarging)
{
    // The smaller scale wins and the result is truncated. 3000 x 1000 gives 160 wide and 53.3
    // high, so 53. For 130 x 125, width 160 would need a height of 153.8, so the height of 120
    // limits and the width is 124.8, cut to 124. For 300 x 400 in 100 x 200, the width limits and
    // the height is 133.3, cut to 133. Sizes that are not positive give 0 x 0.
    const FitCase cases[] = {
        {1024, 768, 160, 120, {160, 120}},
        {800, 1200, 160, 120, {80, 120}},
        {3000, 1000, 160, 120, {160, 53}},
        {100, 50, 160, 120, {100, 50}},
        {160, 120, 160, 120, {160, 120}},  // exactly the box
        {200, 200, 160, 120, {120, 120}},  // square: the height limits
        {130, 125, 160, 120, {124, 120}},  // wider, yet 160 wide would be too tall
        {300, 400, 100, 200, {100, 133}},  // taller, yet 200 high would be too wide
        {3000, 3, 160, 120, {160, 0}},     // the thin side is cut to nothing
        {0, 0, 160, 120, {0, 0}},
        {-5, 10, 160, 120, {0, 0}},
    };
    for (const FitCase& c : cases)
        EXPECT_EQ(fitThumbnail(c.width, c.height, c.boxWidth, c.boxHeight), c.expected)
            << c.width << " x " << c.height << " in " << c.boxWidth << " x " << c.boxHeight;
}

class MakeThumbnail : public testing::Test {
protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void.
    std::string save(const std::string& name, int width, int height, bool alpha, platform::Rgba8 colour,
                     platform::RawFormat format)
    {
        const std::string path = folder.file(name);
        auto surface = test::solidSurface(width, height, alpha, colour);
        EXPECT_TRUE(platform::savePicture(surface.get(), format, path));
        return path;
    }

    test::ScratchDir folder;
};

TEST_F(MakeThumbnail, ScalesDecodedPicturesAndReportsTheirFullSize)
{
    struct Case {
        std::string path;
        int thumbWidth, thumbHeight, imageWidth, imageHeight;
        platform::Rgba8 centre;
    };
    const platform::Rgba8 red{220, 20, 30, 255};
    const Case cases[] = {
        // A JPEG large enough to be decoded at a reduced scale still reports its full size.
        {save("big.jpg", 2048, 1536, false, red, platform::RawFormat::Jpeg), 160, 120, 2048, 1536, red},
        {save("tall.png", 800, 1200, false, red, platform::RawFormat::Png), 80, 120, 800, 1200, red},
        {save("small.bmp", 100, 50, false, red, platform::RawFormat::Bmp), 100, 50, 100, 50, red},
        // Transparent pixels lie on the white background.
        {save("clear.png", 40, 30, true, {0, 0, 0, 0}, platform::RawFormat::Png), 40, 30, 40, 30, {255, 255, 255, 255}},
        // A thin picture keeps a 1-pixel line.
        {save("thin.png", 3000, 3, false, red, platform::RawFormat::Png), 160, 1, 3000, 3, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const image_list::ThumbnailRecord record = image_list::makeThumbnail(c.path);
        EXPECT_EQ(record.thumbWidth, c.thumbWidth);
        EXPECT_EQ(record.thumbHeight, c.thumbHeight);
        EXPECT_EQ(record.imageWidth, c.imageWidth);
        EXPECT_EQ(record.imageHeight, c.imageHeight);
        ASSERT_EQ(record.bitmap.size(), QSize(c.thumbWidth, c.thumbHeight));
        // The centre pixel is compared with a tolerance of 6 per channel to allow for JPEG loss.
        // Alpha is taken as 255 on both sides.
        const QColor centre = record.bitmap.pixelColor(c.thumbWidth / 2, c.thumbHeight / 2);
        EXPECT_TRUE(test::near({std::uint8_t(centre.red()), std::uint8_t(centre.green()),
                                std::uint8_t(centre.blue()), 255},
                               c.centre, 6))
            << centre.name().toStdString();
    }
}

TEST_F(MakeThumbnail, UndecodableFilesGiveNoBitmapAndNoSize)
{
    const std::string broken = folder.file("broken.jpg");
    test::writeBytes(broken, "\xFF\xD8\xFF\xE0 not really a JPEG");
    const std::string empty = folder.file("empty.png");
    test::writeBytes(empty, "");
    // A JPEG header followed by garbage, a zero-byte file, a missing file and a directory must all
    // give a null bitmap and zero sizes.
    for (const std::string& path : {broken, empty, folder.file("missing.png"), folder.path().string()}) {
        SCOPED_TRACE(path);
        const image_list::ThumbnailRecord record = image_list::makeThumbnail(path);
        EXPECT_TRUE(record.bitmap.isNull());
        EXPECT_EQ(record.thumbWidth, 0);
        EXPECT_EQ(record.thumbHeight, 0);
        EXPECT_EQ(record.imageWidth, 0);
        EXPECT_EQ(record.imageHeight, 0);
    }
}

// A list with a worker's records, the passes run by hand on the GUI thread unless a test starts
// the thread.
class ThumbnailWorkerTest : public testing::Test {
protected:
    // The worker is built on the list but not started, and the window is never shown. Each test
    // drives passes itself or calls start.
    void SetUp() override
    {
        window.resize(840, 500);
        list = new image_list::ImageList(shell, &window);
        list->setGeometry(72, 118, 616, 322);
        worker = std::make_unique<image_list::ThumbnailWorker>(*list);
    }

    std::string picture(const std::string& name, int width, int height)
    {
        const std::string path = folder.file(name);
        auto surface = test::solidSurface(width, height, false, {10, 200, 40, 255});
        EXPECT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, path));
        return path;
    }

    // A GIF signature with no picture data after it, so decoding fails.
    std::string broken(const std::string& name)
    {
        const std::string path = folder.file(name);
        test::writeBytes(path, "GIF89a but nothing after it");
        return path;
    }

    // The name, format and size texts are fixed. The worker only looks at the path.
    void addRow(const std::string& path) { list->rows().appendEntry("name", "png", "1 KB", path); }

    // Runs one pass over the worker's view and cache. The stop callback always answers false, so
    // the pass is never cut short.
    void pass() { image_list::thumbnailPass(worker->view(), worker->cache(), [] { return false; }); }

    std::vector<std::string> dimensions() const
    {
        std::vector<std::string> texts;
        for (int row = 0; row < list->rowCount(); ++row) texts.push_back(list->cellText(row, image_list::kDimensionsColumn));
        return texts;
    }

    test::ScratchDir folder;
    test::FakeShell shell;
    QWidget window;
    image_list::ImageList* list = nullptr;
    std::unique_ptr<image_list::ThumbnailWorker> worker;
};

TEST_F(ThumbnailWorkerTest, FillsTheDimensionsOfNewRowsInOrder)
{
    addRow(picture("a.png", 30, 20));
    addRow(broken("b.gif"));
    pass();
    addRow(picture("c.png", 7, 300));
    // Row 2 was added after the last pass, so it has no record until the next one.
    EXPECT_FALSE(worker->record(2));
    pass();
    // The broken GIF still gets a record and a "0*0" text. The 7 x 300 picture has its height
    // limited to 120, so its width is 7 * 0.4 = 2.8, cut to 2.
    EXPECT_EQ(dimensions(), (std::vector<std::string>{"30*20", "0*0", "7*300"}));
    ASSERT_EQ(worker->cache().count(), 3);
    EXPECT_EQ(worker->record(0)->thumbWidth, 30);
    EXPECT_TRUE(worker->record(1)->bitmap.isNull());
    EXPECT_EQ(worker->record(2)->thumbHeight, 120);
    EXPECT_EQ(worker->record(2)->thumbWidth, 2);
}

TEST_F(ThumbnailWorkerTest, AClearFollowedByNewRowsBeforeAPassDropsTheOldRecords)
{
    addRow(picture("old0.png", 50, 40));
    addRow(picture("old1.png", 60, 40));
    pass();
    // The generation of the rows that existed before the clear.
    const std::uint64_t before = worker->view().generation();
    list->clearRows();
    addRow(picture("new0.png", 11, 12));
    addRow(picture("new1.png", 13, 14));
    addRow(picture("new2.png", 15, 16));
    // The old records never stand for the new rows, even before the worker has noticed.
    EXPECT_FALSE(worker->record(0));
    // A dimensions text made for the old rows lands nowhere.
    worker->view().setDimensions(0, before, "50*40");
    EXPECT_EQ(list->cellText(0, image_list::kDimensionsColumn), "");
    pass();
    EXPECT_EQ(dimensions(), (std::vector<std::string>{"11*12", "13*14", "15*16"}));
    ASSERT_TRUE(worker->record(0));
    EXPECT_EQ(worker->record(0)->imageWidth, 11);
    // The three new records replace the two old ones rather than sitting beside them.
    EXPECT_EQ(worker->cache().count(), 3);
}

TEST_F(ThumbnailWorkerTest, ARowWithoutAPathWaitsForALaterPass)
{
    list->appendRow();
    addRow(picture("later.png", 5, 5));
    pass();
    // Nothing is cached, not even row 1 with its readable picture. The pass goes no further than a
    // row without a path, so records stay in row order.
    EXPECT_EQ(worker->cache().count(), 0);
    list->setCellText(0, image_list::kPathColumn, picture("first.png", 9, 8));
    pass();
    EXPECT_EQ(dimensions(), (std::vector<std::string>{"9*8", "5*5"}));
}

TEST_F(ThumbnailWorkerTest, TheThreadKeepsUpWithTheListAndEndsWhenQuitting)
{
    std::atomic<int> quitting{0};
    // From here on the worker's own thread does the passes, so each check waits for the record it
    // needs.
    worker->start(quitting);
    for (int i = 0; i < 4; ++i) addRow(picture("t" + std::to_string(i) + ".png", 20 + i, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker->record(3).has_value(); }, 10000));
    EXPECT_EQ(dimensions(), (std::vector<std::string>{"20*10", "21*10", "22*10", "23*10"}));

    list->clearRows();
    addRow(broken("x.gif"));
    addRow(picture("y.png", 33, 44));
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker->record(1).has_value(); }, 10000));
    EXPECT_EQ(dimensions(), (std::vector<std::string>{"0*0", "33*44"}));
    EXPECT_EQ(worker->record(1)->imageHeight, 44);

    // Setting the flag ends the thread. waitForEnd is called only after finished() reports true.
    quitting.store(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker->finished(); }, 10000));
    worker->waitForEnd();
}

}  // namespace
