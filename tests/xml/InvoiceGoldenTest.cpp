/*
 * Checks each golden invoice model from GoldenInvoices() against an XML file of the same name in
 * GoldenDirectory(), and names each test after its model. The writer's text must equal the stored
 * file. The stored file must pass the UBL schema when a schema check is available, its totals must
 * add up, and it must hold no empty element or attribute. When RegeneratingGoldenFiles() is true,
 * the comparison test writes the file from the model and then skips.
 */
#include "GoldenInvoices.h"
#include "ScratchFolder.h"
#include "UblChecks.h"
#include "xml/DM_XML.h"

#include <gtest/gtest.h>

using platform::XmlDocument;

namespace {

class InvoiceGolden : public testing::TestWithParam<GoldenInvoice> {};

std::string CaseName(const testing::TestParamInfo<GoldenInvoice>& info)
{
    return info.param.name;
}

} // namespace

TEST_P(InvoiceGolden, WriterOutputMatchesGoldenFile)
{
    TInvoiceDocument document = GetParam().document;
    const auto file = GoldenDirectory() / (GetParam().name + ".xml");
    if (RegeneratingGoldenFiles()) {
        TDM_XML::WriteInvoice(file, document);
        GTEST_SKIP() << "regenerated " << file;
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing; see tests/golden/README.md";
    // The text is compared byte for byte, so a change in formatting alone also fails here.
    EXPECT_EQ(TDM_XML::InvoiceXml(document), ReadBytes(file));
}

TEST_P(InvoiceGolden, GoldenFileIsValidUbl)
{
    if (const std::string why = SchemaCheckUnavailable(UblSchema(false)); !why.empty())
        GTEST_SKIP() << why;
    ExpectValidAgainstSchema(GoldenDirectory() / (GetParam().name + ".xml"), UblSchema(false));
}

// The EN 16931 sums, recomputed from what the golden document states.
TEST_P(InvoiceGolden, GoldenFileTotalsAddUp)
{
    ExpectTotalsAddUp(XmlDocument::LoadFile(GoldenDirectory() / (GetParam().name + ".xml")));
}

TEST_P(InvoiceGolden, GoldenFileHasNoEmptyElementOrAttribute)
{
    const auto document = XmlDocument::LoadFile(GoldenDirectory() / (GetParam().name + ".xml"));
    ExpectNothingEmpty(document.DocumentElement());
}

INSTANTIATE_TEST_SUITE_P(Models, InvoiceGolden, testing::ValuesIn(GoldenInvoices()), CaseName);
