#include "engine/parallel_run.h"
#include "engine/memory_budget.h"
#include "engine/conversion_worker.h"
#include "engine/watermark.h"
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

using namespace pixavo;
using engine::RowStatus;

namespace {

// The window's run over a list, one picture after another: the reference for the places.
class ListView final : public engine::RunView {
public:
    explicit ListView(std::vector<std::string> paths) : paths(std::move(paths)), statuses(this->paths.size()) {}
    int rowCount() override { return int(paths.size()); }
    std::string rowPath(int row) override { return paths[std::size_t(row)]; }
    RowStatus rowStatus(int row) override { return statuses[std::size_t(row)]; }
    void setRowStatus(int row, RowStatus status) override { statuses[std::size_t(row)] = status; }
    void ensureVisible(int) override {}
    void setProgress(int, int) override {}
    bool stopRequested() override { return false; }
    void finish() override {}
    std::vector<std::string> paths;
    std::vector<RowStatus> statuses;
};

class Recorder final : public engine::RunObserver {
public:
    bool stopRequested() override { return stopAfter >= 0 && int(started_.size()) >= stopAfter; }
    bool started(int index) override
    {
        Enter e(*this);
        if (index == refuse) return false;
        started_.push_back(index);
        return true;
    }
    void finished(int index, const engine::PictureOutcome& outcome) override
    {
        Enter e(*this);
        outcomes[index] = outcome;
    }
    int stopAfter = -1;
    int refuse = -1;  // the picture whose start is refused
    std::vector<int> started_;
    std::map<int, engine::PictureOutcome> outcomes;
    int overlaps = 0;

private:
    // The runner promises one call at a time; the lock double-checks it by counting overlaps.
    struct Enter {
        explicit Enter(Recorder& r) : recorder(r)
        {
            if (!recorder.busy.try_lock()) ++recorder.overlaps;
        }
        ~Enter() { recorder.busy.unlock(); }
        Recorder& recorder;
    };
    std::mutex busy;
};

// A JPEG whose EXIF orientation 6 stands it upright turned: its header size is transposed.
std::string orientedJpeg(const test::ScratchDir& dir, int width, int height)
{
    const std::string plain = dir.file("plain.jpg");
    auto s = test::solidSurface(width, height, false, {200, 120, 40, 255});
    EXPECT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Jpeg, plain));
    const auto bytes = platform::readWholeFile(plain);
    const std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 32);
    std::string file(bytes->begin(), bytes->end());
    const std::size_t length = exif.size() + 2;
    file.insert(2, "\xFF\xE1" + std::string(1, char(length >> 8)) + std::string(1, char(length & 0xFF)) + exif);
    const std::string path = dir.file("p-turned.jpg");
    test::writeBytes(path, file);
    return path;
}

// Pictures of different sizes take different numbers of random steps; a broken file, a picture
// too narrow for the watermark (no steps for x) and a turned JPEG sit in between.
std::vector<std::string> makeBatch(const test::ScratchDir& dir)
{
    std::vector<std::string> paths;
    const std::pair<int, int> sizes[] = {{120, 90}, {64, 200}, {300, 40}, {0, 0}, {20, 150}, {180, 180}, {90, 60}};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const bool bmp = i == 2;
        const std::string path = dir.file("p" + std::to_string(i) + (bmp ? ".bmp" : ".png"));
        if (sizes[i].first == 0) {
            test::writeBytes(path, "broken");
        } else {
            auto s = test::solidSurface(sizes[i].first, sizes[i].second, false, {40, 90, 160, 255});
            EXPECT_TRUE(platform::savePicture(s.get(), bmp ? platform::RawFormat::Bmp : platform::RawFormat::Png, path));
        }
        paths.push_back(path);
        if (i == 4) paths.push_back(orientedJpeg(dir, 260, 70));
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

std::vector<engine::RunPicture> runPictures(const std::vector<std::string>& paths, const test::ScratchDir& out)
{
    std::vector<engine::RunPicture> pictures;
    for (const std::string& path : paths) pictures.push_back({path, engine::rowOutputPath(out.path().string() + "/", path)});
    return pictures;
}

std::map<std::string, std::vector<std::uint8_t>> filesOf(const test::ScratchDir& dir)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files[entry.path().filename().string()] = *platform::readWholeFile(entry.path().string());
    return files;
}

// The reference: one thread converting the pictures in order, one generator handed through them.
std::vector<bool> convertInOrder(const std::vector<std::string>& paths, const test::ScratchDir& out,
                                 const engine::ConversionSettings& settings)
{
    std::vector<bool> converted;
    engine::RunRandom random;
    for (const std::string& path : paths) {
        std::string output = engine::rowOutputPath(out.path().string() + "/", path);
        converted.push_back(engine::convertImage(path, output, settings, random));
    }
    return converted;
}

}  // namespace

TEST(ParallelRun, AnyJobsAndAnyPartsWriteTheFilesOfOneThreadInOrder)
{
    test::ScratchDir in;
    const std::vector<std::string> paths = makeBatch(in);
    auto markSurface = test::solidSurface(25, 10, true, {255, 0, 0, 200});
    const std::string mark = in.file("mark.png");
    ASSERT_TRUE(platform::savePicture(markSurface.get(), platform::RawFormat::Png, mark));
    const engine::ConversionSettings settings = randomMarks(mark);

    test::ScratchDir reference;
    const std::vector<bool> converted = convertInOrder(paths, reference, settings);
    const auto expected = filesOf(reference);
    ASSERT_EQ(expected.size(), paths.size() - 1);  // all but the broken file

    for (int jobs : {1, 2, 3, 8}) {
        test::ScratchDir out;
        Recorder recorder;
        engine::convertPictures(runPictures(paths, out), settings, jobs, recorder);
        EXPECT_EQ(filesOf(out), expected) << jobs << " jobs";
        EXPECT_EQ(recorder.overlaps, 0);
        ASSERT_EQ(recorder.outcomes.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(recorder.outcomes[int(i)].ok, converted[i]) << i;

        test::ScratchDir window;
        ListView view(paths);
        engine::conversionWorker(engine::RunMode::ConvertAll, view, window.path().string() + "/", settings, jobs);
        EXPECT_EQ(filesOf(window), expected) << "the window's run, " << jobs << " jobs";
    }
    // Three parts, each converting only its own pictures, as three machines would.
    test::ScratchDir out;
    for (std::size_t part = 0; part < 3; ++part) {
        std::vector<engine::RunPicture> pictures = runPictures(paths, out);
        for (std::size_t i = 0; i < pictures.size(); ++i) pictures[i].convert = i * 3 / pictures.size() == part;
        Recorder recorder;
        engine::convertPictures(pictures, settings, 2, recorder);
    }
    EXPECT_EQ(filesOf(out), expected);
}

TEST(ParallelRun, PicturesConvertedInPlaceKeepTheirPlaces)
{
    // Each output, turned a quarter, replaces its own source: the places of a picture must still
    // follow from the sizes the pictures before it had when the run began.
    test::ScratchDir in, reference, window, many;
    std::vector<std::string> names;
    for (const std::string& path : makeBatch(in)) {
        const std::string name = std::filesystem::path(path).filename().string();
        names.push_back(name);
        for (const test::ScratchDir* dir : {&reference, &window, &many})
            std::filesystem::copy_file(path, dir->file(name));
    }
    auto markSurface = test::solidSurface(25, 10, true, {255, 0, 0, 200});
    const std::string mark = in.file("mark.png");
    ASSERT_TRUE(platform::savePicture(markSurface.get(), platform::RawFormat::Png, mark));
    engine::ConversionSettings settings = randomMarks(mark);
    settings.format = engine::OutputFormat::Original;
    settings.rotationAngle = 90;

    std::vector<std::string> referencePaths;
    for (const std::string& name : names) referencePaths.push_back(reference.file(name));
    convertInOrder(referencePaths, reference, settings);

    std::vector<std::string> manyPaths;
    for (const std::string& name : names) manyPaths.push_back(many.file(name));
    Recorder recorder;
    engine::convertPictures(runPictures(manyPaths, many), settings, 2, recorder, /*outputsReplaceInputs=*/true);
    EXPECT_EQ(filesOf(many), filesOf(reference));

    std::vector<std::string> windowPaths;
    for (const std::string& name : names) windowPaths.push_back(window.file(name));
    ListView view(windowPaths);
    engine::conversionWorker(engine::RunMode::ConvertAll, view, window.path().string() + "/", settings, 2);
    EXPECT_EQ(filesOf(window), filesOf(reference)) << "the window's run";
}

TEST(ParallelRun, ARowWritingALaterRowsSourceGivesTheWindowTheFilesOfOneThread)
{
    // a.bmp becomes a.png, over the next row's source: that row converts the new file, and the
    // places of the rows after it follow from the new file's size (the old one is too narrow
    // for the watermark to move sideways), known only once the first row has written it.
    test::ScratchDir in;
    auto markSurface = test::solidSurface(25, 10, true, {255, 0, 0, 200});
    const std::string mark = in.file("mark.png");
    ASSERT_TRUE(platform::savePicture(markSurface.get(), platform::RawFormat::Png, mark));
    const engine::ConversionSettings settings = randomMarks(mark);
    auto make = [](const test::ScratchDir& dir) {
        const std::pair<std::string, std::pair<int, int>> pictures[] = {
            {"a.bmp", {2400, 800}}, {"a.png", {10, 30}}, {"b.png", {120, 90}}, {"c.png", {64, 200}}};
        std::vector<std::string> paths;
        for (const auto& [name, size] : pictures) {
            auto s = test::solidSurface(size.first, size.second, false, {40, 90, 160, 255});
            paths.push_back(dir.file(name));
            EXPECT_TRUE(platform::savePicture(s.get(), name.ends_with(".bmp") ? platform::RawFormat::Bmp
                                                                              : platform::RawFormat::Png,
                                              paths.back()));
        }
        return paths;
    };
    test::ScratchDir reference;
    convertInOrder(make(reference), reference, settings);
    for (int jobs : {1, 2}) {
        test::ScratchDir window;
        ListView view(make(window));
        engine::conversionWorker(engine::RunMode::ConvertAll, view, window.path().string() + "/", settings, jobs);
        EXPECT_EQ(filesOf(window), filesOf(reference)) << jobs << " jobs";
    }
}

TEST(ParallelRun, LaterPictureKeepsASharedOutputName)
{
    // The earlier picture is large and slow, the later one small and quick: the later one's file
    // must be the one left, as when one thread converts them in turn.
    test::ScratchDir in, out;
    auto big = test::solidSurface(2000, 2000, false, {255, 0, 0, 255});
    auto small = test::solidSurface(20, 20, false, {0, 0, 255, 255});
    ASSERT_TRUE(platform::savePicture(big.get(), platform::RawFormat::Png, in.file("dup.png")));
    ASSERT_TRUE(platform::savePicture(small.get(), platform::RawFormat::Jpeg, in.file("dup.jpg")));
    engine::ConversionSettings s;
    engine::setDefaultSettings(s);
    s.format = engine::OutputFormat::Png;
    Recorder recorder;
    engine::convertPictures(runPictures({in.file("dup.png"), in.file("dup.jpg")}, out), s, 2, recorder);
    platform::Picture kept;
    ASSERT_EQ(platform::loadPicture(out.file("dup.png"), {}, kept), platform::CodecStatus::Ok);
    EXPECT_EQ(kept.width, 20);
}

TEST(ParallelRun, StopStartsNoFurtherPictures)
{
    test::ScratchDir in, out;
    const std::vector<std::string> paths = makeBatch(in);
    Recorder recorder;
    recorder.stopAfter = 2;
    engine::ConversionSettings s;
    engine::setDefaultSettings(s);
    engine::convertPictures(runPictures(paths, out), s, 2, recorder);
    EXPECT_EQ(recorder.started_, (std::vector<int>{0, 1}));
    EXPECT_EQ(recorder.outcomes.size(), 2u);

    // A start refused by the observer is a stop that came just in time: that picture is not
    // converted either.
    test::ScratchDir refusedOut;
    Recorder refusing;
    refusing.refuse = 1;
    engine::convertPictures(runPictures(paths, refusedOut), s, 2, refusing);
    EXPECT_EQ(refusing.started_, (std::vector<int>{0}));
    EXPECT_EQ(refusing.outcomes.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(refusedOut.file("p0.png")));
    EXPECT_FALSE(std::filesystem::exists(refusedOut.file("p1.png")));
}

TEST(ParallelRun, HeaderSizeIsTheDecodedSize)
{
    // The places of a part's pictures follow from the header sizes of the pictures before it, so
    // a header must tell the size the decoder gives, or fail where the decoder fails.
    test::ScratchDir dir;
    std::vector<std::string> files = {orientedJpeg(dir, 260, 70)};
    const std::filesystem::path corpus = test::corpusDir();
    if (!corpus.empty())
        for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
    for (const std::string& file : files) {
        const platform::RawFormat format = platform::fileFormat(file);
        if (format != platform::RawFormat::Jpeg && format != platform::RawFormat::Png) continue;
        platform::Picture picture;
        const bool decoded = platform::loadPicture(file, {}, picture) == platform::CodecStatus::Ok;
        const std::optional<engine::Size> size = engine::pictureSize(file);
        if (decoded) {
            ASSERT_TRUE(size.has_value()) << file;
            EXPECT_EQ(*size, (engine::Size{picture.fullWidth, picture.fullHeight})) << file;
        }
    }
    EXPECT_EQ(engine::pictureSize(files[0]), (engine::Size{70, 260}));
}

namespace {

// Available memory as the test declares it.
class DeclaredMemory final : public engine::AvailableMemory {
public:
    explicit DeclaredMemory(std::optional<std::uint64_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> bytes() override { return bytes_; }

private:
    std::optional<std::uint64_t> bytes_;
};

// How many pictures were under way at once, at most.
class Concurrency final : public engine::RunObserver {
public:
    bool stopRequested() override { return false; }
    bool started(int) override
    {
        most = std::max(most, ++running);
        return true;
    }
    void finished(int, const engine::PictureOutcome& outcome) override
    {
        --running;
        converted += outcome.ok;
    }
    int running = 0;
    int most = 0;
    int converted = 0;
};

}  // namespace

TEST(ParallelRun, MemoryBoundsHowManyPicturesRunAtOnce)
{
    // Eight pictures turned onto PNG canvases, each taking a noticeable while, on four workers.
    test::ScratchDir in;
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
        auto s = test::solidSurface(700 + 10 * i, 500, false, {std::uint8_t(30 * i), 90, 160, 255});
        paths.push_back(in.file("p" + std::to_string(i) + ".png"));
        ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Png, paths.back()));
    }
    auto markSurface = test::solidSurface(25, 10, true, {255, 0, 0, 200});
    const std::string mark = in.file("mark.png");
    ASSERT_TRUE(platform::savePicture(markSurface.get(), platform::RawFormat::Png, mark));
    engine::ConversionSettings settings = randomMarks(mark);
    settings.rotationAngle = 30;
    const std::uint64_t largest = engine::conversionMemory(settings, *engine::pictureSize(paths.back()),
                                                           std::filesystem::file_size(paths.back()),
                                                           platform::RawFormat::Png);
    ASSERT_GT(largest, 700u * 500 * 4 * 2);  // at least the picture and a larger canvas

    test::ScratchDir reference;
    {
        Concurrency one;
        engine::convertPictures(runPictures(paths, reference), settings, 1, one);
        ASSERT_EQ(one.converted, 8);
    }
    // Budgets (three quarters of what is declared available) for any number, two, one, and none
    // of the pictures: a picture above the budget still runs, alone.
    const struct {
        std::optional<std::uint64_t> available;
        int most;
    } cases[] = {
        {std::nullopt, 4},
        {largest * 2 / 3 * 4 + 1000, 2},
        {largest * 4 / 3 + 1000, 1},
        {1000, 1},
    };
    for (const auto& c : cases) {
        DeclaredMemory memory(c.available);
        test::ScratchDir out;
        Concurrency observed;
        engine::convertPictures(runPictures(paths, out), settings, 4, observed, false, {}, &memory);
        EXPECT_EQ(observed.converted, 8);
        EXPECT_LE(observed.most, c.most) << c.most;
        if (c.most < 4) {
            EXPECT_GE(observed.most, c.most) << c.most;  // the budget is used, not wasted
        }
        EXPECT_EQ(filesOf(out), filesOf(reference)) << c.most;  // the same files whatever runs at once
    }
}

TEST(MemoryBudget, StartsWhatFitsAndAnythingAlone)
{
    engine::MemoryBudget budget(100);
    EXPECT_TRUE(budget.fits(500));  // nothing under way: even a picture beyond the budget starts
    budget.take(60);
    EXPECT_TRUE(budget.fits(40));
    EXPECT_FALSE(budget.fits(41));
    budget.take(40);
    EXPECT_FALSE(budget.fits(1));
    budget.give(60);
    EXPECT_TRUE(budget.fits(60));
    budget.give(40);
    budget.take(500);
    EXPECT_FALSE(budget.fits(1));  // the one beyond the budget runs alone
    budget.give(500);
    EXPECT_TRUE(budget.fits(100));

    DeclaredMemory declared(std::uint64_t{8000});
    EXPECT_EQ(engine::MemoryBudget::of(declared).limit(), 6000u);
    DeclaredMemory unknown(std::nullopt);
    EXPECT_EQ(engine::MemoryBudget::of(unknown).limit(), UINT64_MAX);

    EXPECT_EQ(engine::memAvailableIn("MemTotal:       24684312 kB\nMemFree:        16316776 kB\n"
                                     "MemAvailable:   20916148 kB\nBuffers:          123 kB\n"),
              std::uint64_t{20916148} * 1024);
    EXPECT_EQ(engine::memAvailableIn("MemTotal: 100 kB\n"), std::nullopt);
    EXPECT_EQ(engine::memAvailableIn("MemAvailable: lots\n"), std::nullopt);
}

TEST(MemoryBudget, NeedFollowsTheWorkOfThePicture)
{
    engine::ConversionSettings s;
    engine::setDefaultSettings(s);
    s.format = engine::OutputFormat::Jpg;
    const engine::Size photo{8000, 6000};  // 48 MP: 192 MB decoded
    const std::uint64_t decoded = 8000ull * 6000 * 4;
    // As it is: the decoded picture is the canvas.
    const std::uint64_t plain = engine::conversionMemory(s, photo, 20'000'000, platform::RawFormat::Jpeg);
    EXPECT_GE(plain, decoded);
    EXPECT_LE(plain, 2 * decoded + 1'000'000);
    // Halved: a JPEG shrinks on load, other formats are decoded whole before the scaling.
    s.resize.mode = engine::ResizeMode::Percent;
    s.resize.width = s.resize.height = 50;
    const std::uint64_t halvedJpeg = engine::conversionMemory(s, photo, 20'000'000, platform::RawFormat::Jpeg);
    const std::uint64_t halvedTiff = engine::conversionMemory(s, photo, 20'000'000, platform::RawFormat::Tiff);
    EXPECT_LT(halvedJpeg, decoded);
    EXPECT_GE(halvedTiff, decoded + decoded / 4);
    // Turned: a larger canvas beside the picture; to PNG without a watermark, rows drawn as the
    // encoder takes them, and only its pieces beside the picture.
    s.resize.mode = engine::ResizeMode::Original;
    s.rotationAngle = 30;
    EXPECT_GT(engine::conversionMemory(s, photo, 20'000'000, platform::RawFormat::Jpeg), 2 * decoded + decoded / 2);
    s.format = engine::OutputFormat::Png;
    const std::uint64_t streamed = engine::conversionMemory(s, photo, 20'000'000, platform::RawFormat::Jpeg);
    EXPECT_GE(streamed, decoded + 2 * platform::kPngPieceBytes);
    EXPECT_LE(streamed, decoded + 20'000'000 + 2 * platform::kPngPieceBytes);
    s.watermark.mode = engine::WatermarkMode::FixedOriginalSize;
    EXPECT_GT(engine::conversionMemory(s, photo, 20'000'000, platform::RawFormat::Jpeg), 2 * decoded + decoded / 2);
    EXPECT_EQ(engine::conversionMemory(s, {0, 0}, 123, platform::RawFormat::Unknown), 123u);
}
