#pragma once

#include "model/InvoiceDocument.h"

#include <cstdint>

// An amount rounded to cents, halves away from zero. It is read to a millionth of a cent first,
// so that a half cent stored as a binary fraction just below it (0.145 as 0.14499…) rounds up.
// The one rounding of every amount that a document states and the model counts.
double RoundToCents(double amount);

// RoundToCents as a whole number of cents (1097 for 10.965); NaN and infinities pass through.
double WholeCents(double amount);

// A document-level allowance or charge as it enters the totals and the VAT breakdown: its
// effective amount rounded to cents, halves away from zero, so that the written totals always
// equal the sums of the written amounts.
double DocumentAllowanceChargeAmount(const TAllowanceCharge& record);

// Rebuilds VatBreakdown from the lines' net amounts, the document charges (added) and the
// document allowances (subtracted); returns the number of entries.
std::int32_t BuildVatBreakdown(TInvoiceDocument& document);

// Fields of the breakdown entry at a position in key order, as last built; 0 (tcStandard)
// for a position that does not exist.
double GetVatSubtotalPercent(const TInvoiceDocument& document, std::int32_t position);
double GetVatSubtotalTaxableAmount(const TInvoiceDocument& document, std::int32_t position);
TTaxCategory GetVatSubtotalCategory(const TInvoiceDocument& document, std::int32_t position);

// VAT of the entry at a position: its taxable amount to cents (as written) × percent / 100,
// rounded to cents, halves away from zero.
double CalcVatSubtotalTaxAmount(const TInvoiceDocument& document, std::int32_t position);

double CalcLineExtensionAmount(const TInvoiceDocument& document);
double CalcAllowanceTotalAmount(const TInvoiceDocument& document);
double CalcChargeTotalAmount(const TInvoiceDocument& document);
double CalcTaxExclusiveAmount(const TInvoiceDocument& document);
// These three rebuild the breakdown first.
// The VAT of the breakdown as last built.
double SumBreakdownVat(const TInvoiceDocument& document);
double CalcTaxTotalAmount(TInvoiceDocument& document);
double CalcTaxInclusiveAmount(TInvoiceDocument& document);
double CalcPayableAmount(TInvoiceDocument& document);
// The payable amount a document states for a tax inclusive amount: from the amounts as written
// (each to cents), so that it is exactly their sum even when the header holds fractions of a cent.
double StatedPayableAmount(double taxInclusive, const TDocumentHeader& header);
