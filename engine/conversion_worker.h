#pragma once
// The window's batch run: converts the rows of a list into an output folder, several at once.
// The run only talks to a RunView, which the main window implements by marshalling each call to
// the GUI thread (returning when it is done).

#include "engine/conversion_settings.h"
#include "engine/memory_budget.h"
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
    // Shows a Pending row as converting, unless the view has a stop to measure against it
    // first: false then, the row stays Pending and is not converted.
    virtual bool startRow(int row)
    {
        setRowStatus(row, RowStatus::Converting);
        return true;
    }
    // Scrolls the row into view, unless the view has reasons not to.
    virtual void ensureVisible(int row) = 0;
    // `done` of `total` rows finished, rows this run leaves alone included: set as each row
    // finishes (and once at the start when rows are left alone).
    virtual void setProgress(int done, int total) = 0;
    // Read before each row starts; once it is true no further row starts.
    virtual bool stopRequested() = 0;
    // Called once when the run ends, after the last row or a stop.
    virtual void finish() = 0;
};

// The part of a path between its last "/" and its last "."; empty when either is missing.
std::string baseName(const std::string& path);

// The output path handed to the conversion for a row: folder (ending with "/") + base name +
// ".pic", whose extension the conversion replaces.
std::string rowOutputPath(const std::string& outputFolder, const std::string& rowPath);

// The thread body of a run, converting up to `jobs` rows at once (fewer when memory is short, see
// convertPictures), started in list order; every call to `view` comes from one thread at a time.
// Rows under way when a stop is asked for finish; the others stay Pending. The files written are
// those of one job: the random watermark places start afresh (RunRandom at 1) and continue from
// row to row in list order, and of rows writing one name the later row's file is kept. Returns 0.
int conversionWorker(RunMode mode, RunView& view, const std::string& outputFolder, const ConversionSettings& settings,
                     int jobs = 1, const OutputOptions& output = {}, AvailableMemory* available = nullptr);

}  // namespace pixavo::engine
