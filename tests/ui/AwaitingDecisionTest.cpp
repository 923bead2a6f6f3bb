#include "UiFixture.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/HeldDocuments.h"
#include "config/Settings.h"
#include "platform/Digest.h"
#include "platform/ExecutablePath.h"
#include "ui/DmiExchange.h"
#include "ui/DocumentTree.h"
#include "ui/TrayIcons.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

// Documents set aside because the access point has or may have them stay in the user's sight
// until the user decides: marked in the tree with what to do, counted at start and after every
// exchange, the tray marked meanwhile.

namespace {

// Batches that handle nothing and tell what the test gives them; the documents waiting for a
// decision are those of INBOX.
class QuietExchange : public IExchange {
public:
    int SendInvoices() override { return 0; }
    int ReceiveInvoices() override { return received; }
    TBatchNotice TakeNotice() override { return std::exchange(notice, TBatchNotice{}); }
    int AwaitingDecision() override { return dmi.AwaitingDecision(); }
    int received = 0;
    TBatchNotice notice;
    TDmiExchange dmi;
};

// A text read as one line: the view and the tooltips break the instructions into narrow lines.
std::string OneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString();
}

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
        delete DMI;
        DMI = nullptr;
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
    EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), "3 Trelvony čakajú na overenie");
    const struct {
        const char* name;
        const char* says;
    } rows[] = {
        {"1.xml.unclear", "premenujte ho späť na .xml"},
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
    EXPECT_NE(atStart.find("3 Trelvony čakajú na overenie"), std::string::npos) << atStart;
    EXPECT_EQ(atStart.find("zlyhala"), std::string::npos) << atStart;
    EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), FailedTrayIcon().cacheKey());
    // Without a tray the warning stays in a box of its own.
    QMessageBox* box = FormMain->findChild<QMessageBox*>(QStringLiteral("noticeBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->text().toStdString().find("3 Trelvony čakajú na overenie"), std::string::npos);

    for (int exchange = 0; exchange < 2; ++exchange) {
        SCOPED_TRACE(exchange);
        batches.received = exchange; // the second one has a balloon of its own
        FormMain->receiveInvoices->trigger();
        const std::string panel = FormMain->statusPanel1->text().toStdString();
        EXPECT_NE(panel.find("3 Trelvony čakajú na overenie"), std::string::npos) << panel;
        EXPECT_NE(FormMain->TrayIconPeppol->toolTip().toStdString().find("3 Trelvony čakajú na overenie"), std::string::npos);
        EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), FailedTrayIcon().cacheKey());
    }
    EXPECT_NE(box->text().toStdString().find("Počet prijatých: 1\n3 Trelvony čakajú na overenie"),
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
    TDmiExchange exchange;
    EXPECT_EQ(exchange.AwaitingDecision(), 0);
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
