// Every batch that finds work takes the exchange lock and removes it at its end; the lock's mark
// is noted beside the program (synced) before it is placed and the note dropped after. What a
// lock taken and released costs, the program's folder and the work folder on the same local disk.

#include "accesspoint/BatchLock.h"
#include "platform/ExecutablePath.h"

#include "ScratchFolder.h"

#include <benchmark/benchmark.h>

namespace {

void BM_BatchLockTakenAndReleased(benchmark::State& state)
{
    const ScratchFolder work("viverada-bench-lock", ".");
    const ScratchFolder program("viverada-bench-program", ".");
    platform::SetExecutableDir(program.Path());
    for (auto _ : state) {
        const TBatchLock lock(work / "processing.lck");
        benchmark::DoNotOptimize(lock.Held());
    }
    platform::SetExecutableDir({});
}
BENCHMARK(BM_BatchLockTakenAndReleased)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
