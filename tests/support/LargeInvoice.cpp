/*
 * Generates an invoice of any size, in which each line's values derive from its index alone.
 */
#include "LargeInvoice.h"

#include "model/BuiltInSenders.h"
#include "model/LineAmounts.h"
#include "platform/DateTime.h"

#include <string>

TInvoiceDocument LargeInvoice(int lineCount)
{
    TInvoiceDocument document;
    document.Supplier = BuiltInSenders[0];
    document.Customer = BuiltInSenders[1];
    document.Header.Number = "BENCH-500";
    document.Header.IssueDate = platform::EncodeDate(2026, 3, 2);
    document.Header.DueDate = platform::EncodeDate(2026, 3, 16);
    document.Header.BuyerReference = "REF";
    for (int i = 0; i < lineCount; ++i) {
        TInvoiceLine line;
        line.Name = "Položka č. " + std::to_string(i + 1);
        line.Description = "Popis položky s diakritikou: čučoriedky & maliny";
        line.SellersItemId = "S-" + std::to_string(i);
        // Line i gets quantity 1 + i mod 7 and price 10.5 + 0.37 i. Its VAT is 5 when i is a
        // multiple of 3 and 23 otherwise, and a 5 % allowance is added when i is a multiple of 4.
        // For example, i = 4 gives 5 × 11.98 at 23 % with the allowance.
        line.Quantity = 1 + i % 7;
        line.Price = 10.5 + i * 0.37;
        line.VatPercent = i % 3 == 0 ? 5 : 23;
        AddItemProperty(line, "Farba", "modrá");
        if (i % 4 == 0) {
            TAllowanceCharge allowance;
            allowance.MultiplierPercent = 5;
            allowance.Reason = "Zľava";
            AddLineAllowanceCharge(line, allowance, false);
        }
        AddInvoiceLine(document, line);
    }
    return document;
}
