/*
 * Serves HTTP/1.1 on a loopback port the kernel picks, from one background thread that answers one
 * connection at a time. Each request is parsed, recorded under the mutex, then answered by the
 * handler given at construction or, without one, by the replies routed to its target, handed out
 * in order. A silent reply keeps its connection open until destruction. TestProxy is this server
 * with a handler forwarding absolute-form requests to another local port.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace pixavo::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string lower(std::string text)
{
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads from `fd` into `data` until `done` says so, the peer closes, `stop` is raised or
// `timeout` passes.
void receive(int fd, std::string& data, const std::function<bool()>& done, const std::atomic<bool>* stop,
             std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done() && Clock::now() < deadline && !(stop && *stop)) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms poll lets the loop notice the deadline and stop even when no data arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, std::size_t(n));
    }
}

void sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process; on error the rest is dropped.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += std::size_t(n);
    }
}

int connectLocal(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TestHttpServer::Reply forward(const TestHttpServer::Request& request)
{
    // "http://host:port/path" → "/path" on 127.0.0.1:port
    const std::string rest = request.target.substr(request.target.find("://") + 3);
    const std::size_t slash = rest.find('/');
    const std::string hostPort = rest.substr(0, slash);
    const std::size_t colon = hostPort.find(':');
    const int port = colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    // Only the request line is rewritten; everything from its first CRLF on, headers and body,
    // passes through as received.
    const std::string raw =
        request.method + " " + path + " " + request.version + request.raw.substr(request.raw.find("\r\n"));

    TestHttpServer::Reply reply;
    const int fd = connectLocal(port);
    if (fd < 0) return TestHttpServer::status(502, "Bad Gateway");
    sendAll(fd, raw);
    receive(fd, reply.raw, [] { return false; }, nullptr, 10s);
    ::close(fd);
    return reply;
}

}  // namespace

std::vector<std::string> TestHttpServer::Request::header(const std::string& name) const
{
    std::vector<std::string> values;
    for (const std::string& line : headerLines) {
        const std::size_t colon = line.find(':');
        // Names match case-insensitively and every matching line counts, in order; leading spaces
        // of a value are skipped, trailing ones kept.
        if (colon == std::string::npos || lower(line.substr(0, colon)) != lower(name)) continue;
        std::size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        values.push_back(line.substr(start));
    }
    return values;
}

TestHttpServer::Reply TestHttpServer::ok(const std::string& body, const std::string& extraHeaders)
{
    return status(200, "OK", extraHeaders, body);
}

TestHttpServer::Reply TestHttpServer::status(int code, const std::string& reason, const std::string& extraHeaders,
                                             const std::string& body)
{
    Reply reply;
    // extraHeaders lands just before the blank line that ends the head, so each of its lines must
    // end with its own CRLF.
    reply.raw = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    return reply;
}

TestHttpServer::Reply TestHttpServer::silence()
{
    Reply reply;
    // No bytes are ever sent for a silent reply; answer parks its connection until the destructor.
    reply.silent = true;
    return reply;
}

TestHttpServer::TestHttpServer(std::function<Reply(const Request&)> handler) : handler_(std::move(handler))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so bind takes a free port and getsockname reads back which; any
    // failure aborts.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer()
{
    stop_ = true;
    // serve notices stop_ within one 50 ms poll and answer's waits also check it, so join returns
    // promptly; silent connections stay open until after it.
    thread_.join();
    ::close(listener_);
    for (int fd : silentConnections_) ::close(fd);
}

void TestHttpServer::route(const std::string& path, std::vector<Reply> replies)
{
    const std::lock_guard lock(mutex_);
    routes_[path] = std::move(replies);
    served_[path] = 0;
}

std::string TestHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<TestHttpServer::Request> TestHttpServer::requestsFor(const std::string& target) const
{
    std::vector<Request> matching;
    for (Request& request : requests())
        if (request.target == target) matching.push_back(std::move(request));
    return matching;
}

void TestHttpServer::serve()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Connections are answered one after another on this thread, so a delayed or slow reply
        // holds back the next accept.
        if (fd >= 0) answer(fd);
    }
}

void TestHttpServer::answer(int fd)
{
    std::string data;
    receive(fd, data, [&] { return data.find("\r\n\r\n") != std::string::npos; }, &stop_, 5s);
    const std::size_t headEnd = data.find("\r\n\r\n");
    // A head not complete within 5 s, or from a client that closed early, is dropped without being
    // recorded.
    if (headEnd == std::string::npos) {
        ::close(fd);
        return;
    }
    Request request;
    std::size_t lineStart = 0;
    for (bool first = true; lineStart < headEnd; first = false) {
        const std::size_t lineEnd = data.find("\r\n", lineStart);
        const std::string line = data.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (!first) {
            request.headerLines.push_back(line);
            continue;
        }
        const std::size_t a = line.find(' ');
        const std::size_t b = line.find(' ', a + 1);
        request.method = line.substr(0, a);
        request.target = line.substr(a + 1, b - a - 1);
        request.version = line.substr(b + 1);
    }
    const std::vector<std::string> lengths = request.header("Content-Length");
    const std::size_t bodyLength = lengths.empty() ? 0 : std::strtoul(lengths.front().c_str(), nullptr, 10);
    // A missing Content-Length means no body; the read waits for the whole body, but a shorter one
    // is kept as far as it came.
    receive(fd, data, [&] { return data.size() >= headEnd + 4 + bodyLength; }, &stop_, 5s);
    request.body = data.substr(headEnd + 4, bodyLength);
    request.raw = data;
    {
        const std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test sees even requests that get a silent or
        // delayed reply.
        requests_.push_back(request);
    }

    const Reply answer = handler_ ? handler_(request) : reply(request);
    if (answer.silent) {
        const std::lock_guard lock(mutex_);
        silentConnections_.push_back(fd);
        return;
    }
    const auto until = Clock::now() + answer.delay;
    while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(10ms);
    sendAll(fd, answer.raw);
    ::shutdown(fd, SHUT_WR);
    // After the write side is shut to mark the end of the reply, what the client still sends is
    // drained for up to 1 s, so unread data does not make the kernel reset the connection before
    // the client reads the reply.
    std::string rest;
    receive(fd, rest, [] { return false; }, &stop_, 1s);
    ::close(fd);
}

TestHttpServer::Reply TestHttpServer::reply(const Request& request)
{
    const std::lock_guard lock(mutex_);
    const auto route = routes_.find(request.target);
    if (route == routes_.end() || route->second.empty()) return status(404, "Not Found");
    std::size_t& served = served_[request.target];
    // Past the end the last reply repeats: with three replies, successive requests get indices 0,
    // 1, 2, 2, 2.
    const Reply& reply = route->second[std::min(served, route->second.size() - 1)];
    ++served;
    return reply;
}

TestProxy::TestProxy() : server_(forward) {}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // The condition is checked before the deadline, so one already true returns true even with a
    // zero timeout; it is rechecked every 20 ms.
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace pixavo::test
