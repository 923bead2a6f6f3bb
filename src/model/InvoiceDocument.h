#pragma once

#include "model/DocumentRecords.h"
#include "model/Party.h"
#include "model/TaxCategory.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One VAT subtotal: a breakdown entry (TaxAmount left 0) or a subtotal read from a document.
struct TTaxSubtotal {
    double VatPercent = 0;
    double TaxableAmount = 0;
    double TaxAmount = 0;
    TTaxCategory TaxCategory = tcStandard;
};

// Key of the VAT breakdown: VAT percent (compared exactly), then category.
struct TVatKey {
    double VatPercent = 0;
    TTaxCategory TaxCategory = tcStandard;

    // Strict weak order even for a NaN percent, which sorts after every number.
    bool operator<(const TVatKey& other) const;
};

using TVatBreakdown = std::map<TVatKey, TTaxSubtotal>;

// One invoice or credit note in memory. A value type: copies are deep.
struct TInvoiceDocument {
    // Starts with our own sender profile as Supplier (without its API password).
    TInvoiceDocument();

    TParty Supplier;
    TDocumentHeader Header;
    TPostalAddress DeliveryAddress;
    TParty Customer;
    // Totals as a read document states them; the computed totals never look at them.
    double ReceivedTaxAmount = 0;
    double ReceivedTaxExclusiveAmount = 0;
    double ReceivedLineExtensionAmount = 0;
    double ReceivedPrepaidAmount = 0;
    double ReceivedChargeTotalAmount = 0;
    double ReceivedAllowanceTotalAmount = 0;
    double ReceivedTaxInclusiveAmount = 0;
    double ReceivedPayableAmount = 0;
    std::vector<TInvoiceLine> Lines;
    TVatBreakdown VatBreakdown; // derived: valid right after BuildVatBreakdown
    std::vector<TAllowanceCharge> Allowances;
    std::vector<TAllowanceCharge> Charges;
    std::vector<TTaxSubtotal> ReceivedTaxSubtotals;
};

// The payment means code of a read document: 10, 30, 48, 54, 55, 58 and 97 stay, any other
// integer gives 58; throws platform::EConvertError when the text is not an integer.
std::int32_t NormalizePaymentMeansCode(const std::string& code);
