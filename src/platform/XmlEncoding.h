#pragma once

#include "platform/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True for the blanks XML allows between markup: space, tab, CR and LF.
bool IsXmlBlank(char c);

// The encoding named by the XML declaration at the very start of the bytes; "" when there is
// none. Bytes that start with a byte order mark, or in UTF-16 or UTF-32, have none here: pugixml
// tells those encodings itself.
std::string_view DeclaredXmlEncoding(std::string_view bytes);

// How the XML layer reads bytes whose declaration names an encoding.
enum class XmlEncodingName {
    Utf8,    // UTF-8 or its ASCII subset: read as the bytes stand
    Unicode, // UTF-16 or UTF-32 (UCS-2, UCS-4): told by the bytes themselves; over bytes that start
             // in ASCII read as they stand, their writer having named the text it held in memory
    Other,   // converted from the encoding named
};

// The kind of an encoding name, whatever its letter case.
XmlEncodingName ClassifyXmlEncodingName(std::string_view name);

// How the bytes of a document contradict the encoding it declares.
struct XmlEncodingConflict {
    enum class TKind {
        Utf8UnderEightBit, // an 8-bit encoding declared, every byte past ASCII part of a UTF-8
                           // character, and some of them telling of UTF-8 (TEvidence)
        MixedWithUtf8,     // an 8-bit encoding declared, bytes that are no UTF-8 as a whole, and
                           // among them a UTF-8 character that surely is one (TEvidence)
        NotUtf8,           // UTF-8 by its declaration or byte order mark, with bytes that are not UTF-8
        NotUtf8UnderUnicode, // UTF-16 or UTF-32 declared over bytes that start in ASCII, so read as
                             // UTF-8, with bytes that are not UTF-8
    };
    // What tells of UTF-8 under an 8-bit encoding's name, strongest first.
    enum class TEvidence {
        NoCharacter,      // a byte the encoding has no character for: UTF-8 is the only reading
        ControlCharacter, // read as declared, a control character, which no text holds
        SequencesInARow,  // two characters of three bytes back to back, which no 8-bit text writes
        OrdinaryText,     // the UTF-8 reading is text as well: either reading may be meant
        HonestWordsToo,   // honest words write these bytes so too, and pasted letters: either
                          // reading may be meant
    };
    TKind Kind = TKind::NotUtf8;
    TEvidence Evidence = TEvidence::OrdinaryText; // Utf8UnderEightBit and MixedWithUtf8 only
    std::string Declared;       // the encoding as the declaration names it; "" when there is none
    bool ByteOrderMark = false; // the bytes start with UTF-8's byte order mark
    // The UTF-8 character giving the evidence (Utf8UnderEightBit, MixedWithUtf8), `Length` bytes
    // long, or both characters for SequencesInARow; the first byte that is not UTF-8 (the others).
    std::size_t Offset = 0;
    std::size_t Length = 1;
    std::size_t Line = 1; // the line of `Offset`, as an editor shows it
    // Utf8UnderEightBit and MixedWithUtf8: the characters at `Offset` as UTF-8 reads them (a
    // control by its code, "U+0085") and as the declaration does (ShownEightBitReading); "" else.
    std::string AsUtf8;
    std::string AsDeclared;
    // Utf8UnderEightBit and MixedWithUtf8: the word holding them (the bytes between blanks and
    // markup, at most 48 each side), with its UTF-8 sequences read as UTF-8 and its other bytes as
    // declared, and wholly as declared; and a character of that UTF-8 reading the declared
    // encoding has no byte for ("" when it has one for each).
    std::string WordAsUtf8;
    std::string WordAsDeclared;
    std::string Unwritable;
    // MixedWithUtf8: the word as UTF-8 reads it, typed again in the declared encoding, would be
    // refused too (a capital before a no-break space that a paste writes as well): only UTF-8 as a
    // whole writes it so that it is sent.
    bool RetypedRefused = false;
};

// The conflict between the bytes of a document and the encoding the XML layer reads them in, by
// their byte order mark or declaration (none means UTF-8, and so does US-ASCII); nothing when they
// agree. Under an 8-bit encoding's name, whether the bytes are UTF-8 as a whole or mix, a UTF-8
// character is a conflict where as declared it holds a control or a byte the encoding lacks; and
// otherwise as the table of sequences says (XmlEncodingChoices.h), by its bytes and the kinds of
// character beside it: where only a letter or sign pasted in UTF-8 writes it so ("Fő" as "FĹ‘"),
// or where honest words write it so too (HonestWordsToo: "PÄŤ" or "Pč", "DĹŽKA" or "DŮKA" in
// ISO-8859-2); never where only honest words do, or where honest text wins over the only paste
// that writes it ("CĂŞTI", "VÝŠKA"). A sequence the table has not seen, of two or three bytes, or of
// four, is a conflict with both readings (HonestWordsToo) where its UTF-8 reading is text a paste
// may hold, whatever stands beside it ("Haier中", "𠀋 Ltd"): neither side of the table vouches for
// it; where it reads as private use or a plane nothing is written in, or its bytes are a run of the
// encoding's own letters ("ľščťžýáíé"), it is read as declared ("Kôň – socha"). In other encodings, a sequence is a
// conflict where its UTF-8 reading is what an invoice holds, and not where it is a script of
// other languages, private use or unassigned.
// Two characters of three bytes back to back are UTF-8 either way (Thai, CJK): no honest 8-bit
// text writes them.
// UTF-16 and UTF-32 that the bytes tell themselves (a byte order mark, NULs), an
// encoding of several bytes or one iconv does not know, and bytes that end inside a UTF-8 sequence
// (a file still being written, no document yet) give nothing.
std::optional<XmlEncodingConflict> FindXmlEncodingConflict(std::string_view bytes);

// The index of an encoding whose honest text and pasted UTF-8 the table of sequences was made from
// (0 windows-1250, 1 ISO-8859-2, 2 windows-1252, 3 ISO-8859-1), by its table; nothing for others.
std::optional<int> SweptEncodingIndex(const EightBitTable& table);

// Whether each byte of `sequence` stands for a letter of the encoding of `table` (Latin-1 and
// Latin Extended-A), in one case or a capital before small letters, after a small letter
// (`smallBefore`) and before a capital (`capitalAfter`) too: honest text typed on its keyboard
// writes any such run ("ľščťžýáíé", "ĽŠČŤŽÝÁÍÉ"); a capital after a small letter is no word's
// ("âżĽ" is U+2FFC pasted). A UTF-8 sequence such a run writes that the table of sequences has
// not seen is read as declared.
bool IsRunOfEncodingLetters(std::string_view sequence, const EightBitTable& table, bool smallBefore, bool capitalAfter);

// Calls `each(offset, length, key)` for every UTF-8 sequence of two or three bytes in `bytes`, as
// the check reads them under `table`, with the key it looks the sequence up by; nothing for an
// encoding the table was not made for. For the sweep that makes the table.
void ForEachEncodingSequenceKey(std::string_view bytes, const EightBitTable& table,
                                const std::function<void(std::size_t, int, std::uint32_t)>& each);

} // namespace platform
