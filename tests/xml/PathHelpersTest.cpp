/*
 * Tests the DM_XML path helpers. SetPathText and SetPathDate write text at the end of a chain of
 * child element names, creating any missing elements. GetPathText, GetPathFloat, FindChild and
 * GetChildTextByLocalName read values back, matching each step by namespace rather than by literal
 * prefix. ParseDecimal converts text to numbers. Each test builds its own document, either with
 * NewDocument or by parsing kUblHead plus a body and a closing tag, so tests share no state.
 */
#include "xml/DM_XML.h"

#include <gtest/gtest.h>

using platform::XmlDocument;
using platform::XmlNode;

namespace {

// Opening root tag that declares the default, cac and cbc namespaces; each parsed body is appended
// after it and closed with "</Invoice>".
const char* const kUblHead = R"(<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" )"
                             R"(xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" )"
                             R"(xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">)";

// Builds an empty Invoice root whose cac and cbc prefixes are declared through xmlns attributes,
// so prefixed names written later fall in those namespaces.
XmlDocument NewDocument()
{
    XmlDocument document;
    const XmlNode root = document.CreateDocumentElement("Invoice");
    root.SetAttribute("xmlns:cac", UblCacNamespace);
    root.SetAttribute("xmlns:cbc", UblCbcNamespace);
    return document;
}

} // namespace

// The second call reuses the InvoicePeriod made by the first, and the third call overwrites the
// EndDate text instead of adding a sibling, which gives one child under root and two under it.
TEST(PathHelpers, SetPathTextBuildsSharedSubtree)
{
    XmlDocument document = NewDocument();
    const XmlNode root = document.DocumentElement();
    EXPECT_TRUE(DM_XML.SetPathText(root, {"cac:InvoicePeriod", "cbc:StartDate"}, "2024-01-01"));
    EXPECT_TRUE(DM_XML.SetPathText(root, {"cac:InvoicePeriod", "cbc:EndDate"}, "2024-01-31"));
    EXPECT_TRUE(DM_XML.SetPathText(root, {"cac:InvoicePeriod", "cbc:EndDate"}, "2024-02-29"));
    ASSERT_EQ(root.ChildCount(), 1u);
    const auto inside = root.FirstChild().ChildNodes();
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0].NodeName(), "cbc:StartDate");
    EXPECT_EQ(inside[1].NodeName(), "cbc:EndDate");
    EXPECT_EQ(inside[1].Text(), "2024-02-29");
}

// Empty text, an empty path and an empty node are each refused before anything is created, so root
// stays childless. A single space counts as text and reads back unchanged.
TEST(PathHelpers, SetPathTextRefusals)
{
    XmlDocument document = NewDocument();
    const XmlNode root = document.DocumentElement();
    EXPECT_FALSE(DM_XML.SetPathText(root, {"cac:InvoicePeriod", "cbc:StartDate"}, ""));
    EXPECT_FALSE(DM_XML.SetPathText(root, {}, "x"));
    EXPECT_FALSE(DM_XML.SetPathText(XmlNode(), {"cbc:ID"}, "x"));
    EXPECT_EQ(root.ChildCount(), 0u);
    // The later call creates the parent, which then holds the end date alone.
    EXPECT_TRUE(DM_XML.SetPathText(root, {"cac:InvoicePeriod", "cbc:EndDate"}, "2024-01-31"));
    EXPECT_EQ(root.FirstChild().ChildCount(), 1u);
    EXPECT_TRUE(DM_XML.SetPathText(root, {"cbc:Note"}, " "));
    EXPECT_EQ(DM_XML.GetPathText(root, {"cbc:Note"}), " ");
}

// Refuses to set text on an element that already holds elements, and refuses a name containing a
// space. Comparing the whole serialised document shows that a refused call leaves no partly built
// elements behind.
TEST(PathHelpers, SetPathTextOnElementHoldingElementsFailsWithoutChange)
{
    XmlDocument document = NewDocument();
    const XmlNode root = document.DocumentElement();
    DM_XML.SetPathText(root, {"cac:OrderReference", "cbc:ID"}, "A1");
    const std::string before = document.SaveToString();
    EXPECT_FALSE(DM_XML.SetPathText(root, {"cac:OrderReference"}, "x"));
    EXPECT_FALSE(DM_XML.SetPathText(root, {"cac:Bad Name"}, "x"));
    EXPECT_EQ(document.SaveToString(), before);
}

// Passing true as the fourth argument appends a fresh OrderReference with its own ID on every call
// instead of reusing the first one, so the two values end up in separate siblings, in call order.
TEST(PathHelpers, ForceNewAppendsWholeChain)
{
    XmlDocument document = NewDocument();
    const XmlNode root = document.DocumentElement();
    DM_XML.SetPathText(root, {"cac:OrderReference", "cbc:ID"}, "A1", true);
    DM_XML.SetPathText(root, {"cac:OrderReference", "cbc:ID"}, "A2", true);
    const auto children = root.ChildNodes();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].FirstChild().Text(), "A1");
    EXPECT_EQ(children[1].FirstChild().Text(), "A2");
}

// One SetPathDate case: the day number given, whether a write should happen, and the text expected
// to read back.
struct DateCase {
    double date;
    bool written;
    const char* text;
};

TEST(PathHelpers, SetPathDateWritesCalendarDateOnly)
{
    // Zero and negative zero both mean no date, so nothing is written. 0.75 is nonzero, so it is
    // written, and its fraction is dropped to give day zero, 1899-12-30. Adding 14.5/24 (14:30) to
    // a date must not change the written text.
    const DateCase cases[] = {
        {0.0, false, ""},
        {-0.0, false, ""},
        {0.75, true, "1899-12-30"},
        {platform::EncodeDate(2024, 3, 15) + 14.5 / 24, true, "2024-03-15"},
        {platform::EncodeDate(2024, 2, 29), true, "2024-02-29"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        XmlDocument document = NewDocument();
        const XmlNode root = document.DocumentElement();
        EXPECT_EQ(DM_XML.SetPathDate(root, {"cbc:IssueDate"}, c.date), c.written);
        EXPECT_EQ(root.ChildCount(), c.written ? 1u : 0u);
        EXPECT_EQ(DM_XML.GetPathText(root, {"cbc:IssueDate"}), c.text);
    }
}

// One lookup case: a name for the trace, the root's children, the path of steps, and the expected
// text.
struct LookupCase {
    const char* name;
    const char* body; // children of the UBL root
    XmlPath path;
    const char* expected;
};

TEST(PathHelpers, GetPathTextLookups)
{
    // Steps match by namespace URI, so another prefix or a default namespace bound to the same URI
    // matches, and a bare step matches any prefix. CDATA-only content or element children read as
    // "", and the first of two matches wins.
    const LookupCase cases[] = {
        {"QualifiedName", "<cac:OrderReference><cbc:ID>A1</cbc:ID></cac:OrderReference>",
         {"cac:OrderReference", "cbc:ID"}, "A1"},
        {"BareNameMatchesAnyPrefix", "<cac:OrderReference><cbc:ID>A1</cbc:ID></cac:OrderReference>",
         {"OrderReference", "ID"}, "A1"},
        {"OtherPrefixSameNamespace",
         R"(<a:OrderReference xmlns:a="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" )"
         R"(xmlns:b="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"><b:ID>A1</b:ID></a:OrderReference>)",
         {"cac:OrderReference", "cbc:ID"}, "A1"},
        {"DefaultNamespace",
         R"(<OrderReference xmlns="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2">)"
         R"(<ID xmlns="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">A1</ID></OrderReference>)",
         {"cac:OrderReference", "cbc:ID"}, "A1"},
        {"OtherPrefixOtherNamespace",
         R"(<x:OrderReference xmlns:x="urn:other"><x:ID>A1</x:ID></x:OrderReference>)",
         {"cac:OrderReference", "cbc:ID"}, ""},
        {"WrongNamespaceOnLastStep", "<cac:OrderReference><cac:ID>A1</cac:ID></cac:OrderReference>",
         {"cac:OrderReference", "cbc:ID"}, ""},
        {"EmptyElement", "<cbc:Note/>", {"cbc:Note"}, ""},
        {"CDataOnly", "<cbc:Note><![CDATA[x]]></cbc:Note>", {"cbc:Note"}, ""},
        {"HoldsElements", "<cac:OrderReference><cbc:ID>A1</cbc:ID></cac:OrderReference>",
         {"cac:OrderReference"}, ""},
        {"Missing", "<cbc:Note>x</cbc:Note>", {"cbc:ID"}, ""},
        {"EmptyPath", "<cbc:Note>x</cbc:Note>", {}, ""},
        {"FirstOfSeveral", "<cbc:Note>first</cbc:Note><cbc:Note>second</cbc:Note>", {"cbc:Note"}, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case parses a fresh document from the shared head, its own body and the closing
        // tag.
        const auto document = XmlDocument::Parse(std::string(kUblHead) + c.body + "</Invoice>");
        EXPECT_EQ(DM_XML.GetPathText(document.DocumentElement(), c.path), c.expected);
    }
}

// A bare name matches the first child with that local name. A prefixed name resolves its prefix,
// and foo resolves through the declaration on that element. A cbc name finds nothing, and an empty
// name or empty node gives an empty node.
TEST(PathHelpers, FindChildByLocalOrQualifiedName)
{
    const auto document = XmlDocument::Parse(std::string(kUblHead) +
                                             "<cbc:Note>n</cbc:Note><cac:TaxTotal/><foo:TaxTotal xmlns:foo=\"urn:f\"/></Invoice>");
    const XmlNode root = document.DocumentElement();
    // Index 1, because Note comes first.
    const XmlNode taxTotal = root.ChildNodes()[1];
    EXPECT_EQ(DM_XML.FindChild(root, "TaxTotal"), taxTotal);
    EXPECT_EQ(DM_XML.FindChild(root, "cac:TaxTotal"), taxTotal);
    EXPECT_EQ(DM_XML.FindChild(root, "foo:TaxTotal"), root.ChildNodes()[2]);
    EXPECT_TRUE(DM_XML.FindChild(root, "cbc:TaxTotal").IsEmpty());
    EXPECT_TRUE(DM_XML.FindChild(root, "").IsEmpty());
    EXPECT_TRUE(DM_XML.FindChild(XmlNode(), "Note").IsEmpty());
}

// Only bare local names are accepted, so "cbc:ID" finds nothing. The first of two IDs wins, CDATA
// text is returned here unlike with GetPathText, and the ID nested inside Party is never reached.
// An element that holds elements throws XmlError instead of giving "".
TEST(PathHelpers, GetChildTextByLocalName)
{
    const auto document = XmlDocument::Parse(std::string(kUblHead) +
                                             "<cbc:ID>1</cbc:ID><cbc:ID>2</cbc:ID><cbc:Note><![CDATA[c]]></cbc:Note>"
                                             "<cac:Party><cbc:ID>x</cbc:ID></cac:Party></Invoice>");
    const XmlNode root = document.DocumentElement();
    EXPECT_EQ(DM_XML.GetChildTextByLocalName(root, "ID"), "1");
    EXPECT_EQ(DM_XML.GetChildTextByLocalName(root, "Note"), "c");
    EXPECT_EQ(DM_XML.GetChildTextByLocalName(root, "cbc:ID"), "");
    EXPECT_EQ(DM_XML.GetChildTextByLocalName(root, ""), "");
    EXPECT_EQ(DM_XML.GetChildTextByLocalName(root, "Missing"), "");
    EXPECT_THROW(DM_XML.GetChildTextByLocalName(root, "Party"), platform::XmlError);
}

struct DecimalCase {
    const char* text;
    double value;
};

// Spaces around the number, a leading sign and an exponent are accepted. Commas, grouping,
// repeated dots, inf, nan, overflow, hex and a doubled sign all give 0, so 0 cannot tell failure
// apart from a real zero.
TEST(PathHelpers, ParseDecimalAcceptsOnlyDotNumbers)
{
    const DecimalCase cases[] = {
        {"12.50", 12.5}, {"-3.5", -3.5}, {" 7 ", 7},   {"+2", 2},    {"1e3", 1000}, {"2.5E-1", 0.25},
        {"12,50", 0},    {"", 0},        {"1,234.5", 0}, {"abc", 0}, {"1.2.3", 0},  {"inf", 0},
        {"nan", 0},      {"1e999", 0},   {"0x10", 0},  {"--1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DM_XML.ParseDecimal(c.text), c.value);
    }
    // GetPathFloat parses the text at the path, giving 3.25, and gives 0 when the path is missing.
    const auto document = XmlDocument::Parse(std::string(kUblHead) + "<cbc:Amount>3.25</cbc:Amount></Invoice>");
    EXPECT_EQ(DM_XML.GetPathFloat(document.DocumentElement(), {"cbc:Amount"}), 3.25);
    EXPECT_EQ(DM_XML.GetPathFloat(document.DocumentElement(), {"cbc:Missing"}), 0);
}
