/*
 * Checks that when a staged document is read back with only its first bytes, the exchange files
 * nothing from it, leaves it staged byte for byte, reports the share's error, and files it exactly
 * once at the next exchange. Each of six rounds stages one document by failing RECEIVE with
 * ENOSPC, optionally renames it to its .ready name, then cuts reads of that path alone. The fault
 * hooks are process-wide, so a guard clears both when the test leaves, and each round clears them
 * before its next exchange.
 */
#include "ReceivedCopies.h"

#include "accesspoint/FileSteps.h"
#include "accesspoint/ReceivedStore.h"
#include "platform/FileSnapshot.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

// A staged document read back cut short (a share that reconnects gives its first part) is no
// document, broken or whole: nothing is filed from it, it stays staged as it was, the user is
// told the share's error, and the next exchange files it whole, once.

namespace {

using ReceiveBatchCutReads = ReceivedCopiesFixture;

} // namespace

TEST_F(ReceiveBatchCutReads, StagedDocumentReadCutShortStaysStagedAndIsFiledWholeOnce)
{
    struct Case {
        const char* what;
        // Maps the staged file's full size to the byte count a read returns: for a 10-byte file
        // the cases give 0, 5 and 9.
        std::function<std::uintmax_t(std::uintmax_t size)> cut;
    };
    const Case cases[] = {
        {"nothing of it", [](std::uintmax_t) { return 0u; }},
        {"its first half", [](std::uintmax_t size) { return size / 2; }},
        {"all but its last byte", [](std::uintmax_t size) { return size - 1; }},
    };
    // Clears both hooks even when an ASSERT leaves mid-round, so later tests do not inherit them.
    struct Reset {
        ~Reset()
        {
            SetFileFault({});
            platform::SetReadCut({});
        }
    } reset;
    int round = 0;
    for (const bool ready : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ready ? "the .ready of an earlier version, " : "as staged, ") + c.what);
            // The round number in the prefix (C1- to C6-) keeps each round's document apart from
            // earlier ones.
            AddWaiting("C" + std::to_string(++round) + "-", 1);
            // Staged, and not filed: RECEIVE is full.
            SetFileFault([](const std::filesystem::path& target) {
                return target.parent_path().filename() == "RECEIVE" ? ENOSPC : 0;
            });
            EXPECT_EQ(dmi->ReceiveInvoices(), 0);
            SetFileFault({});
            const TReceivedStore store(Folder("IMPORT"));
            ASSERT_EQ(store.Ids().size(), 1u);
            std::filesystem::path staged = store.Arrived(store.Ids()[0]);
            if (ready) {
                std::filesystem::rename(staged, store.Ready(store.Ids()[0]));
                staged = store.Ready(store.Ids()[0]);
            }
            const std::string bytes = ReadBytes(staged);
            // A non-empty file makes every cut, size - 1 included, strictly shorter than the
            // whole.
            ASSERT_FALSE(bytes.empty());
            const std::vector<std::string> errorBefore = Names("ERROR");
            const std::vector<std::string> receiveBefore = Names("RECEIVE");
            const std::vector<std::string> importBefore = Names("IMPORT");

            const std::uintmax_t at = c.cut(bytes.size());
            platform::SetReadCut([&](const std::filesystem::path& path) {
                // Only the staged path is cut, so other reads during the exchange return whole
                // files.
                return path == staged ? std::optional<std::uintmax_t>(at) : std::nullopt;
            });
            EXPECT_EQ(dmi->ReceiveInvoices(), 0);
            platform::SetReadCut({});
            EXPECT_EQ(ReadBytes(staged), bytes);
            EXPECT_EQ(Names("ERROR"), errorBefore) << "filed in ERROR from a part of it";
            EXPECT_EQ(Names("RECEIVE"), receiveBefore);
            EXPECT_EQ(Names("IMPORT"), importBefore);
            ASSERT_FALSE(dmi->BatchNotices.empty());
            const std::string told = dmi->BatchNotices[0].Text;
            EXPECT_NE(told.find(staged.filename().string()), std::string::npos) << told;
            EXPECT_NE(told.find("zdieľaný priečinok"), std::string::npos) << told; // the share's error
            // No notice may blame the document's XML or call it a stranger's file.
            for (const TBatchNotice& notice : dmi->BatchNotices.Items()) {
                EXPECT_EQ(notice.Text.find("XML"), std::string::npos) << notice.Text;
                EXPECT_EQ(notice.Text.find("cudzí"), std::string::npos) << notice.Text;
            }

            // Read whole, it is filed once.
            EXPECT_EQ(dmi->ReceiveInvoices(), 1);
            // With reads whole again, the document is filed and nothing is left staged or
            // reported.
            EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
            EXPECT_TRUE(store.Ids().empty());
            ExpectLedgerAgrees();
        }
    // The fake access point saw no misuse across all six rounds.
    EXPECT_TRUE(fake.Violations().empty());
}
