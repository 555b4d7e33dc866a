// The run object on its own: what it reports, and stopping it without an event loop.
#include "engine/conversion_settings.h"
#include "main_window/conversion_run.h"
#include "main_window/main_window.h"
#include "platform/image_io.h"
#include "tests/support/test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace pixavo;
using engine::RowStatus;
using main_window::ConversionRun;
using main_window::RunRow;

namespace {

// The expected widths are done × track / total truncated. For example, 1/10 of 616 is 61.6, giving
// 61, and 2/3 of 616 is 410.67, giving 410. A total of 0 and a track of 0 both give 0.
TEST(ProgressBarWidth, TruncatesTheShareOfTheTrack)
{
    struct Case {
        int done, total, track, width;
    };
    const Case cases[] = {{1, 10, 616, 61}, {5, 10, 616, 308}, {10, 10, 616, 616}, {1, 3, 616, 205},
                          {2, 3, 616, 410}, {0, 5, 616, 0},    {3, 0, 616, 0},     {7, 7, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(main_window::progressBarWidth(c.done, c.total, c.track), c.width)
            << c.done << "/" << c.total << " of " << c.track;
}

// Runs a real ConversionRun over PNG files that it writes into one scratch folder, with its output
// going to a second scratch folder.
class RunObjectTest : public testing::Test {
protected:
    // Each row is a 6 × 4 solid PNG named p0.png, p1.png and so on, starting as Pending. EXPECT is
    // used rather than ASSERT because the helper returns a value.
    std::vector<RunRow> rows(int count)
    {
        std::vector<RunRow> result;
        for (int i = 0; i < count; ++i) {
            const std::string path = pictures.file("p" + std::to_string(i) + ".png");
            auto surface = test::solidSurface(6, 4, false, {20, 130, 90, 255});
            EXPECT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, path));
            result.push_back({path, RowStatus::Pending});
        }
        return result;
    }
    std::unique_ptr<ConversionRun> makeRun(engine::RunMode mode, int count)
    {
        engine::ConversionSettings settings{};
        engine::setDefaultSettings(settings);
        // The output folder is passed with a trailing slash.
        return std::make_unique<ConversionRun>(mode, rows(count), output.path().string() + "/", settings);
    }

    test::ScratchDir pictures, output;
};

TEST_F(RunObjectTest, ReportsEveryRowAndTheProgressThenFinishes)
{
    auto run = makeRun(engine::RunMode::ContinuePending, 3);
    QSignalSpy statuses(run.get(), &ConversionRun::rowStatusChanged);
    QSignalSpy progress(run.get(), &ConversionRun::progressChanged);
    QSignalSpy finished(run.get(), &ConversionRun::finished);
    // Not running before start, and running immediately after start returns.
    EXPECT_FALSE(run->running());
    run->start();
    EXPECT_TRUE(run->running());
    // QSignalSpy::wait runs an event loop, so the run's signals are delivered here, for up to 30
    // s.
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_FALSE(run->running());
    EXPECT_EQ(finished.count(), 1);
    ASSERT_EQ(statuses.count(), 6);  // Converting, then the result, for each row
    for (int row = 0; row < 3; ++row) {
        // Each status signal carries the row index first and the new status second.
        EXPECT_EQ(statuses[2 * row][0].toInt(), row);
        EXPECT_EQ(statuses[2 * row][1].value<RowStatus>(), RowStatus::Converting);
        EXPECT_EQ(statuses[2 * row + 1][1].value<RowStatus>(), RowStatus::Done);
        // The run's own row list holds the final statuses too.
        EXPECT_EQ(run->rows()[std::size_t(row)].status, RowStatus::Done);
    }
    // One progress signal per row. The last one carries done and total, 3 and 3.
    ASSERT_EQ(progress.count(), 3);
    EXPECT_EQ(progress[2], (QList<QVariant>{3, 3}));
}

// The worker's first hand-over waits for the GUI thread, which never handles an event here:
// stopping must not need it to.
TEST_F(RunObjectTest, StopsWithoutTheGuiThreadHandlingEvents)
{
    // Both run modes must stop without the event loop.
    for (engine::RunMode mode : {engine::RunMode::ContinuePending, engine::RunMode::ConvertAll}) {
        auto run = makeRun(mode, 4);
        QSignalSpy finished(run.get(), &ConversionRun::finished);
        run->start();
        run->stopAndWait();
        EXPECT_FALSE(run->running());
        // At most the picture in hand was converted; nothing is reported afterwards.
        int done = 0;
        for (const RunRow& row : run->rows()) done += row.status == RowStatus::Done;
        EXPECT_LE(done, 1);
        // p1.png is the second row's file, so it must not reach the output folder.
        EXPECT_FALSE(std::filesystem::exists(output.file("p1.png")));
        // Runs the event loop briefly, so that a finished signal still queued would arrive before
        // the count is read.
        QTest::qWait(50);
        EXPECT_EQ(finished.count(), 0);
    }
}

}  // namespace
