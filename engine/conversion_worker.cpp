#include "engine/conversion_worker.h"

#include "engine/convert_image.h"
#include "engine/output_geometry.h"

namespace pixavo::engine {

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

int conversionWorker(RunMode mode, RunView& view, const std::string& outputFolder, const ConversionSettings& settings)
{
    if (mode == RunMode::ConvertAll) {
        const int n = view.rowCount();
        for (int row = 0; row < n && !view.stopRequested(); ++row) view.setRowStatus(row, RowStatus::Pending);
    }
    const int n = view.rowCount();
    for (int i = 1; i <= n; ++i) {
        if (view.stopRequested()) break;
        const int row = i - 1;
        if (view.rowStatus(row) != RowStatus::Pending) continue;
        view.ensureVisible(row);
        view.setRowStatus(row, RowStatus::Converting);
        // Set before the row is converted, counting skipped rows, so the bar is full at the last row.
        view.setProgressWidth(truncToInt32((double(i) / n) * view.progressTrackWidth()));
        const std::string path = view.rowPath(row);
        std::string output = rowOutputPath(outputFolder, path);
        const bool ok = convertImage(path, output, settings);
        view.setRowStatus(row, ok ? RowStatus::Done : RowStatus::Failed);
    }
    view.finish();
    return 0;
}

}  // namespace pixavo::engine
