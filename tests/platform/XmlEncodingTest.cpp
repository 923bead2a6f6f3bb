#include "platform/XmlEncoding.h"

#include "EightBitText.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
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
        {"windows-1250 that holds one UTF-8 pair no honest word writes (Ĺˇ) among other bytes",
         declared("windows-1250", "<r>\xC5\xA1 \x9A</r>"), Kind::MixedWithUtf8, "windows-1250", false,
         declared("windows-1250", "<r>").size()},
        {"windows-1250 around a UTF-8 sign of three bytes", declared("windows-1250", "<r>Ko\x9Aice 100 €</r>"),
         Kind::MixedWithUtf8, "windows-1250", false, declared("windows-1250", "<r>Ko\x9Aice 100 ").size()},
        {"windows-1250 around a UTF-8 letter holding a byte it lacks, after honest capitals",
         declared("windows-1250", "<r>Ko\x9Aice V\xDD\x8A" "KA Hro\xC5\x88" "any</r>"), Kind::MixedWithUtf8,
         "windows-1250", false, declared("windows-1250", "<r>Ko\x9Aice V\xDD\x8A" "KA Hro").size(), Evidence::NoCharacter},
        {"ISO-8859-2 around a UTF-8 letter read as a control", declared("ISO-8859-2", "<r>Ko\xB9ice Ra\xC4\x8D\xC3\xADn</r>"),
         Kind::MixedWithUtf8, "ISO-8859-2", false, declared("ISO-8859-2", "<r>Ko\xB9ice Ra").size(), Evidence::ControlCharacter},
        {"windows-1250 around UTF-8 of two bytes read as a capital and an accent (Â˛)",
         declared("windows-1250", "<r>Ko\x9Aice 5 m²</r>"), Kind::MixedWithUtf8, "windows-1250", false,
         declared("windows-1250", "<r>Ko\x9Aice 5 m").size()},
        // "PAMÄŤ" reads "PAMč" in UTF-8, a small letter against the case of its word, which no one
        // pastes so: the capitals win.
        {"windows-1250 capitals among other bytes", declared("windows-1250", "<r>Ko\x9Aice PAM\xC4\x8D V\xDD\x8A" "KA</r>"),
         std::nullopt, "", false, 0},
        // "PÄŤ" reads "Pč" in UTF-8, as a Title word of two letters pasted ("Oč") does.
        {"windows-1250 capitals that a pasted word writes too, among other bytes",
         declared("windows-1250", "<r>Ko\x9Aice P\xC4\x8D</r>"), Kind::MixedWithUtf8, "windows-1250", false,
         declared("windows-1250", "<r>Ko\x9Aice P").size(), Evidence::HonestWordsToo},
        {"windows-1250 ending in a UTF-8 sign cut short", declared("windows-1250", "<r>Ko\x9Aice</r>\xE2\x82"),
         std::nullopt, "", false, 0},
        // "Å" before a no-break space is how UTF-8 writes "Š" starting a word ("ŠKODA"), and how an
        // honest word of one capital ends ("ÅKE Å AB"): both readings, each with a step that mends.
        {"Latin-1 with a word \"Å\" before a no-break space", declared("ISO-8859-1", "<r>\xC5KE \xC5\xA0" "AB</r>"),
         Kind::MixedWithUtf8, "ISO-8859-1", false, declared("ISO-8859-1", "<r>\xC5KE ").size(), Evidence::HonestWordsToo},
        // "Å" ending a word of capitals before a no-break space ("UMEÅ") writes the same bytes.
        {"Latin-1 around a UTF-8 \"Š\" inside capitals (KOŠICE)", declared("ISO-8859-1", "<r>Stra\xDF" "e KO\xC5\xA0" "ICE</r>"),
         Kind::MixedWithUtf8, "ISO-8859-1", false, declared("ISO-8859-1", "<r>Stra\xDF" "e KO").size(), Evidence::HonestWordsToo},
        {"windows-1252 around a UTF-8 \"Š\" inside capitals (KOŠICE)", declared("windows-1252", "<r>Stra\xDF" "e KO\xC5\xA0" "ICE</r>"),
         Kind::MixedWithUtf8, "windows-1252", false, declared("windows-1252", "<r>Stra\xDF" "e KO").size(), Evidence::HonestWordsToo},
        {"Thai under windows-1250: characters of three bytes back to back", declared("windows-1250", "<r>สวัสดี</r>"),
         Kind::Utf8UnderEightBit, "windows-1250", false, declared("windows-1250", "<r>").size(), Evidence::SequencesInARow},
        // Neither honest words nor pasted letters were seen to write it, and it reads as a letter a
        // paste may hold ("中"): either may be meant. A noncharacter no paste holds is read as declared.
        {"Latin-1 whose UTF-8 reading is a CJK letter", declared("ISO-8859-1", "<r>\xE4\xB8\xAD</r>"),
         Kind::Utf8UnderEightBit, "ISO-8859-1", false, declared("ISO-8859-1", "<r>").size(), Evidence::HonestWordsToo},
        {"Latin-1 whose UTF-8 reading is a noncharacter", declared("ISO-8859-1", "<r>\xEF\xBF\xBE</r>"), std::nullopt, "",
         false, 0},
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
    // Honest capitals whose bytes happen to form UTF-8, but only of characters no one pastes there (Ý
    // and Ť make U+074D, a Syriac letter no living language's alphabet holds; Ô and Ž a Komi letter;
    // Í and Ž a lone mark): sent as written.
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

namespace {

std::string Declared(const std::string& encoding, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><r>" + body + "</r>";
}

// Honest words in each letter case: what Slovak, Czech and Polish exporters write in an 8-bit
// encoding. Some form UTF-8 of a script no invoice holds, or of nothing assigned: "píšťalenka"
// reads as Hangul, "Plášťovce" as Ogham, "čľž" as CJK, "kôň" before a no-break space and a dash
// as an unassigned plane, "stół" so as private use.
const std::vector<std::vector<std::string>> kHonestWords = {
    {"päť kusov", "Päť kusov", "PÄŤ KUSOV"},
    {"dĺžka", "Dĺžka", "DĹŽKA"},
    {"výška", "Výška", "VÝŠKA"},
    {"ďakujeme", "Ďakujeme", "ĎAKUJEME"},
    {"píšťalenka", "Píšťalenka", "PÍŠŤALENKA"},
    {"adresa: plášťovce 12", "Adresa: Plášťovce 12", "ADRESA: PLÁŠŤOVCE 12"},
    {"čľž", "Čľž", "ČĽŽ"},
    {"žltý kôň", "Žltý kôň", "ŽLTÝ KÔŇ"},
    {"česká třebová", "Česká Třebová", "ČESKÁ TŘEBOVÁ"},
    {"ústí nad labem", "Ústí nad Labem", "ÚSTÍ NAD LABEM"},
    {"łódź", "Łódź", "ŁÓDŹ"},
    {"źródło", "Źródło", "ŹRÓDŁO"},
    {"gęś", "Gęś", "GĘŚ"},
    {"győr", "Győr", "GYŐR"},
    {"straße", "Straße", "STRASSE"},
    // Capitals ending in Ä before a no-break space: a capital Ä and a sign, as UTF-8 writes "Ġ".
    {"žriebä\u00a0- 5 ks", "Žriebä\u00a0- 5 ks", "ŽRIEBÄ\u00a0- 5 KS"},
    // A capital word ending in Ä before a sign.
    {"plemä°", "Plemä°", "PLEMÄ°"},
    {"pamäť", "Pamäť", "PAMÄŤ"},
    {"zápäť", "Zápäť", "ZÁPÄŤ"},
    {"predĺžiť", "Predĺžiť", "PREDĹŽIŤ"},
    {"predĺž", "Predĺž", "PREDĹŽ"},
    {"skĺž", "Skĺž", "SKĹŽ"},
    {"pĺž", "Pĺž", "PĹŽ"},
    {"zbošäžšťovať", "Zbošäžšťovať", "ZBOŠÄŽŠŤOVAŤ"}, // as a word list holds it
    {"kĺže", "Kĺže", "KĹŽE"},
    {"pĺži", "Pĺži", "PĹŽI"},
};
// The same with a no-break space and a dash, which ISO-8859-2 lacks.
const std::vector<std::vector<std::string>> kHonestDashed = {
    {"kôň\u00a0–\u00a0socha", "Kôň\u00a0–\u00a0socha", "KÔŇ\u00a0–\u00a0SOCHA"},
    {"stół\u00a0–\u00a0dąb", "Stół\u00a0–\u00a0dąb", "STÓŁ\u00a0–\u00a0DĄB"},
    {"drahá\u00a0– 5", "Drahá\u00a0– 5", "DRAHÁ\u00a0– 5"},
    {"koń\u00a0–\u00a0ńa", "Koń\u00a0–\u00a0Ńa", "KOŃ\u00a0–\u00a0ŃA"},
    {"semä\u00a0–\u00a0bremä", "Semä\u00a0–\u00a0Bremä", "SEMÄ\u00a0–\u00a0BREMÄ"},
    {"ä\u00a0–\u00a0ĺ", "Ä\u00a0–\u00a0Ĺ", "Ä\u00a0–\u00a0Ĺ"},
    {"„holúbä“", "„Holúbä“", "„HOLÚBÄ“"},
    {"prepáĺ…", "Prepáĺ…", "PREPÁĹ…"},
    {"»žriebä«", "»Žriebä«", "»ŽRIEBÄ«"},
    {"‚plemä‘", "‚Plemä‘", "‚PLEMÄ‘"},
};

} // namespace

// An exporter writing windows-1250 or ISO-8859-2 may paste one field from a UTF-8 source (a
// customer's name out of a registry, a template's headings): the file is no UTF-8 as a whole.
// The field is told where its declared reading is nothing honest text writes: a capital Â, Ă, Ä
// or Ĺ before a small letter, a sign, an accent, a no-break space or a soft hyphen ("Ĺ ĹĄastnĂ˝"),
// two capitals beside a small letter ("LuÄŤenec"), a control, or punctuation and signs of three
// bytes. Honest words in every letter case, among such text, are not told.
TEST(XmlEncoding, TellsAUtf8FieldAmongEightBitTextWhereNoHonestTextReadsSo)
{
    struct Case {
        std::string field;     // in UTF-8
        std::string told1250;  // the character told under windows-1250; "" for none
        std::string told88592; // under ISO-8859-2
    };
    const Case pasted[] = {
        {"20 °C", "°", "°"}, {"Plocha 5 m²", "²", "²"}, {"5 µm", "µ", "µ"}, {"§ 5", "§", "§"},
        {"± 2 mm", "±", "±"}, {"½ l", "½", "½"}, {"2 × 3", "×", "×"}, {"m³", "³", "³"},
        // "Â" ending a word before "«" writes the same bytes as a pasted "«": the sure "»" is told.
        // So is a later sign where the first letter is honest capitals too ("ČŇ", "ĹĄ").
        {"«Akcia»", "»", "»"},
        {"Cena 100 €", "€", "€"}, {"a … b", "…", "…"}, {"Ref. „A12“", "„", "„"},
        {"3 ks à 5,00", "à", "à"}, {"Café", "é", "é"}, {"Müller", "ü", "ü"}, {"Köln", "ö", "ö"}, {"Bär", "ä", "ä"},
        {"Dátum", "á", "á"}, {"Víno", "í", "í"}, {"móda", "ó", "ó"}, {"súd", "ú", "ú"},
        {"nový", "ý", "ý"}, {"stôl", "ô", "ô"}, {"Lučenec", "č", "č"}, {"Košice", "š", "š"},
        {"Množstvo", "ž", "ž"}, {"Poľsko", "ľ", "ľ"}, {"chuť", "ť", "ť"}, {"Hroňany", "ň", "ň"},
        // "Š" is a word "Ĺ" before a no-break space, "ť" the capitals "ĹĄ": "ý" is told.
        {"město", "ě", "ě"}, {"sůl", "ů", "ů"}, {"Dvořák", "ř", "ř"}, {"Šťastný s.r.o.", "ý", "ý"},
        {"Čadca", "Č", "Č"}, {"Žilina", "Ž", "Ž"}, {"Ľubica", "Ľ", "Ľ"},
        // Capital pairs no honest word writes (ÄŚ, ĂŤ, ÂŁ), and ÄŤ standing alone, among capitals too.
        {"ČADCA", "Č", "Č"}, {"TRENČÍN", "Č", "Č"}, {"NÍZKE", "Í", "Í"}, {"Č. 4711", "Č", "Č"},
        {"č. 4711", "č", "č"}, {"100 £", "£", "£"}, {"SPOLOČNOSŤ", "Ť", "Č"},
        // "Ů" reads "ĹŽ" in ISO-8859-2, which Slovak writes only after D, K or P ("DĹŽKA").
        {"PRŮMYSL", "Ů", "Ů"}, {"STOLŮ", "Ů", "Ů"},
        // "Ď" reads "ÄŽ" in windows-1250, a pair no word starts or ends with.
        {"ĎAKUJEME", "Ď", "Ď"}, {"MEĎ", "Ď", "Ď"},
        // Three bytes and three bytes again, which no 8-bit text writes.
        {"สวัสดี", "สว", "สว"}, {"नमस्ते", "नम", "नम"}, {"司马相如", "司马", "司"}, // ISO-8859-2 reads 0x8F as a control
    };
    for (const char* encoding : {"windows-1250", "ISO-8859-2"}) {
        const std::string before = EightBitText("Košice, ", encoding);
        const bool windows = encoding == std::string("windows-1250");
        for (const Case& c : pasted) {
            const std::string& told = windows ? c.told1250 : c.told88592;
            SCOPED_TRACE(std::string(encoding) + ": " + c.field);
            const auto conflict = platform::FindXmlEncodingConflict(Declared(encoding, before + c.field));
            EXPECT_EQ(conflict.has_value(), !told.empty());
            if (!conflict || told.empty())
                continue;
            EXPECT_EQ(conflict->Kind, platform::XmlEncodingConflict::TKind::MixedWithUtf8);
            EXPECT_EQ(conflict->Offset, Declared(encoding, before + c.field).find(told));
            EXPECT_EQ(conflict->Length, told.size());
        }
        std::vector<std::vector<std::string>> honest = kHonestWords;
        if (windows)
            honest.insert(honest.end(), kHonestDashed.begin(), kHonestDashed.end());
        // Capitals whose bytes a letter people paste writes too: "PÄŤ" as "Pč" ("Oč") and "Pī",
        // "ÄŽ" between capitals as "Ď" ("MAĎARSKO") or "Į", "Ä" before a no-break space as Maltese
        // "Ġ", before "°" as Turkish "İ", "Ĺ…" as Latvian "Ņ", "ĹŽ" as "Ů" in ISO-8859-2 ("DŮM"),
        // "čľž" alone as a CJK letter pasted alone; "ä – ĺ" as nothing either side was seen to
        // write. Refused with both readings, never sent garbled. Capitals whose bytes only a paste
        // no one makes writes ("PAMÄŤ" as "PAMč", "VÝŠKA" as a Syriac mark, "GĘŚ" as a phonetic
        // letter, "ŽRIEBÄ«" as "ŽRIEBī", "DĹŽKA" as "DŎKA" in windows-1250) are sent.
        std::set<std::string> bothReadings = {"ZBOŠÄŽŠŤOVAŤ", "ŽRIEBÄ\u00a0- 5 KS", "PLEMÄ°", "PÄŤ KUSOV"};
        if (windows)
            bothReadings.insert({"PREPÁĹ…", "SEMÄ\u00a0–\u00a0BREMÄ", "Ä\u00a0–\u00a0Ĺ", "ä\u00a0–\u00a0ĺ", "čľž"});
        else
            bothReadings.insert({"DĹŽKA", "PREDĹŽIŤ", "PREDĹŽ", "SKĹŽ", "PĹŽ", "KĹŽE", "PĹŽI"});
        for (const auto& forms : honest)
            for (const std::string& form : forms) {
                SCOPED_TRACE(std::string(encoding) + ", honest: " + form);
                // The second document holds the form's small one too.
                const std::pair<std::string, bool> documents[] = {
                    {Declared(encoding, before + EightBitText(form, encoding)), bothReadings.contains(form)},
                    {Declared(encoding, EightBitText(form + " " + forms.front() + " ", encoding) + before),
                     bothReadings.contains(form) || bothReadings.contains(forms.front())}};
                for (const auto& [bytes, refused] : documents) {
                    const auto conflict = platform::FindXmlEncodingConflict(bytes);
                    EXPECT_EQ(conflict.has_value(), refused);
                    if (conflict) {
                        EXPECT_EQ(conflict->Evidence, platform::XmlEncodingConflict::TEvidence::HonestWordsToo);
                    }
                }
            }
    }
}

// A document whose only accented words are honest 8-bit text may be UTF-8 as a whole. Where the
// table saw small or title-case words write it and no paste it does not yield to (a Hangul
// syllable between Latin small letters), or where that UTF-8 reads as private use
// or a plane nothing is assigned in, it is read as declared; so are four such bytes among other
// 8-bit text ("Kôň – socha"). Honest text whose UTF-8 reading is what people paste in the same
// place ("PÄŤ" reads "Pč", "čľž" alone a CJK letter) stays told: either reading may be meant.
// Where the reading is what no one pastes there ("VÝŠKA", a Syriac mark between capitals), the
// honest text is sent, capitals too.
TEST(XmlEncoding, HonestTextThatIsUtf8AsAWholeIsToldOnlyWhereItsUtf8ReadingIsText)
{
    const struct {
        std::string text;
        bool told1250;
        bool told88592;
    } alone[] = {
        {"píšťalenka", false, false},
        {"Adresa: Plášťovce 12", false, false},
        {"čľž", true, false}, // alone, a CJK letter as one pasted alone: "辞"; "赾" is no one's
        {"VÝŠKA", false, false},       // a Syriac mark between capitals
        {"PÄŤ KUSOV", true, true},     // "Pč", "Pī"
        {"DĹŽKA", false, true},        // "DŎKA" in windows-1250 (no one's), "DŮKA" in ISO-8859-2
        {"Čľapkanica", false, false},  // "Ⱦapkanica", "ȵapkanica": letters of no living alphabet
    };
    for (const auto& c : alone)
        for (const char* encoding : {"windows-1250", "ISO-8859-2"}) {
            SCOPED_TRACE(std::string(encoding) + ": " + c.text);
            const std::string bytes = Declared(encoding, EightBitText(c.text, encoding));
            const bool told = encoding == std::string("windows-1250") ? c.told1250 : c.told88592;
            const auto conflict = platform::FindXmlEncodingConflict(bytes);
            EXPECT_EQ(conflict.has_value(), told);
            if (conflict && told)
                EXPECT_EQ(conflict->Kind, platform::XmlEncodingConflict::TKind::Utf8UnderEightBit);
        }
    for (const char* text : {"Kôň\u00a0–\u00a0socha", "Stół\u00a0–\u00a0dąb"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(platform::FindXmlEncodingConflict(Declared("windows-1250", EightBitText(text, "windows-1250"))));
    }
}

// Text in UTF-8 of a script whose letters take three bytes (Thai, Devanagari, CJK) reads in an
// 8-bit encoding as a small letter and two upper bytes, over and over: honest text forms one such
// group at most, never two back to back. So it is told as surely UTF-8, whatever its UTF-8
// reading, also where as declared it holds no control.
TEST(XmlEncoding, CharactersOfThreeBytesBackToBackAreUtf8)
{
    for (const char* text : {"สวัสดี", "नमस्ते", "司马相如", "欧阳娜娜", "東京"})
        for (const char* encoding : {"windows-1250", "ISO-8859-2"}) {
            SCOPED_TRACE(std::string(encoding) + ": " + text);
            const std::string bytes = Declared(encoding, text);
            const auto conflict = platform::FindXmlEncodingConflict(bytes);
            ASSERT_TRUE(conflict);
            EXPECT_EQ(conflict->Kind, platform::XmlEncodingConflict::TKind::Utf8UnderEightBit);
            EXPECT_NE(conflict->Evidence, platform::XmlEncodingConflict::TEvidence::OrdinaryText);
        }
}

// Names pasted in UTF-8 that went out garbled ("Fő utca 12" read back as "FĹ‘ utca 12"), among
// honest 8-bit text and in a file wholly in UTF-8; and honest Romanian words in windows-1250 that
// were refused ("CĂŞTI"): they are sent in every case, capitals whose bytes a paste no one makes
// writes too ("CêTI", a small letter before a capital) as well. A refusal shows the word, in both
// readings.
TEST(XmlEncoding, PastedNamesAreRefusedAndHonestRomanianWordsSentOrToldBothWays)
{
    const struct {
        const char* encoding;
        std::vector<std::string> pasted;
    } cases[] = {
        {"windows-1250", {"Fő utca 12", "KESERŰ ANNA", "MIKUŠ", "JURIŠ PETER", "ODZIEŻ", "MAĎARSKO", "București",
                          "CONSTANȚA", "ŠKODA AUTO a.s.", "Cena 100 £"}},
        {"ISO-8859-2", {"NA DŮM 5", "PŮLNOC", "Fő utca 12", "KESERŰ ANNA", "MIKUŠ", "ODZIEŻ", "București", "Cena 100 £"}},
        {"windows-1252", {"ŠKODA AUTO a.s.", "MIKUŠ", "JURIŠ PETER", "ODZIEŻ", "MAĎARSKO", "București", "Cena 100 £"}},
        {"ISO-8859-1", {"ŠKODA AUTO a.s.", "MIKUŠ", "JURIŠ PETER", "ODZIEŻ", "MAĎARSKO", "București", "Cena 100 £"}},
    };
    const std::map<std::string, std::string> honestBefore = {
        {"windows-1250", "Ko\x9A" "ice "}, {"ISO-8859-2", "Ko\xB9" "ice "},
        {"windows-1252", "Stra\xDF" "e "}, {"ISO-8859-1", "Stra\xDF" "e "}};
    for (const auto& c : cases)
        for (const std::string& field : c.pasted)
            for (const bool mixed : {false, true}) {
                SCOPED_TRACE(std::string(c.encoding) + (mixed ? ", among honest text: " : ", wholly: ") + field);
                const std::string bytes = Declared(c.encoding, (mixed ? honestBefore.at(c.encoding) : "") + field);
                const auto conflict = platform::FindXmlEncodingConflict(bytes);
                ASSERT_TRUE(conflict) << "sent garbled";
                // The word in both readings.
                const std::string word = field.substr(0, field.find(' '));
                EXPECT_NE(field.find(conflict->WordAsUtf8), std::string::npos) << conflict->WordAsUtf8;
                EXPECT_NE(conflict->WordAsDeclared, conflict->WordAsUtf8);
            }
    const struct {
        const char* text;
        bool told;
    } honest[] = {
        // Capitals write a small letter against its case ("CêTI", "CASà"): they are sent.
        {"CĂŞTI", false}, {"PĂŞUNE", false}, {"ÎNCĂLŢĂMINTE", false}, {"CASĂ\u00a05", false}, {"CASĂ\u00a0– 5", false},
        {"CASĂ", false}, {"Căşti", false}, {"căşti", false}, {"păşune", false}, {"casă\u00a05", false}, {"Casă\u00a0– 5", false},
    };
    for (const auto& h : honest) {
        SCOPED_TRACE(h.text);
        const std::string text = EightBitText(h.text, "windows-1250");
        for (const std::string& bytes : {Declared("windows-1250", text), Declared("windows-1250", "Ko\x9A" "ice " + text)}) {
            const auto conflict = platform::FindXmlEncodingConflict(bytes);
            EXPECT_EQ(conflict.has_value(), h.told);
            if (conflict) {
                EXPECT_EQ(conflict->Evidence, platform::XmlEncodingConflict::TEvidence::HonestWordsToo);
            }
        }
    }
}

// The word told names what was meant, and whether the declared encoding can write it.
TEST(XmlEncoding, ConflictNamesTheWordAndALetterTheEncodingCannotWrite)
{
    const struct {
        const char* encoding;
        std::string field;
        std::string word;     // as UTF-8 reads it
        std::string unwritable;
    } cases[] = {
        {"windows-1250", "Fő utca 12", "Fő", ""},
        {"windows-1250", "mesto București", "București", "ș"},
        {"windows-1250", "Cena 100 £", "£", "£"},
        {"windows-1252", "ŠKODA AUTO", "ŠKODA", ""},
        {"ISO-8859-1", "ŠKODA AUTO", "ŠKODA", "Š"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.field);
        const auto conflict = platform::FindXmlEncodingConflict(
            Declared(c.encoding, std::string(c.encoding).ends_with("1250") ? "Ko\x9A" "ice " + c.field : "Stra\xDF" "e " + c.field));
        ASSERT_TRUE(conflict);
        EXPECT_EQ(conflict->WordAsUtf8, c.word);
        EXPECT_EQ(conflict->Unwritable, c.unwritable);
    }
}

// A sequence neither honest words nor pasted letters were seen to write is no proof of honest text:
// it is refused with both readings ("ä – ĺ" reads as a CJK letter, and so does a pasted one).
// Where a surely pasted word stands further on, that one is told.
TEST(XmlEncoding, SequenceTheTableNeverSawIsRefusedWithBothReadingsAndASurePasteIsToldFirst)
{
    using TEvidence = platform::XmlEncodingConflict::TEvidence;
    const std::string unseen = EightBitText("ä\u00a0–\u00a0ĺ", "windows-1250");
    for (const std::string& body : {unseen, "Ko\x9A" "ice " + unseen}) {
        const auto conflict = platform::FindXmlEncodingConflict(Declared("windows-1250", body));
        ASSERT_TRUE(conflict) << "sent as honest";
        EXPECT_EQ(conflict->Evidence, TEvidence::HonestWordsToo);
        EXPECT_NE(conflict->WordAsDeclared.find("ĺ"), std::string::npos) << conflict->WordAsDeclared;
        EXPECT_NE(conflict->WordAsUtf8, conflict->WordAsDeclared);
    }
    for (const std::string& body : {unseen + " Fő utca", "Ko\x9A" "ice " + unseen + " Fő utca"}) {
        SCOPED_TRACE(body);
        const auto conflict = platform::FindXmlEncodingConflict(Declared("windows-1250", body));
        ASSERT_TRUE(conflict);
        EXPECT_EQ(conflict->Evidence, TEvidence::OrdinaryText);
        EXPECT_EQ(conflict->WordAsUtf8, "Fő");
    }
}
