/*
 * Writes a one-line invoice model as UBL through TDM_XML, and also the credit note made from it,
 * then loads the file back and checks what cac:PaymentMeans states for each payment code and
 * supplier IBAN. Document builds the shared baseline. The test changes only the code and the IBAN,
 * so each of the 42 combinations differs from the baseline in those two fields alone.
 */
#include "ScratchFolder.h"
#include "UblChecks.h"
#include "model/BuiltInSenders.h"
#include "model/CreditNote.h"
#include "model/LineAmounts.h"
#include "xml/DM_XML.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::XmlDocument;
using platform::XmlNode;

namespace {

// Baseline model: two built-in parties, one line of 2 × 10.00 at 23 %, and the payment ID that
// every case expects back. When creditNote is set, MakeCreditNote turns the model into a credit
// note once the line is in.
TInvoiceDocument Document(bool creditNote)
{
    TInvoiceDocument document;
    document.Supplier = BuiltInSenders[0];
    document.Customer = BuiltInSenders[1];
    document.Supplier.ApiUserId = document.Customer.ApiUserId = "";
    document.Header.Number = "F1";
    document.Header.IssueDate = platform::EncodeDate(2026, 3, 2);
    document.Header.DueDate = platform::EncodeDate(2026, 3, 16);
    document.Header.BuyerReference = "OBJ-1";
    document.Supplier.Account.PaymentId = "VS:2026001";
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 2;
    line.Price = 10;
    line.VatPercent = 23;
    AddInvoiceLine(document, line);
    if (creditNote)
        MakeCreditNote(document, "D1", platform::EncodeDate(2026, 3, 9));
    return document;
}

} // namespace

// Every code the model holds, with and without the payee's account, in both documents: a credit
// transfer is stated only with the account to pay into; without one the document says that the
// way of paying is not defined, and keeps the payment reference.
TEST(PaymentMeansWriters, CreditTransferOnlyWithTheAccount)
{
    const int codes[] = {10, 30, 48, 54, 55, 58, 97};
    for (const bool creditNote : {false, true})
        for (const int code : codes)
            for (const char* iban : {"SK13 7700 0000 0021 0034 5678", "", " \t"}) {
                SCOPED_TRACE(std::string(creditNote ? "credit note" : "invoice") + ", code " + std::to_string(code) +
                             ", IBAN '" + iban + "'");
                TInvoiceDocument document = Document(creditNote);
                document.Header.PaymentMeansCode = code;
                document.Supplier.Account.Iban = iban;
                const bool account = std::string(iban).find_first_not_of(" \t") != std::string::npos;
                // Only codes 30 and 58 count as transfers. Without an account they are expected
                // written as 1: code 58 with a blank IBAN gives 1, while code 48 stays 48. With an
                // account, every code is written as held.
                const bool transfer = code == 30 || code == 58;
                const ScratchFolder folder{"viverada-payment-means"};
                const auto path = folder / "document.xml";
                TDM_XML::WriteDocument(path, document);
                const XmlDocument xml = XmlDocument::LoadFile(path);
                const XmlNode means = TDM_XML::FindChild(xml.DocumentElement(), "cac:PaymentMeans");
                EXPECT_EQ(TDM_XML::GetPathText(means, {"cbc:PaymentMeansCode"}),
                          transfer && !account ? "1" : std::to_string(code));
                EXPECT_EQ(TDM_XML::GetPathText(means, {"cbc:PaymentID"}), "VS:2026001");
                EXPECT_EQ(TDM_XML::GetPathText(means, {"cac:PayeeFinancialAccount", "cbc:ID"}),
                          account ? "SK1377000000002100345678" : "");
                EXPECT_EQ(document.Header.PaymentMeansCode, code) << "the model keeps its code";
                ExpectPeppolRulesHold(xml);
                // An empty result from SchemaCheckUnavailable is taken as the schema check being
                // possible; otherwise only the rules above are checked.
                if (SchemaCheckUnavailable(UblSchema(creditNote)).empty())
                    ExpectValidAgainstSchema(path, UblSchema(creditNote));
            }
}
