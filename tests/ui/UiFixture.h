#pragma once

#include "FakeDialogs.h"
#include "ScratchFolder.h"
#include "SettingsReset.h"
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

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The program's two windows built as start-up builds them, in a temporary installation folder
// (peppol.ini and the defaults file beside a pretend executable) with its work folder inside.
class UiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        // What the window shows is read right after each action: its looks at the work folders
        // settle first. The tests of the looks themselves run them as the program does.
        TFolderLooks::SetSettleForTests(std::chrono::milliseconds(500));
        // A saved API password is protected with a key of the test's own, never the account's.
        IsolateSettings(install.Path() / "protection.key");
        work = install.Path() / "work";
        WriteBytes(install.Path() / "viverada-defaults.ini",
                  "[ACCESSPOINT]\nURL=http://127.0.0.1:9/\n[SECRETS]\nPSWCFG=heslo\n");
    }

    void TearDown() override
    {
        WaitForFolderLooks();
        delete FormConfig;
        delete FormMain;
        FormConfig = nullptr;
        FormMain = nullptr;
        RestoreSettings();
        TFolderLooks::SetSettleForTests(std::chrono::milliseconds::zero());
    }

    // Writes peppol.ini with the given PRG lines (PATH is added) and builds the windows.
    void StartProgram(const std::string& prgLines = "", const std::string& otherSections = "")
    {
        WriteBytes(install.Path() / "peppol.ini",
                  "[PRG]\nPATH=" + work.string() + "\n" + prgLines + "\n" + otherSections);
        FormMain = new TFormMain();
        FormMain->SetExecutableFolder(install.Path());
        FormMain->SetQuitHandler([this] { ++quitRequests; });
        FormConfig = new TFormConfig(install.Path(), nullptr);
        // Start-up opens the work folders off the window thread; the tests go on once it did.
        WaitForFolderLooks();
    }

    // Lets the window's looks at the work folders end, bounded: they use the access point module.
    static void WaitForFolderLooks()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (FormMain && FormMain->LookingAtFolders() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

        // Lets queued events run for a moment, bounded.
    static void ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

    FakeDialogs dialogs;
    int quitRequests = 0;
    ScratchFolder install{"viverada-ui"};
    std::filesystem::path work;
};
