#include "platform/TextEncoding.h"
#include "platform/XmlEncoding.h"

#include "EightBitText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Rows the sweep of tools/encoding-sweep kept: honest word forms of eight languages in each case
// and context, and honest word ends before signs, written in each 8-bit encoding that can write
// them; every Latin letter, letters of other scripts and signs pasted in UTF-8 at each place of a
// word, alone or among honest 8-bit signs; honest text whose bytes a pasted letter writes too.
// Each is checked in a document wholly of its own text and in one that mixes it with honest
// 8-bit text.
namespace {

struct Row {
    std::string kind;
    std::string encoding;
    std::string what;
    std::string text;
    std::string expect;
};

std::vector<Row> ReadRows(const std::string& name)
{
    std::ifstream in(std::filesystem::path(TEST_DATA_DIR) / "encoding" / name);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        if (fields.size() == 5)
            rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return rows;
}

std::string Document(const std::string& encoding, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><r>" + body + "</r>";
}

// The same text after honest 8-bit text that is no UTF-8.
std::string MixedDocument(const std::string& encoding, const std::string& body)
{
    const std::map<std::string, std::string> before = {
        {"windows-1250", "Ko\x9A" "ice"}, {"ISO-8859-2", "Ko\xB9" "ice"},
        {"windows-1252", "Stra\xDF" "e"}, {"ISO-8859-1", "Stra\xDF" "e"}};
    return Document(encoding, before.at(encoding) + "</r><r>" + body);
}

// The bytes of a row's text: pasted rows stand in UTF-8; a field's parts in braces stand in UTF-8
// among text written in the encoding ("»{MIKUŠ}«"); the others are written in the encoding.
std::string RowBytes(const Row& row)
{
    if (row.kind == "pasted")
        return row.text;
    if (row.kind != "field")
        return EightBitText(row.text, row.encoding.c_str());
    std::string bytes;
    for (std::size_t at = 0; at < row.text.size();) {
        const std::size_t open = row.text.find('{', at);
        bytes += EightBitText(row.text.substr(at, open - at), row.encoding.c_str());
        if (open == std::string::npos)
            break;
        const std::size_t close = row.text.find('}', open);
        bytes += row.text.substr(open + 1, close - open - 1);
        at = close + 1;
    }
    return bytes;
}

void CheckRows(const std::string& name, std::size_t atLeast)
{
    const std::vector<Row> rows = ReadRows(name);
    ASSERT_GE(rows.size(), atLeast) << name;
    using TEvidence = platform::XmlEncodingConflict::TEvidence;
    for (const Row& row : rows) {
        SCOPED_TRACE(name + ": " + row.encoding + ", " + row.what + ": " + row.text);
        const std::string body = RowBytes(row);
        for (const std::string& document : {Document(row.encoding, body), MixedDocument(row.encoding, body)}) {
            const auto conflict = platform::FindXmlEncodingConflict(document);
            if (row.expect == "sent") {
                EXPECT_FALSE(conflict) << "refused: '" << conflict->AsDeclared << "' as '" << conflict->AsUtf8 << "'";
            } else if (row.expect == "both") {
                EXPECT_TRUE(conflict) << "sent";
                if (conflict) {
                    EXPECT_EQ(conflict->Evidence, TEvidence::HonestWordsToo);
                }
            } else if (row.expect == "honest") {
                // Sent, or refused with both readings: never told as only its UTF-8 reading.
                if (conflict) {
                    EXPECT_EQ(conflict->Evidence, TEvidence::HonestWordsToo)
                        << "told only as '" << conflict->AsUtf8 << "' in '" << conflict->WordAsUtf8 << "'";
                }
            } else {
                EXPECT_TRUE(conflict) << "sent garbled";
            }
        }
    }
}

// The text of `body` as its UTF-8 reading shows it: sequences of UTF-8 read so, the other bytes as
// the encoding reads them.
std::string Utf8Reading(const std::string& body, const std::string& encoding)
{
    const platform::EightBitTable table = platform::EightBitCharacterTable(encoding).value();
    std::string text;
    for (std::size_t i = 0; i < body.size();) {
        char32_t cp = 0;
        int length = static_cast<unsigned char>(body[i]) >= 0x80 ? platform::DecodeUtf8At(body, i, cp) : 0;
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(body[i]);
            cp = byte < 0x80 ? byte : table[byte - 0x80];
            length = 1;
        }
        platform::AppendUtf8(text, cp);
        i += static_cast<std::size_t>(length);
    }
    return text;
}

// Each step of a refusal, followed literally, leads to bytes that are sent: the text as declared,
// written wholly in UTF-8 by the program that made it; the text as UTF-8 reads it, written in the
// declared encoding (typed again there) where it can write each letter, else wholly in UTF-8.
void CheckStepsMend(const std::string& name)
{
    for (const Row& row : ReadRows(name)) {
        const std::string body = RowBytes(row);
        for (const std::string& document : {Document(row.encoding, body), MixedDocument(row.encoding, body)}) {
            const auto conflict = platform::FindXmlEncodingConflict(document);
            if (!conflict)
                continue;
            SCOPED_TRACE(name + ": " + row.encoding + ", " + row.what + ": " + row.text);
            const platform::EightBitTable table = platform::EightBitCharacterTable(row.encoding).value();
            std::string asDeclared;
            for (const char byte : body) {
                const auto b = static_cast<unsigned char>(byte);
                platform::AppendUtf8(asDeclared, b < 0x80 ? b : table[b - 0x80]);
            }
            if (conflict->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo) {
                EXPECT_FALSE(platform::FindXmlEncodingConflict(Document("UTF-8", asDeclared))) << "as declared, in UTF-8";
            }
            if (conflict->Kind == platform::XmlEncodingConflict::TKind::Utf8UnderEightBit) {
                // Its declaration changed to UTF-8, the text left as it is.
                EXPECT_FALSE(platform::FindXmlEncodingConflict(Document("UTF-8", body))) << "declared UTF-8";
                continue;
            }
            const std::string asUtf8 = Utf8Reading(body, row.encoding);
            std::string typedAgain;
            try {
                typedAgain = EightBitText(asUtf8, row.encoding.c_str());
            } catch (const std::runtime_error&) {
                EXPECT_FALSE(conflict->Unwritable.empty() && !conflict->RetypedRefused) << "typing it again cannot mend";
            }
            if (typedAgain.empty() || !conflict->Unwritable.empty() || conflict->RetypedRefused) {
                EXPECT_FALSE(platform::FindXmlEncodingConflict(Document("UTF-8", asUtf8))) << "as UTF-8 reads it, in UTF-8";
                continue;
            }
            for (const std::string& again : {Document(row.encoding, typedAgain), MixedDocument(row.encoding, typedAgain)}) {
                const auto left = platform::FindXmlEncodingConflict(again);
                EXPECT_FALSE(left) << "typed again as '" << asUtf8 << "': refused as '" << left->AsDeclared << "'";
            }
        }
    }
}

} // namespace

// A refusal's steps mend: honest text refused with both readings, and pasted text, each followed
// as its step says, is sent the next time ("ÅKE Å AB" typed again wrote the same bytes).
TEST(XmlEncodingTable, EveryStepOfARefusalFollowedLiterallyLeadsToBytesThatAreSent)
{
    for (const char* name : {"reported.tsv", "both.tsv"})
        CheckStepsMend(name);
}

TEST(XmlEncodingTable, HonestWordFormsAreSentAsWritten)
{
    CheckRows("honest.tsv", 1000);
}

TEST(XmlEncodingTable, PastedLettersAndSignsAreNeverSentGarbled)
{
    CheckRows("pasted.tsv", 1000);
}

// Kept by hand: letters of other languages pasted in UTF-8, alone and between honest 8-bit signs,
// that went out garbled; honest capitals before a sign that were told only as a UTF-8 letter.
TEST(XmlEncodingTable, PastedCapitalsOfEveryLanguageAreRefusedAndHonestOnesNeverToldOnlyAsUtf8)
{
    CheckRows("reported.tsv", 150);
}

TEST(XmlEncodingTable, BytesHonestWordsAndPastedLettersBothWriteAreRefusedWithBothReadings)
{
    CheckRows("both.tsv", 10);
}
