/*
 * Tests the settings file. LoadSettings reads an ini file into program-wide globals such as
 * CurrentSender, the timers, the size and time limits and ConfigPassword; SaveSettings writes them
 * back; ResetSettings restores the defaults. The fixture gives each test its own folder and ini
 * path, and most tests write text to the file, load it, then inspect the globals or the saved
 * text. Saving replaces only its own keys, keeps every other line, stores the API password
 * protected by EncryptPassword and never writes the configuration password. Failures return false
 * with TSettingsReport::Error, while a damaged password only empties that field and adds a notice.
 */
#include "config/AccessPointSettings.h"
#include "config/PasswordProtection.h"
#include "config/Settings.h"
#include "platform/DataProtection.h"
#include "platform/IniFile.h"
#include "xml/UblReader.h"

#include "SettingsFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Fixture with two helpers: one sets every saved field, and one reads the saved file back as raw
// text.
class Settings : public SettingsFixture {
protected:
    // Every setting the file holds, each at a value that is not its default.
    static void FillEverySetting()
    {
        CurrentSender.Name = "Stavebniny Ľubovňa, s.r.o.";
        CurrentSender.EndpointId = "0245:2020123456";
        CurrentSender.ApiUserId = "api-user";
        CurrentSender.EndpointSchemeId = "9950";
        CurrentSender.TaxNumber = "2020123456";
        CurrentSender.CompanyNumber = "12345678";
        CurrentSender.VatNumber = "SK2020123456";
        CurrentSender.Address.CityName = "Šaľa";
        CurrentSender.Address.StreetName = "Hlavná";
        CurrentSender.Address.PostalZone = "927 01";
        CurrentSender.Address.CountryCode = "CZ";
        CurrentSender.Address.BuildingNumber = "12/A";
        CurrentSender.Telephone = "+421 900 000 000";
        CurrentSender.Email = "fakturacia@example.sk";
        CurrentSender.ApiPassword = "Tajné heslo = 42";
        CurrentSender.Account.AccountName = "Tatra banka";
        CurrentSender.Account.Iban = "SK31 1200 0000 1987 4263 7541";
        CurrentSender.Account.Bic = "TATRSKBX";
        ScanTimeout = 7;
        ScanServerTimeout = 45;
        WorkingPath = "/srv/peppol work";
        XmlFormat = 1;
        CreditNoteEnabled = true;
        TestUser = 1;
    }

    // Returns raw bytes, so tests can compare exact layout and key order.
    std::string IniText() const { return ReadBytes(Ini()); }
};

} // namespace

TEST_F(Settings, MissingFileGivesEveryDefaultAndCreatesNothing)
{
    TSettingsReport report;
    // A missing file is not an error: loading returns true with no error and no notice.
    EXPECT_TRUE(LoadSettings(Ini(), &report));
    EXPECT_EQ(report.Error, "");
    EXPECT_EQ(report.Notice.Text, "");
    // WorkingPath falls back to the program folder when no path is named.
    EXPECT_EQ(WorkingPath, ProgramFolder());
    EXPECT_EQ(ScanTimeout, 5);
    EXPECT_EQ(ScanServerTimeout, 30);
    EXPECT_EQ(XmlFormat, 0);
    EXPECT_FALSE(CreditNoteEnabled);
    EXPECT_EQ(TestUser, 0);
    // With no PSWCFG key, the configuration password comes from the install defaults.
    EXPECT_EQ(ConfigPassword, "rootKestrel");
    EXPECT_EQ(CurrentSender.EndpointSchemeId, "0245");
    EXPECT_EQ(CurrentSender.Address.CountryCode, "SK");
    EXPECT_EQ(CurrentSender.Name, "");
    EXPECT_EQ(CurrentSender.ApiPassword, "");
    // Loading never creates the file.
    EXPECT_FALSE(std::filesystem::exists(Ini()));
}

TEST_F(Settings, EveryKeyRoundTrips)
{
    FillEverySetting();
    const TParty saved = CurrentSender;
    ASSERT_TRUE(SaveSettings(Ini()));
    // Resetting between save and load ensures every compared value really comes from the file.
    ResetSettings();
    ASSERT_TRUE(LoadSettings(Ini()));

    EXPECT_EQ(CurrentSender.Name, saved.Name);
    EXPECT_EQ(CurrentSender.EndpointId, saved.EndpointId);
    EXPECT_EQ(CurrentSender.ApiUserId, saved.ApiUserId);
    EXPECT_EQ(CurrentSender.EndpointSchemeId, saved.EndpointSchemeId);
    EXPECT_EQ(CurrentSender.TaxNumber, saved.TaxNumber);
    EXPECT_EQ(CurrentSender.CompanyNumber, saved.CompanyNumber);
    EXPECT_EQ(CurrentSender.VatNumber, saved.VatNumber);
    EXPECT_EQ(CurrentSender.Address.CityName, saved.Address.CityName);
    EXPECT_EQ(CurrentSender.Address.StreetName, saved.Address.StreetName);
    EXPECT_EQ(CurrentSender.Address.PostalZone, saved.Address.PostalZone);
    EXPECT_EQ(CurrentSender.Address.CountryCode, saved.Address.CountryCode);
    EXPECT_EQ(CurrentSender.Address.BuildingNumber, saved.Address.BuildingNumber);
    EXPECT_EQ(CurrentSender.Telephone, saved.Telephone);
    EXPECT_EQ(CurrentSender.Email, saved.Email);
    EXPECT_EQ(CurrentSender.ApiPassword, saved.ApiPassword);
    EXPECT_EQ(CurrentSender.Account.AccountName, saved.Account.AccountName);
    EXPECT_EQ(CurrentSender.Account.Iban, saved.Account.Iban);
    EXPECT_EQ(CurrentSender.Account.Bic, saved.Account.Bic);
    EXPECT_EQ(ScanTimeout, 7);
    EXPECT_EQ(ScanServerTimeout, 45);
    EXPECT_EQ(WorkingPath, "/srv/peppol work");
    EXPECT_EQ(XmlFormat, 1);
    EXPECT_TRUE(CreditNoteEnabled);
    EXPECT_EQ(TestUser, 1);
    // TEST is written but not read back, so TestMode stays false after loading.
    EXPECT_FALSE(TestMode);
}

TEST_F(Settings, NewFileHoldsTheKeysInSaveOrderAndNoClearPassword)
{
    FillEverySetting();
    ASSERT_TRUE(SaveSettings(Ini()));
    std::string text = IniText();
    // The protected password differs at every save; check its form, then compare the rest.
    const auto start = text.find("PSW=") + 4;
    const auto end = text.find('\n', start);
    const std::string stored = text.substr(start, end - start);
    // The clear password must not appear anywhere in the stored value.
    EXPECT_EQ(stored.find("Tajné"), std::string::npos);
    EXPECT_EQ(DecryptPassword(stored), "Tajné heslo = 42");
    text.replace(start, end - start, "<protected>");
    // The expected text fixes the section order USER, BANK, PRG, a blank line between sections,
    // and the key order within each. No PSWCFG line appears.
    EXPECT_EQ(text, "[USER]\n"
                    "NAME=Stavebniny Ľubovňa, s.r.o.\n"
                    "PID=0245:2020123456\n"
                    "APIID=api-user\n"
                    "SCHEMAID=9950\n"
                    "DIC=2020123456\n"
                    "ICO=12345678\n"
                    "PSW=<protected>\n"
                    "ICDPH=SK2020123456\n"
                    "STREET=Hlavná\n"
                    "PSC=927 01\n"
                    "COUNTRY=CZ\n"
                    "BUILDNUM=12/A\n"
                    "CITY=Šaľa\n"
                    "TEL=+421 900 000 000\n"
                    "EMAIL=fakturacia@example.sk\n"
                    "\n"
                    "[BANK]\n"
                    "NAME=Tatra banka\n"
                    "IBAN=SK31 1200 0000 1987 4263 7541\n"
                    "SWIFT=TATRSKBX\n"
                    "\n"
                    "[PRG]\n"
                    "TESTUSER=1\n"
                    "FTIMEOUT=7\n"
                    "SCTIMEOUT=45\n"
                    "PATH=/srv/peppol work\n"
                    "TEST=0\n"
                    "CN=1\n"
                    "XMLFORM=1\n");
}

TEST_F(Settings, ReadsTheValueFormsOfAHandWrittenFile)
{
    // Each case holds a label, the file text, and a check that runs after loading.
    struct Case {
        const char* name;
        const char* lines;
        std::function<void()> check;
    };
    // Numbers may carry a C-style prefix, so 0x0A reads as 10. Letters or an empty value keep the
    // default, negative timers become 0 (off), and too-large timers are clamped. XMLFORM is 1 only
    // when it reads exactly 1. Keys that are present but empty stay empty. A blank PATH falls back
    // to the program folder. A byte outside UTF-8 with CRLF line ends is read through the Windows
    // code page.
    const Case cases[] = {
        {"timer of letters", "[PRG]\nFTIMEOUT=abc\n", [] { EXPECT_EQ(ScanTimeout, 5); }},
        {"timer in hexadecimal", "[PRG]\nFTIMEOUT=0x0A\n", [] { EXPECT_EQ(ScanTimeout, 10); }},
        {"empty timer", "[PRG]\nFTIMEOUT=\nSCTIMEOUT=\n",
         [] {
             EXPECT_EQ(ScanTimeout, 5);
             EXPECT_EQ(ScanServerTimeout, 30);
         }},
        {"timer switched off", "[PRG]\nSCTIMEOUT=0\n", [] { EXPECT_EQ(ScanServerTimeout, 0); }},
        {"negative timers are off", "[PRG]\nFTIMEOUT=-5\nSCTIMEOUT=-1\n",
         [] {
             EXPECT_EQ(ScanTimeout, 0);
             EXPECT_EQ(ScanServerTimeout, 0);
         }},
        {"timers too long for milliseconds", "[PRG]\nFTIMEOUT=2147484\nSCTIMEOUT=35792\n",
         [] {
             // 2147484 and 35792 are one above MaxScanTimeout and MaxScanServerTimeout, as the
             // millisecond table below shows, so both are clamped to the maximum.
             EXPECT_EQ(ScanTimeout, MaxScanTimeout);
             EXPECT_EQ(ScanServerTimeout, MaxScanServerTimeout);
         }},
        {"TESTUSER above 1", "[PRG]\nTESTUSER=7\n", [] { EXPECT_EQ(TestUser, 0); }},
        {"TESTUSER negative", "[PRG]\nTESTUSER=-1\n", [] { EXPECT_EQ(TestUser, -1); }},
        {"XMLFORM 1", "[PRG]\nXMLFORM=1\n", [] { EXPECT_EQ(XmlFormat, 1); }},
        {"XMLFORM other", "[PRG]\nXMLFORM=2\n", [] { EXPECT_EQ(XmlFormat, 0); }},
        {"XMLFORM negative", "[PRG]\nXMLFORM=-1\n", [] { EXPECT_EQ(XmlFormat, 0); }},
        {"CN 2", "[PRG]\nCN=2\n", [] { EXPECT_TRUE(CreditNoteEnabled); }},
        {"CN not a number", "[PRG]\nCN=yes\n", [] { EXPECT_FALSE(CreditNoteEnabled); }},
        {"TEST has no effect", "[PRG]\nTEST=1\n", [] { EXPECT_FALSE(TestMode); }},
        {"empty SCHEMAID stays empty", "[USER]\nSCHEMAID=\n", [] { EXPECT_EQ(CurrentSender.EndpointSchemeId, ""); }},
        {"empty COUNTRY stays empty", "[USER]\nCOUNTRY=\n", [] { EXPECT_EQ(CurrentSender.Address.CountryCode, ""); }},
        {"empty PATH", "[PRG]\nPATH=\n", [this] { EXPECT_EQ(WorkingPath, ProgramFolder()); }},
        {"blank PATH", "[PRG]\nPATH=   \n", [this] { EXPECT_EQ(WorkingPath, ProgramFolder()); }},
        {"quoted PATH", "[PRG]\nPATH=\"/srv/a b\"\n", [] { EXPECT_EQ(WorkingPath, "/srv/a b"); }},
        {"empty PSWCFG", "[PRG]\nPSWCFG=\n", [] { EXPECT_EQ(ConfigPassword, ""); }},
        {"own PSWCFG", "[PRG]\nPSWCFG=Iné heslo\n", [] { EXPECT_EQ(ConfigPassword, "Iné heslo"); }},
        {"lower-case names", "[user]\nname=Firma\npid=0245:1\n[prg]\nftimeout=9\n",
         [] {
             // Section and key names match whatever their case.
             EXPECT_EQ(CurrentSender.Name, "Firma");
             EXPECT_EQ(CurrentSender.EndpointId, "0245:1");
             EXPECT_EQ(ScanTimeout, 9);
         }},
        {"Windows line breaks and code page", "[USER]\r\nCITY=Ko\x9Aice\r\n",
         [] { EXPECT_EQ(CurrentSender.Address.CityName, "Košice"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting before each case stops values left from the previous case from passing its
        // check.
        ResetSettings();
        WriteBytes(Ini(), c.lines);
        EXPECT_TRUE(LoadSettings(Ini()));
        c.check();
    }
}

TEST_F(Settings, ReadsTheSizeAndTimeLimits)
{
    struct Limits {
        std::uintmax_t documentBytes;
        std::size_t answerBytes;
        std::int32_t connectMs, readMs, totalMs;
    };
    const Limits defaults{DefaultMaxDocumentBytes, DefaultApiMaxResponseBytes, DefaultApiConnectTimeoutMs,
                          DefaultApiReadTimeoutMs, DefaultApiTotalTimeoutMs};
    // The bounds are 1073741824 bytes for both sizes, and 600, 600 and 3600 seconds for the
    // timeouts, kept in milliseconds.
    const Limits bounds{MaxLimitBytes, MaxLimitBytes, MaxConnectTimeoutSeconds * 1000, MaxReadTimeoutSeconds * 1000,
                        MaxTotalTimeoutSeconds * 1000};
    // Builds a PRG section that gives the same value to all five limit keys.
    auto all = [](const char* value) {
        const std::string v(value);
        return "[PRG]\nMAXDOCSIZE=" + v + "\nMAXANSWERSIZE=" + v + "\nCONNECTTIMEOUT=" + v + "\nREADTIMEOUT=" + v +
               "\nTIMEOUT=" + v + "\n";
    };
    struct Case {
        const char* name;
        std::string lines;
        Limits expected;
    };
    // A limit must be a positive whole number, decimal or hex. Zero, negatives, fractions, units,
    // empty text and numbers past 32 bits all fall back to the default. A value above the bound
    // but still within an int is clamped, so 2147483647 gives the bound while 99999999999 gives
    // the default.
    const Case cases[] = {
        {"missing", "[PRG]\nFTIMEOUT=9\n", defaults},
        {"valid",
         "[prg]\nMAXDOCSIZE=1048576\nMAXANSWERSIZE=0x200000\nCONNECTTIMEOUT=5\nREADTIMEOUT=7\ntimeout=60\n",
         {1048576, 2097152, 5000, 7000, 60000}},
        {"one", all("1"), {1, 1, 1000, 1000, 1000}},
        {"at the bounds", "[PRG]\nMAXDOCSIZE=1073741824\nMAXANSWERSIZE=1073741824\nCONNECTTIMEOUT=600\n"
                          "READTIMEOUT=600\nTIMEOUT=3600\n",
         bounds},
        {"empty", all(""), defaults},
        {"letters", all("abc"), defaults},
        {"number with a unit", all("30s"), defaults},
        {"fraction", all("1.5"), defaults},
        {"zero", all("0"), defaults},
        {"negative", all("-5"), defaults},
        {"just above the bounds", "[PRG]\nMAXDOCSIZE=1073741825\nMAXANSWERSIZE=1073741825\nCONNECTTIMEOUT=601\n"
                                  "READTIMEOUT=601\nTIMEOUT=3601\n",
         bounds},
        {"largest integer", all("2147483647"), bounds},
        {"beyond an integer", all("99999999999"), defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSettings();
        // Odd values first, so a key left unread shows.
        MaxDocumentBytes = ApiMaxResponseBytes = 3;
        ApiConnectTimeoutMs = ApiReadTimeoutMs = ApiTotalTimeoutMs = 3;
        WriteBytes(Ini(), c.lines);
        EXPECT_TRUE(LoadSettings(Ini()));
        EXPECT_EQ(MaxDocumentBytes, c.expected.documentBytes);
        EXPECT_EQ(ApiMaxResponseBytes, c.expected.answerBytes);
        EXPECT_EQ(ApiConnectTimeoutMs, c.expected.connectMs);
        EXPECT_EQ(ApiReadTimeoutMs, c.expected.readMs);
        EXPECT_EQ(ApiTotalTimeoutMs, c.expected.totalMs);
    }
}

TEST_F(Settings, SavingLeavesTheLimitLinesAsWritten)
{
    // Odd limit values, including unreadable ones, must keep their spelling through a load and a
    // save.
    const std::string limits =
        "MAXDOCSIZE=abc\nMAXANSWERSIZE=0x200000\nCONNECTTIMEOUT=0\nREADTIMEOUT=9999\nTIMEOUT=60\n";
    WriteBytes(Ini(), "[PRG]\n" + limits);
    ASSERT_TRUE(LoadSettings(Ini()));
    ASSERT_TRUE(SaveSettings(Ini()));
    // rfind at position 0 checks that the file starts with these lines, so any saved PRG keys come
    // after them.
    EXPECT_EQ(IniText().rfind("[PRG]\n" + limits, 0), 0u) << IniText();
}

TEST_F(Settings, LoadingAssignsOnlyTheKeysOfTheFile)
{
    // PostBox and PaymentId have no key in the file and must keep their values. TestMode, by
    // contrast, is cleared by loading even though the file has no TEST key.
    CurrentSender.PostBox = "P.O. Box 5";
    CurrentSender.Account.PaymentId = "2024001";
    TestMode = true;
    WriteBytes(Ini(), "[USER]\nNAME=Firma\n");
    ASSERT_TRUE(LoadSettings(Ini()));
    EXPECT_EQ(CurrentSender.PostBox, "P.O. Box 5");
    EXPECT_EQ(CurrentSender.Account.PaymentId, "2024001");
    EXPECT_FALSE(TestMode);
}

TEST_F(Settings, SavingWritesBackTheMeaningNotTheSpelling)
{
    // Each value is written back in its read form: CN=2 becomes 1, TEST becomes 0, the hex timer
    // becomes decimal 10, and TESTUSER keeps -1.
    WriteBytes(Ini(), "[PRG]\nCN=2\nTEST=1\nTESTUSER=-1\nFTIMEOUT=0x0A\n");
    ASSERT_TRUE(LoadSettings(Ini()));
    ASSERT_TRUE(SaveSettings(Ini()));
    const platform::IniFile ini(Ini());
    EXPECT_EQ(ini.Find("PRG", "CN"), "1");
    EXPECT_EQ(ini.Find("PRG", "TEST"), "0");
    EXPECT_EQ(ini.Find("PRG", "TESTUSER"), "-1");
    EXPECT_EQ(ini.Find("PRG", "FTIMEOUT"), "10");
}

TEST_F(Settings, SavingKeepsOtherLinesAndReplacesKeysWhateverTheirCase)
{
    // Contains a comment line, a lower-case section and key, an unknown key and an unknown
    // section, all of which the save must keep.
    WriteBytes(Ini(), "; spravované ručne\n"
                      "[user]\n"
                      "name=Stará firma\n"
                      "POZNAMKA=ponechať\n"
                      "[PRG]\n"
                      "PSWCFG=moje heslo\n"
                      "[WINDOW]\n"
                      "WIDTH=800\n");
    ASSERT_TRUE(LoadSettings(Ini()));
    CurrentSender.Name = "Nová firma";
    ASSERT_TRUE(SaveSettings(Ini()));
    const std::string text = IniText();
    // The rewritten NAME keeps the file's lower-case spelling and its place, just before the
    // unknown key.
    EXPECT_EQ(text.rfind("; spravované ručne\n[user]\nname=Nová firma\nPOZNAMKA=ponechať\n", 0), 0u) << text;
    EXPECT_EQ(text.find("Stará"), std::string::npos);
    // 7 is the length of "[BANK]\n", so the first upper-case NAME= in the file must be the bank's.
    EXPECT_EQ(text.find("NAME="), text.find("[BANK]\nNAME=") + 7); // only the bank's own NAME is upper case
    const platform::IniFile ini(Ini());
    // The file's own PSWCFG survives the save, although saving never writes one of its own.
    EXPECT_EQ(ini.Find("PRG", "PSWCFG"), "moje heslo");
    EXPECT_EQ(ini.Find("WINDOW", "WIDTH"), "800");
}

TEST_F(Settings, NeverWritesTheConfigurationPassword)
{
    ConfigPassword = "rootKestrel";
    ASSERT_TRUE(SaveSettings(Ini()));
    // Neither the key nor the value of the configuration password reaches the file.
    EXPECT_EQ(IniText().find("PSWCFG"), std::string::npos);
    EXPECT_EQ(IniText().find("rootKestrel"), std::string::npos);
}

TEST_F(Settings, EmptyApiPasswordLeavesTheStoredOneAlone)
{
    WriteBytes(Ini(), "[USER]\nPSW=" + EncryptPassword("staré heslo") + "\n");
    const std::string before = platform::IniFile(Ini()).Find("USER", "PSW").value();
    // An empty API password on save means: keep what is stored.
    CurrentSender.ApiPassword.clear();
    ASSERT_TRUE(SaveSettings(Ini()));
    EXPECT_EQ(platform::IniFile(Ini()).Find("USER", "PSW"), before);
    ASSERT_TRUE(LoadSettings(Ini()));
    EXPECT_EQ(CurrentSender.ApiPassword, "staré heslo");
}

TEST_F(Settings, PasswordThatCannotBeProtectedKeepsTheStoredOneAndTellsTheUser)
{
    WriteBytes(Ini(), "[USER]\nPSW=" + EncryptPassword("staré heslo") + "\n");
    const std::string before = platform::IniFile(Ini()).Find("USER", "PSW").value();
    // A plain file named "file" stands where the key folder would go, so the key cannot be created
    // and protecting the new password fails.
    WriteBytes(folder / "file", "");
    platform::SetDataProtectionKeyFile(folder / "file" / "protection.key");
    CurrentSender.ApiPassword = "nové heslo";
    CurrentSender.Name = "Firma";

    TSettingsReport report;
    // The save still succeeds: it writes the other keys, keeps the old PSW, and explains this in a
    // notice.
    EXPECT_TRUE(SaveSettings(Ini(), &report));
    EXPECT_EQ(report.Notice.Title, "Chyba pri ukladaní hesla.");
    EXPECT_NE(report.Notice.Text.find("uložené zostane pôvodné heslo"), std::string::npos);
    const platform::IniFile ini(Ini());
    EXPECT_EQ(ini.Find("USER", "PSW"), before);
    EXPECT_EQ(ini.Find("USER", "NAME"), "Firma");
}

TEST_F(Settings, DamagedPasswordSpoilsOnlyItself)
{
    platform::SetDataProtectionKeyFile(folder / "other.key");
    const std::string foreign = EncryptPassword("heslo z iného počítača");
    platform::SetDataProtectionKeyFile(folder / "keys" / "protection.key");
    EncryptPassword("creates our own key");

    struct Case {
        const char* name;
        std::string stored;
    };
    // Every stored value here fails to decrypt: text that is not Base64, missing padding, Base64
    // that is no protected value, too few bytes, and a value protected under another key.
    const Case cases[] = {
        {"not Base64", "###"},
        {"padding missing", "QUJDRA"},
        {"Base64 of unprotected bytes", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5eg=="},
        {"too short", "QUJD"},
        {"protected under another key", foreign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSettings();
        CurrentSender.ApiPassword = "left over";
        // Keys in every section surround the damaged PSW, to show they still load.
        WriteBytes(Ini(), "[USER]\nNAME=Firma\nPSW=" + c.stored + "\n[BANK]\nIBAN=SK31\n[PRG]\nFTIMEOUT=9\nTESTUSER=1\n");
        TSettingsReport report;
        EXPECT_TRUE(LoadSettings(Ini(), &report));
        // The earlier API password is cleared rather than kept.
        EXPECT_EQ(CurrentSender.ApiPassword, "");
        EXPECT_NE(report.Notice.Text, "");
        EXPECT_EQ(CurrentSender.Name, "Firma");
        EXPECT_EQ(CurrentSender.Account.Iban, "SK31");
        EXPECT_EQ(ScanTimeout, 9);
        EXPECT_EQ(TestUser, 1);
    }
}

TEST_F(Settings, PasswordWithBlanksAndBreaksPutInByHandStillReads)
{
    std::string stored = EncryptPassword("heslo");
    // Inserting at the later offset first leaves the earlier offset unmoved. Loading must drop the
    // blanks before Base64 decoding.
    stored.insert(8, "  ");
    stored.insert(4, " ");
    WriteBytes(Ini(), "[USER]\nPSW=" + stored + "\n");
    ASSERT_TRUE(LoadSettings(Ini()));
    EXPECT_EQ(CurrentSender.ApiPassword, "heslo");
}

TEST_F(Settings, UnreadableFileIsReportedAndChangesNothing)
{
    // A directory in place of the ini file makes reading fail.
    std::filesystem::create_directory(Ini());
    CurrentSender.Name = "before";
    ScanTimeout = 3;
    TSettingsReport report;
    EXPECT_FALSE(LoadSettings(Ini(), &report));
    EXPECT_NE(report.Error, "");
    EXPECT_EQ(CurrentSender.Name, "before");
    EXPECT_EQ(ScanTimeout, 3);
    // No default is applied on failure, so WorkingPath stays as it was, empty.
    EXPECT_TRUE(WorkingPath.empty());
}

TEST_F(Settings, FileThatCannotBeWrittenIsReported)
{
    WriteBytes(folder / "file", "");
    TSettingsReport report;
    // The parent path is a plain file, so the settings file cannot be created.
    EXPECT_FALSE(SaveSettings(folder / "file" / "peppol.ini", &report));
    EXPECT_NE(report.Error, "");

    std::filesystem::create_directory(Ini()); // cannot be read, so it is not overwritten either
    EXPECT_FALSE(SaveSettings(Ini(), &report));
    EXPECT_TRUE(std::filesystem::is_directory(Ini()));
}

TEST_F(Settings, BinaryFileInPlaceOfTheSettingsIsNeitherReadNorSavedOver)
{
    // 514 lines of which only a few would read as ini lines.
    std::string binary = "[USER]\nNAME=x\n";
    // Each line starts with control bytes and a NUL, which makes the file count as binary.
    for (int i = 0; i < 512; ++i)
        binary += std::string("\x01\0\x7f", 3) + std::to_string(i) + "\n";
    WriteBytes(Ini(), binary);
    TSettingsReport report;
    // Loading refuses the file as not being text.
    EXPECT_FALSE(LoadSettings(Ini(), &report));
    EXPECT_NE(report.Error.find("nie je textový súbor"), std::string::npos) << report.Error;
    FillEverySetting();
    // Saving refuses too: the error names the file, and the file's bytes stay untouched.
    EXPECT_FALSE(SaveSettings(Ini(), &report));
    EXPECT_NE(report.Error.find(Ini().string()), std::string::npos) << report.Error;
    EXPECT_EQ(ReadBytes(Ini()), binary);
}

TEST_F(Settings, SavingLeavesNoTemporaryFileAndAPrivateFile)
{
    FillEverySetting();
    ASSERT_TRUE(SaveSettings(Ini()));
    ASSERT_TRUE(SaveSettings(Ini()));
    // After two saves the folder holds only peppol.ini, so nothing temporary is left behind.
    const std::vector<std::string> names = FileNames(ProgramFolder());
    EXPECT_EQ(names, std::vector<std::string>{"peppol.ini"});
    // Mode 0600 means read and write for the owner only.
    EXPECT_EQ(FileMode(Ini()), 0600u);
}

TEST(SettingsTimers, IntervalsFitTheTimerAndZeroIsOff)
{
    // A count maps to the scan interval at 1000 ms per unit and to the exchange interval at 60000
    // ms per unit. Zero and negative counts give 0, and products past INT32_MAX are clamped. For
    // example, 30 gives 30000 and 1800000, and MaxScanServerTimeout + 1 times 60000 passes
    // INT32_MAX, so it is clamped.
    struct Case {
        std::int32_t count;
        std::int32_t scanMs;
        std::int32_t exchangeMs;
    };
    const Case cases[] = {
        {0, 0, 0},
        {-1, 0, 0},
        {INT32_MIN, 0, 0},
        {1, 1000, 60000},
        {30, 30000, 1800000},
        {MaxScanServerTimeout, 35791000, 2147460000},
        {MaxScanServerTimeout + 1, 35792000, INT32_MAX},
        {MaxScanTimeout, 2147483000, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(ScanTimerIntervalMs(c.count), c.scanMs);
        EXPECT_EQ(ExchangeTimerIntervalMs(c.count), c.exchangeMs);
    }
}

TEST_F(Settings, ConfigurationPasswordGate)
{
    struct Case {
        const char* name;
        const char* iniLines;
        bool defaultsGiven;
        std::string typed;
        bool opens;
    };
    // The gate compares the typed text exactly, case and blanks included. Any PSWCFG key, even an
    // empty one, replaces the install default. With neither set, the gate stays shut even for an
    // empty entry.
    const Case cases[] = {
        {"built-in default", "", true, "rootKestrel", true},
        {"default, other case", "", true, "RootKestrel", false},
        {"default, trailing blank", "", true, "rootKestrel ", false},
        {"default, empty entry", "", true, "", false},
        {"own password", "[PRG]\nPSWCFG=Iné heslo\n", true, "Iné heslo", true},
        {"own password replaces the default", "[PRG]\nPSWCFG=Iné heslo\n", true, "rootKestrel", false},
        {"empty PSWCFG opens for an empty entry", "[PRG]\nPSWCFG=\n", true, "", true},
        {"empty PSWCFG, something typed", "[PRG]\nPSWCFG=\n", true, "x", false},
        {"no defaults file and no PSWCFG", "", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the install defaults directly instead of loading a file.
        InstallDefaults().ConfigPassword = c.defaultsGiven ? "rootKestrel" : "";
        InstallDefaults().ConfigPasswordSet = c.defaultsGiven;
        // An empty string writes an empty settings file for the cases with no PSWCFG.
        WriteBytes(Ini(), c.iniLines);
        ASSERT_TRUE(LoadSettings(Ini()));
        EXPECT_EQ(CheckConfigPassword(c.typed), c.opens);
    }
}

TEST_F(Settings, ConfigurationPasswordMayBeStoredAsHash)
{
    // HashConfigPassword yields an encoded argon2id string that PSWCFG may hold in place of clear
    // text.
    const std::string hash = HashConfigPassword("Správne heslo");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    WriteBytes(Ini(), "[PRG]\nPSWCFG=" + hash + "\n");
    ASSERT_TRUE(LoadSettings(Ini()));
    EXPECT_TRUE(CheckConfigPassword("Správne heslo"));
    EXPECT_FALSE(CheckConfigPassword("správne heslo"));
    EXPECT_FALSE(CheckConfigPassword(""));
    EXPECT_FALSE(CheckConfigPassword(hash)); // the hash itself is no password
}
