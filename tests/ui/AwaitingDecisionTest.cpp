#include "UiFixture.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/HeldDocuments.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "platform/DateTime.h"
#include "platform/Digest.h"
#include "platform/ExecutablePath.h"
#include "ui/DocumentTree.h"
#include "ui/TrayIcons.h"

#include <QLabel>
#include <QMessageBox>
#include <QCoreApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextEdit>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Documents set aside because the access point has or may have them stay in the user's sight
// until the user decides: marked in the tree with what to do, counted at start and after every
// exchange, the tray marked meanwhile.

namespace {

// Batches that handle nothing and tell what the test gives them.
class QuietExchange : public IExchange {
public:
    int SendInvoices() override { return 0; }
    int ReceiveInvoices() override { return received; }
    TBatchNotice TakeNotice() override { return std::exchange(notice, TBatchNotice{}); }
    int received = 0;
    TBatchNotice notice;
};

// A text read as one line: the view and the tooltips break the instructions into narrow lines.
std::string OneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString();
}

// FillInbox's documents, counted by what they wait for: one may be at the access point, two are.
constexpr const char* kThreeWaiting = "1 Trelvona čaká na overenie, 2 odoslané Trelvony zostali v INBOX";
// The same after one of the sent ones was decided on.
constexpr const char* kTwoWaiting = "1 Trelvona čaká na overenie, 1 odoslaná Trelvona zostala v INBOX";

constexpr const char* kInvoice = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>";

class AwaitingDecisionTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        platform::SetExecutableDir(install.Path());
        DMI = new TDMI();
    }
    void TearDown() override
    {
        WaitForFolderLooks(); // they use the holds of DMI
        delete DMI; // its checks of held files end with it, before the probe goes
        DMI = nullptr;
        SetHeldDigestProbe({});
        platform::SetExecutableDir({});
        UiFixture::TearDown();
    }

    // INBOX with a document that may have been taken, one accepted but not filed, one accepted
    // that could not leave INBOX (held), and one that waits to go out.
    void FillInbox()
    {
        WriteBytes(work / "INBOX" / "1.xml.unclear", kInvoice);
        WriteBytes(work / "INBOX" / "2.xml.sent", "not XML");
        WriteBytes(work / "INBOX" / "3.xml", kInvoice);
        WriteBytes(work / "INBOX" / "4.xml", "<Invoice>4</Invoice>");
        WriteBytes(work / "SENT" / "250301_1_FA3 (9).xml", kInvoice); // where the held one is filed
        WriteHeldDocuments(HeldDocumentsPath(), {{"3.xml", platform::Sha256Hex(kInvoice),
                                                  THoldReason::Accepted, (work / "SENT" / "250301_1_FA3 (9).xml").string()}});
    }

    std::vector<std::string> InboxNodes() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < FormMain->NodeUnsent->childCount(); ++i) {
            const QTreeWidgetItem* node = FormMain->NodeUnsent->child(i);
            names.push_back(node->text(0).toStdString() + (node->data(0, AwaitingRole).isValid() ? " !" : ""));
        }
        return names;
    }

    QTreeWidgetItem* InboxNode(const std::string& name) const
    {
        for (int i = 0; i < FormMain->NodeUnsent->childCount(); ++i)
            if (FormMain->NodeUnsent->child(i)->text(0).toStdString() == name)
                return FormMain->NodeUnsent->child(i);
        return nullptr;
    }
};

} // namespace

TEST_F(AwaitingDecisionTest, TreeListsAndMarksEveryDocumentWaitingForADecisionWithWhatToDo)
{
    StartProgram();
    FillInbox();
    FormMain->FillDocumentTree();

    EXPECT_EQ(InboxNodes(), (std::vector<std::string>{"4.xml", "3.xml !", "2.xml.sent !", "1.xml.unclear !"}));
    EXPECT_TRUE(FormMain->NodeUnsent->isExpanded());
    EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kThreeWaiting);
    const struct {
        const char* name;
        const char* says;
    } rows[] = {
        {"1.xml.unclear", "premenujte ho späť na 1.xml"},
        {"2.xml.sent", "Presuňte súbor do SENT"},
        {"3.xml", "Odstráňte súbor z INBOX"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTreeWidgetItem* node = InboxNode(row.name);
        ASSERT_NE(node, nullptr);
        EXPECT_NE(OneLine(node->toolTip(0)).find(row.says), std::string::npos) << OneLine(node->toolTip(0));
        // Selected, the document says first what happened and what to do.
        FormMain->treeView->setCurrentItem(node);
        const std::string view = OneLine(FormMain->reInvView->toPlainText());
        EXPECT_EQ(view.find(row.says) < view.find("Faktúra"), true) << view;
    }
    EXPECT_EQ(FormMain->NodeUnsent->child(0)->data(0, AwaitingRole), QVariant());

    // The user decides: the marks go with the next look at the folders.
    std::filesystem::rename(work / "INBOX" / "1.xml.unclear", work / "INBOX" / "1.xml");
    std::filesystem::remove(work / "INBOX" / "2.xml.sent");
    std::filesystem::remove(work / "INBOX" / "3.xml");
    FormMain->RefreshDocumentTree();
    EXPECT_EQ(InboxNodes(), (std::vector<std::string>{"4.xml", "1.xml"}));
    EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), "");
}

// The view does not wrap the document, but what to do with a waiting document is shown whole at
// the view's own width, a long path included, and again when the window is resized.
TEST_F(AwaitingDecisionTest, WhatToDoIsWrappedToTheViewsWidthAlsoAfterAResize)
{
    StartProgram();
    const std::string longName = "260301_2020000002_" + std::string(90, 'F') + " (9).xml";
    WriteBytes(work / "INBOX" / "3.xml", kInvoice);
    WriteBytes(work / "SENT" / longName, kInvoice);
    WriteHeldDocuments(HeldDocumentsPath(), {{"3.xml", platform::Sha256Hex(kInvoice), THoldReason::Accepted,
                                              (work / "SENT" / longName).string()}});
    WriteBytes(work / "INBOX" / "1.xml.unclear", kInvoice);
    FormMain->receivedInvoicesClick();
    ASSERT_TRUE(FormMain->reInvView->isVisible());
    QTextEdit* view = FormMain->reInvView;
    // Every red line (what happened and what to do) within the visible width.
    const auto widestRedLine = [view] {
        double widest = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            const QTextCharFormat look = block.begin().atEnd() ? block.charFormat() : block.begin().fragment().charFormat();
            if (look.foreground().color() != QColor(255, 0, 0) || !block.layout())
                continue;
            for (int i = 0; i < block.layout()->lineCount(); ++i)
                widest = std::max(widest, block.layout()->lineAt(i).naturalTextWidth());
        }
        return widest;
    };
    const auto room = [view] {
        const QTextFrameFormat frame = view->document()->rootFrame()->frameFormat();
        return view->viewport()->width() - frame.leftMargin() - frame.rightMargin();
    };
    for (const char* name : {"3.xml", "1.xml.unclear"}) {
        SCOPED_TRACE(name);
        FormMain->resize(720, 760);
        QCoreApplication::processEvents();
        FormMain->treeView->setCurrentItem(InboxNode(name));
        const std::string shown = OneLine(view->toPlainText());
        for (const std::string& part : {std::string(name == std::string("3.xml") ? "Odstráňte súbor z INBOX." : "premenujte"),
                                        std::string(name == std::string("3.xml") ? std::string(90, 'F') : "Overte u poštára")})
            EXPECT_NE(QString::fromStdString(shown).remove(QLatin1Char(' ')).toStdString().find(
                          QString::fromStdString(part).remove(QLatin1Char(' ')).toStdString()),
                      std::string::npos)
                << part << " in: " << shown;
        EXPECT_GT(widestRedLine(), 0);
        EXPECT_LE(widestRedLine(), room());
        FormMain->resize(FormMain->minimumWidth(), 760);
        QCoreApplication::processEvents();
        EXPECT_LE(widestRedLine(), room()) << "after a resize";
    }
}

// Said at start, and after every exchange while they wait, even one that went well; the tray
// stays marked until the user has decided.
TEST_F(AwaitingDecisionTest, StartAndEveryExchangeSayHowManyWaitUntilTheUserDecides)
{
    StartProgram();
    FillInbox();
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    dialogs.shown.clear();

    FormMain->ShowAwaitingDecision();
    const std::string atStart = FormMain->statusPanel1->text().toStdString();
    EXPECT_NE(atStart.find(kThreeWaiting), std::string::npos) << atStart;
    EXPECT_EQ(atStart.find("zlyhala"), std::string::npos) << atStart;
    EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), FailedTrayIcon().cacheKey());
    // Without a tray the warning stays in a box of its own.
    QMessageBox* box = FormMain->findChild<QMessageBox*>(QStringLiteral("noticeBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->text().toStdString().find(kThreeWaiting), std::string::npos);

    for (int exchange = 0; exchange < 2; ++exchange) {
        SCOPED_TRACE(exchange);
        batches.received = exchange; // the second one has a balloon of its own
        FormMain->receiveInvoices->trigger();
        const std::string panel = FormMain->statusPanel1->text().toStdString();
        EXPECT_NE(panel.find(kThreeWaiting), std::string::npos) << panel;
        EXPECT_NE(FormMain->TrayIconPeppol->toolTip().toStdString().find(kThreeWaiting), std::string::npos);
        EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), FailedTrayIcon().cacheKey());
    }
    EXPECT_NE(box->text().toStdString().find("Počet prijatých: 1\n" + std::string(kThreeWaiting)),
              std::string::npos)
        << box->text().toStdString();

    for (const char* name : {"1.xml.unclear", "2.xml.sent", "3.xml"})
        std::filesystem::remove(work / "INBOX" / name);
    FormMain->receiveInvoices->trigger();
    EXPECT_EQ(FormMain->statusPanel1->text().toStdString(), "Prehľad evidovaných faktúr");
    EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), PeppolIcon(0).cacheKey());
}

// A document set aside did not fail: the outcome says it waits and what to do, never that the
// exchange failed or that it will be tried again by itself.
TEST_F(AwaitingDecisionTest, SetAsideDocumentIsLabelledByWhatHappened)
{
    StartProgram();
    WriteBytes(work / "INBOX" / "1.xml.unclear", "<Invoice/>");
    QuietExchange batches;
    batches.notice = {"Poštár Trelvonu možno prijal.",
                      "1.xml: Trelvona odišla celá, no odpoveď poštára nepotvrdila ani neodmietla jej prijatie: poštár ju "
                      "možno prijal.\r\nJe odložená ako 1.xml.unclear a sama znova neodíde.\r\nOdpoveď poštára: "
                      "Operation timed out after 30001 milliseconds",
                      1, 0, 1};
    FormMain->SetExchange(&batches);
    FormMain->receiveInvoices->trigger();

    const std::string panel = FormMain->statusPanel1->text().toStdString();
    EXPECT_EQ(panel.rfind("1 Trelvona čaká na overenie (", 0), 0u) << panel;
    EXPECT_EQ(panel.find("zlyhala"), std::string::npos) << panel;
    EXPECT_EQ(panel.find("chyba"), std::string::npos) << panel;
    EXPECT_EQ(panel.find("automaticky"), std::string::npos) << panel;
    EXPECT_NE(panel.find("Poštár Trelvonu možno prijal."), std::string::npos) << panel;
    EXPECT_NE(panel.find("Je označená v hlavnom okne"), std::string::npos) << panel;
}

// Only regular files stand for set-aside documents: a folder, a FIFO or a link planted under such
// a name is neither listed, counted nor opened.
TEST_F(AwaitingDecisionTest, PlantedEntriesUnderSetAsideNamesAreNotDocuments)
{
    StartProgram();
    std::filesystem::create_directories(work / "INBOX" / "folder.xml.unclear");
    ASSERT_EQ(::mkfifo((work / "INBOX" / "fifo.xml.unclear").c_str(), 0600), 0);
    WriteBytes(install.Path() / "elsewhere.xml", kInvoice);
    std::filesystem::create_symlink(install.Path() / "elsewhere.xml", work / "INBOX" / "link.xml.sent");
    FormMain->FillDocumentTree();

    EXPECT_EQ(InboxNodes(), std::vector<std::string>{});
    EXPECT_TRUE(ListAwaitingDecision(work / "INBOX", nullptr).empty());
}

// What to do is the program's own text: a password that is one of its words leaves it whole.
TEST_F(AwaitingDecisionTest, InstructionIsShownWholeWhateverThePassword)
{
    StartProgram();
    FillInbox();
    CurrentSender.ApiPassword = "INBOX";
    FormMain->FillDocumentTree();
    QTreeWidgetItem* node = InboxNode("3.xml");
    ASSERT_NE(node, nullptr);
    EXPECT_NE(OneLine(node->toolTip(0)).find("Odstráňte súbor z INBOX."), std::string::npos) << OneLine(node->toolTip(0));
    FormMain->treeView->setCurrentItem(node);
    const std::string view = OneLine(FormMain->reInvView->toPlainText());
    EXPECT_NE(view.find("Odstráňte súbor z INBOX."), std::string::npos) << view;
}

namespace {

enum class TDecision { MoveToSent, MoveToError, RenameAsAdvised, Remove };

// Where a document is listed after the user's move: "SENT/name", "INBOX/name", or "" for nowhere.
std::string ListedAt(const std::string& name)
{
    const struct {
        QTreeWidgetItem* root;
        const char* folder;
    } roots[] = {{FormMain->NodeSent, "SENT"}, {FormMain->NodeUnsent, "INBOX"}, {FormMain->NodeError, "ERROR"}};
    for (const auto& root : roots)
        for (int i = 0; i < root.root->childCount(); ++i)
            if (root.root->child(i)->text(0).toStdString() == name)
                return std::string(root.folder) + "/" + name;
    return {};
}

} // namespace

// Whatever the program advises about a waiting document, done literally, leaves the invoice in a
// folder the window lists: the clerk never looks for it in vain and issues it again.
TEST_F(AwaitingDecisionTest, FollowingTheAdviceLeavesTheInvoiceInSight)
{
    StartProgram();
    const struct {
        const char* name;       // in INBOX
        THoldReason held;       // for an .xml name: why it is held
        bool filed;             // held and accepted: a copy is in SENT; rejected: the answer and a copy are in ERROR
        const char* advice;     // what the advice says to do, word for word
        TDecision decision;
        const char* listedAfter;
        bool filedGone = false; // the filed copy the hold names went from there since
    } cases[] = {
        {"1.xml.unclear", THoldReason::MaybeTaken, false, "ak áno, presuňte súbor do SENT", TDecision::MoveToSent,
         "SENT/1.xml.unclear"},
        {"1.xml.unclear", THoldReason::MaybeTaken, false, "premenujte ho späť na 1.xml", TDecision::RenameAsAdvised,
         "INBOX/1.xml"},
        // A second set-aside document of the same name got a numbered name.
        {"1.xml-2.unclear", THoldReason::MaybeTaken, false, "premenujte ho späť na 1-2.xml", TDecision::RenameAsAdvised,
         "INBOX/1-2.xml"},
        {"2.xml.SENT", THoldReason::Accepted, false, "Presuňte súbor do SENT", TDecision::MoveToSent, "SENT/2.xml.SENT"},
        {"3.xml", THoldReason::Accepted, true, "Odstráňte súbor z INBOX", TDecision::Remove, "SENT/250301_1_FA3 (9).xml"},
        {"3.xml", THoldReason::Accepted, false, "Presuňte súbor do SENT", TDecision::MoveToSent, "SENT/3.xml"},
        // Its copy in SENT was moved away meanwhile: the file in INBOX is the only one left.
        {"3.xml", THoldReason::Accepted, true, "Presuňte súbor do SENT", TDecision::MoveToSent, "SENT/3.xml", true},
        {"3.xml", THoldReason::MaybeTaken, false, "ak áno, presuňte súbor do SENT", TDecision::MoveToSent, "SENT/3.xml"},
        {"3.xml", THoldReason::MaybeTaken, false, "ak nie, uložte ho do INBOX pod menom 3-2.xml",
         TDecision::RenameAsAdvised, "INBOX/3-2.xml"},
        {"3.xml", THoldReason::Rejected, true, "Odstráňte súbor z INBOX", TDecision::Remove, "ERROR/3.xml"},
        // ERROR took neither the answer nor the copy: removed, the invoice would be gone.
        {"3.xml", THoldReason::Rejected, false, "Presuňte súbor do ERROR", TDecision::MoveToError, "ERROR/3.xml"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.name) + ": " + row.advice);
        for (const char* folder : {"INBOX", "SENT", "ERROR"}) {
            std::filesystem::remove_all(work / folder);
            std::filesystem::create_directories(work / folder);
        }
        const std::filesystem::path file = work / "INBOX" / row.name;
        WriteBytes(file, kInvoice);
        const bool rejected = row.held == THoldReason::Rejected;
        const std::string filedAs = (rejected ? work / "ERROR" / "3.json" : work / "SENT" / "250301_1_FA3 (9).xml").string();
        const std::string copy = (work / "ERROR" / row.name).string();
        if (row.filed)
            WriteBytes(filedAs, rejected ? "{}" : kInvoice);
        if (row.filed && rejected)
            WriteBytes(copy, kInvoice);
        if (row.filedGone)
            std::filesystem::remove(filedAs);
        WriteHeldDocuments(HeldDocumentsPath(), {});
        if (!IsSetAsideName(row.name)) {
            THeldDocument hold{row.name, platform::Sha256Hex(kInvoice), row.held, row.filed ? filedAs : std::string()};
            if (row.filed && rejected)
                hold.ErrorCopy = copy;
            WriteHeldDocuments(HeldDocumentsPath(), {hold});
        }
        FormMain->FillDocumentTree();
        QTreeWidgetItem* node = InboxNode(row.name);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->data(0, AwaitingRole).isValid());
        const std::string tooltip = OneLine(node->toolTip(0));
        ASSERT_NE(tooltip.find(row.advice), std::string::npos) << tooltip;

        switch (row.decision) {
        case TDecision::MoveToSent:
            // A share where INBOX cannot be changed leaves a copy: the file manager's move.
            std::filesystem::copy_file(file, work / "SENT" / row.name);
            if (IsSetAsideName(row.name))
                std::filesystem::remove(file);
            break;
        case TDecision::MoveToError:
            std::filesystem::copy_file(file, work / "ERROR" / row.name);
            std::filesystem::remove(file);
            break;
        case TDecision::RenameAsAdvised:
            std::filesystem::copy_file(file, work / std::filesystem::path(row.listedAfter));
            std::filesystem::remove(file);
            break;
        case TDecision::Remove:
            std::filesystem::remove(file);
            break;
        }
        FormMain->FillDocumentTree();
        EXPECT_EQ(ListedAt(std::filesystem::path(row.listedAfter).filename().string()), row.listedAfter);
    }
}

// The clerk decides on the disk while the window is open: within seconds, without an exchange,
// the tree, the status line and the tray tell one count, and the view shows no document whose
// row is gone.
TEST_F(AwaitingDecisionTest, WindowFollowsADecisionOnTheDiskWithinSeconds)
{
    StartProgram("FTIMEOUT=1\n");
    FillInbox();
    WriteBytes(work / "INBOX" / "5.xml.unclear", kInvoice);
    FormMain->FillDocumentTree();
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->ShowAwaitingDecision();
    ASSERT_TRUE(FormMain->tmrScanFiles->isActive());
    ASSERT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), "2 Trelvony čakajú na overenie, 2 odoslané Trelvony zostali v INBOX");

    const struct {
        const char* selected;
        std::function<void()> decide;
        const char* count; // "" when none waits
    } steps[] = {
        {"1.xml.unclear", [&] { std::filesystem::rename(work / "INBOX" / "1.xml.unclear", work / "INBOX" / "1.xml"); },
         kThreeWaiting},
        {"2.xml.sent", [&] { std::filesystem::rename(work / "INBOX" / "2.xml.sent", work / "SENT" / "2.xml"); },
         kTwoWaiting},
        {"3.xml", [&] { std::filesystem::remove(work / "INBOX" / "3.xml"); }, "1 Trelvona čaká na overenie"},
        {"5.xml.unclear", [&] { std::filesystem::remove(work / "INBOX" / "5.xml.unclear"); }, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.selected);
        QTreeWidgetItem* node = InboxNode(step.selected);
        ASSERT_NE(node, nullptr);
        FormMain->treeView->setCurrentItem(node);
        ASSERT_FALSE(FormMain->reInvView->toPlainText().isEmpty());
        dialogs.shown.clear();

        step.decide();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (InboxNode(step.selected) && std::chrono::steady_clock::now() < deadline)
            ProcessEvents();
        ASSERT_EQ(InboxNode(step.selected), nullptr);

        const std::string count = step.count;
        EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), count);
        const std::string panel = FormMain->statusPanel1->text().toStdString();
        const std::string tray = FormMain->TrayIconPeppol->toolTip().toStdString();
        if (count.empty()) {
            EXPECT_EQ(panel, "Prehľad evidovaných faktúr");
            EXPECT_EQ(tray, "Viverada");
            EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), PeppolIcon(0).cacheKey());
        } else {
            EXPECT_NE(panel.find(count), std::string::npos) << panel;
            EXPECT_NE(tray.find(count), std::string::npos) << tray;
        }
        // The decided document is shown no more, under its name or another's.
        EXPECT_TRUE(FormMain->SelectedFilePath.isEmpty()) << FormMain->SelectedFilePath.toStdString();
        EXPECT_EQ(FormMain->reInvView->toPlainText().toStdString(), "");
        EXPECT_TRUE(dialogs.shown.empty());
    }
    EXPECT_NE(ListedAt("2.xml"), "");
}

// Nothing on the disk changed: ticks rebuild nothing, so an open root, the selection and what the
// clerk reads stay as they are.
TEST_F(AwaitingDecisionTest, TicksRebuildNothingWhenNothingChanged)
{
    StartProgram("FTIMEOUT=1\n");
    FillInbox();
    FormMain->FillDocumentTree();
    const QTreeWidgetItem* first = FormMain->NodeUnsent->child(0);
    FormMain->treeView->setCurrentItem(InboxNode("4.xml"));
    const QString shown = FormMain->reInvView->toPlainText();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until)
        ProcessEvents();
    EXPECT_EQ(FormMain->NodeUnsent->child(0), first);
    EXPECT_EQ(FormMain->treeView->currentItem(), InboxNode("4.xml"));
    EXPECT_EQ(FormMain->reInvView->toPlainText(), shown);

    // Another document dropped in is listed by the next tick.
    WriteBytes(work / "INBOX" / "6.xml", kInvoice);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!InboxNode("6.xml") && std::chrono::steady_clock::now() < deadline)
        ProcessEvents();
    EXPECT_NE(InboxNode("6.xml"), nullptr);
    EXPECT_EQ(FormMain->treeView->currentItem(), InboxNode("4.xml"));
    EXPECT_EQ(FormMain->reInvView->toPlainText(), shown);
}

// Hidden and shown again with the timers off (the configuration was open), the window tells one
// count everywhere.
TEST_F(AwaitingDecisionTest, ShownAgainTheWindowTellsOneCountEverywhere)
{
    StartProgram();
    FillInbox();
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->ShowAwaitingDecision();
    FormMain->show();
    FormMain->hide();
    std::filesystem::remove(work / "INBOX" / "2.xml.sent");
    FormMain->show();
    ProcessEvents();
    EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kTwoWaiting);
    const std::string panel = FormMain->statusPanel1->text().toStdString();
    EXPECT_NE(panel.find(kTwoWaiting), std::string::npos) << panel;
    EXPECT_NE(FormMain->TrayIconPeppol->toolTip().toStdString().find(kTwoWaiting), std::string::npos);
    FormMain->hide();
}

// A row clicked in the seconds before the tree follows a decision: its document is gone, and its
// row leaves quietly; the tree and the counts follow at once, and no other document stands in the view.
TEST_F(AwaitingDecisionTest, RowOfADocumentGoneMeanwhileIsFollowedAtOnce)
{
    StartProgram();
    FillInbox();
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->ShowAwaitingDecision();
    FormMain->treeView->setCurrentItem(InboxNode("4.xml"));
    std::filesystem::remove(work / "INBOX" / "2.xml.sent");
    dialogs.shown.clear();

    FormMain->treeView->setCurrentItem(InboxNode("2.xml.sent"));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(FormMain->reInvView->toPlainText().toStdString(), "");
    ProcessEvents();
    EXPECT_EQ(InboxNode("2.xml.sent"), nullptr);
    EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kTwoWaiting);
    const std::string panel = FormMain->statusPanel1->text().toStdString();
    EXPECT_NE(panel.find(kTwoWaiting), std::string::npos) << panel;
    EXPECT_TRUE(dialogs.shown.empty());
}

// Shown while a connection test runs, the window rebuilt its tree after a decision; the status line
// and the tray take that count within seconds after the test, although INBOX changed no more.
TEST_F(AwaitingDecisionTest, CountOfARefreshDuringAConnectionTestIsToldAfterIt)
{
    StartProgram("FTIMEOUT=1\n");
    FillInbox();
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->ShowAwaitingDecision();
    ASSERT_TRUE(FormMain->RunAccessPointCalls([&] {
        std::filesystem::remove(work / "INBOX" / "2.xml.sent");
        QMetaObject::invokeMethod(FormMain, [] { FormMain->show(); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }));
    ASSERT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kTwoWaiting);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (FormMain->statusPanel1->text().toStdString().find(kTwoWaiting) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        ProcessEvents();
    const std::string panel = FormMain->statusPanel1->text().toStdString();
    EXPECT_NE(panel.find(kTwoWaiting), std::string::npos) << panel;
    EXPECT_NE(FormMain->TrayIconPeppol->toolTip().toStdString().find(kTwoWaiting), std::string::npos);
    FormMain->hide();
}

// The copy of a held accepted document removed from SENT: within seconds its advice no longer
// says to remove the file from INBOX, now the only copy, although INBOX itself did not change.
TEST_F(AwaitingDecisionTest, HeldDocumentsCopyGoneFromSentIsFollowedWithinSeconds)
{
    StartProgram("FTIMEOUT=1\n");
    FillInbox();
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->ShowAwaitingDecision();
    ASSERT_NE(OneLine(InboxNode("3.xml")->toolTip(0)).find("Odstráňte súbor z INBOX"), std::string::npos);

    std::filesystem::remove(work / "SENT" / "250301_1_FA3 (9).xml");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (OneLine(InboxNode("3.xml")->toolTip(0)).find("Odstráňte") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        ProcessEvents();
    const std::string tip = OneLine(InboxNode("3.xml")->toolTip(0));
    EXPECT_EQ(tip.find("Odstráňte"), std::string::npos) << tip;
    EXPECT_NE(tip.find("Presuňte súbor do SENT"), std::string::npos) << tip;
}

// A held document saved over with another one is held no more: within seconds its row, still
// selected, loses its mark, the counts agree, and the view shows the new document without advice.
TEST_F(AwaitingDecisionTest, HeldDocumentSavedOverIsFollowedWithinSeconds)
{
    StartProgram("FTIMEOUT=1\n");
    FillInbox();
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->ShowAwaitingDecision();
    FormMain->treeView->setCurrentItem(InboxNode("3.xml"));
    ASSERT_NE(OneLine(FormMain->reInvView->toPlainText()).find("Odstráňte súbor z INBOX"), std::string::npos);

    WriteBytes(work / "INBOX" / "3.xml", "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"> </Invoice>");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (InboxNode("3.xml")->data(0, AwaitingRole).isValid() && std::chrono::steady_clock::now() < deadline)
        ProcessEvents();
    ASSERT_FALSE(InboxNode("3.xml")->data(0, AwaitingRole).isValid());
    EXPECT_EQ(FormMain->treeView->currentItem(), InboxNode("3.xml"));
    EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kTwoWaiting);
    const std::string panel = FormMain->statusPanel1->text().toStdString();
    EXPECT_NE(panel.find(kTwoWaiting), std::string::npos) << panel;
    const std::string view = OneLine(FormMain->reInvView->toPlainText());
    EXPECT_EQ(view.find("Odstráňte súbor z INBOX"), std::string::npos) << view;
    EXPECT_NE(view.find("Faktúra"), std::string::npos) << view;
}

// Held documents may be many and large (an embedded PDF weighs megabytes): the window marks and
// counts them without reading one, also after a backup touched them; a held rejected document
// says where its answer is and what to do.
TEST_F(AwaitingDecisionTest, HeldDocumentsAreMarkedWithoutTheWindowReadingThem)
{
    StartProgram();
    const std::filesystem::path inbox = work / "INBOX";
    std::vector<THeldDocument> holds;
    for (const auto& [name, reason] : {std::pair{"5.xml", THoldReason::Rejected}, std::pair{"6.xml", THoldReason::Accepted}}) {
        WriteBytes(inbox / name, kInvoice);
        const platform::TFileSnapshot read = platform::ReadFileSnapshot(inbox / name, 1024);
        holds.push_back({name, platform::Sha256Hex(kInvoice), reason, (work / "ERROR" / "5.json").string(), InboxKey(inbox),
                         THoldStamp{read.Bytes.size(), read.Inode, read.ModifiedNs}, {}});
    }
    WriteHeldDocuments(HeldDocumentsPath(), holds);
    std::atomic<int> onWindowThread{0};
    SetHeldDigestProbe([&](const std::filesystem::path&) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onWindowThread;
    });

    QuietExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->FillDocumentTree();
    FormMain->ShowAwaitingDecision();
    EXPECT_EQ(InboxNodes(), (std::vector<std::string>{"6.xml !", "5.xml !"}));
    EXPECT_NE(FormMain->statusPanel1->text().toStdString().find("1 odoslaná Trelvona zostala v INBOX, 1 odmietnutá Trelvona zostala v INBOX"),
              std::string::npos)
        << FormMain->statusPanel1->text().toStdString();
    const std::string tip = OneLine(InboxNode("5.xml")->toolTip(0));
    EXPECT_NE(tip.find("odmietnutá poštárom"), std::string::npos) << tip;
    EXPECT_NE(tip.find("5.json"), std::string::npos) << tip;
    // The hold names no copy in ERROR: the file in INBOX is the only one.
    EXPECT_NE(tip.find("Presuňte súbor do ERROR"), std::string::npos) << tip;

    std::filesystem::last_write_time(inbox / "6.xml", std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    for (int look = 0; look < 3; ++look) {
        FormMain->RefreshDocumentTree();
        FormMain->ShowAwaitingDecision();
    }
    EXPECT_EQ(InboxNodes(), (std::vector<std::string>{"6.xml !", "5.xml !"}));
    WaitForFolderLooks();
    delete DMI; // its checks end with it, before the count they feed goes
    DMI = nullptr;
    EXPECT_EQ(onWindowThread, 0);
}

// What to do with the selected document changes on the disk while its row and its mark stay: the
// view tells the new advice within seconds, as the row's tooltip does. Done as the old advice
// said, the clerk would remove the only copy, or overwrite another document.
TEST_F(AwaitingDecisionTest, ViewOfTheSelectedDocumentFollowsItsAdviceWithinSeconds)
{
    StartProgram("FTIMEOUT=1\n");
    const std::filesystem::path inbox = work / "INBOX";
    WriteBytes(inbox / "5.xml", kInvoice);
    WriteBytes(work / "ERROR" / "5.xml", kInvoice);
    WriteBytes(work / "ERROR" / "5.json", "{}");
    THeldDocument hold{"5.xml", platform::Sha256Hex(kInvoice), THoldReason::Rejected, (work / "ERROR" / "5.json").string()};
    hold.ErrorCopy = (work / "ERROR" / "5.xml").string();
    WriteHeldDocuments(HeldDocumentsPath(), {hold});
    WriteBytes(inbox / "1.xml.unclear", kInvoice);
    FormMain->FillDocumentTree();

    const struct {
        const char* selected;
        std::function<void()> change;
        const char* before;
        const char* after;
    } cases[] = {
        // The copy in ERROR moved away: the file in INBOX is the only one.
        {"5.xml", [&] { std::filesystem::rename(work / "ERROR" / "5.xml", work / "5.xml"); }, "Odstráňte súbor z INBOX",
         "Presuňte súbor do ERROR"},
        // Another document took the name it was to be renamed back to.
        {"1.xml.unclear", [&] { WriteBytes(inbox / "1.xml", "<Invoice>1</Invoice>"); }, "späť na 1.xml a",
         "späť na 1-2.xml a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        FormMain->treeView->setCurrentItem(InboxNode(c.selected));
        ASSERT_NE(OneLine(FormMain->reInvView->toPlainText()).find(c.before), std::string::npos);

        c.change();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (OneLine(FormMain->reInvView->toPlainText()).find(c.after) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            ProcessEvents();
        const std::string view = OneLine(FormMain->reInvView->toPlainText());
        EXPECT_NE(view.find(c.after), std::string::npos) << view;
        EXPECT_EQ(view.find(c.before), std::string::npos) << view;
        EXPECT_NE(view.find("Faktúra"), std::string::npos) << view;
        EXPECT_EQ(FormMain->treeView->currentItem(), InboxNode(c.selected));
        EXPECT_NE(OneLine(InboxNode(c.selected)->toolTip(0)).find(c.after), std::string::npos);
    }
}

namespace {

// A stamper as on a share whose folders keep one time (FUSE and desktop shares, or one that caches
// folder attributes): INBOX's status never changes, and the clock runs ten seconds a look, so that
// status is trusted from the second listing on.
TInboxStamper OneTimeStamper()
{
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return TInboxStamper([now] { return *now += std::chrono::seconds(10); },
                         [](const std::filesystem::path&) { return std::optional<TFolderStatus>(TFolderStatus{1, 1, 7, 7}); });
}

// INBOX and SENT emptied and given `files`; the tree built on a share whose folders keep one time,
// with INBOX's status trusted.
void OnOneTimeShare(const std::filesystem::path& work, const std::vector<std::string>& files)
{
    for (const char* folder : {"INBOX", "SENT"}) {
        std::filesystem::remove_all(work / folder);
        std::filesystem::create_directories(work / folder);
    }
    for (const std::string& file : files)
        WriteBytes(work / "INBOX" / file, kInvoice);
    FormMain->SetInboxStamper(OneTimeStamper());
    FormMain->FillDocumentTree();
    FormMain->FillDocumentTree();
    FormMain->ShowAwaitingDecision();
}

} // namespace

// INBOX's status tells nothing on such a share: the clerk's decision about a waiting document still
// shows within seconds, in the tree, the counts and the view.
TEST_F(AwaitingDecisionTest, DecisionShowsWithinSecondsWhereTheFoldersKeepOneTime)
{
    StartProgram("FTIMEOUT=1\n");
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    const std::filesystem::path inbox = work / "INBOX";
    const struct {
        const char* selected;
        std::function<void()> decide;
        const char* listedAfter;
        const char* count; // of what still waits
    } cases[] = {
        {"1.xml.unclear", [&] { std::filesystem::rename(inbox / "1.xml.unclear", inbox / "1.xml"); }, "INBOX/1.xml",
         "1 odoslaná Trelvona zostala v INBOX"},
        {"1.xml.unclear", [&] { std::filesystem::rename(inbox / "1.xml.unclear", work / "SENT" / "1.xml.unclear"); },
         "SENT/1.xml.unclear", "1 odoslaná Trelvona zostala v INBOX"},
        {"2.xml.sent", [&] { std::filesystem::rename(inbox / "2.xml.sent", work / "SENT" / "2.xml"); }, "SENT/2.xml",
         "1 Trelvona čaká na overenie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listedAfter);
        OnOneTimeShare(work, {"1.xml.unclear", "2.xml.sent", "4.xml"});
        FormMain->treeView->setCurrentItem(InboxNode(c.selected));
        ASSERT_FALSE(FormMain->reInvView->toPlainText().isEmpty());

        c.decide();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (InboxNode(c.selected) && std::chrono::steady_clock::now() < deadline)
            ProcessEvents();
        EXPECT_EQ(InboxNode(c.selected), nullptr);
        EXPECT_EQ(ListedAt(std::filesystem::path(c.listedAfter).filename().string()), c.listedAfter);
        EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), c.count);
        const std::string panel = FormMain->statusPanel1->text().toStdString();
        EXPECT_NE(panel.find(c.count), std::string::npos) << panel;
        EXPECT_EQ(FormMain->reInvView->toPlainText().toStdString(), "");
    }
}

// A root selected after a waiting document leaves its view standing; decided about, the document's
// advice leaves the view within seconds as well, on such a share too.
TEST_F(AwaitingDecisionTest, ViewLeftStandingUnderARootFollowsTheDecision)
{
    StartProgram("FTIMEOUT=1\n");
    QuietExchange batches;
    FormMain->SetExchange(&batches);
    const std::filesystem::path inbox = work / "INBOX";
    OnOneTimeShare(work, {"1.xml.unclear", "4.xml"});
    FormMain->treeView->setCurrentItem(InboxNode("1.xml.unclear"));
    FormMain->treeView->setCurrentItem(FormMain->NodeSent);
    ASSERT_NE(OneLine(FormMain->reInvView->toPlainText()).find("späť na 1.xml"), std::string::npos);

    std::filesystem::rename(inbox / "1.xml.unclear", work / "SENT" / "1.xml.unclear");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!FormMain->reInvView->toPlainText().isEmpty() && std::chrono::steady_clock::now() < deadline)
        ProcessEvents();
    EXPECT_EQ(FormMain->reInvView->toPlainText().toStdString(), "");
    EXPECT_EQ(InboxNode("1.xml.unclear"), nullptr);
}

// The name the advice gives a document to go out again under, taken on such a share by another
// file, a folder or a link: within seconds the row and the view give another name, and the first
// again once it is free. Done with mv as first advised, the clerk would overwrite the other file.
TEST_F(AwaitingDecisionTest, AdviceNamesNoTakenNameWhereTheFoldersKeepOneTime)
{
    StartProgram("FTIMEOUT=1\n");
    const std::filesystem::path taken = work / "INBOX" / "1.xml";
    const struct {
        const char* by;
        std::function<void()> take;
    } cases[] = {
        {"a file", [&] { WriteBytes(taken, "<Invoice>1</Invoice>"); }},
        {"a folder", [&] { std::filesystem::create_directory(taken); }},
        {"a link to nowhere", [&] { std::filesystem::create_symlink(work / "nowhere.xml", taken); }},
    };
    const auto advised = [&](const char* says) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((OneLine(FormMain->reInvView->toPlainText()).find(says) == std::string::npos ||
                OneLine(InboxNode("1.xml.unclear")->toolTip(0)).find(says) == std::string::npos) &&
               std::chrono::steady_clock::now() < deadline)
            ProcessEvents();
        const std::string view = OneLine(FormMain->reInvView->toPlainText());
        EXPECT_NE(view.find(says), std::string::npos) << view;
        EXPECT_NE(view.find("Faktúra"), std::string::npos) << view;
        EXPECT_NE(OneLine(InboxNode("1.xml.unclear")->toolTip(0)).find(says), std::string::npos);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.by);
        OnOneTimeShare(work, {"1.xml.unclear"});
        FormMain->treeView->setCurrentItem(InboxNode("1.xml.unclear"));
        ASSERT_NE(OneLine(FormMain->reInvView->toPlainText()).find("späť na 1.xml a"), std::string::npos);

        c.take();
        advised("späť na 1-2.xml a");
        std::filesystem::remove(taken);
        advised("späť na 1.xml a");
        EXPECT_EQ(FormMain->treeView->currentItem(), InboxNode("1.xml.unclear"));
    }
}

// The view looks at the disk when a row is selected, later than the tree did: a name free at its
// look and taken again before the next tick leaves the tree's advice true, and the view's not.
TEST_F(AwaitingDecisionTest, ViewThatLookedAfterTheTreeFollowsTheNameItGives)
{
    StartProgram("FTIMEOUT=1\n");
    const std::filesystem::path inbox = work / "INBOX";
    WriteBytes(inbox / "1.xml.unclear", kInvoice);
    WriteBytes(inbox / "1.xml", "<Invoice>1</Invoice>");
    FormMain->FillDocumentTree();
    std::filesystem::remove(inbox / "1.xml");
    FormMain->treeView->setCurrentItem(InboxNode("1.xml.unclear"));
    ASSERT_NE(OneLine(FormMain->reInvView->toPlainText()).find("späť na 1.xml a"), std::string::npos);

    WriteBytes(inbox / "1.xml", "<Invoice>1</Invoice>");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (OneLine(FormMain->reInvView->toPlainText()).find("späť na 1-2.xml a") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        ProcessEvents();
    const std::string view = OneLine(FormMain->reInvView->toPlainText());
    EXPECT_NE(view.find("späť na 1-2.xml a"), std::string::npos) << view;
    EXPECT_EQ(view.find("späť na 1.xml a"), std::string::npos) << view;
    EXPECT_NE(OneLine(InboxNode("1.xml.unclear")->toolTip(0)).find("späť na 1-2.xml a"), std::string::npos);
}

namespace {

// A notice of the send batch about a document that waits where it was set aside or held.
TBatchNotice WaitingNotice(const char* title, const std::filesystem::path& file)
{
    return {title, file.filename().string() + ": Súbor zostal v INBOX.", 1, 0, 1, {file.string()}};
}

constexpr const char* kMaybeTakenTitle = "Poštár Trelvonu možno prijal.";

// 20.03.2026, at a local time of day given in hours.
std::chrono::system_clock::time_point At(double hours)
{
    return platform::ToTimePoint(platform::EncodeDate(2026, 3, 20) + hours / 24);
}

class WaitingOutcomeTest : public AwaitingDecisionTest {
protected:
    void SetUp() override
    {
        AwaitingDecisionTest::SetUp();
        platform::SetClock([this] { return now; });
    }
    void TearDown() override
    {
        platform::SetClock({});
        AwaitingDecisionTest::TearDown();
    }

    // An exchange at 10:15 that tells `notice`.
    void ExchangeTelling(TBatchNotice notice)
    {
        batches.notice = std::move(notice);
        FormMain->SetExchange(&batches);
        now = At(10.25);
        FormMain->receiveInvoices->trigger();
        now = At(11 + 40.0 / 60);
    }

    // The status line once it no longer shows `shown`, bounded.
    std::string PanelAfter(const std::string& shown)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (FormMain->statusPanel1->text().toStdString() == shown && std::chrono::steady_clock::now() < deadline)
            ProcessEvents();
        return FormMain->statusPanel1->text().toStdString();
    }

    void ExpectNothingTold()
    {
        EXPECT_EQ(FormMain->statusPanel1->text().toStdString(), "Prehľad evidovaných faktúr");
        EXPECT_EQ(FormMain->TrayIconPeppol->toolTip().toStdString(), "Viverada");
        EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), PeppolIcon(0).cacheKey());
    }

    std::chrono::system_clock::time_point now;
    QuietExchange batches;
};

} // namespace

// Decided on the disk, documents an exchange set aside are told no more: what still waits is told
// at the time of the exchange that told it, and once nothing waits, the warning and the red mark go.
TEST_F(WaitingOutcomeTest, StatusLineAndTrayTellOnlyWhatStillWaitsAtTheExchangesTime)
{
    StartProgram("FTIMEOUT=1\n");
    const std::filesystem::path inbox = work / "INBOX";
    WriteBytes(inbox / "1.xml.unclear", kInvoice);
    WriteBytes(inbox / "5.xml", kInvoice);
    WriteHeldDocuments(HeldDocumentsPath(), {{"5.xml", platform::Sha256Hex(kInvoice), THoldReason::Rejected, {}}});
    ExchangeTelling(CombineNotices({WaitingNotice(kMaybeTakenTitle, inbox / "1.xml.unclear"),
                                    WaitingNotice("Poštár Trelvonu odmietol.", inbox / "5.xml")}));
    std::string panel = FormMain->statusPanel1->text().toStdString();
    ASSERT_NE(panel.find("1 Trelvona čaká na overenie, 1 odmietnutá Trelvona zostala v INBOX (20.03.2026 10:15)"),
              std::string::npos)
        << panel;

    // One of the two decided: sent again under its own name.
    std::filesystem::rename(inbox / "1.xml.unclear", inbox / "1.xml");
    panel = PanelAfter(panel);
    const std::string tray = FormMain->TrayIconPeppol->toolTip().toStdString();
    for (const std::string& told : {panel, tray}) {
        EXPECT_NE(told.find("1 odmietnutá Trelvona zostala v INBOX (20.03.2026 10:15)"), std::string::npos) << told;
        EXPECT_NE(told.find("Poštár Trelvonu odmietol."), std::string::npos) << told;
        EXPECT_EQ(told.find("čaká na overenie"), std::string::npos) << told;
        EXPECT_EQ(told.find("nastali chyby"), std::string::npos) << told;
        EXPECT_EQ(told.find("možno prijal"), std::string::npos) << told;
        EXPECT_EQ(told.find("11:40"), std::string::npos) << told;
    }
    EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), FailedTrayIcon().cacheKey());

    // The other one moved to ERROR.
    std::filesystem::rename(inbox / "5.xml", work / "ERROR" / "5.xml");
    PanelAfter(panel);
    ExpectNothingTold();
}

// Pointed at a work folder where nothing waits, the window tells nothing of the documents that
// wait in the other one.
TEST_F(WaitingOutcomeTest, WorkFolderWhereNothingWaitsClearsTheWarning)
{
    StartProgram();
    WriteBytes(work / "INBOX" / "1.xml.unclear", kInvoice);
    ExchangeTelling(CombineNotices({WaitingNotice(kMaybeTakenTitle, work / "INBOX" / "1.xml.unclear")}));
    ASSERT_NE(FormMain->statusPanel1->text().toStdString().find("1 Trelvona čaká na overenie"), std::string::npos);

    const std::filesystem::path other = install.Path() / "other";
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(other / folder);
    WorkingPath = other.string();
    FormMain->ApplySettings();
    ExpectNothingTold();
}

// The exchange told other warnings too: they stay as told, while what it said of a document since
// decided goes.
TEST_F(WaitingOutcomeTest, OtherWarningsOfTheExchangeStayWhenItsDocumentsAreDecided)
{
    StartProgram("FTIMEOUT=1\n");
    const std::filesystem::path inbox = work / "INBOX";
    WriteBytes(inbox / "1.xml.unclear", kInvoice);
    ExchangeTelling(CombineNotices({WaitingNotice(kMaybeTakenTitle, inbox / "1.xml.unclear"),
                                    {"Chyba vo vstupných XML datách.", "2.xml: Start-end tags mismatch"}}));
    const std::string before = FormMain->statusPanel1->text().toStdString();

    std::filesystem::remove(inbox / "1.xml.unclear");
    const std::string panel = PanelAfter(before);
    EXPECT_NE(panel.find("(20.03.2026 10:15): Chyba vo vstupných XML datách."), std::string::npos) << panel;
    EXPECT_EQ(panel.find("čaká na overenie"), std::string::npos) << panel;
    EXPECT_EQ(panel.find("nastali chyby"), std::string::npos) << panel;
    EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), FailedTrayIcon().cacheKey());
}
