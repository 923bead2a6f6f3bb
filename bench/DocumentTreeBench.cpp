// Filling the document tree for 10,000 documents against listing the same five folders with
// std::filesystem alone. Target: the fill takes at most 5 times the bare listing.

#include "config/Settings.h"
#include "ui/DocumentTree.h"

#include "ScratchFolder.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Ten thousand documents over five folders gives 2,000 files in each folder.
constexpr int DocumentCount = 10000;
const std::array<const char*, 5> Folders = {"RECEIVE", "SENT", "INBOX", "IMPORT", "ERROR"};

// A work folder with the documents spread evenly, archive-like names in mixed order.
class WorkTree {
public:
    WorkTree()
    {
        for (const char* name : Folders)
            std::filesystem::create_directories(folder / name);
        for (int i = 0; i < DocumentCount; ++i) {
            // Multiplying by 7919 and wrapping at 3650 scatters the date prefixes, so names do not
            // sort in creation order: i=1 gives day 619 (240720), i=2 gives 1238, i=5 gives 3095.
            const int day = (i * 7919) % 3650;
            std::string name = std::to_string(240101 + day) + "_3612345" + std::to_string(i % 97) + "_FA" +
                               std::to_string(i) + " (" + std::to_string(i) + ").xml";
            // i % 5 deals the documents round the five folders in turn, so each folder gets every
            // fifth one.
            std::ofstream(folder / Folders[static_cast<std::size_t>(i) % Folders.size()] / name) << "<Invoice/>";
        }
        // The global is set only after every file is written, so both benchmarks read a finished
        // folder through it.
        WorkingPath = folder.Path();
    }
    // Being the only member, the scratch folder is built before the constructor body that fills
    // it.
    ScratchFolder folder;
};

WorkTree& Work()
{
    // A function-local static is built on the first call only, so both benchmarks share one tree
    // of files.
    static WorkTree tree;
    return tree;
}

void BM_ListFoldersWithFilesystem(benchmark::State& state)
{
    // Calling Work() before the loop keeps the one-time file creation out of the timed part.
    Work();
    for (auto _ : state) {
        std::vector<std::string> names;
        for (const char* name : Folders)
            for (const auto& entry : std::filesystem::directory_iterator(WorkingPath / name))
                names.push_back(entry.path().filename().string());
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["documents"] = DocumentCount;
}
BENCHMARK(BM_ListFoldersWithFilesystem)->Unit(benchmark::kMillisecond);

void BM_FillDocumentTree(benchmark::State& state)
{
    Work();
    // One widget serves every iteration, so widget construction is not timed.
    QTreeWidget tree;
    for (auto _ : state) {
        auto roots = FillDocumentTreeWidget(&tree, true);
        benchmark::DoNotOptimize(roots[0]);
    }
    state.counters["documents"] = DocumentCount;
}
BENCHMARK(BM_FillDocumentTree)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Running offscreen needs no display, and a platform the caller has already chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The QApplication must exist before the benchmarks run, because QTreeWidget needs one.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
