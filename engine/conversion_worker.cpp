#include "engine/conversion_worker.h"

#include "engine/convert_image.h"
#include "engine/output_geometry.h"

#include <sys/stat.h>

#include <optional>
#include <thread>

namespace pixavo::engine {

namespace {

// Which file a path named, and in what state: a file replaced (a new inode) or written over
// (another size or time) is no longer the one that was read.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileState& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::optional<FileState> fileState(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileState{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Decodes the next row's picture on a thread of its own while the current row is drawn and
// encoded. The result is only used when the file is still the one that was read: a row may have
// just written over the next row's source (its output can be that very file).
class DecodeAhead {
public:
    explicit DecodeAhead(const ConversionSettings& settings) : settings_(settings) {}
    ~DecodeAhead() { wait(); }
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    void start(const std::string& path)
    {
        wait();
        path_ = path;
        picture_ = {};
        decoded_.reset();
        thread_ = std::thread([this] {
            const auto before = fileState(path_);
            if (!before || !decodeSource(path_, settings_, picture_)) return;
            if (fileState(path_) == before) decoded_ = before;  // not changed while it was read
        });
    }

    // The picture decoded for `path`, when it was and the file is unchanged since.
    std::optional<platform::Picture> take(const std::string& path)
    {
        wait();
        std::optional<platform::Picture> result;
        if (decoded_ && path == path_ && fileState(path) == decoded_) result = std::move(picture_);
        picture_ = {};
        decoded_.reset();
        path_.clear();
        return result;
    }

private:
    void wait()
    {
        if (thread_.joinable()) thread_.join();
    }

    const ConversionSettings& settings_;
    std::thread thread_;
    std::string path_;                  // these three belong to the thread while it runs
    platform::Picture picture_;
    std::optional<FileState> decoded_;  // set when picture_ holds the decoded file
};

}  // namespace

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (slash == std::string::npos || dot == std::string::npos || dot < slash) return {};
    return path.substr(slash + 1, dot - slash - 1);
}

std::string rowOutputPath(const std::string& outputFolder, const std::string& rowPath)
{
    return outputFolder + baseName(rowPath) + ".pic";
}

int conversionWorker(RunMode mode, RunView& view, const std::string& outputFolder, const ConversionSettings& settings,
                     bool decodeAhead, const OutputOptions& outputOptions)
{
    if (mode == RunMode::ConvertAll) {
        const int n = view.rowCount();
        for (int row = 0; row < n && !view.stopRequested(); ++row) view.setRowStatus(row, RowStatus::Pending);
    }
    const int n = view.rowCount();
    DecodeAhead ahead(settings);
    for (int i = 1; i <= n; ++i) {
        if (view.stopRequested()) break;
        const int row = i - 1;
        if (view.rowStatus(row) != RowStatus::Pending) continue;
        view.ensureVisible(row);
        view.setRowStatus(row, RowStatus::Converting);
        // Set before the row is converted, counting skipped rows, so the bar is full at the last row.
        view.setProgress(i, n);
        const std::string path = view.rowPath(row);
        std::optional<platform::Picture> source = ahead.take(path);
        // Only the run changes statuses while it lasts, so the next Pending row is the next one
        // converted unless the run stops first.
        for (int next = row + 1; decodeAhead && next < n; ++next) {
            if (view.rowStatus(next) == RowStatus::Pending) {
                ahead.start(view.rowPath(next));
                break;
            }
        }
        std::string output = rowOutputPath(outputFolder, path);
        const bool ok = source ? convertDecodedImage(path, std::move(*source), output, settings, nullptr, outputOptions)
                               : convertImage(path, output, settings, nullptr, outputOptions);
        view.setRowStatus(row, ok ? RowStatus::Done : RowStatus::Failed);
    }
    ahead.take({});  // a stop leaves the next picture unused
    view.finish();
    return 0;
}

}  // namespace pixavo::engine
