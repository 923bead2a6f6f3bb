#include "accesspoint/SecretMask.h"

#include "SecretForms.h"

#include <gtest/gtest.h>

TEST(SecretMask, MasksEverySecretInEveryFormItTakes)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing to mask", "Unauthorized", {"tok1-abc", "heslo"}, "Unauthorized"},
        {"token quoted twice", "Bearer tok1-abc is invalid: tok1-abc", {"tok1-abc"}, "Bearer *** is invalid: ***"},
        {"password as sent in JSON", R"({"username":"u","password":"He\"s\\lo-žltý"})", {"He\"s\\lo-žltý"},
         R"({"username":"u","password":"***"})"},
        {"password as written", "heslo He\"s\\lo-žltý", {"He\"s\\lo-žltý"}, "heslo ***"},
        {"token and password", "tok9 / pw", {"tok9", "pw"}, "*** / ***"},
        {"secret inside a longer one", "abcdef and abc", {"abc", "abcdef"}, "*** and ***"},
        {"secrets side by side become one mask", "[tok1-abctok1-abc]", {"tok1-abc"}, "[***]"},
        {"overlapping secrets become one mask", "xx-abcdefgh-xx", {"abcdef", "defgh"}, "xx-***-xx"},
        {"empty secret masks nothing", "text", {"", ""}, "text"},
        {"secret that is not UTF-8", "x\xFF\xFEzzy", {"\xFF\xFEzz"}, "x***y"},
        {"empty text", "", {"tok"}, ""},
        {"escapes of other text stay as they are", R"(%41 \u0041 &amp; \n \/ %zz &bogus; \u12)", {"tok1-abc"},
         R"(%41 \u0041 &amp; \n \/ %zz &bogus; \u12)"},
        {"a secret that looks escaped, as written", "pw a%41b&amp;c end", {"a%41b&amp;c"}, "pw *** end"},
        {"a secret that looks escaped, escaped", "pw a%2541b%26amp%3Bc end", {"a%41b&amp;c"}, "pw *** end"},
        {"a secret that looks escaped, decoded", "pw aAb&c end", {"a%41b&amp;c"}, "pw *** end"},
        {"surrogate pair", R"(pw \ud83d\ude00-tok1 end)", {"\xF0\x9F\x98\x80-tok1"}, "pw *** end"},
        {"blank in the secret written as +", "pw=my+pass+word&x", {"my pass word"}, "pw=***&x"},
        {"base64 token as it is", "t=Zm9v+YmFy/cXV4== end", {"Zm9v+YmFy/cXV4=="}, "t=*** end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskSecrets(c.text, c.secrets), c.expected);
    }
}

TEST(SecretMask, MasksEachFormAServerMayQuote)
{
    const std::string user = "firma-api";
    const std::vector<std::string> secrets = {"p@ss/wörd&<x>", "Zm9v+YmFy/cXV4==", "He\"s\\lo-žltý"};
    const TSecretMask mask({secrets[0], secrets[1], secrets[2], user + ":" + secrets[0], user + ":" + secrets[2]});
    for (const std::string& secret : secrets) {
        for (const secretforms::Form& form : secretforms::Forms(user)) {
            const std::string quoted = form.write(secret);
            SCOPED_TRACE(std::string(form.name) + ": " + quoted);
            const std::string masked = mask.Mask("before \"" + quoted + "\" after");
            EXPECT_EQ(masked.find(quoted), std::string::npos) << masked;
            EXPECT_NE(masked.find(kSecretMask), std::string::npos) << masked;
            EXPECT_EQ(masked.rfind("before \"", 0), 0u) << masked;
            EXPECT_TRUE(masked.ends_with("\" after")) << masked;
        }
    }
}

TEST(SecretMask, ShortSecretsAreMaskedOnlyAsWholeWords)
{
    struct Case {
        const char* name;
        std::string secret;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"JSON value", "ab", R"({"password":"ab"})", R"({"password":"***"})"},
        {"query parameter", "ab", "user=u&password=ab&x=1", "user=u&password=***&x=1"},
        {"percent-encoded separators", "ab", "password%3Dab%26x", "password%3D***%26x"},
        {"inside words it stays", "ab", "tabuľka abc cab", "tabuľka abc cab"},
        {"next to a non-ASCII letter it stays", "ab", "žab abž", "žab abž"},
        {"one character", "7", "id 7, 17, 71", "id ***, 17, 71"},
        {"three characters at both ends", "x:y", "x:y and x:y", "*** and ***"},
        {"escaped", "a/b", R"("a\/b")", R"("***")"},
        {"its Base64 is long enough to mask anywhere", "ab", "xYWI=x", "x***x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskSecrets(c.text, {c.secret}), c.expected);
    }
}
