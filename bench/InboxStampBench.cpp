// The window's scan tick, every few seconds on the window thread, when nothing changed: INBOX
// holds 1 000, 10 000 or 50 000 documents (held ones pile up where INBOX cannot be changed), three
// of them held and three set aside to wait for a decision. What the tick's stamp of INBOX costs by
// a listing each time (StampInbox) against the stamper once INBOX's status is trusted, what the
// looks at the names the waiting documents' rows and advice rest on cost, and what the walks over
// the tree's INBOX rows for the held names and the count cost. Target: a settled tick costs
// microseconds, whatever INBOX holds.

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/HeldDocuments.h"
#include "config/Settings.h"
#include "platform/Digest.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSnapshot.h"
#include "ui/DocumentTree.h"

#include "ScratchFolder.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kHeld = 3;
constexpr int kWaiting = 3;
constexpr const char* kInvoice = "<Invoice/>";

// A work folder whose INBOX holds `count` documents, the first kHeld held, the holds beside a
// pretend executable.
class BigInbox {
public:
    explicit BigInbox(int count)
    {
        for (const char* name : {"RECEIVE", "SENT", "IMPORT", "ERROR"})
            std::filesystem::create_directories(folder / name);
        std::filesystem::create_directories(inbox);
        for (int i = 0; i < count; ++i)
            WriteBytes(inbox / ("FA-" + std::to_string(i) + ".xml"), kInvoice);
        platform::SetExecutableDir(folder.Path());
        std::vector<THeldDocument> holds;
        for (int i = 0; i < kHeld; ++i) {
            const std::string name = "FA-" + std::to_string(i) + ".xml";
            const platform::TFileSnapshot read = platform::ReadFileSnapshot(inbox / name, 1024);
            holds.push_back({name, platform::Sha256Hex(kInvoice), THoldReason::Accepted, {}, InboxKey(inbox),
                             THoldStamp{read.Bytes.size(), read.Inode, read.ModifiedNs}, {}});
            held.push_back(name);
        }
        WriteHeldDocuments(HeldDocumentsPath(), holds);
        // Each to go out again under a numbered name, its own being taken: two looks for its advice.
        for (int i = 0; i < kWaiting; ++i) {
            const std::string name = "FA-" + std::to_string(i) + ".xml";
            WriteBytes(inbox / (name + ".unclear"), kInvoice);
            waiting.push_back({name + ".unclear", TAwaitingKind::MaybeTaken, {}, "FA-" + std::to_string(i) + "-2.xml"});
        }
    }

    ScratchFolder folder{"viverada-bench-inbox"};
    std::filesystem::path inbox = folder.Path() / "INBOX";
    std::vector<std::string> held;
    std::vector<TAwaitingDocument> waiting;
};

// The INBOX of `count` documents, the one the holds and the settings point at.
BigInbox& Inbox(int count)
{
    static std::map<int, std::unique_ptr<BigInbox>> inboxes;
    auto& inbox = inboxes[count];
    if (!inbox)
        inbox = std::make_unique<BigInbox>(count);
    platform::SetExecutableDir(inbox->folder.Path());
    WorkingPath = inbox->folder.Path();
    return *inbox;
}

void BM_TickListingInbox(benchmark::State& state)
{
    const BigInbox& big = Inbox(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(StampInbox(big.inbox, big.held, HeldDocumentsPath()));
}
BENCHMARK(BM_TickListingInbox)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_TickSettledStamp(benchmark::State& state)
{
    const BigInbox& big = Inbox(static_cast<int>(state.range(0)));
    // Ticks seconds apart: the stamper trusts INBOX's status after the first few.
    std::chrono::steady_clock::time_point now;
    TInboxStamper stamper([&now] { return now += std::chrono::seconds(1); });
    const TInboxStamp first = stamper.Stamp(big.inbox, big.held, HeldDocumentsPath(), 0);
    for (int i = 0; i < 5; ++i)
        stamper.Stamp(big.inbox, big.held, HeldDocumentsPath(), 0);
    const std::uint64_t listings = stamper.Listings();
    for (auto _ : state) {
        const TInboxStamp stamp = stamper.Stamp(big.inbox, big.held, HeldDocumentsPath(), 0);
        if (!(stamp == first))
            state.SkipWithError("the stamp changed with nothing changed");
        benchmark::DoNotOptimize(stamp);
    }
    if (stamper.Listings() != listings)
        state.SkipWithError("a settled tick listed INBOX");
}
BENCHMARK(BM_TickSettledStamp)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_TickWaitingNames(benchmark::State& state)
{
    const BigInbox& big = Inbox(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (const TAwaitingDocument& document : big.waiting)
            if (!StandsAsListed(big.inbox, document))
                state.SkipWithError("a waiting document's names changed with nothing changed");
}
BENCHMARK(BM_TickWaitingNames)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_TickTreeMarks(benchmark::State& state)
{
    Inbox(static_cast<int>(state.range(0)));
    QTreeWidget tree;
    FillDocumentTreeWidget(&tree, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MarkedHeldNames(&tree));
        benchmark::DoNotOptimize(MarkedAwaitingCount(&tree));
    }
}
BENCHMARK(BM_TickTreeMarks)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::SetExecutableDir({});
    return 0;
}
