#include "engine/conversion_worker.h"
#include "engine/output_geometry.h"
#include "platform/image_io.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pixavo;
using engine::RowStatus;
using engine::RunMode;

namespace {

// Records what the worker does to its view; can ask for a stop after a given number of rows.
class FakeView final : public engine::RunView {
public:
    FakeView(std::vector<std::string> paths, std::vector<RowStatus> statuses)
        : paths(std::move(paths)), statuses(std::move(statuses))
    {
    }
    int rowCount() override { return int(paths.size()); }
    std::string rowPath(int row) override { return paths[row]; }
    RowStatus rowStatus(int row) override { return statuses[row]; }
    void setRowStatus(int row, RowStatus status) override
    {
        statuses[row] = status;
        if (status == RowStatus::Converting) converted.push_back(row);
    }
    void ensureVisible(int row) override { visible.push_back(row); }
    // The bar of a 616-pixel list, as the window draws it.
    void setProgress(int done, int total) override { progress.push_back(engine::truncToInt32((double(done) / total) * 616)); }
    bool stopRequested() override
    {
        ++stopChecks;
        return stopAfterRows >= 0 && int(converted.size()) >= stopAfterRows;
    }
    void finish() override { ++finished; }

    std::vector<std::string> paths;
    std::vector<RowStatus> statuses;
    std::vector<int> converted, visible, progress;
    int stopAfterRows = -1;
    int stopChecks = 0;
    int finished = 0;
};

std::string makePicture(const test::ScratchDir& dir, const std::string& name)
{
    auto s = test::solidSurface(8, 8, false, {1, 2, 3, 255});
    const std::string path = dir.file(name);
    EXPECT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Png, path));
    return path;
}

engine::ConversionSettings jpegSettings()
{
    engine::ConversionSettings s;
    engine::setDefaultSettings(s);
    s.format = engine::OutputFormat::Jpg;
    return s;
}

}  // namespace

TEST(ConversionWorker, OutputPathRule)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/pics/photo.png", "/out/photo.pic"},
        {"/pics/a.b.c.jpg", "/out/a.b.c.pic"},
        {"/pics/noextension", "/out/.pic"},   // no "." → empty base name
        {"/pics.d/noext", "/out/.pic"},       // the last "." before the last "/"
        {"photo.png", "/out/.pic"},           // no "/"
    };
    for (auto [path, output] : cases) EXPECT_EQ(engine::rowOutputPath("/out/", path), output) << path;
}

TEST(ConversionWorker, ConvertsPendingRowsWithProgressAndStatuses)
{
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        test::ScratchDir in, out;
        std::vector<std::string> paths;
        for (int i = 0; i < 10; ++i) paths.push_back(makePicture(in, "p" + std::to_string(i) + ".png"));
        paths[3] = in.file("broken.png");
        test::writeBytes(paths[3], "not a picture");
        FakeView view(paths, std::vector<RowStatus>(10, RowStatus::Done));
        const std::string folder = out.path().string() + "/";

        EXPECT_EQ(engine::conversionWorker(RunMode::ConvertAll, view, folder, jpegSettings(), jobs), 0);
        EXPECT_EQ(view.finished, 1);
        EXPECT_EQ(view.converted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(view.visible, view.converted);
        // trunc(finished / 10 × 616) as each row finishes: 5 of 10 shows 308.
        EXPECT_EQ(view.progress, (std::vector<int>{61, 123, 184, 246, 308, 369, 431, 492, 554, 616}));
        for (int i = 0; i < 10; ++i) EXPECT_EQ(view.statuses[i], i == 3 ? RowStatus::Failed : RowStatus::Done) << i;
        EXPECT_TRUE(std::filesystem::exists(folder + "p9.jpg"));
        EXPECT_FALSE(std::filesystem::exists(folder + "broken.jpg"));
    }
}

TEST(ConversionWorker, StopLeavesLaterRowsPendingAndContinueSkipsFinishedRows)
{
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        test::ScratchDir in, out;
        std::vector<std::string> paths;
        for (int i = 0; i < 10; ++i) paths.push_back(makePicture(in, "p" + std::to_string(i) + ".png"));
        FakeView view(paths, std::vector<RowStatus>(10, RowStatus::Failed));
        view.stopAfterRows = 3;  // stop pressed while the third row converts
        const std::string folder = out.path().string() + "/";
        engine::conversionWorker(RunMode::ConvertAll, view, folder, jpegSettings(), jobs);
        EXPECT_EQ(view.finished, 1);
        EXPECT_EQ(view.converted.size(), 3u);
        EXPECT_FALSE(std::filesystem::exists(folder + "p3.jpg"));
        for (int i = 0; i < 10; ++i) EXPECT_EQ(view.statuses[i], i < 3 ? RowStatus::Done : RowStatus::Pending) << i;

        // Continue: Done and Failed rows are left alone, the progress still counts them.
        view.statuses[4] = RowStatus::Failed;
        view.stopAfterRows = -1;
        view.converted.clear();
        view.progress.clear();
        engine::conversionWorker(RunMode::ContinuePending, view, folder, jpegSettings(), jobs);
        EXPECT_EQ(view.converted, (std::vector<int>{3, 5, 6, 7, 8, 9}));
        // The four rows left alone show at once, then each finished row adds its share.
        EXPECT_EQ(view.progress, (std::vector<int>{246, 308, 369, 431, 492, 554, 616}));
        EXPECT_EQ(view.statuses[4], RowStatus::Failed);
    }
}

TEST(ConversionWorker, StopDuringResetLeavesTheRestAsTheyWere)
{
    FakeView view({"/a/1.png", "/a/2.png"}, {RowStatus::Done, RowStatus::Done});
    view.stopAfterRows = 0;  // the stop is already requested
    engine::conversionWorker(RunMode::ConvertAll, view, "/nowhere/", jpegSettings());
    EXPECT_TRUE(view.converted.empty());
    EXPECT_EQ(view.statuses, (std::vector<RowStatus>{RowStatus::Done, RowStatus::Done}));
    EXPECT_EQ(view.finished, 1);
}

TEST(ConversionWorker, SameBaseNameLaterRowWins)
{
    test::ScratchDir in, out;
    std::filesystem::create_directory(in.file("x"));
    auto small = test::solidSurface(8, 8, false, {1, 2, 3, 255});
    auto large = test::solidSurface(16, 16, false, {1, 2, 3, 255});
    ASSERT_TRUE(platform::savePicture(small.get(), platform::RawFormat::Png, in.file("photo.png")));
    ASSERT_TRUE(platform::savePicture(large.get(), platform::RawFormat::Bmp, in.file("x/photo.bmp")));
    FakeView view({in.file("photo.png"), in.file("x/photo.bmp")}, {RowStatus::Pending, RowStatus::Pending});
    engine::conversionWorker(RunMode::ConvertAll, view, out.path().string() + "/", jpegSettings());
    platform::Picture p;
    ASSERT_EQ(platform::loadPicture(out.file("photo.jpg"), {}, p), platform::CodecStatus::Ok);
    EXPECT_EQ(p.width, 16);
}

TEST(ConversionWorker, ARowReadsTheFileTheRowBeforeItJustWrote)
{
    // Two jobs: the first row writes over the second row's source (same folder, its base name,
    // Png), and the second row must convert what was written, not what was there. The first
    // picture is large, so the second job would read the small file long before it is replaced.
    // Then an unchanged row, and a broken one.
    test::ScratchDir dir;
    auto wide = test::solidSurface(1200, 400, false, {200, 10, 10, 255});
    auto tall = test::solidSurface(8, 24, false, {10, 10, 200, 255});
    ASSERT_TRUE(platform::savePicture(wide.get(), platform::RawFormat::Bmp, dir.file("a.bmp")));
    ASSERT_TRUE(platform::savePicture(tall.get(), platform::RawFormat::Png, dir.file("a.png")));
    ASSERT_TRUE(platform::savePicture(tall.get(), platform::RawFormat::Png, dir.file("b.png")));
    test::writeBytes(dir.file("c.png"), "not a picture");
    engine::ConversionSettings settings = jpegSettings();
    settings.format = engine::OutputFormat::Png;
    settings.rotationAngle = 90;  // each conversion turns what it reads
    FakeView view({dir.file("a.bmp"), dir.file("a.png"), dir.file("b.png"), dir.file("c.png")},
                  std::vector<RowStatus>(4, RowStatus::Pending));
    engine::conversionWorker(RunMode::ConvertAll, view, dir.path().string() + "/", settings, /*jobs=*/2);
    EXPECT_EQ(view.statuses, (std::vector<RowStatus>{RowStatus::Done, RowStatus::Done, RowStatus::Done,
                                                     RowStatus::Failed}));
    // a.bmp (1200 × 400) turned into a.png (400 × 1200), which the next row turned again.
    platform::Picture p;
    ASSERT_EQ(platform::loadPicture(dir.file("a.png"), {}, p), platform::CodecStatus::Ok);
    EXPECT_EQ(p.width, 1200);
    EXPECT_EQ(p.height, 400);
    EXPECT_EQ(test::pixelAt(p.surface.get(), 600, 200), (platform::Rgba8{200, 10, 10, 255}));
    ASSERT_EQ(platform::loadPicture(dir.file("b.png"), {}, p), platform::CodecStatus::Ok);
    EXPECT_EQ(p.width, 24);  // turned once
}
