// pixavo-update-info: the vendor's tool for publishing an update.
//
//   pixavo-update-info keygen KEYFILE
//       makes a signing key pair: KEYFILE (the private key, PEM, readable by its owner only) and
//       KEYFILE.pub (the public key, 64 hexadecimal digits, for the build option
//       PIXAVO_UPDATE_PUBLIC_KEY). Existing files are never overwritten.
//   pixavo-update-info --sign KEYFILE VERSION FILE URL WHATSNEW
//       prints the information file announcing the program FILE as VERSION (an integer with three
//       implied decimals: 1001 is 1.001), with its size and its signature made with KEYFILE.
//   pixavo-update-info VERSION SIZE URL WHATSNEW
//       prints an information file without a signature (SIZE 0: not checked). Programs that check
//       signatures announce such an update but never install it.
//
// URL is the new program's download address and WHATSNEW the text shown before the update (may
// be empty). Texts are taken as UTF-8 and written as GBK. The output has no line break at the
// end, as the program requires.

#include "update/gbk_text.h"
#include "update/update_info.h"
#include "update/update_signature.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixavo::update;

namespace {

constexpr char kUsage[] = "usage: pixavo-update-info keygen KEYFILE\n"
                          "       pixavo-update-info --sign KEYFILE VERSION FILE URL WHATSNEW\n"
                          "       pixavo-update-info VERSION SIZE URL WHATSNEW\n";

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

int fail(const std::string& message)
{
    std::fprintf(stderr, "pixavo-update-info: %s\n", message.c_str());
    return 1;
}

std::optional<std::string> readWholeFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Creates `path` with `mode`, refusing to replace anything that exists.
bool writeNewFile(const std::string& path, std::string_view bytes, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) bytes.remove_prefix(std::size_t(n));
    }
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

int keygen(const std::string& keyFile)
{
    const std::string publicFile = keyFile + ".pub";
    if (::access(keyFile.c_str(), F_OK) == 0 || ::access(publicFile.c_str(), F_OK) == 0)
        return fail(keyFile + " or " + publicFile + " exists already; nothing was written");
    const std::optional<SigningKey> key = generateSigningKey();
    if (!key) return fail("cannot make a key pair");
    if (!writeNewFile(keyFile, key->privatePem, 0600)) return fail("cannot write " + keyFile + ": " + std::strerror(errno));
    if (!writeNewFile(publicFile, key->publicHex + "\n", 0644)) {
        ::unlink(keyFile.c_str());
        return fail("cannot write " + publicFile);
    }
    return 0;
}

// Prints the envelope of `info`, or says why it cannot be made.
int publish(const UpdateInfo& info)
{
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

// VERSION, URL and WHATSNEW into `info`; a message when one is unusable.
std::optional<std::string> readCommon(UpdateInfo& info, const char* version, const char* url, const char* whatsNew)
{
    const auto number = decimal(version, std::numeric_limits<int>::max());
    if (!number || *number == 0) return "VERSION must be a positive whole number, such as 1001 for 1.001";
    const auto gbkUrl = utf8ToGbk(url);
    const auto gbkWhatsNew = utf8ToGbk(whatsNew);
    if (!gbkUrl || !gbkWhatsNew) return "URL and WHATSNEW must be UTF-8 texts that GBK can express";
    info.newVersion = int(*number);
    info.downloadUrl = *gbkUrl;
    info.whatsNewText = *gbkWhatsNew;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    UpdateInfo info;
    if (command == "keygen" && argc == 3) return keygen(argv[2]);
    if (command == "--sign" && argc == 7) {
        if (const auto message = readCommon(info, argv[3], argv[5], argv[6])) return fail(*message);
        const std::optional<std::string> key = readWholeFile(argv[2]);
        if (!key) return fail(std::string("cannot read the key file ") + argv[2]);
        const std::optional<std::string> program = readWholeFile(argv[4]);
        if (!program) return fail(std::string("cannot read ") + argv[4]);
        if (program->empty()) return fail("FILE is empty");
        const std::optional<std::string> signature = signUpdate(*key, info.newVersion, *program);
        if (!signature) return fail(std::string(argv[2]) + " is not an Ed25519 private key (PEM, no passphrase)");
        info.newSize = std::int64_t(program->size());
        info.signature = *signature;
        return publish(info);
    }
    if (argc == 5 && command != "keygen" && command != "--sign") {
        if (const auto message = readCommon(info, argv[1], argv[3], argv[4])) return fail(*message);
        const auto size = decimal(argv[2], std::numeric_limits<std::int64_t>::max());
        if (!size) return fail("SIZE must be a whole number of bytes (0: not checked)");
        info.newSize = *size;
        return publish(info);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
