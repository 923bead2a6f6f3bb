/*
 * Checks how the main window's document tree lists files written into the work folders. The tree
 * has five roots in a fixed order, each labelled with its count, and the children are sorted by
 * name, descending, without regard to case. Each test calls StartProgram, writes files, then fills
 * the tree through FillDocumentTree, the receivedInvoices action or receivedInvoicesClick. A
 * double click rebuilds the tree collapsed with nothing selected, while showing the list again
 * keeps open roots and the selection. The last test has no window: it checks that
 * CompareDocumentNames and ListFolderDocuments agree on order for real files in a scratch folder.
 */
#include "UiFixture.h"

#include "ui/DocumentTree.h"
#include "ui/TrayIcons.h"

#include <QTreeWidget>

#include <QHeaderView>
#include <QSplitter>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Collects the first-column text of each direct child of root in display order, so a whole list
// can be compared in one EXPECT_EQ; a root without children gives an empty vector.
std::vector<std::string> Children(QTreeWidgetItem* root)
{
    std::vector<std::string> names;
    for (int i = 0; i < root->childCount(); ++i)
        names.push_back(root->child(i)->text(0).toStdString());
    return names;
}

// Same as Children, but for the tree's top-level items, which are the five roots.
std::vector<std::string> RootTexts(QTreeWidget* tree)
{
    std::vector<std::string> texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts.push_back(tree->topLevelItem(i)->text(0).toStdString());
    return texts;
}

class DocumentTreeTest : public UiFixture {};

TEST_F(DocumentTreeTest, RootsInFixedOrderWithTheirCountsAndNewestDocumentsFirst)
{
    StartProgram();
    // The contents are empty: only the names and extensions decide listing and order.
    WriteBytes(work / "RECEIVE" / "251231_x.xml", "");
    WriteBytes(work / "RECEIVE" / "260115_x.xml", "");
    WriteBytes(work / "RECEIVE" / "notes.txt", "");
    WriteBytes(work / "SENT" / "A.xml", "");
    WriteBytes(work / "SENT" / "b.xml", "");
    WriteBytes(work / "SENT" / "C.XML", "");
    WriteBytes(work / "INBOX" / "download.now", "");
    // A directory whose name ends in .xml is listed under its root like a file, as the IMPORT
    // children below show.
    std::filesystem::create_directories(work / "IMPORT" / "folder.xml");
    WriteBytes(work / "IMPORT" / "processing.lck", "");
    WriteBytes(work / "ERROR" / "bad.xml", "");
    WriteBytes(work / "ERROR" / "bad.json", "");

    FormMain->FillDocumentTree();

    EXPECT_EQ(RootTexts(FormMain->treeView),
              (std::vector<std::string>{"Faktúry prijaté ( 2 )", "Faktúry odoslané ( 3 )", "Faktúry neodoslané ( 0 )",
                                        "Faktúry nespracované ( 1 )", "Faktúry chybné ( 1 )"}));
    EXPECT_EQ(Children(FormMain->NodeReceived), (std::vector<std::string>{"260115_x.xml", "251231_x.xml"}));
    // Descending without regard to case: C before b before A, although 'b' has a larger code than
    // 'C'.
    EXPECT_EQ(Children(FormMain->NodeSent), (std::vector<std::string>{"C.XML", "b.xml", "A.xml"}));
    EXPECT_EQ(Children(FormMain->NodeUnprocessed), (std::vector<std::string>{"folder.xml"}));
    EXPECT_EQ(Children(FormMain->NodeError), (std::vector<std::string>{"bad.xml"}));
    // The unsent root stays in third place even with nothing listed under it.
    EXPECT_EQ(FormMain->NodeUnsent, FormMain->treeView->topLevelItem(2));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        QTreeWidgetItem* root = FormMain->treeView->topLevelItem(i);
        EXPECT_FALSE(root->isExpanded());
        // Roots carry the images 3 to 7 in their order, every document the document image.
        EXPECT_EQ(root->icon(0).cacheKey(), PeppolIcon(3 + i).cacheKey());
        for (int child = 0; child < root->childCount(); ++child)
            EXPECT_EQ(root->child(child)->icon(0).cacheKey(), PeppolIcon(1).cacheKey());
    }
    // Filling the tree leaves no item current, so the view starts with nothing selected.
    EXPECT_EQ(FormMain->treeView->currentItem(), nullptr);
}

TEST_F(DocumentTreeTest, WidthComesFromTheSplitterAndTheWholeNameIsATooltip)
{
    StartProgram();
    const std::string name = "260115_36999998_FA-2026-0101 (6).xml";
    WriteBytes(work / "SENT" / name, "");
    FormMain->receivedInvoices->trigger();
    auto* splitter = qobject_cast<QSplitter*>(FormMain->treeView->parentWidget());
    ASSERT_NE(splitter, nullptr);
    // The tree's width must be free to change, or the splitter could not hand it the extra 100
    // pixels checked below.
    EXPECT_LT(FormMain->treeView->minimumWidth(), FormMain->treeView->maximumWidth());
    const int before = FormMain->treeView->width();
    const QList<int> sizes = splitter->sizes();
    // Moves 100 pixels from the second pane to the first; the tree, being the first widget, must
    // grow by exactly that amount.
    splitter->setSizes({sizes[0] + 100, sizes[1] - 100});
    EXPECT_EQ(FormMain->treeView->width(), before + 100);

    ASSERT_EQ(FormMain->NodeSent->childCount(), 1);
    EXPECT_EQ(FormMain->NodeSent->child(0)->toolTip(0).toStdString(), name);
    // A name wider than the tree is scrolled to, never cut short.
    FormMain->NodeSent->setExpanded(true);
    const QRect shown = FormMain->treeView->visualItemRect(FormMain->NodeSent->child(0));
    const int textWidth = FormMain->treeView->fontMetrics().horizontalAdvance(QString::fromStdString(name));
    // Column 0 must be at least as wide as the item's text from the item's left edge, so a long
    // name makes the tree scroll sideways instead of being elided.
    EXPECT_GE(FormMain->treeView->header()->sectionSize(0) - shown.left(), textWidth);
}

TEST_F(DocumentTreeTest, DoubleClickRebuildsCollapsedWithNothingSelected)
{
    StartProgram();
    WriteBytes(work / "SENT" / "a.xml", "");
    FormMain->FillDocumentTree();
    FormMain->NodeSent->setExpanded(true);
    FormMain->treeView->setCurrentItem(FormMain->NodeSent->child(0));
    WriteBytes(work / "SENT" / "b.xml", "");
    // The signal is emitted directly; the rebuild lists b.xml, which was written after the first
    // fill, and drops both the expansion and the selection made before it.
    emit FormMain->treeView->itemDoubleClicked(FormMain->NodeSent->child(0), 0);
    EXPECT_EQ(FormMain->NodeSent->childCount(), 2);
    EXPECT_FALSE(FormMain->NodeSent->isExpanded());
    EXPECT_EQ(FormMain->treeView->currentItem(), nullptr);
}

TEST_F(DocumentTreeTest, ShowingTheListAgainKeepsOpenRootsAndTheSelectionAndShowsNewDocuments)
{
    StartProgram();
    WriteBytes(work / "SENT" / "a.xml", "");
    FormMain->receivedInvoicesClick();
    FormMain->NodeSent->setExpanded(true);
    FormMain->treeView->setCurrentItem(FormMain->NodeSent->child(0));
    // Hiding the window makes the second click a fresh showing of the list, which refreshes the
    // children while keeping the expanded root and the selected a.xml.
    FormMain->hide();
    WriteBytes(work / "SENT" / "b.xml", "");

    FormMain->receivedInvoicesClick();

    EXPECT_EQ(FormMain->NodeSent->childCount(), 2);
    EXPECT_TRUE(FormMain->NodeSent->isExpanded());
    ASSERT_NE(FormMain->treeView->currentItem(), nullptr);
    EXPECT_EQ(FormMain->treeView->currentItem()->text(0).toStdString(), "a.xml");
}

TEST_F(DocumentTreeTest, EmptyWorkPathShowsTheFiveRootsAndScansNothing)
{
    // StartProgram is not called here: WorkingPath is cleared before the window is constructed, so
    // the constructor builds the tree with no folder to scan and every count is 0.
    TestApplication();
    WorkingPath.clear();
    FormMain = new TFormMain();
    EXPECT_EQ(RootTexts(FormMain->treeView),
              (std::vector<std::string>{"Faktúry prijaté ( 0 )", "Faktúry odoslané ( 0 )", "Faktúry neodoslané ( 0 )",
                                        "Faktúry nespracované ( 0 )", "Faktúry chybné ( 0 )"}));
    EXPECT_TRUE(FormMain->lblPeppolId->text().isEmpty());
}

TEST_F(DocumentTreeTest, MissingFolderCountsZeroAndPeppolIdLabelFollowsTheSettings)
{
    // The settings text sets PID, and the label beside the tree shows exactly that value.
    StartProgram("", "[USER]\nPID=36123456\n");
    // A work folder that is missing when the tree is filled gives a count of 0 for its root
    // instead of an error.
    std::filesystem::remove_all(work / "SENT");
    FormMain->FillDocumentTree();
    EXPECT_EQ(FormMain->NodeSent->text(0).toStdString(), "Faktúry odoslané ( 0 )");
    EXPECT_EQ(FormMain->lblPeppolId->text().toStdString(), "36123456");
}

// Each case is checked twice: by the comparator's sign, where a negative result means the first
// name sorts above, and by the order ListFolderDocuments returns for real files. For example,
// "Abc.xml" vs "abd.xml" compares as "abc" vs "abd" once case is ignored, so abd is listed first
// and firstAbove is false.
TEST(DocumentTreeOrder, NamesRunDescendingWithoutRegardToCase)
{
    struct Case {
        const char* first;
        const char* second;
        bool firstAbove;
    };
    const Case cases[] = {
        {"b.xml", "A.xml", true},
        {"260115_x.xml", "251231_x.xml", true},
        {"a.xml", "B.xml", false},
        {"Abc.xml", "abd.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
        const QString first = QString::fromUtf8(c.first);
        const QString second = QString::fromUtf8(c.second);
        EXPECT_EQ(CompareDocumentNames(first, second) < 0, c.firstAbove);
        // A new scratch folder is used for each case, so the listing holds exactly the two files
        // of that case.
        ScratchFolder folder{"viverada-ui"};
        WriteBytes(folder.Path() / c.first, "");
        WriteBytes(folder.Path() / c.second, "");
        const QStringList listed = ListFolderDocuments(folder.Path());
        ASSERT_EQ(listed.size(), 2);
        EXPECT_EQ(listed[0], c.firstAbove ? first : second);
    }
}

} // namespace
