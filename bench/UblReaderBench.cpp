/*
 * Measures reading received UBL invoices, comparing pugixml parsing alone (the floor) with
 * LoadUblDocument, which parses, checks and reads every field into the model. The inputs are
 * generated invoices of 500 and 5000 lines and a roughly 3 MiB document grown from an official
 * example file. Each input is built once into a function-local static when its benchmark first
 * asks for it, which happens before the timed loop, so building the text is never measured.
 * LoadDocument skips a run when the example file could not be read.
 */
#include "xml/UblReader.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A received invoice of `lines` lines, each with an item, identifications, a tax category, a
// property, a line allowance and a price, as Peppol senders write them.
std::string LargeInvoice(int lines)
{
    // Each line comes to 100.00 net and 23.00 VAT: the totals state what the lines add up to.
    const std::string net = std::to_string(100 * lines) + ".00";
    // Totals for 500 lines: net 50000.00, tax 11500.00, gross 61500.00, matching 500 lines of
    // 100.00 net at 23 %.
    const std::string tax = std::to_string(23 * lines) + ".00";
    const std::string gross = std::to_string(123 * lines) + ".00";
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"
  xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
  xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
  <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:peppol.eu:2017:poacc:billing:3.0</cbc:CustomizationID>
  <cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>
  <cbc:ID>2025000123</cbc:ID>
  <cbc:IssueDate>2025-03-01</cbc:IssueDate>
  <cbc:DueDate>2025-03-15</cbc:DueDate>
  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>
  <cbc:BuyerReference>OBJ-7</cbc:BuyerReference>
  <cac:AccountingSupplierParty><cac:Party>
    <cbc:EndpointID schemeID="0245">2020123456</cbc:EndpointID>
    <cac:PartyName><cbc:Name>Stavebniny Ľubovňa, s.r.o.</cbc:Name></cac:PartyName>
    <cac:PostalAddress><cbc:StreetName>Hlavná 12</cbc:StreetName><cbc:CityName>Šaľa</cbc:CityName>
      <cbc:PostalZone>92701</cbc:PostalZone><cac:Country><cbc:IdentificationCode>SK</cbc:IdentificationCode></cac:Country></cac:PostalAddress>
    <cac:PartyTaxScheme><cbc:CompanyID>SK2020123456</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
    <cac:PartyLegalEntity><cbc:RegistrationName>Stavebniny Ľubovňa, s.r.o.</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty><cac:Party>
    <cbc:EndpointID schemeID="0245">2021987654</cbc:EndpointID>
    <cac:PartyName><cbc:Name>Odberateľ a.s.</cbc:Name></cac:PartyName>
    <cac:PostalAddress><cbc:StreetName>Dlhá 5</cbc:StreetName><cbc:CityName>Nitra</cbc:CityName>
      <cbc:PostalZone>94901</cbc:PostalZone><cac:Country><cbc:IdentificationCode>SK</cbc:IdentificationCode></cac:Country></cac:PostalAddress>
    <cac:PartyLegalEntity><cbc:RegistrationName>Odberateľ a.s.</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingCustomerParty>
  <cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode><cbc:PaymentID>2025000123</cbc:PaymentID>
    <cac:PayeeFinancialAccount><cbc:ID>SK3112000000198742637541</cbc:ID></cac:PayeeFinancialAccount></cac:PaymentMeans>
  <cac:TaxTotal><cbc:TaxAmount currencyID="EUR">)" + tax + R"(</cbc:TaxAmount>
    <cac:TaxSubtotal><cbc:TaxableAmount currencyID="EUR">)" + net + R"(</cbc:TaxableAmount><cbc:TaxAmount currencyID="EUR">)" + tax + R"(</cbc:TaxAmount>
      <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>
  </cac:TaxTotal>
  <cac:LegalMonetaryTotal><cbc:LineExtensionAmount currencyID="EUR">)" + net + R"(</cbc:LineExtensionAmount>
    <cbc:TaxExclusiveAmount currencyID="EUR">)" + net + R"(</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount currencyID="EUR">)" + gross + R"(</cbc:TaxInclusiveAmount>
    <cbc:PayableAmount currencyID="EUR">)" + gross + R"(</cbc:PayableAmount></cac:LegalMonetaryTotal>
)";
    // Line IDs run from 1 to lines. Each line's net 100.00 is 10 × 10.50 = 105.00 minus its 5.00
    // allowance, so the line amounts agree with the header totals.
    for (int i = 1; i <= lines; ++i) {
        const std::string n = std::to_string(i);
        xml += R"(  <cac:InvoiceLine>
    <cbc:ID>)" + n + R"(</cbc:ID>
    <cbc:InvoicedQuantity unitCode="H87">10</cbc:InvoicedQuantity>
    <cbc:LineExtensionAmount currencyID="EUR">100.00</cbc:LineExtensionAmount>
    <cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:AllowanceChargeReason>Zľava</cbc:AllowanceChargeReason>
      <cbc:Amount currencyID="EUR">5.00</cbc:Amount></cac:AllowanceCharge>
    <cac:Item>
      <cbc:Description>Tehla plná pálená, paleta )" + n + R"(</cbc:Description>
      <cbc:Name>Tehla )" + n + R"(</cbc:Name>
      <cac:SellersItemIdentification><cbc:ID>T-)" + n + R"(</cbc:ID></cac:SellersItemIdentification>
      <cac:StandardItemIdentification><cbc:ID schemeID="0160">858000000)" + n + R"(</cbc:ID></cac:StandardItemIdentification>
      <cac:OriginCountry><cbc:IdentificationCode>SK</cbc:IdentificationCode></cac:OriginCountry>
      <cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory>
      <cac:AdditionalItemProperty><cbc:Name>Farba</cbc:Name><cbc:Value>červená</cbc:Value></cac:AdditionalItemProperty>
    </cac:Item>
    <cac:Price><cbc:PriceAmount currencyID="EUR">10.50</cbc:PriceAmount></cac:Price>
  </cac:InvoiceLine>
)";
    }
    // The root is closed only after the last line, so every line lies inside Invoice.
    return xml + "</Invoice>\n";
}

const std::string& Invoice500()
{
    // Built on the first call and reused by every later run and benchmark.
    static const std::string text = LargeInvoice(500);
    return text;
}

const std::string& Invoice5000()
{
    static const std::string text = LargeInvoice(5000);
    return text;
}

// An official example invoice as its sender wrote it, its lines repeated until it is about 3 MB:
// namespace declarations, layout and texts of a real document. "" when the example is missing.
const std::string& OfficialExample3MB()
{
    // Runs once. If the file cannot be opened, the buffer stays empty, neither tag is found and
    // the result is "".
    static const std::string text = [] {
        std::ifstream file(SHARED_DIR "/samples/peppol/Allowance-example.xml", std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        const std::string example = bytes.str();
        // The block runs from the first line's opening tag to the end of the last line's closing
        // tag, so anything lying between lines is repeated along with them.
        const auto first = example.find("<cac:InvoiceLine>");
        const std::string lastTag = "</cac:InvoiceLine>";
        const auto last = example.rfind(lastTag);
        if (first == std::string::npos || last == std::string::npos)
            return std::string();
        const std::string lines = example.substr(first, last + lastTag.size() - first);
        std::string text = example.substr(0, first);
        // Whole blocks are appended until the text reaches at least 3 MiB, so the result ends
        // slightly above 3 MiB plus the example's tail.
        while (text.size() < 3 * 1024 * 1024)
            text += lines;
        // The rest of the example after its last line is kept, so the grown document closes the
        // way the original did.
        return text + example.substr(last + lastTag.size());
    }();
    return text;
}

// The floor: pugixml alone parsing the same bytes with the flags the XML layer uses.
void ParseOnly(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        // A fresh document in each iteration, so every parse starts empty and the previous tree's
        // cleanup is part of the timing.
        pugi::xml_document document;
        // parse_doctype is added to the defaults, and the encoding is detected from the bytes, as
        // in the XML layer.
        const auto result =
            document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto);
        // Only the status is kept, so the parse is not optimized away. A failed parse is not
        // reported.
        benchmark::DoNotOptimize(result.status);
    }
    // Reports throughput in bytes per second across all iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_PugixmlParseOnly(benchmark::State& state)
{
    ParseOnly(state, Invoice500());
}
BENCHMARK(BM_PugixmlParseOnly)->Unit(benchmark::kMicrosecond);

void BM_PugixmlParseOnlyOfficialExample3MB(benchmark::State& state)
{
    // Unlike LoadDocument, this does not skip when the example is missing, so it then parses an
    // empty text.
    ParseOnly(state, OfficialExample3MB());
}
BENCHMARK(BM_PugixmlParseOnlyOfficialExample3MB)->Unit(benchmark::kMillisecond);

// The whole loader: parse, checks, and every field read into the model.
void LoadDocument(benchmark::State& state, const std::string& text)
{
    // Without this check the empty text would reach the line count and report a misleading
    // failure.
    if (text.empty()) {
        state.SkipWithError("the example document is missing");
        return;
    }
    // Every line must be read. The grown example still states its own totals, which the reader
    // may say do not add up: that is no reason to stop reading.
    std::size_t lines = 0;
    // Counts the opening tags, restarting the search one character past each hit. This is the line
    // count the loader must reproduce.
    for (auto at = text.find("<cac:InvoiceLine>"); at != std::string::npos; at = text.find("<cac:InvoiceLine>", at + 1))
        ++lines;
    std::string failure;
    for (auto _ : state) {
        // failure is reused across iterations and never inspected. A reported mismatch of totals
        // does not end the run, only a missing line does.
        TInvoiceDocument document = LoadUblDocument({}, text, failure);
        // lines == 0 also rejects a text with no lines at all, where an empty model would
        // otherwise pass.
        if (document.Lines.size() != lines || lines == 0)
            state.SkipWithError("the invoice was not read completely");
        // Keeps the loaded lines observable so the load is not optimized away.
        benchmark::DoNotOptimize(document.Lines.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_LoadDocument500Lines(benchmark::State& state)
{
    LoadDocument(state, Invoice500());
}
BENCHMARK(BM_LoadDocument500Lines)->Unit(benchmark::kMicrosecond);

void BM_LoadDocument5000Lines(benchmark::State& state)
{
    LoadDocument(state, Invoice5000());
}
BENCHMARK(BM_LoadDocument5000Lines)->Unit(benchmark::kMillisecond);

void BM_LoadOfficialExample3MB(benchmark::State& state)
{
    LoadDocument(state, OfficialExample3MB());
}
BENCHMARK(BM_LoadOfficialExample3MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
