#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An ini file that behaves like the Windows profile files our users carry over: section and key
// names compare without regard to ASCII case, values are text, and writing a key keeps every
// other line (comments, unknown keys, other sections) as it stands. The whole file is read at
// construction and written back by UpdateFile; nothing touches the disk in between.
class IniFile {
public:
    // Reads the file; a missing file reads as empty. Throws Exception when it exists but cannot
    // be read, is not a regular file (a FIFO, a device, a folder), is larger than MaxFileBytes or
    // is no text (holds control characters other than tab and line ends).
    // UTF-8 is expected; UTF-16 with a byte-order mark (either order) is read too and written
    // back so; a file that is neither is read as Windows-1250.
    explicit IniFile(std::filesystem::path path);

    // No settings file comes near this size; a larger one is not read at all.
    static constexpr std::uintmax_t MaxFileBytes = 1u << 20;

    const std::filesystem::path& Path() const { return path_; }

    // True when the file was not valid UTF-8 and was read as Windows-1250.
    bool ReadAsWindows1250() const { return readAsWindows1250_; }

    // The raw value with surrounding blanks and one pair of enclosing quotes removed; nullopt
    // when the section or key is missing. The first matching section and key win.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // As Find; `fallback` when the key is missing. A present empty value reads as "".
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;

    // Decimal, or hexadecimal after "0x"; `fallback` when missing, empty or anything else.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;

    // An integer: any value but 0 is true; `fallback` when missing or not an integer.
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

    // Replaces the key's value in place, or appends the key at the end of its section (the section
    // at the end of the file). Line breaks in the value become blanks, so a value cannot add lines;
    // a value that would not read back as written (outer blanks, enclosing quotes) is quoted.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value); // decimal
    void WriteBool(std::string_view section, std::string_view key, bool value);            // "1" / "0"

    // Writes the file through a temporary file in the same folder, flushed to disk and renamed over
    // the old one, so a crash never leaves it half written. A new file is created 0600; an existing
    // one keeps its mode. Throws Exception when the file cannot be written (a read-only file cannot);
    // the old file then stands.
    void UpdateFile();

    // The file's bytes as UpdateFile would write them.
    std::string Text() const;

private:
    struct Line {
        std::string raw;     // as in the file, without the line break
        std::string section; // set on a section header
        std::string key;     // set on a key line
        std::size_t valueStart = 0;
        bool isSection = false;
        bool isKey = false;
    };

    static Line ParseLine(std::string raw);
    std::optional<std::size_t> FindSection(std::string_view section) const;
    std::optional<std::size_t> FindKey(std::size_t sectionLine, std::string_view key) const;

    std::filesystem::path path_;
    std::vector<Line> lines_;
    std::string lineBreak_ = "\n";
    enum class TUtf16 { None, LittleEndian, BigEndian };
    bool hasBom_ = false;
    bool readAsWindows1250_ = false;
    TUtf16 utf16_ = TUtf16::None;
};

// Reads an ini integer: decimal with an optional sign, or hexadecimal after "0x"; nullopt otherwise.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

} // namespace platform
