/*
 * Defines the program's setting globals and moves them to and from peppol.ini through one table,
 * kSettingKeys, which gives each key its section, value kind, default and the variable it fills.
 * LoadSettings and SaveSettings sort the table by ReadStep or WriteStep and pass each key to
 * ReadKey or WriteKey, which switch on its kind. API password trouble goes into the report's
 * Notice and any exception into its Error. The configuration password read here, together with a
 * flag set while loading, drives CheckConfigPassword, and HashConfigPassword makes the argon2id
 * form it accepts.
 */
#include "config/Settings.h"

#include "config/AccessPointSettings.h"
#include "config/InstallDefaults.h"
#include "config/PasswordProtection.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "platform/Sodium.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

std::filesystem::path IniFilePath;
std::filesystem::path WorkingPath;
std::string ConfigPassword;
std::int32_t ScanTimeout = 0;
std::int32_t ScanServerTimeout = 0;
bool TestMode = false;
bool CreditNoteEnabled = false;
std::int32_t TestUser = 0;
std::int32_t XmlFormat = 0;
std::string ApiServerUrl;
const std::string ProgramVersion = "1.0.0.0";

namespace {

// Set by LoadSettings: an empty ConfigPassword came from a PSWCFG key, not from a missing one.
bool configPasswordEmptyByChoice = false;

// Decides which TSettingKey members a key uses and what ReadKey and WriteKey do with it.
enum class TKeyKind {
    Text,           // a text field, stored as it stands
    ApiPassword,    // protected on write, unprotected on read; an empty result is not written
    Integer,        // decimal; read values pass through Mend
    Flag,           // "1" / "0"
    WorkPath,       // empty or blank reads as the executable's folder
    ConfigPassword, // read only; default from the installation defaults
    TestFlag,       // read has no effect but clearing TestMode; written from TestMode
    Limit,          // optional integer, 1 up to Bound, else NumberDefault; passed to Apply; not written
};

// One ini key: where it lives, its default, where it sits in the load and save order, and the
// variable it fills. The keys and their value forms are peppol.ini's format: do not rename.
struct TSettingKey {
    const char* Section;
    const char* Key;
    TKeyKind Kind;
    int ReadStep;  // 0: not read
    int WriteStep; // 0: not written
    // Only Text keys read this; NumberDefault serves Integer and Limit keys.
    const char* TextDefault = "";
    std::int32_t NumberDefault = 0;
    // The accessors return references to the globals, so the table itself stays constant. Text and
    // ApiPassword keys use Text; Integer uses Number and Mend; Flag uses Flag; Limit uses Apply
    // and Bound. WorkPath, ConfigPassword and TestFlag keys use none of these and reach their
    // globals directly.
    std::string& (*Text)() = nullptr;
    std::int32_t& (*Number)() = nullptr;
    std::int32_t (*Mend)(std::int32_t) = nullptr;
    bool& (*Flag)() = nullptr;
    void (*Apply)(std::int32_t) = nullptr;
    std::int32_t Bound = 0;
};

// Bounds a read value so that its interval in milliseconds fits: for example, -5 becomes 0 and
// 3000000 seconds becomes 2147483.
std::int32_t MendScanTimeout(std::int32_t seconds)
{
    return std::clamp(seconds, 0, MaxScanTimeout);
}

std::int32_t MendScanServerTimeout(std::int32_t minutes)
{
    return std::clamp(minutes, 0, MaxScanServerTimeout);
}

// Any value other than 1 reads as 0; for example, 2 becomes 0.
std::int32_t MendXmlFormat(std::int32_t format)
{
    return format == 1 ? 1 : 0;
}

// An index above 1, for example 5, reads as 0.
std::int32_t MendTestUser(std::int32_t index)
{
    return index > 1 ? 0 : index; // a negative index stays as read
}

using K = TKeyKind;

// Among the keys that have them, the read steps are all distinct and so are the write steps, so
// InOrder fixes the whole order. For example, CITY is read eighth but written thirteenth, and PSW
// is read fifteenth, after EMAIL, but written seventh, after ICO. The limit keys are read last
// (steps 27 to 31) and never written.
const TSettingKey kSettingKeys[] = {
    {"USER", "NAME", K::Text, 1, 1, "", 0, []() -> std::string& { return CurrentSender.Name; }},
    {"USER", "PID", K::Text, 2, 2, "", 0, []() -> std::string& { return CurrentSender.EndpointId; }},
    {"USER", "APIID", K::Text, 3, 3, "", 0, []() -> std::string& { return CurrentSender.ApiUserId; }},
    {"USER", "SCHEMAID", K::Text, 4, 4, "0245", 0, []() -> std::string& { return CurrentSender.EndpointSchemeId; }},
    {"USER", "DIC", K::Text, 5, 5, "", 0, []() -> std::string& { return CurrentSender.TaxNumber; }},
    {"USER", "ICO", K::Text, 6, 6, "", 0, []() -> std::string& { return CurrentSender.CompanyNumber; }},
    {"USER", "PSW", K::ApiPassword, 15, 7, "", 0, []() -> std::string& { return CurrentSender.ApiPassword; }},
    {"USER", "ICDPH", K::Text, 7, 8, "", 0, []() -> std::string& { return CurrentSender.VatNumber; }},
    {"USER", "STREET", K::Text, 9, 9, "", 0, []() -> std::string& { return CurrentSender.Address.StreetName; }},
    {"USER", "PSC", K::Text, 10, 10, "", 0, []() -> std::string& { return CurrentSender.Address.PostalZone; }},
    {"USER", "COUNTRY", K::Text, 11, 11, "SK", 0, []() -> std::string& { return CurrentSender.Address.CountryCode; }},
    {"USER", "BUILDNUM", K::Text, 12, 12, "", 0, []() -> std::string& { return CurrentSender.Address.BuildingNumber; }},
    {"USER", "CITY", K::Text, 8, 13, "", 0, []() -> std::string& { return CurrentSender.Address.CityName; }},
    {"USER", "TEL", K::Text, 13, 14, "", 0, []() -> std::string& { return CurrentSender.Telephone; }},
    {"USER", "EMAIL", K::Text, 14, 15, "", 0, []() -> std::string& { return CurrentSender.Email; }},
    {"BANK", "NAME", K::Text, 16, 16, "", 0, []() -> std::string& { return CurrentSender.Account.AccountName; }},
    {"BANK", "IBAN", K::Text, 17, 17, "", 0, []() -> std::string& { return CurrentSender.Account.Iban; }},
    {"BANK", "SWIFT", K::Text, 18, 18, "", 0, []() -> std::string& { return CurrentSender.Account.Bic; }},
    {"PRG", "TESTUSER", K::Integer, 26, 19, "", 0, nullptr, []() -> std::int32_t& { return TestUser; }, MendTestUser},
    {"PRG", "FTIMEOUT", K::Integer, 19, 20, "", 5, nullptr, []() -> std::int32_t& { return ScanTimeout; },
     MendScanTimeout},
    {"PRG", "SCTIMEOUT", K::Integer, 20, 21, "", 30, nullptr, []() -> std::int32_t& { return ScanServerTimeout; },
     MendScanServerTimeout},
    {"PRG", "PATH", K::WorkPath, 21, 22},
    {"PRG", "TEST", K::TestFlag, 25, 23},
    {"PRG", "CN", K::Flag, 23, 24, "", 0, nullptr, nullptr, nullptr, []() -> bool& { return CreditNoteEnabled; }},
    {"PRG", "XMLFORM", K::Integer, 22, 25, "", 0, nullptr, []() -> std::int32_t& { return XmlFormat; }, MendXmlFormat},
    {"PRG", "PSWCFG", K::ConfigPassword, 24, 0},
    {.Section = "PRG", .Key = "MAXDOCSIZE", .Kind = K::Limit, .ReadStep = 27, .WriteStep = 0,
     .NumberDefault = static_cast<std::int32_t>(DefaultMaxDocumentBytes),
     .Apply = [](std::int32_t bytes) { MaxDocumentBytes = static_cast<std::uintmax_t>(bytes); },
     .Bound = MaxLimitBytes},
    {.Section = "PRG", .Key = "MAXANSWERSIZE", .Kind = K::Limit, .ReadStep = 28, .WriteStep = 0,
     .NumberDefault = static_cast<std::int32_t>(DefaultApiMaxResponseBytes),
     .Apply = [](std::int32_t bytes) { ApiMaxResponseBytes = static_cast<std::size_t>(bytes); },
     .Bound = MaxLimitBytes},
    {.Section = "PRG", .Key = "CONNECTTIMEOUT", .Kind = K::Limit, .ReadStep = 29, .WriteStep = 0,
     .NumberDefault = DefaultApiConnectTimeoutMs / 1000,
     .Apply = [](std::int32_t seconds) { ApiConnectTimeoutMs = seconds * 1000; }, .Bound = MaxConnectTimeoutSeconds},
    {.Section = "PRG", .Key = "READTIMEOUT", .Kind = K::Limit, .ReadStep = 30, .WriteStep = 0,
     .NumberDefault = DefaultApiReadTimeoutMs / 1000,
     .Apply = [](std::int32_t seconds) { ApiReadTimeoutMs = seconds * 1000; }, .Bound = MaxReadTimeoutSeconds},
    {.Section = "PRG", .Key = "TIMEOUT", .Kind = K::Limit, .ReadStep = 31, .WriteStep = 0,
     .NumberDefault = DefaultApiTotalTimeoutMs / 1000,
     .Apply = [](std::int32_t seconds) { ApiTotalTimeoutMs = seconds * 1000; }, .Bound = MaxTotalTimeoutSeconds},
};

// Collects the keys whose chosen step member is nonzero and sorts them by it; the member pointer
// lets this one function serve both ReadStep and WriteStep.
std::vector<const TSettingKey*> InOrder(int TSettingKey::*step)
{
    std::vector<const TSettingKey*> keys;
    for (const auto& key : kSettingKeys)
        if (key.*step != 0)
            keys.push_back(&key);
    std::sort(keys.begin(), keys.end(), [step](const TSettingKey* a, const TSettingKey* b) { return a->*step < b->*step; });
    return keys;
}

void ReadKey(const platform::IniFile& ini, const TSettingKey& key, platform::TUserNotice* notice)
{
    switch (key.Kind) {
    case K::Text:
        key.Text() = ini.ReadString(key.Section, key.Key, key.TextDefault);
        break;
    case K::ApiPassword:
        // A missing PSW reads as "", which DecryptPassword returns as no password without a
        // notice.
        key.Text() = DecryptPassword(ini.ReadString(key.Section, key.Key, ""), notice);
        break;
    case K::Integer:
        key.Number() = key.Mend(ini.ReadInteger(key.Section, key.Key, key.NumberDefault));
        break;
    case K::Flag:
        key.Flag() = ini.ReadBool(key.Section, key.Key, false);
        break;
    case K::WorkPath: {
        // An empty work path would put the work folders at the filesystem root.
        const std::string path = ini.ReadString(key.Section, key.Key, "");
        WorkingPath = path.empty() ? platform::ExecutableDir() : std::filesystem::path(path);
        break;
    }
    case K::ConfigPassword:
        // A PSWCFG key that is present, even if empty, marks an empty password as chosen; without
        // the key, the installation's PSWCFG decides both the value and the flag.
        if (const auto value = ini.Find(key.Section, key.Key)) {
            ConfigPassword = *value;
            configPasswordEmptyByChoice = true;
        } else {
            ConfigPassword = InstallDefaults().ConfigPassword;
            configPasswordEmptyByChoice = InstallDefaults().ConfigPasswordSet;
        }
        break;
    case K::TestFlag:
        // The file's TEST value is never read, so every load turns test mode off.
        TestMode = false;
        break;
    case K::Limit: {
        // For example, CONNECTTIMEOUT=2000 reads as the bound 600 and sets ApiConnectTimeoutMs to
        // 600000; 0 or a negative value gives the default.
        const std::int32_t value = ini.ReadInteger(key.Section, key.Key, key.NumberDefault);
        key.Apply(value <= 0 ? key.NumberDefault : std::min(value, key.Bound));
        break;
    }
    }
}

void WriteKey(platform::IniFile& ini, const TSettingKey& key, platform::TUserNotice* notice)
{
    switch (key.Kind) {
    case K::Text:
        ini.WriteString(key.Section, key.Key, key.Text());
        break;
    case K::ApiPassword:
        // Empty (no password, or protection failed): the file keeps the password it has.
        if (const std::string stored = EncryptPassword(key.Text(), notice); !stored.empty())
            ini.WriteString(key.Section, key.Key, stored);
        break;
    case K::Integer:
        ini.WriteInteger(key.Section, key.Key, key.Number());
        break;
    case K::Flag:
        ini.WriteBool(key.Section, key.Key, key.Flag());
        break;
    case K::WorkPath:
        // A PATH that was read as empty has been replaced by the executable's folder, so a later
        // save writes that folder explicitly.
        ini.WriteString(key.Section, key.Key, WorkingPath.string());
        break;
    case K::ConfigPassword:
        break;
    case K::TestFlag:
        ini.WriteBool(key.Section, key.Key, TestMode);
        break;
    case K::Limit: // hand-set only: a save leaves the file's limit lines as they are
        break;
    }
}

std::int32_t IntervalMs(std::int32_t count, std::int64_t unitMs)
{
    // Multiplies in 64 bits so the product cannot overflow, then caps it: 3000000 seconds gives
    // 3000000000, which is capped to 2147483647.
    if (count <= 0)
        return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(count * unitMs, INT32_MAX));
}

} // namespace

bool LoadSettings(const std::filesystem::path& path, TSettingsReport* report)
{
    TSettingsReport local;
    // With no report given, a local one collects the notice and error, so the code below needs no
    // null checks.
    TSettingsReport& out = report ? *report : local;
    // Reset so that an earlier call's notice or error never shows through.
    out = {};
    try {
        const platform::IniFile ini(path);
        for (const TSettingKey* key : InOrder(&TSettingKey::ReadStep))
            ReadKey(ini, *key, &out.Notice);
        return true;
    } catch (const std::exception& error) {
        out.Error = error.what();
        return false;
    }
}

bool SaveSettings(const std::filesystem::path& path, TSettingsReport* report)
{
    TSettingsReport local;
    TSettingsReport& out = report ? *report : local;
    out = {};
    try {
        platform::IniFile ini(path);
        for (const TSettingKey* key : InOrder(&TSettingKey::WriteStep))
            WriteKey(ini, *key, &out.Notice);
        // Runs once, after every key has been written; an exception from any WriteKey skips it.
        ini.UpdateFile();
        return true;
    } catch (const std::exception& error) {
        out.Error = error.what();
        return false;
    }
}

std::int32_t ScanTimerIntervalMs(std::int32_t seconds)
{
    return IntervalMs(seconds, 1000);
}

std::int32_t ExchangeTimerIntervalMs(std::int32_t minutes)
{
    return IntervalMs(minutes, 60000);
}

bool CheckConfigPassword(const std::string& typed)
{
    // configPasswordEmptyByChoice, set by ReadKey, tells a PSWCFG left empty on purpose apart from
    // one missing everywhere, and a missing one keeps the window shut.
    if (ConfigPassword.empty())
        return typed.empty() && configPasswordEmptyByChoice;
    try {
        // If libsodium cannot be made ready, the throw lands in the catch and the window stays
        // shut.
        platform::RequireSodium();
        // A stored value that begins with the argon2id prefix is checked as a hash; any other text
        // counts as the clear password.
        if (ConfigPassword.starts_with("$argon2id$"))
            return crypto_pwhash_str_verify(ConfigPassword.c_str(), typed.data(), typed.size()) == 0;
        // Digests of equal length, compared in constant time, tell nothing about where texts differ.
        unsigned char expected[crypto_generichash_BYTES];
        unsigned char given[crypto_generichash_BYTES];
        crypto_generichash(expected, sizeof expected, reinterpret_cast<const unsigned char*>(ConfigPassword.data()),
                           ConfigPassword.size(), nullptr, 0);
        crypto_generichash(given, sizeof given, reinterpret_cast<const unsigned char*>(typed.data()), typed.size(),
                           nullptr, 0);
        return sodium_memcmp(expected, given, sizeof expected) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::string HashConfigPassword(const std::string& clear)
{
    platform::RequireSodium();
    // crypto_pwhash_str writes a NUL-terminated string into this buffer, so the return builds the
    // text up to the terminator.
    char hash[crypto_pwhash_STRBYTES];
    // Uses libsodium's interactive limits, which crypto_pwhash_str_verify in CheckConfigPassword
    // reads back from the stored hash.
    if (crypto_pwhash_str(hash, clear.data(), clear.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw platform::Exception("Heslo nie je možné zahašovať: nedostatok pamäte.");
    return hash;
}
