/*
 * Measures reading peppol.ini three ways on a scratch folder holding a typical file: parsing it as
 * a bare INI file and looking up one key, loading it into the program's settings, and saving the
 * settings back. BenchFolder points the data protection key file and the executable folder at the
 * scratch folder, then writes the INI. Each benchmark builds its own BenchFolder, so no run sees
 * another's files.
 */
#include "config/PasswordProtection.h"
#include "config/Settings.h"
#include "platform/DataProtection.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"

#include "ScratchFolder.h"

#include <benchmark/benchmark.h>

namespace {

// A peppol.ini as the program writes it, with a few hand-added lines.
std::string TypicalIni()
{
    // The leading comment line, the non-ASCII values and the empty lines between sections make the
    // file resemble one edited by hand, not only one the program wrote.
    return "; spravované ručne\n"
           "[USER]\nNAME=Stavebniny Ľubovňa, s.r.o.\nPID=0245:2020123456\nAPIID=api-user\nSCHEMAID=0245\n"
           "DIC=2020123456\nICO=12345678\nPSW=" +
           EncryptPassword("Tajné heslo") +
           "\nICDPH=SK2020123456\nSTREET=Hlavná\nPSC=927 01\nCOUNTRY=SK\nBUILDNUM=12\nCITY=Šaľa\n"
           "TEL=+421 900 000 000\nEMAIL=fakturacia@example.sk\n\n"
           "[BANK]\nNAME=Tatra banka\nIBAN=SK31 1200 0000 1987 4263 7541\nSWIFT=TATRSKBX\n\n"
           "[PRG]\nTESTUSER=0\nFTIMEOUT=5\nSCTIMEOUT=30\nPATH=/srv/peppol\nTEST=0\nCN=1\nXMLFORM=0\n\n"
           "[WINDOW]\nWIDTH=720\nHEIGHT=760\nPOS_X=10\nPOS_Y=10\n";
}

// The folder member is built before the constructor body runs and destroyed after the destructor
// body, so the paths set here refer to an existing folder for the whole run.
struct BenchFolder {
    BenchFolder()
    {
        // Set before TypicalIni runs EncryptPassword, so the encryption happens with the scratch
        // folder's key file in place.
        platform::SetDataProtectionKeyFile(folder / "protection.key");
        platform::SetExecutableDir(folder.Path());
        WriteBytes(folder / "peppol.ini", TypicalIni());
    }
    ~BenchFolder()
    {
        // Cleared so that no later code keeps pointing at the scratch folder once it is removed.
        platform::SetDataProtectionKeyFile({});
        platform::SetExecutableDir({});
    }
    ScratchFolder folder;
};

void BM_IniFileRead(benchmark::State& state)
{
    BenchFolder bench;
    for (auto _ : state) {
        // The file is opened and parsed again in every iteration, so each measurement covers the
        // read and the parse, not just the lookup.
        const platform::IniFile ini(bench.folder / "peppol.ini");
        benchmark::DoNotOptimize(ini.Find("PRG", "XMLFORM"));
    }
}
BENCHMARK(BM_IniFileRead);

void BM_LoadSettings(benchmark::State& state)
{
    BenchFolder bench;
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadSettings(bench.folder / "peppol.ini"));
}
BENCHMARK(BM_LoadSettings);

// Includes protecting the password and the flushes to disk that make the write atomic.
void BM_SaveSettings(benchmark::State& state)
{
    BenchFolder bench;
    // Loaded once outside the timed loop, so each timed save writes settings that came from this
    // file.
    LoadSettings(bench.folder / "peppol.ini");
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveSettings(bench.folder / "peppol.ini"));
}
BENCHMARK(BM_SaveSettings);

} // namespace

BENCHMARK_MAIN();
