/*
 * Checks the update information format and the separately built pixavo-update-info command. The
 * format side covers the hex envelope codec and its error codes, and the GBK-aware helpers that
 * read the four fields from decoded text. It also covers version formatting and GBK/UTF-8
 * conversion. runTool spawns the command with stdout and stderr on pipes and returns its exit code
 * and output. The tool tests decode what it prints with the library's own decoder and confirm the
 * values read back unchanged, that bad input gives exit code 1 and that a wrong argument count
 * gives 2. Its keygen and --sign modes are checked by verifying the signed result with
 * checkUpdateSignature.
 */
#include "tests/support/test_support.h"
#include "update/gbk_text.h"
#include "update/update_info.h"
#include "update/update_signature.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace pixavo;
using update::decodeUpdateInfo;
using update::encodeUpdateInfo;
using update::kUpdateInfoKey;

namespace {

// Made by hand from the envelope rules with the scrambling bytes b1 b2 = 12 34, b(m-1) b(m) = 56 78.
constexpr char kKnownPlain[] = "<UpdateNewVersion>1001</UpdateNewVersion>";
constexpr char kKnownEnvelope[] =
    "0300B0F2A184C0D28457E6E1540522A2B7B772F1E6E69470A2011705F357B7D2B5D710C66685B040A715900144C09504";
constexpr std::array<std::uint8_t, 4> kKnownPad = {0x56, 0x78, 0x12, 0x34};

// 中文 and a full-width space (A1 A1) in GBK.
const std::string kChinese = "\xD6\xD0\xCE\xC4";
const std::string kFullWidthSpace = "\xA1\xA1";

// Encoded with pad 1 2 3 4; the decoder tests damage copies of it.
std::string validEnvelope()
{
    return encodeUpdateInfo("<UpdateNewVersion>1001</UpdateNewVersion>", kUpdateInfoKey, {1, 2, 3, 4});
}

struct ToolRun {
    // Stays -1 when the tool could not be started or did not exit normally.
    int exitCode = -1;
    std::string out, err;
};

// Reads until end of file, which comes only once every write end is closed, then closes the read
// end.
std::string readAll(int fd)
{
    std::string data;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, std::size_t(n));
    ::close(fd);
    return data;
}

// Runs the vendor tool, which the build puts beside the test folder.
ToolRun runTool(std::vector<std::string> args)
{
    // Two levels up from this test binary, then update/pixavo-update-info.
    const std::filesystem::path tool =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "update" / "pixavo-update-info";
    args.insert(args.begin(), tool.string());
    std::vector<char*> argv;
    // posix_spawn needs char*. args is a by-value copy, so its strings can lend their buffers for
    // the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout and stderr go into the pipes, and the inherited read ends are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends were closed above, so each read ends when the tool exits.
    ToolRun run;
    run.out = readAll(out[0]);
    run.err = readAll(err[0]);
    EXPECT_EQ(spawned, 0) << "no vendor tool at " << tool;
    int status = 0;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace

TEST(UpdateInfo, HexDigitValue)
{
    // Only digits and upper-case A-F have values; every other character tried, lower-case hex
    // letters and the zero byte included, gives 32.
    const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 32},
                                          {'f', 32}, {'G', 32}, {'/', 32}, {':', 32}, {'@', 32}, {'\0', 32}};
    for (auto [c, value] : cases) EXPECT_EQ(update::hexDigitValue(c), value) << c;
}

TEST(UpdateInfo, XorWithKeyRepeatsTheKey)
{
    // The key repeats: 10 20 10 20 10 over five bytes gives 11 22 13 24 15. A longer key is cut to
    // the text's length, and an empty key leaves the text as it is.
    EXPECT_EQ(update::xorWithKey(std::string("\x01\x02\x03\x04\x05", 5), "\x10\x20"), "\x11\x22\x13\x24\x15");
    EXPECT_EQ(update::xorWithKey("abc", "xyzw"), std::string({'a' ^ 'x', 'b' ^ 'y', 'c' ^ 'z'}));
    EXPECT_EQ(update::xorWithKey("abc", ""), "abc");
    EXPECT_EQ(update::xorWithKey("", "key"), "");
}

TEST(UpdateInfo, KnownEnvelopeBothWays)
{
    // The same fixed pad must produce exactly the hand-made envelope.
    EXPECT_EQ(decodeUpdateInfo(kKnownEnvelope, kUpdateInfoKey), kKnownPlain);
    EXPECT_EQ(encodeUpdateInfo(kKnownPlain, kUpdateInfoKey, kKnownPad), kKnownEnvelope);
    // Hexadecimal digits in either letter case.
    std::string lower = kKnownEnvelope;
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(decodeUpdateInfo(lower, kUpdateInfoKey), kKnownPlain);
}

TEST(UpdateInfo, DecoderErrorCodes)
{
    const std::string valid = validEnvelope();
    ASSERT_EQ(decodeUpdateInfo(valid, kUpdateInfoKey), "<UpdateNewVersion>1001</UpdateNewVersion>");
    std::string nonHex = valid;
    // Index 10 lies past the 0300 prefix, so the prefix check passes and the G is caught as
    // non-hex.
    nonHex[10] = 'G';
    std::string badChecksum = valid;
    // Swaps the middle digit between 0 and 1, which leaves valid hex of the same length, so only
    // the checksum can catch it.
    badChecksum[valid.size() / 2] = badChecksum[valid.size() / 2] == '0' ? '1' : '0';

    // Codes come back as one-character text: 1 for length or key, 2 for a non-hex digit, 3 for a
    // checksum mismatch, 4 for a wrong prefix.
    struct Case {
        std::string text;
        std::string key;
        const char* code;
        const char* what;
    };
    // The cases show the order of the checks. A trailing LF makes the length odd (1), while a
    // trailing CR LF keeps it even, so the CR fails as non-hex (2). A blank in the prefix gives 4,
    // not 2, and "03" gives 4 before any length rule. 0300 plus 16 digits is 20 in all yet gives
    // 1, so the 18 counted are those after the prefix.
    const Case cases[] = {
        {"", std::string(kUpdateInfoKey), "1", "empty"},
        {valid + "\n", std::string(kUpdateInfoKey), "1", "trailing LF (odd length)"},
        {valid.substr(0, valid.size() - 1), std::string(kUpdateInfoKey), "1", "odd length"},
        {"0300" + std::string(16, 'A'), std::string(kUpdateInfoKey), "1", "fewer than 18 digits"},
        {valid, "abc", "1", "key under 4 bytes"},
        {valid + "\r\n", std::string(kUpdateInfoKey), "2", "trailing CR LF"},
        {nonHex, std::string(kUpdateInfoKey), "2", "non-hex digit"},
        {" " + valid.substr(1), std::string(kUpdateInfoKey), "4", "prefix damaged"},
        {"0301" + valid.substr(4), std::string(kUpdateInfoKey), "4", "wrong prefix"},
        {"03", std::string(kUpdateInfoKey), "4", "shorter than the prefix"},
        {badChecksum, std::string(kUpdateInfoKey), "3", "one digit changed"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeUpdateInfo(c.text, c.key), c.code) << c.what;
}

TEST(UpdateInfo, RoundTripsAnyTextAndPad)
{
    const std::string texts[] = {
        "abcd",
        update::formatUpdateInfo({1001, 5, "http://x/y", kChinese}),
        std::string("\x80\xFF\x01\x7F<>", 6) + std::string(1000, '\xA1'),
    };
    // All-zero, all-0xFF and mixed pads must round-trip, and the 1000 bytes of A1 make a long
    // envelope. Decoding with another key fails the checksum (3).
    const std::array<std::uint8_t, 4> pads[] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {1, 128, 7, 99}};
    for (const std::string& text : texts)
        for (const auto& pad : pads) {
            const std::string envelope = encodeUpdateInfo(text, kUpdateInfoKey, pad);
            EXPECT_TRUE(envelope.starts_with("0300"));
            EXPECT_EQ(decodeUpdateInfo(envelope, kUpdateInfoKey), text) << text.substr(0, 20);
            EXPECT_EQ(decodeUpdateInfo(envelope, "another key"), "3") << "the key matters";
        }
}

TEST(UpdateInfo, PlainTextEndsAtItsFirstZeroByte)
{
    // Decoding stops at the first zero byte, so only abc comes back.
    const std::string envelope = encodeUpdateInfo(std::string("abc\0def", 7), kUpdateInfoKey, {9, 8, 7, 6});
    EXPECT_EQ(decodeUpdateInfo(envelope, kUpdateInfoKey), "abc");
}

TEST(UpdateInfo, TextBetween)
{
    struct Case {
        std::string text, open, close, expected;
        const char* what;
    };
    // Tags match in any letter case. The first opening tag wins, the closing tag is searched for
    // only after it, and a missing tag of either kind gives empty text. In the double-byte case,
    // written as two literals so the escape ends after 81, the byte 81 starts a two-byte
    // character, so its a is skipped. The search for A then finds the next a, and 1 lies between
    // it and b.
    const Case cases[] = {
        {"x<UpdateURL>http://a/b</UpdateURL>y", "<UpdateURL>", "</UpdateURL>", "http://a/b", "plain"},
        {"<updateurl>u</UPDATEURL>", "<UpdateURL>", "</UpdateURL>", "u", "other letter case"},
        {"<t>1</t><t>2</t>", "<t>", "</t>", "1", "first occurrence only"},
        {"</t>x<t>y</t>", "<t>", "</t>", "y", "closing tag looked for after the opening one"},
        {"<t></t>", "<t>", "</t>", "", "nothing between"},
        {"<t>open", "<t>", "</t>", "", "no closing tag"},
        {"open</t>", "<t>", "</t>", "", "no opening tag"},
        // "\x81" "a" is one double-byte character: its second byte is no "a".
        {"\x81" "aa1b", "A", "B", "1", "a double-byte character is never split"},
        {"<t>" + kChinese + "</t>", "<t>", "</t>", kChinese, "double-byte text"},
    };
    for (const Case& c : cases) EXPECT_EQ(update::textBetween(c.text, c.open, c.close), c.expected) << c.what;
}

TEST(UpdateInfo, TrimBlanks)
{
    // Only the ASCII space and the GBK full-width space A1 A1 are trimmed, not tabs or line ends.
    // Bytes are paired from the start, so in B0 A1 A1 the pair B0 A1 is one character and a lone
    // A1 is left, so nothing is trimmed.
    const std::pair<std::string, std::string> cases[] = {
        {"  1001  ", "1001"},
        {kFullWidthSpace + " x " + kFullWidthSpace, "x"},
        {"\t1001\r\n", "\t1001\r\n"},
        {" " + kFullWidthSpace + " ", ""},
        {"a b", "a b"},
        {"\xB0\xA1" + kFullWidthSpace, "\xB0\xA1"},
        // B0 A1 is one character, so the A1 A1 in the middle of these bytes is no space.
        {"\xB0\xA1\xA1", "\xB0\xA1\xA1"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(update::trimBlanks(text), expected) << text;
}

TEST(UpdateInfo, LeadingInteger)
{
    // Leading blanks and one sign are taken, then digits up to the first non-digit. A sign
    // followed by a blank gives 0, and values past int64 clamp to its limits.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1001", 1001}, {"  \t42", 42}, {"+7", 7},  {"-3", -3}, {"12abc", 12}, {"abc", 0}, {"", 0},
        {"- 5", 0},     {"1.5", 1},     {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN},
    };
    for (auto [text, value] : cases) EXPECT_EQ(update::leadingInteger(text), value) << text;
}

TEST(UpdateInfo, ReadsTheFourFields)
{
    // Tags in mixed letter case, blanks to trim (the full-width one included), and a second
    // UpdateURL that must be ignored. The inner full-width space of the what's-new text has to
    // stay.
    const std::string plain = "<updatenewversion> 1001 </updatenewversion>\r\n"
                              "<UpdateNewSize>" + kFullWidthSpace + "2048</UpdateNewSize>\r\n"
                              "<UpdateURL>  http://h/p  </UpdateURL><UpdateURL>http://second/</UpdateURL>\r\n"
                              "<UpdateWhatsNewMsgBox>" + kFullWidthSpace + kChinese + kFullWidthSpace + kChinese +
                              kFullWidthSpace + "</UpdateWhatsNewMsgBox>";
    const update::UpdateInfo info = update::readUpdateInfo(plain);
    EXPECT_EQ(info.newVersion, 1001);
    EXPECT_EQ(info.newSize, 2048);
    EXPECT_EQ(info.downloadUrl, "http://h/p");
    EXPECT_EQ(info.whatsNewText, kChinese + kFullWidthSpace + kChinese);
    EXPECT_EQ(update::gbkToUtf8(info.whatsNewText), "中文\u3000中文");

    // 3 is what the decoder returns for a checksum failure; text with no tags gives a default
    // UpdateInfo.
    const update::UpdateInfo none = update::readUpdateInfo("3");
    EXPECT_EQ(none, update::UpdateInfo());
    // A version past int range is clamped to INT32_MAX.
    EXPECT_EQ(update::readUpdateInfo("<UpdateNewVersion>99999999999</UpdateNewVersion>").newVersion, INT32_MAX);
}

TEST(UpdateInfo, VersionText)
{
    // The part after the point is thousandths with trailing zeros dropped: 1100 gives 1.1, 1000
    // gives 1, 1 gives 0.001.
    const std::pair<int, const char*> cases[] = {
        {1001, "1.001"}, {1100, "1.1"},       {2000, "2"},
        {1000, "1"},     {12345, "12.345"}, {1, "0.001"},
        {2147483647, "2147483.647"},
    };
    for (auto [version, text] : cases) EXPECT_EQ(update::versionText(version), text) << version;
}

TEST(GbkText, ConvertsBothWays)
{
    EXPECT_EQ(update::gbkToUtf8(kChinese + "ab" + kFullWidthSpace), "中文ab\u3000");
    EXPECT_EQ(update::utf8ToGbk("中文ab\u3000"), kChinese + "ab" + kFullWidthSpace);
    // Written as two literals so b is not read as part of the escape. An invalid byte becomes
    // U+FFFD.
    EXPECT_EQ(update::gbkToUtf8("a\xFF" "b"), "a\uFFFDb");
    EXPECT_EQ(update::gbkToUtf8("a\xD6"), "a\uFFFD") << "a lead byte at the end";
    // A four-byte UTF-8 character with no GBK form makes the whole conversion fail instead of
    // being replaced.
    EXPECT_EQ(update::utf8ToGbk("\xF0\x9F\x98\x80"), std::nullopt) << "no GBK form";
    EXPECT_EQ(update::utf8ToGbk("\xFF"), std::nullopt) << "not UTF-8";
}

TEST(UpdateInfoTool, PrintsAFileThatDecodesToItsArguments)
{
    // A line break and a full-width space must both survive the GBK round trip.
    const std::string whatsNew = "新版本 1.001：\n修正了　若干错误";
    const ToolRun run = runTool({"1001", "123456", "https://dl.example/pixavo?v=1001", whatsNew});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("0300"));
    // Only upper-case hex digits, with nothing after them.
    EXPECT_EQ(run.out.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "no line break at the end";

    const update::UpdateInfo info = update::readUpdateInfo(decodeUpdateInfo(run.out, kUpdateInfoKey));
    EXPECT_EQ(info.newVersion, 1001);
    EXPECT_EQ(info.newSize, 123456);
    EXPECT_EQ(info.downloadUrl, "https://dl.example/pixavo?v=1001");
    EXPECT_EQ(info.whatsNewText, update::utf8ToGbk(whatsNew)) << "written as GBK";
    EXPECT_EQ(update::gbkToUtf8(info.whatsNewText), whatsNew);

    // An empty what's-new text is accepted.
    const ToolRun empty = runTool({"2000", "0", "https://dl.example/p", ""});
    ASSERT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(update::readUpdateInfo(decodeUpdateInfo(empty.out, kUpdateInfoKey)),
              (update::UpdateInfo{2000, 0, "https://dl.example/p", ""}));
}

TEST(UpdateInfoTool, RefusesWhatCouldNotBeReadBackUnchanged)
{
    // Refused: versions of 0, with a fraction, negative or past int range. Sizes that are negative
    // or have a suffix. An address too short or holding a tag. A what's-new text with a closing
    // tag in other letter case, with blanks at either end, with no GBK form, or not UTF-8.
    const std::vector<std::string> cases[] = {
        {"0", "1", "https://dl.example/p", "x"},
        {"1.001", "1", "https://dl.example/p", "x"},
        {"-5", "1", "https://dl.example/p", "x"},
        {"99999999999", "1", "https://dl.example/p", "x"},
        {"1001", "-1", "https://dl.example/p", "x"},
        {"1001", "12k", "https://dl.example/p", "x"},
        {"1001", "1", "http:/", "x"},
        {"1001", "1", "https://dl.example/<UpdateWhatsNewMsgBox>", "x"},
        {"1001", "1", "https://dl.example/p", "see </updatewhatsnewmsgbox>"},
        {"1001", "1", "https://dl.example/p", "trailing blank "},
        {"1001", "1", "https://dl.example/p", "\u3000leading full-width blank"},
        {"1001", "1", "https://dl.example/p", "no GBK form: \xF0\x9F\x98\x80"},
        {"1001", "1", "https://dl.example/p", "not UTF-8: \xFF"},
    };
    for (const auto& args : cases) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 1) << args[0] << " " << args[1] << " " << args[2] << " " << args[3];
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
    // Three arguments instead of four is a usage error, exit code 2.
    EXPECT_EQ(runTool({"1001", "1", "https://dl.example/p"}).exitCode, 2);
}

TEST(UpdateInfoTool, KeygenAndSignMakeAnUpdateThatChecksOut)
{
    test::ScratchDir dir;
    const std::string key = dir.file("vendor key");
    ASSERT_EQ(runTool({"keygen", key}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // Mode 0600: readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is its owner's alone";
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string privatePem = read(key);
    const std::string publicHex = read(key + ".pub");
    // 65 bytes, of which the first 64 must equal the hex public key that publicKeyOf derives from
    // the private key.
    ASSERT_EQ(publicHex.size(), 65u);
    EXPECT_EQ(update::publicKeyOf(privatePem), publicHex.substr(0, 64));

    // A second keygen on the same path fails and leaves the key as it was.
    const ToolRun again = runTool({"keygen", key});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(read(key), privatePem) << "an existing key is never overwritten";

    const std::string program = dir.file("pixavo");
    // Sixteen bytes, a zero byte among them; the literal is split so E is not taken into the 7F
    // escape.
    test::writeBytes(program, std::string("\x7F" "ELF new build\0\x01", 16));
    // With --sign the size comes from the program file itself, 16 here, and a signature over the
    // version and the file's bytes is added.
    const ToolRun run = runTool({"--sign", key, "1001", program, "https://dl.example/pixavo", "新版本"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const update::UpdateInfo info = update::readUpdateInfo(decodeUpdateInfo(run.out, kUpdateInfoKey));
    EXPECT_EQ(info.newVersion, 1001);
    EXPECT_EQ(info.newSize, 16);
    EXPECT_EQ(info.downloadUrl, "https://dl.example/pixavo");
    EXPECT_EQ(update::gbkToUtf8(info.whatsNewText), "新版本");
    // Verified against the public key read back from the .pub file.
    EXPECT_EQ(update::checkUpdateSignature(info.signature, 1001, read(program), *update::fromHex(publicHex.substr(0, 64))),
              update::SignatureCheck::Valid);

    test::writeBytes(dir.file("empty"), "");
    // Refused: the .pub file given as the private key, a missing key, a missing or empty program,
    // a fractional version and an address too short.
    const std::vector<std::string> refused[] = {
        {"--sign", key + ".pub", "1001", program, "https://dl.example/p", ""},
        {"--sign", dir.file("no key"), "1001", program, "https://dl.example/p", ""},
        {"--sign", key, "1001", dir.file("no program"), "https://dl.example/p", ""},
        {"--sign", key, "1001", dir.file("empty"), "https://dl.example/p", ""},
        {"--sign", key, "1.001", program, "https://dl.example/p", ""},
        {"--sign", key, "1001", program, "http:/", ""},
    };
    for (const auto& args : refused) {
        const ToolRun failed = runTool(args);
        EXPECT_EQ(failed.exitCode, 1) << args[1] << " " << args[2] << " " << args[3] << " " << args[4];
        EXPECT_EQ(failed.out, "");
        EXPECT_NE(failed.err, "");
    }
    // A wrong argument count gives 2 in both modes.
    EXPECT_EQ(runTool({"--sign", key, "1001", program, "https://dl.example/p"}).exitCode, 2);
    EXPECT_EQ(runTool({"keygen"}).exitCode, 2);
}
