#pragma once
// Thumbnails of the listed pictures, made ahead of hovering by a background thread that also
// writes each row's dimensions text. The thread owns the records: it alone creates, appends and
// drops them; the GUI thread reads them through the cache's mutex. The thread reaches the list
// only through single calls carried out on the GUI thread.

#include <QImage>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pixavo::image_list {

class ImageList;

inline constexpr int kThumbnailBoxWidth = 160;
inline constexpr int kThumbnailBoxHeight = 120;
inline constexpr QRgb kThumbnailBackground = 0xFFFFFFFF;  // white under transparent pixels

struct ThumbnailSize {
    int width = 0;
    int height = 0;
    bool operator==(const ThumbnailSize&) const = default;
};

// The size a width × height picture takes in a box: unchanged when it fits, otherwise scaled
// down to the box keeping its proportions, the scaled side cut toward zero. Never enlarges.
// 0 × 0 for a picture without a size.
ThumbnailSize fitThumbnail(int width, int height, int boxWidth, int boxHeight);

// The dimensions cell of a row: "1024*768"; "0*0" for a picture that cannot be decoded.
std::string dimensionsText(int width, int height);

struct ThumbnailRecord {
    QImage bitmap;  // thumbWidth × thumbHeight over the background; null when not decodable
    int thumbWidth = 0;
    int thumbHeight = 0;
    int imageWidth = 0;  // the picture's upright size; 0 when it cannot be decoded
    int imageHeight = 0;
};

// Decodes the picture (a JPEG at the smallest DCT scale that still covers the thumbnail) and
// scales it into the box over `background`. A picture fitted to a 0-pixel side (3000 × 3 in
// 160 × 120) keeps a 1-pixel line so that something is shown. Never throws.
ThumbnailRecord makeThumbnail(const std::string& path, int boxWidth = kThumbnailBoxWidth,
                              int boxHeight = kThumbnailBoxHeight, QRgb background = kThumbnailBackground);

// What the worker asks of the list. The rows carry a generation that changes whenever the list
// is cleared, so a clear followed at once by new rows is never mistaken for rows being added.
class ThumbnailView {
public:
    struct Rows {
        int count = 0;
        std::uint64_t generation = 0;
    };

    virtual ~ThumbnailView() = default;
    virtual Rows rows() = 0;
    // The row's path; empty when the row has no path yet or the list is no longer `generation`.
    virtual std::string rowPath(int row, std::uint64_t generation) = 0;
    // Writes the dimensions text unless the list is no longer `generation`.
    virtual void setDimensions(int row, std::uint64_t generation, const std::string& text) = 0;
};

// The records, one per row from row 0 on, for one generation of the list.
class ThumbnailCache {
public:
    int count() const;
    std::uint64_t generation() const;
    // The row's record when the cache holds it for this generation of the list.
    std::optional<ThumbnailRecord> record(int row, std::uint64_t generation) const;

    // Worker side.
    void append(ThumbnailRecord record);
    void reset(std::uint64_t generation);

private:
    mutable std::mutex mutex_;
    std::vector<ThumbnailRecord> records_;
    std::uint64_t generation_ = 0;
};

// Asked before each pass and each row; true ends the work. Called on the worker thread.
using StopRequest = std::function<bool()>;

// One pass of the worker: drops the records when the list was cleared, then makes the records
// of the rows that have none, in row order, stopping early when asked to.
void thumbnailPass(ThumbnailView& view, ThumbnailCache& cache, const StopRequest& stopping);

// The thread body: a pass every 100 ms until asked to stop.
void thumbnailWorker(ThumbnailView& view, ThumbnailCache& cache, const StopRequest& stopping);

// The view of an ImageList: each call is carried out on the list's (GUI) thread.
class ListThumbnailView final : public QObject, public ThumbnailView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListThumbnailView)

public:
    explicit ListThumbnailView(ImageList& list);

    // GUI thread: the list's current generation.
    std::uint64_t generation() const { return generation_; }

    Rows rows() override;
    std::string rowPath(int row, std::uint64_t generation) override;
    void setDimensions(int row, std::uint64_t generation, const std::string& text) override;

private:
    ImageList& list_;
    std::uint64_t generation_ = 1;  // GUI thread only
};

// The worker thread over a list, with its records. Created, started and stopped on the GUI
// thread, which must keep handling events while the thread runs.
class ThumbnailWorker final {
public:
    explicit ThumbnailWorker(ImageList& list);
    // Stops the thread (waiting while handling events) when it still runs.
    ~ThumbnailWorker();
    ThumbnailWorker(const ThumbnailWorker&) = delete;
    ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

    // Starts the thread; it ends once `quitting` is set (or waitForEnd is called).
    void start(const std::atomic<int>& quitting);
    // Whether the thread has left its loop (true when never started).
    bool finished() const { return done_.load(); }
    // Ends the thread and waits for it, handling the GUI thread's events meanwhile, since the
    // thread's calls to the list wait for the GUI thread.
    void waitForEnd();

    // GUI thread: the row's record if it is made for the rows as they are now.
    std::optional<ThumbnailRecord> record(int row) const;

    ThumbnailCache& cache() { return cache_; }
    ListThumbnailView& view() { return view_; }

private:
    ListThumbnailView view_;
    ThumbnailCache cache_;
    std::thread thread_;
    std::atomic<bool> done_{true};
    std::atomic<bool> stop_{false};
};

}  // namespace pixavo::image_list
