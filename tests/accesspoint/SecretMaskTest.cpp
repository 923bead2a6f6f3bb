#include "accesspoint/SecretMask.h"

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
        {"empty secret masks nothing", "text", {"", ""}, "text"},
        {"secret that is not UTF-8", "x\xFFy", {"\xFF"}, "x***y"},
        {"empty text", "", {"tok"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskSecrets(c.text, c.secrets), c.expected);
    }
}
