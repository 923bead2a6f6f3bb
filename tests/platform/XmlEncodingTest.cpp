#include "platform/XmlEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Bytes whose encoding is not the one their declaration names: UTF-8 letters under an 8-bit
// encoding, bytes that are not UTF-8 in a document that is UTF-8 by its declaration (none names
// UTF-8), by its byte order mark, by a name read as UTF-8 (US-ASCII), or by starting in ASCII
// under a UTF-16 declaration. What the bytes tell
// themselves (UTF-16), an encoding of several bytes or an unknown one, and a file that ends in the
// middle of a letter (still being written) are no conflict here.
TEST(XmlEncoding, FindsBytesThatContradictTheirDeclaredEncoding)
{
    using Kind = platform::XmlEncodingConflict::TKind;
    using Evidence = platform::XmlEncodingConflict::TEvidence;
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<Kind> kind;
        std::string declared;
        bool byteOrderMark;
        std::size_t offset;
        Evidence evidence = Evidence::OrdinaryText; // Utf8UnderEightBit and MixedWithUtf8 only
    };
    const auto declared = [](const std::string& encoding, const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + body;
    };
    const std::size_t at = declared("windows-1250", "<r>Ko").size(); // the first byte past ASCII
    std::vector<Case> cases = {
        {"UTF-8 under windows-1250", declared("windows-1250", "<r>Košice</r>"), Kind::Utf8UnderEightBit, "windows-1250", false, at},
        {"UTF-8 ň under windows-1250, which has no character for 0x88", declared("windows-1250", "<r>Ko\xC5\x88ice</r>"),
         Kind::Utf8UnderEightBit, "windows-1250", false, at, Evidence::NoCharacter},
        {"UTF-8 Á under ISO-8859-2, which reads 0x81 as a control", declared("ISO-8859-2", "<r>\xC3\x81NO</r>"),
         Kind::Utf8UnderEightBit, "ISO-8859-2", false, declared("ISO-8859-2", "<r>").size(), Evidence::ControlCharacter},
        {"a byte the encoding lacks after text and a control", declared("windows-1250", "<r>€ ²\xC5\x88</r>"),
         Kind::Utf8UnderEightBit, "windows-1250", false, declared("windows-1250", "<r>€ ²").size(), Evidence::NoCharacter},
        {"a control after text", declared("ISO-8859-2", "<r>² €</r>"), Kind::Utf8UnderEightBit, "ISO-8859-2", false,
         declared("ISO-8859-2", "<r>² ").size(), Evidence::ControlCharacter},
        {"windows-1250 capitals under ISO-8859-2, which reads 0x8D as a control",
         declared("ISO-8859-2", "<r>V\xDD\x8D" "AHU</r>"), Kind::Utf8UnderEightBit, "ISO-8859-2", false,
         declared("ISO-8859-2", "<r>V").size(), Evidence::ControlCharacter},
        {"honest capitals before a UTF-8 sign", declared("windows-1250", "<r>V\xDD\x8A" "KA m²</r>"),
         Kind::Utf8UnderEightBit, "windows-1250", false, declared("windows-1250", "<r>V\xDD\x8A" "KA m").size()},
        {"UTF-8 under Latin-1, single quotes", "<?xml version='1.0' encoding='iso-8859-1'?><r>café</r>",
         Kind::Utf8UnderEightBit, "iso-8859-1", false, std::string("<?xml version='1.0' encoding='iso-8859-1'?><r>caf").size()},
        {"UTF-8 under windows-1250, cut at the end", declared("windows-1250", "<r>Košice</r>\xC5"),
         Kind::Utf8UnderEightBit, "windows-1250", false, at},
        {"UTF-8 under windows-1250, a sign before a letter", declared("windows-1250", "<r>m² Košice</r>"),
         Kind::Utf8UnderEightBit, "windows-1250", false, declared("windows-1250", "<r>m").size()},
        {"honest windows-1250", declared("windows-1250", "<r>Ko\x9Aice</r>"), std::nullopt, "", false, 0},
        {"windows-1250 that happens to hold one UTF-8 pair among other bytes",
         declared("windows-1250", "<r>\xC5\xA1 \x9A</r>"), std::nullopt, "", false, 0},
        {"windows-1250 around a UTF-8 sign of three bytes", declared("windows-1250", "<r>Ko\x9Aice 100 €</r>"),
         Kind::MixedWithUtf8, "windows-1250", false, declared("windows-1250", "<r>Ko\x9Aice 100 ").size()},
        {"windows-1250 around a UTF-8 letter holding a byte it lacks, after honest capitals",
         declared("windows-1250", "<r>Ko\x9Aice V\xDD\x8A" "KA Hro\xC5\x88" "any</r>"), Kind::MixedWithUtf8,
         "windows-1250", false, declared("windows-1250", "<r>Ko\x9Aice V\xDD\x8A" "KA Hro").size(), Evidence::NoCharacter},
        {"ISO-8859-2 around a UTF-8 letter read as a control", declared("ISO-8859-2", "<r>Ko\xB9ice Ra\xC4\x8D\xC3\xADn</r>"),
         Kind::MixedWithUtf8, "ISO-8859-2", false, declared("ISO-8859-2", "<r>Ko\xB9ice Ra").size(), Evidence::ControlCharacter},
        {"windows-1250 around UTF-8 of two bytes read as letters", declared("windows-1250", "<r>Ko\x9Aice 5 m²</r>"),
         std::nullopt, "", false, 0},
        {"windows-1250 capitals among other bytes", declared("windows-1250", "<r>Ko\x9Aice P\xC4\x8D D\xC5\x8E" "KA</r>"),
         std::nullopt, "", false, 0},
        {"windows-1250 ending in a UTF-8 sign cut short", declared("windows-1250", "<r>Ko\x9Aice</r>\xE2\x82"),
         std::nullopt, "", false, 0},
        {"Latin-1 whose UTF-8 reading is a noncharacter", declared("ISO-8859-1", "<r>\xEF\xBF\xBE</r>"), std::nullopt,
         "", false, 0},
        {"ASCII under windows-1250", declared("windows-1250", "<r>Kosice</r>"), std::nullopt, "", false, 0},
        {"UTF-8 under Shift_JIS", declared("Shift_JIS", "<r>Košice</r>"), std::nullopt, "", false, 0},
        {"UTF-8 under an unknown encoding", declared("x-viverada", "<r>Košice</r>"), std::nullopt, "", false, 0},
        {"UTF-8 under US-ASCII", declared("US-ASCII", "<r>Košice</r>"), std::nullopt, "", false, 0},
        {"UTF-8 under UTF-16, as in-memory writers name it", declared("utf-16", "<r>Košice</r>"), std::nullopt, "", false, 0},
        {"UTF-8 after a byte order mark over windows-1250", "\xEF\xBB\xBF" + declared("windows-1250", "<r>Košice</r>"),
         std::nullopt, "", false, 0},
        {"UTF-8", declared("UTF-8", "<r>Košice</r>"), std::nullopt, "", false, 0},
        {"windows-1250 byte under UTF-8", declared("utf-8", "<r>Ko\x9Aice</r>"), Kind::NotUtf8, "utf-8", false,
         declared("utf-8", "<r>Ko").size()},
        {"windows-1250 byte without a declaration", "<r>Košice, Ko\x9Aice</r>", Kind::NotUtf8, "", false, 14},
        {"windows-1250 byte after a byte order mark", "\xEF\xBB\xBF<r>Ko\x9Aice</r>", Kind::NotUtf8, "", true, 8},
        {"windows-1250 byte under US-ASCII", declared("US-ASCII", "<r>Ko\x9Aice</r>"), Kind::NotUtf8, "US-ASCII", false,
         declared("US-ASCII", "<r>Ko").size()},
        {"windows-1250 byte after a long plain run", "<r>" + std::string(5001, 'a') + "\x9A</r>", Kind::NotUtf8, "",
         false, 5004},
        {"UTF-8 cut at the end of a file still being written", "<r>Ko\xC5", std::nullopt, "", false, 0},
        {"windows-1250 bytes under UTF-16 over ASCII-based bytes", declared("UTF-16", "<r>Ko\x9Aice</r>"),
         Kind::NotUtf8UnderUnicode, "UTF-16", false, declared("UTF-16", "<r>Ko").size()},
        {"UTF-16 with its byte order mark", "\xFF\xFE<\0r\0>\0\x61\x01<\0/\0r\0>\0"s, std::nullopt, "", false, 0},
    };
    // Honest capitals whose bytes happen to form UTF-8, but only of characters no text holds (Ý and
    // Ť make U+074D, a Syriac letter): read as declared.
    const struct {
        const char* encoding;
        std::vector<std::string> words;
    } capitals[] = {
        {"windows-1250", {"OPRAVA V\xDD\x8D" "AHU", "V\xDD\x8A" "KA", "D\xD4\x8E" "E", "N\xCD\x8E" "INA"}},
        {"ISO-8859-2", {"OPRAVA V\xDD\xAB" "AHU", "V\xDD\xA9" "KA", "D\xD4\xAE" "E", "N\xCD\xAE" "INA"}},
    };
    for (const auto& honest : capitals)
        for (const std::string& word : honest.words)
            cases.push_back({"honest capitals", declared(honest.encoding, "<r>" + word + "</r>"), std::nullopt, "", false, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(c.bytes);
        const std::optional<platform::XmlEncodingConflict> conflict = platform::FindXmlEncodingConflict(c.bytes);
        EXPECT_EQ(conflict.has_value(), c.kind.has_value());
        if (!conflict || !c.kind)
            continue;
        EXPECT_EQ(conflict->Kind, *c.kind);
        EXPECT_EQ(conflict->Declared, c.declared);
        EXPECT_EQ(conflict->ByteOrderMark, c.byteOrderMark);
        EXPECT_EQ(conflict->Offset, c.offset);
        if (c.kind == Kind::Utf8UnderEightBit || c.kind == Kind::MixedWithUtf8)
            EXPECT_EQ(conflict->Evidence, c.evidence);
    }
}
