/*
 * Tests that masking replaces a secret with the mask wherever it appears: as written, escaped,
 * encoded, or encoded more than once. Hits that touch or overlap collapse into a single mask.
 * Table-driven cases go through MaskSecrets, and one test runs a TSecretMask over every form that
 * secretforms::Forms writes. Further tests check that short secrets are masked only as whole words
 * and that a text cut by TSecretMask::MaskWith shows no part of a secret. The last test drives
 * MaskOutsideText through the global CurrentSender and RememberToken, and restores CurrentSender
 * when it ends.
 */
#include "accesspoint/SecretMask.h"

#include "SecretForms.h"

#include "config/Settings.h"

#include <gtest/gtest.h>

TEST(SecretMask, MasksEverySecretInEveryFormItTakes)
{
    // One row per behaviour: the text, the secrets to look for, and the exact output expected,
    // with *** standing for each mask.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    // In the &#4294967361 case, the number is above the largest Unicode code point, so it names no
    // character and the text is expected back untouched.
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
        {"base64 token as it is", "t=Zm6w+VqWk/gCR1== end", {"Zm6w+VqWk/gCR1=="}, "t=*** end"},
        {"HTML reference without ;", "pw p&#64ss end", {"p@ss"}, "pw *** end"},
        {"a reference past the last character names none", "pw &#4294967361pple end", {"Apple"},
         "pw &#4294967361pple end"},
        {"percent-encoding of percent-encoding", "x=p%2540ss&y", {"p@ss"}, "x=***&y"},
        {"JSON escape of a JSON escape", R"({"m":"p\\u0040ss \\\"q\\\""})", {"p@ss \"q\""}, R"({"m":"***"})"},
        {"quoted-printable with a soft line break", "pw p=40s=\r\ns end", {"p@ss"}, "pw *** end"},
        {"quoted-printable of a JSON escape", "pw p\\u=\r\n0040ss end", {"p@ss"}, "pw *** end"},
        {"reason phrase in Latin-1", "HTTP/1.1 500 w\xF6rd end", {"w\xC3\xB6rd"}, "HTTP/1.1 500 *** end"},
        {"a value after = that reads as quoted-printable", "pw=DEADBEEF&x=ABC", {"DEADBEEF"}, "pw=***&x=ABC"},
        {"escapes of escapes of other text stay as they are", R"(%2541 \\u0041 &amp;#65; =41 =\r\n a=)", {"tok1-abc"},
         R"(%2541 \\u0041 &amp;#65; =41 =\r\n a=)"},
        // A Base64 token's last "=" and the line break after it read as a soft line break.
        {"token ending a line, quoted-printable", "t Zm9v=\r\n+YmF=\r\ny/cX=\r\nV4=3D=\r\n=3D\r\nend",
         {"Zm6w+VqWk/gCR1=="}, "t ***\r\nend"},
        {"token ending a line, JSON of JSON", "t Zm9v+YmFy\\\\/cXV4==\r\nend", {"Zm6w+VqWk/gCR1=="}, "t ***\r\nend"},
        {"token before two line breaks, JSON of JSON", "t Zm9v+YmFy\\\\/cXV4==\r\n\r\nend", {"Zm6w+VqWk/gCR1=="},
         "t ***\r\n\r\nend"},
        {"token ending a line, JSON of JSON, the line break escaped", R"({"m":"t Zm9v+YmFy\\/cXV4==\nend"})",
         {"Zm6w+VqWk/gCR1=="}, R"({"m":"t ***\nend"})"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name; EXPECT_EQ lets the remaining cases run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskSecrets(c.text, c.secrets), c.expected);
    }
}

TEST(SecretMask, MasksEachFormAServerMayQuote)
{
    const std::string user = "firma-api";
    const std::vector<std::string> secrets = {"p@ss/wörd&<x>", "Zm6w+VqWk/gCR1==", "He\"s\\lo-žltý"};
    // The mask also gets user:secret for the first and third secrets; the token, the second, gets
    // no such pair.
    const TSecretMask mask({secrets[0], secrets[1], secrets[2], user + ":" + secrets[0], user + ":" + secrets[2]});
    for (const std::string& secret : secrets) {
        for (const secretforms::Form& form : secretforms::Forms(user)) {
            const std::string quoted = form.write(secret);
            SCOPED_TRACE(std::string(form.name) + ": " + quoted);
            // The quoted form sits between fixed text, so the checks below can show that the mask
            // neither misses the form nor eats its neighbours.
            const std::string masked = mask.Mask("before \"" + quoted + "\" after");
            EXPECT_EQ(masked.find(quoted), std::string::npos) << masked;
            EXPECT_NE(masked.find(kSecretMask), std::string::npos) << masked;
            // rfind with position 0 only matches at the start, so this is a starts-with check.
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
    // The secrets here are one to three characters long. Text that merely contains them inside a
    // word stays as it is. The last case expects xYWI=x to become x***x, because the case name
    // calls YWI= the secret's Base64, which is long enough to mask even inside a word.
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

TEST(SecretMask, ACutTextShowsNoPartOfASecretTheCutGoesThrough)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // Case six puts 200 blanks inside the secret, so the secret runs far past what is read beyond
    // the cut.
    const std::string blanks(200, ' ');
    // The limit is the number of input bytes kept. In "abc p@ss/word end", a limit of 4 keeps "abc
    // ", and 14 keeps "abc p@ss/word " and masks it to "abc *** ". A limit of 7 stops at "abc
    // p@s", which must still become "abc ***".
    const Case cases[] = {
        {"cut before the secret", "abc p@ss/word end", 4, "abc "},
        {"cut after the secret", "abc p@ss/word end", 14, "abc *** "},
        {"cut through the secret", "abc p@ss/word end", 7, "abc ***"},
        {"cut through an escape in the secret", "abc p%40ss%2Fword end", 6, "abc ***"},
        {"cut through an escape of an escape", "abc p%2540ss%252Fword end", 7, "abc ***"},
        {"cut through a secret stretched beyond what is read past the cut",
         "abc p@" + blanks + "ss/word end", 10, "abc ***"},
        {"cut within what a whole text shows", "abc p@ss/word end", 100, "abc *** end"},
    };
    const TSecretMask mask({"p@ss/word"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // MaskWith is static and takes a list of mask pointers, so several masks can apply to one
        // cut.
        EXPECT_EQ(TSecretMask::MaskWith(c.text, {&mask}, c.limit), c.expected);
    }
}

TEST(SecretMask, OutsideTextsAreMaskedOfThePasswordAndOfEachLatestTokenAfterEveryLogin)
{
    // Copied so the sender changed below can be put back once the test ends.
    const TParty saved = CurrentSender;
    CurrentSender.ApiUserId = "firma-api";
    CurrentSender.ApiPassword = "p@ss/wörd";
    std::vector<std::string> tokens;
    // Three logins more than are remembered, so the three oldest tokens fall out of memory.
    for (std::size_t login = 0; login < kRememberedTokens + 3; ++login) {
        SCOPED_TRACE(login);
        tokens.push_back("relogin-" + std::to_string(login) + "-Zm9vYmFy");
        RememberToken(tokens.back());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // A short text, and one long enough to be masked by one mask of all the secrets.
            for (const std::string& before : {std::string(), std::string(300 << 10, '.')}) {
                // The password appears here percent-encoded twice, so it is masked on every round,
                // remembered token or not.
                const std::string masked = MaskOutsideText(before + "a " + tokens[i] + " b p%2540ss%252Fw%25C3%25B6rd c");
                // tokens.size() - i counts from the newest token, which scores 1. After the last
                // login there are kRememberedTokens + 3 tokens: index 3 gives kRememberedTokens
                // and is masked, while index 2 gives one more and stays visible.
                const bool remembered = tokens.size() - i <= kRememberedTokens;
                EXPECT_EQ(masked, before + (remembered ? "a *** b *** c" : "a " + tokens[i] + " b *** c"));
            }
        }
    }
    // Another password is masked at once, and the tokens stay.
    CurrentSender.ApiPassword = "nové heslo";
    // The new password is written in Latin-1 (\xE9) and is still masked. The old password now
    // shows, and the latest token stays masked.
    EXPECT_EQ(MaskOutsideText("x nov\xE9 heslo p@ss/wörd " + tokens.back()), "x *** p@ss/wörd ***");
    // 300 << 10 is 307200 bytes, the long case from the loop above.
    const std::string before(300 << 10, '.');
    EXPECT_EQ(MaskOutsideText(before + "x nov\xE9 heslo p@ss/wörd " + tokens.back()), before + "x *** p@ss/wörd ***");
    CurrentSender = saved;
}
