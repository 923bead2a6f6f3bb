#pragma once

#include "model/InvoiceDocument.h"
#include "platform/XmlDocument.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Largest file or text the loader accepts; larger ones are refused before parsing. Received
// documents come from outside, so the limit keeps a huge file from exhausting memory.
extern std::uintmax_t MaxDocumentBytes; // a setting, loaded from peppol.ini
inline constexpr std::uintmax_t DefaultMaxDocumentBytes = 64ull * 1024 * 1024; // its starting value

// Reads a UBL Invoice or CreditNote from the file (when it exists) or else from xmlText. A root
// without namespace (flat XML) gives the default document. `failure` is "" after a complete
// reading, else the message that stopped it. Throws platform::XmlParseError when the input is
// not XML, is larger than MaxDocumentBytes or holds a DOCTYPE; both empty gives the default
// document without parsing.
TInvoiceDocument LoadUblDocument(const std::filesystem::path& fileName, const std::string& xmlText,
                                 std::string& failure);

// Fills `document` from the root element of a UBL Invoice or CreditNote; Supplier starts empty.
// Returns true when a failure stopped the reading (its message in `failure`; what was read so
// far stays), false after a complete reading.
bool ParseUblDocument(platform::XmlNode root, TInvoiceDocument& document, std::string& failure);

// Appends each cac:AllowanceCharge child of `node` (any prefix bound to the UBL aggregate
// namespace) to `charges` (ChargeIndicator "true" or "1") or else to `allowances`. Missing or
// malformed values read as "" or 0. Throws platform::Exception for a VAT category code outside
// the six the model holds (an empty code is standard rated).
void ReadAllowanceCharges(platform::XmlNode node, bool appliesToPrice, std::vector<TAllowanceCharge>& allowances,
                          std::vector<TAllowanceCharge>& charges);

// Replaces `subtotals` by the cac:TaxSubtotal children of a TaxTotal node (none for an empty node);
// missing or malformed values read as 0. Throws as ReadAllowanceCharges for an unknown category.
void ReadTaxSubtotals(platform::XmlNode taxTotal, std::vector<TTaxSubtotal>& subtotals);

// Reads an InvoiceLine or CreditNoteLine into `line` (reset first). False for an empty node or
// when a failure stopped the reading; the line is then to be left out. A VAT category the model
// cannot hold is no failure of the line alone: it throws as ReadAllowanceCharges does.
bool ReadInvoiceLine(platform::XmlNode node, TInvoiceLine& line);

// A date of a document: "" gives 0 (not given), a calendar date ("2025-03-01", also with a zone)
// is that day, a date-time is read as ISO 8601 into local time. Throws platform::Exception for
// any other text.
platform::TDateTime ReadDocumentDate(const std::string& text);
