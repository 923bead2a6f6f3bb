#include "platform/XmlWellFormedness.h"

#include "platform/TextEncoding.h"
#include "platform/XmlEncoding.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace platform {

TextPosition PositionInText(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    TextPosition position;
    std::size_t lineStart = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++position.Line;
            lineStart = i + 1;
        }
    }
    for (std::size_t i = std::min(lineStart, offset); i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++position.Column;
    return position;
}

namespace {

// A name the document wrote, as a message quotes it: a long one cut short.
std::string Quoted(const std::string& name)
{
    constexpr std::size_t kShown = 40;
    return "'" + (name.size() <= kShown ? name : CutUtf8(name, kShown) + "…") + "'";
}

// What libxml2 told of the first fault, and where it stood then.
struct Finding {
    xmlParserCtxtPtr parser = nullptr;
    bool found = false;
    int code = 0;
    std::string str1;
    std::string str2;
    std::size_t offset = 0;
    bool doctype = false;
    // The open elements' prefixes and local names, to tell a mismatched end tag by the names as
    // written. libxml2 keeps the strings for the whole parse.
    std::vector<std::pair<const xmlChar*, const xmlChar*>> open;
    // The innermost of them when the reading ended, copied: the strings go with the parser.
    std::optional<std::string> innermost;
    bool rootStarted = false;
};

std::string QualifiedName(const std::pair<const xmlChar*, const xmlChar*>& name)
{
    const auto text = [](const xmlChar* part) { return std::string(reinterpret_cast<const char*>(part)); };
    return name.first != nullptr ? text(name.first) + ":" + text(name.second) : text(name.second);
}

void OnStartElement(void* data, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                    int, int, const xmlChar**)
{
    static_cast<Finding*>(data)->open.emplace_back(prefix, localname);
    static_cast<Finding*>(data)->rootStarted = true;
}

void OnEndElement(void* data, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto& open = static_cast<Finding*>(data)->open;
    if (!open.empty())
        open.pop_back();
}

std::size_t ParserOffset(xmlParserCtxtPtr parser)
{
    const long consumed = xmlByteConsumed(parser);
    return consumed < 0 ? 0 : static_cast<std::size_t>(consumed);
}

void OnError(void* data, xmlErrorPtr error)
{
    auto* finding = static_cast<Finding*>(data);
    // Warnings (a relative namespace URI) leave the document well-formed; but a version 1.x other
    // than 1.0, which libxml2 only warns of and reads as 1.0, is not what the document declares.
    if (finding == nullptr || error == nullptr || finding->found ||
        (error->level < XML_ERR_ERROR && error->code != XML_WAR_UNKNOWN_VERSION))
        return;
    finding->found = true;
    finding->code = error->code;
    finding->str1 = error->str1 != nullptr ? error->str1 : "";
    finding->str2 = error->str2 != nullptr ? error->str2 : "";
    if (error->code == XML_ERR_TAG_NAME_MISMATCH && !finding->open.empty())
        finding->str1 = QualifiedName(finding->open.back());
    if (finding->parser != nullptr) {
        finding->offset = ParserOffset(finding->parser);
        // The first fault is all that is told: the rest of the document is not read.
        xmlStopParser(finding->parser);
    }
}

// The DOCTYPE is met before its declarations are read: stopped here, no entity is ever declared.
void OnDoctype(void* data, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* finding = static_cast<Finding*>(data);
    finding->doctype = true;
    finding->offset = ParserOffset(finding->parser);
    xmlStopParser(finding->parser);
}

void IgnoreGenericError(void*, const char*, ...) {}

// libxml2 tells what reaches no parser context (a failed allocation) through handlers of the
// calling thread; while the check runs they collect instead of printing, and are put back after.
class ThreadErrorHandlers {
public:
    explicit ThreadErrorHandlers(Finding& finding)
        : structured_(xmlStructuredError), structuredContext_(xmlStructuredErrorContext), generic_(xmlGenericError),
          genericContext_(xmlGenericErrorContext)
    {
        xmlSetStructuredErrorFunc(&finding, OnError);
        xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    }
    ~ThreadErrorHandlers()
    {
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
        xmlSetGenericErrorFunc(genericContext_, generic_);
    }
    ThreadErrorHandlers(const ThreadErrorHandlers&) = delete;
    ThreadErrorHandlers& operator=(const ThreadErrorHandlers&) = delete;

private:
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
    xmlGenericErrorFunc generic_;
    void* genericContext_;
};

bool StartsWithAt(std::string_view text, std::size_t at, std::string_view part)
{
    return at <= text.size() && text.substr(at).starts_with(part);
}

// Where the markup that holds `offset` begins: the '<' before it, or `offset` when there is none.
std::size_t MarkupStart(std::string_view text, std::size_t offset, std::string_view start = "<")
{
    const std::size_t found = text.substr(0, std::min(offset + 1, text.size())).rfind(start);
    return found == std::string_view::npos ? offset : found;
}

// Where the last attribute called `name` (or `prefix:name`) begins between `from` and `to`; `to`
// when there is none.
std::size_t LastAttribute(std::string_view text, std::size_t from, std::size_t to, std::string_view name)
{
    const std::string_view tag = text.substr(from, to - from);
    for (std::size_t at = tag.rfind(name); at != std::string_view::npos && at > 0;
         at = at == 0 ? std::string_view::npos : tag.rfind(name, at - 1)) {
        std::size_t after = at + name.size();
        while (after < tag.size() && IsXmlBlank(tag[after]))
            ++after;
        if (after == tag.size() || tag[after] != '=')
            continue;
        std::size_t start = at;
        if (tag[start - 1] == ':')
            while (start > 0 && !IsXmlBlank(tag[start - 1]))
                --start;
        if (start > 0 && IsXmlBlank(tag[start - 1]))
            return from + start;
    }
    return to;
}

// The fault in Slovak, and where it begins as far as the text shows it (libxml2 tells where it
// noticed it, which may be past the end of the tag).
XmlWellFormednessFault Described(const Finding& finding, std::string_view text)
{
    XmlWellFormednessFault fault;
    fault.Code = finding.code;
    fault.Offset = std::min(finding.offset, text.size());
    std::size_t& at = fault.Offset;
    std::string& what = fault.Description;
    switch (finding.code) {
    case XML_ERR_DOCUMENT_EMPTY: {
        std::size_t rest = at;
        while (rest < text.size() && IsXmlBlank(text[rest]))
            ++rest;
        what = rest == text.size() ? "dokument neobsahuje žiadny element"
                                   : "pred koreňovým elementom je text, ktorý do XML dokumentu nepatrí";
        break;
    }
    case XML_ERR_DOCUMENT_END:
        // Fed in pieces, libxml2 tells a text that ends inside an element as content after it.
        if (finding.innermost) {
            at = text.size();
            what = "dokument končí vo vnútri elementu " + Quoted(*finding.innermost) +
                   ", ktorému chýba koncová značka";
            break;
        }
        // A text that ends before its root began (only the declaration written yet) has no root
        // for anything to follow.
        if (!finding.rootStarted) {
            const std::size_t tag = text.find_last_of('<');
            if (tag != std::string_view::npos && !StartsWithAt(text, tag, "<?") && !StartsWithAt(text, tag, "<!")) {
                at = tag;
                what = "dokument končí skôr, ako je koreňový element celý zapísaný";
            } else {
                at = text.size();
                what = "dokument neobsahuje žiadny element";
            }
            break;
        }
        what = StartsWithAt(text, at, "<") && !StartsWithAt(text, at, "<!") && !StartsWithAt(text, at, "<?")
                   ? "za koreňovým elementom nasleduje ďalší element (dokument má mať jediný koreňový element)"
                   : "za koreňovým elementom nasleduje obsah, ktorý do XML dokumentu nepatrí";
        break;
    case XML_ERR_RESERVED_XML_NAME:
        at = MarkupStart(text, at, "<?");
        what = StartsWithAt(text, at, "<?xml")
                   ? std::string(kMisplacedDeclaration)
                   : "inštrukcia na spracovanie má vyhradený názov XML";
        break;
    case XML_ERR_TAG_NAME_MISMATCH: {
        at = MarkupStart(text, at, "</");
        // The end tag's name as written, prefix included.
        std::size_t end = at + 2;
        while (end < text.size() && text[end] != '>' && !IsXmlBlank(text[end]))
            ++end;
        const std::string written(text.substr(std::min(at + 2, text.size()), end - std::min(at + 2, end)));
        what = "koncová značka " + Quoted("</" + written + ">") + " nezodpovedá začiatočnej značke " +
               Quoted("<" + finding.str1 + ">");
        break;
    }
    case XML_ERR_TAG_NOT_FINISHED:
        what = "dokument končí vo vnútri elementu " + Quoted(finding.str1) + ", ktorému chýba koncová značka";
        break;
    case XML_ERR_LTSLASH_REQUIRED:
        what = "elementu chýba koncová značka";
        break;
    case XML_ERR_STANDALONE_VALUE:
        what = "hodnota standalone v deklarácii <?xml …?> môže byť iba \"yes\" alebo \"no\"";
        break;
    case XML_ERR_VERSION_MISSING:
        what = "deklarácii <?xml …?> chýba verzia";
        break;
    case XML_ERR_UNKNOWN_VERSION:
    case XML_WAR_UNKNOWN_VERSION:
        what = "verzia XML v deklarácii <?xml …?> nie je 1.0 (uveďte version=\"1.0\")";
        break;
    case XML_ERR_XMLDECL_NOT_FINISHED:
        what = "deklarácia <?xml …?> nie je správne zapísaná alebo ukončená";
        break;
    case XML_ERR_INVALID_CHAR:
        what = "znak, ktorý XML nepripúšťa, alebo bajt, ktorý nie je v UTF-8";
        break;
    case XML_ERR_NAME_REQUIRED:
        if (at > 0 && text[at - 1] == '<') {
            --at;
            what = "za znakom < nenasleduje platný názov elementu (v texte sa znak < zapisuje ako &lt;)";
        } else {
            what = "na tomto mieste chýba platný názov (v texte sa znak & zapisuje ako &amp;)";
        }
        break;
    case XML_ERR_ATTRIBUTE_REDEFINED:
    case XML_NS_ERR_ATTRIBUTE_REDEFINED:
        at = LastAttribute(text, MarkupStart(text, at), at, finding.str1);
        what = "atribút " + Quoted(finding.str1) + " je v elemente uvedený dvakrát";
        break;
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
        what = "atribút " + Quoted(finding.str1) + " nemá hodnotu";
        break;
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
        what = "hodnota atribútu nie je v úvodzovkách";
        break;
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
        what = "hodnota atribútu nie je ukončená úvodzovkou";
        break;
    case XML_ERR_LT_IN_ATTRIBUTE:
        what = "znak < v hodnote atribútu (zapisuje sa ako &lt;)";
        break;
    case XML_ERR_SPACE_REQUIRED:
    case XML_ERR_GT_REQUIRED:
    case XML_ERR_EQUAL_REQUIRED:
        what = "značka elementu nie je správne zapísaná (chýba medzera, znak = alebo ukončenie >)";
        break;
    case XML_ERR_HYPHEN_IN_COMMENT:
        what = "v komentári sú dve pomlčky --, ktoré XML v komentári nepripúšťa";
        break;
    case XML_ERR_COMMENT_NOT_FINISHED:
        what = "komentár nie je ukončený znakmi -->";
        break;
    case XML_ERR_PI_NOT_FINISHED:
    case XML_ERR_PI_NOT_STARTED:
        what = "inštrukcia na spracovanie <?…?> nie je správne zapísaná alebo ukončená";
        break;
    case XML_ERR_MISPLACED_CDATA_END:
        what = "v texte je postupnosť ]]>, ktorú XML nepripúšťa";
        break;
    case XML_ERR_CDATA_NOT_FINISHED:
        what = "sekcia CDATA nie je ukončená";
        break;
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
        what = "odkaz na entitu " + Quoted(finding.str1) + ", ktorá nie je deklarovaná";
        break;
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
        what = "odkaz na entitu nie je ukončený znakom ;";
        break;
    case XML_ERR_INVALID_CHARREF:
        what = "odkaz na znak, ktorý XML nepripúšťa";
        break;
    case XML_NS_ERR_UNDEFINED_NAMESPACE:
        at = MarkupStart(text, at);
        what = "predpona " + Quoted(finding.str1) + " v názve " + Quoted(finding.str1 + ":" + finding.str2) +
               " nemá deklarovaný menný priestor (chýba jej xmlns:" + finding.str1.substr(0, 40) + ")";
        break;
    case XML_NS_ERR_XML_NAMESPACE:
    case XML_NS_ERR_EMPTY:
        at = MarkupStart(text, at);
        what = "deklarácia menného priestoru v tomto elemente nie je platná (prázdna alebo vyhradená)";
        break;
    case XML_NS_ERR_QNAME:
        what = "názov s predponou nie je platný";
        break;
    default:
        what = "chyba, ktorú knižnica libxml2 označuje kódom " + std::to_string(finding.code);
        break;
    }
    return fault;
}

} // namespace

std::optional<XmlWellFormednessFault> FindXmlWellFormednessFault(std::string_view text)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    if (text.empty()) {
        XmlWellFormednessFault fault;
        fault.Description = "dokument neobsahuje žiadny element";
        fault.Code = XML_ERR_DOCUMENT_EMPTY;
        return fault;
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt; // past what libxml2 reads at once; the callers' limits are far below

    Finding finding;
    const ThreadErrorHandlers handlers(finding);
    // Only the parser's own checks run: no callback builds a tree, and a DOCTYPE ends the reading.
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.serror = OnError;
    sax.internalSubset = OnDoctype;
    sax.startElementNs = OnStartElement;
    sax.endElementNs = OnEndElement;
    // Fed in pieces: a parser over the whole text would first copy it, and on a document of
    // megabytes the copy, made and freed around the reading of the tree, costs more than the check.
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, &finding, nullptr, 0, nullptr);
    if (parser == nullptr)
        throw std::bad_alloc();
    finding.parser = parser;
    // The text is UTF-8 already, converted from what its declaration names: that name is not
    // applied again. HUGE lifts the limits on a text's length and on nesting, which a document
    // within the size limit may reach; it has no entities to expand.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_HUGE);
    constexpr std::size_t kPiece = 256 * 1024;
    for (std::size_t at = 0; at < text.size() && !finding.found && !finding.doctype; at += kPiece) {
        const std::size_t size = std::min(kPiece, text.size() - at);
        xmlParseChunk(parser, text.data() + at, static_cast<int>(size), at + size == text.size() ? 1 : 0);
    }
    const bool wellFormed = parser->wellFormed != 0 && parser->nsWellFormed != 0;
    if (!finding.open.empty())
        finding.innermost = QualifiedName(finding.open.back());
    finding.open.clear();
    finding.parser = nullptr;
    xmlFreeParserCtxt(parser);

    if (finding.doctype) {
        XmlWellFormednessFault fault;
        fault.Doctype = true;
        fault.Offset = MarkupStart(text, std::min(finding.offset, text.size()), "<!");
        fault.Description = kDoctypeRefused;
        return fault;
    }
    if (finding.found)
        return Described(finding, text);
    if (!wellFormed) {
        // Not well-formed without a word of why: told by the general text.
        finding.code = XML_ERR_INTERNAL_ERROR;
        finding.offset = text.size();
        return Described(finding, text);
    }
    return std::nullopt;
}

} // namespace platform
