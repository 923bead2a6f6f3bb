#pragma once

#include <string>
#include <string_view>

namespace platform {

// The root element of an XML document as written: "ubl:Invoice" and the namespace its prefix
// (or the default namespace) stands for.
struct XmlRootInfo {
    std::string QualifiedName;  // "" when the document has no root element
    std::string NamespaceUri;   // "" when the root is in no namespace
};

// Checks that the text is well-formed XML and names its root. Throws Exception with the parser's
// status, the byte offset and `sourceName` when it is not.
XmlRootInfo ReadXmlRoot(std::string_view text, const std::string& sourceName);

} // namespace platform
