/*
 * Tests the information window opened from the main form: the read-only memo text built from the
 * settings, its rebuilding on each fresh showing, docking to the right edge, closing on Escape,
 * and the four tool buttons. RecordingLauncher replaces program lookup and detached start, so the
 * buttons can be checked without running anything. Each test calls StartWithInfo, which starts the
 * program through the fixture, creates the form and hands it the launcher, then shows the form
 * with showInfoClick. Dialogs are caught by the fixture's fake dialogs. A last plain test checks
 * how the common autostart folder follows XDG_CONFIG_DIRS.
 */
#include "UiFixture.h"

#include "ui/FormInfo.h"
#include "ui/SystemTools.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::DialogKind;

// Finds only the programs it was given and records what would have been started.
struct RecordingLauncher {
    // Lookup table by program name. A name that is absent yields an empty string, and the tests
    // show the buttons then treat that program as not installed.
    std::map<QString, QString> installed; // name -> full path
    // Returned by every StartDetached call. Setting it false lets a test drive the failed-start
    // path.
    bool startSucceeds = true;
    // Every command handed to StartDetached, in call order, recorded whether or not the start
    // reports success.
    std::vector<TToolCommand> started;

    // Both callbacks capture this, so the RecordingLauncher must outlive any form given the
    // launcher. The fixture keeps that order because tools is a member and the form is deleted in
    // TearDown.
    TToolLauncher Launcher()
    {
        TToolLauncher launcher;
        launcher.FindProgram = [this](const QString& name) {
            auto found = installed.find(name);
            // An unknown name gives an empty QString.
            return found == installed.end() ? QString() : found->second;
        };
        launcher.StartDetached = [this](const TToolCommand& command) {
            started.push_back(command);
            return startSucceeds;
        };
        return launcher;
    }
};

class FormInfoTest : public UiFixture {
protected:
    // The form is deleted before the base teardown, while the program state it was built from
    // still exists. Nulling the shared FormInfo pointer keeps the next test and showInfoClick from
    // reaching a deleted form.
    void TearDown() override
    {
        delete FormInfo;
        FormInfo = nullptr;
        UiFixture::TearDown();
    }

    // The order matters: the program starts first so its settings come from the given program
    // lines and extra ini sections, then the form is created, then the launcher is set before any
    // button can be clicked.
    void StartWithInfo(const std::string& prgLines, const std::string& otherSections = "")
    {
        StartProgram(prgLines, otherSections);
        FormInfo = new TFormInfo();
        FormInfo->SetToolLauncher(tools.Launcher());
    }

    // Splitting on '\n' turns each blank line of the memo into an empty QString, so the expected
    // lists below must contain those empties.
    QStringList MemoLines() const { return FormInfo->memoInfo->toPlainText().split(QLatin1Char('\n')); }

    RecordingLauncher tools;
};

TEST_F(FormInfoTest, MemoShowsTheSettingsAsTheyStand)
{
    // FTIMEOUT=5 appears as "Scan timeout = 5 Sec", SCTIMEOUT=30 as "Scan server timeout = 30
    // min", and PID and SCHEMAID from the [USER] section appear as the two ID lines.
    StartWithInfo("FTIMEOUT=5\nSCTIMEOUT=30", "[USER]\nPID=2120345678\nSCHEMAID=0245\n");
    FormMain->showInfoClick();
    ASSERT_TRUE(FormInfo->isVisible());
    EXPECT_TRUE(FormInfo->IsShown);

    // The input and output folders are the work folder with /INBOX/ and /IMPORT/ appended.
    const QString workText = QString::fromStdString(work.string());
    const QStringList expected{
        TFormInfo::OsDescription(),
        QStringLiteral("[ Program - produkčný ]"),
        QStringLiteral("Viverada   ver: 1.0.0.0"),
        QString(),
        QStringLiteral("Peppol ID: 2120345678"),
        QStringLiteral("Schema ID: 0245"),
        QStringLiteral("Scan server timeout = 30 min"),
        QStringLiteral("Scan timeout = 5 Sec"),
        QString(),
        QStringLiteral("[ Umiestnenie súborov ]"),
        QString(),
        QStringLiteral("Adresár aplikácie:"),
        QString::fromStdString(install.Path().string()),
        QStringLiteral("Vstupný adresár:"),
        workText + QStringLiteral("/INBOX/"),
        QStringLiteral("Výstupný adresár:"),
        workText + QStringLiteral("/IMPORT/"),
    };
    // Comparing the whole list pins the order of the lines and every blank separator line.
    EXPECT_EQ(MemoLines(), expected);
    EXPECT_TRUE(FormInfo->windowTitle().startsWith(QStringLiteral("Nastavenie programu ")));
    EXPECT_TRUE(FormInfo->memoInfo->isReadOnly());
}

TEST_F(FormInfoTest, EachShowingRebuildsTheTextFromTheCurrentSettings)
{
    StartWithInfo("FTIMEOUT=5\nSCTIMEOUT=0");
    FormMain->showInfoClick();
    // Index 6 is the scan server timeout line: OS, program heading, version, blank, then the two
    // ID lines come before it.
    EXPECT_EQ(MemoLines().at(6).toStdString(), "Scan server timeout = 0 min");
    const qsizetype lineCount = MemoLines().size();

    FormInfo->close();
    EXPECT_FALSE(FormInfo->IsShown);
    // The globals change between two showings, so the second showing must read them anew.
    TestMode = true;
    ScanServerTimeout = 15;
    FormMain->showInfoClick();
    // The line count is unchanged, so test mode only changes the heading text at index 1.
    EXPECT_EQ(MemoLines().size(), lineCount);
    EXPECT_EQ(MemoLines().at(1).toStdString(), "[ Program - testovací ]");
    EXPECT_EQ(MemoLines().at(6).toStdString(), "Scan server timeout = 15 min");
}

TEST_F(FormInfoTest, ShowingAnOpenWindowOnlyBringsItForward)
{
    StartWithInfo("");
    FormMain->showInfoClick();
    // The value changes while the window is still open. The memo still reads 5 afterwards, which
    // shows that an open window is only restored and raised, not rebuilt.
    ScanTimeout = 99;
    FormInfo->showMinimized();
    FormMain->showInfoClick();
    EXPECT_FALSE(FormInfo->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(MemoLines().at(7).toStdString(), "Scan timeout = 5 Sec");
}

TEST_F(FormInfoTest, FrameDocksToTheRightEdgeOfTheAvailableAreaTitleBarIncluded)
{
    StartWithInfo("");
    FormMain->showInfoClick();
    // Events are processed so that the frame is in place before frameGeometry is read.
    ProcessEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = FormInfo->frameGeometry();
    ASSERT_NE(frame, FormInfo->geometry()) << "the platform draws no frame";
    // Worked example: for an available area 1024 pixels wide starting at 0, right() is 1023, so
    // the frame's left edge is 1023 - 420 + 1 = 604. The frame then spans 604 to 1023, is 420 wide
    // including its border, and takes the full area height.
    EXPECT_EQ(frame, QRect(area.right() - 420 + 1, area.top(), 420, area.height()));
    // Equal minimum and maximum sizes fix the window's size.
    EXPECT_EQ(FormInfo->minimumSize(), FormInfo->maximumSize()); // not resizable
}

TEST_F(FormInfoTest, EscapeClosesTheWindow)
{
    StartWithInfo("");
    FormMain->showInfoClick();
    ASSERT_TRUE(FormInfo->isVisible());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes to the memo, so Escape must close the window even while the memo has focus.
    QApplication::sendEvent(FormInfo->memoInfo, &press);
    EXPECT_FALSE(FormInfo->isVisible());
    EXPECT_FALSE(FormInfo->IsShown);
}

TEST_F(FormInfoTest, ButtonsStartTheFirstInstalledToolWithArguments)
{
    StartWithInfo("");
    // Only three programs are installed. The expectations show the network and system buttons
    // resolving to the same program, the network one adding one argument, while the admin and
    // startup buttons each use another entry.
    tools.installed = {{"gnome-control-center", "/usr/bin/gnome-control-center"},
                       {"hardinfo", "/usr/bin/hardinfo"},
                       {"xdg-open", "/usr/bin/xdg-open"}};
    FormMain->showInfoClick();
    FormInfo->BitBtnNetwork->click();
    FormInfo->BitBtnSystem->click();
    FormInfo->BitBtnAdmin->click();
    FormInfo->BitBtnStartup->click();
    ASSERT_EQ(tools.started.size(), 4u);
    EXPECT_EQ(tools.started[0], (TToolCommand{"/usr/bin/gnome-control-center", {"network"}}));
    EXPECT_EQ(tools.started[1], (TToolCommand{"/usr/bin/gnome-control-center", {}}));
    EXPECT_EQ(tools.started[2], (TToolCommand{"/usr/bin/hardinfo", {}}));
    EXPECT_EQ(tools.started[3].Program.toStdString(), "/usr/bin/xdg-open");
    ASSERT_EQ(tools.started[3].Arguments.size(), 1);
    // Only the tail of the folder argument is checked, because its start depends on the
    // environment.
    EXPECT_TRUE(tools.started[3].Arguments[0].endsWith(QStringLiteral("/autostart")));
    // No dialog appears when every start succeeds.
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FormInfoTest, MissingToolsAreReportedClearly)
{
    StartWithInfo("");
    FormMain->showInfoClick();
    struct Case {
        QPushButton* button;
        DialogKind kind;
        const char* text;
    };
    // With nothing installed, the admin button reports an error and the other two report warnings
    // that list the programs searched for. Only a substring of each text is checked.
    const Case cases[] = {
        {FormInfo->BitBtnAdmin, DialogKind::Error, "Program msinfo32.exe nie je nainštalovaný"},
        {FormInfo->BitBtnNetwork, DialogKind::Warning, "nm-connection-editor, gnome-control-center"},
        {FormInfo->BitBtnSystem, DialogKind::Warning, "gnome-control-center, systemsettings"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        dialogs.shown.clear();
        row.button->click();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, row.kind);
        EXPECT_EQ(dialogs.shown[0].title, "Viverada");
        EXPECT_NE(dialogs.shown[0].text.find(row.text), std::string::npos) << dialogs.shown[0].text;
    }
    // Nothing to open the folder with: silent, as a failed start of the other tools.
    dialogs.shown.clear();
    // The startup button, having no program to open the folder, stays silent and starts nothing.
    FormInfo->BitBtnStartup->click();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(tools.started.empty());
}

TEST_F(FormInfoTest, SystemInformationThatFailsToStartIsReported)
{
    StartWithInfo("");
    // The admin button finds its one installed program, but the start fails, so the failure dialog
    // is expected instead of the missing-program error.
    tools.installed = {{"kinfocenter", "/usr/bin/kinfocenter"}};
    tools.startSucceeds = false;
    FormMain->showInfoClick();
    FormInfo->BitBtnAdmin->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Nemáte oprávnenie na použitie daného programu");
}

TEST(SystemTools, CommonAutostartFolderFollowsXdgConfigDirs)
{
    // The variable is saved so it can be restored afterwards. isNull tells an unset variable apart
    // from one set to an empty value.
    const QByteArray saved = qgetenv("XDG_CONFIG_DIRS");
    const struct {
        const char* dirs;
        const char* folder;
    } rows[] = {{"", "/etc/xdg/autostart"}, {"/opt/xdg:/etc/xdg", "/opt/xdg/autostart"}, {":/x", "/etc/xdg/autostart"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dirs);
        qputenv("XDG_CONFIG_DIRS", row.dirs);
        EXPECT_EQ(CommonAutostartFolder().toStdString(), row.folder);
    }
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_DIRS");
    else
        qputenv("XDG_CONFIG_DIRS", saved);
}

} // namespace
