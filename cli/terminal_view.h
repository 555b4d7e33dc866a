#pragma once
// The batch run's view on a terminal: a progress bar when stdout is a terminal, otherwise one
// line per picture.

#include "engine/conversion_worker.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace pixavo::cli {

class TerminalView final : public engine::RunView {
public:
    TerminalView(std::vector<std::string> paths, std::FILE* out, bool progressBar, bool quiet,
                 const std::atomic<bool>& stop);

    int rowCount() override { return int(paths_.size()); }
    std::string rowPath(int row) override { return paths_[std::size_t(row)]; }
    engine::RowStatus rowStatus(int row) override { return statuses_[std::size_t(row)]; }
    void setRowStatus(int row, engine::RowStatus status) override;
    void ensureVisible(int) override {}
    void setProgress(int done, int total) override { barWidth_ = total > 0 ? done * kBarWidth / total : 0; }
    bool stopRequested() override { return stop_.load(); }
    void finish() override;

    int count(engine::RowStatus status) const;
    const std::vector<engine::RowStatus>& statuses() const { return statuses_; }

private:
    static constexpr int kBarWidth = 30;
    void drawBar(int row);

    std::vector<std::string> paths_;
    std::vector<engine::RowStatus> statuses_;
    std::FILE* out_;
    bool progressBar_;
    bool quiet_;
    const std::atomic<bool>& stop_;
    int barWidth_ = 0;
    int finished_ = 0;
};

}  // namespace pixavo::cli
