// Where INBOX cannot be changed held documents pile up, and an invoice with an embedded PDF weighs
// megabytes: 60 held documents of 5 MiB. What the window's look at them costs (listing the
// documents that wait for a decision, as every tree fill, refresh and count does) against reading
// and hashing each, which a look did before. Target: the look costs under 1% of the reading.
//
// And the first batch after a share was mounted again, or its files copied back: thousands of
// small held documents, each found under a new inode number. What the batch's looks at the holds
// cost (its look before the turns, each turn's, the notes written at its end), the documents'
// reading included. Target: about a second at 50 000, where writing the holds once per document
// took more than a quarter of an hour, and a look that walked every hold for each file 45 s.

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/HeldDocuments.h"
#include "platform/Digest.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSnapshot.h"

#include "ScratchFolder.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kHeld = 60;
constexpr std::size_t kBytes = 5 * 1024 * 1024;

// INBOX with the held documents, and the holds beside a pretend executable.
class HeldInbox {
public:
    HeldInbox()
    {
        std::filesystem::create_directories(inbox);
        platform::SetExecutableDir(folder.Path());
        std::vector<THeldDocument> holds;
        for (int i = 0; i < kHeld; ++i) {
            const std::string name = "FA-" + std::to_string(i) + ".xml";
            std::string bytes = "<Invoice>" + std::to_string(i);
            bytes.resize(kBytes, 'x');
            WriteBytes(inbox / name, bytes);
            const platform::TFileSnapshot read = platform::ReadFileSnapshot(inbox / name, kBytes);
            holds.push_back({name, platform::Sha256Hex(bytes), THoldReason::Accepted, {}, InboxKey(inbox),
                             THoldStamp{read.Bytes.size(), read.Inode, read.ModifiedNs}, {}});
        }
        WriteHeldDocuments(HeldDocumentsPath(), holds);
    }
    ~HeldInbox() { platform::SetExecutableDir({}); }

    ScratchFolder folder{"viverada-bench-held"};
    std::filesystem::path inbox = folder.Path() / "INBOX";
};

HeldInbox& Inbox()
{
    static HeldInbox held;
    return held;
}

void BM_LookAtHeldDocuments(benchmark::State& state)
{
    Inbox();
    const THeldDocuments holds;
    for (auto _ : state) {
        const auto awaiting = ListAwaitingDecision(Inbox().inbox, &holds);
        if (awaiting.size() != kHeld)
            state.SkipWithError("not every held document was listed");
        benchmark::DoNotOptimize(awaiting.data());
    }
}
BENCHMARK(BM_LookAtHeldDocuments)->Unit(benchmark::kMillisecond);

void BM_ReadAndHashHeldDocuments(benchmark::State& state)
{
    Inbox();
    for (auto _ : state) {
        for (int i = 0; i < kHeld; ++i) {
            const auto read = platform::ReadFileSnapshot(Inbox().inbox / ("FA-" + std::to_string(i) + ".xml"), kBytes);
            benchmark::DoNotOptimize(platform::Sha256Hex(read.Bytes));
        }
    }
}
BENCHMARK(BM_ReadAndHashHeldDocuments)->Unit(benchmark::kMillisecond);

// INBOX with `count` small held documents, the holds stamped with other inode numbers than the
// files': files copied back.
class CopiedBackInbox {
public:
    explicit CopiedBackInbox(int count)
    {
        std::filesystem::create_directories(inbox);
        for (int i = 0; i < count; ++i) {
            const std::string name = "FA-" + std::to_string(i) + ".xml";
            const std::string bytes = "<Invoice><ID>FA-" + std::to_string(i) + "</ID>" + std::string(2000, ' ') + "</Invoice>";
            WriteBytes(inbox / name, bytes);
            const platform::TFileSnapshot read = platform::ReadFileSnapshot(inbox / name, kBytes);
            holds.push_back({name, platform::Sha256Hex(bytes), THoldReason::Accepted, {}, InboxKey(inbox),
                             THoldStamp{read.Bytes.size(), read.Inode + 100000000, read.ModifiedNs}, {}});
            files.push_back(inbox / name);
        }
    }

    ScratchFolder folder{"viverada-bench-copied"};
    std::filesystem::path inbox = folder.Path() / "INBOX";
    std::vector<THeldDocument> holds; // as before the files were copied back
    std::vector<std::filesystem::path> files;
};

void BM_BatchOverHeldDocumentsCopiedBack(benchmark::State& state)
{
    static std::map<int, std::unique_ptr<CopiedBackInbox>> inboxes;
    const int count = static_cast<int>(state.range(0));
    auto& copied = inboxes[count];
    if (!copied)
        copied = std::make_unique<CopiedBackInbox>(count);
    platform::SetExecutableDir(copied->folder.Path());
    for (auto _ : state) {
        state.PauseTiming();
        WriteHeldDocuments(HeldDocumentsPath(), copied->holds);
        state.ResumeTiming();
        THeldDocuments holds;
        holds.Prune(copied->inbox);
        for (const std::filesystem::path& file : copied->files)
            if (!holds.IsHeld(file, platform::ReadFileSnapshot(file, kBytes)))
                state.SkipWithError("a held document was not held");
        holds.Flush();
    }
    platform::SetExecutableDir({});
}
BENCHMARK(BM_BatchOverHeldDocumentsCopiedBack)->Arg(2000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
