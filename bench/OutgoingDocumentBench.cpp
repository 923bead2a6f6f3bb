// What reading a 5 MiB document costs the send call: as the reader reads it, as the send call
// read it with its own checks of characters and references only, and now with libxml2's
// well-formedness check too; and that check alone. Two shapes: an invoice of many lines (dense
// markup) and one whose weight is an embedded PDF (one long text). Target: the send call's reading
// stays under 25 ms, far below the login and the upload of such a document it precedes (measured
// here: 4.3 ms before, 17 ms with the check for many lines; 2.1 and 6 ms for the PDF).

#include "platform/XmlDocument.h"
#include "platform/XmlWellFormedness.h"
#include "xml/DM_XML.h"

#include "LargeInvoice.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::size_t kBytes = 5 * 1024 * 1024;

// A well-formed invoice of about 5 MiB: many lines (shape 0) or a few with an attachment (1).
const std::string& Document(int shape)
{
    const auto written = [](int lineCount) {
        TInvoiceDocument document = LargeInvoice(lineCount);
        return TDM_XML::InvoiceXml(document);
    };
    static const std::string lines = [&written] {
        const std::size_t sample = written(500).size();
        return written(static_cast<int>(500 * kBytes / sample) + 1);
    }();
    static const std::string attachment = [&written] {
        std::string text = written(5);
        const std::string reference =
            "<cac:AdditionalDocumentReference><cbc:ID>PDF</cbc:ID><cac:Attachment>"
            "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/pdf\" filename=\"FA.pdf\">" +
            std::string(kBytes, 'Q') + "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>";
        const std::size_t at = text.find("<cac:AccountingSupplierParty>");
        text.insert(at, reference);
        return text;
    }();
    return shape == 0 ? lines : attachment;
}

platform::XmlReadOptions ReaderOptions()
{
    platform::XmlReadOptions options;
    options.replaceMalformedUtf8 = true;
    return options;
}

void BM_ReadAsTheReader(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::XmlDocument::Parse(text, ReaderOptions()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAsTheReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadWithCharacterChecksOnly(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    platform::XmlReadOptions options = ReaderOptions();
    options.refuseBadCharactersAndReferences = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::XmlDocument::Parse(text, options));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadWithCharacterChecksOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// As the send call reads a document now.
void BM_ReadAsTheSendCall(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    platform::XmlReadOptions options = ReaderOptions();
    options.refuseBadCharactersAndReferences = true;
    options.refuseNotWellFormed = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::XmlDocument::Parse(text, options));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAsTheSendCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WellFormednessCheckAlone(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    if (platform::FindXmlWellFormednessFault(text))
        state.SkipWithError("the document is not well-formed");
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::FindXmlWellFormednessFault(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WellFormednessCheckAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
