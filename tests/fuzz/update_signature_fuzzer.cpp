// The signature check of updates: any information file against any program, and the property
// that a signature holds for exactly the program and version it was made for.
//
// The first byte chooses the part. Even: the rest is a plain information text, then a zero byte,
// then the program; its signature field is checked against the program with a fixed public key.
// Odd: the next four bytes are a version and the rest is a program, signed with a key made at
// start; the signature must check out, and no longer after one change to the program, the
// version or the signature.
#include "tests/fuzz/fuzz_check.h"
#include "update/update_info.h"
#include "update/update_signature.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

using namespace pixavo::update;

using pixavo::fuzz::check;

namespace {

struct Key {
    std::string privatePem;
    std::string publicKey;
};

const Key& key()
{
    static const Key made = [] {
        const auto pair = generateSigningKey();
        check(pair.has_value());
        return Key{pair->privatePem, fromHex(pair->publicHex).value()};
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (data[0] % 2 == 0) {
        const std::size_t zero = std::min(input.find('\0'), input.size());
        const UpdateInfo info = readUpdateInfo(input.substr(0, zero));
        const std::string_view program = input.substr(std::min(zero + 1, input.size()));
        const SignatureCheck form = checkSignatureForm(info.signature);
        const SignatureCheck result = checkUpdateSignature(info.signature, info.newVersion, program, key().publicKey);
        // The form decides first; a well-formed signature is then valid or wrong, never more.
        check(form == SignatureCheck::Valid ? (result == SignatureCheck::Wrong || result == SignatureCheck::Valid)
                                            : result == form);
        check(checkUpdateSignature(info.signature, info.newVersion, program, {}) ==
              (form == SignatureCheck::Valid ? SignatureCheck::NoKey : form));
        return 0;
    }

    if (input.size() < 4) return 0;
    const int version = int(std::uint32_t(std::uint8_t(input[0])) << 24 | std::uint32_t(std::uint8_t(input[1])) << 16 |
                            std::uint32_t(std::uint8_t(input[2])) << 8 | std::uint32_t(std::uint8_t(input[3])));
    const std::string program(input.substr(4));
    const std::optional<std::string> signature = signUpdate(key().privatePem, version, program);
    check(signature && signature->size() == 2 * kSignatureBytes);
    check(checkUpdateSignature(*signature, version, program, key().publicKey) == SignatureCheck::Valid);
    check(checkUpdateSignature(*signature, version == INT32_MAX ? 0 : version + 1, program, key().publicKey) ==
          SignatureCheck::Wrong);
    if (!program.empty()) {
        std::string changed = program;
        changed[std::uint8_t(input[3]) % changed.size()] ^= char(1 << (std::uint8_t(input[2]) % 8));
        check(checkUpdateSignature(*signature, version, changed, key().publicKey) == SignatureCheck::Wrong);
    }
    std::string other = *signature;
    char& digit = other[std::uint8_t(input[1]) % other.size()];
    digit = digit == '0' ? '1' : '0';
    check(checkUpdateSignature(other, version, program, key().publicKey) == SignatureCheck::Wrong);
    return 0;
}
