#include "cli/terminal_view.h"

#include <algorithm>

namespace pixavo::cli {

TerminalView::TerminalView(std::vector<std::string> paths, std::FILE* out, bool progressBar, bool quiet,
                           const std::atomic<bool>& stop)
    : paths_(std::move(paths)),
      statuses_(paths_.size(), engine::RowStatus::Pending),
      out_(out),
      progressBar_(progressBar),
      quiet_(quiet),
      stop_(stop)
{
}

void TerminalView::setRowStatus(int row, engine::RowStatus status)
{
    statuses_[std::size_t(row)] = status;
    if (quiet_) return;
    if (status == engine::RowStatus::Converting) {
        if (progressBar_) drawBar(row);
        return;
    }
    if (status != engine::RowStatus::Done && status != engine::RowStatus::Failed) return;
    ++finished_;
    if (!progressBar_) {
        std::fprintf(out_, "[%d/%d] %s %s\n", row + 1, rowCount(), status == engine::RowStatus::Done ? "ok" : "FAILED",
                     paths_[std::size_t(row)].c_str());
        std::fflush(out_);
    }
}

void TerminalView::drawBar(int row)
{
    const int filled = std::clamp(barWidth_, 0, kBarWidth);
    std::string name = paths_[std::size_t(row)];
    name = name.substr(name.rfind('/') + 1);
    if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
    std::fprintf(out_, "\r\033[K[%s%s] %d/%d %s", std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(kBarWidth - filled), ' ').c_str(), row + 1, rowCount(), name.c_str());
    std::fflush(out_);
}

void TerminalView::finish()
{
    if (progressBar_ && !quiet_) {
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
    }
}

int TerminalView::count(engine::RowStatus status) const
{
    return int(std::count(statuses_.begin(), statuses_.end(), status));
}

}  // namespace pixavo::cli
