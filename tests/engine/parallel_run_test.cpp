#include "engine/output_geometry.h"
#include "engine/parallel_run.h"
#include "engine/watermark.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace pixavo;
using engine::RowStatus;

namespace {

// A view that several threads may call; the runner promises one at a time, which the lock
// double-checks by counting overlaps.
class RecordingView final : public engine::RunView {
public:
    explicit RecordingView(std::vector<std::string> paths)
        : paths(std::move(paths)), statuses(this->paths.size(), RowStatus::Pending)
    {
    }
    int rowCount() override { return int(paths.size()); }
    std::string rowPath(int row) override { return paths[row]; }
    RowStatus rowStatus(int row) override { return statuses[row]; }
    void setRowStatus(int row, RowStatus status) override
    {
        Enter e(*this);
        statuses[row] = status;
        if (status == RowStatus::Converting) started.push_back(row);
    }
    void ensureVisible(int) override {}
    // The bar of a 616-pixel list, as the window draws it.
    void setProgress(int done, int total) override
    {
        Enter e(*this);
        progress.push_back(engine::truncToInt32((double(done) / total) * 616));
    }
    bool stopRequested() override { return stopAfter >= 0 && int(started.size()) >= stopAfter; }
    void finish() override { ++finished; }

    std::vector<std::string> paths;
    std::vector<RowStatus> statuses;
    std::vector<int> started, progress;
    int stopAfter = -1;
    int finished = 0;
    int overlaps = 0;

private:
    struct Enter {
        explicit Enter(RecordingView& v) : view(v)
        {
            if (!view.busy.try_lock()) ++view.overlaps;
        }
        ~Enter() { view.busy.unlock(); }
        RecordingView& view;
    };
    std::mutex busy;
};

// Pictures of different sizes need different numbers of random draws; a broken file and a
// picture too narrow for the watermark (no draws for x) sit in between.
std::vector<std::string> makeBatch(const test::ScratchDir& dir)
{
    std::vector<std::string> paths;
    const std::pair<int, int> sizes[] = {{120, 90}, {64, 200}, {300, 40}, {0, 0}, {20, 150}, {180, 180}, {90, 60}};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::string path = dir.file("p" + std::to_string(i) + ".png");
        if (sizes[i].first == 0) {
            test::writeBytes(path, "broken");
        } else {
            auto s = test::solidSurface(sizes[i].first, sizes[i].second, false, {40, 90, 160, 255});
            EXPECT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Png, path));
        }
        paths.push_back(path);
    }
    return paths;
}

engine::ConversionSettings randomMarks(const std::string& mark)
{
    engine::ConversionSettings s;
    engine::setDefaultSettings(s);
    s.format = engine::OutputFormat::Png;
    s.watermark.mode = engine::WatermarkMode::RandomOriginalSize;
    s.watermark.imageFile = mark;
    s.watermark.randomCount = 5;
    return s;
}

struct RunResult {
    std::vector<std::vector<std::uint8_t>> outputs;
    std::vector<RowStatus> statuses;
    std::vector<int> progress;
    std::uint32_t stateAfter = 0;
    int overlaps = 0;
};

RunResult runOnFreshThread(const std::vector<std::string>& paths, const engine::ConversionSettings& settings, int jobs,
                           const test::ScratchDir& out)
{
    RunResult r;
    std::thread([&] {
        RecordingView view(paths);
        engine::parallelConversionWorker(engine::RunMode::ConvertAll, view, out.path().string() + "/", settings, jobs);
        EXPECT_EQ(view.finished, 1);
        r.statuses = view.statuses;
        r.progress = view.progress;
        std::sort(r.progress.begin(), r.progress.end());
        r.overlaps = view.overlaps;
        r.stateAfter = engine::runRandomState();
    }).join();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto bytes = platform::readWholeFile(out.file("p" + std::to_string(i) + ".png"));
        r.outputs.push_back(bytes ? *bytes : std::vector<std::uint8_t>{});
    }
    return r;
}

}  // namespace

TEST(ParallelRun, SameFilesStatusesAndGeneratorAsOneThread)
{
    test::ScratchDir in;
    const std::vector<std::string> paths = makeBatch(in);
    auto markSurface = test::solidSurface(25, 10, true, {255, 0, 0, 200});
    const std::string mark = in.file("mark.png");
    ASSERT_TRUE(platform::savePicture(markSurface.get(), platform::RawFormat::Png, mark));

    test::ScratchDir out1;
    const RunResult one = runOnFreshThread(paths, randomMarks(mark), 1, out1);
    EXPECT_EQ(one.statuses[3], RowStatus::Failed);
    EXPECT_NE(one.stateAfter, 1u);  // the watermark places did use the generator
    for (int jobs : {2, 3, 8}) {
        test::ScratchDir outN;
        const RunResult many = runOnFreshThread(paths, randomMarks(mark), jobs, outN);
        EXPECT_EQ(many.statuses, one.statuses) << jobs;
        EXPECT_EQ(many.progress, one.progress) << jobs;
        EXPECT_EQ(many.stateAfter, one.stateAfter) << jobs;
        EXPECT_EQ(many.overlaps, 0) << jobs;
        for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(many.outputs[i], one.outputs[i]) << jobs << " row " << i;
    }
}

TEST(ParallelRun, StopStartsNoFurtherRows)
{
    test::ScratchDir in, out;
    const std::vector<std::string> paths = makeBatch(in);
    std::thread([&] {
        RecordingView view(paths);
        view.stopAfter = 2;
        engine::ConversionSettings s;
        engine::setDefaultSettings(s);
        engine::parallelConversionWorker(engine::RunMode::ConvertAll, view, out.path().string() + "/", s, 2);
        EXPECT_EQ(view.started, (std::vector<int>{0, 1}));
        for (std::size_t i = 2; i < paths.size(); ++i) EXPECT_EQ(view.statuses[i], RowStatus::Pending) << i;
        EXPECT_EQ(view.finished, 1);
    }).join();
}
