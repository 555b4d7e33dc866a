#include "tests/support/test_keys.h"
#include "update/update_info.h"
#include "update/update_signature.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace pixavo;
using update::SignatureCheck;

namespace {

const std::string kProgram = "hello";

}  // namespace

TEST(UpdateSignature, KnownSignatureOfTheTestKey)
{
    // Made with the openssl command line over "Pixavo update 1\n1001\n" + SHA-512("hello"): the
    // signed message's layout is what published updates depend on.
    constexpr char kKnown[] = "415A61E300B1C0B05FDC4A89F7929EB616C85E8385AE9746DAABDCE8F36173029A6FD0D44553B8BC"
                              "243FF1E5BA5A49085B546A66577D93D438E1C5241A30DA00";
    EXPECT_EQ(update::signUpdate(test::privateKey(), 1001, kProgram), kKnown);
    EXPECT_EQ(update::checkUpdateSignature(kKnown, 1001, kProgram, test::publicKey()), SignatureCheck::Valid);
    std::string lower = kKnown;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(update::checkUpdateSignature(lower, 1001, kProgram, test::publicKey()), SignatureCheck::Valid);
}

TEST(UpdateSignature, AnythingElseThanTheSignedProgramVersionAndKeyFails)
{
    const std::string signature = update::signUpdate(test::privateKey(), 1001, kProgram).value();
    std::string otherSignature = signature;
    otherSignature[0] = otherSignature[0] == '0' ? '1' : '0';
    struct Case {
        std::string signature;
        int version;
        std::string program, key;
        SignatureCheck result;
        const char* what;
    };
    const Case cases[] = {
        {signature, 1001, "hellp", test::publicKey(), SignatureCheck::Wrong, "one bit of the program"},
        {signature, 1001, "hello ", test::publicKey(), SignatureCheck::Wrong, "one byte more"},
        {signature, 1001, "", test::publicKey(), SignatureCheck::Wrong, "an empty program"},
        {signature, 1002, kProgram, test::publicKey(), SignatureCheck::Wrong, "another version"},
        {signature, 1001, kProgram, test::publicKey("other_key"), SignatureCheck::Wrong, "another key"},
        {otherSignature, 1001, kProgram, test::publicKey(), SignatureCheck::Wrong, "one digit of the signature"},
        {"", 1001, kProgram, test::publicKey(), SignatureCheck::Missing, "no signature"},
        {signature.substr(1), 1001, kProgram, test::publicKey(), SignatureCheck::Malformed, "127 digits"},
        {signature + "00", 1001, kProgram, test::publicKey(), SignatureCheck::Malformed, "130 digits"},
        {"G" + signature.substr(1), 1001, kProgram, test::publicKey(), SignatureCheck::Malformed, "not hexadecimal"},
        {signature, 1001, kProgram, "", SignatureCheck::NoKey, "no key built in"},
        {signature, 1001, kProgram, test::publicKey().substr(1), SignatureCheck::NoKey, "a key one byte short"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update::checkUpdateSignature(c.signature, c.version, c.program, c.key), c.result) << c.what;
}

TEST(UpdateSignature, FreshKeysSignAndTheirPublicHalfChecks)
{
    const auto key = update::generateSigningKey();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->privatePem.starts_with("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(update::publicKeyOf(key->privatePem), key->publicHex);
    const std::string program(100000, '\x7F');
    const std::string signature = update::signUpdate(key->privatePem, 2000, program).value();
    EXPECT_EQ(update::checkUpdateSignature(signature, 2000, program, update::fromHex(key->publicHex).value()),
              SignatureCheck::Valid);
    EXPECT_EQ(update::checkUpdateSignature(signature, 2000, program, test::publicKey()), SignatureCheck::Wrong);
    EXPECT_NE(update::generateSigningKey()->publicHex, key->publicHex);

    EXPECT_EQ(update::publicKeyOf(test::privateKey()), update::toHex(test::publicKey()));
    for (const std::string& notAKey :
         {std::string(), test::keyFile("test_key.pub"), std::string("-----BEGIN PRIVATE KEY-----\n")}) {
        EXPECT_EQ(update::signUpdate(notAKey, 1001, kProgram), std::nullopt);
        EXPECT_EQ(update::publicKeyOf(notAKey), std::nullopt);
    }
}

TEST(UpdateSignature, TheFieldTravelsInTheInformationFileAndOlderFilesStillRead)
{
    update::UpdateInfo info = test::signedUpdate(1001, kProgram, "https://dl.example/p", "x");
    const std::string plain = update::formatUpdateInfo(info);
    EXPECT_NE(plain.find("<UpdateSignature>" + info.signature + "</UpdateSignature>"), std::string::npos);
    EXPECT_EQ(update::readUpdateInfo(update::decodeUpdateInfo(
                  update::encodeUpdateInfo(plain, update::kUpdateInfoKey, {1, 2, 3, 4}), update::kUpdateInfoKey)),
              info);

    // A file of the days before signatures: the same text as ever, the same fields, no signature.
    info.signature.clear();
    EXPECT_EQ(update::formatUpdateInfo(info), "<UpdateNewVersion>1001</UpdateNewVersion>\r\n"
                                              "<UpdateNewSize>5</UpdateNewSize>\r\n"
                                              "<UpdateURL>https://dl.example/p</UpdateURL>\r\n"
                                              "<UpdateWhatsNewMsgBox>x</UpdateWhatsNewMsgBox>\r\n");
    EXPECT_EQ(update::readUpdateInfo(update::formatUpdateInfo(info)), info);
}

TEST(UpdateSignature, Hex)
{
    EXPECT_EQ(update::toHex(std::string("\x00\x9F\xff", 3)), "009FFF");
    EXPECT_EQ(update::fromHex("009fFF"), std::string("\x00\x9F\xff", 3));
    EXPECT_EQ(update::fromHex(""), "");
    EXPECT_EQ(update::fromHex("0"), std::nullopt);
    EXPECT_EQ(update::fromHex("0g"), std::nullopt);
    EXPECT_EQ(update::fromHex(" 00"), std::nullopt);
}
