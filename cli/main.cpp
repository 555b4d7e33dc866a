#include "cli/run.h"

#include <csignal>

namespace {
std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void requestStop(int signal)
{
    gStop.store(true);
    std::signal(signal, SIG_DFL);  // a second Ctrl-C ends the program at once
}
}  // namespace

int main(int argc, char** argv)
{
    // Ctrl-C finishes the picture being converted, then stops and reports.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    return pixavo::cli::runConvert(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr, gStop);
}
