/*
 * Tests the archive naming helpers. ArchiveNamePart turns a text from a document into one
 * file-name component, and ArchiveNameStem joins the issue date as yyMMdd, the endpoint of the
 * party its flag picks (true for the customer) and the number. ArchiveFileName appends a counter
 * and ").xml", and AnswerFileName swaps a document's extension for ".json" within 255 bytes. The
 * table cases run under SCOPED_TRACE, so a failure names its input.
 */
#include "accesspoint/ArchiveNames.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

TEST(ArchiveNames, PartsFromDocumentsStayOneFileNameComponent)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // Slashes, backslashes, control characters and DEL become '_'. A leading dot becomes '_', and
    // so does the second dot of each pair, so "..\\..\\etc" gives "___.__etc". Accented letters
    // and ':' pass unchanged.
    const Case cases[] = {
        {"FA2025-001", "FA2025-001"},
        {"Faktúra č. 7", "Faktúra č. 7"},
        {"", ""},
        {"FV/2025/7", "FV_2025_7"},
        {"..\\..\\etc", "___.__etc"},
        {"../../etc/passwd", "___.__etc_passwd"},
        {".hidden", "_hidden"},
        {"..", "__"},
        {"a..b", "a._b"},
        {std::string("nul\0in", 6), "nul_in"},
        {"tab\there\nline", "tab_here_line"},
        {"del\x7F", "del_"},
        {"0245:12345678", "0245:12345678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ArchiveNamePart(c.text), c.expected);
    }
}

TEST(ArchiveNames, LongPartsAreCutWithoutSplittingACharacter)
{
    const std::string ascii(300, 'x');
    EXPECT_EQ(ArchiveNamePart(ascii), std::string(kMaxArchiveNamePart, 'x'));

    std::string letters; // "ž" is two bytes: an odd limit would fall inside one
    for (int i = 0; i < 120; ++i)
        letters += "ž";
    const std::string cut = ArchiveNamePart("a" + letters);
    EXPECT_LE(cut.size(), kMaxArchiveNamePart);
    // The cut keeps "a" plus the largest even number of bytes within the limit minus one, so it
    // always ends on a whole two-byte letter.
    EXPECT_EQ(cut, "a" + letters.substr(0, ((kMaxArchiveNamePart - 1) / 2) * 2));
}

TEST(ArchiveNames, StemNamesTheChosenPartyAndTheIssueDate)
{
    TInvoiceDocument document;
    document.Header.IssueDate = platform::EncodeDate(2025, 3, 1);
    document.Header.Number = "FA1";
    document.Supplier.EndpointId = "123";
    document.Customer.EndpointId = "456";
    EXPECT_EQ(ArchiveNameStem(document, false), "250301_123_FA1 (");
    EXPECT_EQ(ArchiveNameStem(document, true), "250301_456_FA1 (");
    EXPECT_EQ(ArchiveFileName(ArchiveNameStem(document, true), 77), "250301_456_FA1 (77).xml");
    EXPECT_EQ(ArchiveFileName(ArchiveNameStem(document, true), -1), "250301_456_FA1 (-1).xml");
}

TEST(ArchiveNames, UnreadDocumentIsNamedFromDefaults)
{
    TInvoiceDocument document;
    document.Customer = TParty{};
    // A default model's issue date is day 0, which formats as 991230. An empty endpoint and number
    // leave nothing between the underscores.
    EXPECT_EQ(ArchiveNameStem(document, true), "991230__ (");
    EXPECT_EQ(ArchiveFileName(kUnreadableArchiveName, 5), "ErrorIvoices.txt5).xml");
}

TEST(ArchiveNames, BrokenDatesReadAsDayZero)
{
    TInvoiceDocument document;
    document.Customer.EndpointId = "1";
    // NaN, infinity and dates far outside the calendar all format like day 0 instead of failing.
    for (const double broken : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e12,
                                -1e12}) {
        SCOPED_TRACE(broken);
        document.Header.IssueDate = broken;
        EXPECT_EQ(ArchiveNameStem(document, true), "991230_1_ (");
    }
}

TEST(ArchiveNames, HostileTextsNeverLeaveTheFolder)
{
    TInvoiceDocument document;
    document.Header.IssueDate = platform::EncodeDate(2025, 12, 31);
    document.Header.Number = "../../../tmp/x";
    document.Customer.EndpointId = "/etc";
    const std::string name = ArchiveFileName(ArchiveNameStem(document, true), 9);
    EXPECT_EQ(name, "251231__etc____.__.__tmp_x (9).xml");
    // filename() returning the whole name shows that no separator survives to form a directory.
    EXPECT_EQ(std::filesystem::path(name).filename().string(), name);
}

TEST(ArchiveNames, AnswerNameFitsBesideTheLongestDocumentName)
{
    const std::string z = "\xC5\xBE"; // ž, two bytes
    std::string zs;
    for (int i = 0; i < 125; ++i)
        zs += z;
    struct Case {
        std::string document;
        std::string expected;
    };
    // A 250-byte name plus ".json" fills the 255-byte limit, so a 251-byte name loses one byte.
    // "x" plus 125 two-byte letters is 251 bytes, and cutting at 250 would split a letter, so 249
    // are kept, 254 bytes in all.
    const Case cases[] = {
        {"a.xml", "a.json"},
        {"FA 7.XML", "FA 7.json"},
        {"noextension", "noextension.json"},
        {std::string(250, 'R') + ".xml", std::string(250, 'R') + ".json"},
        {std::string(251, 'R') + ".xml", std::string(250, 'R') + ".json"},
        // Cut before the character that would be split.
        {"x" + zs + ".xml", "x" + zs.substr(0, 248) + ".json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const std::string name = AnswerFileName(std::filesystem::path("/work/INBOX") / c.document);
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), 255u);
    }
}
