#pragma once
// A small blocking HTTP client over libcurl. One call performs one GET or POST on a worker thread
// of its own while the calling thread waits; on the GUI thread the wait keeps processing window
// events (see setProcessPendingEvents). Every failure gives the empty body; nothing is printed.
//
// Request texts: user agent "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", HTTP/1.1, and
// these default lines, each added only when the caller's header block holds no line of that name
// (searched anywhere in the block, letter case ignored): "Accept: image/gif, image/x-xbitmap,
// image/jpeg, image/pjpeg, application/x-shockwave-flash, application/vnd.ms-excel,
// application/vnd.ms-powerpoint, application/msword, */*", "Referer: " + the url,
// "Accept-Language: zh-cn", and for a POST with a body "Content-Type:
// application/x-www-form-urlencoded" and its Content-Length. Redirects are followed (at most 10;
// from an https address only to https addresses); certificates are verified.
//
// Cookies: every Set-Cookie line of a response is kept in one store for the whole process, for
// the host that sent it (the name before the first "=", the value with its attributes, as
// browsers read them), and sent back with later requests to that host.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixavo::update {

// Bodies larger than this fail (the empty body), so a hostile server cannot exhaust memory.
inline constexpr std::size_t kMaxHttpBodyBytes = std::size_t{256} << 20;

struct HttpRequestParams {
    std::string url;       // "http://" or "https://", host, optional ":" and port, path and query
    std::string method;    // "GET" or "POST" in any letter case, sent as given; empty = GET.
                           // Any other method fails without sending anything.
    std::string proxy;     // HTTP proxy "host:port"; empty or blank = direct connection (also
                           // when the environment names a proxy)
    std::string user;      // server user name; empty or blank = none
    std::string password;  // server password; empty or blank = none
    std::string headers;   // extra request header lines, each ending in "\r\n"
    std::string body;      // POST body (form-encoded text)
    int requestTimeoutSeconds = 0;  // for the whole request; 0 means 60
    // When it becomes true the request is given up within about a second (empty body).
    const std::atomic<bool>* cancel = nullptr;
    std::size_t maxBodyBytes = kMaxHttpBodyBytes;
};
// "Blank" above: only ASCII spaces and full-width spaces (U+3000).

// Performs the request and returns the response body: the final response's, after redirects,
// whatever its status; empty on any failure, after the time-out and after a cancel. When
// `responseHeaders` is given it receives the raw header text of that response (status line
// first, CRLF lines, an empty line last), or the empty text when there is none. When `finalUrl`
// is given it receives the address the body came from after redirects (as libcurl writes it:
// scheme, host, port when not the default, path), or the empty text when there is no body.
std::string httpRequest(const HttpRequestParams& request, std::string* responseHeaders = nullptr,
                        std::string* finalUrl = nullptr);

// Installs the operation that processes the pending window events, and makes the calling thread
// the GUI thread: httpRequest called on that thread runs it every few milliseconds while it
// waits. Called once by the application at start-up; an empty function removes it. Without it,
// and on every other thread, httpRequest just waits.
void setProcessPendingEvents(std::function<void()> processPendingEvents);

// How many request workers are running right now in this process.
int runningHttpWorkers();

// Values handed between httpRequest and its worker, read and written in order. Contents over a
// request: the request block (kRequestMarker, url, method, proxy, user, password, headers, body),
// then nothing once the worker has taken it, then the result block (kResultMarker, the raw header
// text, the body, the address after redirects) when the exchange completed. Every member is thread-safe.
class HttpExchange {
public:
    // Replaces the whole contents.
    void write(std::vector<std::string> values);
    // The first `count` values; values beyond the contents read as empty texts.
    std::vector<std::string> read(std::size_t count) const;
    // When the first value is exactly `marker`, removes and returns the whole contents; otherwise
    // leaves them untouched and returns nothing.
    std::optional<std::vector<std::string>> takeIfMarked(std::string_view marker);
    // Set by the waiting side when it gives up; the worker then stops its transfer.
    void abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> values_;
    std::atomic<bool> abandoned_{false};
};

inline constexpr std::string_view kRequestMarker = "Quillon";
inline constexpr std::string_view kResultMarker = "Quillon_OK";

// The worker's body: takes the request block, performs it within `timeoutMs` and writes the
// result block. Returns false without a result block when the block is not marked with
// kRequestMarker (the exchange is then left as it was), for a method other than GET or POST, when
// the transfer cannot be set up, is given up or the body is too large. A failed send or read
// still writes the result block, with what arrived (usually nothing).
bool httpWorker(HttpExchange& exchange, long timeoutMs, std::size_t maxBodyBytes = kMaxHttpBodyBytes);

// The host of a url: after the first "http://" or "https://" (exact letter case, anywhere),
// else from the first character, up to the next "/"; without keepPort cut at its first ":";
// ASCII letters lower-cased. "HTTP://SRV/x" gives "http".
std::string hostOfUrl(std::string_view url, bool keepPort);
// From the first "/" at or after the start of the host to the end, query included; "/" when
// there is none.
std::string pathOfUrl(std::string_view url);
// The number after the host's first ":" (0 without digits), else 443 for https, 80 otherwise.
int portOfUrl(std::string_view url);
// Whether the request for `url` goes over https: "https://" comes before any "http://".
bool isHttpsUrl(std::string_view url);

}  // namespace pixavo::update
