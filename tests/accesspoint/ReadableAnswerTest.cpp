#include "accesspoint/ReadableAnswer.h"
#include "accesspoint/SecretMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct AnswerCase {
    const char* what;
    std::string answer;
    Lines lines;
};

} // namespace

// What a person would read on the page, never its markup, scripts or styles.
TEST(ReadableAnswer, PageOfMarkupGivesItsVisibleTextOnLinesOfItsOwn)
{
    const AnswerCase cases[] = {
        {"gateway page",
         "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\r\n<body>\n<center><h1>502 Bad "
         "Gateway</h1></center>\n<hr><center>nginx</center>\n</body>\n</html>\n",
         {"502 Bad Gateway", "502 Bad Gateway", "nginx"}},
        {"script, style and comment dropped",
         "<html><head><style>p { color: red }</style><script type=\"x\">if (a < b) alert('x');</script></head>"
         "<body><!-- <p>hidden</p> --><p>Viditeľné</p></body></html>",
         {"Viditeľné"}},
        {"entities", "<p>A&amp;B &lt;c&gt; &quot;d&quot; &#268;&#x161;&nbsp;e &bogus; &</p>",
         {"A&B <c> \"d\" Čš e &bogus; &"}},
        {"blanks and tabs collapsed", "<p>  a \t\t b  </p>\n\n\n<p>c</p>", {"a b", "c"}},
        {"table cells apart", "<table><tr><td>Kód</td><td>502</td></tr></table>", {"Kód 502"}},
        {"JSON stays", "{}", {"{}"}},
        {"plain text with its lines", "Service\r\n\r\n  Unavailable  ", {"Service", "Unavailable"}},
        {"control characters are blanks", std::string("a\x01" "b\x7f" "c"), {"a b c"}},
        {"nothing to read", "<html><body>  </body></html>", {}},
        {"empty", "", {}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadableAnswerLines(c.answer), c.lines);
    }
}

// A page that never ends fills no notice: few lines, each bounded, no letter cut in half.
TEST(ReadableAnswer, LongAnswerIsBoundedInLinesAndBytes)
{
    std::string page = "<html><body>";
    for (int i = 0; i < 50; ++i)
        page += "<p>" + std::string(300, 'x') + "</p>";
    const Lines lines = ReadableAnswerLines(page + "</body></html>");
    ASSERT_EQ(lines.size(), kReadableAnswerLines);
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), kReadableLineBytes + std::string(" …").size() + std::string("…").size());
    EXPECT_NE(lines.back().find("…"), std::string::npos);

    std::string letters;
    for (int i = 0; i < 150; ++i)
        letters += "š";
    const Lines cut = ReadableAnswerLines(letters);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], letters.substr(0, kReadableLineBytes) + "…");
}

// A token or password the page echoes is masked, also when markup or an entity splits or spells it.
TEST(ReadableAnswer, SecretsThePageEchoesAreMasked)
{
    RememberToken("tajnytoken123"); // one of the latest few tokens: masked from now on
    const Lines lines = ReadableAnswerLines("<p>Token tajnytoken123</p><p>Znova &#116;ajnytoken123</p>");
    EXPECT_EQ(lines, (Lines{"Token ***", "Znova ***"}));
}

// Only the start of a long answer is looked at: a token the cut goes through shows none of itself.
TEST(ReadableAnswer, SecretTheCutOfALongAnswerGoesThroughIsMasked)
{
    RememberToken("tajnytoken456");
    const std::string answer = std::string(64 * 1024 - 6, '\n') + "tajnytoken456 koniec";
    const Lines lines = ReadableAnswerLines(answer);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("tajny"), std::string::npos) << line;
}
