/*
 * Tests the update HTTP client against a local scripted TestHttpServer: URL splitting, the default
 * request lines and how caller lines replace them, accepted methods, error statuses, redirects,
 * cookies, time-outs, cancellation, body limits, proxies, credentials, the wait on the GUI thread,
 * and the HttpExchange block the worker reads and rewrites. Most tests check both what httpRequest
 * returns and what the server recorded. Tests needing a clean request list build their own server
 * per case, so requests never mix.
 */
#include "tests/support/test_http_server.h"
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace pixavo;
using namespace std::chrono_literals;
using test::TestHttpServer;
using update::HttpRequestParams;
using update::httpRequest;

namespace {

// The Accept value expected when the caller gives no Accept line; it is compared verbatim, so any
// change to the client's default must be mirrored here.
constexpr char kDefaultAccept[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// Only url, method and body are set; an empty method makes a GET, as the first fixture test shows.
HttpRequestParams params(const std::string& url, const std::string& method = {}, const std::string& body = {})
{
    HttpRequestParams p;
    p.url = url;
    p.method = method;
    p.body = body;
    return p;
}

class HttpClient : public ::testing::Test {
protected:
    // The fixture's server answers only this path; any other path gets 404 unless a test routes
    // it.
    HttpClient() { server.route("/page?x=1", {TestHttpServer::ok("hello", "X-Test: yes\r\n")}); }

    // The one request the server received.
    TestHttpServer::Request onlyRequest() const
    {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        // Returns an empty Request rather than indexing an empty list, so a wrong count fails the
        // test instead of crashing it.
        return requests.empty() ? TestHttpServer::Request() : requests.front();
    }

    TestHttpServer server;
};

}  // namespace

TEST(HttpUrl, HostPathAndPort)
{
    struct Case {
        const char* url;
        const char* host;
        const char* hostWithPort;
        const char* path;
        int port;
    };
    const Case cases[] = {
        {"http://Srv.Local:8080/a/b?c=1", "srv.local", "srv.local:8080", "/a/b?c=1", 8080},
        {"http://srv", "srv", "srv", "/", 80},
        {"https://Secure.Example/x", "secure.example", "secure.example", "/x", 443},
        {"https://h:8443", "h", "h:8443", "/", 8443},
        // Only the lower-case scheme is recognised: the host then runs from the first character.
        {"HTTP://SRV/x", "http", "http:", "//SRV/x", 0},
        {"srv:81/p", "srv", "srv:81", "/p", 81},
        {"see http://a.b/c", "a.b", "a.b", "/c", 80},
        // A host that also occurs inside the scheme does not cut the path short.
        {"http://h/x", "h", "h", "/x", 80},
        {"http://srv:/x", "srv", "srv:", "/x", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update::hostOfUrl(c.url, false), c.host) << c.url;
        EXPECT_EQ(update::hostOfUrl(c.url, true), c.hostWithPort) << c.url;
        EXPECT_EQ(update::pathOfUrl(c.url), c.path) << c.url;
        EXPECT_EQ(update::portOfUrl(c.url), c.port) << c.url;
    }
    // Only the start of the url decides; a scheme inside the path does not count.
    EXPECT_TRUE(update::isHttpsUrl("https://a/http://b"));
    EXPECT_FALSE(update::isHttpsUrl("http://a/https://b"));
}

TEST_F(HttpClient, GetSendsTheDefaultLinesAndReturnsBodyAndHeaders)
{
    std::string headers;
    // The out-parameter receives the whole response head, status line through the closing blank
    // line.
    EXPECT_EQ(httpRequest(params(server.url("/page?x=1")), &headers), "hello");
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
    EXPECT_NE(headers.find("\r\nX-Test: yes\r\n"), std::string::npos);
    EXPECT_TRUE(headers.ends_with("\r\n\r\n"));

    const auto request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/page?x=1");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.header("User-Agent"),
              std::vector<std::string>{"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)"});
    EXPECT_EQ(request.header("Accept"), std::vector<std::string>{kDefaultAccept});
    // Without a caller line, Referer is the requested url itself.
    EXPECT_EQ(request.header("Referer"), std::vector<std::string>{server.url("/page?x=1")});
    EXPECT_EQ(request.header("Accept-Language"), std::vector<std::string>{"zh-cn"});
    // A GET without a body carries no Content-Type, and no credentials means no Authorization.
    EXPECT_TRUE(request.header("Content-Type").empty());
    EXPECT_TRUE(request.header("Authorization").empty());
}

TEST_F(HttpClient, CallersLinesInAnyLetterCaseSuppressTheDefaults)
{
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"accept: text/html\r\n", "Accept", "text/html"},
        {"REFERER: http://elsewhere/\r\n", "Referer", "http://elsewhere/"},
        {"Accept-language: en\r\n", "Accept-Language", "en"},
    };
    for (auto [line, name, value] : cases) {
        TestHttpServer local;
        auto p = params(local.url("/"));
        // The caller's line follows an unrelated one, so the name match must look past the first
        // line and ignore letter case.
        p.headers = std::string("X-Extra: 1\r\n") + line;
        httpRequest(p);
        const auto requests = local.requests();
        ASSERT_EQ(requests.size(), 1u) << line;
        // Exactly one value shows the default was dropped, not sent alongside the caller's line.
        EXPECT_EQ(requests[0].header(name), std::vector<std::string>{value}) << line;
        EXPECT_EQ(requests[0].header("X-Extra"), std::vector<std::string>{"1"}) << line;
        // The other defaults are still added.
        EXPECT_EQ(requests[0].header("Accept").size(), 1u) << line;
        EXPECT_EQ(requests[0].header("Referer").size(), 1u) << line;
        EXPECT_EQ(requests[0].header("Accept-Language").size(), 1u) << line;
    }
}

TEST_F(HttpClient, PostSendsTheBodyWithFormHeadersAndTheVerbAsWritten)
{
    struct Case {
        const char* method;
        const char* headers;
        const char* body;
        const char* contentType;  // nullptr: no Content-Type line
    };
    // A non-empty body without a caller Content-Type gets the form type; a lower-case verb is
    // still treated as POST but sent as written; a caller line in any case replaces the default;
    // an empty body gets no Content-Type, yet Content-Length 0.
    const Case cases[] = {
        {"POST", "", "a=1&b=%E4%B8%AD", "application/x-www-form-urlencoded"},
        {"post", "", "a=1", "application/x-www-form-urlencoded"},
        {"POST", "content-type: text/plain\r\n", "plain", "text/plain"},
        {"POST", "", "", nullptr},
    };
    for (const Case& c : cases) {
        TestHttpServer local;
        local.route("/form", {TestHttpServer::ok("posted")});
        auto p = params(local.url("/form"), c.method, c.body);
        p.headers = c.headers;
        EXPECT_EQ(httpRequest(p), "posted") << c.method << " " << c.body;
        const auto requests = local.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].header("Content-Length"), std::vector<std::string>{std::to_string(std::strlen(c.body))});
        EXPECT_EQ(requests[0].header("Content-Type"),
                  c.contentType ? std::vector<std::string>{c.contentType} : std::vector<std::string>{})
            << c.method << " " << c.body;
        // No Expect line is sent with the body.
        EXPECT_TRUE(requests[0].header("Expect").empty());
    }
}

TEST_F(HttpClient, LowerCaseGetIsSentAsWritten)
{
    EXPECT_EQ(httpRequest(params(server.url("/page?x=1"), "get")), "hello");
    EXPECT_EQ(onlyRequest().method, "get");
}

TEST_F(HttpClient, OtherMethodsFailWithoutSending)
{
    // Only GET and POST, in any letter case, are sent; any other method returns empty before
    // connecting, which the empty request list after the loop confirms.
    for (const char* method : {"put", "PUT", "DELETE", "HEAD"}) {
        std::string headers = "untouched";
        EXPECT_EQ(httpRequest(params(server.url("/page?x=1"), method, "x"), &headers), "") << method;
        // The headers out-parameter is cleared even when nothing is sent.
        EXPECT_EQ(headers, "") << method;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, ErrorStatusesStillGiveTheirBodyAndRedirectsAreFollowed)
{
    server.route("/missing", {TestHttpServer::status(404, "Not Found", {}, "no such page")});
    // A relative Location is resolved against the same server and followed.
    server.route("/old", {TestHttpServer::status(302, "Found", "Location: /new\r\n")});
    server.route("/new", {TestHttpServer::ok("moved here", "X-Final: 1\r\n")});

    std::string headers;
    EXPECT_EQ(httpRequest(params(server.url("/missing")), &headers), "no such page");
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 404 Not Found\r\n"));

    EXPECT_EQ(httpRequest(params(server.url("/old")), &headers), "moved here");
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
    // After a redirect the headers are those of the last response only.
    EXPECT_EQ(headers.find("Location"), std::string::npos) << "only the final response's headers";
}

TEST_F(HttpClient, LongHeadersAreKeptWhole)
{
    // A 3000-character value checks that the response head comes back whole, not cut short.
    const std::string longValue(3000, 'v');
    server.route("/long", {TestHttpServer::ok("body", "X-Long: " + longValue + "\r\n")});
    std::string headers;
    EXPECT_EQ(httpRequest(params(server.url("/long")), &headers), "body");
    EXPECT_NE(headers.find("X-Long: " + longValue + "\r\n"), std::string::npos);
}

TEST_F(HttpClient, CookiesAreStoredForTheHostAndSentBack)
{
    // Two Set-Cookie lines in different letter case are both stored; their attributes, such as
    // path, are not sent back.
    server.route("/login", {TestHttpServer::ok("in", "Set-Cookie: pixavoSession=b; path=/\r\n"
                                                     "set-cookie: pixavoLang=zh\r\n")});
    server.route("/next", {TestHttpServer::ok("next")});
    httpRequest(params(server.url("/login")));
    EXPECT_EQ(httpRequest(params(server.url("/next"))), "next");
    const auto next = server.requestsFor("/next");
    ASSERT_EQ(next.size(), 1u);
    const auto cookies = next[0].header("Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_NE(cookies[0].find("pixavoSession=b"), std::string::npos) << cookies[0];
    EXPECT_NE(cookies[0].find("pixavoLang=zh"), std::string::npos) << cookies[0];
    EXPECT_EQ(cookies[0].find("path"), std::string::npos) << "attributes are not sent back";

    // Another host name gets none of them, although it reaches the same server.
    const std::string otherHost = "http://localhost:" + std::to_string(server.port()) + "/next";
    if (httpRequest(params(otherHost)) == "next") {
        const auto again = server.requestsFor("/next");
        ASSERT_EQ(again.size(), 2u);
        for (const std::string& line : again[1].header("Cookie"))
            EXPECT_EQ(line.find("pixavoSession"), std::string::npos) << line;
    }
}

TEST_F(HttpClient, AServerThatNeverAnswersGivesTheEmptyBodyAfterTheTimeOut)
{
    // The connection stays open with no answer, so only the time-out can end the call.
    server.route("/slow", {TestHttpServer::silence()});
    auto p = params(server.url("/slow"));
    p.requestTimeoutSeconds = 1;
    std::string headers = "untouched";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(httpRequest(p, &headers), "");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(headers, "");
    // The lower bound proves the full second was waited; the upper bound leaves slack for a slow
    // machine.
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 4s);
    EXPECT_EQ(server.requestsFor("/slow").size(), 1u);
    // Zero running workers means the request's worker ended before httpRequest returned.
    EXPECT_EQ(update::runningHttpWorkers(), 0) << "the worker must be gone once the call returns";
}

TEST_F(HttpClient, ATimeOutOfZeroMeansSixtySeconds)
{
    // An answer after 1.5 s arrives well within 60 s; a zero taken literally would lose it.
    TestHttpServer::Reply late = TestHttpServer::ok("late");
    late.delay = 1500ms;
    server.route("/late", {late});
    auto p = params(server.url("/late"));
    p.requestTimeoutSeconds = 0;
    EXPECT_EQ(httpRequest(p), "late");
}

TEST_F(HttpClient, ACancelEndsTheWaitEarly)
{
    server.route("/slow", {TestHttpServer::silence()});
    std::atomic<bool> cancel{false};
    auto p = params(server.url("/slow"));
    // A 30 s time-out means only the cancel, raised after 300 ms, can end the call within 5 s.
    p.requestTimeoutSeconds = 30;
    p.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(httpRequest(p), "");
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(update::runningHttpWorkers(), 0);
}

TEST_F(HttpClient, ABodyOverTheLimitFails)
{
    server.route("/big", {TestHttpServer::ok(std::string(100000, 'x'))});
    auto p = params(server.url("/big"));
    // A 1000-byte limit rejects the 100000-byte body; a limit equal to the body size accepts it,
    // so the limit is inclusive.
    p.maxBodyBytes = 1000;
    EXPECT_EQ(httpRequest(p), "");
    p.maxBodyBytes = 100000;
    EXPECT_EQ(httpRequest(p).size(), 100000u);
}

TEST_F(HttpClient, ProxyForwardsAndBlankProxiesMeanDirect)
{
    test::TestProxy proxy;
    // A host name that resolves nowhere: only the proxy can reach the server.
    const std::string viaProxy = "http://pixavo-test.invalid:" + std::to_string(server.port()) + "/page?x=1";
    auto p = params(viaProxy);
    p.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(httpRequest(p), "hello");
    const auto forwarded = proxy.requests();
    ASSERT_EQ(forwarded.size(), 1u);
    // The proxy receives the absolute-form target, and the server still sees the full url as
    // Referer.
    EXPECT_EQ(forwarded[0].target, viaProxy);
    EXPECT_EQ(onlyRequest().header("Referer"), std::vector<std::string>{viaProxy});

    // Each of these proxy strings means a direct connection; the proxy's count staying at 1
    // afterwards shows none went through it.
    for (const char* blank : {"", "   ", "\xE3\x80\x80 "}) {
        auto direct = params(server.url("/page?x=1"));
        direct.proxy = blank;
        EXPECT_EQ(httpRequest(direct), "hello") << '"' << blank << '"';
    }
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(HttpClient, CredentialsAreSentUnlessBlank)
{
    struct Case {
        const char* user;
        const char* password;
        const char* authorization;  // nullptr: none
    };
    // A password that is only spaces is sent as empty after the user; a user that is only spaces
    // or empty sends no Authorization whatever the password.
    const Case cases[] = {
        {"alice", "secret", "Basic YWxpY2U6c2VjcmV0"},
        {"alice", "  ", "Basic YWxpY2U6"},
        {"  ", "secret", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        TestHttpServer local;
        auto p = params(local.url("/"));
        p.user = c.user;
        p.password = c.password;
        httpRequest(p);
        const auto requests = local.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Authorization"),
                  c.authorization ? std::vector<std::string>{c.authorization} : std::vector<std::string>{})
            << '"' << c.user << "\" \"" << c.password << '"';
    }
}

TEST_F(HttpClient, UnreachableServerGivesTheEmptyBody)
{
    int port;
    {
        // The server is destroyed at once, so nothing listens on its port and the connection
        // fails.
        TestHttpServer closed;
        port = closed.port();
    }
    std::string headers = "untouched";
    EXPECT_EQ(httpRequest(params("http://127.0.0.1:" + std::to_string(port) + "/"), &headers), "");
    EXPECT_EQ(headers, "");
}

TEST_F(HttpClient, TheGuiThreadProcessesEventsWhileItWaits)
{
    TestHttpServer::Reply late = TestHttpServer::ok("late");
    late.delay = 400ms;
    server.route("/late", {late});

    std::atomic<int> calls{0};
    const std::thread::id here = std::this_thread::get_id();
    std::atomic<bool> wrongThread{false};
    // Counts calls and records whether any came from a thread other than the test's own.
    update::setProcessPendingEvents([&] {
        ++calls;
        if (std::this_thread::get_id() != here) wrongThread = true;
    });
    // Called on the test's thread, which the client treats here as the GUI thread, so it processes
    // events while waiting for the 400 ms reply.
    EXPECT_EQ(httpRequest(params(server.url("/late"))), "late");
    const int onGuiThread = calls;

    std::thread other([&] { EXPECT_EQ(httpRequest(params(server.url("/late"))), "late"); });
    other.join();
    // Reset so later tests never call this lambda after its captured locals are gone.
    update::setProcessPendingEvents({});

    // A 400 ms wait at about 10 ms steps gives roughly 40 calls; 10 leaves margin for a loaded
    // machine.
    EXPECT_GE(onGuiThread, 10) << "about every 10 ms during a 400 ms wait";
    EXPECT_EQ(calls, onGuiThread) << "other threads just wait";
    EXPECT_FALSE(wrongThread);
}

TEST(HttpExchange, TheWorkerRefusesABlockWithoutItsMarker)
{
    // The worker takes a block only if its first value is the marker; a foreign block is left as
    // written.
    update::HttpExchange exchange;
    const std::vector<std::string> foreign = {"quillon", "http://127.0.0.1:1/", "", "", "", "", "", ""};
    exchange.write(foreign);
    EXPECT_FALSE(update::httpWorker(exchange, 1000));
    EXPECT_EQ(exchange.read(8), foreign) << "left untouched";

    exchange.write({});
    EXPECT_FALSE(update::httpWorker(exchange, 1000));
    // Reading more values than were written yields empty strings.
    EXPECT_EQ(exchange.read(3), (std::vector<std::string>{"", "", ""})) << "an empty exchange reads as empty values";
}

TEST(HttpExchange, TheWorkerReplacesTheRequestBlockByTheResultBlock)
{
    TestHttpServer server;
    server.route("/x", {TestHttpServer::ok("result")});
    update::HttpExchange exchange;
    // The result block replaces the request: the marker with "_OK" appended, the response head,
    // the body, then an empty fourth value.
    exchange.write({"Quillon", server.url("/x"), "", "", "", "", "", ""});
    EXPECT_TRUE(update::httpWorker(exchange, 5000));
    const auto result = exchange.read(4);
    EXPECT_EQ(result[0], "Quillon_OK");
    EXPECT_TRUE(result[1].starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(result[2], "result");
    EXPECT_EQ(result[3], "");

    // A method it does not know consumes the request and leaves nothing behind.
    exchange.write({"Quillon", server.url("/x"), "put", "", "", "", "", ""});
    // An unknown method returns false and still consumes the block, leaving an empty first value;
    // the server's count stays at 1, so nothing was sent.
    EXPECT_FALSE(update::httpWorker(exchange, 5000));
    EXPECT_EQ(exchange.read(1), std::vector<std::string>{""});
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpExchange, ASendFailureStillWritesTheResultBlock)
{
    int port;
    {
        TestHttpServer closed;
        port = closed.port();
    }
    update::HttpExchange exchange;
    exchange.write({"Quillon", "http://127.0.0.1:" + std::to_string(port) + "/", "", "", "", "", "", ""});
    // A failed connection still returns true and writes the result block, with empty head and
    // body.
    EXPECT_TRUE(update::httpWorker(exchange, 5000));
    EXPECT_EQ(exchange.read(3), (std::vector<std::string>{"Quillon_OK", "", ""}));
}
