/*
 * Runs one pixavo-convert invocation. It parses the arguments, answers --help or --version, loads
 * settings and lays the command-line overrides over them, and checks the inputs and the output
 * folder. It then converts on a worker thread that reports into a TerminalView, prints the summary
 * from that view's row statuses and returns the exit code. Usage problems go to err with
 * kUsageError before any picture is converted.
 */
#include "cli/run.h"

#include "cli/input_files.h"
#include "cli/options.h"
#include "cli/terminal_view.h"
#include "engine/conversion_worker.h"
#include "engine/parallel_run.h"
#include "platform/file_util.h"
#include "settings_store/config_file.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace pixavo::cli {

namespace {

// Every usage error prints its message and the --help hint and gives exit code 2.
int usageError(std::FILE* err, const std::string& message)
{
    std::fprintf(err, "pixavo-convert: %s\nTry 'pixavo-convert --help' for more information.\n", message.c_str());
    return kUsageError;
}

}  // namespace

int runConvert(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, const std::atomic<bool>& stop)
{
    const ParseResult parsed = parseOptions(args);
    if (!parsed.error.empty()) return usageError(err, parsed.error);
    const Options& options = parsed.options;
    // --help is checked before --version, so with both given only the help is printed.
    if (options.help) {
        std::fputs(helpText().c_str(), out);
        return kAllConverted;
    }
    if (options.version) {
        std::fprintf(out, "pixavo-convert %s\n", PIXAVO_VERSION);
        return kAllConverted;
    }

    engine::ConversionSettings settings;
    // A named settings file must be readable, but a failed read of the default config file is not
    // an error.
    if (options.settingsFile) {
        if (!settings_store::readSettingsFile(*options.settingsFile, settings))
            return usageError(err, "cannot read the settings file '" + *options.settingsFile + "'");
    } else {
        settings_store::readSettingsFile(settings_store::configFilePath(), settings);
    }
    // The overrides go on after the file is read, so the command line wins.
    options.overrides.applyTo(settings);
    // An unreadable watermark only draws a warning; the run goes on.
    if (settings.watermark.mode != engine::WatermarkMode::None && !settings.watermark.imageFile.empty() &&
        platform::directoryEntrySize(settings.watermark.imageFile) <= 0)
        std::fprintf(err, "pixavo-convert: warning: the watermark '%s' cannot be read; pictures get no watermark\n",
                     settings.watermark.imageFile.c_str());

    InputList inputs = collectInputs(options.inputs, options.recursive);
    if (!inputs.missing.empty()) return usageError(err, "no such file or folder: '" + inputs.missing.front() + "'");
    for (const std::string& path : inputs.skipped)
        std::fprintf(err, "pixavo-convert: skipped '%s' (not a picture name, or empty)\n", path.c_str());
    if (inputs.pictures.empty()) return usageError(err, "no pictures to convert");

    std::error_code ec;
    // Errors from absolute and create_directories land in ec unchecked; is_directory alone decides
    // whether the folder is usable.
    std::filesystem::path folder = std::filesystem::absolute(options.outputFolder, ec);
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        return usageError(err, "cannot use the output folder '" + options.outputFolder + "'");
    std::string outputFolder = folder.lexically_normal().string();
    // outputFolder is absolute and ends in '/': "out" run in /tmp becomes "/tmp/out/".
    if (outputFolder.back() != '/') outputFolder += '/';

    TerminalView view(inputs.pictures, out, ::isatty(::fileno(out)) == 1, options.quiet, stop);
    // hardware_concurrency may return 0, so the max keeps at least one job.
    const int jobs = options.jobs > 0 ? options.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    // A run has a thread of its own, so its random watermark places start afresh every time.
    std::thread worker([&] {
        engine::parallelConversionWorker(engine::RunMode::ConvertAll, view, outputFolder, settings, jobs,
                                         options.output);
    });
    worker.join();

    const int done = view.count(engine::RowStatus::Done);
    const int failed = view.count(engine::RowStatus::Failed);
    // Rows neither Done nor Failed were not reached before the run stopped; any such row makes the
    // exit code 130, even when others failed.
    const int notConverted = view.rowCount() - done - failed;
    if (notConverted > 0)
        std::fprintf(out, "%d converted, %d failed, %d not converted (stopped)\n", done, failed, notConverted);
    else
        std::fprintf(out, "%d converted, %d failed\n", done, failed);
    for (int row = 0; row < view.rowCount(); ++row)
        if (view.statuses()[std::size_t(row)] == engine::RowStatus::Failed)
            std::fprintf(out, "failed: %s\n", view.rowPath(row).c_str());
    std::fflush(out);
    if (notConverted > 0) return kInterrupted;
    return failed > 0 ? kSomeFailed : kAllConverted;
}

}  // namespace pixavo::cli
