/*
 * Tests the communication log and the error log. The fixture points the global WorkingPath and the
 * executable folder into a scratch folder and fixes the clock, so every entry gets the same stamp;
 * TearDown puts all three back. The communication log lands beside the executable and the error
 * log in WorkingPath's ERROR folder. The tests cover how entries are stamped, how opening a log
 * fails without writing anything, how outside text is escaped, and how long answers are cut to an
 * excerpt with the password hidden.
 */
#include "ScratchFolder.h"

#include "accesspoint/ExchangeLog.h"
#include "accesspoint/SecretMask.h"
#include "config/Settings.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <sys/stat.h>

namespace {

class ExchangeLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // WorkingPath is global, so it is saved here and restored in TearDown; without that, later
        // tests would see the scratch folder.
        savedWorkingPath_ = WorkingPath;
        WorkingPath = scratch / "work";
        std::filesystem::create_directories(WorkingPath / "ERROR");
        // CommLog writes comm_Log.txt into this folder, which is why the tests read it from the
        // scratch root.
        platform::SetExecutableDir(scratch.Path());
        // 5 March 2026 09:04:07 local time, whatever the machine's zone.
        platform::SetClock([] {
            std::tm local{};
            local.tm_year = 126;
            local.tm_mon = 2;
            local.tm_mday = 5;
            local.tm_hour = 9;
            local.tm_min = 4;
            local.tm_sec = 7;
            // With tm_isdst at -1, mktime decides daylight saving itself, so the stamp reads the
            // same local time in any zone; tm_year counts from 1900 and tm_mon from zero.
            local.tm_isdst = -1;
            return std::chrono::system_clock::from_time_t(std::mktime(&local));
        });
    }
    void TearDown() override
    {
        WorkingPath = savedWorkingPath_;
        platform::SetExecutableDir({});
        platform::SetClock({});
    }

    ScratchFolder scratch{"viverada-log"};

private:
    std::filesystem::path savedWorkingPath_;
};

} // namespace

TEST_F(ExchangeLog, EntriesAreStampedAndAppended)
{
    CommLog("{\"a\":1}");
    CommLog("");
    CommLog("žltý");
    // Each entry is CRLF, then ">>> " and the stamp, then CRLF and the text, with no trailing
    // break; an empty text still writes its stamp, and UTF-8 passes unchanged.
    EXPECT_EQ(ReadBytes(scratch / "comm_Log.txt"),
              "\r\n>>> 05.03.2026 09:04:07\r\n{\"a\":1}"
              "\r\n>>> 05.03.2026 09:04:07\r\n"
              "\r\n>>> 05.03.2026 09:04:07\r\nžltý");
}

TEST_F(ExchangeLog, ErrorLogLivesInTheErrorFolder)
{
    ErrorLog("SendInvoice()\r\nchyba");
    EXPECT_EQ(ReadBytes(WorkingPath / "ERROR" / "errorLog.txt"),
              "\r\n>>> 05.03.2026 09:04:07\r\nSendInvoice()\r\nchyba");
    EXPECT_FALSE(std::filesystem::exists(scratch / "comm_Log.txt"));
}

TEST_F(ExchangeLog, LogThatCannotBeOpenedThrowsAndWritesNothing)
{
    // The logger does not create a missing ERROR folder: it throws, and the folder stays gone.
    std::filesystem::remove_all(WorkingPath / "ERROR");
    EXPECT_THROW(ErrorLog("x"), platform::Exception);
    EXPECT_FALSE(std::filesystem::exists(WorkingPath / "ERROR"));

    // With WorkingPath empty, the error log must not fall back to the current directory.
    WorkingPath.clear();
    EXPECT_THROW(ErrorLog("x"), platform::Exception);
    EXPECT_FALSE(std::filesystem::exists("errorLog.txt"));
}

TEST_F(ExchangeLog, LogsAreNeverWrittenThroughALinkOrIntoWhatIsNoFile)
{
    const std::filesystem::path outside = scratch / "outside.txt";
    WriteBytes(outside, "untouched");
    const std::filesystem::path logs[] = {scratch / "comm_Log.txt", WorkingPath / "ERROR" / "errorLog.txt"};
    for (const auto& log : logs) {
        SCOPED_TRACE(log.filename().string());
        const auto write = [&log] {
            if (log.filename() == "comm_Log.txt")
                CommLog("x");
            else
                ErrorLog("x");
        };
        // The symlink leads to an existing file, which must keep its bytes.
        std::filesystem::create_symlink(outside, log);
        EXPECT_THROW(write(), platform::Exception);
        EXPECT_EQ(ReadBytes(outside), "untouched");
        std::filesystem::remove(log);

        // With a dangling link, opening must not create the file the link names.
        std::filesystem::create_symlink(scratch / "dangling.txt", log);
        EXPECT_THROW(write(), platform::Exception);
        EXPECT_FALSE(std::filesystem::exists(scratch / "dangling.txt"));
        std::filesystem::remove(log);

        // A FIFO with no reader would block a plain open; the write must fail at once instead.
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        EXPECT_THROW(write(), platform::Exception); // and returns at once
        std::filesystem::remove(log);
    }
}

TEST_F(ExchangeLog, TextsFromOutsideCannotBreakTheLogsLines)
{
    // An answer is outside text through and through.
    CommLog("{\"a\":\r\n1}\r\n>>> 01.01.2030 00:00:00\r\n\x1B[2Jforged\ttab");
    // CR, LF, ESC and tab from outside become backslash escapes, so a forged ">>> " stamp stays
    // inside the real entry's line.
    EXPECT_EQ(ReadBytes(scratch / "comm_Log.txt"),
              "\r\n>>> 05.03.2026 09:04:07\r\n{\"a\":\\r\\n1}\\r\\n>>> 01.01.2030 00:00:00\\r\\n\\x1B[2Jforged\\ttab");

    // An entry of the program keeps its own line breaks; what it quotes from outside does not.
    ErrorLog("SendInvoice()\r\nChyba vo vstupných XML datách.\r\n" + ShownPath("a\r\n>>> 01.01.2030 00:00:00\r\nchosen line.xml") +
             ": " + ShownText("\x7F"));
    // Even in the program's own text, only CRLF pairs survive; a lone LF, a lone CR and controls
    // such as 0x01 are escaped.
    ErrorLog("lone breaks\nand\rcontrols\x01 in the program's text too\r\n");
    EXPECT_EQ(ReadBytes(WorkingPath / "ERROR" / "errorLog.txt"),
              "\r\n>>> 05.03.2026 09:04:07\r\nSendInvoice()\r\nChyba vo vstupných XML datách.\r\n"
              "a\\r\\n>>> 01.01.2030 00:00:00\\r\\nchosen line.xml: \\x7F"
              "\r\n>>> 05.03.2026 09:04:07\r\nlone breaks\\nand\\rcontrols\\x01 in the program's text too\r\n");
    // Non-ASCII UTF-8 letters pass unescaped; only the tab and the LF are escaped.
    EXPECT_EQ(EscapeLogText("žltý kôň\t\n"), "žltý kôň\\t\\n");
}

TEST_F(ExchangeLog, AnAnswerIsQuotedByItsFirst64KiBAndTheNumberOfBytesLeftOut)
{
    // CurrentSender holds the password the excerpt masks; it is restored at the end, and failed
    // EXPECTs do not return early.
    const TParty saved = CurrentSender;
    CurrentSender.ApiUserId = "firma-api";
    CurrentSender.ApiPassword = "p@ss/wörd";
    // The filler leaves 8 bytes before the bound, so "12345678" ends exactly on it. In "1234567ž",
    // ž takes 2 bytes and would be split by the cut, so both bytes are left out. The counts are of
    // original bytes: 3 + 10 + 1000 - 8 = 1005, and 28 + 1000 - 8 = 1020 for the twice-encoded
    // password, which is masked whole.
    const std::string filler(kQuotedAnswerBytes - 8, 'x');
    struct Case {
        const char* name;
        std::string answer;
        std::string expected;
    };
    const Case cases[] = {
        {"short: whole", "{\"message\":\"p@ss/wörd\"}", "{\"message\":\"***\"}"},
        {"as long as the bound: whole", filler + "12345678", filler + "12345678"},
        {"a byte over", filler + "123456789", filler + "12345678… (vynechaných bajtov: 1)"},
        {"a letter through the cut is left out whole", filler + "1234567ž", filler + "1234567… (vynechaných bajtov: 2)"},
        {"the password through the cut", filler + "12 p@ss/wörd" + std::string(1000, 'y'), filler + "12 ***… (vynechaných bajtov: 1005)"},
        {"the password encoded twice through the cut", filler + "12p%2540ss%252Fw%25C3%25B6rd" + std::string(1000, 'y'),
         filler + "12***… (vynechaných bajtov: 1020)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerExcerpt(c.answer), c.expected);
    }
    CurrentSender = saved;
}

TEST_F(ExchangeLog, AnAnswerOfTensOfMegabytesAddsItsExcerptToTheCommunicationLog)
{
    // A 24 MiB answer must add at most 100 bytes beyond the bound to the log, so CommLog itself
    // quotes the excerpt. The count left out equals the answer's size minus kQuotedAnswerBytes.
    const std::string answer = "<html>" + std::string(24u << 20, 'e') + "</html>";
    CommLog(answer);
    const std::string logged = ReadBytes(scratch / "comm_Log.txt");
    EXPECT_LE(logged.size(), kQuotedAnswerBytes + 100);
    EXPECT_TRUE(logged.ends_with("… (vynechaných bajtov: " + platform::FormatInt(static_cast<long long>(answer.size() - kQuotedAnswerBytes)) + ")"))
        << logged.substr(logged.size() - 100);
}
