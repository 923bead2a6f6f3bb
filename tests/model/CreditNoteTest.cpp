/*
 * Tests two parts of the credit note model: turning an invoice document into its credit note in
 * place, and comparing a party's Peppol address with our own. The first test builds an invoice
 * with a normal line and a negative line and records its payable amount. It then checks that
 * MakeCreditNote keeps the lines and the total and moves the invoice's number and date into the
 * credited-invoice fields. The second test runs a table of ID and scheme pairs through
 * HasPeppolAddress.
 */
#include "model/CreditNote.h"
#include "model/DocumentTotals.h"
#include "model/LineAmounts.h"

#include <gtest/gtest.h>

using platform::EncodeDate;

TEST(CreditNoteModel, InvoiceBecomesItsCreditNoteWithItsAmounts)
{
    TInvoiceDocument document;
    document.Header.IsInvoice = true;
    document.Header.Number = "F-1";
    document.Header.IssueDate = EncodeDate(2026, 3, 2);
    document.Header.BuyerReference = "REF-1";
    document.Header.DueDate = EncodeDate(2026, 3, 16);
    TInvoiceLine line;
    line.Quantity = 3;
    line.Price = 41.5;
    line.VatPercent = 23;
    AddInvoiceLine(document, line);
    line.Quantity = -1; // a returned item stays a negative quantity
    AddInvoiceLine(document, line);
    // The payable amount is taken before PrepaidAmount is set, so it is the full total that the
    // credit note must match afterwards.
    const double payable = CalcPayableAmount(document);
    document.Header.PrepaidAmount = 50; // paid in advance of the invoice

    // The number keeps its blanks and the added 0.75 is kept as passed, as the assertions below
    // show.
    MakeCreditNote(document, " D-7 ", EncodeDate(2026, 3, 20) + 0.75);
    const TDocumentHeader& header = document.Header;
    // The type code becomes 381, and the invoice's own number and issue date move to the credited
    // fields.
    EXPECT_EQ(header.TypeCode, 381);
    EXPECT_EQ(header.Number, " D-7 ") << "the number as typed";
    EXPECT_EQ(header.IssueDate, EncodeDate(2026, 3, 20) + 0.75);
    EXPECT_EQ(header.CreditedInvoiceNumber, "F-1");
    EXPECT_EQ(header.CreditedInvoiceDate, EncodeDate(2026, 3, 2));
    EXPECT_EQ(header.BuyerReference, "REF-1");
    EXPECT_EQ(document.Lines[0].Quantity, 3);
    EXPECT_EQ(document.Lines[1].Quantity, -1);
    // The credit note credits the whole total, whatever was paid in advance.
    EXPECT_EQ(header.PrepaidAmount, 0);
    EXPECT_EQ(CalcPayableAmount(document), payable);
}

TEST(CreditNoteModel, PeppolAddressComparison)
{
    struct Case {
        const char* partyId;
        const char* partyScheme;
        const char* ownId;
        const char* ownScheme;
        bool same;
    };
    // By this table, IDs match after trimming blanks and ignoring letter case, and an empty scheme
    // on either side matches any scheme. An empty or blank own ID never matches, not even another
    // empty ID.
    const Case cases[] = {
        {"2020000001", "0245", "2020000001", "0245", true},
        {" 2020000001 ", "0245", "2020000001", "0245", true}, // blanks around
        {"sk2020000001", "9950", "SK2020000001", "9950", true}, // case of letters
        {"2020000001", "", "2020000001", "0245", true},         // scheme not stated
        {"2020000001", "0245", "2020000001", "", true},
        {"2020000001", "0245", "2020000001", "9950", false},    // another scheme
        {"2020000002", "0245", "2020000001", "0245", false},
        {"20200000011", "0245", "2020000001", "0245", false},
        {"", "0245", "", "0245", false},                        // our own ID not configured
        {"2020000001", "0245", " ", "0245", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.partyId) + "/" + c.partyScheme + " vs " + c.ownId + "/" + c.ownScheme);
        TParty party;
        party.EndpointId = c.partyId;
        party.EndpointSchemeId = c.partyScheme;
        EXPECT_EQ(HasPeppolAddress(party, c.ownId, c.ownScheme), c.same);
    }
}
