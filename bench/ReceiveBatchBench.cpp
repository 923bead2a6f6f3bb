// A receive batch of 200 small invoices from the fake access point on 127.0.0.1 into work
// folders on the disk of the system's temporary folder, with the disk syncs the batch asks for
// counted per document. The syncs are what a document costs beyond its two requests: 6 (the
// note's folder, the staged file and its folder, the RECEIVE copy and its folder, the IMPORT
// folder after the rename).

#include "FakeAccessPointSetting.h"

#include "accesspoint/TDMI.h"
#include "config/Settings.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<long> syncs{0};

} // namespace

// Counts the program's own syncs (this definition stands in for the C library's).
extern "C" int fsync(int fd)
{
    ++syncs;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

constexpr int kDocuments = 200;

struct Setting : FakeAccessPointSetting {
    Setting() { XmlFormat = 0; }

    void AddWaiting()
    {
        for (int i = 0; i < kDocuments; ++i) {
            FakeWaitingDocument document;
            document.xml = SmallInvoice("FA" + std::to_string(++number), "1", "2025-03-01", "123");
            fake.AddWaitingDocument(document);
        }
    }

    int number = 100000;
};

void BM_ReceiveBatch(benchmark::State& state)
{
    static Setting setting;
    TDMI dmi;
    long synced = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setting.AddWaiting();
        setting.fake.ClearRecords();
        const long before = syncs;
        state.ResumeTiming();
        if (dmi.ReceiveInvoices() != kDocuments)
            state.SkipWithError("the batch did not receive every document");
        synced += syncs - before;
    }
    state.counters["documents"] = kDocuments;
    state.counters["syncs per document"] =
        static_cast<double>(synced) / static_cast<double>(kDocuments * state.iterations());
}
BENCHMARK(BM_ReceiveBatch)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
