#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <optional>

// Each byte that is not part of a well-formed sequence becomes one U+FFFD; the first of them is
// found, and told apart from a sequence only the end of the bytes cuts short.
TEST(TextEncoding, TellsValidUtf8FromOtherBytesAndReplacesThem)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string replaced;
        std::ptrdiff_t firstMalformed; // -1: none
        bool cutShort;                 // the first malformed byte starts a sequence the end cuts short
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"empty", "", true, "", -1, false},
        {"ASCII", "NAME=Firma", true, "NAME=Firma", -1, false},
        {"two bytes", "Košice", true, "Košice", -1, false},
        {"three bytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC", -1, false},
        {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", -1, false},
        {"Windows-1250 letter", "Ko\x9Aice", false, "Ko" + r + "ice", 2, false},
        {"lone continuation", "\x80", false, r, 0, false},
        {"truncated", "\xC5", false, r, 0, true},
        {"three bytes cut after two", "Aš\xE2\x82", false, "Aš" + r + r, 3, true},
        {"four bytes cut after three", "\xF0\x9F\x98", false, r + r + r, 0, true},
        {"truncated before ASCII", "\xC5x", false, r + "x", 0, false},
        {"truncated before another lead", "\xC5\xC5\xA1", false, r + "š", 0, false},
        {"overlong slash", "\xC0\xAF", false, r + r, 0, false},
        {"overlong three bytes", "\xE0\x80\xAF", false, r + r + r, 0, false},
        {"surrogate", "\xED\xA0\x80", false, r + r + r, 0, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r, 0, false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false, r + r + r + r + r, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::IsValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(platform::ReplaceMalformedUtf8(c.bytes), c.replaced);
        EXPECT_TRUE(platform::IsValidUtf8(platform::ReplaceMalformedUtf8(c.bytes)));
        const std::optional<std::size_t> first = platform::FirstMalformedUtf8(c.bytes);
        EXPECT_EQ(first ? static_cast<std::ptrdiff_t>(*first) : -1, c.firstMalformed);
        if (first)
            EXPECT_EQ(platform::IsCutShortUtf8(std::string_view(c.bytes).substr(*first)), c.cutShort);
    }
}

TEST(TextEncoding, ConvertsWindows1250ToUtf8)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"\x8A\x9A\x8E\x9E", "ŠšŽž"},
        {"\xBC\xBE\xC8\xE8", "Ľľ\xC4\x8C\xC4\x8D"}, // Ľ ľ Č č
        {"\xE1\xE4\xF4\xF2\xE0", "áäôňŕ"},
        {"\x80", "€"},
        {"\x81", "\xEF\xBF\xBD"}, // unassigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::Windows1250ToUtf8(c.bytes), c.text);
    }
}

TEST(TextEncoding, Utf16RoundTripsAndMarksWhatIsBroken)
{
    struct Case {
        const char* what;
        std::string littleEndian;
        std::string utf8;
    };
    const Case cases[] = {
        {"ascii and Slovak letters", std::string("A\0\x61\x01", 4), "Aš"},
        {"a pair beyond the basic plane", std::string("\x3D\xD8\x00\xDE", 4), "😀"},
        {"an unpaired high surrogate", std::string("\x3D\xD8" "A\0", 4), "\xEF\xBF\xBD" "A"},
        {"an unpaired low surrogate", std::string("\x00\xDE", 2), "\xEF\xBF\xBD"},
        {"an odd last byte", std::string("A\0B", 3), "A\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::Utf16ToUtf8(c.littleEndian, false), c.utf8);
        std::string bigEndian = c.littleEndian;
        for (std::size_t i = 0; i + 1 < bigEndian.size(); i += 2)
            std::swap(bigEndian[i], bigEndian[i + 1]);
        EXPECT_EQ(platform::Utf16ToUtf8(bigEndian, true), c.utf8);
    }
    EXPECT_EQ(platform::Utf8ToUtf16("Aš😀", false), std::string("A\0\x61\x01\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(platform::Utf8ToUtf16("Aš", true), std::string("\0A\x01\x61", 4));
    EXPECT_EQ(platform::Utf8ToUtf16("a\xFF" "b", false), std::string("a\0\xFD\xFF" "b\0", 6)); // broken byte: U+FFFD
}

// Slovak letters č ľ ž ô ä as the two 8-bit encodings Slovak exporters write them.
TEST(TextEncoding, ConvertsNamedEightBitEncodingsToUtf8)
{
    struct Case {
        const char* encoding;
        std::string bytes;
    };
    const Case cases[] = {
        {"windows-1250", "\xE8\xBE\x9E\xF4\xE4 \xC8\xBC\x8E"},
        {"WINDOWS-1250", "\xE8\xBE\x9E\xF4\xE4 \xC8\xBC\x8E"},
        {"cp1250", "\xE8\xBE\x9E\xF4\xE4 \xC8\xBC\x8E"},
        {"ISO-8859-2", "\xE8\xB5\xBE\xF4\xE4 \xC8\xA5\xAE"},
        {"iso-8859-2", "\xE8\xB5\xBE\xF4\xE4 \xC8\xA5\xAE"},
        {"latin2", "\xE8\xB5\xBE\xF4\xE4 \xC8\xA5\xAE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(platform::ConvertToUtf8(c.bytes, c.encoding), "čľžôä ČĽŽ");
    }
    EXPECT_EQ(platform::ConvertToUtf8("", "windows-1250"), "");
    EXPECT_EQ(platform::ConvertToUtf8("\x80", "windows-1250"), "€");
    // Grows past a first guess at the size: every byte three bytes long in UTF-8.
    EXPECT_EQ(platform::ConvertToUtf8(std::string(5000, '\x80'), "windows-1250").size(), 15000u);
}

// Nothing is guessed: an unknown encoding, a name carrying options and a byte the encoding lacks
// are refused, each naming the encoding as the document gave it.
TEST(TextEncoding, RefusesWhatItCannotConvertNamingTheEncoding)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string encoding;
        std::string message;
        std::ptrdiff_t offset;
    };
    const Case cases[] = {
        {"unknown encoding", "abc", "x-viverada-9", "kódovanie 'x-viverada-9' nie je podporované", -1},
        {"options after the name", "\x81", "windows-1250//IGNORE", "kódovanie 'windows-1250//IGNORE' nie je podporované", -1},
        {"no name at all", "abc", "", "kódovanie '' nie je podporované", -1},
        {"line break in the name", "abc", "cp1250\r\nX", "kódovanie 'cp1250??X' nie je podporované", -1},
        {"unassigned byte", "ab\x81" "c", "windows-1250", "bajt 0x81 nie je znakom kódovania 'windows-1250'", 2},
        {"byte past ASCII", "Ko\x9A" "ice", "US-ASCII", "bajt 0x9A nie je znakom kódovania 'US-ASCII'", 2},
        {"cut multibyte character", "ab\xE3\x81", "UTF-8", "text končí neúplným znakom kódovania 'UTF-8'", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            platform::ConvertToUtf8(c.bytes, c.encoding);
            ADD_FAILURE() << "converted";
        } catch (const platform::EncodingError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.offset(), c.offset);
        }
    }
    // A long name is shortened in the message.
    try {
        platform::ConvertToUtf8("a", std::string(100, 'x') + "/");
        ADD_FAILURE() << "converted";
    } catch (const platform::EncodingError& error) {
        EXPECT_EQ(std::string(error.what()), "kódovanie '" + std::string(40, 'x') + "…' nie je podporované");
    }
}

// An 8-bit encoding reads every byte past ASCII as a character of its own, or as none; in an
// encoding of several bytes a character (a UTF-8 letter) reads otherwise.
TEST(TextEncoding, TellsEightBitEncodingsFromOthers)
{
    struct Case {
        const char* encoding;
        bool eightBit;
    };
    const Case cases[] = {
        {"windows-1250", true}, {"CP1250", true}, {"ISO-8859-2", true}, {"latin2", true}, {"ISO-8859-1", true},
        {"windows-1252", true}, {"KOI8-R", true}, {"US-ASCII", true},
        {"UTF-8", false}, {"UTF-16", false}, {"UTF-32LE", false}, {"Shift_JIS", false}, {"GB18030", false},
        {"Big5", false}, {"EUC-KR", false},
        {"x-viverada", false}, {"windows-1250//IGNORE", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(platform::IsEightBitEncoding(c.encoding), c.eightBit);
    }
}
