// Cost of showing a document and of loading a JSON record list in the test window.
#include "GoldenInvoices.h"
#include "accesspoint/TDMI.h"
#include "ui/DocumentView.h"
#include "ui/JsonRecordList.h"

#include <QApplication>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <string>

namespace {

TInvoiceDocument GoldenDocument()
{
    TDMI dmi;
    std::string failure;
    // The failure text is discarded, so a document that fails to load shows up only in the
    // timings.
    return dmi.LoadDocument(GoldenDirectory() / "SeveralRates.xml", {}, failure);
}

void BM_ViewLinesOfADocument(benchmark::State& state)
{
    const TInvoiceDocument document = GoldenDocument();
    for (auto _ : state) {
        auto lines = DocumentViewLines(document);
        auto table = VatSummaryLines(document);
        benchmark::DoNotOptimize(lines.data());
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_ViewLinesOfADocument);

// What a selection in the tree costs the window after reading: clearing and filling the view.
void BM_FillTheView(benchmark::State& state)
{
    // argc and argv are static because QApplication keeps references to them for its whole life.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    // Offscreen is forced here, before the application is created, whatever the environment says.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A static application is created only on the first run of this function, so repeated runs of
    // the benchmark reuse it.
    static QApplication app(argc, argv);
    QTextEdit view;
    PrepareDocumentView(&view);
    const TInvoiceDocument document = GoldenDocument();
    // The view lines and the VAT lines are built before the loop, so only the clearing and
    // appending are timed.
    std::vector<TViewLine> lines = DocumentViewLines(document);
    for (const TViewLine& line : VatSummaryLines(document))
        lines.push_back(line);
    for (auto _ : state) {
        ClearDocumentView(&view);
        for (const TViewLine& line : lines)
            AppendViewLine(&view, line);
        benchmark::DoNotOptimize(view.document()->blockCount());
    }
}
BENCHMARK(BM_FillTheView)->Unit(benchmark::kMicrosecond);

void BM_JsonRecordList(benchmark::State& state)
{
    std::string text = "[";
    // A comma goes before every record except the first, so the text stays a valid array; record
    // ids start at 1.
    for (int i = 0; i < state.range(0); ++i) {
        if (i)
            text += ',';
        text += R"({"id":)" + std::to_string(i + 1) +
                R"(,"senderId":"0245:2120345678","receiverId":"0245:2120876538","c1country":"SK",)"
                R"("c4country":null,"direction":1,"status":3,"dtCreated":"2026-01-15T10:20:30Z",)"
                R"("dtUpdated":"15.01.2026 10:21:00"})";
    }
    text += "]";
    // One vector is reused by every load, so its capacity is allocated only once.
    std::vector<TJsonListRow> rows;
    for (auto _ : state) {
        LoadJsonRecordList(text, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    // Items count records rather than loads: 20 iterations of 1,000 records report 20,000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JsonRecordList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
