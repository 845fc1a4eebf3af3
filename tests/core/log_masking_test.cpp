#include "tovu_log_masking.h"

#include <gtest/gtest.h>

#include <string>

#include "tovu_json.h"

namespace {

using namespace velmo::tovu;

// Every mask writes exactly fifteen stars, whatever the secret's length, so the output never shows
// how long the secret was.
const std::string kStars(15, '*');

// mask is one of the masker functions; in and out are whole texts, and the masker edits a copy of
// in in place.
struct MaskCase {
  const char* name;
  LogMaskFunc mask;
  std::string in;
  std::string out;
};

class MaskerTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskerTest, HidesTheSecret) {
  std::string text = GetParam().in;
  GetParam().mask(text);
  EXPECT_EQ(text, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, MaskerTest,
    ::testing::Values(
        MaskCase{"TokenShowsFourAndFour", maskToken, R"({"channelId":"c","token":"abcd123456789012wxyz","uid":1})",
                 R"({"channelId":"c","token":"abcd)" + kStars + R"(wxyz","uid":1})"},
        MaskCase{"ShortTokenWhole", maskToken, R"({"token":"abcdwxyz"})", R"({"token":")" + kStars + R"("})"},
        MaskCase{"FifteenCharacterTokenWhole", maskToken, R"({"token":"abcd1234567wxyz"})",
                 R"({"token":")" + kStars + R"("})"},
        MaskCase{"EmptyTokenWhole", maskToken, R"({"token":""})", R"({"token":")" + kStars + R"("})"},
        MaskCase{"TokenWithWhiteSpace", maskToken, "{\"token\" :\n \"abcd123456789012wxyz\"}",
                 "{\"token\" :\n \"abcd" + kStars + "wxyz\"}"},
        MaskCase{"EveryTokenOccurrence", maskToken,
                 R"({"token":"abcd123456789012wxyz","options":{"token":"ABCD123456789012WXYZ"}})",
                 R"({"token":"abcd)" + kStars + R"(wxyz","options":{"token":"ABCD)" + kStars + R"(WXYZ"}})"},
        MaskCase{"TokenWithEscapedQuote", maskToken, R"({"token":"ab\"d123456789012wxyz","n":1})",
                 R"({"token":"ab\")" + kStars + R"(wxyz","n":1})"},
        MaskCase{"TokenOfAnotherKindWhole", maskToken, R"({"token":12345,"n":1})",
                 R"({"token":)" + kStars + R"(,"n":1})"},
        MaskCase{"CutTokenToTheEnd", maskToken, R"({"token":"abcd1234)", R"({"token":")" + kStars},
        MaskCase{"TokenAsAValueIsNoKey", maskToken, R"({"name":"token","token2":"x"})",
                 R"({"name":"token","token2":"x"})"},
        MaskCase{"AppIdShowsThreeAndThree", maskAppId, R"({"context":{"appId":"0123456789abcdef0123456789abcdef"}})",
                 R"({"context":{"appId":"012)" + kStars + R"(def"}})"},
        MaskCase{"AppIdWithDashes", maskAppId, R"({"appId":"0123-4567-89ab-cdef"})",
                 R"({"appId":"012)" + kStars + R"(def"})"},
        MaskCase{"ShortAppIdWhole", maskAppId, R"({"appId":"abc123"})", R"({"appId":")" + kStars + R"("})"},
        MaskCase{"Encryption", maskEncryption,
                 R"({"config":{"encryptionKdfSalt":[1,2,3],"encryptionKey":"secret","encryptionMode":7},"x":1})",
                 R"({"config":{"encryptionKdfSalt":[)" + kStars + R"(],"encryptionKey":")" + kStars +
                     R"(","encryptionMode":)" + kStars + R"(},"x":1})"},
        MaskCase{"EncryptionWithWhiteSpace", maskEncryption,
                 R"({"encryptionMode": 2, "encryptionKey": "k", "encryptionKdfSalt": [1, 2, 3]})",
                 R"({"encryptionMode": )" + kStars + R"(, "encryptionKey": ")" + kStars +
                     R"(", "encryptionKdfSalt": [)" + kStars + R"(]})"},
        MaskCase{"Passwd", maskPasswd, R"({"config":{"passwd":"hunter2","uid":3}})",
                 R"({"config":{"passwd":")" + kStars + R"(","uid":3}})"},
        MaskCase{"NothingToMask", maskPasswd, R"({"uid":3})", R"({"uid":3})"},
        MaskCase{"EscapedTokenKey", maskToken, R"({"tok\u0065n":"abcd123456789012wxyz"})",
                 R"({"tok\u0065n":"abcd)" + kStars + R"(wxyz"})"},
        MaskCase{"EscapedAppIdKeyUpperHex", maskAppId, R"({"app\u0049d":"0123456789abcdef"})",
                 R"({"app\u0049d":"012)" + kStars + R"(def"})"},
        MaskCase{"FullyEscapedPasswdKey", maskPasswd,
                 R"({"\u0070\u0061\u0073\u0073\u0077\u0064":"hunter2"})",
                 R"({"\u0070\u0061\u0073\u0073\u0077\u0064":")" + kStars + R"("})"},
        MaskCase{"EscapedEncryptionKeys", maskEncryption, R"({"encryption\u004bey":"k","encryption\u004dode":1})",
                 R"({"encryption\u004bey":")" + kStars + R"(","encryption\u004dode":)" + kStars + R"(})"},
        MaskCase{"SolidusEscapeIsNoOtherKey", maskToken, R"({"to\/ken":"abcd"})", R"({"to\/ken":"abcd"})"},
        MaskCase{"KeyTextInsideAValueIsNoKey", maskToken, R"({"note":"\"token\":\"x\"","token":"y"})",
                 R"({"note":"\"token\":\"x\"","token":")" + kStars + R"("})"},
        MaskCase{"NonAsciiEscapeIsNoKey", maskToken, R"({"tok\u00e9n":"abcd"})", R"({"tok\u00e9n":"abcd"})"},
        MaskCase{"ValueEndingInAnEscapedBackslash", maskToken, R"({"note":"a\\","token":"y"})",
                 R"({"note":"a\\","token":")" + kStars + R"("})"},
        MaskCase{"EscapedBackslashThenEscapedQuote", maskToken, R"({"note":"a\\\"token\":1","token":"y"})",
                 R"({"note":"a\\\"token\":1","token":")" + kStars + R"("})"}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// A 2000000-character token still keeps four and four characters. The salt array's 100000 '['
// never close, so everything after its opening bracket, including the final ]}, becomes the stars.
TEST(Maskers, HandleVeryLongValuesWithoutRecursion) {
  std::string text = "{\"token\":\"" + std::string(2000000, 'a') + "\"}";
  maskToken(text);
  EXPECT_EQ(text, "{\"token\":\"aaaa" + kStars + "aaaa\"}");
  std::string salt = "{\"encryptionKdfSalt\":[" + std::string(100000, '[') + "]}";
  maskEncryption(salt);
  EXPECT_EQ(salt, "{\"encryptionKdfSalt\":[" + kStars);
}


// Whatever escapes spell a key, the parser reads the same secret, and the
// log must not show it.
TEST(Maskers, MaskEveryKeyTheParserReadsAsSecret) {
  const std::string text = R"({"\u0074oken":"abcd123456789012wxyz","to\u006ben":"ABCD123456789012WXYZ"})";
  velmo::tovu::json parsed;
  ASSERT_TRUE(velmo::tovu::jsonParse(text.data(), text.size(), parsed));
  ASSERT_EQ(parsed.size(), 1u);  // both spell "token"; the parser keeps one
  std::string logged = text;
  maskToken(logged);
  // Neither token's middle part may remain anywhere in the text.
  EXPECT_EQ(logged.find("123456789012"), std::string::npos) << logged;
  // The first "abcd" in the text must start the masked form; the second token is upper case, so it
  // cannot match.
  EXPECT_EQ(logged.find("abcd" + kStars + "wxyz"), logged.find("abcd"));
}

// All 20000 tokens in one array must be masked, not only the first ones.
TEST(Maskers, ManySecretsOfOneTextAllMasked) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) text += R"({"token":"abcd123456789012wxyz"},)";
  text += "{}]";
  maskToken(text);
  EXPECT_EQ(text.find("123456789012"), std::string::npos);
}

}  // namespace
