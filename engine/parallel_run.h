#pragma once
// A run of many pictures on several threads, for the command line and the window: each picture
// is converted into an output path of its own choosing, up to `jobs` at once, started in the
// run's order. The files written depend neither on the number of jobs nor on which parts of the run are converted
// by which process or machine:
// - each picture's random watermark places start where one thread converting the whole run in
//   order would have the generator (RunPlaces);
// - of two pictures writing one output name, the later one starts only once the earlier one has
//   finished, so the later one's file is kept, as with one thread.
// How many run at once is bounded by memory too (MemoryBudget), which changes only the timing.

#include "engine/convert_image.h"
#include "engine/memory_budget.h"
#include "engine/watermark.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pixavo::engine {

// The upright pixel size of a picture (EXIF orientation applied) as the conversion will see it;
// empty when the picture cannot be read or is beyond the size one picture may have. JPEG, PNG,
// HEIF, AVIF and JPEG XL files are asked their headers only (a HEIF's declared size, which a
// damaged file's picture may not have); other formats are decoded.
std::optional<Size> pictureSize(const std::string& path);

// Whether pictures converted with `settings` take steps of the run's generator.
bool takesRandomPlaces(const ConversionSettings& settings);

// Where the random watermark places of each picture of a run start.
//
// Picture i takes watermarkDraws(settings, its canvas, the watermark) steps of the generator, and
// its canvas follows from its size alone; the run's generator starts at 1. So picture i starts
// from state 1 advanced by the steps of pictures 0..i−1: a function of the sizes of the pictures
// before it, and of nothing else. Whichever thread converts it, whichever other pictures the same
// process converts, and however the run is cut into parts for several machines, every picture
// gets the places one thread converting the whole run in order gives it.
class RunPlaces {
public:
    // `sizeOf(i)` gives picture i's size (see pictureSize); empty when it cannot be read, so its
    // conversion fails before drawing and takes no steps. It is only asked for in a random
    // watermark mode, and for the pictures before the last one whose start is asked.
    RunPlaces(const ConversionSettings& settings, std::function<std::optional<Size>(int)> sizeOf);

    // The generator picture `index` starts from. Indices are asked in increasing order.
    RunRandom startOf(int index);

    // Reads the sizes of the pictures before `index` now, so later calls of startOf(j) for
    // j <= index need none.
    void readAhead(int index) { readUpTo(index); }

private:
    std::uint64_t drawsOf(int index);
    void readUpTo(int index);

    const ConversionSettings& settings_;
    std::function<std::optional<Size>(int)> sizeOf_;
    std::optional<Size> watermark_;  // empty: no picture takes a step
    std::vector<std::uint64_t> draws_;  // of pictures 0, 1, ... as far as read
    int next_ = 0;                      // the picture whose start `random_` holds
    RunRandom random_;
};

struct RunPicture {
    std::string source;
    std::string output;   // handed to convertImage, which gives it the chosen format's extension
    bool convert = true;  // false: converted elsewhere or not at all, yet counted for the places
};

struct PictureOutcome {
    bool ok = false;
    std::string output;  // the final name
    ConversionFailure failure;
    double seconds = 0;  // time of the conversion itself, waits excluded
};

// What a run reports; called by one thread at a time.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Read before each picture starts; once it is true no further picture starts.
    virtual bool stopRequested() = 0;
    // The picture is about to be converted. False: a stop came first after all, so it is not
    // converted (finished() is not called for it) and no further picture starts.
    virtual bool started(int index) = 0;
    virtual void finished(int index, const PictureOutcome& outcome) = 0;
};

// Converts the pictures marked `convert`, with up to `jobs` at once (at least one), starting
// them in the order given; returns when every started picture has finished. Fewer run at once
// when their memory (conversionMemory) would not fit together in the budget of what `available`
// reports (the system's MemAvailable when null); a picture beyond the whole budget runs alone.
// With `outputsReplaceInputs` (outputs may be written over sources of the run), the sizes the
// random places need are all read before the first picture starts, while every source is still
// the one the run was given.
// `output` says how every file is written (JPEG quality, metadata).
void convertPictures(const std::vector<RunPicture>& pictures, const ConversionSettings& settings, int jobs,
                     RunObserver& observer, bool outputsReplaceInputs = false, const OutputOptions& output = {},
                     AvailableMemory* available = nullptr);

}  // namespace pixavo::engine
