#include "platform/XmlWellFormedness.h"

#include "platform/FileSnapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using platform::FindXmlWellFormednessFault;
using platform::PositionInText;

// Lines end as editors end them; a column counts characters, not bytes, and a byte order mark
// is no character of the first line.
TEST(PositionInText, CountsLinesAndCharactersAsAnEditorShowsThem)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"start", "<r/>", 0, 1, 1},
        {"line feeds", "a\nb\nc", 4, 3, 1},
        {"CR LF is one line end", "a\r\nb\r\nxc", 7, 3, 2},
        {"a lone CR ends a line", "a\rb\rxc", 5, 3, 2},
        {"letters of two bytes", "čľž!", 6, 1, 4},
        {"a letter of three bytes and one of four", "€😀x", 7, 1, 3},
        {"byte order mark", "\xEF\xBB\xBF<r/>", 4, 1, 2},
        {"byte order mark at the start only", "a\xEF\xBB\xBF" "b", 4, 1, 3},
        {"a byte that is not UTF-8 counts once", "\xE8\xE8x", 2, 1, 3},
        {"past the end", "ab\n", 10, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::TextPosition position = PositionInText(c.text, c.offset);
        EXPECT_EQ(position.Line, c.line);
        EXPECT_EQ(position.Column, c.column);
    }
}

// A DOCTYPE ends the check before its declarations are read: no entity is declared, none is
// expanded and no file it names is opened, however many it would make.
TEST(XmlWellFormedness, StopsAtADoctypeAndTellsIt)
{
    const std::string file = std::filesystem::path(TEST_DATA_DIR) / "DoctypeWithEntities.xml";
    const std::string text = platform::ReadFileSnapshot(file, 1 << 20).Bytes;
    const auto fault = FindXmlWellFormednessFault(text);
    ASSERT_TRUE(fault);
    EXPECT_TRUE(fault->Doctype);
    EXPECT_EQ(fault->Offset, text.find("<!DOCTYPE"));
    EXPECT_EQ(fault->Description, platform::kDoctypeRefused);
}

// The check runs on the threads that call it, each with its own answer, and prints nothing.
TEST(XmlWellFormedness, RunsOnSeveralThreadsAtOnceAndPrintsNothing)
{
    const std::vector<std::string> texts = {
        "<r><a></b></r>", "<r/><s/>", "\n<?xml version=\"1.0\"?><r/>", "<r>ok</r>", "<r a='1' a='2'/>", "",
    };
    testing::internal::CaptureStderr();
    std::vector<std::vector<int>> codes(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < codes.size(); ++t)
        threads.emplace_back([&texts, &codes, t] {
            for (int round = 0; round < 50; ++round)
                for (const std::string& text : texts) {
                    const auto fault = FindXmlWellFormednessFault(text);
                    codes[t].push_back(fault ? fault->Code : -1);
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (std::size_t t = 1; t < codes.size(); ++t)
        EXPECT_EQ(codes[t], codes[0]);
    EXPECT_EQ(codes[0][3], -1);
    EXPECT_NE(codes[0][0], -1);
}

// libxml2 reads a long text in pieces: a fault is placed at its own byte however far in it lies,
// also where a piece ends inside it, and a document that is whole is whole across pieces.
TEST(XmlWellFormedness, PlacesAFaultFarIntoALongText)
{
    const std::string line = "<l a=\"čľž\">text &amp; more</l>\n";
    for (const std::size_t at : {std::size_t{1000}, std::size_t{256 * 1024 - 2}, std::size_t{512 * 1024 + 1},
                                 std::size_t{700 * 1024}}) {
        SCOPED_TRACE(at);
        std::string start = "<r>";
        while (start.size() + line.size() + 4 < at)
            start += line;
        start += std::string(at - 4 - start.size(), ' ') + "<t>x";
        ASSERT_EQ(start.size(), at);
        const auto fault = FindXmlWellFormednessFault(start + "</u></r>");
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->Offset, at);
        EXPECT_EQ(fault->Description, "koncová značka '</u>' nezodpovedá začiatočnej značke '<t>'");
        EXPECT_FALSE(FindXmlWellFormednessFault(start + "</t></r>\n<!-- end -->\n"));
    }
}

// A text that ends before its root element does (an exporter that has written only the
// declaration so far) has no root for anything to follow.
TEST(XmlWellFormedness, TellsATextWithoutARootElementAsSuch)
{
    const std::pair<std::string, std::string> cases[] = {
        {"<?xml version=\"1.0\"?>\n", "dokument neobsahuje žiadny element"},
        {"<?xml version=\"1.0\"?>\n<!-- hlavička -->\n", "dokument neobsahuje žiadny element"},
        {"<r>", "dokument končí skôr, ako je koreňový element celý zapísaný"},
        {"\n<r", "dokument končí skôr, ako je koreňový element celý zapísaný"},
    };
    for (const auto& [text, told] : cases) {
        SCOPED_TRACE(text);
        const auto fault = FindXmlWellFormednessFault(text);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->Description, told);
    }
}
