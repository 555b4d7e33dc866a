#include "update/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <utility>

namespace pixavo::update {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr char kDefaultAccept[] =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
constexpr int kDefaultTimeoutSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;
// How long a caller that gave up still waits for its worker to wind down before leaving it
// detached; libcurl notices the give-up within about a second.
constexpr auto kWindDownWait = 3s;
constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

std::atomic<int> runningWorkers{0};

// libcurl's process-wide state and the cookie store, made once and never destroyed: a worker left
// detached may still use them while the process ends.
struct CurlGlobals {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<CurlGlobals*>(user)->locks[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* user) { static_cast<CurlGlobals*>(user)->locks[data].unlock(); }

CurlGlobals& curlGlobals()
{
    static CurlGlobals* globals = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* g = new CurlGlobals;
        g->share = curl_share_init();
        if (g->share) {
            curl_share_setopt(g->share, CURLSHOPT_LOCKFUNC, lockShared);
            curl_share_setopt(g->share, CURLSHOPT_UNLOCKFUNC, unlockShared);
            curl_share_setopt(g->share, CURLSHOPT_USERDATA, g);
            curl_share_setopt(g->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        }
        return g;
    }();
    return *globals;
}

struct EventPump {
    std::mutex mutex;
    std::function<void()> process;
    std::thread::id guiThread;
};

EventPump& eventPump()
{
    static auto* pump = new EventPump;
    return *pump;
}

// The pending-events operation when the calling thread is the GUI thread, else nothing.
std::function<void()> pendingEventsHere()
{
    EventPump& pump = eventPump();
    const std::lock_guard lock(pump.mutex);
    return pump.guiThread == std::this_thread::get_id() ? pump.process : std::function<void()>();
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// Texts here are UTF-8, where no byte of a multi-byte character is ASCII, so a byte-wise search
// that folds ASCII letters is safe.
std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from = 0)
{
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && lowerAscii(text[i + j]) == lowerAscii(needle[j])) ++j;
        if (j == needle.size()) return i;
    }
    return std::string_view::npos;
}

bool containsNoCase(std::string_view text, std::string_view needle)
{
    return findNoCase(text, needle) != std::string_view::npos;
}

// The text without ASCII and full-width spaces at either end.
std::string_view trimSpaces(std::string_view text)
{
    for (;;) {
        if (text.starts_with(' ')) text.remove_prefix(1);
        else if (text.starts_with(kFullWidthSpace)) text.remove_prefix(kFullWidthSpace.size());
        else if (text.ends_with(' ')) text.remove_suffix(1);
        else if (text.ends_with(kFullWidthSpace)) text.remove_suffix(kFullWidthSpace.size());
        else return text;
    }
}

bool isBlank(std::string_view text) { return trimSpaces(text).empty(); }

struct SchemeStart {
    std::size_t hostStart;
    bool https;
};

SchemeStart schemeStart(std::string_view url)
{
    const std::size_t http = url.find("http://");
    const std::size_t https = url.find("https://");
    if (https != std::string_view::npos && (http == std::string_view::npos || https < http)) return {https + 8, true};
    if (http != std::string_view::npos) return {http + 7, false};
    return {0, false};
}

struct Transfer {
    HttpExchange* exchange = nullptr;
    std::size_t maxBodyBytes = 0;
    std::string headers;
    std::string body;
    bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n > t->maxBodyBytes - t->body.size()) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A status line starts the headers of a new response (after a redirect or a 100 Continue):
    // only the final response's are kept.
    if (line.starts_with("HTTP/")) t->headers.clear();
    if (line.size() > kMaxHeaderBytes - t->headers.size()) {
        t->tooLarge = true;
        return 0;
    }
    t->headers.append(line);
    return line.size();
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->exchange->abandoned() ? 1 : 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The header block as curl wants it: one entry per non-empty line, without its line break.
bool appendHeaderLines(std::unique_ptr<curl_slist, SlistDeleter>& list, std::string_view block)
{
    while (!block.empty()) {
        const std::size_t lf = block.find('\n');
        std::string_view line = block.substr(0, lf);
        block = lf == std::string_view::npos ? std::string_view() : block.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        curl_slist* grown = curl_slist_append(list.get(), std::string(line).c_str());
        if (!grown) return false;
        list.release();
        list.reset(grown);
    }
    return true;
}

}  // namespace

void HttpExchange::write(std::vector<std::string> values)
{
    const std::lock_guard lock(mutex_);
    values_ = std::move(values);
}

std::vector<std::string> HttpExchange::read(std::size_t count) const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out(count);
    for (std::size_t i = 0; i < count && i < values_.size(); ++i) out[i] = values_[i];
    return out;
}

std::optional<std::vector<std::string>> HttpExchange::takeIfMarked(std::string_view marker)
{
    const std::lock_guard lock(mutex_);
    if (values_.empty() || values_.front() != marker) return std::nullopt;
    return std::exchange(values_, {});
}

std::string hostOfUrl(std::string_view url, bool keepPort)
{
    const std::size_t start = schemeStart(url).hostStart;
    const std::size_t slash = url.find('/', start);
    std::string host(url.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (!keepPort) host = host.substr(0, host.find(':'));
    for (char& c : host) c = lowerAscii(c);
    return host;
}

std::string pathOfUrl(std::string_view url)
{
    // The "/" is looked for from where the host starts: a host that also occurs earlier in the
    // text (a host "h" inside "http://") must not cut the path short.
    const std::size_t slash = url.find('/', schemeStart(url).hostStart);
    return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

int portOfUrl(std::string_view url)
{
    const std::string host = hostOfUrl(url, true);
    const std::size_t colon = host.find(':');
    if (colon == std::string::npos) return isHttpsUrl(url) ? 443 : 80;
    long port = 0;
    for (std::size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i)
        port = std::min(port * 10 + (host[i] - '0'), 1000000L);
    return int(port);
}

bool isHttpsUrl(std::string_view url) { return schemeStart(url).https; }

bool httpWorker(HttpExchange& exchange, long timeoutMs, std::size_t maxBodyBytes)
{
    std::optional<std::vector<std::string>> block = exchange.takeIfMarked(kRequestMarker);
    if (!block) return false;
    block->resize(8);
    const std::string& url = (*block)[1];
    const std::string& method = (*block)[2];
    const std::string& proxy = (*block)[3];
    const std::string& user = (*block)[4];
    const std::string& password = (*block)[5];
    std::string headers = (*block)[6];
    const std::string& body = (*block)[7];

    CurlGlobals& globals = curlGlobals();
    const std::unique_ptr<CURL, EasyDeleter> owned(curl_easy_init());
    CURL* curl = owned.get();
    if (!curl) return false;

    if (!containsNoCase(headers, "Accept: ")) headers += kDefaultAccept;
    if (!containsNoCase(headers, "Referer: ")) headers += "Referer: " + url + "\r\n";
    if (!containsNoCase(headers, "Accept-Language: ")) headers += "Accept-Language: zh-cn\r\n";

    const std::string verb = upperAscii(method);
    const bool get = method.empty() || verb == "GET";
    const bool post = verb == "POST";
    if (!get && !post) return false;
    if (post && !body.empty() && !containsNoCase(headers, "Content-Type: "))
        headers += "Content-Type: application/x-www-form-urlencoded\r\n";
    // libcurl sends the Content-Length of a POST itself (the same line the rule asks for).

    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    if (!appendHeaderLines(headerList, headers)) return false;
    // No "Expect: 100-continue" and, for a POST without one of the caller's, no Content-Type of
    // libcurl's own: the request carries exactly the lines above.
    if (!appendHeaderLines(headerList, "Expect:")) return false;
    if (post && !containsNoCase(headers, "Content-Type: ") && !appendHeaderLines(headerList, "Content-Type:"))
        return false;

    const bool https = isHttpsUrl(url);
    const std::string target = std::string(https ? "https://" : "http://") + hostOfUrl(url, false) + ":" +
                               std::to_string(portOfUrl(url)) + pathOfUrl(url);
    Transfer transfer;
    transfer.exchange = &exchange;
    transfer.maxBodyBytes = maxBodyBytes;

    bool ok = curl_easy_setopt(curl, CURLOPT_URL, target.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    // The shared store, with the cookie engine switched on (an empty file name loads nothing).
    if (globals.share) ok = ok && curl_easy_setopt(curl, CURLOPT_SHARE, globals.share) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "") == CURLE_OK;

    // An explicit proxy, or explicitly none: proxy settings of the environment never apply.
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROXY, "") == CURLE_OK;
    const std::string proxyAddress(trimSpaces(proxy));
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROXY, proxyAddress.c_str()) == CURLE_OK;
    if (!proxyAddress.empty()) ok = ok && curl_easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP)) == CURLE_OK;

    if (!isBlank(user)) {
        ok = ok && curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str()) == CURLE_OK;
        if (!isBlank(password)) ok = ok && curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str()) == CURLE_OK;
    }

    if (post) {
        ok = ok && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK;
        ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    } else {
        ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    // The verb goes to the server as the caller wrote it ("post" stays "post").
    if (!method.empty() && method != (post ? "POST" : "GET"))
        ok = ok && curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
    if (!ok) return false;

    const CURLcode result = curl_easy_perform(curl);
    if (transfer.tooLarge || result == CURLE_ABORTED_BY_CALLBACK || result == CURLE_OPERATION_TIMEDOUT) return false;
    // Where the body came from after redirects: the update judges the channel by it.
    const char* effective = nullptr;
    std::string finalUrl = url;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) finalUrl = effective;
    exchange.write({std::string(kResultMarker), std::move(transfer.headers), std::move(transfer.body),
                    std::move(finalUrl)});
    return true;
}

std::string httpRequest(const HttpRequestParams& request, std::string* responseHeaders, std::string* finalUrl)
{
    if (responseHeaders) responseHeaders->clear();
    if (finalUrl) finalUrl->clear();
    if (request.cancel && request.cancel->load()) return {};

    struct Shared {
        HttpExchange exchange;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // Owned jointly with the worker, which may outlive this call when it does not wind down.
    const auto shared = std::make_shared<Shared>();
    shared->exchange.write({std::string(kRequestMarker), request.url, request.method, request.proxy, request.user,
                            request.password, request.headers, request.body});

    const int seconds = request.requestTimeoutSeconds > 0 ? request.requestTimeoutSeconds : kDefaultTimeoutSeconds;
    const long timeoutMs = long(seconds) * 1000;
    const std::size_t maxBodyBytes = request.maxBodyBytes;
    const std::function<void()> processPendingEvents = pendingEventsHere();

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    std::thread worker;
    ++runningWorkers;
    try {
        worker = std::thread([shared, timeoutMs, maxBodyBytes] {
            try {
                httpWorker(shared->exchange, timeoutMs, maxBodyBytes);
            } catch (...) {
                // A worker that fails for lack of memory leaves no result block: an empty body.
            }
            --runningWorkers;
            const std::lock_guard lock(shared->mutex);
            shared->finished = true;
            shared->done.notify_all();
        });
    } catch (const std::system_error&) {
        --runningWorkers;
        return {};
    }

    // Waits until the worker ends or `until`, processing window events meanwhile on the GUI
    // thread and watching the caller's cancel flag. Returns whether the worker ended.
    const auto waitForWorker = [&](Clock::time_point until, bool watchCancel) {
        std::unique_lock lock(shared->mutex);
        while (!shared->finished) {
            const Clock::time_point now = Clock::now();
            if (now >= until || (watchCancel && request.cancel && request.cancel->load())) return false;
            Clock::time_point next = until;
            if (processPendingEvents) next = std::min(until, now + 10ms);
            else if (watchCancel && request.cancel) next = std::min(until, now + 50ms);
            shared->done.wait_until(lock, next, [&] { return shared->finished; });
            if (processPendingEvents && !shared->finished) {
                lock.unlock();
                processPendingEvents();
                lock.lock();
            }
        }
        return true;
    };

    const bool completed = waitForWorker(deadline, true);
    if (!completed) {
        shared->exchange.abandon();
        waitForWorker(Clock::now() + kWindDownWait, false);
    }
    bool finished;
    {
        const std::lock_guard lock(shared->mutex);
        finished = shared->finished;
    }
    if (finished) worker.join();
    else worker.detach();

    if (!completed) return {};
    std::vector<std::string> result = shared->exchange.read(4);
    if (result[0] != kResultMarker) return {};
    if (responseHeaders) *responseHeaders = std::move(result[1]);
    if (finalUrl) *finalUrl = std::move(result[3]);
    return std::move(result[2]);
}

void setProcessPendingEvents(std::function<void()> processPendingEvents)
{
    EventPump& pump = eventPump();
    const std::lock_guard lock(pump.mutex);
    pump.guiThread = processPendingEvents ? std::this_thread::get_id() : std::thread::id();
    pump.process = std::move(processPendingEvents);
}

int runningHttpWorkers() { return runningWorkers.load(); }

}  // namespace pixavo::update
