#include "engine/parallel_run.h"

#include "engine/output_geometry.h"
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/image_io.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace pixavo::engine {

namespace {

std::optional<Size> allowedSize(int width, int height)
{
    if (width <= 0 || height <= 0 || !platform::sizeAllowed(width, height)) return std::nullopt;
    return Size{width, height};
}

std::optional<Size> pngHeaderSize(const std::string& path)
{
    std::uint8_t head[24];
    const int fd = platform::openRegularFile(path);
    if (fd < 0) return std::nullopt;
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (n != ssize_t(sizeof head)) return std::nullopt;
    auto be32 = [](const std::uint8_t* p) {
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    const std::uint32_t w = be32(head + 16), h = be32(head + 20);
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
    return allowedSize(int(w), int(h));
}

std::optional<Size> jpegHeaderSize(const std::string& path)
{
    // The decoder's own header reading, so size, partial-file rules and orientation agree; from
    // the file through its window, so a big photo's bytes are not held for its size alone.
    const int fd = platform::openRegularFile(path);
    if (fd < 0) return std::nullopt;
    platform::JpegRowReader reader;
    const platform::CodecStatus status = reader.openFile(fd, {});
    ::close(fd);
    if (status != platform::CodecStatus::Ok) return std::nullopt;
    const bool transposed = reader.orientation() >= 5 && reader.orientation() <= 8;
    return transposed ? allowedSize(reader.fullHeight(), reader.fullWidth())
                      : allowedSize(reader.fullWidth(), reader.fullHeight());
}

// The output's name without its extension: two outputs that may end as one file share it.
std::string nameKey(const std::string& output)
{
    return replaceExtension(output, "");
}

}  // namespace

std::optional<Size> pictureSize(const std::string& path)
{
    try {
        switch (platform::fileFormat(path)) {
        case platform::RawFormat::Png: return pngHeaderSize(path);
        case platform::RawFormat::Jpeg: return jpegHeaderSize(path);
        default: break;
        }
        // Decoders that can tell the size from the headers stop there: a HEIC's decode would
        // otherwise double the conversion's time.
        platform::DecodeOptions options;
        options.sizeOnly = true;
        platform::Picture picture;
        if (platform::loadPicture(path, options, picture) != platform::CodecStatus::Ok) return std::nullopt;
        return Size{picture.fullWidth, picture.fullHeight};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool takesRandomPlaces(const ConversionSettings& settings)
{
    return settings.watermark.mode >= WatermarkMode::RandomOriginalSize &&
           settings.watermark.mode <= WatermarkMode::RandomFill && settings.watermark.randomCount > 0;
}

RunPlaces::RunPlaces(const ConversionSettings& settings, std::function<std::optional<Size>(int)> sizeOf)
    : settings_(settings), sizeOf_(std::move(sizeOf))
{
    if (takesRandomPlaces(settings)) watermark_ = watermarkPictureSize(settings.watermark);
}

std::uint64_t RunPlaces::drawsOf(int index)
{
    const std::optional<Size> size = sizeOf_(index);
    if (!size || !(double(size->width) * size->height > 1e-7)) return 0;
    const OutputGeometry g = computeOutputGeometry(size->width, size->height, settings_.resize, settings_.rotationAngle);
    return watermarkDraws(settings_.watermark, {g.canvasWidth, g.canvasHeight}, *watermark_);
}

void RunPlaces::readUpTo(int index)
{
    if (!watermark_) return;
    while (int(draws_.size()) < index) draws_.push_back(drawsOf(int(draws_.size())));
}

RunRandom RunPlaces::startOf(int index)
{
    if (!watermark_) return RunRandom();  // no picture takes a step
    readUpTo(index);
    for (; next_ < index; ++next_) random_.skip(draws_[std::size_t(next_)]);
    return random_;
}

void convertPictures(const std::vector<RunPicture>& pictures, const ConversionSettings& settings, int jobs,
                     RunObserver& observer, bool outputsReplaceInputs, const OutputOptions& output,
                     AvailableMemory* available)
{
    const int n = int(pictures.size());
    // Sizes are read once, for the places and for the memory a picture needs, by whichever
    // thread needs one first.
    std::mutex sizesMutex;
    std::vector<std::optional<std::optional<Size>>> sizes(pictures.size());
    auto sizeOf = [&](int i) -> std::optional<Size> {
        {
            const std::lock_guard lock(sizesMutex);
            if (sizes[std::size_t(i)]) return *sizes[std::size_t(i)];
        }
        const std::optional<Size> size = pictureSize(pictures[std::size_t(i)].source);
        const std::lock_guard lock(sizesMutex);
        sizes[std::size_t(i)] = size;
        return size;
    };
    RunPlaces places(settings, sizeOf);
    if (outputsReplaceInputs) {
        int last = n - 1;
        while (last >= 0 && !pictures[std::size_t(last)].convert) --last;
        places.readAhead(last);
    }
    SystemMemory system;
    MemoryBudget budget = MemoryBudget::of(available ? *available : system);
    auto needOf = [&](int i) -> std::uint64_t {
        const std::string& source = pictures[std::size_t(i)].source;
        const std::optional<Size> size = sizeOf(i);
        if (!size) return 0;  // it fails before decoding
        std::error_code error;
        const std::uintmax_t fileBytes = std::filesystem::file_size(source, error);
        return conversionMemory(settings, *size, error ? 0 : std::uint64_t(fileBytes), platform::fileFormat(source));
    };

    std::mutex mutex;  // guards everything below and the calls to the observer
    std::condition_variable changed;  // a picture took or gave back memory, or finished
    int next = 0;
    bool stopped = false;
    std::vector<int> earlierWriter(std::size_t(n), -1);  // the previous picture writing the same name
    std::vector<char> finished(std::size_t(n), 0);
    std::unordered_map<std::string, int> lastWriter;
    // Pictures claimed and waiting for memory, in the run's order: they get it in that order, so
    // a large picture is not overtaken for ever by smaller ones after it.
    std::deque<int> waiting;

    auto work = [&] {
        for (;;) {
            int index = -1;
            RunRandom random;
            {
                std::unique_lock lock(mutex);
                while (!stopped && next < n) {
                    const int i = next++;
                    if (!pictures[std::size_t(i)].convert) continue;
                    if (observer.stopRequested()) {
                        stopped = true;
                        break;
                    }
                    index = i;
                    break;
                }
                if (index < 0) return;
                random = places.startOf(index);
                const auto [writer, first] = lastWriter.try_emplace(nameKey(pictures[std::size_t(index)].output), index);
                if (!first) {
                    earlierWriter[std::size_t(index)] = writer->second;
                    writer->second = index;
                }
                waiting.push_back(index);
            }
            const std::uint64_t need = needOf(index);  // reads the header: not under the lock
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return waiting.front() == index && (stopped || budget.fits(need)); });
                waiting.pop_front();
                // A picture that waited for memory while the run was asked to stop does not start.
                if (stopped || observer.stopRequested()) {
                    stopped = true;
                    changed.notify_all();
                    return;
                }
                if (!observer.started(index)) {
                    stopped = true;
                    changed.notify_all();
                    return;
                }
                budget.take(need);
                changed.notify_all();  // the next in line may fit beside this one
                // The later of two pictures writing one name saves last: it starts after the earlier ends.
                const int earlier = earlierWriter[std::size_t(index)];
                changed.wait(lock, [&] { return earlier < 0 || finished[std::size_t(earlier)]; });
            }
            const RunPicture& picture = pictures[std::size_t(index)];
            PictureOutcome outcome;
            outcome.output = picture.output;
            const auto begin = std::chrono::steady_clock::now();
            outcome.ok = convertImage(picture.source, outcome.output, settings, random, &outcome.failure, output);
            outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            {
                const std::lock_guard lock(mutex);
                finished[std::size_t(index)] = 1;
                budget.give(need);
                observer.finished(index, outcome);
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int j = 1; j < jobs; ++j) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
}

}  // namespace pixavo::engine
