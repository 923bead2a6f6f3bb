/*
 * Tests the JSON reader in two forms. ReadJsonTokens streams tokens into an IJsonTokenSink as it
 * walks the text. JsonValue::Parse builds a tree in which a missing member or item gives an empty
 * value instead of failing. TokenLog turns each token into a short marker, so a whole walk is
 * compared as one string; this also shows exactly which tokens arrived before a throw. Both
 * readers turn invalid Unicode into U+FFFD, and JsonStringObject is checked byte for byte against
 * the strict output of nlohmann::ordered_json.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// Writes every token as a short line, so that a walk can be compared as one text.
class TokenLog : public platform::IJsonTokenSink {
public:
    void StartObject() override { text += "{ "; }
    void EndObject() override { text += "} "; }
    void StartArray() override { text += "[ "; }
    void EndArray() override { text += "] "; }
    void PropertyName(const std::string& name) override { text += name + ": "; }
    // The "i" prefix keeps an integer apart from a string holding the same digits, which is logged
    // in quotes.
    void Integer(long long value) override { text += "i" + std::to_string(value) + " "; }
    // The value is dropped and only the kind is logged: -2.5 below logs as "f ".
    void Float(double) override { text += "f "; }
    void String(const std::string& value) override { text += "'" + value + "' "; }
    void Boolean(bool value) override { text += value ? "true " : "false "; }
    void Null() override { text += "null "; }
    std::string text;
};

} // namespace

TEST(JsonTokens, DeliversTokensInDocumentOrder)
{
    TokenLog log;
    platform::ReadJsonTokens(R"({"a":[1,"x\n\u00e1"],"b":{"c":null,"d":true},"e":-2.5})", log);
    EXPECT_EQ(log.text, "{ a: [ i1 'x\ná' ] b: { c: null d: true } e: f } ");
}

TEST(JsonTokens, TextThatEndsEarlyEndsTheWalkQuietly)
{
    struct Case { const char* text; const char* tokens; };
    // Text that stops before a value or a closer throws nothing; the log holds what was read so
    // far, and empty or blank text logs nothing.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {R"({"a":)", "{ a: "},
        {R"({"a":1,)", "{ a: i1 "},
        {"[", "[ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TokenLog log;
        EXPECT_NO_THROW(platform::ReadJsonTokens(c.text, log));
        EXPECT_EQ(log.text, c.tokens);
    }
}

TEST(JsonTokens, FaultyTokenThrowsAfterTheTokensBeforeIt)
{
    struct Case { const char* text; const char* tokensBefore; };
    // Malformed input throws EJsonReaderException, but only after every complete token before the
    // fault was delivered. Text after a whole value counts as a fault too: the last case logs "{
    // a: i1 } " and then throws.
    const Case cases[] = {
        {"<html><body>502 Bad Gateway</body></html>", ""},
        {"token", ""},
        {R"({"a":1,"b":tru})", "{ a: i1 b: "},
        {R"({"a":"unterminated)", "{ a: "},
        {R"({"a":"\q"})", "{ a: "},
        {R"({"a":1} trailing)", "{ a: i1 } "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TokenLog log;
        EXPECT_THROW(platform::ReadJsonTokens(c.text, log), platform::EJsonReaderException);
        EXPECT_EQ(log.text, c.tokensBefore);
    }
}

// A server that keeps undecodable bytes sends them raw or as lone surrogate escapes: each is
// read as U+FFFD, and everything valid around it stays exactly as it was.
TEST(JsonTokens, InvalidUnicodeIsReadAsReplacementCharacter)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case { const char* name; std::string text; std::string value; };
    const Case cases[] = {
        {"lone low surrogate escape", R"({"a":"x\udc00y"})", "x" + fffd + "y"},
        {"lone high surrogate escape at the end", R"({"a":"x\ud800"})", "x" + fffd},
        {"high surrogate before a non-surrogate", R"({"a":"\uD83Dz\u0041"})", fffd + "zA"},
        {"two high surrogates, then a pair", R"({"a":"\ud800\ud83d\ude00"})", fffd + "\xF0\x9F\x98\x80"},
        {"reversed pair", R"({"a":"\ude00\ud83d"})", fffd + fffd},
        {"escaped backslash before u", R"({"a":"\\udc00"})", "\\udc00"},
        {"byte that starts nothing", "{\"a\":\"x\x80y\"}", "x" + fffd + "y"},
        {"cut sequence", "{\"a\":\"\xC3\"}", fffd},
        {"overlong slash", "{\"a\":\"\xC0\xAF\"}", fffd + fffd},
        {"surrogate in UTF-8", "{\"a\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},
        {"beyond U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", fffd + fffd + fffd + fffd},
        {"Latin-1 text", "{\"a\":\"\xBEltý\"}", fffd + "ltý"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenLog log;
        // True only when something was replaced: an escaped backslash before "u" is no escape.
        EXPECT_EQ(platform::ReadJsonTokens(c.text, log), c.value.find(fffd) != std::string::npos);
        EXPECT_EQ(log.text, "{ a: '" + c.value + "' } ");
        // The tree reader must produce the same repaired text as the token walk.
        const auto document = platform::JsonValue::Parse(c.text);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->Member("a").AsString(), c.value);
    }
}

TEST(JsonTokens, ValidTextIsReadUnchanged)
{
    const std::string text = "{\"a\":\"\\ud83d\\ude00 \xF0\x9F\x98\x80 \xC5\xBE \xEF\xBF\xBF \\\\ \\\" \\u0041\"}";
    // False from both calls means nothing had to be replaced.
    EXPECT_FALSE(platform::ReplaceInvalidUnicode(text));
    TokenLog log;
    EXPECT_FALSE(platform::ReadJsonTokens(text, log));
    EXPECT_EQ(log.text, "{ a: '\xF0\x9F\x98\x80 \xF0\x9F\x98\x80 \xC5\xBE \xEF\xBF\xBF \\ \" A' } ");
}

TEST(JsonValue, NavigationToWhatIsAbsentGivesEmptyValues)
{
    const auto document = platform::JsonValue::Parse(R"({"list":[{"id":5,"n":"a"}],"s":"t"})");
    ASSERT_TRUE(document);
    // Member and Item on a missing name, an index past the end or a value of another kind give an
    // Absent value, so a chain needs no checks between steps.
    EXPECT_EQ(document->Member("list").Item(0).Member("id").ToJsonText(), "5");
    EXPECT_EQ(document->Member("list").Item(1).GetKind(), platform::JsonValue::Kind::Absent);
    // An Absent value writes back as empty text, not as null.
    EXPECT_EQ(document->Member("missing").Member("x").Item(3).ToJsonText(), "");
    // A string has no items: Item gives Absent, whose Size is zero.
    EXPECT_EQ(document->Member("s").Item(0).Size(), 0u);
    EXPECT_EQ(document->Member("s").AsString(), "t");
    // Text that is not JSON gives an empty optional rather than a throw.
    EXPECT_FALSE(platform::JsonValue::Parse("not json"));
}

TEST(JsonValue, MembersKeepDocumentOrder)
{
    const auto document = platform::JsonValue::Parse(R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
    ASSERT_TRUE(document);
    std::vector<std::string> names;
    // Members iterates in document order, not sorted by name; a nested object also writes back in
    // its original order.
    for (const auto& [name, value] : document->Members())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(document->Member("m").ToJsonText(), R"({"y":1,"b":2})");
}

TEST(JsonValue, FirstPairOfARepeatedNameCountsInEveryObject)
{
    const auto document = platform::JsonValue::Parse(
        R"({"id":1,"n":{"a":"x","a":"y","id":9},"id":2,"list":[{"k":1,"k":{"deep":1}},{"k":3}],"id":{"z":0}})");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Member("id").ToJsonText(), "1");
    EXPECT_EQ(document->Member("n").ToJsonText(), R"({"a":"x","id":9})");
    EXPECT_EQ(document->Member("list").Item(0).ToJsonText(), R"({"k":1})");
    EXPECT_EQ(document->Member("list").Item(1).Member("k").ToJsonText(), "3");
    EXPECT_EQ(document->Size(), 3u);

    // A dropped value holding containers is dropped to its end; what follows is read again.
    const auto nested = platform::JsonValue::Parse(R"([{"a":[1],"a":[{"x":{"y":[2,{"a":3}]}},[4]],"b":5},{"a":6}])");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->ToJsonText(), R"([{"a":[1],"b":5},{"a":6}])");
    // A document is still refused when the broken part sits inside a duplicate that would have
    // been dropped.
    for (const char* broken : {"", "[1,", R"({"a":1,"a":})", "[1] x"})
        EXPECT_FALSE(platform::JsonValue::Parse(broken)) << broken;
}

// A value is written back as text one level at a time: the depth is bounded when it is read.
TEST(JsonValue, NestingDeeperThanTheLimitIsNotADocument)
{
    struct Case { std::size_t depth; bool read; };
    // Exactly 512 nested arrays parse and write back unchanged; 513 or a million give no document.
    for (const Case c : {Case{512, true}, Case{513, false}, Case{1000000, false}}) {
        SCOPED_TRACE(c.depth);
        const std::string arrays = std::string(c.depth, '[') + std::string(c.depth, ']');
        const auto document = platform::JsonValue::Parse(arrays);
        ASSERT_EQ(document.has_value(), c.read);
        if (document) {
            EXPECT_EQ(document->ToJsonText(), arrays);
        }
    }
}

TEST(JsonStringObject, EscapesWhatJsonRequiresAndKeepsTheRest)
{
    // Empty values still give quoted empty strings, and pairs keep the order they were given in.
    EXPECT_EQ(platform::JsonStringObject({{"username", ""}, {"password", ""}}),
              R"({"username":"","password":""})");
    const std::string written =
        platform::JsonStringObject({{"username", "u"}, {"password", "q\"b\\s\x01t\tžä"}});
    EXPECT_EQ(written, "{\"username\":\"u\",\"password\":\"q\\\"b\\\\s\\u0001t\\tžä\"}");
    // What was written reads back to the same texts.
    const auto read = platform::JsonValue::Parse(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Member("password").AsString(), "q\"b\\s\x01t\tžä");
}

// Files written by earlier versions are compared and rewritten byte for byte: the text must stay
// what the JSON library writes, for every byte and sequence.
TEST(JsonStringObject, WritesWhatTheJsonLibraryWrites)
{
    // Valid and invalid UTF-8 sequences at the edges of each length, plus, in the loop below,
    // every ASCII byte placed between two letters.
    std::vector<std::string> texts = {"", "FA-1.xml", "\x7f", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf",
                                      "\xef\xbf\xbd", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "Fő utca 12 – č. 4711 £",
                                      "\xc0\xaf", "\xc2", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
                                      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\x80", "ok\xe2\x82"};
    for (int byte = 0; byte < 0x80; ++byte)
        texts.push_back("a" + std::string(1, static_cast<char>(byte)) + "b");
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        nlohmann::ordered_json library = nlohmann::ordered_json::object();
        library["name"] = "x";
        // The text serves as both a name and a value, so names must be escaped and checked the
        // same way; "empty" stands in as the name for the empty text.
        library[text.empty() ? "empty" : text] = text;
        std::string expected;
        try {
            // With the strict handler the library throws on text that is not valid UTF-8; in that
            // case JsonStringObject must throw platform::Exception as well.
            expected = library.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception&) {
            EXPECT_THROW(platform::JsonStringObject({{"name", "x"}, {text.empty() ? "empty" : text, text}}),
                         platform::Exception);
            continue;
        }
        EXPECT_EQ(platform::JsonStringObject({{"name", "x"}, {text.empty() ? "empty" : text, text}}), expected);
    }
    // A name given twice: its last value at its first place, as the library keeps it.
    EXPECT_EQ(platform::JsonStringObject({{"a", "1"}, {"b", "2"}, {"a", "3"}}), R"({"a":"3","b":"2"})");
}

TEST(JsonStringObject, TextThatIsNotUtf8IsRefusedWithoutQuotingIt)
{
    try {
        // The message must not repeat the text: neither its readable part nor the hex of the bad
        // byte appears in it.
        platform::JsonStringObject({{"password", "secret\xff"}});
        FAIL() << "no exception";
    } catch (const platform::Exception& failure) {
        EXPECT_EQ(std::string(failure.what()).find("secret"), std::string::npos);
        EXPECT_EQ(std::string(failure.what()).find("ff"), std::string::npos);
    }
}
