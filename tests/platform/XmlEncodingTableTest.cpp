#include "platform/XmlEncoding.h"

#include "EightBitText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Rows the sweep of tools/encoding-sweep kept: honest word forms of eight languages in each case
// and context, written in each 8-bit encoding that can write them; letters and signs of those
// languages pasted in UTF-8 at each place of a word; honest forms whose bytes a pasted letter
// writes too. Each is checked in a document wholly of its own text and in one that mixes it with
// honest 8-bit text.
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

void CheckRows(const std::string& name, std::size_t atLeast)
{
    const std::vector<Row> rows = ReadRows(name);
    ASSERT_GE(rows.size(), atLeast) << name;
    using TEvidence = platform::XmlEncodingConflict::TEvidence;
    for (const Row& row : rows) {
        SCOPED_TRACE(name + ": " + row.encoding + ", " + row.what + ": " + row.text);
        const std::string body = row.kind == "pasted" ? row.text : EightBitText(row.text, row.encoding.c_str());
        for (const std::string& document : {Document(row.encoding, body), MixedDocument(row.encoding, body)}) {
            const auto conflict = platform::FindXmlEncodingConflict(document);
            if (row.expect == "sent") {
                EXPECT_FALSE(conflict) << "refused: '" << conflict->AsDeclared << "' as '" << conflict->AsUtf8 << "'";
            } else if (row.expect == "both") {
                ASSERT_TRUE(conflict) << "sent";
                EXPECT_EQ(conflict->Evidence, TEvidence::HonestWordsToo);
            } else {
                EXPECT_TRUE(conflict) << "sent garbled";
            }
        }
    }
}

} // namespace

TEST(XmlEncodingTable, HonestWordFormsAreSentAsWritten)
{
    CheckRows("honest.tsv", 1000);
}

TEST(XmlEncodingTable, PastedLettersAndSignsAreNeverSentGarbled)
{
    CheckRows("pasted.tsv", 1000);
}

TEST(XmlEncodingTable, BytesHonestWordsAndPastedLettersBothWriteAreRefusedWithBothReadings)
{
    CheckRows("both.tsv", 10);
}
