#pragma once
// Signed updates. The vendor signs each new program with an Ed25519 key; the program holds the
// public half and installs nothing whose signature does not check out against it.
//
// A signature covers the program's bytes together with the version it is announced as, so a
// signed build cannot be handed out as another version (an old build replayed as a new one):
//
//   signed message = "Pixavo update 1\n" + version in decimal + "\n" + SHA-512 of the program
//
// In the information file the signature is the field <UpdateSignature>: its 64 bytes as 128
// hexadecimal digits. Keys are kept as files: the private key as PEM (PKCS #8, the form
// `openssl genpkey -algorithm ed25519` writes too), the public key as its 32 bytes in 64
// hexadecimal digits on one line.

#include <optional>
#include <string>
#include <string_view>

namespace pixavo::update {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// What is wrong with an update's signature; Valid when nothing is.
enum class SignatureCheck {
    Valid,
    Missing,    // no signature field
    Malformed,  // not 128 hexadecimal digits
    NoKey,      // the program holds no usable public key
    Wrong,      // does not match the program, the version or the key
};

// A short English reason for the program's log.
const char* describe(SignatureCheck check);

// The bytes that are signed for `program` announced as `version`.
std::string signedMessage(int version, std::string_view program);

// Missing or Malformed when the field's text cannot be a signature at all; Valid otherwise.
SignatureCheck checkSignatureForm(std::string_view signatureHex);

// Checks `signatureHex` (the field's text) for `program` announced as `version` against the raw
// 32-byte `publicKey`.
SignatureCheck checkUpdateSignature(std::string_view signatureHex, int version, std::string_view program,
                                    std::string_view publicKey);

// Bytes from hexadecimal digits (either letter case); nothing for an odd count or another
// character.
std::optional<std::string> fromHex(std::string_view hex);
// Upper-case hexadecimal digits of `bytes`.
std::string toHex(std::string_view bytes);

// The vendor's side.
struct SigningKey {
    std::string privatePem;  // PKCS #8 PEM
    std::string publicHex;   // 64 hexadecimal digits
};
// A fresh key pair; nothing when the system cannot provide one.
std::optional<SigningKey> generateSigningKey();
// The public key, as 64 hexadecimal digits, of a PEM private key; nothing when it is not an
// Ed25519 private key.
std::optional<std::string> publicKeyOf(std::string_view privatePem);
// The signature field's text (128 hexadecimal digits) for `program` announced as `version`;
// nothing when `privatePem` is not an Ed25519 private key.
std::optional<std::string> signUpdate(std::string_view privatePem, int version, std::string_view program);

}  // namespace pixavo::update
