#pragma once

#include "platform/Exception.h"
#include "platform/XmlEncoding.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pugi {
struct xml_node_struct;
class xml_document;
} // namespace pugi

namespace platform {

// A failure of the XML layer: an invalid element name, a text set on an element that holds
// elements, a text read from such an element.
class XmlError : public Exception {
public:
    using Exception::Exception;
};

// A document that could not be read: what is wrong, where, and the file.
class XmlParseError : public XmlError {
public:
    XmlParseError(const std::string& message, std::string status, std::ptrdiff_t offset,
                  std::filesystem::path file, std::size_t line = 0, std::size_t column = 0);
    // The description of what is wrong ("znak U+0000, ktorý XML nepripúšťa").
    const std::string& status() const { return status_; }
    // Byte offset of the fault in the text read as UTF-8; -1 when the input was refused before parsing.
    std::ptrdiff_t offset() const { return offset_; }
    // Line and column of the fault as the file shows it, counted in characters from 1 whatever
    // the file's encoding; 0 when the offset is -1.
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    // The file read; empty for a document parsed from text.
    const std::filesystem::path& file() const { return file_; }

private:
    std::string status_;
    std::ptrdiff_t offset_;
    std::filesystem::path file_;
    std::size_t line_;
    std::size_t column_;
};

// A document refused for bytes in UTF-8 against the 8-bit encoding it declares, in whole or in a
// part: what is wrong, where, and the conflict itself, for the step that mends it.
class XmlEncodingError : public XmlParseError {
public:
    XmlEncodingError(XmlParseError failure, XmlEncodingConflict conflict)
        : XmlParseError(std::move(failure)), conflict_(std::move(conflict))
    {
    }
    const XmlEncodingConflict& Conflict() const { return conflict_; }

private:
    XmlEncodingConflict conflict_;
};

enum class XmlNodeKind { None, Document, Element, Text, CData, Other };

// An element's name split at its prefix, read in one step.
struct XmlElementName {
    std::string_view prefix; // "" when unprefixed
    std::string_view local;  // "" for anything but an element
    bool declaresNamespaces = false; // the element holds an xmlns or xmlns:… attribute itself
};

// A handle to a node of an XmlDocument; empty for "no node". Navigation never fails: asking an
// empty handle gives empty answers. A handle is valid while its document lives.
class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(pugi::xml_node_struct* node) : node_(node) {}

    // True for the empty handle.
    bool IsEmpty() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const XmlNode& other) const = default;

    XmlNodeKind Kind() const;
    bool IsElement() const { return Kind() == XmlNodeKind::Element; }

    // The qualified name as written ("cbc:ID" or "ID"); "" for anything but an element.
    std::string_view NodeName() const;
    // The name after the prefix ("ID"); "" for anything but an element.
    std::string_view LocalName() const;
    // The prefix of the name ("cbc"); "" when unprefixed.
    std::string_view Prefix() const;
    // The namespace URI the prefix is bound to by the nearest xmlns declaration on the element or
    // an ancestor; "" when nothing binds it.
    std::string NamespaceUri() const;
    // The URI `prefix` ("" for the default namespace) is bound to on this element or its nearest
    // ancestor that binds it, as NamespaceUri finds it; "" when nothing binds it. The view lies in
    // the document: valid while the declaration stays unchanged.
    std::string_view LookupNamespaceUri(std::string_view prefix) const;
    // The URI this element's own xmlns declaration binds `prefix` to ("" for the default
    // namespace); nothing when the element declares no such binding itself.
    std::optional<std::string_view> OwnNamespaceUri(std::string_view prefix) const;
    // True when the element itself holds an xmlns or xmlns:… attribute.
    bool DeclaresNamespaces() const;
    // Prefix, local name and DeclaresNamespaces at once, for readers that ask them of every element.
    XmlElementName ElementName() const;

    XmlNode Parent() const;
    XmlNode FirstChild() const;
    XmlNode NextSibling() const;
    // Every child (elements, texts, CDATA) in document order.
    std::vector<XmlNode> ChildNodes() const;
    std::size_t ChildCount() const;

    // True only for an element whose sole child is one text node (not CDATA, not an element).
    bool IsTextElement() const;
    // The value of a text or CDATA node, or the text of a text element; "" otherwise.
    std::string NodeValue() const;
    // The text of an element without children ("") or with one text or CDATA child; throws
    // XmlError for any other element.
    std::string Text() const;
    // That text without a copy: the view lies in the document, valid while it stays unchanged.
    // Nothing for any other node or element, and for an element whose text is in several pieces.
    std::optional<std::string_view> SoleText() const;
    // Sets the text of an element without children or with one text or CDATA child; throws
    // XmlError for any other node. Here and in AddTextChild and SetAttribute a character XML 1.0
    // forbids (a control character but tab, line feed, carriage return; U+FFFE, U+FFFF) becomes a blank.
    void SetText(std::string_view text) const;

    // Appends an element after the existing children. A qualified name keeps its prefix; a bare
    // name takes the parent's prefix. Throws XmlError for an invalid name or a non-element parent.
    XmlNode AddChild(std::string_view name) const;

    // AddChild, then the new element's text set: the same result in one step.
    XmlNode AddTextChild(std::string_view name, std::string_view text) const;

    // The attribute's value; "" when absent.
    std::string Attribute(std::string_view name) const;
    bool HasAttribute(std::string_view name) const;
    // Sets or adds the attribute (added after existing ones); throws XmlError on a non-element.
    void SetAttribute(std::string_view name, std::string_view value) const;

    // Removes, on this element and below it, every attribute whose value is blank and every
    // element that holds no element and no text but blanks, parents emptied so included; this
    // element itself stays. Child elements named `skipName` are kept without looking into them.
    void RemoveEmptyContent(std::string_view skipName = {}) const;

private:
    pugi::xml_node_struct* node_ = nullptr;
};

// How untrusted input is read.
struct XmlReadOptions {
    bool refuseDoctype = true;                   // a DTD could declare entities; refuse it outright
    std::uintmax_t maxBytes = 64ull * 1024 * 1024; // larger inputs are refused before parsing
    // Bytes of names, texts and attribute values that are not well-formed UTF-8 become U+FFFD
    // while reading (XmlDocument::MalformedUtf8Replaced tells how many values changed).
    bool replaceMalformedUtf8 = false;
    // A text decoded already (out of a JSON string): UTF-8 whatever encoding its declaration names.
    bool decodedText = false;
    // A document that went out: bytes that read both as the 8-bit encoding declared and as UTF-8,
    // either reading text, are read as declared, as the access point read them. Bytes that surely
    // are UTF-8 are refused all the same.
    bool eitherReadingAsDeclared = false;
    // What pugixml takes in though it makes the text no XML is refused as such a text is, at its
    // offset: a character XML does not allow, written as it is (a control but tab, line feed and
    // carriage return; U+FFFE, U+FFFF) or as a reference ("&#0;", "&#xFFFE;", "&#xD800;"); in a
    // text or an attribute value, a reference in a form XML does not know ("&#X41;", "&#12"
    // without ';'), one to an entity other than XML's five ("&foo;", as in a document without a
    // DTD), and an '&' that begins no reference.
    bool refuseBadCharactersAndReferences = false;
    // Whatever else makes the text no well-formed XML with namespaces, as libxml2 finds it: a
    // declaration after a blank line, text or a second element beside the root, a standalone
    // other than yes or no, mismatched tags, an undeclared prefix. Checked up to a DOCTYPE.
    bool refuseNotWellFormed = false;
};

// An XML document in memory (UTF-8 throughout). Entities other than XML's five predefined ones
// and character references are never expanded.
class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;

    // Parses a text; throws XmlParseError with status and place when it is not a document, the
    // status in Slovak wherever libxml2 or the checks here can tell what is wrong. Bytes
    // in another encoding than UTF-8 are read as their XML declaration or byte order mark says;
    // an encoding that cannot be converted to UTF-8 is refused by name, as are bytes that are no
    // characters of the encoding named, and UTF-8 letters under an 8-bit encoding's name.
    static XmlDocument Parse(std::string_view text, const XmlReadOptions& options = {});
    // Reads a file, in its encoding as Parse does; throws XmlParseError naming the file when it
    // is missing, too large or not a document.
    static XmlDocument LoadFile(const std::filesystem::path& file, const XmlReadOptions& options = {});

    // The document node (parent of the document element); never empty.
    XmlNode DocumentNode() const&;
    XmlNode DocumentNode() const&& = delete; // a handle must not outlive its document
    // The root element; empty when the document has none.
    XmlNode DocumentElement() const&;
    XmlNode DocumentElement() const&& = delete;
    // Creates the root element; throws XmlError when there is one already or the name is invalid.
    XmlNode CreateDocumentElement(std::string_view name);

    // UTF-8 text with the declaration <?xml version="1.0" encoding="UTF-8"?>, elements indented
    // by two blanks and lines ended by "\n" (raw: no indentation, no line breaks). A document
    // whose indentation would outgrow twice its other bytes (deep nesting) is written raw, so the
    // text and the time taken stay linear in the document's size.
    std::string SaveToString(bool indent = true) const;

    // Replaces every byte of a name, text or attribute value that is not well-formed UTF-8 by
    // U+FFFD (a document that is not what its encoding says); returns how many were changed.
    std::size_t ReplaceMalformedUtf8();
    // How many names, texts and attribute values the reading changed with the option
    // replaceMalformedUtf8; 0 for a document read without it.
    std::size_t MalformedUtf8Replaced() const { return malformedUtf8Replaced_; }

private:
    // The option replaceMalformedUtf8 applied to a document just read; the tree is left as it is
    // when the bytes pugixml read as UTF-8 were shown to make only well-formed UTF-8.
    void ReplaceMalformedUtf8AfterReading(bool bytesShowWellFormedUtf8, const XmlReadOptions& options);

    std::unique_ptr<pugi::xml_document> document_;
    std::size_t malformedUtf8Replaced_ = 0;
};

// Throws XmlParseError, at its line and column, when the XML declaration of `bytes` (in any
// encoding in which ASCII stands for itself) comes after blanks: no reader applies the encoding
// it names there, and the text is no XML.
void RefuseMisplacedXmlDeclaration(std::string_view bytes);

// True when a text is an XML element name (at most one ":" and not at either end).
bool IsValidXmlName(std::string_view name);

} // namespace platform
