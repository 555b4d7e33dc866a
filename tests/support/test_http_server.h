#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the update tests: scripted replies per path, every
// request recorded. One connection at a time; each reply closes its connection.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pixavo::test {

class TestHttpServer {
public:
    struct Request {
        std::string method, target, version;
        std::vector<std::string> headerLines;  // without their line breaks
        std::string body;
        std::string raw;  // the request as it arrived
        // Values of every header line named `name` (letter case ignored), without the blank.
        std::vector<std::string> header(const std::string& name) const;
    };

    struct Reply {
        std::string raw;                        // sent as it stands, then the connection closes
        bool silent = false;                    // never answer; the connection stays open
        std::chrono::milliseconds delay{0};     // before answering
    };
    static Reply ok(const std::string& body, const std::string& extraHeaders = {});
    static Reply status(int code, const std::string& reason, const std::string& extraHeaders = {},
                        const std::string& body = {});
    static Reply silence();

    // `handler` answers every request (on the server's thread); without one, the routes do.
    explicit TestHttpServer(std::function<Reply(const Request&)> handler = {});
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Successive requests for `path` get the successive replies; the last one repeats. Paths
    // without a route get 404.
    void route(const std::string& path, std::vector<Reply> replies);

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& target) const;

private:
    void serve();
    void answer(int fd);
    Reply reply(const Request& request);

    std::function<Reply(const Request&)> handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::map<std::string, std::vector<Reply>> routes_;
    std::map<std::string, std::size_t> served_;
    std::vector<int> silentConnections_;
    std::thread thread_;
};

// A forwarding HTTP proxy: takes absolute-form requests ("GET http://any.host:PORT/path"),
// sends them in origin form to 127.0.0.1:PORT whatever the host, and relays the answer.
class TestProxy {
public:
    TestProxy();
    int port() const { return server_.port(); }
    std::vector<TestHttpServer::Request> requests() const { return server_.requests(); }

private:
    TestHttpServer server_;
};

// Whether `condition` becomes true within `timeout`, checked every 20 ms.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace pixavo::test
