/*
 * Turns a run's outcomes into terminal output. Pictures the engine finished and pictures settled
 * before the run both go through record, which counts the status, prints failures, and optionally
 * writes a line per picture and a JSON report line. It then redraws the progress bar, a single
 * line on standard error rewritten in place with a carriage return and an erase-line escape. Every
 * other write to standard error clears the bar first and redraws it after.
 */
#include "cli/terminal_view.h"

#include "cli/failure_reason.h"

#include <algorithm>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pixavo::cli {

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t utf8Length(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; a continuation byte or anything else gives 0. A sequence cut off by the end of the
    // text also gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    const std::uint32_t first = c;
    if (n == 2 && first < 0xC2) return 0;                       // overlong
    if (n == 3 && first == 0xE0 && byte(i + 1) < 0xA0) return 0;  // overlong
    if (n == 3 && first == 0xED && byte(i + 1) >= 0xA0) return 0;  // surrogates
    // Leads above 0xF4, and 0xF4 with a second byte of 0x90 or more, would pass U+10FFFF; 0xF0
    // with a second byte below 0x90 is overlong.
    if (n == 4 && (first > 0xF4 || (first == 0xF0 && byte(i + 1) < 0x90) || (first == 0xF4 && byte(i + 1) >= 0x90)))
        return 0;
    return n;
}

}  // namespace

std::string jsonString(const std::string& text)
{
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        // Each invalid byte becomes one U+FFFD and the scan resumes at the next byte, so a
        // three-byte sequence cut to two bytes at the end gives two replacements.
        if (n == 0) {
            json += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            json += '\\';
            json += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            json += escape;
        } else {
            json.append(text, i, n);
        }
        i += n;
    }
    return json + "\"";
}

int terminalWidth(std::FILE* file)
{
    // A terminal whose size query fails or reports zero columns falls back to a positive COLUMNS
    // value, else 80.
    if (::isatty(::fileno(file)) != 1) return 0;
    winsize size{};
    if (::ioctl(::fileno(file), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    const int fromEnvironment = columns ? std::atoi(columns) : 0;
    return fromEnvironment > 0 ? fromEnvironment : 80;
}

TerminalView::TerminalView(const std::vector<engine::RunPicture>& pictures, int total, ViewSetup setup,
                           const std::atomic<bool>& stop)
    : pictures_(pictures), total_(total), setup_(setup), stop_(stop)
{
}

void TerminalView::finished(int index, const engine::PictureOutcome& outcome)
{
    const engine::RunPicture& picture = pictures_[std::size_t(index)];
    record(picture.source, outcome.output, outcome.ok ? Status::Converted : Status::Failed,
           outcome.ok ? std::string() : failureReason(outcome.failure, picture.source, outcome.output),
           outcome.seconds);
}

void TerminalView::settled(const std::string& source, const std::string& output, bool failed,
                           const std::string& reason)
{
    record(source, output, failed ? Status::Failed : Status::Skipped, reason, 0);
}

void TerminalView::record(const std::string& source, const std::string& output, Status status,
                          const std::string& reason, double seconds)
{
    (status == Status::Converted ? converted_ : status == Status::Failed ? failed_ : skipped_)++;
    const int done = converted_ + failed_ + skipped_;
    const char* word = status == Status::Converted ? "converted" : status == Status::Failed ? "failed" : "skipped";
    // A failure line would otherwise land inside the bar, so the bar is cleared first and redrawn
    // at the end.
    if (status == Status::Failed) {
        clearBar();
        std::fprintf(setup_.err, "pixavo-convert: %s: %s\n", source.c_str(), reason.c_str());
        std::fflush(setup_.err);
    }
    if (setup_.pictureLines) {
        if (status == Status::Skipped)
            std::fprintf(setup_.out, "[%d/%d] skipped %s (%s)\n", done, total_, source.c_str(), reason.c_str());
        else
            std::fprintf(setup_.out, "[%d/%d] %s %s\n", done, total_, status == Status::Converted ? "ok" : "FAILED",
                         source.c_str());
        std::fflush(setup_.out);
    }
    if (setup_.report) {
        // The reason is null rather than an empty string when there is none; settled pictures
        // report 0 seconds.
        std::fprintf(setup_.report, "{\"source\":%s,\"output\":%s,\"status\":\"%s\",\"reason\":%s,\"seconds\":%.3f}\n",
                     jsonString(source).c_str(), jsonString(output).c_str(), word,
                     reason.empty() ? "null" : jsonString(reason).c_str(), seconds);
        std::fflush(setup_.report);
    }
    // Failures and the last picture bypass the throttle, so the final count and each failure count
    // reach the screen.
    drawBar(status == Status::Failed || done == total_);
}

void TerminalView::drawBar(bool force)
{
    if (!setup_.progressBar) return;
    // A terminal is slow next to small pictures: at most ten pictures of the bar a second.
    const auto now = std::chrono::steady_clock::now();
    // lastDrawn_ starts at the clock's epoch, so the first draw always passes.
    if (!force && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    const int done = converted_ + failed_ + skipped_;
    std::string counts = " " + std::to_string(done) + "/" + std::to_string(total_);
    if (failed_ > 0) counts += " (" + std::to_string(failed_) + " failed)";
    // The whole line stays one column short of the width, so the terminal never wraps it.
    const int room = std::max(0, setup_.terminalWidth - 1 - int(counts.size()) - 2);
    std::string line;
    // Fewer than five cells show only the counts; with a total of 0 the bar is drawn full.
    if (room >= 5) {
        const int filled = total_ > 0 ? int(std::int64_t(room) * done / total_) : room;
        line = "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(room - filled), '.') + "]";
    }
    line += counts;
    if (int(line.size()) > setup_.terminalWidth - 1) line.resize(std::size_t(std::max(0, setup_.terminalWidth - 1)));
    std::fprintf(setup_.err, "\r\033[K%s", line.c_str());
    std::fflush(setup_.err);
}

void TerminalView::clearBar()
{
    if (!setup_.progressBar) return;
    // Not flushed here: the write that follows in record or message flushes err, and finish
    // flushes it itself.
    std::fputs("\r\033[K", setup_.err);
}

void TerminalView::message(const std::string& text)
{
    clearBar();
    std::fprintf(setup_.err, "pixavo-convert: %s\n", text.c_str());
    std::fflush(setup_.err);
    drawBar(true);
}

void TerminalView::finish()
{
    clearBar();
    if (setup_.progressBar) std::fflush(setup_.err);
}

}  // namespace pixavo::cli
