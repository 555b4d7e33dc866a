#include "main_window/conversion_run.h"

#include "window_common/gui_thread.h"

#include <exception>
#include <memory>

namespace pixavo::main_window {

using engine::RowStatus;

ConversionRun::ConversionRun(engine::RunMode mode, std::vector<RunRow> rows, std::string outputFolder,
                             engine::ConversionSettings settings, int jobs, QObject* parent)
    : QObject(parent),
      mode_(mode),
      rows_(std::move(rows)),
      outputFolder_(std::move(outputFolder)),
      settings_(std::move(settings)),
      jobs_(jobs)
{
}

ConversionRun::~ConversionRun()
{
    stopAndWait();
}

void ConversionRun::stopAndWait()
{
    stop_.store(true);
    {
        const std::lock_guard lock(handOverMutex_);
        abandoned_ = true;
    }
    handedOver_.notify_all();
    // The workers wait for nothing now: at most they finish the pictures under way. What they
    // still post is dropped with this object.
    if (worker_.joinable()) worker_.join();
    running_ = false;
    dropReports_ = true;
}

void ConversionRun::start()
{
    if (worker_.joinable()) return;
    running_ = true;
    worker_ = std::thread([this] { convert(); });
}

void ConversionRun::convert()
{
    try {
        engine::conversionWorker(mode_, *this, outputFolder_, settings_, jobs_);
    } catch (const std::exception&) {
        // Out of memory and the like end the run as a stop does; the rows under way keep their icon.
        if (!finishReported_) finish();
    }
}

void ConversionRun::handOver(std::function<void()> report, bool wait)
{
    if (!wait) {
        window_common::postToGuiThread(this, [this, report = std::move(report)] {
            if (!dropReports_) report();
        });
        return;
    }
    auto done = std::make_shared<bool>(false);
    window_common::postToGuiThread(this, [this, done, report = std::move(report)] {
        if (!dropReports_) report();
        {
            const std::lock_guard lock(handOverMutex_);
            *done = true;
        }
        handedOver_.notify_all();
    });
    std::unique_lock lock(handOverMutex_);
    handedOver_.wait(lock, [&] { return *done || abandoned_; });
}

int ConversionRun::rowCount()
{
    return int(rows_.size());
}

std::string ConversionRun::rowPath(int row)
{
    return row >= 0 && row < rowCount() ? rows_[std::size_t(row)].path : std::string();
}

RowStatus ConversionRun::rowStatus(int row)
{
    return row >= 0 && row < rowCount() ? rows_[std::size_t(row)].status : RowStatus::Pending;
}

void ConversionRun::setRowStatus(int row, RowStatus status)
{
    if (row < 0 || row >= rowCount()) return;
    rows_[std::size_t(row)].status = status;
    // A reset row must show as pending before the reset goes on, so a stop leaves the rest as
    // they were; a finished row's status only has to arrive in order, and waiting for it would
    // hold up the other workers.
    handOver([this, row, status] { emit rowStatusChanged(row, status); }, status == RowStatus::Pending);
}

bool ConversionRun::startRow(int row)
{
    if (row < 0 || row >= rowCount()) return false;
    // Decided on the GUI thread, where the stop button is: a row the window has not shown as
    // converting when the stop comes does not start, one it has shown finishes.
    auto shown = std::make_shared<std::atomic<bool>>(false);
    handOver(
        [this, row, shown] {
            if (stop_.load()) return;
            shown->store(true);
            emit rowStatusChanged(row, RowStatus::Converting);
        },
        true);
    if (!shown->load()) return false;
    rows_[std::size_t(row)].status = RowStatus::Converting;
    return true;
}

void ConversionRun::ensureVisible(int row)
{
    handOver([this, row] { emit rowReached(row); }, false);
}

void ConversionRun::setProgress(int done, int total)
{
    handOver([this, done, total] { emit progressChanged(done, total); }, false);
}

void ConversionRun::finish()
{
    finishReported_ = true;
    handOver(
        [this] {
            running_ = false;
            emit finished();
        },
        false);
}

}  // namespace pixavo::main_window
