#pragma once
// The batch run on several threads: the same rows, statuses, progress, stop rule and output
// files as conversionWorker, random watermark places included, in less time.

#include "engine/conversion_worker.h"

#include <string>

namespace pixavo::engine {

// Converts with up to `jobs` pictures at once (1 or less: conversionWorker itself). Rows start in
// list order, each after reading the stop request; the view is called by one thread at a time,
// and finish() once at the end. The random watermark places continue the calling thread's
// generator across the rows in list order, exactly as one thread converting them in turn would;
// the calling thread's generator ends where that thread's would. Returns 0.
int parallelConversionWorker(RunMode mode, RunView& view, const std::string& outputFolder,
                             const ConversionSettings& settings, int jobs, const OutputOptions& output = {});

}  // namespace pixavo::engine
