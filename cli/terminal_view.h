#pragma once
// What a run shows while it lasts: a progress bar on standard error when that is a terminal
// (otherwise a line per picture on standard output), every failure with its reason on standard
// error, and with --report one JSON object per picture.

#include "engine/parallel_run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace pixavo::cli {

struct ViewSetup {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool progressBar = false;     // err is a terminal
    int terminalWidth = 80;
    bool pictureLines = false;    // a line on `out` for each picture
    std::FILE* report = nullptr;  // JSON lines
};

class TerminalView final : public engine::RunObserver {
public:
    // `total`: the pictures this run accounts for (its part's, skipped ones included).
    TerminalView(const std::vector<engine::RunPicture>& pictures, int total, ViewSetup setup,
                 const std::atomic<bool>& stop);

    bool stopRequested() override { return stop_.load(); }
    bool started(int) override { return true; }
    void finished(int index, const engine::PictureOutcome& outcome) override;

    // A picture settled before the run: skipped (not an error) or failed, with the reason.
    void settled(const std::string& source, const std::string& output, bool failed, const std::string& reason);
    // A line on standard error (a warning), above the progress bar.
    void message(const std::string& text);
    // Clears the progress bar.
    void finish();

    int converted() const { return converted_; }
    int failed() const { return failed_; }
    int skipped() const { return skipped_; }

private:
    enum class Status { Converted, Failed, Skipped };
    void record(const std::string& source, const std::string& output, Status status, const std::string& reason,
                double seconds);
    void drawBar(bool force);
    void clearBar();

    const std::vector<engine::RunPicture>& pictures_;
    int total_;
    ViewSetup setup_;
    const std::atomic<bool>& stop_;
    int converted_ = 0, failed_ = 0, skipped_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

// A JSON string literal for any bytes: bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);

// The width of the terminal on `file`; 0 when it is none.
int terminalWidth(std::FILE* file);

}  // namespace pixavo::cli
