#pragma once

#include "model/InvoiceDocument.h"

// An invoice of `lineCount` lines between two built-in senders, with diacritics and an XML
// special character in every line, an item property on each, a line allowance on every fourth
// and two VAT rates; fixed dates, so writers give the same text on every call.
TInvoiceDocument LargeInvoice(int lineCount);
