#pragma once

#include "model/InvoiceDocument.h"
#include "platform/XmlDocument.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Checks that every written UBL document must pass, shared by the tests of both writers.

// Names of the child nodes of `node`, in document order.
std::vector<std::string> ChildNames(platform::XmlNode node);

// True when VIVERADA_REGENERATE_GOLDEN is "1": golden tests then write their files instead of
// comparing with them (see tests/golden/README.md).
bool RegeneratingGoldenFiles();

// The UBL 2.1 schema of a CreditNote (creditNote) or else an Invoice, in ../shared (which may be
// absent).
std::filesystem::path UblSchema(bool creditNote);

// Why `file` cannot be checked against `schema` here ("" when it can): the schema folder
// (../shared) is absent or xmllint is not installed.
std::string SchemaCheckUnavailable(const std::filesystem::path& schema);

// Checks the file against the XSD with xmllint; a failure names the command.
void ExpectValidAgainstSchema(const std::filesystem::path& file, const std::filesystem::path& schema);

// The EN 16931 sums of an Invoice or CreditNote, recomputed from what it states: line total,
// allowance and charge totals, tax-exclusive, per-category taxable and VAT, VAT total,
// tax-inclusive and payable amounts; each line's net amount from quantity and net price, which is
// never negative; a price allowance as gross minus net, its gross never negative; a document
// record's amount from its base and percentage.
void ExpectTotalsAddUp(const platform::XmlDocument& document);

// Every element below `element` holds an element or a text that is not blank; no attribute is
// blank.
void ExpectNothingEmpty(platform::XmlNode element, const std::string& path = "");

// Rules of Peppol BIS Billing 3.0 that reading and writing back can break, checked on a written
// Invoice or CreditNote: a credit transfer (30, 58) names the payee's account (BR-61); a positive
// amount due has a due date or payment terms (BR-CO-25); a subtotal's rate and exemption reason
// fit its category (BR-S/Z/E/AE/IC/G); no text holds a character XML 1.0 forbids.
void ExpectPeppolRulesHold(const platform::XmlDocument& document);

// Whether `text` holds a character XML 1.0 forbids (C0 controls but tab, line feed and carriage
// return; U+FFFE, U+FFFF).
bool HoldsForbiddenXmlCharacter(std::string_view text);

// A credit note restates its invoice's stated totals, each to the cent: line, allowance, charge,
// tax-exclusive, tax and tax-inclusive amounts (the payable amount is left to the caller: a
// prepaid amount changes it).
void ExpectSameTotalsButPayable(const TInvoiceDocument& actual, const TInvoiceDocument& expected);
