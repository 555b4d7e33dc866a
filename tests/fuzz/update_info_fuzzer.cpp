// The update information file: decoding any server answer, reading its fields and the tag
// search; and, for texts that can be a file's content, encoding and decoding back.
//
// The first byte chooses the part: below 0x80 the rest is a server answer; otherwise the rest
// is a plain text (with the four scrambling bytes in front) that must survive the envelope.
#include "tests/fuzz/fuzz_check.h"
#include "update/update_info.h"

#include <array>
#include <string>

using namespace pixavo::update;

using pixavo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (data[0] < 0x80) {
        const std::string plain = decodeUpdateInfo(input, kUpdateInfoKey);
        const UpdateInfo info = readUpdateInfo(plain);
        check(info.downloadUrl.size() <= plain.size() && info.whatsNewText.size() <= plain.size());
        // The answer itself searched with tags taken from it: the result lies inside the text.
        const std::size_t third = input.size() / 3;
        const std::string between =
            textBetween(input.substr(2 * third), input.substr(0, third), input.substr(third, third));
        check(between.size() <= input.size());
        trimBlanks(input);
        leadingInteger(input);
        return 0;
    }

    if (input.size() < 4) return 0;
    const std::array<std::uint8_t, 4> pad{std::uint8_t(input[0]), std::uint8_t(input[1]), std::uint8_t(input[2]),
                                          std::uint8_t(input[3])};
    std::string plain(input.substr(4));
    plain.resize(std::min(plain.size(), plain.find('\0')));
    const std::string envelope = encodeUpdateInfo(plain, kUpdateInfoKey, pad);
    // Envelopes need 18 digits: texts under 4 bytes do not fit one and read as "too short".
    check(decodeUpdateInfo(envelope, kUpdateInfoKey) == (plain.size() >= 4 ? plain : "1"));
    const UpdateInfo info = readUpdateInfo(plain);
    check(readUpdateInfo(formatUpdateInfo(info)).newVersion == info.newVersion);
    return 0;
}
