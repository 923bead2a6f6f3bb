#pragma once

#include <filesystem>
#include <string>

// comm_Log.txt beside the executable: the access point's answers.
std::filesystem::path CommLogPath();

// errorLog.txt in the ERROR work folder: failures of the send batch; "" before WorkingPath is set.
std::filesystem::path ErrorLogPath();

// Appends "\r\n>>> dd.mm.yyyy hh:nn:ss\r\n" and the text to comm_Log.txt, creating the file.
// Throws platform::Exception when the file cannot be opened or written.
void CommLog(const std::string& text);

// The same for errorLog.txt in the ERROR work folder.
void ErrorLog(const std::string& text);

// The same for any log file.
void AppendLogEntry(const std::filesystem::path& path, const std::string& text);
