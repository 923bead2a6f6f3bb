/*
 * Checks how TDMI::LoadDocument reads a UBL invoice from a file or from text passed in. A date it
 * cannot read goes into the failure text while the rest is still filled, but XML that does not
 * parse throws. Documents declared in one of two 8-bit encodings read the same as UTF-8 text,
 * whether loaded from disk or from memory. An encoding it does not support is refused, and the
 * error names it.
 */
#include "accesspoint/TDMI.h"

#include "config/Settings.h"
#include "platform/DateTime.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

namespace {

// Has a customer party and no supplier party, so Supplier.EndpointId can only come out empty;
// %DUE% marks where each test puts its due-date element.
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
    // 5 is the length of "%DUE%", so the placeholder is swapped whole for the caller's text, which
    // may be an empty string or any markup.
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
    // Starts non-empty so a successful load is seen to clear it, not just leave it alone.
    std::string failure = "x";
    const TInvoiceDocument read = dmi.LoadDocument(folder / "in.xml", "", failure);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(read.Header.Number, "INV-42");
    EXPECT_EQ(read.Header.IssueDate, platform::EncodeDate(2025, 3, 1));
    EXPECT_EQ(read.Customer.EndpointSchemeId + ":" + read.Customer.EndpointId, "9950:SK2020");
    EXPECT_EQ(read.Supplier.EndpointId, "");

    // An empty path makes the loader read the text argument; the unreadable due date is quoted in
    // the failure, and the number before it is still read.
    const TInvoiceDocument broken = dmi.LoadDocument({}, WithDue("<cbc:DueDate>31.3.2025</cbc:DueDate>"), failure);
    EXPECT_NE(failure.find("31.3.2025"), std::string::npos);
    EXPECT_EQ(broken.Header.Number, "INV-42");
    EXPECT_EQ(broken.Supplier.EndpointId, "");

    // Unclosed markup is a parse error and throws, unlike a bad field value, which is only
    // reported.
    EXPECT_THROW(dmi.LoadDocument({}, "<Invoice>", failure), platform::Exception);
    CurrentSender = TParty{};
}

// Documents Slovak exporters write in an 8-bit encoding read with every letter intact, and
// without the notice about bytes that are not UTF-8; one in an unknown encoding is refused by name.
TEST(TdmiLoadDocument, ReadsEightBitEncodingsAndRefusesUnknownOnesByName)
{
    struct Case {
        const char* encoding;
        std::string name;   // "Čajovňa Ľubeľa Žilina, kôň a päť"
        std::string number; // "FA-ľčžôä"
    };
    const Case cases[] = {
        {"windows-1250", "\xC8" "ajov\xF2" "a \xBC" "ube\xBE" "a \x8E" "ilina, k\xF4\xF2 a p\xE4\x9D",
         "FA-\xBE\xE8\x9E\xF4\xE4"},
        {"ISO-8859-2", "\xC8" "ajov\xF2" "a \xA5" "ube\xB5" "a \xAE" "ilina, k\xF4\xF2 a p\xE4\xBB",
         "FA-\xB5\xE8\xBE\xF4\xE4"},
    };
    // Adds the XML declaration naming the encoding, swaps the 6 bytes of "INV-42" for the number
    // and puts a PartyName just after the only <cac:Party>, the customer's.
    const auto document = [](const std::string& encoding, const std::string& name, const std::string& number) {
        std::string text = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n" + WithDue("<cbc:DueDate>2025-03-31</cbc:DueDate>");
        text.replace(text.find("INV-42"), 6, number);
        const std::string party = "<cac:Party>";
        text.insert(text.find(party) + party.size(), "<cac:PartyName><cbc:Name>" + name + "</cbc:Name></cac:PartyName>");
        return text;
    };
    ScratchFolder folder;
    TDMI dmi;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string bytes = document(c.encoding, c.name, c.number);
        WriteBytes(folder / "in.xml", bytes);
        // The file path and the in-memory text path must decode the same way.
        for (const bool fromFile : {true, false}) {
            std::string failure = "x";
            const TInvoiceDocument read =
                fromFile ? dmi.LoadDocument(folder / "in.xml", "", failure) : dmi.LoadDocument({}, bytes, failure);
            EXPECT_EQ(failure, "");
            EXPECT_EQ(read.Customer.Name, "Čajovňa Ľubeľa Žilina, kôň a päť");
            EXPECT_EQ(read.Header.Number, "FA-ľčžôä");
            EXPECT_EQ(read.Customer.EndpointId, "SK2020");
        }
    }

    // If LoadDocument returns instead of throwing, ADD_FAILURE marks the test failed; the catch
    // only checks that the message names the encoding.
    WriteBytes(folder / "in.xml", document("x-mac-slovak", "Firma", "FA-1"));
    std::string failure;
    try {
        dmi.LoadDocument(folder / "in.xml", "", failure);
        ADD_FAILURE() << "read";
    } catch (const platform::Exception& error) {
        EXPECT_NE(std::string(error.what()).find("kódovanie 'x-mac-slovak' nie je podporované"), std::string::npos)
            << error.what();
    }
}
