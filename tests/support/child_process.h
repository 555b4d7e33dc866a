#pragma once
// Running a piece of a test in a forked child: to measure its peak memory, to bound its time, to
// give it process-wide limits (file size, mount namespace) or to kill it part-way.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pixavo::test {

struct ChildResult {
    bool exited = false;    // ended by itself (else killed by a signal, or by the time-out)
    int exitCode = -1;      // the body's return value when it exited
    int signal = 0;         // the signal that ended it
    bool timedOut = false;  // still running at the time-out, then killed
    long peakRssKb = 0;     // the child's peak resident memory (ru_maxrss)
    double seconds = 0;     // wall time until it ended
};

// A child process running `body`, which the caller waits for with waitChild.
inline pid_t startChild(const std::function<int()>& body)
{
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return pid;
}

inline ChildResult waitChild(pid_t pid, std::chrono::milliseconds timeout,
                             std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
{
    ChildResult result;
    if (pid < 0) return result;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - start > timeout) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.exited = WIFEXITED(status) && !result.timedOut;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peakRssKb = usage.ru_maxrss;
    return result;
}

// Runs `body` in a child and waits for it at most `timeout`.
inline ChildResult runInChild(const std::function<int()>& body,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto start = std::chrono::steady_clock::now();
    return waitChild(startChild(body), timeout, start);
}

// Peak memory of a child that does nothing: what a child forked now starts from (it inherits
// the resident memory of this process, which grows as tests run).
inline long baselineRssKb()
{
    return runInChild([] { return 0; }).peakRssKb;
}

}  // namespace pixavo::test
