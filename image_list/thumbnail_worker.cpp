/*
 * Builds list thumbnails on a background thread. Each pass reads the row count and paths through
 * ListThumbnailView, which runs its reads and writes on the GUI thread. It decodes and scales each
 * new row into a ThumbnailRecord, writes the size text back, and appends the record to
 * ThumbnailCache, so a record's index is its row's index. A generation number, raised on each
 * model reset, marks which list a record or a write belongs to: stale writes are dropped, and the
 * cache starts again when the generation changes or the list shrinks. ThumbnailWorker owns the
 * thread, and record reads the cache under the current generation.
 */
#include "image_list/thumbnail_worker.h"

#include "image_list/image_list.h"
#include "platform/canvas.h"
#include "platform/image_io.h"
#include "window_common/gui_thread.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>

namespace pixavo::image_list {

ThumbnailSize fitThumbnail(int width, int height, int boxWidth, int boxHeight)
{
    // Zero or negative sizes give a default-constructed size.
    if (width < 1 || height < 1) return {};
    // Pictures that already fit are never enlarged.
    if (width <= boxWidth && height <= boxHeight) return {width, height};
    const double w = width, h = height, bw = boxWidth, bh = boxHeight;
    ThumbnailSize size;
    // Landscape fits the width first: 1000×500 in a 200×150 box gives 200 × int(200/1000 × 500) =
    // 200×100. If the height still overflows, as with 400×300 in 200×50 (200×150), it fits the
    // height instead: int(50/300 × 400) = 66, giving 66×50.
    if (width > height) {
        size = {boxWidth, int(bw / w * h)};
        if (size.height > boxHeight) size = {int(bh / h * w), boxHeight};
    } else {
        // Portrait or square fits the height first: 500×1000 in 200×150 gives int(150/1000 × 500)
        // = 75, so 75×150.
        size = {int(bh / h * w), boxHeight};
        if (size.width > boxWidth) size = {boxWidth, int(bw / w * h)};
    }
    return size;
}

std::string dimensionsText(int width, int height)
{
    // For example "1024*768".
    return std::to_string(width) + "*" + std::to_string(height);
}

ThumbnailRecord makeThumbnail(const std::string& path, int boxWidth, int boxHeight, QRgb background)
{
    ThumbnailRecord record;
    try {
        platform::DecodeOptions options;
        // A reduced decode only needs to cover the thumbnail, never the whole picture.
        options.minimumSize = [boxWidth, boxHeight](int fullWidth, int fullHeight) {
            const ThumbnailSize fit = fitThumbnail(fullWidth, fullHeight, boxWidth, boxHeight);
            // Never less than 1×1, even when the fit collapses to zero.
            return std::pair{std::max(fit.width, 1), std::max(fit.height, 1)};
        };
        platform::Picture picture;
        // A failed decode returns the empty record; the pass still appends it, so the row keeps
        // its place in the cache.
        if (platform::loadPicture(path, options, picture) != platform::CodecStatus::Ok || !picture.surface)
            return record;
        const ThumbnailSize fit = fitThumbnail(picture.fullWidth, picture.fullHeight, boxWidth, boxHeight);
        const int width = std::max(fit.width, 1);
        const int height = std::max(fit.height, 1);
        // Scaled with cairo on this thread; the canvas starts as the background so transparent
        // pixels show it.
        platform::SurfacePtr canvas = platform::createSurface(width, height, false);
        if (!canvas) return record;
        // The background is given as RGB and forced opaque.
        platform::fillRect(canvas.get(), 0, 0, width, height, 0xFF000000u | background);
        platform::drawWithOpacity(canvas.get(), picture.surface.get(), picture.width, picture.height, 0, 0, width,
                                  height, 1.0);
        // The surface is flushed so its raw bytes are complete before they are read.
        cairo_surface_flush(canvas.get());
        // Cairo's RGB24 word is Qt's RGB32: a plain copy.
        QImage bitmap = QImage(cairo_image_surface_get_data(canvas.get()), width, height,
                               cairo_image_surface_get_stride(canvas.get()), QImage::Format_RGB32)
                            .copy();
        if (bitmap.isNull()) return record;
        record.bitmap = std::move(bitmap);
        record.thumbWidth = width;
        record.thumbHeight = height;
        record.imageWidth = picture.fullWidth;
        record.imageHeight = picture.fullHeight;
    } catch (const std::exception&) {
        // Out of memory while scaling: the picture is shown as one that cannot be decoded.
        record = {};
    }
    return record;
}

int ThumbnailCache::count() const
{
    const std::lock_guard lock(mutex_);
    return int(records_.size());
}

std::uint64_t ThumbnailCache::generation() const
{
    const std::lock_guard lock(mutex_);
    return generation_;
}

std::optional<ThumbnailRecord> ThumbnailCache::record(int row, std::uint64_t generation) const
{
    const std::lock_guard lock(mutex_);
    // A caller holding a stale generation, or asking for a row not built yet, gets nothing.
    if (generation != generation_ || row < 0 || row >= int(records_.size())) return std::nullopt;
    // The bitmap is shared, not copied: QImage counts its references atomically.
    return records_[std::size_t(row)];
}

void ThumbnailCache::append(ThumbnailRecord record)
{
    const std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
}

void ThumbnailCache::reset(std::uint64_t generation)
{
    // The old records are swapped out under the lock and freed after it is released, so freeing
    // bitmaps never holds the mutex.
    std::vector<ThumbnailRecord> old;
    {
        const std::lock_guard lock(mutex_);
        old.swap(records_);
        generation_ = generation;
    }
}

void thumbnailPass(ThumbnailView& view, ThumbnailCache& cache, const StopRequest& stopping)
{
    if (stopping()) return;
    const ThumbnailView::Rows rows = view.rows();
    // A new generation or fewer rows than records means the records no longer match the rows.
    if (rows.generation != cache.generation() || rows.count < cache.count()) cache.reset(rows.generation);
    while (cache.count() < rows.count && !stopping()) {
        // The next row is always the cache's count, which keeps record index equal to row index.
        const int row = cache.count();
        const std::string path = view.rowPath(row, rows.generation);
        // A row still being filled in, or a list cleared since the pass began: the next pass
        // takes it up again.
        if (path.empty()) return;
        ThumbnailRecord record = makeThumbnail(path);
        // The size text is written before the record is appended; a failed decode writes whatever
        // its record holds.
        view.setDimensions(row, rows.generation, dimensionsText(record.imageWidth, record.imageHeight));
        cache.append(std::move(record));
    }
}

void thumbnailWorker(ThumbnailView& view, ThumbnailCache& cache, const StopRequest& stopping)
{
    while (!stopping()) {
        thumbnailPass(view, cache, stopping);
        if (stopping()) break;
        // 100 ms between passes; a stop seen after a pass ends the loop without waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

ListThumbnailView::ListThumbnailView(ImageList& list) : list_(list)
{
    // Rows are only ever removed all at once, by a reset.
    connect(&list.rows(), &QAbstractItemModel::modelReset, this, [this] { ++generation_; });
}

ThumbnailView::Rows ListThumbnailView::rows()
{
    return window_common::callOnGuiThread(this, [this] { return Rows{list_.rowCount(), generation_}; });
}

std::string ListThumbnailView::rowPath(int row, std::uint64_t generation)
{
    return window_common::callOnGuiThread(this, [this, row, generation] {
        // A stale generation returns an empty path, which ends the current pass.
        return generation == generation_ ? list_.cellText(row, kPathColumn) : std::string();
    });
}

void ListThumbnailView::setDimensions(int row, std::uint64_t generation, const std::string& text)
{
    window_common::callOnGuiThread(this, [this, row, generation, &text] {
        // A write for a superseded list is dropped.
        if (generation == generation_) list_.setCellText(row, kDimensionsColumn, text);
    });
}

ThumbnailWorker::ThumbnailWorker(ImageList& list) : view_(list) {}

ThumbnailWorker::~ThumbnailWorker()
{
    waitForEnd();
}

void ThumbnailWorker::start(const std::atomic<int>& quitting)
{
    // A thread that is still joinable is not started again.
    if (thread_.joinable()) return;
    stop_.store(false);
    done_.store(false);
    thread_ = std::thread([this, &quitting] {
        // quitting is captured by reference, so it must outlive the thread; either it being
        // nonzero or stop_ ends the work.
        thumbnailWorker(view_, cache_, [this, &quitting] { return quitting.load() != 0 || stop_.load(); });
        done_.store(true);
    });
}

void ThumbnailWorker::waitForEnd()
{
    if (!thread_.joinable()) return;
    stop_.store(true);
    // While waiting, 10 ms nested event loops keep the calling thread handling events instead of
    // blocking in join at once.
    while (!done_.load()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Joined only once the thread body has set done_.
    thread_.join();
}

std::optional<ThumbnailRecord> ThumbnailWorker::record(int row) const
{
    // Read under the view's current generation, so records built for a list since cleared are not
    // returned.
    return cache_.record(row, view_.generation());
}

}  // namespace pixavo::image_list
