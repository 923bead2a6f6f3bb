// The window's looks at a work folder on a share whose every call takes a round trip (30 ms, as a
// share across a town's network; 0 for the local disk), with 200 documents waiting in INBOX for a
// decision: how long until 200 documents a send batch set aside show marked in the tree, and how
// long a scan tick's look at them takes once they show. Both run off the window thread; a look
// longer than the scan tick is only coalesced with the next. Target: a few seconds for the 200
// new ones at 30 ms, about as the window took before it confirmed each waiting file with the
// share, and a tick well within the scan interval.

#include "config/Settings.h"
#include "platform/ExecutablePath.h"
#include "ui/FormMain.h"

#include "ScratchFolder.h"
#include "SlowShare.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr int kWaiting = 200;
constexpr const char* kInvoice = "<Invoice/>";

void LooksEnded()
{
    while (FormMain->LookingAtFolders())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int MarkedWaiting()
{
    return MarkedAwaitingCount(FormMain->treeView).Total();
}

// A work folder with a few documents to send, its tree shown; the share served with the round trip.
struct SlowWork {
    explicit SlowWork(std::chrono::microseconds roundTrip)
    {
        for (const char* name : {"RECEIVE", "SENT", "INBOX", "IMPORT", "ERROR"})
            std::filesystem::create_directories(folder.Path() / name);
        for (int i = 0; i < 20; ++i)
            WriteBytes(folder.Path() / "INBOX" / ("FA-" + std::to_string(i) + ".xml"), kInvoice);
        platform::SetExecutableDir(folder.Path());
        WorkingPath = folder.Path();
        FormMain = new TFormMain();
        // Ticks seconds apart, as the scan timer's.
        FormMain->SetInboxStamper(TInboxStamper([now = std::chrono::steady_clock::time_point()]() mutable {
            return now += std::chrono::seconds(1);
        }));
        FormMain->FillDocumentTree();
        LooksEnded();
        slowshare::Serve(folder.Path(), roundTrip);
    }
    ~SlowWork()
    {
        slowshare::End();
        delete FormMain;
        FormMain = nullptr;
    }
    void SetAside()
    {
        slowshare::End();
        for (int i = 0; i < kWaiting; ++i)
            WriteBytes(folder.Path() / "INBOX" / ("W-" + std::to_string(i) + ".xml.unclear"), kInvoice);
    }
    ScratchFolder folder{"viverada-bench-slowshare"};
};

void BM_NewWaitingDocumentsShownOnASlowShare(benchmark::State& state)
{
    const std::chrono::microseconds roundTrip{state.range(0)};
    for (auto _ : state) {
        state.PauseTiming();
        SlowWork work(roundTrip);
        work.SetAside();
        slowshare::Serve(work.folder.Path(), roundTrip);
        const int calls = slowshare::Calls();
        state.ResumeTiming();
        FormMain->FollowWaitingDocuments();
        LooksEnded();
        state.PauseTiming();
        state.counters["calls"] = slowshare::Calls() - calls;
        if (MarkedWaiting() != kWaiting)
            state.SkipWithError("the new waiting documents were not marked");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NewWaitingDocumentsShownOnASlowShare)->Arg(0)->Arg(30000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TickOverWaitingDocumentsOnASlowShare(benchmark::State& state)
{
    const std::chrono::microseconds roundTrip{state.range(0)};
    SlowWork work(roundTrip);
    work.SetAside();
    FormMain->FollowWaitingDocuments();
    LooksEnded();
    slowshare::Serve(work.folder.Path(), roundTrip);
    const int calls = slowshare::Calls();
    for (auto _ : state) {
        FormMain->FollowWaitingDocuments();
        LooksEnded();
    }
    state.counters["calls"] = benchmark::Counter(slowshare::Calls() - calls, benchmark::Counter::kAvgIterations);
    if (MarkedWaiting() != kWaiting)
        state.SkipWithError("the waiting documents are not marked");
}
BENCHMARK(BM_TickOverWaitingDocumentsOnASlowShare)->Arg(0)->Arg(30000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::SetExecutableDir({});
    return 0;
}
