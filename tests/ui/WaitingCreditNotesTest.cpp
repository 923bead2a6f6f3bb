#include "ScratchFolder.h"

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/TDMI.h"
#include "model/CreditNote.h"
#include "model/LineAmounts.h"
#include "platform/DataProtection.h"
#include "platform/DateTime.h"
#include "ui/WaitingCreditNotes.h"
#include "xml/DM_XML.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Credit note D-5 of our invoice F-1 to Alfa s.r.o., dated 20 March 2026.
TInvoiceDocument CreditNoteD5()
{
    TInvoiceDocument document;
    document.Supplier.EndpointId = "2020000001";
    document.Supplier.Name = "Naša firma s.r.o.";
    document.Customer.EndpointId = "2020000002";
    document.Customer.Name = "Alfa s.r.o.";
    document.Header.Number = "F-1";
    document.Header.IssueDate = platform::EncodeDate(2026, 3, 2);
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 1;
    line.Price = 121.39;
    line.VatPercent = 23;
    AddInvoiceLine(document, line);
    MakeCreditNote(document, "D-5", platform::EncodeDate(2026, 3, 20));
    return document;
}

// Public: the table's rows set the folders up.
class WaitingCreditNotesTest : public ::testing::Test {
public:
    void SetUp() override
    {
        platform::SetDataProtectionKeyFile(scratch.Path() / "keys" / "protection.key");
        for (const auto& folder : {inbox, sent, error})
            std::filesystem::create_directories(folder);
        TInvoiceDocument document = CreditNoteD5();
        text = TDM_XML::CreditNoteXml(document);
        archiveName = ArchiveFileName(ArchiveNameStem(document, true), 42);
    }

    void TearDown() override { platform::SetDataProtectionKeyFile({}); }
    // The folders as SetUp leaves them, for the next row of a table.
    void Afresh()
    {
        TearDown();
        std::filesystem::remove_all(scratch.Path());
        SetUp();
    }

    TCreditNotesPlaced Place() { return PlaceWaitingCreditNotes(dmi, waiting, inbox, sent, error); }

    ScratchFolder scratch{"viverada-waiting"};
    std::filesystem::path waiting = scratch.Path() / "program" / "pendingCreditNotes";
    std::filesystem::path inbox = scratch.Path() / "work" / "INBOX";
    std::filesystem::path sent = scratch.Path() / "work" / "SENT";
    std::filesystem::path error = scratch.Path() / "work" / "ERROR";
    std::string text;
    std::string archiveName;
    TDMI dmi;
};

} // namespace

// A waiting credit note goes into INBOX once, never over another file: a write begun before a
// kill counts as done where a copy of it stands (in INBOX, set aside there, in SENT under its
// archive name, in ERROR), and only then; what cannot be looked at waits.
TEST_F(WaitingCreditNotesTest, WritesEachOnceAndNeverOverAnotherFile)
{
    enum class TEnd { Written, FoundFiled, Refused, Waits };
    const struct {
        const char* what;
        bool begun; // its write into INBOX was begun, and its end is not known
        std::function<void(WaitingCreditNotesTest&)> before;
        TEnd end;
        std::vector<std::string> inboxAfter;
    } cases[] = {
        {"nothing of it anywhere", false, [](auto&) {}, TEnd::Written, {"D-5.xml"}},
        {"begun, nothing of it anywhere", true, [](auto&) {}, TEnd::Written, {"D-5.xml"}},
        {"INBOX holds it", false, [](auto& t) { WriteBytes(t.inbox / "D-5.xml", t.text); }, TEnd::FoundFiled, {"D-5.xml"}},
        {"begun, INBOX holds it", true, [](auto& t) { WriteBytes(t.inbox / "D-5.xml", t.text); }, TEnd::FoundFiled,
         {"D-5.xml"}},
        {"INBOX holds another file of its name", false, [](auto& t) { WriteBytes(t.inbox / "D-5.xml", "<other/>"); },
         TEnd::Refused, {"D-5.xml"}},
        {"begun, INBOX holds another file of its name", true,
         [](auto& t) { WriteBytes(t.inbox / "D-5.xml", "<other/>"); }, TEnd::Refused, {"D-5.xml"}},
        {"begun, a batch filed it in SENT", true, [](auto& t) { WriteBytes(t.sent / t.archiveName, "<as posted/>"); },
         TEnd::FoundFiled, {}},
        {"never begun, SENT holds an earlier one of that number", false,
         [](auto& t) { WriteBytes(t.sent / t.archiveName, "<as posted/>"); }, TEnd::Written, {"D-5.xml"}},
        {"begun, SENT holds another number's", true,
         [](auto& t) { WriteBytes(t.sent / "260320_2020000002_D-50 (9).xml", "<as posted/>"); }, TEnd::Written,
         {"D-5.xml"}},
        {"begun, a batch moved it to ERROR", true, [](auto& t) { WriteBytes(t.error / "D-5-2.xml", t.text); },
         TEnd::FoundFiled, {}},
        {"begun, ERROR holds another file by a like name", true, [](auto& t) { WriteBytes(t.error / "D-50.xml", "<x/>"); },
         TEnd::Written, {"D-5.xml"}},
        {"begun, a batch set it aside in INBOX", true, [](auto& t) { WriteBytes(t.inbox / "D-5.xml.unclear", t.text); },
         TEnd::FoundFiled, {"D-5.xml.unclear"}},
        {"INBOX cannot be looked at", false, [](auto& t) { std::filesystem::remove_all(t.inbox); }, TEnd::Waits, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Afresh();
        KeepCreditNote(waiting, "D-5.xml", text);
        if (c.begun)
            std::filesystem::rename(waiting / "D-5.xml", waiting / "D-5.xml.writing");
        c.before(*this);
        const std::string otherBefore = std::filesystem::exists(inbox / "D-5.xml") ? ReadBytes(inbox / "D-5.xml") : "";

        const TCreditNotesPlaced placed = Place();
        const bool waits = c.end == TEnd::Refused || c.end == TEnd::Waits;
        EXPECT_EQ(placed.Written.size(), c.end == TEnd::Written ? 1u : 0u);
        EXPECT_EQ(placed.FoundFiled.size(), c.end == TEnd::FoundFiled ? 1u : 0u);
        EXPECT_EQ(placed.Gone, waits ? std::vector<std::string>{} : std::vector<std::string>{"D-5.xml"});
        EXPECT_EQ(placed.Refused, c.end == TEnd::Refused ? std::vector<std::string>{"D-5.xml"} : std::vector<std::string>{});
        EXPECT_EQ(placed.Waiting, waits ? std::vector<std::string>{"D-5.xml"} : std::vector<std::string>{});
        EXPECT_EQ(WaitingCreditNotes(waiting), placed.Waiting);
        EXPECT_EQ(!placed.Failure.empty(), c.end == TEnd::Waits) << placed.Failure;
        if (std::filesystem::exists(inbox))
            EXPECT_EQ(FileNames(inbox), c.inboxAfter);
        if (c.end == TEnd::Written)
            EXPECT_EQ(ReadBytes(inbox / "D-5.xml"), text);
        if (c.end == TEnd::Refused)
            EXPECT_EQ(ReadBytes(inbox / "D-5.xml"), otherBefore) << "another file was written over";

        // A second look writes nothing more.
        const TCreditNotesPlaced again = Place();
        EXPECT_TRUE(again.Written.empty());
        if (std::filesystem::exists(inbox))
            EXPECT_EQ(FileNames(inbox), c.inboxAfter);
    }
}

// The same number confirmed twice while the first waits is refused, whatever its write's state;
// leftovers of a keeping cut short are no credit notes.
TEST_F(WaitingCreditNotesTest, KeepsOneOfANameAndListsWhatWaits)
{
    EXPECT_TRUE(WaitingCreditNotes(waiting).empty()) << "no folder yet: none waits";
    KeepCreditNote(waiting, "D-5.xml", text);
    EXPECT_THROW(KeepCreditNote(waiting, "D-5.xml", "<other/>"), std::exception);
    EXPECT_TRUE(ReadBytes(waiting / "D-5.xml").starts_with(text)) << "the one kept first stays as it was";
    std::filesystem::rename(waiting / "D-5.xml", waiting / "D-5.xml.writing");
    EXPECT_THROW(KeepCreditNote(waiting, "D-5.xml", "<other/>"), std::exception);
    KeepCreditNote(waiting, "D-6.xml", text);
    WriteBytes(waiting / ".viverada-D-7.xml.tmp", text);
    EXPECT_EQ(WaitingCreditNotes(waiting), (std::vector<std::string>{"D-5.xml", "D-6.xml"}));
    // A file the program did not keep holds the name: the credit note is not saved, the file stays.
    WriteBytes(waiting / "D-8.xml", "<planted/>");
    try {
        KeepCreditNote(waiting, "D-8.xml", text);
        ADD_FAILURE() << "kept over a planted file";
    } catch (const std::exception& failure) {
        EXPECT_NE(std::string(failure.what()).find("Dobropis D-8.xml nebol uložený"), std::string::npos) << failure.what();
    }
    EXPECT_EQ(ReadBytes(waiting / "D-8.xml"), "<planted/>");
}

// What lies in the credit notes' folder that the program did not keep there, or the folder
// itself a link, never leads a file of INBOX or SENT away, nor into INBOX, and is told; a credit
// note the program kept beside them is written as ever.
TEST_F(WaitingCreditNotesTest, WritesOnlyWhatItKept)
{
    const std::string archived = "260302_2020000002_F-1 (1).xml";
    const auto inWaiting = [](auto& t, const char* name, const std::string& bytes) {
        std::filesystem::create_directories(t.waiting);
        WriteBytes(t.waiting / name, bytes);
    };
    const struct {
        const char* what;
        std::function<void(WaitingCreditNotesTest&)> plant;
        std::vector<std::string> kept;    // written into INBOX
        std::vector<std::string> notKept; // told as not kept
        bool trouble;                     // the folder told as not used
    } cases[] = {
        {"the folder a link to INBOX", [](auto& t) { std::filesystem::create_directory_symlink(t.inbox, t.waiting); },
         {}, {}, true},
        {"the folder a link to SENT", [](auto& t) { std::filesystem::create_directory_symlink(t.sent, t.waiting); },
         {}, {}, true},
        {"the folder a link to a file",
         [&](auto& t) { std::filesystem::create_symlink(t.sent / archived, t.waiting); }, {}, {}, true},
        {"the folder a file", [](auto& t) { WriteBytes(t.waiting, t.text); }, {}, {}, true},
        {"a link to SENT's file",
         [&](auto& t) {
             std::filesystem::create_directories(t.waiting);
             std::filesystem::create_symlink(t.sent / archived, t.waiting / "D-6.xml");
         },
         {}, {"D-6.xml"}, false},
        {"a folder", [](auto& t) { std::filesystem::create_directories(t.waiting / "D-6.xml"); }, {}, {"D-6.xml"}, false},
        {"a FIFO",
         [](auto& t) {
             std::filesystem::create_directories(t.waiting);
             ASSERT_EQ(::mkfifo((t.waiting / "D-6.xml.writing").c_str(), 0600), 0);
         },
         {}, {"D-6.xml.writing"}, false},
        {"an empty file", [&](auto& t) { inWaiting(t, "D-6.xml", ""); }, {}, {"D-6.xml"}, false},
        {"a credit note the program did not keep (or an earlier version kept)",
         [&](auto& t) { inWaiting(t, "D-6.xml", t.text); }, {}, {"D-6.xml"}, false},
        {"a name the program never keeps under", [](auto& t) { KeepCreditNote(t.waiting, "D..6.xml", t.text); }, {},
         {"D..6.xml"}, false},
        {"a kept credit note's file under another name",
         [](auto& t) {
             KeepCreditNote(t.waiting, "D-5.xml", t.text);
             std::filesystem::rename(t.waiting / "D-5.xml", t.waiting / "D-6.xml");
         },
         {}, {"D-6.xml"}, false},
        {"a credit note kept by another installation",
         [](auto& t) {
             platform::SetDataProtectionKeyFile(t.scratch.Path() / "elsewhere" / "protection.key");
             KeepCreditNote(t.waiting, "D-6.xml", t.text);
             platform::SetDataProtectionKeyFile(t.scratch.Path() / "keys" / "protection.key");
         },
         {}, {"D-6.xml"}, false},
        {"a kept credit note's text changed",
         [](auto& t) {
             KeepCreditNote(t.waiting, "D-6.xml", t.text);
             std::string bytes = ReadBytes(t.waiting / "D-6.xml");
             bytes.replace(bytes.find("Alfa"), 4, "Zeta");
             WriteBytes(t.waiting / "D-6.xml", bytes);
         },
         {}, {"D-6.xml"}, false},
        {"a kept credit note beside a planted one",
         [&](auto& t) {
             KeepCreditNote(t.waiting, "D-5.xml", t.text);
             inWaiting(t, "D-6.xml", t.text);
         },
         {"D-5.xml"}, {"D-6.xml"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Afresh();
        std::filesystem::create_directories(waiting.parent_path());
        WriteBytes(inbox / "F-2.xml", "<Invoice>waiting to go</Invoice>");
        WriteBytes(sent / archived, "<Invoice>went out</Invoice>");
        c.plant(*this);
        if (HasFatalFailure())
            return;

        const TWaitingCreditNotes look = LookAtWaitingCreditNotes(waiting);
        EXPECT_EQ(look.Kept, c.kept);
        EXPECT_EQ(look.NotKept, c.notKept);
        EXPECT_EQ(!look.Trouble.empty(), c.trouble) << look.Trouble;
        const TCreditNotesPlaced placed = Place();
        EXPECT_EQ(placed.Written.size(), c.kept.size());
        EXPECT_EQ(placed.Waiting, std::vector<std::string>{});
        EXPECT_EQ(placed.NotKept, c.notKept);
        EXPECT_EQ(placed.Trouble, look.Trouble);
        EXPECT_EQ(placed.Failure, "");
        std::vector<std::string> inboxAfter = c.kept;
        inboxAfter.push_back("F-2.xml");
        std::sort(inboxAfter.begin(), inboxAfter.end());
        EXPECT_EQ(FileNames(inbox), inboxAfter);
        EXPECT_EQ(ReadBytes(inbox / "F-2.xml"), "<Invoice>waiting to go</Invoice>");
        EXPECT_EQ(FileNames(sent), std::vector<std::string>{archived});
        EXPECT_EQ(ReadBytes(sent / archived), "<Invoice>went out</Invoice>");
        for (const std::string& name : c.kept)
            EXPECT_EQ(ReadBytes(inbox / name), text);
        // What was told stays where it was, for the clerk to look at.
        EXPECT_EQ(LookAtWaitingCreditNotes(waiting).NotKept, c.notKept);

        // A credit note confirmed now is kept only in the folder of its own, never through a link.
        if (c.trouble) {
            try {
                KeepCreditNote(waiting, "D-9.xml", text);
                ADD_FAILURE() << "kept through " << waiting;
            } catch (const std::exception& failure) {
                EXPECT_NE(std::string(failure.what()).find("Dobropis D-9.xml nebol uložený"), std::string::npos) << failure.what();
            }
            EXPECT_FALSE(std::filesystem::exists(inbox / "D-9.xml"));
            EXPECT_FALSE(std::filesystem::exists(sent / "D-9.xml"));
        }
    }
}

// Two installations write a credit note of the same number into one INBOX at the same moment:
// each is either in INBOX under its name with its own bytes and told written, or still kept and
// told refused; never told written and lost.
TEST_F(WaitingCreditNotesTest, TwoWritersOfOneNameLoseNeither)
{
    TInvoiceDocument other = CreditNoteD5();
    other.Customer.Name = "Beta s.r.o.";
    const std::string otherText = TDM_XML::CreditNoteXml(other);
    const std::filesystem::path waitingB = scratch.Path() / "programB" / "pendingCreditNotes";
    enum : int { kWritten = 10, kRefused = 11, kElse = 12 };
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(inbox);
        std::filesystem::create_directories(inbox);
        std::filesystem::remove_all(waiting);
        std::filesystem::remove_all(waitingB);
        KeepCreditNote(waiting, "D-5.xml", text);
        KeepCreditNote(waitingB, "D-5.xml", otherText);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            ASSERT_GE(writers[w], 0);
            if (writers[w] == 0) {
                ::close(go[1]);
                char byte;
                (void)::read(go[0], &byte, 1); // both start together, at the parent's close
                int code = kElse;
                try {
                    const TCreditNotesPlaced placed = PlaceWaitingCreditNotes(dmi, w == 0 ? waiting : waitingB, inbox, sent, error);
                    code = placed.Written.size() == 1 ? kWritten : placed.Refused.size() == 1 ? kRefused : kElse;
                } catch (...) {
                }
                ::_exit(code);
            }
        }
        ::close(go[0]);
        ::close(go[1]);
        int told[2] = {0, 0};
        for (int w = 0; w < 2; ++w) {
            int status = 0;
            ASSERT_EQ(::waitpid(writers[w], &status, 0), writers[w]);
            told[w] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        const std::string inInbox = std::filesystem::exists(inbox / "D-5.xml") ? ReadBytes(inbox / "D-5.xml") : "";
        const std::string* texts[2] = {&text, &otherText};
        const std::filesystem::path folders[2] = {waiting, waitingB};
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE(w == 0 ? "first writer" : "second writer");
            ASSERT_TRUE(told[w] == kWritten || told[w] == kRefused) << told[w];
            if (told[w] == kWritten)
                EXPECT_TRUE(inInbox == *texts[w]) << "told written, and lost";
            else
                EXPECT_EQ(WaitingCreditNotes(folders[w]), std::vector<std::string>{"D-5.xml"}) << "told refused, and not kept";
        }
        EXPECT_EQ(FileNames(inbox), std::vector<std::string>{"D-5.xml"});
        if (HasFailure())
            return;
    }
}

// Another PC's credit note of the same number takes the name at the moment this one is placed, by
// each way a file system gives to place a file without replacing one: this one stays kept and is
// told refused, the other stays as it was, and no temporary name of either is left in INBOX. A
// temporary name an older version writes under stays its writer's.
TEST_F(WaitingCreditNotesTest, ANameTakenWhileItIsPlacedIsRefusedNeverReplaced)
{
    const std::string others = "<CreditNote>another clerk's D-5</CreditNote>";
    const struct {
        const char* what;
        int renameat2;   // what renameat2 answers (0: the file system's own answer)
        int link;        // what link answers
        const char* at;  // the call at which the other's credit note arrives
    } cases[] = {
        {"a rename that never replaces", 0, 0, "renameat2"},
        {"hard links only (sshfs)", EINVAL, 0, "link"},
        {"neither (a FUSE mount of an SMB share)", EINVAL, EPERM, "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Afresh();
        KeepCreditNote(waiting, "D-5.xml", text);
        // An older version on another PC, writing D-5.xml through its fixed temporary name.
        WriteBytes(inbox / ".viverada-D-5.xml.tmp", "<CreditNote>half written</CreditNote>");
        bool arrived = false;
        SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
            if (path != inbox / "D-5.xml")
                return 0;
            if (call == c.at && !arrived) {
                arrived = true;
                WriteBytes(path, others);
            }
            return call == "renameat2" ? c.renameat2 : call == "link" ? c.link : 0;
        });
        const TCreditNotesPlaced placed = Place();
        SetCallFault({});
        EXPECT_TRUE(arrived);
        EXPECT_TRUE(placed.Written.empty());
        EXPECT_EQ(placed.Refused, std::vector<std::string>{"D-5.xml"});
        EXPECT_EQ(placed.Waiting, std::vector<std::string>{"D-5.xml"});
        EXPECT_EQ(ReadBytes(inbox / "D-5.xml"), others);
        EXPECT_EQ(WaitingCreditNotes(waiting), std::vector<std::string>{"D-5.xml"});
        EXPECT_EQ(FileNames(inbox), (std::vector<std::string>{".viverada-D-5.xml.tmp", "D-5.xml"}));
        EXPECT_EQ(ReadBytes(inbox / ".viverada-D-5.xml.tmp"), "<CreditNote>half written</CreditNote>");

        // Once the other has gone out, this one is written.
        std::filesystem::remove(inbox / "D-5.xml");
        const TCreditNotesPlaced later = Place();
        EXPECT_EQ(later.Written, std::vector<std::filesystem::path>{inbox / "D-5.xml"});
        EXPECT_EQ(ReadBytes(inbox / "D-5.xml"), text);
    }
}

// The key cannot be read now: nothing there is told ours or not ours, nothing is written, and it is
// said; once the key reads again, the credit note is written.
TEST_F(WaitingCreditNotesTest, KeyThatCannotBeReadHoldsBackAndSaysSo)
{
    KeepCreditNote(waiting, "D-5.xml", text);
    const std::filesystem::path key = scratch.Path() / "keys" / "protection.key";
    std::filesystem::rename(key, scratch.Path() / "keys" / "aside.key");
    std::filesystem::create_directory(key); // reads fail, as a disk's error would

    const TCreditNotesPlaced placed = Place();
    EXPECT_TRUE(placed.Written.empty());
    EXPECT_TRUE(placed.NotKept.empty());
    EXPECT_NE(placed.Trouble.find("nie je možné overiť"), std::string::npos) << placed.Trouble;
    EXPECT_TRUE(FileNames(inbox).empty());
    EXPECT_THROW(KeepCreditNote(waiting, "D-6.xml", text), std::exception);

    std::filesystem::remove(key);
    std::filesystem::rename(scratch.Path() / "keys" / "aside.key", key);
    EXPECT_EQ(Place().Written, std::vector<std::filesystem::path>{inbox / "D-5.xml"});
    EXPECT_EQ(ReadBytes(inbox / "D-5.xml"), text);
}
