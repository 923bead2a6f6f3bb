#pragma once

#include "model/InvoiceDocument.h"

#include <string>

// The credit note for the full amount of an invoice, made from the invoice's model: type code
// 381, the invoice's number and issue date become the credited invoice's, `number` and
// `issueDate` the credit note's own; no amount counts as prepaid. Everything else stays as the
// invoice states it; amounts and quantities keep their signs.
void MakeCreditNote(TInvoiceDocument& document, const std::string& number, TDateTime issueDate);

// True for a credit note: read from a CreditNote, or made by MakeCreditNote (type code 381).
bool IsCreditNote(const TDocumentHeader& header);

// True when `party` has the Peppol electronic address `endpointId` in `schemeId` (the scheme is
// compared only when both are given). Identifiers compare without surrounding blanks and without
// regard to ASCII case, as Peppol participant identifiers do. False for an empty `endpointId`.
bool HasPeppolAddress(const TParty& party, const std::string& endpointId, const std::string& schemeId);
