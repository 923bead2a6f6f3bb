/*
 * Tests the main window: its tray menu and its order, widget names and captions, the hidden start,
 * and the list, end, remote help and configuration commands. It also covers saving and restoring
 * the window placement and how the window follows a system tray that appears or goes away. Fixture
 * tests start the program through UiFixture with optional program lines and extra ini sections,
 * trigger actions directly, then inspect the fake dialogs and the quit-request counter. Two plain
 * tests check the pure placement functions ClampFrameToScreens and ClampToScreens against tables
 * of saved and expected placements.
 */
#include "UiFixture.h"

#include "config/WindowPlacement.h"
#include "ui/PlacementOnScreens.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using platform::DialogKind;

// Everything comes from UiFixture; no setup of its own is needed.
class FormMainTest : public UiFixture {};

TEST_F(FormMainTest, TrayMenuHoldsTheCommandsInOrder)
{
    StartProgram();
    struct Item {
        const char* name;
        const char* caption;
        bool enabled;
    };
    // The table order is the menu order. N1 and N2 are separators with empty captions, and exactly
    // one entry is expected to be disabled.
    const Item expected[] = {
        {"showInfo", "Zobraz &Informácie o programe", true},
        {"testConnection", "&Test pripojenia so serverom", true},
        {"remoteHelp", "&Vzdialená pomoc", true},
        {"N2", "", true},
        {"sendInvoice", "&Odošli Trelvony", true},
        {"receiveInvoices", "&Prijmi Trelvony", true},
        {"receivedInvoices", "&Zoznam evidovaných faktúr", true},
        {"PrijmihlavikyTrelvon1", "Zobraz &hlavičky Trelvon", false},
        {"N1", "", true},
        {"configuration", "&Konfigurácia", true},
        {"endProgram", "&Ukončenie programu", true},
    };
    const QList<QAction*> actions = FormMain->pmPeppol->actions();
    // The count is asserted first, so the loop below cannot index past the table.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(actions[i]->objectName().toStdString(), expected[i].name);
        EXPECT_EQ(actions[i]->text().toStdString(), expected[i].caption);
        EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
    }
}

TEST_F(FormMainTest, WindowCarriesItsNamesCaptionsAndPages)
{
    StartProgram();
    EXPECT_EQ(FormMain->windowTitle().toStdString(), "Zoznam evidovaných faktúr");
    EXPECT_EQ(FormMain->minimumSize(), QSize(716, 680));
    struct Named {
        QObject* object;
        const char* name;
    };
    // Each widget's object name must equal its member name. The null assert stops the test before
    // the pointer is dereferenced.
    for (const Named& n : {Named{FormMain->Button2, "Button2"}, Named{FormMain->TrayIconPeppol, "TrayIconPeppol"},
                           Named{FormMain->pmPeppol, "pmPeppol"}, Named{FormMain->treeView, "treeView"},
                           Named{FormMain->pnlTop, "pnlTop"}, Named{FormMain->statusBottom, "statusBottom"},
                           Named{FormMain->pnlRight, "pnlRight"}, Named{FormMain->tmrDownload, "tmrDownload"},
                           Named{FormMain->tmrScanFiles, "tmrScanFiles"}, Named{FormMain->pgcDemo, "pgcDemo"},
                           Named{FormMain->reInvView, "reInvView"}, Named{FormMain->pnlBottom, "pnlBottom"},
                           Named{FormMain->ButtonDobropis, "ButtonDobropis"},
                           Named{FormMain->lbledtCreditNote, "lbledtCreditNote"},
                           Named{FormMain->lblPeppIdText, "lblPeppIdText"}, Named{FormMain->lblPeppolId, "lblPeppolId"}}) {
        SCOPED_TRACE(n.name);
        ASSERT_NE(n.object, nullptr);
        EXPECT_EQ(n.object->objectName().toStdString(), n.name);
    }
    EXPECT_EQ(FormMain->Button2->text().toStdString(), "Konfigurácia");
    EXPECT_EQ(FormMain->lblPeppIdText->text().toStdString(), "Peppol ID vystaviteľa:");
    EXPECT_EQ(FormMain->statusPanel1->text().toStdString(), "Prehľad evidovaných faktúr");
    EXPECT_EQ(FormMain->ButtonDobropis->text().toStdString(), "Dobropis faktúry");
    EXPECT_EQ(FormMain->ButtonDobropis->toolTip().toStdString(), "Vygenerovanie dobrobisu označenej faktúry");
    EXPECT_EQ(FormMain->lbledtCreditNote->placeholderText().toStdString(), "Vložte číslo dobropisu");
    EXPECT_EQ(FormMain->treeView->indentation(), 25);

    const char* tabs[] = {"Doklad", "Položka", "Faktúra"};
    QWidget* pages[] = {FormMain->tsView, FormMain->tsItem, FormMain->tsInvoice};
    const char* pageNames[] = {"tsView", "tsItem", "tsInvoice"};
    // Three pages are expected, in the order tsView, tsItem, tsInvoice, with the tab captions
    // given in the table above.
    ASSERT_EQ(FormMain->pgcDemo->count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(pageNames[i]);
        EXPECT_EQ(FormMain->pgcDemo->widget(i), pages[i]);
        EXPECT_EQ(pages[i]->objectName().toStdString(), pageNames[i]);
        EXPECT_EQ(FormMain->pgcDemo->tabText(i).toStdString(), tabs[i]);
    }
}

TEST_F(FormMainTest, StartsHiddenWithIdleTrayAndVersionInTheStatusBar)
{
    StartProgram();
    // After start-up the window stays hidden and only the tray tooltip and status text are set.
    EXPECT_FALSE(FormMain->isVisible());
    EXPECT_EQ(FormMain->TrayIconPeppol->toolTip().toStdString(), "Viverada");
    EXPECT_EQ(FormMain->statusPanel0->text().toStdString(), "Ver: 1.0.0.0");
}

TEST_F(FormMainTest, ListCommandShowsTheWindowOnItsFirstPageWithAFreshTree)
{
    StartProgram("CN=1\n");
    // The last page is selected beforehand to show that the command resets the view to page 0.
    FormMain->pgcDemo->setCurrentIndex(2);
    // One file is placed in the SENT folder. The single child found under NodeSent afterwards
    // shows that the tree is rebuilt when the window is shown.
    WriteBytes(work / "SENT" / "250101_1_A (1).xml", "<x/>");
    FormMain->receivedInvoices->trigger();
    EXPECT_TRUE(FormMain->isVisible());
    EXPECT_EQ(FormMain->pgcDemo->currentIndex(), 0);
    EXPECT_FALSE(FormMain->pgcDemo->isTabVisible(1)); // test pages only in test mode
    EXPECT_FALSE(FormMain->pgcDemo->isTabVisible(2));
    EXPECT_TRUE(FormMain->ButtonDobropis->isEnabled());
    EXPECT_TRUE(FormMain->lbledtCreditNote->isEnabled());
    EXPECT_EQ(FormMain->NodeSent->childCount(), 1);
}

TEST_F(FormMainTest, EndCommandSavesThePlacementWhateverTheAnswer)
{
    StartProgram();
    // Both answers are tried, because the placement must be saved whether the user confirms or
    // declines.
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "OK" : "declined");
        // The ini file is removed first, so a successful load below can only come from a fresh
        // write.
        std::filesystem::remove(install.Path() / "peppol.ini");
        dialogs.shown.clear();
        dialogs.setNextAnswer(answer);
        FormMain->endProgram->trigger();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].form, FakeDialogs::Shown::Form::OkCancel);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[0].title, "Spracovanie Trelvon");
        EXPECT_EQ(dialogs.shown[0].text,
                  "Ukončením programu nebude možné\r\nprijímať a odosielať Trelvony.\r\n\nAj napriek tomu ukončiť program?");
        TWindowPlacement saved;
        // The -1 width marks the value as unset, so a load that does not set the width fails the
        // comparison.
        saved.Width = -1;
        ASSERT_TRUE(LoadWindowPlacement(install.Path() / "peppol.ini", saved));
        EXPECT_EQ(saved.Width, FormMain->width());
        EXPECT_EQ(saved.Height, FormMain->height());
        // The command must stay enabled after it is handled, whatever the answer.
        EXPECT_TRUE(FormMain->endProgram->isEnabled());
    }
}

TEST_F(FormMainTest, EndCommandEndsTheProgramOnlyOnOk)
{
    StartProgram();
    dialogs.setNextAnswer(false);
    FormMain->endProgram->trigger();
    // quitRequests counts the fixture's quit requests; declining must not add one.
    EXPECT_EQ(quitRequests, 0);
    dialogs.setNextAnswer(true);
    FormMain->endProgram->trigger();
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(FormMainTest, EndCommandStillEndsWhenThePlacementCannotBeSaved)
{
    StartProgram();
    // The ini path points into a folder that does not exist, so saving fails, yet the quit must
    // still follow.
    IniFilePath = install.Path() / "missing-folder" / "peppol.ini";
    dialogs.setNextAnswer(true);
    FormMain->endProgram->trigger();
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(FormMain->endProgram->isEnabled());
}

TEST_F(FormMainTest, ClosingTheWindowOnlyHidesItWhenATrayCanBringItBack)
{
    StartProgram();
    FormMain->receivedInvoices->trigger();
    ASSERT_TRUE(FormMain->isVisible());
    // Offscreen there is no tray: closing asks to end instead of leaving an unreachable process.
    ASSERT_FALSE(FormMain->HasTray());
    dialogs.setNextAnswer(false);
    // With no tray, closing asks whether to end. Answering no leaves the window visible and
    // requests no quit.
    FormMain->close();
    EXPECT_TRUE(FormMain->isVisible());
    EXPECT_EQ(quitRequests, 0);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().title, "Spracovanie Trelvon");
}

TEST_F(FormMainTest, RemoteHelpWithoutTheProgramNamesTheFolder)
{
    StartProgram();
    dialogs.shown.clear();
    FormMain->remoteHelp->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.shown[0].title, "Program servisna_podpora");
    // The message ends with the install folder followed by a trailing slash.
    EXPECT_EQ(dialogs.shown[0].text, "Program servisna_podpora neexistuje v adresári\r\n" + install.Path().string() + "/");
}

TEST_F(FormMainTest, RemoteHelpStartsTheProgramBesideTheExecutable)
{
    StartProgram();
    const std::filesystem::path ran = install.Path() / "support ran";
    // The script creates a marker file beside itself. owner_all makes it executable for the owner.
    WriteBytes(install.Path() / "servisna_podpora", "#!/bin/sh\ntouch \"$(dirname \"$0\")/support ran\"\n");
    std::filesystem::permissions(install.Path() / "servisna_podpora", std::filesystem::perms::owner_all);
    dialogs.shown.clear();
    FormMain->remoteHelp->trigger();
    EXPECT_TRUE(dialogs.shown.empty());
    // The start is detached, so the test polls for the marker, at 25 ms per try and for 200 tries
    // at most.
    for (int i = 0; i < 200 && !std::filesystem::exists(ran); ++i)
        QThread::msleep(25); // bounded: five seconds at most
    EXPECT_TRUE(std::filesystem::exists(ran));
}

TEST_F(FormMainTest, ConfigurationCommandShowsTheGateAndStopsTheTimers)
{
    // Both timeouts are non-zero, so the scan timer is running before the command is given.
    StartProgram("FTIMEOUT=3\nSCTIMEOUT=1\n");
    ASSERT_TRUE(FormMain->tmrScanFiles->isActive());
    FormMain->configuration->trigger();
    EXPECT_TRUE(FormConfig->isVisible());
    EXPECT_TRUE(FormConfig->IsShown);
    // Both timers are stopped while the configuration window is open, and they resume once it
    // closes.
    EXPECT_FALSE(FormMain->tmrScanFiles->isActive());
    EXPECT_FALSE(FormMain->tmrDownload->isActive());
    // A second command only brings it forward.
    FormMain->configuration->trigger();
    EXPECT_TRUE(FormConfig->IsShown);
    FormConfig->close();
    EXPECT_FALSE(FormConfig->IsShown);
    EXPECT_TRUE(FormMain->tmrScanFiles->isActive());
    EXPECT_TRUE(FormMain->tmrDownload->isActive());
}

TEST_F(FormMainTest, PlacementIsRestoredOnceAndKeptOnScreen)
{
    // A saved position of -5000,-5000 lies off every screen, so start-up has to move the window.
    StartProgram("", "[WINDOW]\nWIDTH=800\nHEIGHT=700\nPOS_X=-5000\nPOS_Y=-5000\n");
    // Start-up restored it: on a screen although saved far off it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(FormMain->pos())) << FormMain->x() << "," << FormMain->y();
    // The restore has already happened during start-up, so nothing is left pending.
    EXPECT_FALSE(FormMain->PlacementPending);
    FormMain->resize(750, 690);
    // A second restore changes nothing: the width stays 750 instead of returning to the saved 800.
    FormMain->RestoreWindowPlacement();
    EXPECT_EQ(FormMain->width(), 750);
}

TEST_F(FormMainTest, ShownWindowKeepsItsTitleBarAndFrameInTheAvailableArea)
{
    StartProgram("", "[WINDOW]\nWIDTH=720\nHEIGHT=560\nPOS_X=0\nPOS_Y=0\n");
    // The minimum is lowered so the clamping can fit the window into the small offscreen screen.
    FormMain->setMinimumSize(400, 300); // the offscreen screen is smaller than the window's minimum
    FormMain->receivedInvoices->trigger();
    ProcessEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_NE(FormMain->frameGeometry(), FormMain->geometry()) << "the platform draws no frame";
    // frameGeometry includes the title bar, so this checks that the title bar is not pushed above
    // the area.
    EXPECT_TRUE(area.contains(FormMain->frameGeometry())) << FormMain->frameGeometry().top();

    // Moved below the screen's foot: shown again, it comes back whole.
    FormMain->hide();
    // The window is left with only 100 pixels above the foot of the area; showing it must pull the
    // whole frame back in.
    FormMain->move(area.left(), area.bottom() - 100);
    FormMain->receivedInvoices->trigger();
    ProcessEvents();
    EXPECT_TRUE(area.contains(FormMain->frameGeometry()));
}

TEST(PlacementOnScreens, FrameIncludingTitleBarIsKeptInTheArea)
{
    // A 1366 x 768 screen with a 32 pixel panel at its foot.
    const std::vector<TScreenArea> laptop = {{0, 0, 1366, 736}};
    // Worked numbers from the cases below: a frame height of 711 + 24 + 1 = 736 exactly fills the
    // area, and a frame width of 720 + 1 + 1 = 722 gives 1366 - 722 = 644 at the right edge.
    const TFrameMargins frame{1, 24, 1, 1};
    struct Case {
        const char* name;
        TWindowPlacement saved; // frame position, client size
        TWindowPlacement expected;
    };
    const Case cases[] = {
        {"default placement: shortened so the foot stays above the panel", {10, 10, 720, 760}, {10, 0, 720, 711}},
        {"fits: unchanged", {100, 50, 720, 600}, {100, 50, 720, 600}},
        {"at the right edge: frame pulled in", {700, 0, 720, 600}, {644, 0, 720, 600}},
        {"frame above the screen: moved down", {10, -20, 720, 600}, {10, 0, 720, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The saved position is that of the frame, while width and height are those of the client
        // area, so the margins enter both checks.
        const TWindowPlacement got = ClampFrameToScreens(c.saved, frame, laptop);
        EXPECT_EQ(got.PosX, c.expected.PosX);
        EXPECT_EQ(got.PosY, c.expected.PosY);
        EXPECT_EQ(got.Width, c.expected.Width);
        EXPECT_EQ(got.Height, c.expected.Height);
    }
}

TEST_F(FormMainTest, TrayThatAppearsAfterStartUpIsTakenIntoUseAndOneThatGoesIsNot)
{
    StartProgram();
    ASSERT_FALSE(FormMain->HasTray());
    FormMain->ShowAsTrayStandIn();
    auto menuInBar = [] { return FormMain->menuBar()->actions().contains(FormMain->pmPeppol->menuAction()); };
    ASSERT_TRUE(FormMain->isVisible());
    ASSERT_TRUE(menuInBar());

    // A panel that starts after the program: the icon docks, the stand-in window hides, by itself.
    bool trayThere = true;
    // The probe replaces tray detection. The loop below gives the form up to ten seconds,
    // processing events, to notice the tray without any direct call.
    FormMain->SetTrayProbe([&] { return trayThere; });
    QElapsedTimer clock;
    clock.start();
    while (!FormMain->HasTray() && clock.elapsed() < 10000) {
        ProcessEvents();
        QThread::msleep(10);
    }
    EXPECT_TRUE(FormMain->HasTray());
    EXPECT_FALSE(FormMain->isVisible());
    EXPECT_FALSE(menuInBar());

    // The panel ends: the window and its menu come back, so the program stays reachable; when the
    // panel is back, the window goes again.
    trayThere = false;
    // FollowTray is called directly so that the probe's new answer takes effect at once.
    FormMain->FollowTray();
    EXPECT_FALSE(FormMain->HasTray());
    EXPECT_TRUE(FormMain->isVisible());
    EXPECT_TRUE(menuInBar());
    trayThere = true;
    FormMain->FollowTray();
    EXPECT_TRUE(FormMain->HasTray());
    EXPECT_FALSE(FormMain->isVisible());

    // A window the user opened stays open through it all.
    FormMain->receivedInvoicesClick();
    for (bool there : {false, true}) {
        trayThere = there;
        FormMain->FollowTray();
        EXPECT_EQ(FormMain->HasTray(), there);
        EXPECT_TRUE(FormMain->isVisible());
    }
}

TEST(PlacementOnScreens, ClampsToTheScreensThatExist)
{
    // Two screens side by side: 1920 x 1080 at the origin and 1280 x 1024 starting at x 1920.
    const std::vector<TScreenArea> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* name;
        TWindowPlacement saved;
        std::vector<TScreenArea> screens;
        TWindowPlacement expected;
    };
    // Worked cases: x 5000 lies on no screen and goes to 1920 - 720 = 1200 on the first screen. At
    // 1800,900 the window overhangs both edges and lands at x 1920 with y 1024 - 760 = 264 on the
    // second screen. With an empty screen list the placement is returned as it was.
    const Case cases[] = {
        {"inside stays", {10, 10, 720, 760}, two, {10, 10, 720, 760}},
        {"on the second screen stays", {2000, 100, 720, 760}, two, {2000, 100, 720, 760}},
        {"screen gone: moved to the first", {5000, 100, 720, 760}, two, {1200, 100, 720, 760}},
        {"negative: moved in", {-3000, -3000, 720, 760}, two, {0, 0, 720, 760}},
        {"larger than the screen: shrunk", {0, 0, 4000, 3000}, two, {0, 0, 1920, 1080}},
        {"overhanging the edge: pulled in", {1800, 900, 720, 760}, two, {1920, 264, 720, 760}},
        {"no screen: unchanged", {-50, -50, 720, 760}, {}, {-50, -50, 720, 760}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWindowPlacement got = ClampToScreens(c.saved, c.screens);
        EXPECT_EQ(got.PosX, c.expected.PosX);
        EXPECT_EQ(got.PosY, c.expected.PosY);
        EXPECT_EQ(got.Width, c.expected.Width);
        EXPECT_EQ(got.Height, c.expected.Height);
    }
}

} // namespace
