#pragma once

#include "model/TaxCategory.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

// Dates of the model: days since 30 December 1899, fraction = time of day; 0 = not given.
using platform::TDateTime;

// Number, dates, references and payment data of a document.
struct TDocumentHeader {
    bool IsInvoice = false; // set by the reader: Invoice (true) or CreditNote (false)
    std::string Number;
    TDateTime IssueDate = 0;
    TDateTime DueDate = 0;
    TDateTime TaxPointDate = 0;
    TDateTime ActualDeliveryDate = 0;
    TDateTime PeriodStartDate = 0;
    TDateTime PeriodEndDate = 0;
    TDateTime CreditedInvoiceDate = 0;
    std::string CreditedInvoiceNumber;
    std::string CurrencyCode = "EUR";
    std::int32_t TypeCode = 380; // UNCL 1001: 380 invoice, 381 credit note
    std::string OrderReference;
    std::string BuyerReference;
    std::string ContractReference;
    std::string ProjectReference;
    std::string Note;
    std::string PaymentTermsNote;
    std::int32_t PaymentMeansCode = 58;
    double PrepaidAmount = 0;
    double PayableRoundingAmount = 0;
};

// An allowance or a charge: which one is decided by the list that holds it.
struct TAllowanceCharge {
    double VatPercent = 0;
    double BaseAmount = 0;
    double Amount = 0;            // fixed amount
    double MultiplierPercent = 0; // when above 0, decides the amount from BaseAmount
    // Set by the reader when the document states the amount: Amount is then the money, and the
    // percentage and base only describe it (a written base is rounded; its amount was not).
    bool AmountStated = false;
    bool AppliesToPrice = false;  // price level (per unit) in a line's lists
    TTaxCategory TaxCategory = tcStandard;
    std::string Reason;
    std::string TaxSchemeId = "VAT";
};

// A name and value describing a line's item.
struct TItemProperty {
    std::string Name;
    std::string Value;
};

// One invoice line with its item, VAT, allowances, charges and properties.
struct TInvoiceLine {
    double VatPercent = 0;
    double Quantity = 0;
    std::string UnitCode = "C62";
    std::string Name;
    std::string BuyersItemId;
    std::string SellersItemId;
    std::string Description;
    std::string OriginCountry;
    double Price = 0; // unit price before price-level allowances and charges
    TTaxCategory TaxCategory = tcStandard;
    std::string TaxSchemeId = "VAT";
    std::vector<TAllowanceCharge> Charges;    // line and price level, in order added
    std::vector<TAllowanceCharge> Allowances; // line and price level, in order added
    std::vector<TItemProperty> Properties;
    std::string StandardItemId; // written with scheme "0160"
    std::string LotNumber;
    std::string SerialId;
    TDateTime ExpiryDate = 0;
    TDateTime ManufactureDate = 0;
    TDateTime BestBeforeDate = 0;
};

// Gives every field of the line its default and empties its lists.
void ResetInvoiceLine(TInvoiceLine& line);
