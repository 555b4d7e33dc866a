// pixavo-update-info VERSION SIZE URL WHATSNEW
//
// Prints the update information file announcing a version (an integer with three implied
// decimals: 1001 is 1.001), the exact size in bytes of the new program (0: not checked), its
// download address and the text shown before the update (may be empty). Texts are taken as UTF-8
// and written as GBK. The output has no line break at the end, as the program requires.

#include "update/gbk_text.h"
#include "update/update_info.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

using namespace pixavo::update;

namespace {

std::optional<std::int64_t> decimal(std::string_view text, std::int64_t max)
{
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

int fail(const char* message)
{
    std::fprintf(stderr, "pixavo-update-info: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: pixavo-update-info VERSION SIZE URL WHATSNEW\n", stderr);
        return 2;
    }
    const auto version = decimal(argv[1], std::numeric_limits<int>::max());
    if (!version || *version == 0) return fail("VERSION must be a positive whole number, such as 1001 for 1.001");
    const auto size = decimal(argv[2], std::numeric_limits<std::int64_t>::max());
    if (!size) return fail("SIZE must be a whole number of bytes (0: not checked)");
    const auto url = utf8ToGbk(argv[3]);
    const auto whatsNew = utf8ToGbk(argv[4]);
    if (!url || !whatsNew) return fail("URL and WHATSNEW must be UTF-8 texts that GBK can express");

    UpdateInfo info;
    info.newVersion = int(*version);
    info.newSize = *size;
    info.downloadUrl = *url;
    info.whatsNewText = *whatsNew;
    if (info.downloadUrl.size() < 7) return fail("URL is too short to be used");
    const std::string plain = formatUpdateInfo(info);
    if (readUpdateInfo(plain) != info)
        return fail("URL and WHATSNEW must not hold the update tags nor begin or end with blanks");

    std::random_device random;
    std::array<std::uint8_t, 4> pad{};
    for (auto& byte : pad) byte = std::uint8_t(random());
    const std::string file = encodeUpdateInfo(plain, kUpdateInfoKey, pad);
    if (std::fwrite(file.data(), 1, file.size(), stdout) != file.size() || std::fflush(stdout) != 0)
        return fail("cannot write the output");
    return 0;
}
