#include "engine/parallel_run.h"

#include "engine/convert_image.h"
#include "engine/output_geometry.h"
#include "engine/watermark.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pixavo::engine {

namespace {

// The generator handed from picture to picture in the order the pictures started.
class TurnChain {
public:
    explicit TurnChain(std::uint32_t state) : state_(state) {}

    std::uint32_t acquire(int ticket)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_ == ticket; });
        return state_;
    }

    void release(int ticket, std::uint32_t state)
    {
        {
            const std::lock_guard lock(mutex_);
            if (released_ != ticket) return;  // acquire() was not called: nothing to hand on
            state_ = state;
            released_ = ticket + 1;
        }
        changed_.notify_all();
    }

    std::uint32_t finalState()
    {
        const std::lock_guard lock(mutex_);
        return state_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t state_;
    int released_ = 0;
};

class Ticket final : public RandomTurn {
public:
    Ticket(TurnChain& chain, int ticket) : chain_(chain), ticket_(ticket) {}
    std::uint32_t acquire() override { return chain_.acquire(ticket_); }
    void release(std::uint32_t state) override { chain_.release(ticket_, state); }

private:
    TurnChain& chain_;
    int ticket_;
};

bool usesRandomPlaces(const WatermarkSettings& w)
{
    return w.mode >= WatermarkMode::RandomOriginalSize && w.mode <= WatermarkMode::RandomFill;
}

}  // namespace

int parallelConversionWorker(RunMode mode, RunView& view, const std::string& outputFolder,
                             const ConversionSettings& settings, int jobs, const OutputOptions& outputOptions)
{
    if (jobs <= 1) return conversionWorker(mode, view, outputFolder, settings, false, outputOptions);

    if (mode == RunMode::ConvertAll) {
        const int n = view.rowCount();
        for (int row = 0; row < n && !view.stopRequested(); ++row) view.setRowStatus(row, RowStatus::Pending);
    }
    const int n = view.rowCount();
    const bool random = usesRandomPlaces(settings.watermark);
    TurnChain chain(runRandomState());

    std::mutex viewMutex;  // one thread at a time talks to the view and picks the next row
    int next = 1;          // rows count from 1 here, as the progress does
    int tickets = 0;
    bool stopped = false;

    auto work = [&] {
        for (;;) {
            int row = -1, ticket = 0;
            std::string path;
            {
                const std::lock_guard lock(viewMutex);
                while (!stopped && next <= n) {
                    const int i = next++;
                    if (view.stopRequested()) {
                        stopped = true;
                        break;
                    }
                    if (view.rowStatus(i - 1) != RowStatus::Pending) continue;
                    row = i - 1;
                    view.ensureVisible(row);
                    view.setRowStatus(row, RowStatus::Converting);
                    view.setProgress(i, n);
                    path = view.rowPath(row);
                    ticket = tickets++;
                    break;
                }
            }
            if (row < 0) return;
            Ticket turn(chain, ticket);
            std::string output = rowOutputPath(outputFolder, path);
            const bool ok = convertImage(path, output, settings, random ? &turn : nullptr, outputOptions);
            const std::lock_guard lock(viewMutex);
            view.setRowStatus(row, ok ? RowStatus::Done : RowStatus::Failed);
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    setRunRandomState(chain.finalState());
    view.finish();
    return 0;
}

}  // namespace pixavo::engine
