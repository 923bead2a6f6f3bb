// Writing the credit note of a 500-line invoice against writing the invoice itself and against
// serialising the credit note's finished DOM with pugixml alone.
#include "model/CreditNote.h"
#include "platform/DateTime.h"
#include "xml/DM_XML.h"

#include "LargeInvoice.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

TInvoiceDocument LargeCreditNote(int lineCount)
{
    TInvoiceDocument document = LargeInvoice(lineCount);
    MakeCreditNote(document, "DB-500", platform::EncodeDate(2026, 3, 20));
    return document;
}

void BM_WriterCreditNoteText(benchmark::State& state)
{
    // The writer's changes to its model give the same result on every call.
    TInvoiceDocument document = LargeCreditNote(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TDM_XML::CreditNoteXml(document));
}
BENCHMARK(BM_WriterCreditNoteText)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_WriterInvoiceTextOfTheSameModel(benchmark::State& state)
{
    TInvoiceDocument document = LargeInvoice(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TDM_XML::InvoiceXml(document));
}
BENCHMARK(BM_WriterInvoiceTextOfTheSameModel)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_PugixmlSerialiseCreditNoteDom(benchmark::State& state)
{
    TInvoiceDocument document = LargeCreditNote(static_cast<int>(state.range(0)));
    const platform::XmlDocument dom = TDM_XML::BuildCreditNoteDocument(document);
    for (auto _ : state)
        benchmark::DoNotOptimize(dom.SaveToString());
}
BENCHMARK(BM_PugixmlSerialiseCreditNoteDom)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
