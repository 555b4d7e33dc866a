#pragma once
// The update information file: an envelope of hexadecimal digits around an XOR-scrambled text
// that holds four tagged fields. Everything here is pure and works on GBK byte strings, the
// encoding the file keeps (see gbk_text.h).
//
// Fields: <UpdateNewVersion>, <UpdateNewSize>, <UpdateURL>, <UpdateWhatsNewMsgBox> and, since
// updates are signed, <UpdateSignature>.
//
// Envelope: "0300" followed by an even number (at least 18) of hexadecimal digits and nothing
// else, not even a line break. Read backwards, the digits are the ordinary hexadecimal form (high
// nibble first) of B. B XOR the key (repeated) gives b1 b2 M b(m-1) b(m), and M XOR the four
// bytes b(m-1) b(m) b1 b2 (repeated) gives the text followed by one checksum byte, the XOR of all
// the text's bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pixavo::update {

// The key of this program's information files.
inline constexpr std::string_view kUpdateInfoKey = "RmfirYfvsqki(PYPV Mysuvc)";

// The fields of an information file. Versions are integers with three implied decimals: 1001 is
// version 1.001.
struct UpdateInfo {
    int newVersion = 0;          // 0 or less: no answer (also when the tag is missing)
    std::int64_t newSize = 0;    // exact size in bytes of the new program; 0 = not compared
    std::string downloadUrl;     // GBK
    std::string whatsNewText;    // GBK; shown before the program ends, empty = nothing shown
    // The new program's signature (update_signature.h) as hexadecimal digits; empty in files
    // made before updates were signed, which still read, but whose program is never installed.
    std::string signature;

    bool operator==(const UpdateInfo&) const = default;
};

// The plain text of an envelope, or one of the error codes "1" (empty, too short, odd length or
// a key under 4 bytes; a trailing LF lands here), "2" (a character that is not a hexadecimal
// digit; a trailing CR LF lands here), "3" (wrong checksum) and "4" (not starting with "0300").
// The text ends at its first zero byte.
std::string decodeUpdateInfo(std::string_view text, std::string_view key);

// The envelope of `plain` (which must not hold a zero byte): the exact inverse of
// decodeUpdateInfo. `pad` is the four scrambling bytes b(m-1) b(m) b1 b2, free to choose.
std::string encodeUpdateInfo(std::string_view plain, std::string_view key, std::array<std::uint8_t, 4> pad);

// Each byte of `data` XOR the byte at the same place of `key` repeated; an empty key changes
// nothing. The result has the data's length.
std::string xorWithKey(std::string_view data, std::string_view key);

// 0–9 for "0"–"9", 10–15 for "A"–"F" (upper case only), 32 for anything else.
int hexDigitValue(char c);

// The text strictly between the first `openTag` and the first `closeTag` after it, both found
// without regard to ASCII letter case and only at character starts, so a double-byte character
// is never split. Empty when either is missing.
std::string textBetween(std::string_view text, std::string_view openTag, std::string_view closeTag);

// The text without ASCII spaces and full-width spaces (A1 A1) at either end; tabs and line
// breaks stay.
std::string trimBlanks(std::string_view text);

// Leading white space skipped, an optional sign, then decimal digits up to the first other
// character; 0 without digits. Saturates at the limits of the type instead of overflowing.
std::int64_t leadingInteger(std::string_view text);

// The fields read from a plain text, each trimmed of blanks; the integers by leadingInteger
// (a version beyond the int range saturates).
UpdateInfo readUpdateInfo(std::string_view plain);

// The plain text holding the fields, one tagged line each; the signature only when there is one,
// so a file without it is made exactly as before.
std::string formatUpdateInfo(const UpdateInfo& info);

// A version as users see it: version ÷ 1000 in the shortest form with up to 13 significant
// digits ("1.001" for 1001, "1.1" for 1100, "2" for 2000), whatever the locale.
std::string versionText(int version);

}  // namespace pixavo::update
