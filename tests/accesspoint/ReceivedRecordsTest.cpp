#include "ReceivedCopies.h"

#include "accesspoint/FileSteps.h"
#include "accesspoint/ReceivedStore.h"
#include "platform/Digest.h"
#include "platform/ExecutablePath.h"

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// What stands under a staged document's RECEIVE name meanwhile.
enum class TReceive { Absent, SameBytes, OtherBytes, Unreadable };
const std::pair<TReceive, const char*> kReceiveStates[] = {
    {TReceive::Absent, "no RECEIVE copy"},
    {TReceive::SameBytes, "a RECEIVE copy with those bytes"},
    {TReceive::OtherBytes, "other bytes under its RECEIVE name"},
    {TReceive::Unreadable, "a RECEIVE copy that cannot be read now"},
};

class ReceivedRecords : public ReceivedCopiesFixture {
protected:
    void TearDown() override
    {
        SetFileFault({});
        SetLookFault({});
        ReceivedCopiesFixture::TearDown();
    }

    // Puts `state` under the RECEIVE name `name` of a document filed as `filed`.
    void SetReceive(TReceive state, const std::string& name, const std::string& filed) const
    {
        const std::filesystem::path copy = Folder("RECEIVE") / name;
        switch (state) {
        case TReceive::Absent: std::filesystem::remove(copy); break;
        case TReceive::SameBytes: WriteBytes(copy, filed); break;
        case TReceive::OtherBytes: WriteBytes(copy, "<other/>"); break;
        case TReceive::Unreadable:
            WriteBytes(copy, filed);
            SetLookFault([copy](const std::filesystem::path& path) { return path == copy ? EIO : 0; });
            break;
        }
    }

    // The files of a work folder that hold `bytes`.
    std::vector<std::string> Holding(const char* folder, const std::string& bytes) const
    {
        std::vector<std::string> names;
        for (const std::string& file : Names(folder))
            if (ReadBytes(Folder(folder) / file) == bytes)
                names.push_back(file);
        return names;
    }

    // Empties IMPORT and RECEIVE for the next round.
    void ClearCopies() const
    {
        for (const char* folder : {"IMPORT", "RECEIVE"})
            for (const std::string& file : Names(folder))
                std::filesystem::remove(Folder(folder) / file);
    }
};

// A record as the version before wrote it, with no MAC: anyone who may write IMPORT can write one.
std::string OlderRecord(const std::string& import, const std::string& receive, const std::string& bytes)
{
    return "viverada received-filed 1\nimport " + import + "\nreceive " + receive + "\nsize " +
           std::to_string(bytes.size()) + "\nsha256 " + platform::Sha256Hex(bytes) + "\n";
}

} // namespace

// A document waits staged (its RECEIVE copy could not be made); a record under its id that this
// installation did not write, whatever it names, never removes it: the document is filed once in
// RECEIVE and once in IMPORT, and the record is told, never acted on. The table crosses what is
// planted with what stands under the document's RECEIVE name meanwhile.
TEST_F(ReceivedRecords, PlantedRecordNeverRemovesAStagedDocument)
{
    const std::filesystem::path import = Folder("IMPORT");
    const std::filesystem::path receive = Folder("RECEIVE");
    const std::filesystem::path outside = scratch / "outside";
    std::filesystem::create_directories(outside);
    // What the planter knows: the document's id, its names and its bytes, as the staged file shows them.
    struct Planted {
        std::int32_t id;
        std::string name;  // the names the document is filed under
        std::string bytes; // the staged bytes
    };
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path& record, const Planted&)> plant;
    };
    const Row rows[] = {
        {"names that are not there",
         [](auto& record, const Planted& p) {
             WriteBytes(record, OlderRecord("gone (" + std::to_string(p.id) + ").xml",
                                            "gone (" + std::to_string(p.id) + ").xml", p.bytes));
         }},
        {"the names of other files",
         [&](auto& record, const Planted& p) {
             const std::string other = "other (" + std::to_string(p.id) + ").xml";
             WriteBytes(import / other, "<other/>");
             WriteBytes(receive / other, "<other/>");
             WriteBytes(record, OlderRecord(other, other, p.bytes));
         }},
        {"the document's own names, in the older format",
         [](auto& record, const Planted& p) { WriteBytes(record, OlderRecord(p.name, p.name, p.bytes)); }},
        {"the document's own names, with a MAC made up",
         [](auto& record, const Planted& p) {
             std::string text = OlderRecord(p.name, p.name, p.bytes);
             text.replace(0, text.find('\n'), "viverada received-filed 2");
             WriteBytes(record, text + "mac " + std::string(64, 'a') + "\n");
         }},
        {"another installation's record",
         [&](auto&, const Planted& p) {
             // Written by a copy of the program in another folder, under that one's key.
             std::filesystem::create_directories(scratch / "other-bin");
             platform::SetExecutableDir(scratch / "other-bin");
             TReceivedStore(import).KeepRecord(p.id, {p.name, p.name, p.bytes.size(), platform::Sha256Hex(p.bytes)});
             platform::SetExecutableDir(scratch / "bin");
         }},
        {"garbage", [](auto& record, const Planted&) { WriteBytes(record, "import x\n\x01\x02"); }},
        {"a link to a record",
         [&](auto& record, const Planted& p) {
             WriteBytes(outside / "record", OlderRecord(p.name, p.name, p.bytes));
             std::filesystem::create_symlink(outside / "record", record);
         }},
    };
    int round = 0;
    for (const Row& row : rows) {
        for (const auto& [column, columnName] : kReceiveStates) {
            SCOPED_TRACE(std::string(row.name) + " × " + columnName);
            AddWaiting("P" + std::to_string(++round) + "-", 1);
            const FakeWaitingDocument document = fake.WaitingDocuments().back();
            const std::string name = NameOf(document);
            const std::string filed = platform::XmlDocument::Parse(document.xml).SaveToString();
            const std::filesystem::path staged = import / (".received-" + std::to_string(document.id));
            const std::filesystem::path record = import / (".received-" + std::to_string(document.id) + ".filed");

            // No room in RECEIVE: the document waits staged.
            SetFileFault([](const std::filesystem::path& target) { return target.parent_path().filename() == "RECEIVE" ? ENOSPC : 0; });
            EXPECT_EQ(dmi->ReceiveInvoices(), 0);
            SetFileFault({});
            ASSERT_EQ(ReadBytes(staged), filed);

            row.plant(record, {document.id, name, filed});
            SetReceive(column, name, filed);
            int filedNow = dmi->ReceiveInvoices();
            bool told = false;
            for (const TBatchNotice& notice : dmi->BatchNotices.Items())
                told = told || notice.Text.find(record.filename().string()) != std::string::npos;
            EXPECT_TRUE(told) << "the record is told";
            if (column == TReceive::Unreadable) {
                EXPECT_EQ(ReadBytes(staged), filed) << "unread, the RECEIVE copy tells nothing: the document stays";
                SetLookFault({});
                filedNow += dmi->ReceiveInvoices();
            }
            EXPECT_EQ(filedNow, 1);
            EXPECT_FALSE(Exists(staged));
            EXPECT_FALSE(Exists(record));

            // Filed once in each folder, under its own name (in RECEIVE a numbered one where other
            // bytes hold it); the planted files are left as they were.
            EXPECT_EQ(Holding("IMPORT", filed), std::vector<std::string>{name});
            const std::string receiveName =
                column == TReceive::OtherBytes ? name.substr(0, name.size() - 4) + "-2.xml" : name;
            EXPECT_EQ(Holding("RECEIVE", filed), std::vector<std::string>{receiveName});
            EXPECT_TRUE(fake.WaitingDocuments().back().downloaded);
            ClearCopies();
            EXPECT_EQ(dmi->ReceiveInvoices(), 0);
            EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        }
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// A document served again while the record of its IMPORT copy waits: the staged copy goes only
// where its RECEIVE copy, read whole, holds it, and, for a record of the version before (no MAC),
// its IMPORT copy too. Else the record is told and set aside and the document filed from where it
// is staged: once more in IMPORT rather than not at all. A RECEIVE copy that cannot be read keeps
// both until it can.
TEST_F(ReceivedRecords, StagedDocumentGoesBesideItsRecordOnlyOnceItsReceiveCopyIsRead)
{
    const std::filesystem::path import = Folder("IMPORT");
    int round = 0;
    for (const bool older : {false, true}) {
        for (const bool taken : {false, true}) {
            for (const auto& [state, stateName] : kReceiveStates) {
                SCOPED_TRACE(std::string(older ? "a record of the version before" : "this installation's record") +
                             (taken ? ", the IMPORT copy taken, " : ", ") + stateName);
                AddWaiting("O" + std::to_string(++round) + "-", 1);
                const FakeWaitingDocument document = fake.WaitingDocuments().back();
                const std::string name = NameOf(document);
                const std::string filed = platform::XmlDocument::Parse(document.xml).SaveToString();
                const std::filesystem::path copy = import / name;
                const std::filesystem::path staged = import / (".received-" + std::to_string(document.id));
                const std::filesystem::path record = import / (".received-" + std::to_string(document.id) + ".filed");
                SetLookFault([copy](const std::filesystem::path& path) { return path == copy ? EIO : 0; });
                EXPECT_EQ(dmi->ReceiveInvoices(), 1);
                SetLookFault({});
                ASSERT_TRUE(Exists(record));
                if (older)
                    WriteBytes(record, OlderRecord(name, name, filed));
                if (taken)
                    std::filesystem::remove(copy);
                WriteBytes(staged, filed); // served again
                std::string told;
                SetReceive(state, name, filed);
                if (state == TReceive::Unreadable) {
                    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
                    ASSERT_FALSE(dmi->BatchNotices.empty());
                    EXPECT_NE(dmi->BatchNotices.back().Text.find(std::strerror(EIO)), std::string::npos)
                        << dmi->BatchNotices.back().Text;
                    EXPECT_EQ(ReadBytes(staged), filed);
                    for (const TBatchNotice& notice : dmi->BatchNotices.Items())
                        told += notice.Text;
                    SetLookFault({});
                }
                // Untold where the record shows the document in both folders.
                const bool quiet = (state == TReceive::SameBytes || state == TReceive::Unreadable) && (!older || !taken);
                EXPECT_EQ(dmi->ReceiveInvoices(), quiet ? 0 : 1);
                for (const TBatchNotice& notice : dmi->BatchNotices.Items())
                    told += notice.Text;
                // Told once, when the record is set aside.
                const std::size_t at = told.find(record.filename().string() + " neukazuje");
                EXPECT_EQ(at == std::string::npos, quiet) << told;
                if (at != std::string::npos)
                    EXPECT_EQ(told.find(record.filename().string() + " neukazuje", at + 1), std::string::npos) << told;
                if (quiet && state != TReceive::Unreadable)
                    EXPECT_EQ(told, "");
                EXPECT_FALSE(Exists(staged));
                EXPECT_FALSE(Exists(record));
                EXPECT_EQ(Holding("RECEIVE", filed).size(), 1u);
                EXPECT_EQ(Holding("IMPORT", filed).size(), quiet && taken ? 0u : 1u);
                ClearCopies();
                EXPECT_EQ(dmi->ReceiveInvoices(), 0);
                EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
            }
        }
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// Two PCs over one share keep two keys: a record one PC wrote is another installation's to the
// other, which tells it and sets it aside, never acting on it: the IMPORT copy it tells of stays
// as it is, and nothing is filed again, there or at the PC that wrote it.
TEST_F(ReceivedRecords, AnotherPCsRecordIsToldAndSetAsideLeavingItsCopyAsItIs)
{
    AddWaiting("T", 1);
    const FakeWaitingDocument document = fake.WaitingDocuments().back();
    const std::filesystem::path copy = Folder("IMPORT") / NameOf(document);
    const std::string record = ".received-" + std::to_string(document.id) + ".filed";
    const std::filesystem::path otherPc = scratch / "other-pc";
    std::filesystem::create_directories(otherPc);
    // The other PC's exchange places the IMPORT copy and cannot read it back.
    platform::SetExecutableDir(otherPc);
    SetLookFault([copy](const std::filesystem::path& path) { return path == copy ? EIO : 0; });
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    SetLookFault({});
    platform::SetExecutableDir(scratch / "bin");
    ASSERT_TRUE(Exists(Folder("IMPORT") / record));

    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Pod menom prijatej Trelvony je v IMPORT cudzí súbor.");
    EXPECT_NE(dmi->BatchNotices[0].Text.find(record), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_FALSE(Exists(Folder("IMPORT") / record));
    const std::filesystem::path aside = Folder("IMPORT") / (".set-aside-" + record.substr(1));
    EXPECT_TRUE(Exists(aside));
    std::filesystem::remove(aside);
    ExpectLedgerAgrees();

    platform::SetExecutableDir(otherPc);
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
    platform::SetExecutableDir(scratch / "bin");
    ExpectLedgerAgrees();
    EXPECT_TRUE(fake.Violations().empty());
}
