#include "engine/conversion_worker.h"

#include "engine/convert_image.h"
#include "engine/parallel_run.h"
#include "platform/image_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

namespace pixavo::engine {

namespace {

// A file by its folder's identity and its name, so two spellings of one folder compare equal
// and a file that does not exist yet has one.
struct PlaceInFolder {
    dev_t device = 0;
    ino_t folder = 0;
    std::string name;
    auto operator<=>(const PlaceInFolder&) const = default;
};

std::optional<PlaceInFolder> placeOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return PlaceInFolder{st.st_dev, st.st_ino, path.substr(slash == std::string::npos ? 0 : slash + 1)};
}

// Whether some row writes the very file a later row reads. Rows writing one name run one after
// the other anyway, so the later row reads what the earlier wrote; but the random places of the
// rows after both follow from the size of that file, which is only known once it is written.
bool outputFeedsALaterRow(const std::vector<RunPicture>& pictures, const ConversionSettings& settings)
{
    std::map<PlaceInFolder, std::size_t> lastReader;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (auto place = placeOf(pictures[i].source)) lastReader[std::move(*place)] = i;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::string& source = pictures[i].source;
        const auto output = placeOf(outputPathFor(source, pictures[i].output, settings, platform::fileFormat(source)));
        if (!output) continue;
        const auto reader = lastReader.find(*output);
        if (reader != lastReader.end() && reader->second > i) return true;
    }
    return false;
}

// Shows the engine's run on the rows of the view.
class RowsObserver final : public RunObserver {
public:
    RowsObserver(RunView& view, std::vector<int> rows, int finished)
        : view_(view), rows_(std::move(rows)), finished_(finished)
    {
    }
    bool stopRequested() override { return view_.stopRequested(); }
    bool started(int index) override
    {
        const int row = rows_[std::size_t(index)];
        if (!view_.startRow(row)) return false;
        // Rows start in list order: the one starting now is the lowest under way.
        view_.ensureVisible(row);
        return true;
    }
    void finished(int index, const PictureOutcome& outcome) override
    {
        view_.setRowStatus(rows_[std::size_t(index)], outcome.ok ? RowStatus::Done : RowStatus::Failed);
        view_.setProgress(++finished_, view_.rowCount());
    }

private:
    RunView& view_;
    const std::vector<int> rows_;  // the view's row of each picture
    int finished_;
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
                     int jobs, const OutputOptions& outputOptions, AvailableMemory* available)
{
    if (mode == RunMode::ConvertAll) {
        const int n = view.rowCount();
        for (int row = 0; row < n && !view.stopRequested(); ++row) view.setRowStatus(row, RowStatus::Pending);
    }
    // Only the run changes statuses while it lasts: the rows Pending now are the ones it converts,
    // and only they take steps of the random places.
    const int n = view.rowCount();
    std::vector<int> rows;
    std::vector<RunPicture> pictures;
    for (int row = 0; row < n; ++row) {
        if (view.rowStatus(row) != RowStatus::Pending) continue;
        const std::string path = view.rowPath(row);
        rows.push_back(row);
        pictures.push_back({path, rowOutputPath(outputFolder, path)});
    }
    const int leftAlone = n - int(rows.size());
    if (leftAlone > 0 && !pictures.empty() && !view.stopRequested()) view.setProgress(leftAlone, n);
    if (jobs > 1 && takesRandomPlaces(settings) && outputFeedsALaterRow(pictures, settings)) jobs = 1;
    RowsObserver observer(view, std::move(rows), leftAlone);
    convertPictures(pictures, settings, std::max(1, jobs), observer, false, outputOptions, available);
    view.finish();
    return 0;
}

}  // namespace pixavo::engine
