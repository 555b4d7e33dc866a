// An update server that answers with garbage, with a body without end or with a trickle of
// bytes: the check finds no update, each request ends by its time-out at the latest (sooner
// for a body too large to be an information file), and a stop ends the check promptly.
#include "platform/file_util.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"
#include "tests/update/recording_view.h"
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pixavo;
using namespace std::chrono_literals;
using update::UpdateOutcome;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Answers every connection on its own terms: a fixed reply, an endless body or a trickle.
class HostileServer {
public:
    enum class Kind { Fixed, Endless, Trickle };

    HostileServer(Kind kind, std::string reply = {}) : kind_(kind), reply_(std::move(reply))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/info.txt"; }
    std::vector<Clock::time_point> connections() const
    {
        const std::lock_guard lock(mutex_);
        return connections_;
    }
    long long bytesSent() const { return sent_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                const std::lock_guard lock(mutex_);
                connections_.push_back(Clock::now());
            }
            answer(fd);
            ::close(fd);
        }
    }

    // Sends all of `bytes` unless the client goes away or the server stops.
    bool send(int fd, std::string_view bytes)
    {
        while (!bytes.empty() && !stop_) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent_ += n;
            bytes.remove_prefix(std::size_t(n));
        }
        return !stop_;
    }

    void answer(int fd)
    {
        // The request head, whatever it says.
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, std::size_t(n));
        }
        switch (kind_) {
        case Kind::Fixed:
            send(fd, reply_);
            return;
        case Kind::Endless: {
            if (!send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0300")) return;
            const std::string block(1 << 16, 'A');
            while (send(fd, block)) {
            }
            return;
        }
        case Kind::Trickle:
            if (!send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
            while (send(fd, "0")) std::this_thread::sleep_for(100ms);
            return;
        }
    }

    Kind kind_;
    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> connections_;
    std::thread thread_;
};

struct CheckRun {
    UpdateOutcome outcome = UpdateOutcome::Failed;
    std::vector<std::string> events;
    std::vector<Clock::time_point> connections;
    double secondsToStop = 0;
};

// Runs the check against `server` until it has asked `requests` times (or 30 s passed), then
// raises the stop flag and waits for the check to end.
CheckRun runCheck(HostileServer& server, std::size_t requests)
{
    test::ScratchDir dir;
    const std::string program = dir.file("pixavo");
    test::writeBytes(program, "#!/bin/sh\n");
    fs::create_directory(dir.file("tmp"));
    update::UpdateCheckOptions options;
    options.infoUrl = server.url();
    options.executablePath = program;
    options.temporaryFolder = dir.file("tmp") + "/";
    options.processId = ::getpid();
    options.requestTimeoutSeconds = 2;
    options.pollInterval = 20ms;

    test::RecordingView view;
    std::atomic<bool> stop{false};
    CheckRun run;
    std::thread check([&] { run.outcome = update::updateCheckThread(view, options, stop); });
    test::waitFor([&] { return server.connections().size() >= requests; }, 30s);
    const auto stopAt = Clock::now();
    stop = true;
    check.join();
    run.secondsToStop = std::chrono::duration<double>(Clock::now() - stopAt).count();
    run.events = view.events();
    run.connections = server.connections();
    const auto programBytes = platform::readWholeFile(program);
    EXPECT_EQ(std::string(programBytes->begin(), programBytes->end()), "#!/bin/sh\n");
    EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
    return run;
}

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

TEST(HostileUpdateServer, GarbageAnswersGiveNoUpdate)
{
    std::string binary;
    std::uint32_t seed = 7;
    for (int i = 0; i < 5000; ++i) binary += char((seed = seed * 1103515245u + 12345u) >> 24);
    const std::string answers[] = {
        binary,
        "<html><body>502 Bad Gateway</body></html>",
        "0300" + std::string(4001, 'F'),                                  // odd number of digits
        "0300" + std::string(64, 'G'),                                    // not hexadecimal
        "0300" + std::string(1 << 19, '7'),                               // digits of nonsense
        "<UpdateNewVersion>9999</UpdateNewVersion><UpdateURL>http://x/y</UpdateURL>",  // not enveloped
    };
    for (const std::string& body : answers) {
        HostileServer server(HostileServer::Kind::Fixed, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                                             std::to_string(body.size()) + "\r\n\r\n" + body);
        const CheckRun run = runCheck(server, 3);
        EXPECT_EQ(run.outcome, UpdateOutcome::Stopped) << body.substr(0, 40);
        EXPECT_EQ(run.events, std::vector<std::string>{"hide"}) << body.substr(0, 40);
        EXPECT_GE(run.connections.size(), 3u) << "the check asks again after a useless answer";
    }
}

// An information file is a few hundred bytes: an answer that does not end is given up once it is
// too large for one, long before the time-out and the body limit of program downloads.
TEST(HostileUpdateServer, AnEndlessBodyIsGivenUpEarly)
{
    HostileServer server(HostileServer::Kind::Endless);
    const CheckRun run = runCheck(server, 2);
    EXPECT_EQ(run.events, std::vector<std::string>{"hide"});
    ASSERT_GE(run.connections.size(), 2u);
    EXPECT_LT(secondsBetween(run.connections[0], run.connections[1]), 1.5) << "read until the time-out";
    EXPECT_LT(server.bytesSent(), 64LL << 20) << "the answer was read far beyond any information file";
}

TEST(HostileUpdateServer, ATrickleEndsAtTheTimeOutAndAStopEndsItSooner)
{
    HostileServer server(HostileServer::Kind::Trickle);
    const CheckRun run = runCheck(server, 2);
    EXPECT_EQ(run.outcome, UpdateOutcome::Stopped);
    EXPECT_EQ(run.events, std::vector<std::string>{"hide"});
    ASSERT_GE(run.connections.size(), 2u);
    const double gap = secondsBetween(run.connections[0], run.connections[1]);
    EXPECT_GT(gap, 1.5) << "the time-out is 2 s";
    EXPECT_LT(gap, 5.0) << "a trickle kept the request alive beyond its time-out";
    EXPECT_LT(run.secondsToStop, 2.5) << "the stop flag ends a request within about a second";
}
