// Peak resident memory of the program idle after start-up (offscreen) against a minimal Qt
// Widgets program with a tray icon, each measured as a whole process. Target: at most 1.5 times
// the minimal program. Offscreen there is no system tray, so the program shows its main window
// there; a second minimal program that follows the same rule (its window shown when no tray is
// available) is measured too. Run from the build's bin folder, where the program lies.
//
// Then the program idle with 50 documents waiting for a decision in INBOX and a scan tick every
// second: its processor time a second, its resident memory, and the threads it starts a second
// (counted by perf where it is there, else -1). Target: no more than the version before (about
// 6 ms a second and 35 MB on a local disk, 15 ms a second on sshfs, one thread a tick). The work
// folder is a local one, or the folder VIVERADA_IDLE_WORK names (a share's, say).

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdio>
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
constexpr auto TickSettleTime = std::chrono::milliseconds(6000);
constexpr auto IdleMeasureTime = std::chrono::seconds(10);
constexpr int kWaiting = 50;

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

// A line of a process's status in kB ("VmHWM": its peak resident set, "VmRSS": now), 0 when unreadable.
long StatusKb(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

long PeakResidentKb(pid_t pid)
{
    return StatusKb(pid, "VmHWM");
}

// User and system time of a process and all its threads, ended ones too, in ms; -1 when unreadable.
double ProcessorMs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return -1;
    // The name in parentheses may hold blanks: fields are counted from its end (utime is the 14th).
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    long user = 0;
    long system = 0;
    if (!(fields >> user >> system))
        return -1;
    return static_cast<double>(user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Threads and processes `pid` starts within `time`, counted by perf; -1 without perf.
double StartedThreads(pid_t pid, std::chrono::seconds time)
{
    const std::string command = "perf stat -x, -e sched:sched_process_fork -p " + std::to_string(pid) + " -- sleep " +
                                std::to_string(time.count()) + " 2>&1 >/dev/null";
    FILE* perf = popen(command.c_str(), "r");
    if (perf == nullptr)
        return -1;
    double started = -1;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, perf) != nullptr) {
        const std::string line = buffer;
        if (line.find("sched_process_fork") != std::string::npos && !line.empty() && std::isdigit(line[0]))
            started = std::strtod(line.c_str(), nullptr);
    }
    return pclose(perf) == 0 ? started : -1;
}

// Starts a program offscreen in `workingFolder`; its process id, or -1.
pid_t StartProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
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
    return pid;
}

void EndProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Starts a program offscreen, lets it settle, reads its peak memory and ends it.
long MeasureProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workingFolder)
{
    const pid_t pid = StartProcess(program, args, workingFolder);
    if (pid < 0)
        return 0;
    std::this_thread::sleep_for(SettleTime);
    const long peak = PeakResidentKb(pid);
    EndProcess(pid);
    return peak;
}

// A copy of the program in a scratch installation folder with its own settings and work path.
struct Installation {
    explicit Installation(const std::filesystem::path& work = {}, int scanSeconds = 5)
    {
        std::random_device random;
        folder = std::filesystem::temp_directory_path() / ("viverada-memory-" + std::to_string(random()));
        std::filesystem::create_directories(folder);
        const auto bin = OwnFolder();
        std::filesystem::copy_file(bin / "viverada", folder / "viverada");
        std::filesystem::copy_file(bin / "viverada-defaults.ini", folder / "viverada-defaults.ini");
        std::ofstream(folder / "peppol.ini") << "[PRG]\nPATH=" << (work.empty() ? folder / "work" : work).string()
                                             << "\nFTIMEOUT=" << scanSeconds << "\nSCTIMEOUT=0\n";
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

void BM_IdleWithWaitingDocuments(benchmark::State& state)
{
    const char* shared = std::getenv("VIVERADA_IDLE_WORK");
    double msPerSecond = 0;
    double threadsPerSecond = -1;
    long resident = 0;
    for (auto _ : state) {
        std::random_device random;
        const std::filesystem::path work = shared != nullptr && *shared != '\0'
                                               ? std::filesystem::path(shared) / ("viverada-idle-" + std::to_string(random()))
                                               : std::filesystem::path();
        Installation installation(work, 1);
        const std::filesystem::path folder = work.empty() ? installation.folder / "work" : work;
        for (const char* name : {"RECEIVE", "SENT", "INBOX", "IMPORT", "ERROR"})
            std::filesystem::create_directories(folder / name);
        for (int i = 0; i < kWaiting; ++i)
            std::ofstream(folder / "INBOX" / ("W-" + std::to_string(i) + ".xml.unclear")) << "<Invoice/>";
        const pid_t pid = StartProcess(installation.folder / "viverada", {}, installation.folder);
        if (pid < 0) {
            state.SkipWithError("the program could not be started");
            break;
        }
        std::this_thread::sleep_for(TickSettleTime);
        const double before = ProcessorMs(pid);
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(IdleMeasureTime);
        const double after = ProcessorMs(pid);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        msPerSecond = before < 0 || after < 0 ? -1 : (after - before) / seconds;
        resident = StatusKb(pid, "VmRSS");
        const double threads = StartedThreads(pid, IdleMeasureTime);
        threadsPerSecond = threads < 0 ? -1 : threads / static_cast<double>(IdleMeasureTime.count());
        EndProcess(pid);
        std::error_code ec;
        if (!work.empty())
            std::filesystem::remove_all(work, ec);
    }
    state.counters["cpu_ms_per_s"] = msPerSecond;
    state.counters["rss_kB"] = static_cast<double>(resident);
    state.counters["threads_started_per_s"] = threadsPerSecond;
    if (msPerSecond < 0 || resident == 0)
        state.SkipWithError("the program could not be measured");
}
BENCHMARK(BM_IdleWithWaitingDocuments)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
