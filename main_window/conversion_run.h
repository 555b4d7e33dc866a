#pragma once
// One conversion run of the window: worker threads converting a copy of the list's rows, several
// at once, and what they report back, delivered on the GUI thread as signals. The run never
// touches a widget; the window shows what it reports.
//
// A row set converting or pending is handed over and waited for: the stop rule is measured against
// those, so a stop clicked while rows show "converting" lets those rows finish and starts no
// other (a row whose "converting" has not reached the window when the stop comes stays pending),
// and a stop during the reset of a "redo all" leaves the rows not yet reset as they were.
// Finished rows, the progress, the scrolling and the end are posted without waiting. Stopping and waiting (also on destruction)
// lets the pictures under way finish, without handling events meanwhile.

#include "engine/conversion_settings.h"
#include "engine/conversion_worker.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pixavo::main_window {

struct RunRow {
    std::string path;
    engine::RowStatus status = engine::RowStatus::Pending;
};

class ConversionRun final : public QObject, private engine::RunView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConversionRun)

public:
    // A run over `rows` (the list as it is now: nothing else changes the rows while the run
    // lasts) into `outputFolder` (absolute, ending with "/"), with a copy of `settings`, up to
    // `jobs` pictures at once.
    ConversionRun(engine::RunMode mode, std::vector<RunRow> rows, std::string outputFolder,
                  engine::ConversionSettings settings, int jobs = 1, QObject* parent = nullptr);
    // Stops the run and waits for the pictures under way.
    ~ConversionRun() override;

    void start();
    // Asks the workers to start no further row; the pictures under way are finished.
    void requestStop() { stop_.store(true); }
    bool stopRequested() const { return stop_.load(); }
    // From start() until finished() has been emitted or stopAndWait() has returned.
    bool running() const { return running_; }
    // Stops the run and returns once the workers have ended. Reports still on their way are
    // dropped (no signal follows): rows() holds where every row ended.
    void stopAndWait();
    // The rows with the statuses the run gave them; read only once the run has ended.
    const std::vector<RunRow>& rows() const { return rows_; }

signals:
    void rowStatusChanged(int row, engine::RowStatus status);
    // A row is about to be converted: the window may scroll it into view.
    void rowReached(int row);
    void progressChanged(int done, int total);
    void finished();

private:
    // The one place the engine is called, on the run's thread.
    void convert();
    // Runs `report` on the GUI thread; with `wait`, returns once it has run (or the run is being
    // destroyed).
    void handOver(std::function<void()> report, bool wait);

    // engine::RunView, called by one worker at a time.
    int rowCount() override;
    std::string rowPath(int row) override;
    engine::RowStatus rowStatus(int row) override;
    void setRowStatus(int row, engine::RowStatus status) override;
    bool startRow(int row) override;
    void ensureVisible(int row) override;
    void setProgress(int done, int total) override;
    bool stopRequested() override { return stop_.load(); }
    void finish() override;

    const engine::RunMode mode_;
    std::vector<RunRow> rows_;  // the workers' own copy while they run
    const std::string outputFolder_;
    const engine::ConversionSettings settings_;
    const int jobs_;

    std::thread worker_;
    std::atomic<bool> stop_{false};
    bool running_ = false;      // GUI thread only
    bool dropReports_ = false;  // GUI thread only
    bool finishReported_ = false;

    std::mutex handOverMutex_;
    std::condition_variable handedOver_;
    bool abandoned_ = false;  // set by the destructor: no waiting worker waits any longer
};

}  // namespace pixavo::main_window
