#pragma once
// The batch run: converts the rows of a list one after another into an output folder. The
// worker only talks to a RunView, which the main window implements by marshalling each call to
// the GUI thread (returning when it is done) and the command line implements on a terminal.

#include "engine/conversion_settings.h"
#include "engine/output_options.h"

#include <cstdint>
#include <string>

namespace pixavo::engine {

// A row's conversion status; the values are the status icon indices of the list.
enum class RowStatus : std::int32_t { Pending = 0, Done = 1, Failed = 2, Converting = 3 };

enum class RunMode : std::int32_t {
    ConvertAll = 1,       // every row is reset to Pending first, then all are converted
    ContinuePending = 2,  // only Pending rows are converted
};

class RunView {
public:
    virtual ~RunView() = default;
    virtual int rowCount() = 0;
    virtual std::string rowPath(int row) = 0;  // rows count from 0
    virtual RowStatus rowStatus(int row) = 0;
    virtual void setRowStatus(int row, RowStatus status) = 0;
    // Scrolls the row into view, unless the view has reasons not to.
    virtual void ensureVisible(int row) = 0;
    // `done` of `total` rows reached (skipped rows count): set as each row starts, so it is
    // total/total at the last row.
    virtual void setProgress(int done, int total) = 0;
    // Read once before each row.
    virtual bool stopRequested() = 0;
    // Called once when the run ends, after the last row or a stop.
    virtual void finish() = 0;
};

// The part of a path between its last "/" and its last "."; empty when either is missing.
std::string baseName(const std::string& path);

// The output path handed to the conversion for a row: folder (ending with "/") + base name +
// ".pic", whose extension the conversion replaces.
std::string rowOutputPath(const std::string& outputFolder, const std::string& rowPath);

// The thread body of a run. `settings` is read afresh for each picture. Returns 0.
// With `decodeAhead`, a second thread decodes the next row's picture while the current one is
// drawn and encoded (statuses, progress, stop rule and outputs stay the same); without, the run
// uses the calling thread alone.
int conversionWorker(RunMode mode, RunView& view, const std::string& outputFolder, const ConversionSettings& settings,
                     bool decodeAhead = false, const OutputOptions& output = {});

}  // namespace pixavo::engine
