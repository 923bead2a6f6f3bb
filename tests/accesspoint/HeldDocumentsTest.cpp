#include "accesspoint/HeldDocuments.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSnapshot.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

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
        {"keys a newer copy wrote", ",\"missingSince\":\"1767225600\",\"seenAway\":\"3\",\"by\":{\"x\":1}", 1767225600},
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
        {"with a mark", ",\"missingSince\":\"1767225600\",\"missingAtLastLook\":\"1767229200\"", true},
        {"without a mark", ",\"missingAtLastLook\":\"1767229200\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(file, HoldText(c.extra));
        WriteHeldDocuments(copy, ReadHeldDocuments(file));
        EXPECT_EQ(ReadBytes(copy).find("\"missingAtLastLook\":\"1767229200\"") != std::string::npos, c.kept) << ReadBytes(copy);
    }
}

namespace {

using namespace std::chrono_literals;

// A Monday, midnight.
const std::chrono::system_clock::time_point kMonday = std::chrono::sys_days{std::chrono::year{2027} / 1 / 4};

// A held document in an INBOX, the holds beside a pretend executable, and batches' looks at it
// by a clock of the test's choosing.
class HeldClock {
public:
    HeldClock()
    {
        platform::SetExecutableDir(folder.Path());
        WriteBytes(held, bytes);
        std::string failure;
        THeldDocuments().Hold(held, platform::ReadFileSnapshot(held, 1 << 20), THoldReason::Accepted, {}, failure);
        if (!failure.empty())
            throw std::runtime_error(failure);
        // In the file itself, as a batch's end leaves it: tests edit its text.
        WriteHeldDocuments(HeldDocumentsPath(), ReadHeldDocuments(HeldDocumentsPath()));
    }
    ~HeldClock()
    {
        platform::SetClock({});
        platform::SetExecutableDir({});
    }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

    // A batch's look at `at`, by a program started anew.
    void LookAt(std::chrono::system_clock::time_point at)
    {
        platform::SetClock([at] { return at; });
        THeldDocuments().Prune(inbox);
        platform::SetClock({});
    }
    bool Held() const { return !ReadHeldDocuments(HeldDocumentsPath()).empty(); }

    ScratchFolder folder;
    std::filesystem::path inbox = folder.Path() / "INBOX";
    std::filesystem::path held = inbox / "1.xml";
    std::string bytes = "<Invoice>1</Invoice>";
};

} // namespace

// A hold of a file gone from INBOX ends once the looks of a day of the program's ordinary use all
// missed it: on a PC run in office hours, off at night and over weekends, by the second office
// day, also when it was taken out just before going home; on one run mornings only, by the third.
// A file missed only at lone looks far apart (a sync tool's gap before and after a weekend, a
// laptop woken once a day) stays held, as does one whose INBOX could not be read at the looks.
TEST(HeldDocuments, HoldOfAFileGoneEndsAfterADayOfOrdinaryLooksAndNotAfterLoneLooks)
{
    enum TState { There, Away, NoInbox };
    struct Span {
        int day; // 1 Monday … 5 Friday, 8 the Monday after
        int from, to; // minutes after midnight, both looked at
        int every; // minutes between looks
        TState state;
    };
    constexpr auto at = [](int hours, int minutes) { return hours * 60 + minutes; };
    struct Case {
        const char* what;
        std::vector<Span> looks;
        int endsOnDay; // 0: still held after the last look
    };
    const auto office = [&](int day, TState state, int every = 5) { return Span{day, at(8, 0), at(17, 0), every, state}; };
    const Case cases[] = {
        {"office hours, away from mid-morning",
         {{1, at(8, 0), at(9, 55), 5, There}, {1, at(10, 0), at(17, 0), 5, Away}, office(2, Away), office(3, Away)}, 2},
        {"office hours, away from the last look before going home",
         {{1, at(8, 0), at(16, 50), 5, There}, {1, at(16, 55), at(17, 0), 5, Away}, office(2, Away), office(3, Away)}, 2},
        {"office hours, half-hourly exchanges, away from the last one of the day",
         {{1, at(8, 30), at(16, 0), 30, There}, {1, at(16, 30), at(16, 30), 30, Away}, {2, at(8, 30), at(16, 30), 30, Away},
          {3, at(8, 30), at(16, 30), 30, Away}},
         2},
        {"mornings only, away from 9",
         {{1, at(8, 0), at(8, 55), 5, There}, {1, at(9, 0), at(12, 0), 5, Away}, {2, at(8, 0), at(12, 0), 5, Away},
          {3, at(8, 0), at(12, 0), 5, Away}},
         2},
        {"mornings only, away from the last look",
         {{1, at(8, 0), at(11, 55), 5, There}, {1, at(12, 0), at(12, 0), 5, Away}, {2, at(8, 0), at(12, 0), 5, Away},
          {3, at(8, 0), at(12, 0), 5, Away}, {4, at(8, 0), at(12, 0), 5, Away}},
         3},
        {"a weekend between, away from Friday afternoon",
         {{5, at(8, 0), at(14, 55), 5, There}, {5, at(15, 0), at(17, 0), 5, Away}, office(8, Away), office(9, Away)}, 8},
        {"a weekend between, away from the last look on Friday",
         {{5, at(8, 0), at(16, 50), 5, There}, {5, at(16, 55), at(17, 0), 5, Away}, office(8, Away), office(9, Away)}, 8},
        {"found at the next day's first look: the count starts again",
         {{1, at(8, 0), at(9, 55), 5, There}, {1, at(10, 0), at(17, 0), 5, Away}, {2, at(8, 0), at(8, 0), 5, There},
          {2, at(8, 5), at(17, 0), 5, Away}, office(3, Away)},
         3},
        {"day and night, half-hourly exchanges", {{1, 0, at(23, 30), 30, Away}, {2, 0, at(23, 30), 30, Away}}, 1},
        {"a sync tool's gap at Friday's last look and Monday's first",
         {{5, at(8, 0), at(16, 55), 5, There}, {5, at(17, 0), at(17, 0), 5, Away}, {8, at(8, 0), at(8, 0), 5, Away},
          {8, at(8, 5), at(17, 0), 5, There}, office(9, There)},
         0},
        {"a laptop's lone looks a day apart",
         {{1, at(12, 0), at(12, 0), 5, Away}, {2, at(12, 0), at(12, 0), 5, Away}, {3, at(12, 0), at(12, 0), 5, There}}, 0},
        {"looks seven hours apart",
         {{1, at(1, 0), at(22, 0), 7 * 60, Away}, {2, at(5, 0), at(19, 0), 7 * 60, Away},
          {3, at(2, 0), at(23, 0), 7 * 60, Away}},
         0},
        {"INBOX not there at any look, day and night",
         {{1, 0, at(23, 30), 30, NoInbox}, {2, 0, at(23, 30), 30, NoInbox}, {3, 0, at(23, 30), 30, NoInbox}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldClock clock;
        const std::filesystem::path away = clock.folder.Path() / "INBOX.away";
        int endedOn = 0;
        for (const Span& span : c.looks) {
            for (int minute = span.from; minute <= span.to && endedOn == 0; minute += span.every) {
                // The file stays on an INBOX that is not there: a share unmounted, say.
                if (std::filesystem::exists(away))
                    std::filesystem::rename(away, clock.inbox);
                if (span.state == Away)
                    std::filesystem::remove(clock.held);
                else if (!std::filesystem::exists(clock.held))
                    WriteBytes(clock.held, clock.bytes);
                if (span.state == NoInbox)
                    std::filesystem::rename(clock.inbox, away);
                clock.LookAt(kMonday + std::chrono::days(span.day - 1) + std::chrono::minutes(minute));
                if (!clock.Held())
                    endedOn = span.day;
            }
        }
        EXPECT_EQ(endedOn, c.endsOnDay);
    }
}

// Times in the holds file are another copy's, or spoilt: a first miss before any look could have
// been, a last one past what the clock can tell (2262), looked-at time the misses cannot span, a
// held file dated past 2262. None ends a hold at a look that misses its file; a mark that cannot
// be right counts from that look.
TEST(HeldDocuments, TimesThatCannotBeRightEndNoHold)
{
    const auto now = kMonday + 12h;
    const auto seconds = [](std::chrono::system_clock::time_point time) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
    };
    const auto mark = [](const std::string& since, const std::string& last, const std::string& across) {
        std::string text = ",\"missingSince\":\"" + since + "\",\"missingAtLastLook\":\"" + last + "\"";
        return across.empty() ? text : text + ",\"missingAcrossLooks\":\"" + across + "\"";
    };
    const std::string dayAgo = seconds(now - 30h), hourAgo = seconds(now - 1h), spanned = std::to_string(29 * 3600);
    struct Case {
        const char* what;
        std::string extra; // members added to the hold
        bool dated2300 = false; // the held file there, dated past 2262; else away
        bool ends = false;
    };
    const Case cases[] = {
        {"a day of looks missed it", mark(dayAgo, hourAgo, spanned), false, true},
        {"first missed long before 1970", mark("-9000000000000000000", hourAgo, ""), false},
        {"first missed at the earliest time there is", mark("-9223372036854775808", hourAgo, ""), false},
        {"first missed at the earliest time there is, looked at for long", mark("-9223372036854775808", hourAgo, spanned), false},
        {"first missed in 1970", mark("0", hourAgo, spanned), false},
        {"last missed past 2262", mark(dayAgo, "99999999999", spanned), false},
        {"last missed at the latest time there is", mark(dayAgo, "9223372036854775807", spanned), false},
        {"last missed before the first", mark(dayAgo, seconds(now - 40h), spanned), false},
        {"looked at for the longest time there is", mark(dayAgo, hourAgo, "9223372036854775807"), false},
        {"looked at for a negative time", mark(dayAgo, hourAgo, "-9223372036854775808"), false},
        {"looked at for longer than since the first miss", mark(dayAgo, hourAgo, std::to_string(40 * 3600)), false},
        {"the held file dated past 2262", mark(dayAgo, hourAgo, spanned), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldClock clock;
        std::string text = ReadBytes(HeldDocumentsPath());
        text.insert(text.rfind('}'), c.extra);
        WriteBytes(HeldDocumentsPath(), text);
        if (c.dated2300) {
            const timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {10413792000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, clock.held.c_str(), times, 0), 0) << "the disk takes no such date";
        } else {
            std::filesystem::remove(clock.held);
        }
        clock.LookAt(now);
        EXPECT_EQ(clock.Held(), !c.ends);
        if (c.dated2300) {
            std::filesystem::remove(clock.held);
            clock.LookAt(now + 1h);
            EXPECT_TRUE(clock.Held()) << "the look that found the file did not start the count again";
        }
    }
}

// What each answer adds to the holds, and each filing drops, goes to the journal beside the file
// as one entry: the file of every hold is not written for it. The batch's end folds the journal
// into the file once, or only empties it where what was held was dropped again; read before or
// after that, the holds are the same.
TEST(HeldDocuments, AnswersGoToTheJournalAndTheFileTakesThemOnceABatch)
{
    ScratchFolder folder;
    platform::SetExecutableDir(folder.Path());
    const std::filesystem::path file = HeldDocumentsPath();
    const std::filesystem::path journal = HeldDocumentsJournalPath(file);
    const std::filesystem::path inbox = folder.Path() / "INBOX";
    std::filesystem::create_directories(inbox);
    THeldDocument old{"old.xml", kDigest, THoldReason::Accepted, {}, "/elsewhere/INBOX", THoldStamp{10, 7, 5}};
    WriteHeldDocuments(file, {old});
    const std::string before = ReadBytes(file);
    const auto names = [](const std::vector<THeldDocument>& holds) {
        std::vector<std::string> all;
        for (const THeldDocument& hold : holds)
            all.push_back(hold.Name);
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto put = [&](const std::string& name) {
        WriteBytes(inbox / name, "<Invoice>" + name + "</Invoice>");
        return platform::ReadFileSnapshot(inbox / name, 1 << 20);
    };

    struct Case {
        const char* what;
        bool dropsAll; // every document held in the batch is filed in it
    };
    for (const Case c : {Case{"every document filed", true}, Case{"one left held", false}}) {
        SCOPED_TRACE(c.what);
        WriteHeldDocuments(file, {old});
        THeldDocuments holds;
        holds.Prune(inbox);
        for (const char* name : {"1.xml", "2.xml", "3.xml"}) {
            const auto read = put(name);
            std::string failure;
            ASSERT_TRUE(holds.HasRoomFor(inbox / name, "A.xml", failure)) << failure;
            ASSERT_TRUE(holds.Hold(inbox / name, read, THoldReason::Accepted, {}, failure, {}, "A.xml")) << failure;
            EXPECT_EQ(ReadBytes(file), before) << "the file of every hold was written for one answer";
            if (c.dropsAll || std::string(name) != "2.xml") {
                EXPECT_TRUE(holds.Release(inbox / name, read));
            }
        }
        const std::vector<std::string> expected =
            c.dropsAll ? std::vector<std::string>{"old.xml"} : std::vector<std::string>{"2.xml", "old.xml"};
        EXPECT_EQ(ReadBytes(file), before);
        EXPECT_EQ(names(ReadHeldDocuments(file)), expected); // a kill now: the journal tells
        holds.Flush();
        EXPECT_EQ(names(ReadHeldDocuments(file)), expected);
        EXPECT_FALSE(std::filesystem::exists(journal));
        EXPECT_EQ(ReadBytes(file) == before, c.dropsAll);
    }
    platform::SetExecutableDir({});
}

// A power cut or a kill leaves the journal as far as it came: an entry cut short at its end, or
// the file's free blocks in its place, is skipped, and the entries the next start appends after
// it still count; one folded into the file and not yet emptied changes nothing when read again.
// A whole entry that is none of this program's is no journal it can trust: nothing goes out
// until it can be read. A holds file of a version without the journal reads as it did.
TEST(HeldDocuments, JournalReadAfterACrashKeepsEveryWholeEntryAndNoCutOne)
{
    ScratchFolder folder;
    const std::filesystem::path file = folder.Path() / "heldDocuments.json";
    const std::filesystem::path journal = HeldDocumentsJournalPath(file);
    const std::string other(64, 'b');
    const std::string hold1 = R"({"entry":"hold","name":"1.xml","sha256":")" + kDigest +
                              R"(","outcome":"accepted","filedAs":"","inbox":"/work/INBOX","archiveName":"A.xml"})";
    const std::string hold2 = R"({"entry":"hold","name":"2.xml","sha256":")" + other +
                              R"(","outcome":"rejected","filedAs":"","inbox":"/work/INBOX","answer":"BR-01"})";
    const std::string drop1 = R"({"entry":"drop","name":"1.xml","sha256":")" + kDigest + R"("})";
    const std::string older = HoldText(""); // 1.xml, as the file of a version before keeps it

    struct Case {
        const char* what;
        std::string file;    // "" for none
        std::string journal; // "" for none
        std::vector<std::string> held; // "<name> <archive name or answer>"; empty with `throws`
        bool throws = false;
    };
    const Case cases[] = {
        {"the file of a version without the journal", older, "", {"1.xml "}},
        {"a journal alone", "", "\n" + hold1 + "\n" + hold2, {"1.xml A.xml", "2.xml BR-01"}},
        {"a hold then its drop", "", "\n" + hold1 + "\n" + drop1, {}},
        {"a drop of a hold the file keeps", older, "\n" + drop1, {}},
        {"a hold replacing the file's", older, "\n" + hold1, {"1.xml A.xml"}},
        {"the last entry cut short", "", "\n" + hold1 + "\n" + hold2.substr(0, 40), {"1.xml A.xml"}},
        {"the last entry's blocks zeros", "", "\n" + hold1 + "\n" + std::string(120, '\0'), {"1.xml A.xml"}},
        {"an entry cut short, then the next start's", "", "\n" + hold1 + "\n" + drop1.substr(0, 30) + "\n" + hold2,
         {"1.xml A.xml", "2.xml BR-01"}},
        {"a drop, then the same bytes held again", older, "\n" + drop1 + "\n" + hold1 + "\n" + hold2,
         {"1.xml A.xml", "2.xml BR-01"}},
        {"an entry of no kind this program writes", "", "\n" + hold1 + "\n" + R"({"entry":"move","name":"1.xml"})", {}, true},
        {"a drop without its bytes", "", "\n" + hold1 + "\n" + R"({"entry":"drop","name":"1.xml"})", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        std::filesystem::remove(journal);
        if (!c.file.empty())
            WriteBytes(file, c.file);
        if (!c.journal.empty())
            WriteBytes(journal, c.journal);
        if (c.throws) {
            EXPECT_THROW(ReadHeldDocuments(file), platform::Exception);
            continue;
        }
        std::vector<std::string> held;
        for (const THeldDocument& hold : ReadHeldDocuments(file))
            held.push_back(hold.Name + " " + hold.ArchiveName + hold.Answer);
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, c.held);
    }
    // Folded, a journal read again over the file that took it leaves the same holds.
    WriteBytes(journal, "\n" + hold1 + "\n" + hold2);
    const auto folded = ReadHeldDocuments(file);
    WriteHeldDocuments(file, folded);
    EXPECT_FALSE(std::filesystem::exists(journal));
    WriteBytes(journal, "\n" + hold1 + "\n" + hold2);
    EXPECT_EQ(ReadHeldDocuments(file).size(), folded.size());
}
