#pragma once
// Memory as a bound on how many pictures a run converts at once. Each picture's need is worked
// out from its size before it is decoded; a run shares a budget, a part of the memory the system
// has available when the run starts, among the pictures under way. So a batch of very large
// photos on many workers runs with fewer of them at once instead of failing or swapping, while
// small pictures keep every worker busy.

#include "engine/conversion_settings.h"
#include "engine/watermark.h"
#include "platform/picture.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pixavo::engine {

// The memory the system can still give without swapping.
class AvailableMemory {
public:
    virtual ~AvailableMemory() = default;
    // In bytes; empty when it cannot be told.
    virtual std::optional<std::uint64_t> bytes() = 0;
};

// The system's own figure: MemAvailable of /proc/meminfo.
class SystemMemory final : public AvailableMemory {
public:
    std::optional<std::uint64_t> bytes() override;
};

// The MemAvailable line of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> memAvailableIn(std::string_view meminfo);

// The most memory a conversion with `settings` holds at once for a picture of `size` (upright,
// as pictureSize gives it) read from a file of `fileBytes` holding `format`: the larger of decoding (the file and
// the decoded picture, shrunk on load where the drawing allows), scaling (the decoded and the
// scaled picture) and drawing and encoding (the picture, its canvas unless a PNG or TIFF is
// encoded as it is drawn, and what the encoder keeps beside it). An upper estimate, never below what these
// pixel buffers take.
std::uint64_t conversionMemory(const ConversionSettings& settings, Size size, std::uint64_t fileBytes,
                               platform::RawFormat format);

// The memory shared by the pictures under way. Not thread-safe: a run calls it under its own lock.
class MemoryBudget {
public:
    // The part of the available memory a run takes as its budget: the rest stays with the
    // system's caches and the other programs.
    static constexpr std::uint64_t kShareNumerator = 3;
    static constexpr std::uint64_t kShareDenominator = 4;

    // A budget of `limit` bytes.
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
    // The share of what `available` reports; without a figure, no bound.
    static MemoryBudget of(AvailableMemory& available);

    std::uint64_t limit() const { return limit_; }
    // Whether a picture needing `bytes` may start now: it fits beside those under way, or none is
    // under way. A picture above the whole budget runs alone rather than never.
    bool fits(std::uint64_t bytes) const { return holders_ == 0 || bytes <= limit_ - std::min(taken_, limit_); }
    void take(std::uint64_t bytes);
    void give(std::uint64_t bytes);
    int holders() const { return holders_; }

private:
    std::uint64_t limit_;
    std::uint64_t taken_ = 0;
    int holders_ = 0;
};

}  // namespace pixavo::engine
