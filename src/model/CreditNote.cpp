/*
 * Turns an invoice's model into a full credit note in place, and tells credit notes and Peppol
 * addresses apart. Identifiers are compared after trimming, without regard to ASCII case.
 */
#include "model/CreditNote.h"

#include "platform/NumberText.h"

#include <algorithm>
#include <cctype>

namespace {

// Trims both sides, then compares char by char through tolower; the four-iterator std::equal
// returns false for unequal lengths, so " ab " equals "AB" but "ab" does not equal "abc".
bool SameIdentifier(const std::string& a, const std::string& b)
{
    const std::string left = platform::Trim(a);
    const std::string right = platform::Trim(b);
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

void MakeCreditNote(TInvoiceDocument& document, const std::string& number, TDateTime issueDate)
{
    TDocumentHeader& header = document.Header;
    header.TypeCode = 381;
    // The old issue date and number are copied into the credited fields before the new ones
    // overwrite them; swapping the order would lose the invoice's own values.
    header.CreditedInvoiceDate = header.IssueDate;
    header.IssueDate = issueDate;
    header.CreditedInvoiceNumber = header.Number;
    header.Number = number;
    // What the buyer paid in advance settled the invoice: the credit note credits its whole total.
    header.PrepaidAmount = 0;
}

bool IsCreditNote(const TDocumentHeader& header)
{
    return header.TypeCode == 381;
}

bool HasPeppolAddress(const TParty& party, const std::string& endpointId, const std::string& schemeId)
{
    if (platform::Trim(endpointId).empty() || !SameIdentifier(party.EndpointId, endpointId))
        return false;
    // A blank scheme on either side matches any scheme; only two non-blank schemes must agree.
    const bool bothSchemes = !platform::Trim(party.EndpointSchemeId).empty() && !platform::Trim(schemeId).empty();
    return !bothSchemes || SameIdentifier(party.EndpointSchemeId, schemeId);
}
