/*
 * Builds a fixed sample invoice addressed to a built-in company. The three-argument builder does
 * the work, and the two-argument one only reads the clock once and passes the value on. Both lines
 * go through AddInvoiceLine and the allowances through AddLineAllowanceCharge, so the model's own
 * completion rules shape them. The result has a 0 % reverse-charge line and a 23 % standard line
 * that carries item properties, batch data and two line-level allowances.
 */
#include "model/SampleInvoice.h"

#include "model/BuiltInSenders.h"
#include "model/LineAmounts.h"
#include "platform/DateTime.h"

void ResetAllowanceCharge(TAllowanceCharge& record)
{
    record = TAllowanceCharge{};
}

TParty SampleInvoiceCustomer(std::int32_t testUser)
{
    // Test user 0 picks entry 1 and any other value picks entry 0, so BuiltInSenders needs at
    // least two entries.
    TParty customer = BuiltInSenders[testUser == 0 ? 1 : 0];
    // Only the copy is cleared; the built-in entry keeps its credentials.
    customer.ApiUserId.clear();
    customer.ApiPassword.clear();
    return customer;
}

TInvoiceDocument BuildSampleInvoice(const std::string& number, std::int32_t testUser)
{
    // One reading: four header dates that straddle midnight would disagree.
    return BuildSampleInvoice(number, testUser, platform::Now());
}

TInvoiceDocument BuildSampleInvoice(const std::string& number, std::int32_t testUser, platform::TDateTime now)
{
    TInvoiceDocument document;
    document.Customer = SampleInvoiceCustomer(testUser);
    document.Header.Number = number;
    document.Supplier.Account.PaymentId = "VS:2026005 KS:0308";
    document.Header.BuyerReference = "REF2026003";
    document.Header.OrderReference = "OBJ2026003";
    document.Header.Note = "Poznamka: Testovacia faktúra s čiastočnou úhradou 25 EUR";
    document.Header.PaymentTermsNote = "Splatnosť 15 dní";
    document.Header.IssueDate = now;
    document.Header.DueDate = now;
    document.Header.ActualDeliveryDate = now;
    document.Header.TaxPointDate = now;

    TInvoiceLine line;
    ResetInvoiceLine(line);
    line.Name = "Tovar s prenosom PDP";
    line.Description = "Doplnujuci popis - PDP";
    line.Quantity = 1;
    line.Price = 30;
    line.VatPercent = 0;
    // Stays reverse charge: the 0 % rule only changes the standard category.
    line.TaxCategory = tcReverseCharge;
    // The document gets a copy, so `line` can be reset and reused for the second item below.
    AddInvoiceLine(document, line);

    ResetInvoiceLine(line);
    line.Quantity = 1;
    line.Price = 130;
    line.VatPercent = 23;
    line.Name = "Tovar 001";
    AddItemProperty(line, "farba", "cierna");
    AddItemProperty(line, "velkost", "XL");
    line.SerialId = "SN: 123456";
    line.BestBeforeDate = now + 30;
    line.ExpiryDate = now + 60;
    line.LotNumber = "SR444555";
    line.ManufactureDate = now;
    line.StandardItemId = "BC-85945215254";
    line.TaxCategory = tcStandard;
    line.Description = "Dodatocny Popis tovaru";

    const struct {
        double percent;
        double amount;
        const char* reason;
    } allowances[] = {{10, 0, "Zlava na polozke 10%"}, {0, 20, "Hodnotova zlava na polozke"}};
    TAllowanceCharge allowance;
    for (const auto& row : allowances) {
        ResetAllowanceCharge(allowance);
        allowance.MultiplierPercent = row.percent;
        allowance.Amount = row.amount;
        // Line level, so AddLineAllowanceCharge sets BaseAmount to price × quantity, 130 here.
        allowance.AppliesToPrice = false;
        allowance.Reason = row.reason;
        // AddLineAllowanceCharge writes the completed values back into its argument, and the copy
        // keeps them out of `allowance`.
        TAllowanceCharge copy = allowance;
        AddLineAllowanceCharge(line, copy, false);
    }
    // Added only after both allowances, so the document's copy of the line carries them.
    AddInvoiceLine(document, line);
    return document;
}
