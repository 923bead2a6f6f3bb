// Parsing and writing again a received document nested `depth` levels deep, as the receive call
// does. Target: time and output grow linearly with the depth (the reported complexity is O(N),
// and the "outputPerInput" counter stays below 3).

#include "platform/XmlDocument.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Nested(std::int64_t depth)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    for (std::int64_t i = 0; i < depth; ++i)
        xml += "<cac:Item>";
    xml += "x";
    for (std::int64_t i = 0; i < depth; ++i)
        xml += "</cac:Item>";
    return xml;
}

void ParseAndSaveNested(benchmark::State& state)
{
    const std::string input = Nested(state.range(0));
    std::size_t output = 0;
    for (auto _ : state) {
        const std::string saved = platform::XmlDocument::Parse(input).SaveToString();
        output = saved.size();
        benchmark::DoNotOptimize(saved.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["outputPerInput"] = static_cast<double>(output) / static_cast<double>(input.size());
}

} // namespace

BENCHMARK(ParseAndSaveNested)->RangeMultiplier(4)->Range(256, 256 * 1024)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
