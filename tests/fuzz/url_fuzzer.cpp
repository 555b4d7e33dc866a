// The URL helpers of the HTTP client, on any text: no fault, and results that hold together
// (the host has no "/" and no upper-case letter, the path starts with "/", the port is bounded).
#include "tests/fuzz/fuzz_check.h"
#include "update/http_client.h"

#include <string>

using namespace pixavo::update;

using pixavo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const std::string host = hostOfUrl(url, false);
    const std::string hostAndPort = hostOfUrl(url, true);
    const std::string path = pathOfUrl(url);
    const int port = portOfUrl(url);
    isHttpsUrl(url);

    check(host.find('/') == std::string::npos && host.find(':') == std::string::npos);
    check(hostAndPort.find('/') == std::string::npos && hostAndPort.starts_with(host));
    for (char c : hostAndPort) check(!(c >= 'A' && c <= 'Z'));
    check(!path.empty() && path.front() == '/' && path.size() <= url.size() + 1);
    check(port >= 0 && port <= 1000000);
    return 0;
}
