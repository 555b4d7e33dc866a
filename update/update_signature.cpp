/*
 * Signs and checks update programs with Ed25519 through OpenSSL. signedMessage builds the
 * fixed-format message from the version and a SHA-512 digest of the program. signUpdate signs that
 * message with a PEM private key, and checkUpdateSignature verifies a hexadecimal signature
 * against a raw 32-byte public key. OpenSSL objects are held in unique_ptr aliases whose deleters
 * free them on every return path. Signatures and public keys travel as hexadecimal text through
 * fromHex and toHex, the form generateSigningKey and publicKeyOf also produce.
 */
#include "update/update_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace pixavo::update {

namespace {

// Prefix of every signed message; signer and checker both build the message through signedMessage,
// so changing this text makes every existing signature fail to verify.
constexpr std::string_view kContext = "Pixavo update 1\n";

// The deleters let the unique_ptr aliases below free each OpenSSL object with its matching free
// function when it goes out of scope, including on early returns.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

// OpenSSL's raw-key and digest calls take unsigned bytes; this reinterprets the view's characters
// without copying, so the viewed text must outlive the use of the pointer.
const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Value of one hexadecimal digit, 0 to 15, in either letter case, or -1 for any other character;
// e.g. 'b' gives 11 and 'G' gives -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a PEM private key and keeps it only when it is Ed25519; unparsable text, any other key
// type or input over 1 MiB gives nullptr. The size cap also keeps the int conversion for
// BIO_new_mem_buf in range.
Pkey readPrivateKey(std::string_view pem)
{
    if (pem.size() > std::size_t(1) << 20) return nullptr;
    const Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio) return nullptr;
    // A passphrase-protected key is not asked for: the callback gives no passphrase.
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

// Copies the raw public-key bytes out of key; nothing when OpenSSL fails or reports another
// length, so callers always get exactly kPublicKeyBytes bytes.
std::optional<std::string> rawPublicKey(EVP_PKEY* key)
{
    unsigned char raw[kPublicKeyBytes];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(raw), length);
}

}  // namespace

const char* describe(SignatureCheck check)
{
    switch (check) {
    case SignatureCheck::Valid: return "valid signature";
    case SignatureCheck::Missing: return "no signature";
    case SignatureCheck::Malformed: return "malformed signature";
    case SignatureCheck::NoKey: return "no public key built in";
    case SignatureCheck::Wrong: return "signature does not match the program, its version or the key";
    }
    return "unknown";
}

std::optional<std::string> fromHex(std::string_view hex)
{
    // An odd length is rejected before any digit is read; each pair is then high nibble and low
    // nibble, e.g. "1f" gives 1 × 16 + 15 = 31. An empty input gives an empty string, not nothing.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = char(high * 16 + low);
    }
    return bytes;
}

std::string toHex(std::string_view bytes)
{
    // Upper case only, while fromHex accepts either case. Byte 0xA5 gives 'A' from b >> 4 = 10 and
    // '5' from b & 0x0F = 5.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

std::string signedMessage(int version, std::string_view program)
{
    // The program goes in as its digest: one signature over a fixed-size message, however large
    // the program, and nothing of it copied.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // A failed digest yields an empty string, which signUpdate and checkUpdateSignature both treat
    // as failure; a built message is never empty because it always starts with the context prefix.
    if (EVP_Digest(program.data(), program.size(), digest, &digestLength, EVP_sha512(), nullptr) != 1) return {};
    std::string message(kContext);
    // std::to_string writes a negative version with a leading '-', so negative versions still give
    // distinct messages.
    message += std::to_string(version);
    message += '\n';
    message.append(reinterpret_cast<const char*>(digest), digestLength);
    return message;
}

// Checks only the text's shape: empty gives Missing; any length other than 128 digits or any
// non-hex character gives Malformed. Valid here says nothing about whether the signature matches.
SignatureCheck checkSignatureForm(std::string_view signatureHex)
{
    if (signatureHex.empty()) return SignatureCheck::Missing;
    if (signatureHex.size() != 2 * kSignatureBytes || !fromHex(signatureHex)) return SignatureCheck::Malformed;
    return SignatureCheck::Valid;
}

SignatureCheck checkUpdateSignature(std::string_view signatureHex, int version, std::string_view program,
                                    std::string_view publicKey)
{
    // The form is checked first, so an empty or malformed field is reported as such even when no
    // public key is built in.
    if (const SignatureCheck form = checkSignatureForm(signatureHex); form != SignatureCheck::Valid) return form;
    const std::optional<std::string> signature = fromHex(signatureHex);
    if (!signature) return SignatureCheck::Malformed;
    // The key must be the 32 raw bytes, not hexadecimal text; passing the 64-digit hex form gives
    // NoKey.
    if (publicKey.size() != kPublicKeyBytes) return SignatureCheck::NoKey;
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
    if (!key) return SignatureCheck::NoKey;
    const std::string message = signedMessage(version, program);
    const MdCtx ctx(EVP_MD_CTX_new());
    // Every failure from here on, allocation failures included, is reported as Wrong.
    if (message.empty() || !ctx) return SignatureCheck::Wrong;
    // No digest is passed because Ed25519 hashes internally; OpenSSL then verifies the whole
    // message in one EVP_DigestVerify call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return SignatureCheck::Wrong;
    const int verified = EVP_DigestVerify(ctx.get(), bytesOf(*signature), signature->size(), bytesOf(message),
                                          message.size());
    // Any result other than 1, including negative error codes, counts as a mismatch.
    return verified == 1 ? SignatureCheck::Valid : SignatureCheck::Wrong;
}

// Generates an Ed25519 pair: the private key as unencrypted PEM (no cipher is passed) and the
// public key as 64 upper-case hex digits.
std::optional<SigningKey> generateSigningKey()
{
    const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return std::nullopt;
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    char* data = nullptr;
    // The data pointer points into the BIO's own buffer, so the bytes are copied into the returned
    // string before bio is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || !data) return std::nullopt;
    const std::optional<std::string> publicKey = rawPublicKey(key.get());
    if (!publicKey) return std::nullopt;
    return SigningKey{std::string(data, std::size_t(length)), toHex(*publicKey)};
}

// Shares readPrivateKey with signUpdate, so any key publicKeyOf accepts is one signUpdate can sign
// with.
std::optional<std::string> publicKeyOf(std::string_view privatePem)
{
    const Pkey key = readPrivateKey(privatePem);
    if (!key) return std::nullopt;
    const std::optional<std::string> raw = rawPublicKey(key.get());
    if (!raw) return std::nullopt;
    return toHex(*raw);
}

std::optional<std::string> signUpdate(std::string_view privatePem, int version, std::string_view program)
{
    const Pkey key = readPrivateKey(privatePem);
    if (!key) return std::nullopt;
    const std::string message = signedMessage(version, program);
    const MdCtx ctx(EVP_MD_CTX_new());
    if (message.empty() || !ctx) return std::nullopt;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
    unsigned char signature[kSignatureBytes];
    std::size_t length = sizeof signature;
    // An Ed25519 signature is 64 bytes; any other reported length is treated as failure rather
    // than returned.
    if (EVP_DigestSign(ctx.get(), signature, &length, bytesOf(message), message.size()) != 1 ||
        length != kSignatureBytes)
        return std::nullopt;
    // 64 bytes become 128 upper-case digits, the shape checkSignatureForm accepts.
    return toHex(std::string_view(reinterpret_cast<const char*>(signature), length));
}

}  // namespace pixavo::update
