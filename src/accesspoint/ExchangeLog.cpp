#include "accesspoint/ExchangeLog.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/SecretMask.h"
#include "config/WorkFolders.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/NumberText.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

void AppendEscaped(std::string& out, char c)
{
    switch (c) {
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    static const char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// The program's own text: its CR LF line breaks stay, any other control character is escaped.
std::string EscapeAllButLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0;;) {
        const std::size_t lineEnd = text.find("\r\n", start);
        out += EscapeLogText(text.substr(start, lineEnd - start));
        if (lineEnd == std::string_view::npos)
            return out;
        out += "\r\n";
        start = lineEnd + 2;
    }
}

[[noreturn]] void FailToOpen(const std::filesystem::path& path, const std::string& reason)
{
    throw platform::Exception("Cannot open file \"" + EscapeLogText(path.string()) + "\". " + reason);
}

} // namespace

std::filesystem::path CommLogPath()
{
    return platform::ExecutableDir() / "comm_Log.txt";
}

std::filesystem::path ErrorLogPath()
{
    const std::filesystem::path folder = GetErrorPath();
    // Before the settings are loaded there is no ERROR folder; never write into the current one.
    if (folder.empty())
        return {};
    return folder / "errorLog.txt"; // read by people and other tools; do not rename
}

std::string EscapeLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (IsControl(c))
            AppendEscaped(out, c);
        else
            out += c;
    }
    return out;
}

std::string ShownText(std::string_view outside)
{
    // Masked before escaping: a secret holding a control character is still found.
    return EscapeLogText(MaskOutsideText(outside));
}

std::string ShownPath(const std::filesystem::path& path)
{
    return ShownText(path.string());
}

std::string AnswerExcerpt(std::string_view answer)
{
    if (answer.size() <= kQuotedAnswerBytes)
        return MaskOutsideText(answer);
    std::size_t cut = kQuotedAnswerBytes;
    // A UTF-8 character is never split: its lead byte is at most three bytes back.
    for (int back = 0; back < 3 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    // In the language of the program's own texts in both logs; the number after a colon reads
    // right for any count, where "bajt", "bajty" and "bajtov" would each fit only some.
    return MaskOutsideTextStart(answer, cut) + "… (vynechaných bajtov: " + platform::FormatInt(static_cast<long long>(answer.size() - cut)) + ")";
}

std::string ShownAnswer(std::string_view answer)
{
    return EscapeLogText(AnswerExcerpt(answer));
}

namespace {

// Appends `text` under a time stamp as it stands: masked and escaped already.
void AppendEntry(const std::filesystem::path& path, std::string_view text)
{
    if (path.empty())
        throw platform::Exception("Cannot open the log file: the work folder is not set.");
    const std::string entry = "\r\n>>> " + platform::FormatLogStamp(platform::Now()) + "\r\n" + std::string(text);
    // A planted link would carry the entry to a file of its choosing; a FIFO would block the batch.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        FailToOpen(path, errno == ELOOP ? "It is a link." : std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        FailToOpen(path, "It is not a regular file.");
    }
    int error = WriteFully(fd, entry);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw platform::Exception("Cannot write file \"" + EscapeLogText(path.string()) + "\". " + std::strerror(error));
}

} // namespace

void AppendLogEntry(const std::filesystem::path& path, const std::string& text)
{
    // Every entry may quote an answer or a failure that quotes one: no secret reaches a log.
    AppendEntry(path, EscapeAllButLineBreaks(MaskOutsideText(text)));
}

void CommLog(const std::string& answer)
{
    // Masked before escaping, as ShownText does: a secret holding a control character is still
    // found. The excerpt is masked and escaped once, here.
    AppendEntry(CommLogPath(), ShownAnswer(answer));
}

void ErrorLog(const std::string& text)
{
    AppendLogEntry(ErrorLogPath(), text);
}
