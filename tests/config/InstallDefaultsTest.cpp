/*
 * Tests loading of the install defaults file, an ini file with ACCESSPOINT and SECRETS sections
 * that LoadInstallDefaults reads into the shared InstallDefaults() record and the global
 * ApiServerUrl. Each test writes or locates a file, loads it, and reads the record back, all
 * inside the folder the SettingsFixture gives every test. The later tests check the file the build
 * places beside the executable, and the CMake script that writes it. That script leaves an
 * existing file untouched and writes a missing one afresh.
 */
#include "config/InstallDefaults.h"
#include "config/Settings.h"
#include "platform/Exception.h"

#include "SettingsFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using InstallDefaultsFile = SettingsFixture;

TEST_F(InstallDefaultsFile, ReadsTheUrlAndTheSecrets)
{
    // The leading semicolon line is a comment the loader must skip. SENDER0_PSW and SENDER1_PSW
    // land at indexes 0 and 1 of SenderApiPasswords.
    WriteBytes(folder / "viverada-defaults.ini", "; installed\n"
                                                 "[ACCESSPOINT]\n"
                                                 "URL=https://ap.example.sk/accesspoint\n"
                                                 "[SECRETS]\n"
                                                 "PSWCFG=rootKestrel\n"
                                                 "SENDER0_PSW=first\n"
                                                 "SENDER1_PSW=second\n");
    LoadInstallDefaults(folder / "viverada-defaults.ini");
    EXPECT_EQ(InstallDefaults().ApiServerUrl, "https://ap.example.sk/accesspoint");
    // The URL is expected in two places, the defaults record and the program-wide ApiServerUrl, so
    // loading copies it on.
    EXPECT_EQ(ApiServerUrl, "https://ap.example.sk/accesspoint");
    EXPECT_EQ(InstallDefaults().ConfigPassword, "rootKestrel");
    EXPECT_TRUE(InstallDefaults().ConfigPasswordSet);
    EXPECT_EQ(InstallDefaults().SenderApiPasswords[0], "first");
    EXPECT_EQ(InstallDefaults().SenderApiPasswords[1], "second");
}

TEST_F(InstallDefaultsFile, MissingKeysAreEmptyAndTheGateStaysShut)
{
    WriteBytes(folder / "viverada-defaults.ini", "[ACCESSPOINT]\nURL=https://ap.example.sk/accesspoint\n");
    LoadInstallDefaults(folder / "viverada-defaults.ini");
    // With no SECRETS section every secret reads empty, and ConfigPasswordSet stays false, so an
    // empty password is not taken as given.
    EXPECT_EQ(InstallDefaults().ConfigPassword, "");
    EXPECT_FALSE(InstallDefaults().ConfigPasswordSet);
    EXPECT_EQ(InstallDefaults().SenderApiPasswords[1], "");
    // Even after settings load with no PSWCFG key, an empty entry must not open the gate, because
    // the defaults file set no password.
    ASSERT_TRUE(LoadSettings(Ini()));
    EXPECT_FALSE(CheckConfigPassword(""));
}

TEST_F(InstallDefaultsFile, MissingFileThrowsAndKeepsWhatWasThere)
{
    InstallDefaults().ApiServerUrl = "https://kept";
    // A missing file throws platform::Exception, and the earlier value must survive, so no field
    // may be touched before the file is read.
    EXPECT_THROW(LoadInstallDefaults(folder / "none.ini"), platform::Exception);
    EXPECT_EQ(InstallDefaults().ApiServerUrl, "https://kept");
}

TEST_F(InstallDefaultsFile, TheBuiltFileHoldsTheConfigurationPassword)
{
    const std::filesystem::path built = std::filesystem::path(BIN_DIR) / "viverada-defaults.ini";
    // The built file exists only after the build has run its configure step; without it the test
    // is skipped rather than failed.
    if (!std::filesystem::exists(built))
        GTEST_SKIP() << "no " << built << " in this build";
    LoadInstallDefaults(built);
    EXPECT_EQ(InstallDefaults().ConfigPassword, "rootKestrel");
    // The README's trial points the URL at the fake access point on this computer, an edit that
    // outlives builds; any other access point is reached over https.
    const std::string& url = InstallDefaults().ApiServerUrl;
    // The URL is either https, or plain http to the loopback address for a local trial.
    EXPECT_TRUE(url.starts_with("https://") || url.starts_with("http://127.0.0.1:")) << url;
    EXPECT_TRUE(url.ends_with("/accesspoint")) << url;
}

TEST_F(InstallDefaultsFile, TheBuiltFileIsReadableByItsOwnerOnly)
{
    const std::filesystem::path built = std::filesystem::path(BIN_DIR) / "viverada-defaults.ini";
    if (!std::filesystem::exists(built))
        GTEST_SKIP() << "no " << built << " in this build";
    using std::filesystem::perms;
    // This mask covers every group and other permission bit, and the file must grant none of them.
    const perms others = perms::group_all | perms::others_all;
    EXPECT_EQ(std::filesystem::status(built).permissions() & others, perms::none); // it holds passwords
}

// What configuring the build does to the defaults file beside the executable.
TEST_F(InstallDefaultsFile, ConfiguringAgainKeepsTheEditsOfTheBuiltFile)
{
    const std::filesystem::path built = folder / "bin" / "viverada-defaults.ini";
    auto configure = [&](const std::string& url) {
        // Runs the script in CMake's script mode with -P, passing the URL and the target path as
        // definitions. The quotes keep paths that contain blanks in one piece.
        const std::string command = std::string("\"") + CMAKE_COMMAND + "\" -DVIVERADA_API_SERVER_URL=" + url +
                                    " \"-DDEFAULTS_TARGET=" + built.string() + "\" -P \"" + SOURCE_DIR +
                                    "/cmake/WriteDefaultsFile.cmake\"";
        // std::system returns the command's status, and 0 means the script succeeded.
        return std::system(command.c_str());
    };
    ASSERT_EQ(configure("https://ap.example.sk/accesspoint"), 0);
    LoadInstallDefaults(built);
    EXPECT_EQ(InstallDefaults().ApiServerUrl, "https://ap.example.sk/accesspoint");
    EXPECT_EQ(InstallDefaults().ConfigPassword, "rootKestrel");
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(built).permissions() & (perms::group_all | perms::others_all), perms::none);

    // The user points the program at a fake access point; the next configure leaves that alone.
    std::string edited = ReadBytes(built);
    // 33 is the length of the original URL, so exactly that URL is swapped for the loopback one.
    edited.replace(edited.find("https://ap.example.sk/accesspoint"), 33, "http://127.0.0.1:8080/accesspoint");
    WriteBytes(built, edited);
    ASSERT_EQ(configure("https://other.example.sk/accesspoint"), 0);
    // The second configure names another URL, but the file already exists, so its bytes, edit
    // included, must come back unchanged.
    EXPECT_EQ(ReadBytes(built), edited);

    // A removed file is written again, with the URL the build now names.
    std::filesystem::remove(built);
    // With the file gone, configure writes it again from the URL it is given now.
    ASSERT_EQ(configure("https://other.example.sk/accesspoint"), 0);
    LoadInstallDefaults(built);
    EXPECT_EQ(InstallDefaults().ApiServerUrl, "https://other.example.sk/accesspoint");
}
