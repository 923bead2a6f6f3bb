#pragma once

#include "model/DocumentRecords.h"
#include "model/InvoiceDocument.h"

#include <cstdint>
#include <string>

// The amount a record stands for: Amount when a read document stated it (AmountStated), else
// MultiplierPercent / 100 × BaseAmount when the percentage is above 0, else Amount with its sign.
// Not rounded.
double EffectiveAmount(const TAllowanceCharge& record);

// Sums of effective amounts over a line's records of one level (price level: AppliesToPrice);
// line-level amounts each rounded to cents first, as a document states them.
double SumPriceAllowances(const TInvoiceLine& line);
double SumPriceCharges(const TInvoiceLine& line);
double SumLineAllowances(const TInvoiceLine& line);
double SumLineCharges(const TInvoiceLine& line);

// Number of price-level (or line-level) records in the line's Charges or Allowances.
std::int32_t CountPriceAllowanceCharges(const TInvoiceLine& line, bool isCharge);
std::int32_t CountLineAllowanceCharges(const TInvoiceLine& line, bool isCharge);

// The line extension amount: price-level records per unit, then the quantity, then line-level
// records each in cents, as a document states them; rounded to cents with halves upwards
// (floor(x × 100 + 0.5) / 100), x read to a millionth of a cent first so that a half cent stored
// a binary hair below it still goes up.
double LineNetAmount(const TInvoiceLine& line);

// Price − price allowances + price charges; not rounded.
double LineNetUnitPrice(const TInvoiceLine& line);

// Completes the record from the line (VAT, base, category, default reason) and appends a copy
// to the line's Charges or Allowances. The caller's record holds the completed values.
void AddLineAllowanceCharge(TInvoiceLine& line, TAllowanceCharge& record, bool isCharge);

// Appends a copy of the line; a 0 % standard-rated copy becomes exempt.
void AddInvoiceLine(TInvoiceDocument& document, const TInvoiceLine& line);
void AddInvoiceLine(TInvoiceDocument& document, TInvoiceLine&& line);

// Appends a property when both texts are non-empty; returns whether it did.
bool AddItemProperty(TInvoiceLine& line, std::string name, std::string value);
