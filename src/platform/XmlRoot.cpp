/*
 * Parses the text with pugixml and reports the root element's name as written, with the namespace
 * URI declared on the root itself; blank text or text without an element gives empty fields, and
 * any other parse failure throws.
 */
#include "platform/XmlRoot.h"

#include "platform/Exception.h"

#include <pugixml.hpp>

namespace platform {

XmlRootInfo ReadXmlRoot(std::string_view text, const std::string& sourceName)
{
    XmlRootInfo info;
    // Blank or empty text is answered before parsing, as having no root.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return info;
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
    if (result.status == pugi::status_no_document_element)
        return info;
    if (!result)
        throw Exception("XML is not well-formed: " + std::string(result.description()) + " at offset " +
                        std::to_string(result.offset) + (sourceName.empty() ? "" : " in " + sourceName));
    const pugi::xml_node root = document.document_element();
    info.QualifiedName = root.name();
    const std::string name = info.QualifiedName;
    const auto colon = name.find(':');
    // For "ubl:Invoice" the attribute looked up is "xmlns:ubl"; for "Invoice" it is "xmlns".
    const std::string attribute = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    info.NamespaceUri = root.attribute(attribute.c_str()).value();
    return info;
}

} // namespace platform
