#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A place in a text as an editor shows it, both counted from 1.
struct TextPosition {
    std::size_t Line = 1;   // lines end at LF, CR LF or a lone CR
    std::size_t Column = 1; // characters from the start of the line; a byte order mark is none
};

// Where byte `offset` of UTF-8 `text` lies (the end for an offset past it). A byte that is not
// UTF-8 counts as a character: the same count whatever encoding the text was converted from.
TextPosition PositionInText(std::string_view text, std::size_t offset);

// How a declaration after blanks is told, wherever it is found.
inline constexpr std::string_view kMisplacedDeclaration =
    "deklarácia <?xml …?> nie je na začiatku súboru (pred ňou je prázdny riadok, medzera alebo iný text)";

// How a refused DOCTYPE is told, wherever it is found.
inline constexpr std::string_view kDoctypeRefused = "dokument obsahuje deklaráciu DOCTYPE, ktorú program neprijíma";

// The first thing that makes a text no well-formed XML with namespaces.
struct XmlWellFormednessFault {
    std::string Description; // Slovak, to follow "… nie je platný XML dokument: "
    std::size_t Offset = 0;  // the byte of the text where it begins, or where it was noticed
    int Code = 0;            // libxml2's error code; 0 for a DOCTYPE
    bool Doctype = false;    // a DOCTYPE, past which the check reads nothing
};

// The first fault libxml2 finds in UTF-8 `text`, read as UTF-8 whatever its declaration names,
// with no network, no DTD and no entity expanded: the check stops at a DOCTYPE and tells it as
// such. Nothing when the text is well-formed. Prints nothing; safe on several threads at once.
std::optional<XmlWellFormednessFault> FindXmlWellFormednessFault(std::string_view text);

} // namespace platform
