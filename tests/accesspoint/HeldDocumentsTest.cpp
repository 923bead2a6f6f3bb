#include "accesspoint/HeldDocuments.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// heldDocuments.json is read by this copy of the program, by older ones and by newer ones: what
// one writes, the others read without losing a hold.

namespace {

const std::string kDigest(64, 'a');

std::string HoldText(const std::string& extra)
{
    return "[\n{\"name\":\"1.xml\",\"sha256\":\"" + kDigest +
           "\",\"outcome\":\"accepted\",\"filedAs\":\"\",\"inbox\":\"/work/INBOX\",\"size\":\"10\",\"inode\":\"7\","
           "\"modifiedNs\":\"5\"" + extra + "}\n]\n";
}

} // namespace

// The mark of a file found missing goes to the disk and back; a file without it (an older copy's),
// with a mark that reads as no number, or with keys this copy does not know, still holds its
// document, unmarked where no mark reads.
TEST(HeldDocuments, MissingMarkIsReadBackAndNoOtherFormOfItLosesTheHold)
{
    ScratchFolder folder;
    const std::filesystem::path file = folder.Path() / "heldDocuments.json";
    THeldDocument marked{"1.xml", kDigest, THoldReason::Accepted, {}, "/work/INBOX", THoldStamp{10, 7, 5}};
    marked.NotFoundSince = 1767225600;
    THeldDocument unmarked = marked;
    unmarked.Name = "2.xml";
    unmarked.NotFoundSince.reset();
    WriteHeldDocuments(file, {marked, unmarked});
    const auto read = ReadHeldDocuments(file);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].NotFoundSince, std::optional<std::int64_t>(1767225600));
    EXPECT_EQ(read[1].NotFoundSince, std::nullopt);

    struct Case {
        const char* what;
        std::string extra;
        std::optional<std::int64_t> mark;
    };
    const Case cases[] = {
        {"an older copy's, without the key", "", std::nullopt},
        {"a mark that is no number", ",\"missingSince\":\"soon\"", std::nullopt},
        {"a mark as a JSON number", ",\"missingSince\":1767225600", std::nullopt},
        {"keys a newer copy wrote", ",\"missingSince\":\"100\",\"seenAway\":\"3\",\"by\":{\"x\":1}", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(file, HoldText(c.extra));
        std::vector<THeldDocument> holds;
        ASSERT_NO_THROW(holds = ReadHeldDocuments(file));
        ASSERT_EQ(holds.size(), 1u);
        EXPECT_EQ(holds[0].Name, "1.xml");
        EXPECT_EQ(holds[0].Digest, kDigest);
        EXPECT_EQ(holds[0].NotFoundSince, c.mark);
    }
}

// When a look last missed a marked hold's bytes goes to the disk and back with the mark, so that
// the next start measures the gap to its own look; without a mark it means nothing and is not
// written.
TEST(HeldDocuments, LastMissOfAMarkIsWrittenBackWithIt)
{
    ScratchFolder folder;
    const std::filesystem::path file = folder.Path() / "heldDocuments.json";
    const std::filesystem::path copy = folder.Path() / "copy.json";
    struct Case {
        const char* what;
        std::string extra;
        bool kept;
    };
    const Case cases[] = {
        {"with a mark", ",\"missingSince\":\"100\",\"missingAtLastLook\":\"200\"", true},
        {"without a mark", ",\"missingAtLastLook\":\"200\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(file, HoldText(c.extra));
        WriteHeldDocuments(copy, ReadHeldDocuments(file));
        EXPECT_EQ(ReadBytes(copy).find("\"missingAtLastLook\":\"200\"") != std::string::npos, c.kept) << ReadBytes(copy);
    }
}
