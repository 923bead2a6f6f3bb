#include "platform/XmlDocument.h"

#include "EightBitText.h"
#include "ScratchFolder.h"
#include "platform/FileSnapshot.h"
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using platform::XmlDocument;
using platform::XmlError;
using platform::XmlNode;
using platform::XmlNodeKind;
using platform::XmlParseError;

TEST(XmlDocument, NamesAndNamespacesOfElements)
{
    const auto document = XmlDocument::Parse(
        R"(<Invoice xmlns="urn:root" xmlns:cbc="urn:cbc"><cbc:ID>7</cbc:ID><Note>x</Note></Invoice>)");
    const XmlNode root = document.DocumentElement();
    const XmlNode id = root.FirstChild();
    const XmlNode note = id.NextSibling();
    EXPECT_EQ(id.NodeName(), "cbc:ID");
    EXPECT_EQ(id.LocalName(), "ID");
    EXPECT_EQ(id.Prefix(), "cbc");
    EXPECT_EQ(id.NamespaceUri(), "urn:cbc");
    EXPECT_EQ(note.LocalName(), "Note");
    EXPECT_EQ(note.Prefix(), "");
    EXPECT_EQ(note.NamespaceUri(), "urn:root");
    EXPECT_EQ(root.ChildCount(), 2u);
    EXPECT_EQ(root.Parent(), document.DocumentNode());
}

TEST(XmlDocument, ChildNodesInDocumentOrderWithTexts)
{
    const auto document = XmlDocument::Parse("<a>one<b/>two<![CDATA[three]]></a>");
    const auto children = document.DocumentElement().ChildNodes();
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].Kind(), XmlNodeKind::Text);
    EXPECT_EQ(children[1].NodeName(), "b");
    EXPECT_EQ(children[2].NodeValue(), "two");
    EXPECT_EQ(children[3].Kind(), XmlNodeKind::CData);
    EXPECT_EQ(children[3].NodeValue(), "three");
}

struct TextCase {
    const char* xml;
    bool isTextElement;
    bool textThrows;
    const char* text;
    const char* soleText; // nullptr: SoleText gives nothing
};

TEST(XmlDocument, TextElementTestAndTextReading)
{
    const TextCase cases[] = {
        {"<a>text</a>", true, false, "text", "text"},
        {"<a/>", false, false, "", ""},
        {"<a><![CDATA[c<d]]></a>", false, false, "c<d", "c<d"},
        {"<a><b>x</b></a>", false, true, "", nullptr},
        {"<a>x<b/></a>", false, true, "", nullptr},
        {"<a>x<![CDATA[y]]></a>", false, true, "", nullptr},
        {"<a>&amp;&lt;&#x10D;</a>", true, false, "&<\xC4\x8D", "&<\xC4\x8D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const auto document = XmlDocument::Parse(c.xml);
        const XmlNode element = document.DocumentElement();
        EXPECT_EQ(element.IsTextElement(), c.isTextElement);
        if (c.textThrows)
            EXPECT_THROW(element.Text(), XmlError);
        else
            EXPECT_EQ(element.Text(), c.text);
        EXPECT_EQ(element.SoleText(), c.soleText ? std::optional<std::string_view>(c.soleText) : std::nullopt);
    }
    const auto document = XmlDocument::Parse("<a>text</a>");
    EXPECT_EQ(document.DocumentElement().FirstChild().SoleText(), std::nullopt) << "a text node is no element";
    EXPECT_EQ(XmlNode().SoleText(), std::nullopt);
}

TEST(XmlDocument, SetTextReplacesOnlySingleTextContent)
{
    auto document = XmlDocument::Parse("<r><empty/><text>old</text><cdata><![CDATA[old]]></cdata><mixed><x/></mixed></r>");
    const auto children = document.DocumentElement().ChildNodes();
    children[0].SetText("new");
    children[1].SetText("new");
    children[2].SetText("new");
    EXPECT_THROW(children[3].SetText("new"), XmlError);
    EXPECT_EQ(children[0].Text(), "new");
    EXPECT_EQ(children[1].Text(), "new");
    EXPECT_EQ(children[2].Text(), "new");
    EXPECT_EQ(children[3].ChildCount(), 1u);
}

TEST(XmlDocument, AddChildFollowsPrefixRule)
{
    XmlDocument document;
    const XmlNode root = document.CreateDocumentElement("Invoice");
    const XmlNode party = root.AddChild("cac:Party");
    const XmlNode bare = party.AddChild("PartyName");
    const XmlNode qualified = party.AddChild("cbc:Name");
    const XmlNode plain = root.AddChild("Note");
    EXPECT_EQ(bare.NodeName(), "cac:PartyName");
    EXPECT_EQ(qualified.NodeName(), "cbc:Name");
    EXPECT_EQ(plain.NodeName(), "Note");
    EXPECT_EQ(party.FirstChild(), bare);
    EXPECT_EQ(bare.NextSibling(), qualified);
}

TEST(XmlDocument, AddChildRefusesInvalidNames)
{
    XmlDocument document;
    const XmlNode root = document.CreateDocumentElement("r");
    for (const char* name : {"", "1a", "a b", ":a", "a:", "a:b:c", "a<b", "-a"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(root.AddChild(name), XmlError);
    }
    EXPECT_EQ(root.ChildCount(), 0u);
    EXPECT_THROW(document.CreateDocumentElement("second"), XmlError);
}

TEST(XmlDocument, SavesUtf8WithDeclarationAndEscapes)
{
    XmlDocument document;
    const XmlNode root = document.CreateDocumentElement("r");
    root.SetAttribute("a", "\"q\" & <");
    root.AddChild("t").SetText("Šľ & <b> 'x'");
    EXPECT_EQ(document.SaveToString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<r a=\"&quot;q&quot; &amp; &lt;\">\n"
              "  <t>Šľ &amp; &lt;b&gt; 'x'</t>\n"
              "</r>\n");
    const auto again = XmlDocument::Parse(document.SaveToString(false));
    EXPECT_EQ(again.DocumentElement().FirstChild().Text(), "Šľ & <b> 'x'");
    EXPECT_EQ(again.DocumentElement().Attribute("a"), "\"q\" & <");
}

// Characters XML 1.0 forbids (a PDF's vertical tab or form feed pasted into a text) become blanks,
// so that what is written stays XML; tab, line feed, carriage return and every other character stay.
TEST(XmlDocument, CharactersXmlForbidsAreWrittenAsBlanks)
{
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string text;
        std::string written;
    } cases[] = {
        {"VerticalTab", "a\vb", "a b"},
        {"FormFeedAndEscape", "\f1\x1b", " 1 "},
        {"NullAndUnitSeparator", "x\0y\x1f"s, "x y "},
        {"NotACharacterFFFE", "k\xEF\xBF\xBEl", "k l"},
        {"NotACharacterFFFF", "\xEF\xBF\xBF", " "},
        {"Allowed", "tab\tline\ncr\r \xC2\x85 \xEF\xBF\xBD \xF0\x9F\x98\x80 Šľ", "tab\tline\ncr\r \xC2\x85 \xEF\xBF\xBD \xF0\x9F\x98\x80 Šľ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument document;
        const XmlNode root = document.CreateDocumentElement("r");
        root.SetAttribute("a", c.text);
        root.AddChild("set").SetText(c.text);
        root.AddTextChild("added", c.text);
        EXPECT_EQ(root.Attribute("a"), c.written);
        EXPECT_EQ(root.FirstChild().Text(), c.written);
        EXPECT_EQ(root.FirstChild().NextSibling().Text(), c.written);
        const std::string saved = document.SaveToString(false);
        for (const char* reference : {"&#0;", "&#11;", "&#12;", "&#27;", "&#31;", "&#xB;", "&#xb;"}) {
            EXPECT_EQ(saved.find(reference), std::string::npos) << reference;
        }
    }
}

struct BrokenCase {
    const char* name;
    const char* xml;
};

TEST(XmlDocument, RejectsMalformedInputWithStatusAndOffset)
{
    const BrokenCase cases[] = {
        {"Empty", ""},
        {"NoRoot", "<?xml version=\"1.0\"?>"},
        {"MismatchedEndTag", "<a><b></a>"},
        {"UnclosedElement", "<a>"},
        {"BadAttribute", "<a b=c/>"},
        {"TextAfterRoot", "<a/>junk<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            XmlDocument::Parse(c.xml);
            ADD_FAILURE() << "accepted";
        } catch (const XmlParseError& error) {
            EXPECT_FALSE(error.status().empty());
            EXPECT_GE(error.offset(), 0);
        }
    }
}

// What is wrong is told in Slovak wherever it is (pugixml's own words are English, and its place
// for a NUL is where the text ends), at the line and column the file shows it at: characters,
// counted alike in every encoding, where bytes would differ.
TEST(XmlDocument, FaultIsToldInSlovakAtItsLineAndColumnInEveryEncoding)
{
    using namespace std::string_literals; // a NUL inside a literal
    struct Case {
        const char* name;
        std::string body; // after the declaration's line
        const char* status;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"raw NUL", "<r>\n  <t>ľčž a\0b</t>\n</r>"s, "znak U+0000, ktorý XML nepripúšťa", 3, 11},
        {"mismatched end tag", "<r>\n  <t>ľčž</u>\n</r>", "koncová značka '</u>' nezodpovedá začiatočnej značke '<t>'", 3, 9},
        {"end inside the root", "<r>\r  <t>ľčž</t>\r", "dokument končí vo vnútri elementu 'r', ktorému chýba koncová značka",
         4, 1},
        {"DOCTYPE", "\r\n<!DOCTYPE r>\r\n<r>ľčž</r>", "dokument obsahuje deklaráciu DOCTYPE, ktorú program neprijíma", 3, 1},
    };
    const auto windows1250 = [](std::string text) {
        for (const auto& [utf8, cp1250] : {std::pair{"č", "\xE8"}, std::pair{"ľ", "\xBE"}, std::pair{"ž", "\x9E"}})
            for (std::size_t at = text.find(utf8); at != std::string::npos; at = text.find(utf8, at))
                text.replace(at, 2, cp1250);
        return text;
    };
    const ScratchFolder folder{"viverada-xml"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto declared = [&c](const char* encoding) {
            return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n" + c.body;
        };
        const std::pair<const char*, std::string> files[] = {
            {"UTF-8", declared("UTF-8")},
            {"windows-1250", windows1250(declared("windows-1250"))},
            {"UTF-16", "\xFF\xFE" + platform::Utf8ToUtf16(declared("UTF-16"), false)},
        };
        for (const auto& [encoding, bytes] : files) {
            SCOPED_TRACE(encoding);
            const auto file = folder.Write("broken.xml", bytes);
            try {
                XmlDocument::LoadFile(file);
                ADD_FAILURE() << "read";
            } catch (const XmlParseError& error) {
                EXPECT_EQ(error.status(), c.status);
                EXPECT_EQ(error.line(), c.line);
                EXPECT_EQ(error.column(), c.column);
                EXPECT_EQ(std::string(error.what()), "Súbor '" + file.string() + "' nie je platný XML dokument: " + c.status +
                                                         " (riadok " + std::to_string(c.line) + ", stĺpec " +
                                                         std::to_string(c.column) + ").");
            }
        }
    }
}

TEST(XmlDocument, RefusesDoctypeAndNeverExpandsEntities)
{
    const char* withDoctype = "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r>&e;</r>";
    EXPECT_THROW(XmlDocument::Parse(withDoctype), XmlParseError);
    platform::XmlReadOptions lenient;
    lenient.refuseDoctype = false;
    const auto document = XmlDocument::Parse(withDoctype, lenient);
    EXPECT_EQ(document.DocumentElement().Text().find("expanded"), std::string::npos);
}

TEST(XmlDocument, RefusesInputOverSizeLimitBeforeParsing)
{
    platform::XmlReadOptions small;
    small.maxBytes = 10;
    EXPECT_THROW(XmlDocument::Parse("<a>0123456789</a>", small), XmlParseError);
    const ScratchFolder folder{"viverada-xml"};
    const auto file = folder.Write("large.xml", "<a>0123456789</a>");
    try {
        XmlDocument::LoadFile(file, small);
        ADD_FAILURE() << "accepted";
    } catch (const XmlParseError& error) {
        EXPECT_EQ(error.offset(), -1);
        EXPECT_EQ(error.file(), file);
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
        EXPECT_EQ(error.status(), "súbor je väčší ako 10 bajtov");
    }
}

TEST(XmlDocument, LoadFileReadsUtf16AndNamesFileOnFailure)
{
    using namespace std::string_literals; // the length of a literal with NULs in it
    const std::string utf16 = "\xFF\xFE<\0a\0>\0\x0D\x01<\0/\0a\0>\0"s;
    const ScratchFolder folder{"viverada-xml"};
    const auto good = folder.Write("utf16.xml", utf16);
    const auto document = XmlDocument::LoadFile(good);
    EXPECT_EQ(document.DocumentElement().Text(), "\xC4\x8D");

    const auto missing = folder / "missing.xml";
    try {
        XmlDocument::LoadFile(missing);
        ADD_FAILURE() << "accepted";
    } catch (const XmlParseError& error) {
        EXPECT_EQ(error.file(), missing);
        // A file that is gone is not a broken document: the user should look for it, not repair it.
        EXPECT_EQ(std::string(error.what()), "Súbor '" + missing.string() + "' už neexistuje.");
    }

    // Read cut short (a share that reconnects), it is no broken document either: the read is told.
    platform::SetReadCut([&](const std::filesystem::path& path) {
        return path == good ? std::optional<std::uintmax_t>(utf16.size() / 2) : std::nullopt;
    });
    try {
        XmlDocument::LoadFile(good);
        ADD_FAILURE() << "a part of the file was read as the document";
    } catch (const XmlParseError& error) {
        EXPECT_EQ(error.file(), good);
        EXPECT_EQ(std::string(error.what()).find("nie je platný XML dokument"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("zdieľaný priečinok"), std::string::npos) << error.what();
    }
    platform::SetReadCut({});
}

// Slovak exporters still write 8-bit encodings: every letter reads as itself, from a text and
// from a file, whatever the declaration's quotes and blanks.
TEST(XmlDocument, ReadsTheEncodingItsDeclarationNames)
{
    struct Case {
        const char* what;
        std::string declaration;
        std::string letters; // "ľčžôä" in that encoding
    };
    const Case cases[] = {
        {"windows-1250", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>", "\xBE\xE8\x9E\xF4\xE4"},
        {"ISO-8859-2, single quotes and blanks", "<?xml version='1.0'  encoding = 'ISO-8859-2' standalone='yes' ?>",
         "\xB5\xE8\xBE\xF4\xE4"},
        {"Latin-1 has no č: á é ô ä", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "\xE1\xE9\xF4\xE4"},
        {"UTF-8 with a byte order mark over another name", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1250\"?>",
         "ľčžôä"},
        {"UTF-16 named over ASCII-based bytes, as in-memory writers do", "<?xml version=\"1.0\" encoding=\"utf-16\"?>",
         "ľčžôä"},
        {"US-ASCII named over UTF-8", "<?xml version=\"1.0\" encoding=\"us-ascii\"?>", "ľčžôä"},
    };
    const ScratchFolder folder{"viverada-xml"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = std::string(c.what).starts_with("Latin-1") ? "áéôä" : "ľčžôä";
        const std::string bytes = c.declaration + "\n<r n=\"" + c.letters + "\"><t>" + c.letters + "</t></r>";
        for (const bool fromFile : {false, true}) {
            const XmlDocument document = fromFile ? XmlDocument::LoadFile(folder.Write("encoded.xml", bytes))
                                                  : XmlDocument::Parse(bytes);
            const XmlNode root = document.DocumentElement();
            EXPECT_EQ(root.Attribute("n"), expected);
            EXPECT_EQ(root.FirstChild().Text(), expected);
            const std::string saved = document.SaveToString(false);
            EXPECT_EQ(saved, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r n=\"" + expected + "\"><t>" + expected + "</t></r>");
        }
    }
}

// An encoding that cannot be converted is refused by name, as a text that is not XML is; so is a
// byte the named encoding lacks, at its offset, instead of turning into U+FFFD.
TEST(XmlDocument, RefusesAnEncodingItCannotConvertNamingIt)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string status;
        std::ptrdiff_t offset;
    };
    const std::string body = "<r>\xE8</r>";
    const Case cases[] = {
        {"unknown", "<?xml version=\"1.0\" encoding=\"x-viverada\"?>" + body, "kódovanie 'x-viverada' nie je podporované", -1},
        {"options", "<?xml version=\"1.0\" encoding=\"cp1250//TRANSLIT\"?>" + body,
         "kódovanie 'cp1250//TRANSLIT' nie je podporované", -1},
        {"unassigned byte", "<?xml version=\"1.0\" encoding=\"windows-1250\"?><r>ok\x98</r>",
         "bajt 0x98 nie je znakom kódovania 'windows-1250'", 50},
    };
    const ScratchFolder folder{"viverada-xml"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            XmlDocument::Parse(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const XmlParseError& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.offset(), c.offset);
        }
        const auto file = folder.Write("refused.xml", c.bytes);
        try {
            XmlDocument::LoadFile(file);
            ADD_FAILURE() << "accepted";
        } catch (const XmlParseError& error) {
            EXPECT_EQ(error.file(), file);
            EXPECT_NE(std::string(error.what()).find("'" + file.string() + "' nie je platný XML dokument: " + c.status),
                      std::string::npos) << error.what();
        }
    }
}

namespace {

// Expects `bytes` refused with `status` at `offset`, read from a text, and at line `line` and
// column `column`, read from a file in `folder`.
void ExpectReadingRefused(const std::string& bytes, const ScratchFolder& folder, const std::string& status,
                          std::size_t offset, int line, std::size_t column)
{
    try {
        XmlDocument::Parse(bytes);
        ADD_FAILURE() << "read";
    } catch (const XmlParseError& error) {
        EXPECT_EQ(error.status(), status);
        EXPECT_EQ(error.offset(), static_cast<std::ptrdiff_t>(offset));
    }
    const auto file = folder.Write("conflict.xml", bytes);
    try {
        XmlDocument::LoadFile(file);
        ADD_FAILURE() << "read";
    } catch (const XmlParseError& error) {
        EXPECT_EQ(std::string(error.what()), "Súbor '" + file.string() + "' nie je platný XML dokument: " + status +
                                                 " (riadok " + std::to_string(line) + ", stĺpec " +
                                                 std::to_string(column) + ").");
    }
}

} // namespace

// Read as the 8-bit encoding declared, UTF-8 letters would turn into others (Košice into
// KoĹˇice) or into bytes the encoding lacks: the reading refuses them, naming the conflict, from a
// text and from a file. A decoded text is UTF-8 whatever it declares, and is read.
TEST(XmlDocument, RefusesUtf8BytesUnderAnEightBitDeclarationNamingBoth)
{
    const std::string prefix = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><r>Ko";
    const ScratchFolder folder{"viverada-xml"};
    // "š" reads as text either way; "ň" holds 0x88, which windows-1250 has no character for.
    const struct {
        std::string letter;
        const char* said;
    } cases[] = {{"š", "bajty sa dajú čítať aj ako UTF-8"}, {"ň", "bajty sú v UTF-8"}};
    for (const auto& [letter, said] : cases) {
        SCOPED_TRACE(letter);
        const std::string bytes = prefix + letter + "ice</r>";
        ExpectReadingRefused(bytes, folder, "deklarácia uvádza kódovanie 'windows-1250', ale " + std::string(said),
                             prefix.size(), 1, prefix.size() + 1);
        platform::XmlReadOptions decoded;
        decoded.decodedText = true;
        const XmlDocument read = XmlDocument::Parse(bytes, decoded);
        EXPECT_EQ(read.DocumentElement().Text(), "Ko" + letter + "ice");
    }
}

// A field pasted in UTF-8 among 8-bit text (a customer's name out of a registry) would read as
// other letters ("Ĺ ĹĄastnĂ˝"): where it surely is UTF-8 the reading refuses it, from a text and
// from a file, as the send call does; honest text around it is read as declared.
TEST(XmlDocument, RefusesAUtf8FieldAmongEightBitTextWhereItSurelyIsOne)
{
    const ScratchFolder folder{"viverada-xml"};
    for (const char* encoding : {"windows-1250", "ISO-8859-2"}) {
        SCOPED_TRACE(encoding);
        const std::string prefix = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n<r>" +
                                   EightBitText("Košice, Kôň, Stół", encoding) + "\n";
        // A name in small letters, and capitals: "TRENČÍN" reads "TRENÄŚĂŤN" in windows-1250, where
        // "ÄŚ" is a run of its capitals too: both readings are told there.
        const bool windows = encoding == std::string("windows-1250");
        const struct {
            std::string field;
            std::size_t at; // the letter refused, a byte offset in the field and a column
            bool both;      // both readings told
        } fields[] = {{"Žilina s.r.o.", 0, false}, {"TRENČÍN", 4, windows}, {"Č. 4711", 0, windows}};
        for (const auto& [field, at, both] : fields) {
            SCOPED_TRACE(field);
            const std::string bytes = prefix + field + "</r>";
            ExpectReadingRefused(bytes, folder,
                                 "deklarácia uvádza kódovanie '" + std::string(encoding) +
                                     (both ? "', ale bajty sa dajú čítať aj ako UTF-8" : "', ale časť textu je v UTF-8"),
                                 prefix.size() + at, 3, at + 1);
            const std::string honest = prefix + EightBitText(field, encoding) + "</r>";
            const XmlDocument read = XmlDocument::Parse(honest);
            EXPECT_EQ(read.DocumentElement().Text(), "Košice, Kôň, Stół\n" + field);
        }
    }
}

// Honest capitals whose bytes form UTF-8 here and there among other 8-bit text (a word ending in
// Ä before a closing quote or a sign) read as written ("Ä«" is a small "ī" against the case of its
// word, which no one pastes), but where a letter people paste writes the same bytes ("Ä°" is
// Turkish "İ" ending a word): then both readings are told. Small letters so are read as written ("»žriebä«"). A Latin-1 "Å" before a
// no-break space is how UTF-8 writes "Š" starting a word ("ŠKODA"), and is refused.
TEST(XmlDocument, ReadsHonestLettersBeforeSignsAmongEightBitTextOrTellsBothReadings)
{
    const struct {
        const char* encoding;
        const char* text;
        bool read;
    } cases[] = {
        {"windows-1250", "Košice, »ŽRIEBÄ«", true},
        {"windows-1250", "Košice, »Žriebä«", true},
        {"windows-1250", "Košice, plemä°", true},
        {"windows-1250", "Košice, PLEMÄ°", false},
        {"ISO-8859-2", "Košice, PLEMÄ°", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.text);
        const std::string bytes = "<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) + "\"?>\n<r>" +
                                  EightBitText(c.text, c.encoding) + "</r>";
        try {
            const XmlDocument read = XmlDocument::Parse(bytes);
            EXPECT_TRUE(c.read);
            EXPECT_EQ(read.DocumentElement().Text(), c.text);
        } catch (const platform::XmlEncodingError& error) {
            EXPECT_FALSE(c.read) << error.what();
            EXPECT_NE(std::string(error.what()).find("dajú čítať aj ako UTF-8"), std::string::npos) << error.what();
        }
    }
}

// Honest 8-bit words may form UTF-8 as a whole, where the table saw those words write it and no
// paste that wins over them ("píšťalenka" in windows-1250 reads as Hangul between Latin small
// letters, "Plášťovce" as unassigned): such a document, received or shown, is read as it declares,
// from a text and from a file. ("čľž" alone reads as a CJK letter a paste writes alone, "VÝŠKA" as
// a Syriac letter between capitals, which no paste is sent over: refused with both readings.)
TEST(XmlDocument, ReadsHonestTextWhoseBytesAlsoFormUtf8OfNoInvoiceText)
{
    const ScratchFolder folder{"viverada-xml"};
    for (const char* encoding : {"windows-1250", "ISO-8859-2"})
        for (const char* text : {"Adresa: Plášťovce 12", "píšťalenka", "Výška"}) {
            SCOPED_TRACE(std::string(encoding) + ": " + text);
            const std::string bytes = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n<r n=\"" +
                                      EightBitText(text, encoding) + "\">" + EightBitText(text, encoding) + "</r>";
            for (const bool fromFile : {false, true}) {
                try {
                    const XmlDocument document = fromFile ? XmlDocument::LoadFile(folder.Write("honest.xml", bytes))
                                                          : XmlDocument::Parse(bytes);
                    EXPECT_EQ(document.DocumentElement().Attribute("n"), text);
                    EXPECT_EQ(document.DocumentElement().Text(), text);
                } catch (const XmlError& error) {
                    ADD_FAILURE() << error.what();
                }
            }
        }
}

// A text that was decoded already (out of JSON) is UTF-8 whatever its declaration still says.
TEST(XmlDocument, DecodedTextIgnoresTheEncodingItsDeclarationNames)
{
    platform::XmlReadOptions decoded;
    decoded.decodedText = true;
    for (const char* encoding : {"windows-1250", "ISO-8859-1", "x-unknown"}) {
        SCOPED_TRACE(encoding);
        const std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><r>čľžôä</r>";
        const XmlDocument document = XmlDocument::Parse(text, decoded);
        EXPECT_EQ(document.DocumentElement().Text(), "čľžôä");
    }
}

TEST(XmlDocument, RemoveEmptyContentPrunesUpwards)
{
    auto document = XmlDocument::Parse(
        "<r keep=\"1\" blank=\" \"><a><b/><c>  </c></a><d x=\"\">text</d><e><f> </f><g>0</g></e>"
        "<h><![CDATA[ ]]></h></r>");
    document.DocumentElement().RemoveEmptyContent();
    EXPECT_EQ(document.SaveToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r keep=\"1\"><d>text</d><e><g>0</g></e></r>");
    auto skipped = XmlDocument::Parse("<r><line><a/></line><b/></r>");
    skipped.DocumentElement().RemoveEmptyContent("line");
    EXPECT_EQ(skipped.SaveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><line><a/></line></r>");
    auto empty = XmlDocument::Parse("<r><a/></r>");
    empty.DocumentElement().RemoveEmptyContent();
    EXPECT_EQ(empty.SaveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>");
}

namespace {

std::string Nested(int depth, const std::string& inner = "x")
{
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    xml += inner;
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    return xml;
}

// Many empty elements at one depth: each costs a few bytes raw and a long line indented.
std::string WideAtDepth(int depth, int width)
{
    std::string inner;
    for (int i = 0; i < width; ++i)
        inner += "<b/>";
    return Nested(depth, inner);
}

} // namespace

TEST(XmlDocument, SavedSizeStaysWithinAFewTimesTheInput)
{
    struct Case {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        {"deep nesting", Nested(20000)},
        {"deep nesting with attributes", Nested(5000, "<c d=\"1\"/>")},
        {"wide at depth", WideAtDepth(300, 3000)},
        {"deep and wide", WideAtDepth(5000, 5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = XmlDocument::Parse(c.xml);
        for (const bool indent : {true, false}) {
            const std::string saved = document.SaveToString(indent);
            EXPECT_LE(saved.size(), 3 * c.xml.size() + 64 * 1024) << (indent ? "indented" : "raw");
            // The same document, whatever its layout.
            const auto again = XmlDocument::Parse(saved);
            EXPECT_EQ(again.SaveToString(false), document.SaveToString(false));
        }
    }
}

TEST(XmlDocument, OrdinaryDocumentsKeepTheirIndentation)
{
    const auto document = XmlDocument::Parse(Nested(40));
    const std::string saved = document.SaveToString();
    EXPECT_NE(saved.find("\n" + std::string(78, ' ') + "<a>x</a>\n"), std::string::npos) << saved.substr(0, 200);
}

// Bytes that are not UTF-8 in texts, CDATA, attribute values and names become U+FFFD, so that
// the document saved again is XML; a well-formed document is left as it is.
TEST(XmlDocument, MalformedUtf8IsReplacedEverywhere)
{
    auto document = XmlDocument::Parse("<r a=\"x\xFFy\"><n\xC3>Ko\x9A" "ice</n\xC3><c><![CDATA[\x80]]></c><ok>Košice</ok></r>");
    EXPECT_EQ(document.ReplaceMalformedUtf8(), 4u);
    const std::string saved = document.SaveToString(false);
    EXPECT_TRUE(platform::IsValidUtf8(saved)) << saved;
    const auto again = XmlDocument::Parse(saved);
    const XmlNode root = again.DocumentElement();
    EXPECT_EQ(root.Attribute("a"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(root.FirstChild().NodeName(), "n\xEF\xBF\xBD");
    EXPECT_EQ(root.FirstChild().Text(), "Ko\xEF\xBF\xBDice");
    EXPECT_EQ(root.FirstChild().NextSibling().Text(), "\xEF\xBF\xBD");
    EXPECT_EQ(root.FirstChild().NextSibling().NextSibling().Text(), "Košice");

    auto clean = XmlDocument::Parse("<r a=\"Nitra\"><n>Košice</n></r>");
    EXPECT_EQ(clean.ReplaceMalformedUtf8(), 0u);
    EXPECT_EQ(clean.SaveToString(false), XmlDocument::Parse("<r a=\"Nitra\"><n>Košice</n></r>").SaveToString(false));
}

// Reading with the option gives what a walk over the whole tree gives: the same values replaced,
// the same text saved. The bytes alone decide only that nothing needs replacing; a character
// reference can name what is no character even in well-formed bytes.
TEST(XmlDocument, MalformedUtf8IsReplacedWhileReadingAsByAWalkOfTheTree)
{
    struct Case {
        const char* name;
        std::string xml;
        bool replaced;
    };
    const std::string longAscii(5000, 'a');
    const Case cases[] = {
        {"letters of two, three and four bytes", "<r a=\"Šaľa\">Košice € \xF0\x9F\x98\x80</r>", false},
        {"character references of characters", "<r a=\"&#x41;&#233;\">&#x10FFFF;&#55295;&#xE000;&amp;&lt;&#0;</r>", false},
        {"references that are no references", "<r>&#X41; &#; &#x; &# &#12 &foo; &</r>", false},
        {"a stray byte in a text", "<r>Ko\x9A" "ice</r>", true},
        {"a stray byte after a long plain run", "<r>" + longAscii + "\xFF</r>", true},
        {"a cut sequence in an attribute", "<r a=\"x\xC5\"/>", true},
        {"an overlong form", "<r>\xC0\xAF</r>", true},
        {"an encoded surrogate", "<r>\xED\xA0\x80</r>", true},
        {"a reference to a surrogate", "<r>A&#xD800;B</r>", true},
        {"a reference to a surrogate after a long plain run", "<r>" + longAscii + "&#xDFFF;</r>", true},
        {"a decimal reference to a surrogate", "<r a=\"&#56320;\"/>", true},
        {"a reference past U+10FFFF", "<r>&#x110000;</r>", true},
        {"a reference too large to count", "<r>&#99999999999999999999;</r>", false},
        {"a malformed byte in a comment only", "<r><!-- \xFF --></r>", false},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>", false},
    };
    platform::XmlReadOptions replacing;
    replacing.replaceMalformedUtf8 = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto walked = XmlDocument::Parse(c.xml);
        const std::size_t expected = walked.ReplaceMalformedUtf8();
        EXPECT_EQ(expected > 0, c.replaced);
        const auto read = XmlDocument::Parse(c.xml, replacing);
        EXPECT_EQ(read.MalformedUtf8Replaced(), expected);
        EXPECT_EQ(read.SaveToString(false), walked.SaveToString(false));
        EXPECT_TRUE(platform::IsValidUtf8(read.SaveToString(false)));
    }

    // A file is read the same way, also one in UTF-16; without the option the bytes stay as they came.
    const ScratchFolder folder{"viverada-xml"};
    const auto file = folder.Write("broken.xml", "<r>Ko\x9A" "ice</r>");
    const auto replaced = XmlDocument::LoadFile(file, replacing);
    EXPECT_EQ(replaced.MalformedUtf8Replaced(), 1u);
    EXPECT_EQ(replaced.DocumentElement().Text(), "Ko\xEF\xBF\xBDice");
    const auto untouched = XmlDocument::LoadFile(file);
    EXPECT_EQ(untouched.MalformedUtf8Replaced(), 0u);
    EXPECT_EQ(untouched.DocumentElement().Text(), "Ko\x9A" "ice");
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("<r>&#xD800;</r>"))
        utf16 += std::string{c, '\0'};
    const auto wide = folder.Write("utf16.xml", utf16);
    EXPECT_GT(XmlDocument::LoadFile(wide, replacing).MalformedUtf8Replaced(), 0u);
    EXPECT_TRUE(platform::IsValidUtf8(XmlDocument::LoadFile(wide, replacing).SaveToString(false)));
}

// A character XML does not allow, and an '&' that begins no reference XML allows, make the text no
// XML, though pugixml takes them in (and ends the text at "&#0;"): with the option the first is
// refused at its offset, named. A character so written as it is, wherever it stands; a reference
// in a text or an attribute value, decimal or hexadecimal, whatever the document's encoding.
// References to characters and to XML's five entities pass, and so does what only looks like a
// reference in a comment, a CDATA section or a processing instruction.
TEST(XmlDocument, RefusesCharactersAndReferencesXmlDoesNotAllow)
{
    struct Case {
        const char* what;
        std::string xml;
        std::string status;      // "" when the text passes
        std::string at {};       // the fault, found first where the offset points
        std::string encoding {}; // the one the offset counts in when it is not UTF-8
    };
    const auto wide = [](const std::string& text) {
        std::string utf16 = "\xFF\xFE";
        for (const char c : text)
            utf16 += std::string{c, '\0'};
        return utf16;
    };
    const auto noCharacter = [](const std::string& reference) {
        return "odkaz " + reference + " na znak, ktorý XML nepripúšťa";
    };
    const auto malformed = [](const std::string& reference) {
        return "odkaz " + reference + " v tvare, ktorý XML nepripúšťa";
    };
    const auto undeclared = [](const std::string& reference) {
        return "odkaz " + reference + " na entitu, ktorá nie je deklarovaná";
    };
    const auto forbidden = [](const std::string& code) { return "znak " + code + ", ktorý XML nepripúšťa"; };
    const std::string lone = "znak &, ktorý nezačína žiadny odkaz";
    const Case cases[] = {
        {"NUL in a text", "<r>a&#0;b</r>", noCharacter("&#0;"), "&#0;"},
        {"a control in an attribute", "<r a=\"x&#x1;\"/>", noCharacter("&#x1;"), "&#x1;"},
        {"U+FFFE", "<r>&#xFFFE;</r>", noCharacter("&#xFFFE;"), "&#xFFFE;"},
        {"U+FFFF, decimal", "<r>&#65535;</r>", noCharacter("&#65535;"), "&#65535;"},
        {"a surrogate", "<r>&#xD800;</r>", noCharacter("&#xD800;"), "&#xD800;"},
        {"past U+10FFFF", "<r>&#x110000;</r>", noCharacter("&#x110000;"), "&#x110000;"},
        {"too large to count", "<r>&#99999999999999999999;</r>", noCharacter("&#9999999999999…"), "&#9"},
        {"in single quotes after a '>'", "<r a='x>y&#11;'/>", noCharacter("&#11;"), "&#11;"},
        {"after a comment that holds one", "<r><!-- &#0; -->&#31;</r>", noCharacter("&#31;"), "&#31;"},
        {"windows-1250", "<?xml version=\"1.0\" encoding=\"windows-1250\"?><r>Ko\x9Aice&#0;</r>", noCharacter("&#0;"),
         "&#0;", "windows-1250"},
        {"UTF-16", wide("<r a=\"&#x1;\"/>"), noCharacter("&#x1;"), "&#x1;", "UTF-16LE"},
        // Characters written as they are, wherever they stand.
        {"a control in a text", "<r>a\x01" "b</r>", forbidden("U+0001"), "\x01"},
        {"a control in an attribute, written", "<r a=\"\x1F\"/>", forbidden("U+001F"), "\x1F"},
        {"a control in a comment", "<r><!--\x02--></r>", forbidden("U+0002"), "\x02"},
        {"a control in a processing instruction", "<r><?pi \x0B?></r>", forbidden("U+000B"), "\x0B"},
        {"a control in CDATA", "<r><![CDATA[\x0C]]></r>", forbidden("U+000C"), "\x0C"},
        {"a control after the document element", "<r/>\x7F\x1B", forbidden("U+001B"), "\x1B"},
        {"U+FFFE, written", "<r>\xEF\xBF\xBD\xEF\xBF\xBE</r>", forbidden("U+FFFE"), "\xEF\xBF\xBE"},
        {"U+FFFF in an attribute, written", "<r a=\"\xEF\xBF\xBF\"/>", forbidden("U+FFFF"), "\xEF\xBF\xBF"},
        {"a control in UTF-16", wide("<r>\x01</r>"), forbidden("U+0001"), "\x01", "UTF-16LE"},
        // An '&' that begins no reference XML allows.
        {"a lone '&' in a text", "<r>a & b</r>", lone, "&"},
        {"a lone '&' in an attribute", "<r a=\"AT&T\"/>", lone, "&"},
        {"an entity's name without ';'", "<r>&amp b</r>", lone, "&"},
        {"a lone '&' at the end of a text", "<r>a&</r>", lone, "&"},
        {"a lone '&' in UTF-16", wide("<r>a & b</r>"), lone, "&", "UTF-16LE"},
        {"a capital X", "<r>&#X41;</r>", malformed("&#X41;"), "&#X41;"},
        {"a reference without ';'", "<r>&#12</r>", malformed("&#12"), "&#12"},
        {"a reference without ';' in an attribute", "<r a=\"&#x41 \"/>", malformed("&#x41"), "&#x41"},
        {"a reference without digits", "<r>&#;</r>", malformed("&#;"), "&#;"},
        {"a letter in a decimal reference", "<r>&#1A;</r>", malformed("&#1A;"), "&#1A;"},
        {"an undeclared entity", "<r>&foo;</r>", undeclared("&foo;"), "&foo;"},
        {"an undeclared entity in an attribute", "<r a=\"x&nbsp;\"/>", undeclared("&nbsp;"), "&nbsp;"},
        {"an entity's name in capitals", "<r>&AMP;</r>", undeclared("&AMP;"), "&AMP;"},
        {"a long entity name", "<r>&šššššššššš;</r>", undeclared("&ššššššš…"), "&š"},
        // The first fault is named, whichever kind it is.
        {"a control before a lone '&'", "<r>\x01 & </r>", forbidden("U+0001"), "\x01"},
        {"a lone '&' before a control", "<r>& \x01</r>", lone, "&"},
        {"a control in a comment after a lone '&'", "<r>& <!--\x01--></r>", lone, "&"},
        // What XML allows.
        {"characters", "<r a=\"&#x9;&#xA;&#xD;\">&#233;&#x10FFFF;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#0000065;</r>", ""},
        {"in a comment, CDATA and a processing instruction", "<r><!-- &#0; --><![CDATA[&#x1;]]><?pi &#xFFFE;?></r>", ""},
        {"escaped", "<r a=\"&amp;#0;\">&amp;#x1;</r>", ""},
        {"XML's five entities and a reference", "<r a=\"&amp;&lt;&gt;&apos;&quot;&#x41;\">&amp;&lt;&gt;&apos;&quot;&#x41;</r>", ""},
        {"tab, line feed and carriage return", "<r a=\"\t\n\r\">\t\n\r</r>\r\n", ""},
        {"'&' in CDATA, a comment and a processing instruction",
         "<r><![CDATA[a & b &foo; &#X41; &#12]]><!-- AT&T &nbsp; --><?pi & ?></r>", ""},
        {"brackets that end no CDATA section", "<r a=\"]]\">a]]b ]> ]</r>", ""},
        {"characters whose UTF-8 begins as U+FFFE's does", "<r>\xEF\xBB\xBF\xEF\xBC\xA1\xEF\xBF\xBD</r>", ""},
        {"Latin-1, whose bytes are all characters", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>a\xEF\xBF\xBE</r>", ""},
    };
    platform::XmlReadOptions refusing;
    refusing.refuseBadCharactersAndReferences = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NO_THROW(XmlDocument::Parse(c.xml)) << "read without the option";
        if (c.status.empty()) {
            EXPECT_NO_THROW(XmlDocument::Parse(c.xml, refusing));
            continue;
        }
        try {
            XmlDocument::Parse(c.xml, refusing);
            ADD_FAILURE() << "read";
        } catch (const XmlParseError& error) {
            EXPECT_EQ(error.status(), c.status);
            const std::string read = c.encoding.empty() ? c.xml : platform::ConvertToUtf8(c.xml, c.encoding);
            EXPECT_EQ(error.offset(), static_cast<std::ptrdiff_t>(read.find(c.at)));
        }
    }
}

// Each element's prefixes are looked up where they are declared: on the element itself, or on
// the nearest ancestor that declares them; an inner declaration holds for its own subtree only.
TEST(XmlDocument, NamespacesOfEachScope)
{
    const auto document = XmlDocument::Parse(
        R"(<r xmlns="urn:default" xmlns:a="urn:a" xmlns:b="urn:b">)"
        R"(<a:one xmlns:a="urn:inner"><a:deep/><b:deep/></a:one>)"
        R"(<a:two currency="EUR"><plain/></a:two>)"
        R"(<three xmlns=""><plain/></three>)"
        R"(<four xmlnsx="urn:no" xml:lang="sk"/>)"
        R"(</r>)");
    const XmlNode root = document.DocumentElement();
    const XmlNode one = root.FirstChild();
    const XmlNode two = one.NextSibling();
    const XmlNode three = two.NextSibling();
    const XmlNode four = three.NextSibling();
    struct Case {
        const char* name;
        XmlNode node;
        std::string_view prefix;
        std::string_view uri;
    };
    const Case cases[] = {
        {"default on the root", root, "", "urn:default"},
        {"redeclared on the element", one, "a", "urn:inner"},
        {"redeclared for the subtree", one.FirstChild(), "a", "urn:inner"},
        {"other prefix in the subtree", one.FirstChild().NextSibling(), "b", "urn:b"},
        {"sibling subtree keeps the root's", two, "a", "urn:a"},
        {"default below an element with attributes", two.FirstChild(), "", "urn:default"},
        {"default undeclared", three.FirstChild(), "", ""},
        {"unbound prefix", root, "c", ""},
        {"the xml prefix", four, "xml", "http://www.w3.org/XML/1998/namespace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.node.LookupNamespaceUri(c.prefix), c.uri);
        if (c.node.Prefix() == c.prefix) {
            EXPECT_EQ(c.node.NamespaceUri(), c.uri);
        }
    }
    EXPECT_EQ(one.OwnNamespaceUri("a"), std::optional<std::string_view>("urn:inner"));
    EXPECT_EQ(one.OwnNamespaceUri("b"), std::nullopt);
    EXPECT_EQ(one.FirstChild().OwnNamespaceUri("a"), std::nullopt);
    EXPECT_EQ(three.OwnNamespaceUri(""), std::optional<std::string_view>(""));
    EXPECT_TRUE(root.DeclaresNamespaces());
    EXPECT_TRUE(one.DeclaresNamespaces());
    EXPECT_TRUE(three.DeclaresNamespaces());
    EXPECT_FALSE(two.DeclaresNamespaces()) << "an attribute that declares nothing";
    EXPECT_FALSE(four.DeclaresNamespaces()) << "names that only start like a declaration";
    for (const XmlNode node : {root, one, one.FirstChild(), two, three, four}) {
        SCOPED_TRACE(node.NodeName());
        const platform::XmlElementName name = node.ElementName();
        EXPECT_EQ(name.prefix, node.Prefix());
        EXPECT_EQ(name.local, node.LocalName());
        EXPECT_EQ(name.declaresNamespaces, node.DeclaresNamespaces());
    }
    EXPECT_EQ(XmlNode().LookupNamespaceUri(""), "");
}
