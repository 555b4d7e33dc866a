#include "cli/run.h"

#include "cli/input_files.h"
#include "cli/options.h"
#include "cli/settings_file.h"
#include "cli/terminal_view.h"
#include "engine/conversion_worker.h"
#include "engine/parallel_run.h"
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "pixavo_version.h"
#include "settings_store/config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace pixavo::cli {

namespace fs = std::filesystem;

namespace {

int usageError(std::FILE* err, const std::string& message)
{
    std::fprintf(err, "pixavo-convert: %s\nTry 'pixavo-convert --help' for more information.\n", message.c_str());
    return kUsageError;
}

// The settings the options apply to: a named file (strictly read), the defaults, or the saved
// settings (the defaults, with a warning, when they are unusable).
bool loadBaseSettings(const Options& options, engine::ConversionSettings& settings, std::FILE* err,
                      std::string& error)
{
    engine::setDefaultSettings(settings);
    if (options.settingsFile) {
        const std::string why = readSettingsFileStrictly(*options.settingsFile, settings);
        if (!why.empty()) error = "the settings file '" + *options.settingsFile + "': " + why;
        return why.empty();
    }
    if (options.noSavedSettings) return true;
    const std::string saved = settings_store::configFilePath();
    if (platform::directoryEntrySize(saved) < 0) return true;
    const std::string why = readSettingsFileStrictly(saved, settings);
    if (!why.empty()) {
        engine::setDefaultSettings(settings);
        std::fprintf(err, "pixavo-convert: warning: the saved settings '%s' are not used (%s); starting from the defaults\n",
                     saved.c_str(), why.c_str());
    }
    return true;
}

struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> fileId(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Which of `count` inputs (in the run's order) part `shard` of `shards` holds: equal runs of
// consecutive inputs, so a part needs the sizes of the parts before it only.
bool inPart(std::size_t index, std::size_t count, int shard, int shards)
{
    return std::size_t(std::uint64_t(index) * std::uint64_t(shards) / count) == std::size_t(shard - 1);
}

}  // namespace

int runConvert(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, const std::atomic<bool>& stop)
{
    const ParseResult parsed = parseOptions(args);
    if (!parsed.error.empty()) return usageError(err, parsed.error);
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(helpText().c_str(), out);
        return kAllConverted;
    }
    if (options.version) {
        std::fprintf(out, "pixavo-convert %s\n", kVersionText);
        return kAllConverted;
    }

    engine::ConversionSettings settings;
    std::string error;
    if (!loadBaseSettings(options, settings, err, error)) return usageError(err, error);
    options.overrides.applyTo(settings);
    const bool randomPlaces = settings.watermark.mode >= engine::WatermarkMode::RandomOriginalSize &&
                              settings.watermark.mode <= engine::WatermarkMode::RandomFill;
    // A part finds its random places from the sizes of the pictures before it, which another part
    // converting in place may be replacing at that moment.
    if (options.inPlace && options.shards > 1 && randomPlaces)
        return usageError(err, "--in-place cannot be combined with --shard in a random watermark mode");
    if (settings.watermark.mode != engine::WatermarkMode::None && !settings.watermark.imageFile.empty() &&
        platform::directoryEntrySize(settings.watermark.imageFile) <= 0)
        std::fprintf(err, "pixavo-convert: warning: the watermark '%s' cannot be read; pictures get no watermark\n",
                     settings.watermark.imageFile.c_str());

    std::vector<std::string> arguments = options.inputs;
    for (const std::string& list : options.filesFrom) {
        std::FILE* file = list == "-" ? stdin : std::fopen(list.c_str(), "rb");
        if (!file) return usageError(err, "cannot read the list '" + list + "': " + std::strerror(errno));
        const auto names = readNameList(file, options.nulSeparated);
        if (file != stdin) std::fclose(file);
        if (!names) return usageError(err, "cannot read the list '" + list + "'");
        arguments.insert(arguments.end(), names->begin(), names->end());
    }
    std::error_code ec;
    const fs::path folder = fs::absolute(options.outputFolder, ec).lexically_normal();
    std::string skipped = folder.string();
    while (skipped.size() > 1 && skipped.back() == '/') skipped.pop_back();
    const InputList inputs = collectInputs(arguments, options.recursive, skipped);
    for (const std::string& path : inputs.skipped)
        std::fprintf(err, "pixavo-convert: skipped '%s' (not a picture name, or empty)\n", path.c_str());
    if (inputs.pictures.empty() && inputs.missing.empty()) return usageError(err, "no pictures to convert");

    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return usageError(err, "cannot use the output folder '" + options.outputFolder + "'");
    std::string outputFolder = folder.lexically_normal().string();
    if (outputFolder.back() != '/') outputFolder += '/';

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> reportFile(nullptr, &std::fclose);
    std::FILE* report = nullptr;
    if (options.reportFile) {
        if (*options.reportFile == "-") {
            report = out;
        } else {
            reportFile.reset(std::fopen(options.reportFile->c_str(), "w"));
            if (!reportFile)
                return usageError(err, "cannot write the report '" + *options.reportFile + "': " + std::strerror(errno));
            report = reportFile.get();
        }
    }

    // Every input of the whole run, in its order: the parts, the clashes and the random places
    // are decided over all of them, so each part decides them as one run would.
    const std::size_t n = inputs.pictures.size();
    std::vector<engine::RunPicture> pictures(n);
    std::set<FileId> inputFiles;
    for (std::size_t i = 0; i < n; ++i) {
        const InputPicture& input = inputs.pictures[i];
        const std::string base = outputFolder + (options.keepFolders ? input.folder : std::string()) +
                                 engine::baseName(input.path) + ".pic";
        pictures[i] = {input.path, engine::outputPathFor(input.path, base, settings, platform::fileFormat(input.path))};
        if (const auto id = fileId(input.path)) inputFiles.insert(*id);
    }
    std::vector<char> mine(n);
    for (std::size_t i = 0; i < n; ++i) mine[i] = inPart(i, n, options.shard, options.shards);
    const int total = int(std::count(mine.begin(), mine.end(), 1)) +
                      (options.shard == 1 ? int(inputs.missing.size()) : 0);

    ViewSetup setup;
    setup.out = out;
    setup.err = err;
    setup.terminalWidth = terminalWidth(err);
    setup.progressBar = setup.terminalWidth > 0 && !options.quiet;
    // A report on standard output is for a pipeline: nothing else goes there.
    std::FILE* summaryOut = report == out ? err : out;
    setup.pictureLines = setup.terminalWidth == 0 && !options.quiet && report != out;
    setup.report = report;
    TerminalView view(pictures, total, setup, stop);

    // Arguments naming nothing fail once, in the first part.
    if (options.shard == 1)
        for (const std::string& missing : inputs.missing)
            view.settled(missing, "", true, std::string("cannot read it: ") + std::strerror(ENOENT));

    // Of two inputs writing one output, the later one's picture is kept as in the window; the
    // earlier one is not converted at all, so no part can write it after the later one.
    std::unordered_map<std::string, std::size_t> lastWriter;
    for (std::size_t i = 0; i < n; ++i) lastWriter[pictures[i].output] = i;
    for (std::size_t i = 0; i < n; ++i) {
        engine::RunPicture& picture = pictures[i];
        if (!mine[i]) {
            picture.convert = false;
            continue;
        }
        const std::size_t later = lastWriter[picture.output];
        std::string reason;
        bool failed = false;
        if (later != i) {
            view.message("warning: '" + picture.source + "' and '" + pictures[later].source + "' both make '" +
                         picture.output + "'; the later input's picture is kept");
            reason = "its output is made by the later input '" + pictures[later].source + "'";
        } else if (options.skipExisting && platform::directoryEntrySize(picture.output) >= 0) {
            reason = "its output exists";
        } else if (const auto id = fileId(picture.output); !options.inPlace && id && inputFiles.contains(*id)) {
            failed = true;
            reason = "its output '" + picture.output +
                     "' is an input file of this run; give --in-place to replace it, or choose another output folder";
        } else if (options.keepFolders) {
            std::error_code folderError;
            fs::create_directories(fs::path(picture.output).parent_path(), folderError);
        }
        if (!reason.empty()) {
            picture.convert = false;
            view.settled(picture.source, picture.output, failed, reason);
        }
    }

    const int jobs = options.jobs > 0 ? options.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    engine::convertPictures(pictures, settings, jobs, view, options.inPlace, options.output);
    view.finish();

    const int notConverted = total - view.converted() - view.failed() - view.skipped();
    std::string summary = std::to_string(view.converted()) + " converted, " + std::to_string(view.failed()) +
                          " failed, " + std::to_string(view.skipped()) + " skipped";
    if (notConverted > 0) summary += ", " + std::to_string(notConverted) + " not converted (stopped)";
    if (options.shards > 1)
        summary = "part " + std::to_string(options.shard) + "/" + std::to_string(options.shards) + ": " + summary;
    std::fprintf(summaryOut, "%s\n", summary.c_str());
    std::fflush(summaryOut);
    if (notConverted > 0) return kInterrupted;
    return view.failed() > 0 ? kSomeFailed : kAllConverted;
}

}  // namespace pixavo::cli
