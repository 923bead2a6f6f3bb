#include "accesspoint/TDMI.h"

#include "config/Settings.h"
#include "platform/DateTime.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

namespace {

const char* const kInvoice =
    R"(<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" )"
    R"(xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" )"
    R"(xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">)"
    R"(<cbc:ID>INV-42</cbc:ID><cbc:IssueDate>2025-03-01</cbc:IssueDate>%DUE%)"
    R"(<cac:AccountingCustomerParty><cac:Party><cbc:EndpointID schemeID="9950">SK2020</cbc:EndpointID>)"
    R"(</cac:Party></cac:AccountingCustomerParty></Invoice>)";

std::string WithDue(const std::string& due)
{
    std::string text = kInvoice;
    text.replace(text.find("%DUE%"), 5, due);
    return text;
}

} // namespace

// The batches take the receiver and the archive name from what the loader returns.
TEST(TdmiLoadDocument, ReadsTheReceiverAndReportsAFailureWithoutThrowing)
{
    CurrentSender = TParty{};
    CurrentSender.EndpointId = "own";
    ScratchFolder folder;
    WriteBytes(folder / "in.xml", WithDue("<cbc:DueDate>2025-03-31</cbc:DueDate>"));
    TDMI dmi;
    std::string failure = "x";
    const TInvoiceDocument read = dmi.LoadDocument(folder / "in.xml", "", failure);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(read.Header.Number, "INV-42");
    EXPECT_EQ(read.Header.IssueDate, platform::EncodeDate(2025, 3, 1));
    EXPECT_EQ(read.Customer.EndpointSchemeId + ":" + read.Customer.EndpointId, "9950:SK2020");
    EXPECT_EQ(read.Supplier.EndpointId, "");

    const TInvoiceDocument broken = dmi.LoadDocument({}, WithDue("<cbc:DueDate>31.3.2025</cbc:DueDate>"), failure);
    EXPECT_NE(failure.find("31.3.2025"), std::string::npos);
    EXPECT_EQ(broken.Header.Number, "INV-42");
    EXPECT_EQ(broken.Supplier.EndpointId, "");

    EXPECT_THROW(dmi.LoadDocument({}, "<Invoice>", failure), platform::Exception);
    CurrentSender = TParty{};
}
