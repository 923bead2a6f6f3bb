// The window's looks at work folders of 10 000 and 50 000 documents, 50 of them waiting in INBOX
// for a decision: a scan tick when nothing changed, as the window thread waits for it; the listing
// of the five folders a rebuild makes off the window thread; and what the window thread itself
// does with that listing (the tree filled, or compared when nothing changed). Target: a settled
// tick costs about a millisecond and lists nothing; the window thread's share of a rebuild is
// the widget's, the listing being done off it.

#include "config/Settings.h"
#include "platform/ExecutablePath.h"
#include "ui/DocumentTree.h"
#include "ui/FormMain.h"

#include "ScratchFolder.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kWaiting = 50;
constexpr const char* kInvoice = "<Invoice/>";
const std::array<const char*, 5> Folders = {"RECEIVE", "SENT", "INBOX", "IMPORT", "ERROR"};

// A work folder with `count` documents spread over the five folders under archive-like names, and
// kWaiting documents set aside in INBOX.
class BigWork {
public:
    explicit BigWork(int count)
    {
        for (const char* name : Folders)
            std::filesystem::create_directories(folder / name);
        for (int i = 0; i < count; ++i) {
            const int day = (i * 7919) % 3650;
            const std::string name = std::to_string(240101 + day) + "_3612345" + std::to_string(i % 97) + "_FA" +
                                     std::to_string(i) + " (" + std::to_string(i) + ").xml";
            WriteBytes(folder / Folders[static_cast<std::size_t>(i) % Folders.size()] / name, kInvoice);
        }
        for (int i = 0; i < kWaiting; ++i)
            WriteBytes(folder / "INBOX" / ("W-" + std::to_string(i) + ".xml.unclear"), kInvoice);
    }
    ScratchFolder folder{"viverada-bench-work"};
};

// The work folder of `count` documents, the one the settings point at.
BigWork& Work(int count)
{
    static std::map<int, std::unique_ptr<BigWork>> works;
    auto& work = works[count];
    if (!work)
        work = std::make_unique<BigWork>(count);
    platform::SetExecutableDir(work->folder.Path());
    WorkingPath = work->folder.Path();
    return *work;
}

// Runs the window's events until its looks ended.
void LooksEnded()
{
    while (FormMain->LookingAtFolders())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_WindowTickNothingChanged(benchmark::State& state)
{
    Work(static_cast<int>(state.range(0)));
    FormMain = new TFormMain();
    // Ticks seconds apart: INBOX's status is trusted after the first few.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    FormMain->SetInboxStamper(TInboxStamper([now] { return *now += std::chrono::seconds(1); }));
    FormMain->FillDocumentTree();
    LooksEnded();
    for (int i = 0; i < 5; ++i) {
        FormMain->FollowWaitingDocuments();
        LooksEnded();
    }
    const std::uint64_t listings = FormMain->InboxListings();
    for (auto _ : state) {
        FormMain->FollowWaitingDocuments();
        LooksEnded();
    }
    if (FormMain->InboxListings() != listings)
        state.SkipWithError("a tick with nothing changed listed INBOX");
    if (FormMain->NodeUnsent->childCount() < kWaiting)
        state.SkipWithError("the tree does not list INBOX");
    delete FormMain;
    FormMain = nullptr;
}
BENCHMARK(BM_WindowTickNothingChanged)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_TreeListingOffTheWindow(benchmark::State& state)
{
    Work(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const TTreeListing listing = ListDocumentTree(DocumentTreeFolders(), nullptr);
        if (listing.Awaiting.size() != kWaiting)
            state.SkipWithError("the waiting documents were not listed");
        benchmark::DoNotOptimize(listing.Names.data());
    }
}
BENCHMARK(BM_TreeListingOffTheWindow)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_TreeFilledOnTheWindow(benchmark::State& state)
{
    Work(static_cast<int>(state.range(0)));
    const TTreeListing listing = ListDocumentTree(DocumentTreeFolders(), nullptr);
    QTreeWidget tree;
    for (auto _ : state) {
        auto roots = FillDocumentTreeWidget(&tree, &listing);
        benchmark::DoNotOptimize(roots[0]);
    }
}
BENCHMARK(BM_TreeFilledOnTheWindow)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_TreeComparedOnTheWindow(benchmark::State& state)
{
    Work(static_cast<int>(state.range(0)));
    const TTreeListing listing = ListDocumentTree(DocumentTreeFolders(), nullptr);
    QTreeWidget tree;
    FillDocumentTreeWidget(&tree, &listing);
    for (auto _ : state)
        if (!DocumentTreeShows(&tree, listing))
            state.SkipWithError("the tree does not show its own listing");
}
BENCHMARK(BM_TreeComparedOnTheWindow)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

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
