// Peak resident memory of the program idle after start-up (offscreen) against a minimal Qt
// Widgets program with a tray icon, each measured as a whole process. Target: at most 1.5 times
// the minimal program. Offscreen there is no system tray, so the program shows its main window
// there; a second minimal program that follows the same rule (its window shown when no tray is
// available) is measured too. Run from the build's bin folder, where the program lies.

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* MinimalTrayOption = "--minimal-tray";
constexpr const char* MinimalSameRuleOption = "--minimal-tray-or-window";
constexpr auto SettleTime = std::chrono::milliseconds(2000);

int RunMinimalTray(int argc, char** argv, bool windowWithoutTray)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget window;
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::blue);
    QMenu menu;
    menu.addAction(QStringLiteral("Koniec"), &app, &QCoreApplication::quit);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setContextMenu(&menu);
    tray.show();
    if (windowWithoutTray && !QSystemTrayIcon::isSystemTrayAvailable()) {
        window.resize(720, 760);
        window.show();
    }
    return QApplication::exec();
}

std::filesystem::path OwnFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// Peak resident set of a process in kB (VmHWM), 0 when unreadable.
long PeakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Starts a program offscreen, lets it settle, reads its peak memory and ends it.
long MeasureProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workingFolder)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (chdir(workingFolder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        std::string path = program.string();
        argv.push_back(path.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0)
        return 0;
    std::this_thread::sleep_for(SettleTime);
    const long peak = PeakResidentKb(pid);
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return peak;
}

// A copy of the program in a scratch installation folder with its own settings and work path.
struct Installation {
    Installation()
    {
        std::random_device random;
        folder = std::filesystem::temp_directory_path() / ("viverada-memory-" + std::to_string(random()));
        std::filesystem::create_directories(folder);
        const auto bin = OwnFolder();
        std::filesystem::copy_file(bin / "viverada", folder / "viverada");
        std::filesystem::copy_file(bin / "viverada-defaults.ini", folder / "viverada-defaults.ini");
        std::ofstream(folder / "peppol.ini") << "[PRG]\nPATH=" << (folder / "work").string()
                                             << "\nFTIMEOUT=5\nSCTIMEOUT=0\n";
    }
    ~Installation()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
};

void BM_IdlePeakMemory(benchmark::State& state)
{
    long program = 0;
    long minimal = 0;
    long minimalSameRule = 0;
    for (auto _ : state) {
        Installation installation;
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        program = MeasureProcess(installation.folder / "viverada", {}, installation.folder);
        minimal = MeasureProcess(self, {MinimalTrayOption}, installation.folder);
        minimalSameRule = MeasureProcess(self, {MinimalSameRuleOption}, installation.folder);
    }
    auto ratio = [](long a, long b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
    state.counters["program_kB"] = static_cast<double>(program);
    state.counters["minimal_kB"] = static_cast<double>(minimal);
    state.counters["ratio"] = ratio(program, minimal);
    state.counters["minimal_same_rule_kB"] = static_cast<double>(minimalSameRule);
    state.counters["ratio_same_rule"] = ratio(program, minimalSameRule);
    if (program == 0 || minimal == 0 || minimalSameRule == 0)
        state.SkipWithError("a process could not be measured");
}
BENCHMARK(BM_IdlePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == MinimalTrayOption)
        return RunMinimalTray(argc, argv, false);
    if (argc > 1 && std::string(argv[1]) == MinimalSameRuleOption)
        return RunMinimalTray(argc, argv, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
