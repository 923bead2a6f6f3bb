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
// without namespace (flat XML) gives the default document. Bytes that are not UTF-8 read as
// U+FFFD. `failure` is "" after a complete and faithful reading, else the message that stopped
// it or says what was replaced. Throws platform::XmlParseError when the input is not XML, is
// larger than MaxDocumentBytes or holds a DOCTYPE, and platform::Exception when its root is
// neither a UBL 2.1 Invoice nor CreditNote; both empty gives the default document without parsing.
TInvoiceDocument LoadUblDocument(const std::filesystem::path& fileName, const std::string& xmlText,
                                 std::string& failure);

// Fills `document` from the root element of a UBL Invoice or CreditNote; Supplier starts empty.
// Only elements of the UBL component namespaces are read. Returns true when a failure stopped the
// reading (its message in `failure`; what was read so far stays): a VAT category the model does
// not hold, a stated number or date that is none; false after a complete reading.
bool ParseUblDocument(platform::XmlNode root, TInvoiceDocument& document, std::string& failure);

// Appends each cac:AllowanceCharge child of `node` (any prefix bound to the UBL aggregate
// namespace) to `charges` (ChargeIndicator "true" or "1") or else to `allowances`. Missing values
// read as "" or 0. Throws platform::Exception for a VAT category code outside the six the model
// holds (an empty code is standard rated) and for a stated number that is none.
void ReadAllowanceCharges(platform::XmlNode node, bool appliesToPrice, std::vector<TAllowanceCharge>& allowances,
                          std::vector<TAllowanceCharge>& charges);

// Replaces `subtotals` by the cac:TaxSubtotal children of a TaxTotal node (none for an empty node);
// missing values read as 0. Throws as ReadAllowanceCharges.
void ReadTaxSubtotals(platform::XmlNode taxTotal, std::vector<TTaxSubtotal>& subtotals);

// Reads an InvoiceLine or CreditNoteLine into `line` (reset first). False for an empty node or
// when the XML layer failed; the line is then to be left out. A value the model cannot hold (a VAT
// category, a number or a date that is none) is no failure of the line alone: it throws as
// ReadAllowanceCharges does.
bool ReadInvoiceLine(platform::XmlNode node, TInvoiceLine& line);

// A date of a document: "" gives 0 (not given), a calendar date ("2025-03-01", also with a zone)
// is that day, a date-time is read as ISO 8601 into local time. Throws platform::Exception for
// any other text.
platform::TDateTime ReadDocumentDate(const std::string& text);
