#pragma once

#include "model/InvoiceDocument.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Ends every message of a reading that is not complete and faithful.
inline constexpr const char* PartlyReadNote = "; doklad je načítaný len čiastočne.";

// The largest amount the model keeps to the cent, exclusive. Its numbers hold 15 significant
// digits: two are the cents, and one more is spare for the sums and products totals are made of.
inline constexpr double LargestAmount = 1e12;

// What one line of a read document states of the money the model computes itself.
struct TStatedLine {
    std::string Id;                            // cbc:ID as written; "" when none
    std::optional<double> LineExtensionAmount; // nothing when not stated
    double PriceAmount = 0;                    // the net price, for BaseQuantity units
    double BaseQuantity = 1;
};

// The amounts a read document states that the model computes itself; the stated tax subtotals
// are the document's ReceivedTaxSubtotals. Nothing for a total that is not stated.
struct TStatedMoney {
    std::vector<TStatedLine> Lines; // one per line of the model, in its order
    std::optional<double> LineExtensionAmount;
    std::optional<double> AllowanceTotalAmount;
    std::optional<double> ChargeTotalAmount;
    std::optional<double> TaxExclusiveAmount;
    std::optional<double> TaxAmount; // of the TaxTotal in the document's currency
    std::optional<double> TaxInclusiveAmount;
    std::optional<double> PayableAmount;
};

// A text from outside for a message: at most 40 bytes and "…", never cut inside a character.
std::string Shortened(std::string_view text);

// A VAT group in a message: "Skupina DPH S 20 %".
std::string GroupName(TTaxCategory category, double percent);

// A line in a message: its ID as written, else its position counted from 1.
std::string LineName(const std::string& id, std::size_t position);

// One message for each amount the model would state otherwise than the document by a cent or
// more, naming the line, the VAT group or the total, each ending in "doklad je načítaný len
// čiastočne"; none when the model states the document's money. Lines come first: when one
// differs, the groups and totals built on it are not listed again; groups likewise before the
// totals. Amounts too large to keep their cents are named as well. Rebuilds the VAT breakdown.
std::vector<std::string> StatedMoneyDifferences(TInvoiceDocument& document, const TStatedMoney& stated);
