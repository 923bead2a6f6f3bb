/*
 * Checks IniFile against files written into a fresh ScratchFolder. It covers how values are found,
 * how integers and flags fall back on bad text, which files are refused before any reading, and
 * how an update rewrites the file. Each test builds an IniFile from a path, which reads the file
 * in the constructor or throws there. It then calls Find or the Read functions, or the Write
 * functions followed by UpdateFile, and checks the bytes on disk with ReadBytes. The writing tests
 * fix what an update keeps: untouched lines, line breaks, the UTF-16 byte order, the file mode and
 * a symbolic link.
 */
#include "platform/Exception.h"
#include "platform/IniFile.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::IniFile;

namespace {

// An expected of nullopt means Find must report the key as absent.
struct ReadCase {
    const char* name;
    const char* content;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

} // namespace

TEST(IniFile, ReadsValuesAsTheProfileFunctionsDo)
{
    // Quotes are removed only when one kind encloses the whole trimmed value, and at most one pair
    // is removed. So the value of "one pair only" keeps its inner quotes, and an unmatched quote
    // stays. A line with no '=' or with an empty key is skipped without ending the section.
    const ReadCase cases[] = {
        {"plain", "[USER]\nNAME=Firma\n", "USER", "NAME", "Firma"},
        {"section case", "[user]\nNAME=Firma\n", "USER", "NAME", "Firma"},
        {"key case", "[USER]\nName=Firma\n", "USER", "NAME", "Firma"},
        {"blanks around", "[USER]\n  NAME =   Firma s.r.o.  \n", "USER", "NAME", "Firma s.r.o."},
        {"double quotes", "[USER]\nNAME=\"  Firma \"\n", "USER", "NAME", "  Firma "},
        {"single quotes", "[USER]\nNAME='Firma'\n", "USER", "NAME", "Firma"},
        {"one pair only", "[USER]\nNAME=\"\"Firma\"\"\n", "USER", "NAME", "\"Firma\""},
        {"unmatched quote", "[USER]\nNAME=\"Firma\n", "USER", "NAME", "\"Firma"},
        {"empty value", "[USER]\nNAME=\n", "USER", "NAME", ""},
        {"equals in value", "[USER]\nPSW=QUJD==\n", "USER", "PSW", "QUJD=="},
        {"first key wins", "[USER]\nNAME=a\nNAME=b\n", "USER", "NAME", "a"},
        {"first section wins", "[USER]\nNAME=a\n[USER]\nNAME=b\n", "USER", "NAME", "a"},
        {"key in another section", "[BANK]\nNAME=a\n", "USER", "NAME", std::nullopt},
        {"key before any section", "NAME=a\n[USER]\n", "USER", "NAME", std::nullopt},
        {"missing section", "[BANK]\nIBAN=x\n", "USER", "NAME", std::nullopt},
        {"comment line", "[USER]\n;NAME=a\n", "USER", "NAME", std::nullopt},
        {"line without equals", "[USER]\nNAME\nNAME=a\n", "USER", "NAME", "a"},
        {"empty key", "[USER]\n=a\nNAME=b\n", "USER", "NAME", "b"},
        {"blanks in header", "[ USER ]\nNAME=a\n", "USER", "NAME", "a"},
        {"CRLF", "[USER]\r\nNAME=Firma\r\nPID=1\r\n", "USER", "NAME", "Firma"},
        {"no final line break", "[USER]\nNAME=Firma", "USER", "NAME", "Firma"},
        {"byte order mark", "\xEF\xBB\xBF[USER]\nNAME=Firma\n", "USER", "NAME", "Firma"},
        {"UTF-8 text", "[USER]\nCITY=Košice\n", "USER", "CITY", "Košice"},
        {"Windows-1250 text", "[USER]\nCITY=Ko\x9Aice \xBE" "adov\xE1\n", "USER", "CITY", "Košice ľadová"},
    };
    // One folder serves all cases; each case rewrites a.ini and builds a fresh IniFile from it.
    ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(folder / "a.ini", c.content);
        const IniFile ini(folder / "a.ini");
        EXPECT_EQ(ini.Find(c.section, c.key), c.expected);
    }
}

TEST(IniFile, ReadsIntegersAndFlags)
{
    struct IntCase {
        const char* value;
        std::int32_t expected;
    };
    // 0xFFFFFFFF reads as -1 because the hex value wraps to 32 bits. 99999999999 is too large for
    // int32, so it gets the fallback 5. Trailing text, a decimal point, a bare 0x or a blank after
    // the sign also give 5, while blanks around the whole number are trimmed.
    const IntCase integers[] = {
        {"10", 10},    {"-1", -1},   {" 7 ", 7},   {"0x0A", 10}, {"0X1f", 31},      {"0xFFFFFFFF", -1},
        {"letters", 5}, {"", 5},     {"1.5", 5},   {"$10", 5},   {"12abc", 5},      {"99999999999", 5},
        {"0x", 5},     {"- 1", 5},
    };
    ScratchFolder folder;
    for (const auto& c : integers) {
        SCOPED_TRACE(c.value);
        WriteBytes(folder / "a.ini", std::string("[PRG]\nFTIMEOUT=") + c.value + "\n");
        EXPECT_EQ(IniFile(folder / "a.ini").ReadInteger("PRG", "FTIMEOUT", 5), c.expected);
    }
    EXPECT_EQ(IniFile(folder / "a.ini").ReadInteger("PRG", "MISSING", 30), 30);

    struct FlagCase {
        const char* value;
        bool fallback;
        bool expected;
    };
    // Any nonzero integer reads true and 0 reads false. A value that is no integer, the empty one
    // included, gives the fallback.
    const FlagCase flags[] = {{"1", false, true}, {"2", false, true}, {"-1", false, true}, {"0", true, false},
                              {"x", true, true},  {"", true, true},   {"", false, false}};
    for (const auto& c : flags) {
        SCOPED_TRACE(c.value);
        WriteBytes(folder / "a.ini", std::string("[PRG]\nCN=") + c.value + "\n");
        EXPECT_EQ(IniFile(folder / "a.ini").ReadBool("PRG", "CN", c.fallback), c.expected);
    }
}

TEST(IniFile, MissingFileReadsAsEmptyAndIsNotCreated)
{
    ScratchFolder folder;
    // Constructing on a missing path does not throw and leaves the settings empty, so every read
    // returns its default.
    const IniFile ini(folder / "none.ini");
    EXPECT_EQ(ini.ReadString("USER", "NAME", "default"), "default");
    EXPECT_FALSE(std::filesystem::exists(folder / "none.ini"));
}

TEST(IniFile, FileThatCannotBeReadThrows)
{
    ScratchFolder folder;
    // A folder at the path does not count as missing; the constructor throws instead of reading it
    // as empty.
    std::filesystem::create_directory(folder / "peppol.ini"); // exists, but no file to read
    EXPECT_THROW(IniFile(folder / "peppol.ini"), platform::Exception);
}

TEST(IniFile, WhatIsNoSettingsFileIsRefusedWithoutReadingIt)
{
    using namespace std::string_literals; // the length of a literal with NULs in it
    ScratchFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo.ini").c_str(), 0600), 0); // nobody ever writes into it
    // With the 12 bytes of "[USER]\nNAME=" and the final line break, this file is MaxFileBytes +
    // 13 bytes long.
    WriteBytes(folder / "large.ini", "[USER]\nNAME=" + std::string(IniFile::MaxFileBytes, 'x') + "\n");
    // The file must be refused by its kind, since a read of it would never end.
    std::filesystem::create_symlink("/dev/zero", folder / "device.ini"); // endless
    // The explicit length of 22 keeps the 14 text bytes and 8 more, up to and including the first
    // NUL; a plain char pointer would end the string at that NUL.
    WriteBytes(folder / "binary.ini", std::string("[USER]\nNAME=a\n\x7f" "ELF\x02\x01\x01\0\0\0\n", 22));
    // Though this file starts with the byte order mark the UTF-16 tests use for little-endian, it
    // is still refused as no text.
    WriteBytes(folder / "binary16.ini", "\xFF\xFE[\0U\0\x01\0\n\0"s);
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"fifo.ini", "nie je obyčajný súbor"},
        {"device.ini", "nie je obyčajný súbor"},
        {"large.ini", "je väčší ako 1 MiB"},
        {"binary.ini", "nie je textový súbor"},
        {"binary16.ini", "nie je textový súbor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            IniFile ini(folder / c.name);
            ADD_FAILURE() << "read";
        } catch (const platform::Exception& failure) {
            // The message must name both the reason and the file.
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
            EXPECT_NE(std::string(failure.what()).find(c.name), std::string::npos) << failure.what();
        }
    }

    // Up to the bound a file is read.
    WriteBytes(folder / "large.ini", "[USER]\nNAME=" + std::string(IniFile::MaxFileBytes - 13, 'x'));
    // At 12 + (MaxFileBytes - 13) = MaxFileBytes - 1 bytes with no final line break, this file is
    // just under the bound.
    EXPECT_EQ(IniFile(folder / "large.ini").ReadString("USER", "NAME", "").size(), IniFile::MaxFileBytes - 13);
}

TEST(IniFile, Utf16FileIsReadAndWrittenBackInItsByteOrder)
{
    // "; pôvodný\r\n[USER]\r\nCITY=Košice 😀\r\n" as a Windows editor saves it.
    const std::u16string text = u"; p\u00F4vodn\u00FD\r\n[USER]\r\nCITY=Ko\u0161ice \U0001F600\r\n";
    // encode puts a byte order mark first, then writes each UTF-16 unit as two bytes, high byte
    // first only for big-endian. The emoji is a surrogate pair in the u16string, so it takes four
    // bytes.
    const auto encode = [](const std::u16string& units, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t unit : units) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
        return bytes;
    };
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        ScratchFolder folder;
        WriteBytes(folder / "peppol.ini", encode(text, bigEndian));
        IniFile ini(folder / "peppol.ini");
        EXPECT_EQ(ini.ReadString("USER", "CITY", ""), "Košice 😀");
        ini.WriteString("USER", "NAME", "Žilina");
        ini.UpdateFile();
        // The new key goes after the last line of its section, with CRLF and the file's own byte
        // order, and the comment line above stays as it was.
        EXPECT_EQ(ReadBytes(folder / "peppol.ini"),
                  encode(u"; p\u00F4vodn\u00FD\r\n[USER]\r\nCITY=Ko\u0161ice \U0001F600\r\nNAME=\u017Dilina\r\n", bigEndian));
        EXPECT_EQ(IniFile(folder / "peppol.ini").ReadString("USER", "NAME", ""), "Žilina");
    }
}

TEST(IniFile, WritingKeepsEveryOtherLine)
{
    ScratchFolder folder;
    WriteBytes(folder / "a.ini", "; settings\n"
                                 "[user]\n"
                                 "Name = old\n"
                                 "UNUSED=keep me\n"
                                 "\n"
                                 "; the bank\n"
                                 "[BANK]\n"
                                 "IBAN=SK00\n");
    IniFile ini(folder / "a.ini");
    ini.WriteString("USER", "NAME", "new");
    ini.WriteString("USER", "PID", "0245:123");
    ini.WriteString("PRG", "PATH", "/srv/peppol");
    ini.WriteInteger("PRG", "FTIMEOUT", -1);
    ini.WriteBool("PRG", "CN", true);
    ini.UpdateFile();
    // NAME is matched in the lowercase section and edited in place, keeping "Name" and the blanks
    // around '='. PID goes after the section's last key, before the blank line. The missing PRG
    // section is appended after a blank line, with -1 and true written as -1 and 1.
    EXPECT_EQ(ReadBytes(folder / "a.ini"), "; settings\n"
                                           "[user]\n"
                                           "Name = new\n"
                                           "UNUSED=keep me\n"
                                           "PID=0245:123\n"
                                           "\n"
                                           "; the bank\n"
                                           "[BANK]\n"
                                           "IBAN=SK00\n"
                                           "\n"
                                           "[PRG]\n"
                                           "PATH=/srv/peppol\n"
                                           "FTIMEOUT=-1\n"
                                           "CN=1\n");
}

TEST(IniFile, WritingKeepsWindowsLineBreaks)
{
    ScratchFolder folder;
    WriteBytes(folder / "a.ini", "[USER]\r\nNAME=old\r\n");
    IniFile ini(folder / "a.ini");
    ini.WriteString("USER", "NAME", "new");
    ini.WriteString("USER", "PID", "1");
    ini.UpdateFile();
    // The added PID line takes CRLF as well, matching the lines already in the file.
    EXPECT_EQ(ReadBytes(folder / "a.ini"), "[USER]\r\nNAME=new\r\nPID=1\r\n");
}

TEST(IniFile, ValuesReadBackAsWritten)
{
    struct Case {
        const char* name;
        std::string written;
        std::string read;
    };
    // Each value must read back exactly, so outer blanks and enclosing quotes survive that a plain
    // read would strip. In the last case each of the three line-break bytes becomes one space, so
    // "x\nPSWCFG=\r\ny" reads as "x PSWCFG=  y".
    const Case cases[] = {
        {"plain", "Firma", "Firma"},
        {"empty", "", ""},
        {"outer blanks", "  Firma ", "  Firma "},
        {"enclosing quotes", "\"Firma\"", "\"Firma\""},
        {"enclosing single quotes", "'x'", "'x'"},
        {"inner quote", "Firma \"A\" s.r.o.", "Firma \"A\" s.r.o."},
        {"equals and semicolon", "a=b;c", "a=b;c"},
        {"Slovak letters", "Ľubovňa, Šaľa", "Ľubovňa, Šaľa"},
        // A line break would let a value add keys of its own.
        {"line breaks", "x\nPSWCFG=\r\ny", "x PSWCFG=  y"},
    };
    ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file makes each case start from empty settings.
        std::filesystem::remove(folder / "a.ini");
        IniFile ini(folder / "a.ini");
        ini.WriteString("USER", "NAME", c.written);
        ini.UpdateFile();
        const IniFile again(folder / "a.ini");
        EXPECT_EQ(again.Find("USER", "NAME"), c.read);
        EXPECT_EQ(again.Find("PRG", "PSWCFG"), std::nullopt);
    }
}

TEST(IniFile, Windows1250FileIsWrittenBackAsUtf8)
{
    ScratchFolder folder;
    WriteBytes(folder / "a.ini", "; p\xF4vodn\xFD\n[USER]\nCITY=Ko\x9Aice\n");
    IniFile ini(folder / "a.ini");
    // The flag is true for this file, which was read as Windows-1250. After the update the same
    // text is stored as UTF-8, so a fresh read reports false.
    EXPECT_TRUE(ini.ReadAsWindows1250());
    ini.WriteString("USER", "NAME", "Žilina");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(folder / "a.ini"), "; pôvodný\n[USER]\nCITY=Košice\nNAME=Žilina\n");
    EXPECT_FALSE(IniFile(folder / "a.ini").ReadAsWindows1250());
}

TEST(IniFile, UpdateLeavesNoTemporaryFileAndCreatesPrivateFile)
{
    ScratchFolder folder;
    IniFile ini(folder / "peppol.ini");
    ini.WriteString("USER", "NAME", "Firma");
    ini.UpdateFile();
    ini.WriteString("USER", "NAME", "Firma 2");
    ini.UpdateFile();
    // After each of the two updates, the second one replacing an existing file, peppol.ini is the
    // only name left in the folder.
    const std::vector<std::string> names = FileNames(folder.Path());
    EXPECT_EQ(names, std::vector<std::string>{"peppol.ini"});
    // A file that the update creates gets mode 0600.
    EXPECT_EQ(FileMode(folder / "peppol.ini"), 0600u);
}

TEST(IniFile, UpdateKeepsTheFileMode)
{
    ScratchFolder folder;
    WriteBytes(folder / "peppol.ini", "[USER]\nNAME=a\n");
    // An existing mode such as 0640 must survive the update instead of becoming the 0600 given to
    // new files.
    std::filesystem::permissions(folder / "peppol.ini", std::filesystem::perms(0640));
    IniFile ini(folder / "peppol.ini");
    ini.WriteString("USER", "NAME", "b");
    ini.UpdateFile();
    EXPECT_EQ(FileMode(folder / "peppol.ini"), 0640u);
}

TEST(IniFile, UpdateThroughLinkReplacesTheTarget)
{
    ScratchFolder folder;
    WriteBytes(folder / "real.ini", "[USER]\nNAME=a\n");
    // The link target is relative, so the update has to resolve it: the link stays a link and
    // real.ini takes the new content.
    std::filesystem::create_symlink("real.ini", folder / "peppol.ini");
    IniFile ini(folder / "peppol.ini");
    ini.WriteString("USER", "NAME", "b");
    ini.UpdateFile();
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "peppol.ini"));
    EXPECT_EQ(ReadBytes(folder / "real.ini"), "[USER]\nNAME=b\n");
}

TEST(IniFile, UpdateIntoMissingFolderThrowsAndLeavesNothing)
{
    ScratchFolder folder;
    // A regular file stands where the folder should be, so no file can be made under it; the
    // update throws and the blocking file keeps its bytes.
    WriteBytes(folder / "file", "not a folder");
    IniFile ini(folder / "file" / "peppol.ini");
    ini.WriteString("USER", "NAME", "Firma");
    EXPECT_THROW(ini.UpdateFile(), platform::Exception);
    EXPECT_EQ(ReadBytes(folder / "file"), "not a folder");
}

TEST(IniFile, ReadOnlyFileIsNotReplaced)
{
    // A peppol.ini made read-only stays as it is; writing it must fail, as writing in place would.
    ScratchFolder folder;
    const auto path = folder / "peppol.ini";
    WriteBytes(path, "[USER]\nNAME=a\n");
    // Only owner_read is set, which is mode 0400, as checked at the end.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    const auto tryUpdate = [&path] {
        try {
            IniFile ini(path);
            ini.WriteString("USER", "NAME", "b");
            ini.UpdateFile();
            return false;
        } catch (const platform::Exception&) {
            return true;
        }
    };
    // Root is not stopped by file permissions, so the check runs in a forked child that switches
    // to an ordinary user. The folder and file are first given to that user, so it owns the folder
    // and the file's mode is what must stop the update.
    if (::geteuid() != 0) {
        EXPECT_TRUE(tryUpdate());
    } else {
        // Root may write any file: the check runs as an ordinary user that owns the folder.
        constexpr uid_t nobody = 65534;
        ASSERT_EQ(::chown(folder.Path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // setgid comes before setuid, because once the process is no longer root it can no
            // longer change its group. _exit ends the child without running the parent's exit
            // handlers.
            const bool asNobody = ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
            ::_exit(asNobody ? (tryUpdate() ? 0 : 1) : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file was replaced, 2: no ordinary user";
    }
    EXPECT_EQ(ReadBytes(path), "[USER]\nNAME=a\n");
    EXPECT_EQ(FileMode(path), 0400u);
}
