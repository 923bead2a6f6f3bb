#pragma once

#include "model/InvoiceDocument.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The models of the golden documents in tests/golden: each is written by the invoice writer and
// compared byte for byte with <name>.xml there. Readers of documents use them as the expected
// models of what they read back.
struct GoldenInvoice {
    std::string name; // file stem in tests/golden
    TInvoiceDocument document;
};

// Test names show the model's name, not its bytes.
inline void PrintTo(const GoldenInvoice& invoice, std::ostream* out)
{
    *out << invoice.name;
}

// Every golden model, in a fixed order. Dates and parties are fixed: nothing depends on the clock
// or the settings.
std::vector<GoldenInvoice> GoldenInvoices();

// The folder of the golden documents.
std::filesystem::path GoldenDirectory();
