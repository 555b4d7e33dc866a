/*
 * Reads and writes the update information envelope. decodeUpdateInfo rebuilds the bytes from the
 * reversed hex digits, strips the key and then the four pad bytes kept at both ends, checks the
 * trailing XOR checksum and returns the text; encodeUpdateInfo builds the same layout in the
 * opposite order. readUpdateInfo pulls each tagged field out with textBetween and trimBlanks, and
 * formatUpdateInfo writes the fields back as tagged lines. Tag search and trimming step over whole
 * characters by gbkCharLength, so the second byte of a double-byte character is never read as
 * ASCII.
 */
#include "update/update_info.h"

#include "update/gbk_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace pixavo::update {

namespace {

constexpr std::string_view kEnvelopePrefix = "0300";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether `needle` matches `text` at `pos`, character by character: ASCII letters in either case,
// double-byte characters exactly.
bool matchesAt(std::string_view text, std::size_t pos, std::string_view needle)
{
    std::size_t j = 0;
    while (j < needle.size()) {
        if (pos >= text.size()) return false;
        const std::size_t textLen = gbkCharLength(text, pos);
        const std::size_t needleLen = gbkCharLength(needle, j);
        // A single-byte character never matches a double-byte one, so needle and text stay aligned
        // character by character; for example "<updateurl>" matches "<UpdateURL>".
        if (textLen != needleLen) return false;
        if (textLen == 1) {
            if (lowerAscii(text[pos]) != lowerAscii(needle[j])) return false;
        } else if (text.substr(pos, 2) != needle.substr(j, 2)) {
            return false;
        }
        pos += textLen;
        j += needleLen;
    }
    return true;
}

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from)
{
    // Stepping by gbkCharLength means a match is only tried at character starts, never inside a
    // double-byte character.
    for (std::size_t pos = from; pos < text.size(); pos += gbkCharLength(text, pos))
        if (matchesAt(text, pos, needle)) return pos;
    return std::string_view::npos;
}

bool fullWidthSpaceAt(std::string_view text, std::size_t pos)
{
    // The length check comes first, so the second byte is read only when the character is
    // double-byte.
    return gbkCharLength(text, pos) == 2 && text[pos] == '\xA1' && text[pos + 1] == '\xA1';
}

std::string tagged(std::string_view name, std::string_view value)
{
    std::string line;
    line.append("<").append(name).append(">").append(value).append("</").append(name).append(">\r\n");
    return line;
}

std::string field(std::string_view plain, std::string_view name)
{
    // For the name "UpdateURL" the tags are "<UpdateURL>" and "</UpdateURL>".
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    return trimBlanks(textBetween(plain, open, close));
}

constexpr std::string_view kVersionTag = "UpdateNewVersion";
constexpr std::string_view kSizeTag = "UpdateNewSize";
constexpr std::string_view kUrlTag = "UpdateURL";
constexpr std::string_view kWhatsNewTag = "UpdateWhatsNewMsgBox";
constexpr std::string_view kSignatureTag = "UpdateSignature";

}  // namespace

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 32 is above any digit value, so decodeUpdateInfo's "> 16" test rejects the character.
    return 32;
}

std::string xorWithKey(std::string_view data, std::string_view key)
{
    std::string out(data);
    // Returning early avoids a modulo by zero in the loop.
    if (key.empty()) return out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = char(out[i] ^ key[i % key.size()]);
    return out;
}

std::string decodeUpdateInfo(std::string_view text, std::string_view key)
{
    if (text.empty()) return "1";
    if (text.substr(0, kEnvelopePrefix.size()) != kEnvelopePrefix) return "4";
    const std::string_view digits = text.substr(kEnvelopePrefix.size());
    const std::size_t n = digits.size();
    // At least 18 digits give m of at least 9 bytes, so the substrings below always fit: four pad
    // bytes and at least five bytes of text and checksum.
    if (n < 18 || n % 2 != 0 || key.size() < 4) return "1";

    // Each pair is low nibble then high nibble, and the pairs come last byte first.
    const std::size_t m = n / 2;
    std::string bytes(m, '\0');
    for (std::size_t i = 0; i < n; i += 2) {
        // Upper-casing first lets lower-case digits through, because hexDigitValue knows only
        // "A"–"F".
        const int low = hexDigitValue(char(std::toupper(static_cast<unsigned char>(digits[i]))));
        const int high = hexDigitValue(char(std::toupper(static_cast<unsigned char>(digits[i + 1]))));
        if (low > 16 || high > 16) return "2";
        // The digits "A1" at i = 0 give low 10 and high 1, so the byte 0x1A lands in the last
        // place of the buffer.
        bytes[m - 1 - i / 2] = char(high * 16 + low);
    }
    bytes = xorWithKey(bytes, key);

    // The pad is b(m-1) b(m) b1 b2, taken after the key has been removed.
    const std::string pad = bytes.substr(m - 2, 2) + bytes.substr(0, 2);
    std::string plain = xorWithKey(std::string_view(bytes).substr(2, m - 4), pad);
    char checksum = 0;
    // The loop XORs every byte except the last, so it must equal that last byte, the stored
    // checksum.
    for (std::size_t i = 0; i + 1 < plain.size(); ++i) checksum = char(checksum ^ plain[i]);
    if (checksum != plain.back()) return "3";
    plain.pop_back();
    // When there is no zero byte, find returns npos and min keeps the whole text.
    plain.resize(std::min(plain.size(), plain.find('\0')));
    return plain;
}

std::string encodeUpdateInfo(std::string_view plain, std::string_view key, std::array<std::uint8_t, 4> pad)
{
    std::string checked(plain);
    char checksum = 0;
    for (char c : plain) checksum = char(checksum ^ c);
    checked += checksum;

    const std::string padBytes(pad.begin(), pad.end());
    // The layout is pad[2..3], scrambled text, pad[0..1], so decode's substr(m-2,2)+substr(0,2)
    // gives back pad[0..3] in order.
    std::string bytes = padBytes.substr(2, 2) + xorWithKey(checked, padBytes) + padBytes.substr(0, 2);
    bytes = xorWithKey(bytes, key);

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(kEnvelopePrefix);
    out.reserve(kEnvelopePrefix.size() + bytes.size() * 2);
    // The bytes are written last first, each low nibble before its high nibble, the order
    // decodeUpdateInfo reads.
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        const auto b = static_cast<unsigned char>(*it);
        out += kHex[b & 0x0F];
        out += kHex[b >> 4];
    }
    return out;
}

std::string textBetween(std::string_view text, std::string_view openTag, std::string_view closeTag)
{
    const std::size_t open = findNoCase(text, openTag, 0);
    if (open == std::string_view::npos) return {};
    // The close tag is searched only after the open tag ends, so it cannot match inside the open
    // tag.
    const std::size_t start = open + openTag.size();
    const std::size_t close = findNoCase(text, closeTag, start);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(start, close - start));
}

std::string trimBlanks(std::string_view text)
{
    // begin starts past end, so text made only of blanks gives begin >= end and an empty result.
    std::size_t begin = text.size();
    std::size_t end = 0;
    // Walk whole characters from the start: a full-width space can only be recognised there.
    for (std::size_t pos = 0; pos < text.size(); pos += gbkCharLength(text, pos)) {
        if (text[pos] == ' ' || fullWidthSpaceAt(text, pos)) continue;
        begin = std::min(begin, pos);
        // end moves to the end of each non-blank character, so trailing blanks are left out.
        end = pos + gbkCharLength(text, pos);
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::int64_t leadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The test keeps value*10+digit at or below kMax; a negative overflow saturates to the
        // type's minimum.
        if (value > (kMax - digit) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

UpdateInfo readUpdateInfo(std::string_view plain)
{
    UpdateInfo info;
    // The clamp keeps an out-of-range version from wrapping when narrowed to int.
    info.newVersion = int(std::clamp<std::int64_t>(leadingInteger(field(plain, kVersionTag)),
                                                   std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    info.newSize = leadingInteger(field(plain, kSizeTag));
    info.downloadUrl = field(plain, kUrlTag);
    info.whatsNewText = field(plain, kWhatsNewTag);
    info.signature = field(plain, kSignatureTag);
    return info;
}

std::string formatUpdateInfo(const UpdateInfo& info)
{
    return tagged(kVersionTag, std::to_string(info.newVersion)) + tagged(kSizeTag, std::to_string(info.newSize)) +
           tagged(kUrlTag, info.downloadUrl) + tagged(kWhatsNewTag, info.whatsNewText) +
           (info.signature.empty() ? std::string() : tagged(kSignatureTag, info.signature));
}

std::string versionText(int version)
{
    char buffer[32];
    // Thirteen significant digits in general format give the shortest form, so 1100 becomes "1.1";
    // to_chars ignores the locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, version / 1000.0, std::chars_format::general, 13);
    return std::string(buffer, result.ptr);
}

}  // namespace pixavo::update
