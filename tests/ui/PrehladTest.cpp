/*
 * Tests the JSON record list reader and the overview window that shows its rows.
 * LoadJsonRecordList turns text into rows of nine cells, each holding nothing, a 32-bit integer, a
 * string or a date-time, and returns a notice that is empty on success. A value that cannot be
 * converted throws EConvertError, and rows read before it stay in the list. The PrehladTest
 * fixture creates and shows a TPrehlad, puts text into Memo1 and clicks Button1, then reads the
 * DBGrid1 cells and the fake dialogs.
 */
#include "UiFixture.h"

#include "platform/Exception.h"
#include "ui/JsonRecordList.h"
#include "ui/Prehlad.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

using platform::EncodeDateTime;

// The record carries all nine keys. dtUpdated holds a date without a time.
const char* const FullRecord = R"({"id":7,"senderId":"0245:2120345678","receiverId":"0245:2120876538",)"
                               R"("c1country":"SK","c4country":"CZ","direction":1,"status":3,)"
                               R"("dtCreated":"15.01.2026 10:20:30","dtUpdated":"16.01.2026"})";

TEST(JsonRecordList, NoticesForTextThatIsNoArrayOfRecords)
{
    const struct {
        const char* text;
        const char* notice;
    } rows[] = {
        {"", "Vložte prosím JSON dáta do Memo1!"},
        {" \t\r\n ", "Vložte prosím JSON dáta do Memo1!"},
        {"Memo1", "Chyba: Neplatný format JSON!"},
        {R"({"id":1})", "Chyba: Neplatný format JSON!"},
        {"42", "Chyba: Neplatný format JSON!"},
        {R"("text")", "Chyba: Neplatný format JSON!"},
        {"[1,2", "Chyba: Neplatný format JSON!"},
        {"[]", ""},
        {"\r\n  [ ]\t", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The vector starts with one element, so the empty check below shows the list is cleared
        // on every outcome, notices included.
        std::vector<TJsonListRow> records(1);
        EXPECT_EQ(LoadJsonRecordList(row.text, records), row.notice);
        EXPECT_TRUE(records.empty());
    }
}

TEST(JsonRecordList, FillsEveryColumnFromItsKeyAndLeavesAbsentKeysEmpty)
{
    std::vector<TJsonListRow> records;
    // The elements 5, "x" and [1] are not objects and are skipped.
    ASSERT_EQ(LoadJsonRecordList(std::string("[") + FullRecord + R"(,{"id":8},5,"x",[1]])", records), "");
    ASSERT_EQ(records.size(), 2u); // elements that are not objects are skipped
    const TJsonListRow& full = records[0];
    EXPECT_EQ(std::get<std::int32_t>(full[0]), 7);
    EXPECT_EQ(std::get<std::string>(full[1]), "0245:2120345678");
    EXPECT_EQ(std::get<std::string>(full[2]), "0245:2120876538");
    EXPECT_EQ(std::get<std::string>(full[3]), "SK");
    EXPECT_EQ(std::get<std::string>(full[4]), "CZ");
    EXPECT_EQ(std::get<std::int32_t>(full[5]), 1);
    EXPECT_EQ(std::get<std::int32_t>(full[6]), 3);
    EXPECT_DOUBLE_EQ(std::get<platform::TDateTime>(full[7]), EncodeDateTime({2026, 1, 15, 10, 20, 30, 0}));
    // A date-only value reads as midnight of that day.
    EXPECT_DOUBLE_EQ(std::get<platform::TDateTime>(full[8]), platform::EncodeDate(2026, 1, 16));

    const TJsonListRow& onlyId = records[1];
    EXPECT_EQ(std::get<std::int32_t>(onlyId[0]), 8);
    for (std::size_t column = 1; column < onlyId.size(); ++column) {
        SCOPED_TRACE(JsonListColumns()[column].Name);
        // A column whose key is absent holds std::monostate.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(onlyId[column]));
    }
}

TEST(JsonRecordList, NullIsAWordExceptForTheReceivingCountry)
{
    std::vector<TJsonListRow> records;
    // In text columns, null becomes the text "null" and numbers and booleans are written out as
    // text. A null c4country, by contrast, leaves its cell empty.
    ASSERT_EQ(LoadJsonRecordList(R"([{"senderId":null,"c1country":true,"c4country":null,"receiverId":12.5}])", records),
              "");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::get<std::string>(records[0][1]), "null");
    EXPECT_EQ(std::get<std::string>(records[0][2]), "12.5");
    EXPECT_EQ(std::get<std::string>(records[0][3]), "true");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(records[0][4]));
}

TEST(JsonRecordList, FirstOccurrenceOfAKeyCountsAndCaseMatters)
{
    std::vector<TJsonListRow> records;
    // The first "id" wins over the duplicate. Keys match case-sensitively, so "ID" and "SenderId"
    // fill nothing.
    ASSERT_EQ(LoadJsonRecordList(R"([{"id":1,"id":2,"ID":3,"SenderId":"x"}])", records), "");
    EXPECT_EQ(std::get<std::int32_t>(records[0][0]), 1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(records[0][1]));
}

TEST(JsonRecordList, UnconvertibleValueEndsTheRunKeepingEarlierRows)
{
    const struct {
        const char* failing;
        const char* message;
    } rows[] = {
        {R"({"id":1.5})", "'1.5' is not a valid integer value"},
        {R"({"id":"abc"})", "'abc' is not a valid integer value"},
        {R"({"direction":null})", "'null' is not a valid integer value"},
        {R"({"status":true})", "'true' is not a valid integer value"},
        {R"({"dtCreated":"yesterday"})", "'yesterday' is not a valid date and time"},
        {R"({"dtUpdated":""})", "'' is not a valid date and time"},
        {R"({"dtUpdated":"31.02.2026"})", "'31.02.2026' is not a valid date and time"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failing);
        std::vector<TJsonListRow> records;
        // The failing element comes third: rows for ids 1 and 2 are kept, and id 4 is never read.
        const std::string text = std::string("[{\"id\":1},{\"id\":2},") + row.failing + R"(,{"id":4}])";
        try {
            LoadJsonRecordList(text, records);
            ADD_FAILURE() << "no conversion error";
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(std::get<std::int32_t>(records[1][0]), 2);
    }
}

TEST(JsonRecordList, ReadsTheAccessPointsIsoTimes)
{
    // A UTC time ending in Z is converted to local time. EXPECT_NEAR allows up to one day of zone
    // shift from midnight of that date.
    const platform::TDateTime read = JsonListDateTime("2026-01-15T10:20:30Z");
    const auto parts = platform::DecodeDateTime(read);
    // Local time of that moment: the day and the minutes stay whatever the zone.
    EXPECT_EQ(parts.minute, 20);
    EXPECT_EQ(parts.second, 30);
    EXPECT_NEAR(read, platform::EncodeDate(2026, 1, 15), 1.0);
    // A time without seconds is accepted, while hour 25 and trailing characters both throw.
    EXPECT_DOUBLE_EQ(JsonListDateTime("01.02.2026 08:05"), EncodeDateTime({2026, 2, 1, 8, 5, 0, 0}));
    EXPECT_THROW(JsonListDateTime("01.02.2026 25:00"), platform::EConvertError);
    EXPECT_THROW(JsonListDateTime("01.02.2026x"), platform::EConvertError);
}

class PrehladTest : public UiFixture {
protected:
    // A fresh TPrehlad is created and shown before each test and deleted before the base teardown.
    void SetUp() override
    {
        UiFixture::SetUp();
        Prehlad = new TPrehlad();
        Prehlad->show();
    }
    void TearDown() override
    {
        delete Prehlad;
        Prehlad = nullptr;
        UiFixture::TearDown();
    }

    // A cell with no item reads as an empty string, so empty cells and missing items compare
    // alike.
    QString Cell(int row, int column) const
    {
        const QTableWidgetItem* item = Prehlad->DBGrid1->item(row, column);
        return item ? item->text() : QString();
    }

    void Load(const std::string& text)
    {
        Prehlad->Memo1->setPlainText(QString::fromStdString(text));
        Prehlad->Button1->click();
    }
};

TEST_F(PrehladTest, DesignedTextGivesTheInvalidJsonNotice)
{
    // The designed memo text "Memo1" is not JSON, so the click gives the invalid notice in a plain
    // dialog, and the grid keeps nine columns with no rows.
    EXPECT_EQ(Prehlad->Memo1->toPlainText().toStdString(), "Memo1");
    Prehlad->Button1->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].form, FakeDialogs::Shown::Form::Plain);
    EXPECT_EQ(dialogs.shown[0].text, "Chyba: Neplatný format JSON!");
    EXPECT_EQ(Prehlad->DBGrid1->columnCount(), 9);
    EXPECT_EQ(Prehlad->DBGrid1->rowCount(), 0);
}

TEST_F(PrehladTest, GridShowsTheRecordsUnderTheNineColumns)
{
    Load(std::string("[") + FullRecord + R"(,{"id":8,"c4country":null}])");
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(Prehlad->DBGrid1->rowCount(), 2);
    QStringList headers;
    for (int column = 0; column < Prehlad->DBGrid1->columnCount(); ++column)
        headers << Prehlad->DBGrid1->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers.join(QLatin1Char(',')).toStdString(),
              "ID,SenderID,ReceiverID,C1_Country,C4_Country,Direction,Status,Created,Updated");
    // The date-only value is shown with 00:00:00 added.
    const char* const first[] = {"7", "0245:2120345678", "0245:2120876538", "SK", "CZ",
                                 "1", "3", "15.01.2026 10:20:30", "16.01.2026 00:00:00"};
    for (int column = 0; column < 9; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(Cell(0, column).toStdString(), first[column]);
        EXPECT_EQ(Cell(1, column).toStdString(), column == 0 ? "8" : "");
    }
}

TEST_F(PrehladTest, ASecondRunReplacesTheRowsAndAFailureKeepsThoseBeforeIt)
{
    Load(R"([{"id":1},{"id":2},{"id":3}])");
    ASSERT_EQ(Prehlad->DBGrid1->rowCount(), 3);
    // The second run throws at "abc" after adding the row for 10, so the grid holds just that row
    // and none of the three from the first run.
    Load(R"([{"id":10},{"id":"abc"},{"id":12}])");
    ASSERT_EQ(Prehlad->DBGrid1->rowCount(), 1);
    EXPECT_EQ(Cell(0, 0).toStdString(), "10");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, platform::DialogKind::Error);
    EXPECT_EQ(dialogs.shown[0].text, "'abc' is not a valid integer value");

    dialogs.shown.clear();
    // Whitespace clears the grid and shows the empty-text notice.
    Load("   ");
    EXPECT_EQ(Prehlad->DBGrid1->rowCount(), 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Vložte prosím JSON dáta do Memo1!");
}

TEST_F(PrehladTest, MarkupInARecordStaysText)
{
    // Markup is shown as literal characters, not rendered.
    Load(R"([{"senderId":"<b>bold</b><a href='http://x'>link</a>"}])");
    ASSERT_EQ(Prehlad->DBGrid1->rowCount(), 1);
    EXPECT_EQ(Cell(0, 1).toStdString(), "<b>bold</b><a href='http://x'>link</a>");
}

} // namespace
