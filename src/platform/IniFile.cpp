/*
 * Holds an ini file as a vector of parsed lines that keep their raw text, so a write changes only
 * the lines it touches and Text rebuilds every other line byte for byte. The constructor reads
 * through ReadFileSnapshot, strips or decodes a byte-order mark, falls back to Windows-1250 for
 * input that is not UTF-8, refuses control characters, takes the line break from the first line
 * and parses each line once. Lookups scan lines_ linearly, a section reaching from its header to
 * the next one. Writes change lines_ only; UpdateFile later encodes the text back and swaps it in
 * through a temporary file and a rename.
 */
#include "platform/IniFile.h"

#include "platform/Exception.h"
#include "platform/FileSnapshot.h"
#include "platform/NumberText.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// Folds only A to Z, so the bytes of non-ASCII letters must match exactly.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string SystemError(int error)
{
    return std::strerror(error);
}

// The value as a reader sees it: blanks trimmed, then one pair of enclosing quotes removed.
std::string Unquote(std::string_view raw)
{
    std::string value = Trim(raw);
    // Example: blanks, then "a b" in double quotes, then blanks give a b; a value opening with a
    // double quote and closing with a single one keeps both, because the ends differ.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// The text to store so that Unquote gives `value` back.
std::string Quote(std::string_view value)
{
    // Line ends and NUL become blanks: a line end would split the line, and a NUL would make the
    // constructor refuse the file on its next read.
    std::string text(value);
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    if (text.empty())
        return text;
    // Example: a value with a leading blank, or one already wrapped in single quotes, is stored
    // inside double quotes; Unquote trims outside that pair and removes only it, giving the value
    // back.
    const bool outerBlank = Trim(text).size() != text.size();
    const bool quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
    if (outerBlank || quoted)
        return '"' + text + '"';
    return text;
}

void RequireName(std::string_view name)
{
    // Brackets, "=" and line ends would be parsed as structure, and outer blanks would be trimmed
    // on reading so the name never matched again; such a name throws std::invalid_argument, not
    // Exception.
    if (name.empty() || name.find_first_of("[]=\r\n") != std::string_view::npos || Trim(name).size() != name.size())
        throw std::invalid_argument("not an ini section or key name: " + std::string(name));
}

std::string ReadWholeFile(const std::filesystem::path& path, bool& missing)
{
    missing = false;
    try {
        // A settings file may well be a link an administrator made.
        return ReadFileSnapshot(path, IniFile::MaxFileBytes, TLinks::Follow).Bytes;
    } catch (const FileReadError& failure) {
        // Missing becomes an empty text plus the flag; the type and size failures get a message
        // worded for settings files.
        switch (failure.Kind()) {
        case FileReadError::TKind::Missing:
            missing = true;
            return {};
        case FileReadError::TKind::NotRegular:
            throw Exception("Súbor " + path.string() + " nie je obyčajný súbor s nastaveniami; nečíta sa.");
        case FileReadError::TKind::TooLarge:
            throw Exception("Súbor " + path.string() + " je väčší ako " +
                            FormatInt(static_cast<long long>(IniFile::MaxFileBytes >> 20)) +
                            " MiB, takže to nie sú nastavenia; nečíta sa.");
        case FileReadError::TKind::Failed:
            break;
        }
        // Failed is rethrown as the same FileReadError, which is an Exception, keeping its message
        // with the system error.
        throw;
    }
}

// 0 when every byte was written, else the errno value.
int WriteAll(int fd, std::string_view data)
{
    // A write may take only part of the data; example: 10 bytes with 4 written leave 6 for the
    // next pass.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text)
{
    // TryStrToInt also takes "$1F"; an ini file knows only decimal and "0x".
    if (text.find('$') != std::string_view::npos)
        return std::nullopt;
    return TryStrToInt(text);
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path))
{
    bool missing = false;
    std::string content = ReadWholeFile(path_, missing);
    // A missing file leaves lines_ empty, so Text is empty and UpdateFile creates the file.
    if (missing)
        return;
    if (content.starts_with(kBom)) {
        hasBom_ = true;
        // The mark is stripped before parsing and remembered so that Text puts it back.
        content.erase(0, kBom.size());
    } else if (content.starts_with(kUtf16LeBom) || content.starts_with(kUtf16BeBom)) {
        // As Windows editors save "Unicode" text.
        utf16_ = content.starts_with(kUtf16LeBom) ? TUtf16::LittleEndian : TUtf16::BigEndian;
        content = Utf16ToUtf8(std::string_view(content).substr(kUtf16LeBom.size()), utf16_ == TUtf16::BigEndian);
    } else if (!IsValidUtf8(content)) {
        // Files carried over from Windows are in its Central European code page.
        content = Windows1250ToUtf8(content);
        // Text does not encode back to Windows-1250: such a file is saved as UTF-8.
        readAsWindows1250_ = true;
    }
    // A binary file read as text would be written back as a few mangled lines: it is no settings
    // file, and one that is refused here is never saved over either.
    const bool control = std::any_of(content.begin(), content.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
    });
    if (control)
        throw Exception("Súbor " + path_.string() +
                        " nie je textový súbor s nastaveniami (obsahuje riadiace znaky); nečíta sa a neprepíše sa.");
    const auto firstBreak = content.find('\n');
    // The first line alone picks the break: if it ends in CR LF, every line is written back with
    // CR LF.
    if (firstBreak != std::string::npos && firstBreak > 0 && content[firstBreak - 1] == '\r')
        lineBreak_ = "\r\n";

    std::size_t start = 0;
    // The loop ends when start reaches the end, so a final line break adds no empty line; as Text
    // ends each line with a break, a, LF, b is written back as a, LF, b, LF.
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string raw = content.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        lines_.push_back(ParseLine(std::move(raw)));
        start = end + 1;
    }
}

IniFile::Line IniFile::ParseLine(std::string raw)
{
    Line line;
    line.raw = std::move(raw);
    const std::string trimmed = Trim(line.raw);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#')
        return line;
    if (trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        // A line opening with "[" but without "]" is neither a header nor a key; example: "[ Main
        // ] x" names the section Main.
        if (close != std::string::npos) {
            line.isSection = true;
            line.section = Trim(std::string_view(trimmed).substr(1, close - 1));
        }
        return line;
    }
    // The first "=" splits, so a=b=c has the key a and the value b=c.
    const auto equals = line.raw.find('=');
    if (equals == std::string::npos)
        return line;
    line.key = Trim(std::string_view(line.raw).substr(0, equals));
    if (line.key.empty())
        return line;
    line.isKey = true;
    line.valueStart = equals + 1;
    return line;
}

std::optional<std::size_t> IniFile::FindSection(std::string_view section) const
{
    // The first match wins; a later section of the same name is never read or written.
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].isSection && EqualNoCase(lines_[i].section, section))
            return i;
    return std::nullopt;
}

std::optional<std::size_t> IniFile::FindKey(std::size_t sectionLine, std::string_view key) const
{
    // The search stops at the next header, so a key is found only in its own section.
    for (std::size_t i = sectionLine + 1; i < lines_.size() && !lines_[i].isSection; ++i)
        if (lines_[i].isKey && EqualNoCase(lines_[i].key, key))
            return i;
    return std::nullopt;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const
{
    const auto sectionLine = FindSection(section);
    if (!sectionLine)
        return std::nullopt;
    const auto keyLine = FindKey(*sectionLine, key);
    if (!keyLine)
        return std::nullopt;
    const Line& line = lines_[*keyLine];
    // The value runs to the line's end: k=v ; note reads as v ; note.
    return Unquote(std::string_view(line.raw).substr(line.valueStart));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    if (auto value = Find(section, key))
        return std::move(*value);
    return std::string(fallback);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const
{
    const auto value = Find(section, key);
    if (!value)
        return fallback;
    return ParseIniInteger(*value).value_or(fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const
{
    const auto value = Find(section, key);
    if (!value)
        return fallback;
    const auto number = ParseIniInteger(*value);
    // Example: 2 reads true, 0 reads false, and yes gives the fallback.
    return number ? *number != 0 : fallback;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // Both names are checked before anything changes, so a refused name leaves lines_ as it was.
    RequireName(section);
    RequireName(key);
    const std::string stored = Quote(value);

    auto sectionLine = FindSection(section);
    if (!sectionLine) {
        if (!lines_.empty() && !Trim(lines_.back().raw).empty())
            lines_.push_back(ParseLine(""));
        lines_.push_back(ParseLine("[" + std::string(section) + "]"));
        lines_.push_back(ParseLine(std::string(key) + "=" + stored));
        return;
    }
    if (const auto keyLine = FindKey(*sectionLine, key)) {
        // Replaced in place: the key's spelling and the blanks after "=" stay as they were.
        Line& line = lines_[*keyLine];
        // Example: "k =  old" becomes "k =  new"; "k=" followed only by blanks becomes "k=new", as
        // no value text is found.
        const auto valueText = line.raw.find_first_not_of(" \t", line.valueStart);
        const auto keep = valueText == std::string::npos ? line.valueStart : valueText;
        line.raw = line.raw.substr(0, keep) + stored;
        return;
    }
    // After the section's last key, so blank lines and comments before the next section stay there.
    std::size_t insertAt = *sectionLine + 1;
    // Example: a header at 3, keys at 4 and 5, a comment at 6 and the next header at 7 put the new
    // key at 6; a section without keys gets it right after its header.
    for (std::size_t i = *sectionLine + 1; i < lines_.size() && !lines_[i].isSection; ++i)
        if (lines_[i].isKey)
            insertAt = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), ParseLine(std::string(key) + "=" + stored));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    WriteString(section, key, FormatInt(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

std::string IniFile::Text() const
{
    std::string text;
    if (hasBom_)
        text += kBom;
    for (const Line& line : lines_) {
        text += line.raw;
        text += lineBreak_;
    }
    if (utf16_ == TUtf16::None)
        return text;
    // Written back as it came, so the editor that saved it finds it as it left it.
    const bool bigEndian = utf16_ == TUtf16::BigEndian;
    // The UTF-8 mark is never set together with UTF-16, so only the UTF-16 mark of the order the
    // file came in leads.
    return std::string(bigEndian ? kUtf16BeBom : kUtf16LeBom) + Utf8ToUtf16(text, bigEndian);
}

void IniFile::UpdateFile()
{
    // Through a symbolic link, replace the file it points at, not the link.
    std::filesystem::path target = path_;
    std::error_code ec;
    // weakly_canonical resolves the whole chain of links; any error falls back to writing at path_
    // itself.
    if (std::filesystem::is_symlink(path_, ec))
        target = std::filesystem::weakly_canonical(path_, ec);
    if (ec)
        target = path_;

    const std::string failure = "Súbor " + target.string() + " nie je možné zapísať: ";
    mode_t mode = 0600;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        // All permission bits, setuid, setgid and sticky included, are carried to the new file.
        mode = existing.st_mode & 07777;
        // A file made read-only stays so: a rename would replace it around its mode.
        if (::access(target.c_str(), W_OK) != 0)
            throw Exception(failure + SystemError(errno));
    }

    // In the same folder, so the rename stays within one file system; mkostemp replaces the X's
    // and creates the file 0600.
    std::string temporary = target.string() + ".tmpXXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw Exception(failure + SystemError(errno));
    // Each later step runs only while no error has been seen, except close, which always runs; the
    // first error is the one reported.
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0)
        error = WriteAll(fd, Text());
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // On any failure the temporary file is removed and the old file stays as it was.
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw Exception(failure + SystemError(error));
    }
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw Exception(failure + SystemError(error));
    }
    // The rename itself reaches the disk only with the folder.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace platform
