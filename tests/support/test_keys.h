#pragma once
// The key pairs the update tests sign with (tests/update/keys; for tests only, never built into
// a program), and updates signed with them.

#include "tests/support/test_support.h"
#include "update/update_info.h"
#include "update/update_signature.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace pixavo::test {

inline std::string keyFile(const std::string& name)
{
    std::ifstream in(sourcePath("tests/update/keys/" + name), std::ios::binary);
    if (!in) throw std::runtime_error("no test key " + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Private keys (PEM): "test_key" is the one the tests' programs trust, "other_key" a stranger's.
inline std::string privateKey(const std::string& name = "test_key") { return keyFile(name); }

// The raw 32 bytes of a public key.
inline std::string publicKey(const std::string& name = "test_key")
{
    std::string hex = keyFile(name + ".pub");
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return update::fromHex(hex).value();
}

// An update announcing `program` as `version`, with its size and a signature made with `key`
// for `signedVersion` (the announced version when 0).
inline update::UpdateInfo signedUpdate(int version, const std::string& program, const std::string& url,
                                       const std::string& whatsNew = {}, const std::string& key = privateKey(),
                                       int signedVersion = 0)
{
    update::UpdateInfo info{version, std::int64_t(program.size()), url, whatsNew};
    info.signature = update::signUpdate(key, signedVersion ? signedVersion : version, program).value();
    return info;
}

}  // namespace pixavo::test
