/*
 * Tests `TFlatJsonReader`. `Parse` flattens a JSON text into one entry per scalar, in document
 * order, and returns how many it made. Each entry records its key, its text value, and the array
 * it sits in. `GetValue` searches those entries by exact key; passing true starts at the first
 * entry, while false continues after the previous match. `GetArrayItemField` reads one field of
 * one item of a top-level array directly from the text: it works on a const reader that has never
 * been parsed, and it never throws.
 */
#include "accesspoint/FlatJsonReader.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

namespace {
// Parses to three scalar entries, `id` 5, `status` 1 and `id` 6, all inside `message`.
const char* const kTwoItems = R"({"message":[{"id":5,"status":1},{"id":6}]})";
}

TEST(FlatJsonReader, FlattensTopLevelScalarsInDocumentOrder)
{
    TFlatJsonReader reader(R"({"statusCode":200,"message":"42","timestamp":"2025-03-01 10:15:00"})");
    ASSERT_EQ(reader.Parse(), 3);
    const auto& entries = reader.GetEntries();
    const char* keys[] = {"statusCode", "message", "timestamp"};
    const char* values[] = {"200", "42", "2025-03-01 10:15:00"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].Key, keys[i]);
        EXPECT_EQ(entries[i].Value, values[i]);
        EXPECT_FALSE(entries[i].InArray);
        // Outside any array, `ArrayIndex` is 0 and `ArrayName` is empty.
        EXPECT_EQ(entries[i].ArrayIndex, 0);
        EXPECT_EQ(entries[i].ArrayName, "");
    }
}

TEST(FlatJsonReader, WritesScalarsInTheirTextForms)
{
    struct Case { const char* json; const char* value; };
    const Case cases[] = {
        {R"({"v":1.5})", "1.500"},
        {R"({"v":-7})", "-7"},
        {R"({"v":true})", "true"},
        {R"({"v":false})", "false"},
        {R"({"v":null})", ""},
        {R"({"v":"a\"b\u00e9"})", "a\"bé"},
        {R"({"v":2e2})", "200.000"},
        {R"({"v":9007199254740993})", "9007199254740993"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TFlatJsonReader reader(c.json);
        ASSERT_EQ(reader.Parse(), 1);
        EXPECT_EQ(reader.GetValue("v", true), c.value);
    }
}

TEST(FlatJsonReader, GetValueIsExactAndWalksMatchesInOrder)
{
    TFlatJsonReader reader(kTwoItems);
    ASSERT_EQ(reader.Parse(), 3);
    for (const TFlatJsonEntry& entry : reader.GetEntries()) {
        EXPECT_TRUE(entry.InArray);
        // Entries of both items carry `ArrayIndex` 1, so it does not count items.
        EXPECT_EQ(entry.ArrayIndex, 1);
        EXPECT_EQ(entry.ArrayName, "message");
    }
    EXPECT_EQ(reader.GetValue("id", true), "5");
    // After `5`, false moves on to `6`. Once past the last match, further calls return "" until a
    // call with true starts over. Key matching is case-sensitive.
    EXPECT_EQ(reader.GetValue("id", false), "6");
    EXPECT_EQ(reader.GetValue("id", false), "");
    EXPECT_EQ(reader.GetValue("id", false), "");
    EXPECT_EQ(reader.GetValue("ID", true), "");
    EXPECT_EQ(reader.GetValue("id", true), "5");
}

TEST(FlatJsonReader, FirstMatchAtAnyDepthWins)
{
    TFlatJsonReader reader(R"({"data":{"message":"inner"},"message":"outer"})");
    reader.Parse();
    // The search follows document order, not depth, so the nested key written first wins.
    EXPECT_EQ(reader.GetValue("message", true), "inner");
}

TEST(FlatJsonReader, ArraysOfScalarsTakeTheArraysName)
{
    TFlatJsonReader reader(R"({"tags":["a","b"]})");
    ASSERT_EQ(reader.Parse(), 2);
    for (const TFlatJsonEntry& entry : reader.GetEntries()) {
        EXPECT_EQ(entry.Key, "tags");
        EXPECT_FALSE(entry.InArray); // the name was read before the array opened
    }
    EXPECT_EQ(reader.GetEntries()[1].Value, "b");
}

TEST(FlatJsonReader, OneInArrayFlagNotAStack)
{
    // The inner array's end clears the flag although the outer array is still open.
    TFlatJsonReader reader(R"({"outer":[{"inner":[1],"after":2}]})");
    ASSERT_EQ(reader.Parse(), 2);
    const auto& after = reader.GetEntries()[1];
    EXPECT_EQ(after.Key, "after");
    EXPECT_FALSE(after.InArray);
    // The inner array's end also reset `ArrayIndex` to 0.
    EXPECT_EQ(after.ArrayIndex, 0);
}

TEST(FlatJsonReader, EmptyContainersAndEmptyTextGiveNoEntries)
{
    // Empty text parses to zero entries without throwing, just like empty containers.
    for (const char* json : {R"({"a":{},"b":[]})", "", "{}"}) {
        SCOPED_TRACE(json);
        TFlatJsonReader reader(json);
        EXPECT_EQ(reader.Parse(), 0);
        EXPECT_EQ(reader.GetValue("a", true), "");
        EXPECT_EQ(reader.GetArrayItemField("b", "x", 0), "");
    }
}

TEST(FlatJsonReader, TextCutAfterANameKeepsWhatCameBefore)
{
    TFlatJsonReader reader(R"({"statusCode":200,"message":)");
    // Parse keeps what it read before the cut and does not throw.
    EXPECT_EQ(reader.Parse(), 1);
    EXPECT_EQ(reader.GetValue("statusCode", true), "200");
}

TEST(FlatJsonReader, TextThatIsNotJsonThrowsFromParseOnly)
{
    TFlatJsonReader reader("<html><body>Bad Gateway</body></html>");
    EXPECT_THROW(reader.Parse(), platform::EJsonReaderException);
    // Queries after a failed parse return "" instead of throwing.
    EXPECT_EQ(reader.GetValue("message", true), "");
    EXPECT_EQ(reader.GetArrayItemField("message", "id", 0), "");
}

TEST(FlatJsonReader, ParseStartsAfreshEachTime)
{
    TFlatJsonReader reader(kTwoItems);
    EXPECT_EQ(reader.Parse(), 3);
    EXPECT_EQ(reader.GetValue("id", true), "5");
    EXPECT_EQ(reader.Parse(), 3);
    // A second `Parse` resets the search position, so false starts again from the first match.
    EXPECT_EQ(reader.GetValue("id", false), "5");
}

TEST(FlatJsonReader, GetArrayItemFieldReadsOneFieldOfOneItem)
{
    const TFlatJsonReader reader(R"({"message":[{"id":5,"status":1,"n":null,"o":{"k":[1,2]},"s":"a\"b\\n"},{"id":6}],)"
                                 R"("text":"x","obj":{"id":1}})");
    struct Case { const char* array; const char* field; int index; const char* value; };
    const Case cases[] = {
        {"message", "id", 0, "5"},
        {"message", "id", 1, "6"},
        {"message", "id", 2, ""},
        {"message", "id", -1, ""},
        {"message", "status", 1, ""},
        {"message", "ID", 0, ""},
        {"message", "n", 0, "null"},
        {"message", "o", 0, R"({"k":[1,2]})"},
        {"message", "s", 0, "a\"b\\n"},   // a string gives its characters, escapes decoded
        {"text", "id", 0, ""},             // not an array
        {"obj", "id", 0, ""},
        {"Message", "id", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.array) + "/" + c.field + "/" + std::to_string(c.index));
        EXPECT_EQ(reader.GetArrayItemField(c.array, c.field, c.index), c.value);
    }
}

TEST(FlatJsonReader, GetArrayItemFieldNeedsATopLevelObject)
{
    const TFlatJsonReader reader(R"([{"message":[{"id":1}]}])");
    EXPECT_EQ(reader.GetArrayItemField("message", "id", 0), "");
    const TFlatJsonReader items(R"({"message":[1,{"id":2}]})");
    EXPECT_EQ(items.GetArrayItemField("message", "id", 0), ""); // item is not an object
    // Indices count every item, so index 0 is the scalar 1, which gives "", and index 1 is the
    // object.
    EXPECT_EQ(items.GetArrayItemField("message", "id", 1), "2");
}

// An answer nested a million levels deep is no list: nothing of it is read, and nothing crashes.
TEST(FlatJsonReader, AnswerNestedBeyondReasonGivesNoFields)
{
    const std::size_t depth = 1000000;
    TFlatJsonReader reader(R"({"message":[{"id":)" + std::string(depth, '[') + std::string(depth, ']') +
                           R"(},{"id":6}]})");
    EXPECT_EQ(reader.GetArrayItemField("message", "id", 0), "");
    // Item 1 is also lost, because the over-deep item 0 ends the whole read of the list.
    EXPECT_EQ(reader.GetArrayItemField("message", "id", 1), "");
    // The deep arrays are empty and hold no scalars, so only item 1's `id` becomes an entry.
    EXPECT_EQ(reader.Parse(), 1);
    EXPECT_EQ(reader.GetValue("id", true), "6");
}
