#pragma once

#include "FakeDialogs.h"
#include "config/InstallDefaults.h"
#include "config/Settings.h"
#include "model/Party.h"
#include "platform/DataProtection.h"
#include "ui/FormConfig.h"
#include "ui/FormMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// One QApplication for the whole test program, created on first use (offscreen in CTest).
inline QApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                         : qgetenv("QT_QPA_PLATFORM"));
        auto* created = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setApplicationName(QStringLiteral("Viverada"));
        return created;
    }();
    return *app;
}

// A temporary folder removed at the end of the test.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        path = std::filesystem::temp_directory_path() / ("viverada-ui-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
};

inline void WriteFile(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

inline std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Settings back to their state before any loading.
inline void ResetSettings()
{
    CurrentSender = TParty{};
    IniFilePath.clear();
    WorkingPath.clear();
    ConfigPassword.clear();
    ScanTimeout = 0;
    ScanServerTimeout = 0;
    TestMode = false;
    CreditNoteEnabled = false;
    TestUser = 0;
    XmlFormat = 0;
}

// The program's two windows built as start-up builds them, in a temporary installation folder
// (peppol.ini and the defaults file beside a pretend executable) with its work folder inside.
class UiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        ResetSettings();
        InstallDefaults() = TInstallDefaults{};
        // A saved API password is protected with a key of the test's own, never the account's.
        platform::SetDataProtectionKeyFile(install.path / "protection.key");
        work = install.path / "work";
        WriteFile(install.path / "viverada-defaults.ini",
                  "[ACCESSPOINT]\nURL=http://127.0.0.1:9/\n[SECRETS]\nPSWCFG=heslo\n");
    }

    void TearDown() override
    {
        delete FormConfig;
        delete FormMain;
        FormConfig = nullptr;
        FormMain = nullptr;
        ResetSettings();
        platform::SetDataProtectionKeyFile({});
    }

    // Writes peppol.ini with the given PRG lines (PATH is added) and builds the windows.
    void StartProgram(const std::string& prgLines = "", const std::string& otherSections = "")
    {
        WriteFile(install.path / "peppol.ini",
                  "[PRG]\nPATH=" + work.string() + "\n" + prgLines + "\n" + otherSections);
        FormMain = new TFormMain();
        FormMain->SetExecutableFolder(install.path);
        FormMain->SetQuitHandler([this] { ++quitRequests; });
        FormConfig = new TFormConfig(install.path, nullptr);
    }

    // Lets queued events run for a moment, bounded.
    static void ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

    FakeDialogs dialogs;
    int quitRequests = 0;
    TempFolder install;
    std::filesystem::path work;
};
