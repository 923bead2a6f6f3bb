#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// comm_Log.txt beside the executable: the access point's answers.
std::filesystem::path CommLogPath();

// errorLog.txt in the ERROR work folder: failures of the send batch; "" before WorkingPath is set.
std::filesystem::path ErrorLogPath();

// The most of one answer that a log entry or a message quotes: a broken access point may answer
// with tens of MB at every call, and each would land in both logs.
inline constexpr std::size_t kQuotedAnswerBytes = 64 * 1024;

// An answer as logs and messages quote it, masked (MaskOutsideText): whole when it is at most
// kQuotedAnswerBytes long, else its first kQuotedAnswerBytes or fewer (no UTF-8 character split;
// a secret the cut goes through masked up to it) and "… (vynechaných bajtov: N)".
std::string AnswerExcerpt(std::string_view answer);

// The excerpt on one line, as ShownText shows a text from outside.
std::string ShownAnswer(std::string_view answer);

// Appends "\r\n>>> dd.mm.yyyy hh:nn:ss\r\n" and the answer's excerpt (AnswerExcerpt) to
// comm_Log.txt, creating the file. The answer comes from outside: its line breaks and control
// characters are escaped (EscapeLogText).
// Throws platform::Exception when the file cannot be opened or written, is a link or no file.
void CommLog(const std::string& answer);

// The same for errorLog.txt in the ERROR work folder, with a text of the program's own: its CR LF
// line breaks stay, any other control character is escaped. Whatever the text quotes from outside
// must have been put in with ShownText or ShownPath.
void ErrorLog(const std::string& text);

// The same for any log file, the text masked (MaskOutsideText). Never follows a link at `path`
// and writes only into a regular file.
void AppendLogEntry(const std::filesystem::path& path, const std::string& text);

// The text on one line: CR, LF and TAB written as "\r", "\n" and "\t", every other control
// character (C0 and DEL) as "\xNN". Everything else, non-ASCII letters included, stays.
std::string EscapeLogText(std::string_view text);

// A text from outside (a name from the work folders, an access point's answer or reason phrase, a
// failure that may quote them) as a message of the program shows it: masked (MaskOutsideText) and
// on one line (EscapeLogText), so that it cannot add a line to the error log.
std::string ShownText(std::string_view outside);
std::string ShownPath(const std::filesystem::path& path);
