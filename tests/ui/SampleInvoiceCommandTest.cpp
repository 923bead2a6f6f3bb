/*
 * Drives the main window's sample-invoice command through its number edit and buttons, with the
 * clock frozen and the first built-in company as sender. Each test checks the XML file written
 * into the INBOX folder of the working directory. Write sets the number and clicks a button. Each
 * test then reads back the file, the dialogs recorded by the fake dialog layer, LastInvoiceXml and
 * the tree node of unsent documents. The cases cover byte equality with a golden file, an empty
 * number, making a file name from the number, confirming an overwrite, a failed write, and
 * choosing the customer by TestUser.
 */
#include "UiFixture.h"

#include "GoldenInvoices.h"
#include "model/BuiltInSenders.h"
#include "platform/DateTime.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Form = FakeDialogs::Shown::Form;
using platform::DialogKind;

// The program started with the first built-in company as its sender, at the moment of the
// golden sample invoice.
class SampleInvoiceCommandTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        StartProgram();
        CurrentSender = BuiltInSenders[0];
        TestUser = 0;
        // The clock is frozen at one moment, so every date written into the XML matches the golden
        // file byte for byte.
        const auto moment = platform::ToTimePoint(platform::EncodeDate(2026, 3, 2) + 0.4375);
        platform::SetClock([moment] { return moment; });
        inbox = work / "INBOX";
    }
    void TearDown() override
    {
        // An empty function undoes the frozen clock set in SetUp, so later tests do not inherit
        // it.
        platform::SetClock({});
        UiFixture::TearDown();
    }

    // Runs the command as a user would: the number goes into the invoice-number edit, then the
    // given button is clicked, or Button1 when none is given.
    void Write(const std::string& number, QPushButton* button = nullptr)
    {
        FormMain->lbledtInvNumber->setText(QString::fromStdString(number));
        (button ? button : FormMain->Button1)->click();
    }

    std::filesystem::path inbox;
};

TEST_F(SampleInvoiceCommandTest, WrittenFileEqualsTheGoldenSampleInvoice)
{
    // Both buttons must write the same file. It is removed before each pass, so the second pass
    // writes afresh instead of meeting the overwrite question and showing a dialog.
    for (QPushButton* button : {FormMain->Button1, FormMain->btnDelItems}) {
        SCOPED_TRACE(button->objectName().toStdString());
        std::filesystem::remove(inbox / "FA2026005.xml");
        Write("FA2026005", button);
        EXPECT_TRUE(dialogs.shown.empty());
        const std::string written = ReadBytes(inbox / "FA2026005.xml");
        const std::string golden = ReadBytes(GoldenDirectory() / "SampleInvoice.xml");
        ASSERT_FALSE(golden.empty());
        EXPECT_EQ(written, golden);
        EXPECT_EQ(FormMain->LastInvoiceXml.toStdString(), written);
        // With the first built-in company as sender, the counterparty is the second one, and it
        // carries no API user id.
        EXPECT_EQ(FormMain->Counterparty.Name, BuiltInSenders[1].Name);
        EXPECT_TRUE(FormMain->Counterparty.ApiUserId.empty());
    }
    // The tree lists the new file under the unsent documents.
    ASSERT_NE(FormMain->NodeUnsent, nullptr);
    // Only one child, although two passes ran: both wrote the same file name.
    ASSERT_EQ(FormMain->NodeUnsent->childCount(), 1);
    EXPECT_EQ(FormMain->NodeUnsent->child(0)->text(0).toStdString(), "FA2026005.xml");
}

TEST_F(SampleInvoiceCommandTest, EmptyNumberStopsWithTheFocusOnTheEdit)
{
    // Focus is cleared first, so the check below shows that the command itself put the focus back
    // on the edit.
    FormMain->lbledtInvNumber->clearFocus();
    Write("");
    EXPECT_EQ(FormMain->focusWidget(), FormMain->lbledtInvNumber);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(std::filesystem::is_empty(inbox));
    EXPECT_TRUE(FormMain->LastInvoiceXml.isEmpty());
}

TEST_F(SampleInvoiceCommandTest, NumberBecomesOneSafeNameInsideInbox)
{
    // Each row pairs a typed number with the single file name expected in INBOX. Path separators,
    // a line break and a leading dot become underscores, so "FA/2026\7" gives FA_2026_7.xml and
    // ".hidden" gives _hidden.xml. A 300-character number is cut to 100 characters before ".xml".
    const struct {
        std::string number;
        std::string file;
    } rows[] = {
        {"../../escape", "___.__escape.xml"},
        {"FA/2026\\7", "FA_2026_7.xml"},
        {"..", "__.xml"},
        {".hidden", "_hidden.xml"},
        {"F\n1", "F_1.xml"},
        {std::string(300, 'x'), std::string(100, 'x') + ".xml"}, // a name the file system takes
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        Write(row.number);
        EXPECT_TRUE(dialogs.shown.empty());
        ASSERT_TRUE(std::filesystem::exists(inbox / row.file));
    }
    // The document keeps the number as typed; only the file name is made safe.
    EXPECT_NE(ReadBytes(inbox / "___.__escape.xml").find("<cbc:ID>../../escape</cbc:ID>"), std::string::npos);
    EXPECT_NE(ReadBytes(inbox / (std::string(100, 'x') + ".xml")).find("<cbc:ID>" + std::string(300, 'x') + "</cbc:ID>"),
              std::string::npos);
    // Counting every .xml file under the installation, not just INBOX, shows that no number put a
    // file anywhere else: exactly one file per row, six in all.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(install.Path()))
        files += entry.is_regular_file() && entry.path().extension() == ".xml";
    EXPECT_EQ(files, std::size(rows));
}

TEST_F(SampleInvoiceCommandTest, ExistingFileIsReplacedOnlyAfterAYes)
{
    WriteBytes(inbox / "FA7.xml", "earlier document");
    // The fake dialogs answer No to the overwrite question. The earlier bytes stay, and
    // LastInvoiceXml stays empty because nothing was written.
    dialogs.setNextAnswer(false);
    Write("FA7");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].form, Form::YesNo);
    EXPECT_NE(dialogs.shown[0].text.find("FA7.xml"), std::string::npos);
    EXPECT_EQ(ReadBytes(inbox / "FA7.xml"), "earlier document");
    EXPECT_TRUE(FormMain->LastInvoiceXml.isEmpty());

    // A Yes on the second run replaces the file with the new document, after a second question.
    dialogs.setNextAnswer(true);
    Write("FA7");
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_NE(ReadBytes(inbox / "FA7.xml").find("<cbc:ID>FA7</cbc:ID>"), std::string::npos);
}

TEST_F(SampleInvoiceCommandTest, FailedWriteIsShownAndKeepsTheLastXml)
{
    Write("FA1");
    const QString first = FormMain->LastInvoiceXml;
    ASSERT_FALSE(first.isEmpty());
    // Removing INBOX makes the second write fail. The command must show an error dialog and keep
    // the first document's XML in LastInvoiceXml.
    std::filesystem::remove_all(inbox);
    Write("FA2");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Error);
    EXPECT_EQ(FormMain->LastInvoiceXml, first);
    EXPECT_FALSE(std::filesystem::exists(inbox / "FA2.xml"));
}

TEST_F(SampleInvoiceCommandTest, CustomerFollowsTheTestUser)
{
    // TestUser 1 makes the customer the first built-in company, the same as the sender. The name
    // is searched only after the AccountingCustomerParty tag, so the sender's own party cannot
    // satisfy the check.
    TestUser = 1;
    Write("FA3");
    EXPECT_EQ(FormMain->Counterparty.Name, BuiltInSenders[0].Name);
    const std::string xml = ReadBytes(inbox / "FA3.xml");
    const std::size_t customer = xml.find("<cac:AccountingCustomerParty>");
    ASSERT_NE(customer, std::string::npos);
    EXPECT_NE(xml.find(BuiltInSenders[0].Name, customer), std::string::npos);
}

} // namespace
