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

// How bytes under an 8-bit declaration that read as UTF-8 too are taken: refused with both
// readings in a document still to go out (Checked), read as declared in one that went out, as the
// access point read them (AsItWentOut). Bytes that surely are UTF-8 are refused either way.
enum class TEightBitReading { Checked, AsItWentOut };

// Reads a UBL Invoice or CreditNote from the file (when it exists) or else from xmlText. A root
// without namespace (flat XML) gives the default document. Bytes that are not UTF-8 read as
// U+FFFD. `failure` is "" after a complete and faithful reading, else the message that stopped
// it or says what was replaced. Throws platform::XmlParseError when the input is not XML, is
// larger than MaxDocumentBytes, holds a DOCTYPE or UTF-8 letters under an 8-bit encoding's name,
// and platform::Exception when its root is neither a UBL 2.1 Invoice nor CreditNote; both empty
// gives the default document without parsing.
TInvoiceDocument LoadUblDocument(const std::filesystem::path& fileName, const std::string& xmlText,
                                 std::string& failure, TEightBitReading reading = TEightBitReading::Checked);

// Fills `document` from the root element of a UBL Invoice or CreditNote; Supplier starts empty.
// Only elements of the UBL component namespaces are read. `failure` is "" after a complete and
// faithful reading, else what makes it partial, one message a line. Returns true when a failure
// stopped the reading (what was read so far stays): a VAT category the model does not hold, a
// stated number, flag or date that is none, a line without its quantity, price or VAT rate, a
// value stated twice, an amount written with an exponent or too large to keep its cents, an amount
// (not a price) that states a fraction of a cent. Read to the end, the reading is
// still partial (false) where the model would state other money than the document by a cent or
// more (a line, a VAT group, a total), where the document states VAT the model does not keep (a
// tax currency other than its own, a further TaxTotal stating other VAT), an exemption reason the
// model would write back as another (a code other than its own for the category, letter case aside,
// or words alone that KeepsExemptionWords does not keep), or a date with a time (the day as written).
bool ParseUblDocument(platform::XmlNode root, TInvoiceDocument& document, std::string& failure);

// Replaces `subtotals` by the cac:TaxSubtotal children of a TaxTotal node (none for an empty node);
// missing values read as 0. Throws platform::Exception for a VAT category code outside the six the
// model holds (an empty code is standard rated), for a stated number that is none or too large an
// amount, for a value stated twice, and for an exemption reason the model would write back as
// another.
void ReadTaxSubtotals(platform::XmlNode taxTotal, std::vector<TTaxSubtotal>& subtotals);

// Reads an InvoiceLine or CreditNoteLine into `line` (reset first). PriceAmount is the net price:
// the line's Price is the gross, the base amount of its price allowance or else the net price
// with the price allowances added back. False for an empty node. A value the model cannot hold
// (a VAT category, a number or a date that is none or a date written with a time, an exemption
// reason the model would write back as another), a missing or
// other charge indicator, and a missing quantity, price or rate of a standard-rated line, is no
// failure of the line alone: it throws platform::Exception as ReadTaxSubtotals does.
bool ReadInvoiceLine(platform::XmlNode node, TInvoiceLine& line);

// A date of a document: "" gives 0 (not given), a calendar date ("2025-03-01", also with a zone)
// is that day. A date-time is the calendar day as written, never moved by its zone; `withTime`
// (when given) tells that a time was written. Throws platform::Exception for any other text.
platform::TDateTime ReadDocumentDate(const std::string& text, bool* withTime = nullptr);
