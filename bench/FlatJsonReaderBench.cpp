// The access point's list answers read the way the list calls read them: Parse once, then
// every field of every item through GetArrayItemField.

#include "accesspoint/FlatJsonReader.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// These sixteen names are exactly the keys written into each item by DocumentList.
const char* const kFields[] = {"id", "documentType", "processType", "instanceUuid", "transmissionMessageUUID",
                               "senderId", "receiverId", "c1CountryCode", "c4CountryCode", "status",
                               "dtCreated", "dtUpdated", "direction", "c2seatid", "c3seatid", "subjectId"};

std::string DocumentList(int items)
{
    // The items sit in the "message" array, the array every GetArrayItemField call names.
    std::string json = R"({"statusCode":200,"message":[)";
    for (int i = 0; i < items; ++i) {
        if (i > 0)
            json += ",";
        json += R"({"id":)" + std::to_string(1000 + i) +
                R"(,"documentType":"Invoice","processType":"urn:fdc:peppol.eu:2017:poacc:billing:01:1.0",)"
                R"("instanceUuid":"6f1c2b1e-0000-4000-8000-000000000000","transmissionMessageUUID":"x-1",)"
                R"("senderId":"0245:1234567890","receiverId":"0245:2020202020","c1CountryCode":"SK",)"
                R"("c4CountryCode":"SK","status":1,"dtCreated":"2026-01-01 10:00:00",)"
                R"("dtUpdated":"2026-01-01T10:00:05","direction":0,"c2seatid":"a","c3seatid":"b","subjectId":7})";
    }
    return json + "]}";
}

void ReadWholeList(benchmark::State& state)
{
    const std::string json = DocumentList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TFlatJsonReader reader(json);
        benchmark::DoNotOptimize(reader.Parse());
        // The item count is not passed to the reader: reading stops at the first index whose "id"
        // is empty, so N items cost N+1 of these checks, and each id is read again inside kFields.
        for (int i = 0;; ++i) {
            if (reader.GetArrayItemField("message", "id", i).empty())
                break;
            for (const char* field : kFields)
                benchmark::DoNotOptimize(reader.GetArrayItemField("message", field, i));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadWholeList)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void ParseOnly(benchmark::State& state)
{
    const std::string json = DocumentList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TFlatJsonReader reader(json);
        benchmark::DoNotOptimize(reader.Parse());
    }
    // Bytes are counted on the whole JSON text, so the rate is one whole-text parse per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(json.size()));
}
BENCHMARK(ParseOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
