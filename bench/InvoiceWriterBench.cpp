// Writing a 500-line invoice against serialising the same finished DOM with pugixml alone.
#include "xml/DM_XML.h"

#include "LargeInvoice.h"
#include "ScratchFolder.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>

namespace {

// The writer: model to finished XML text (DOM built, pruned and serialised).
void BM_WriterInvoiceText(benchmark::State& state)
{
    // The writer's changes to its model (delivery fallback, breakdown) give the same result on
    // every call, so one model serves all iterations.
    TInvoiceDocument document = LargeInvoice(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TDM_XML::InvoiceXml(document));
}
BENCHMARK(BM_WriterInvoiceText)->Arg(500)->Unit(benchmark::kMicrosecond);

// pugixml alone: serialising the writer's finished DOM (the same nodes the writer serialises).
void BM_PugixmlSerialiseFinishedDom(benchmark::State& state)
{
    TInvoiceDocument document = LargeInvoice(static_cast<int>(state.range(0)));
    const platform::XmlDocument dom = TDM_XML::BuildInvoiceDocument(document);
    for (auto _ : state)
        benchmark::DoNotOptimize(dom.SaveToString());
}
BENCHMARK(BM_PugixmlSerialiseFinishedDom)->Arg(500)->Unit(benchmark::kMicrosecond);

// pugixml alone on a parsed copy of the same document (its strings lie in one buffer): for
// comparison, the fastest serialisation pugixml offers.
void BM_PugixmlSerialiseParsedDom(benchmark::State& state)
{
    TInvoiceDocument document = LargeInvoice(static_cast<int>(state.range(0)));
    const std::string text = TDM_XML::InvoiceXml(document);
    pugi::xml_document dom;
    dom.load_buffer(text.data(), text.size());
    struct Sink : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    };
    for (auto _ : state) {
        Sink sink;
        dom.save(sink, "  ", pugi::format_indent, pugi::encoding_utf8);
        benchmark::DoNotOptimize(sink.out);
    }
}
BENCHMARK(BM_PugixmlSerialiseParsedDom)->Arg(500)->Unit(benchmark::kMicrosecond);

// The whole call, with the durable save (temporary file, fsync, rename) to a temporary folder.
void BM_WriteInvoiceToFile(benchmark::State& state)
{
    TInvoiceDocument document = LargeInvoice(static_cast<int>(state.range(0)));
    const ScratchFolder folder{"viverada-bench"};
    for (auto _ : state)
        benchmark::DoNotOptimize(TDM_XML::WriteInvoice(folder / "BENCH-500.xml", document));
}
BENCHMARK(BM_WriteInvoiceToFile)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
