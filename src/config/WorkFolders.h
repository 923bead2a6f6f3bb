#pragma once

#include <array>
#include <filesystem>
#include <string>

// Paths of the work folders and control files, computed from WorkingPath at every call. While
// WorkingPath is empty (settings not loaded yet) each path getter returns an empty path.
std::string GetApiServerUrl();              // ApiServerUrl
std::filesystem::path GetImportPath();      // WorkingPath / "IMPORT"
std::filesystem::path GetInboxPath();       // WorkingPath / "INBOX"
std::filesystem::path GetSentPath();        // WorkingPath / "SENT"
std::filesystem::path GetErrorPath();       // WorkingPath / "ERROR"
std::filesystem::path GetReceivePath();     // WorkingPath / "RECEIVE"
std::filesystem::path GetLockFilePath();    // WorkingPath / "IMPORT" / "processing.lck"
std::filesystem::path GetTriggerFilePath(); // WorkingPath / "INBOX" / "download.now"
std::string GetPeppolId();                  // CurrentSender.EndpointId

// The work folders below WorkingPath, in the order start-up creates them: RECEIVE, RECEIVE/PDF,
// ERROR, INBOX, SENT, IMPORT.
const std::array<std::filesystem::path, 6>& WorkFolderNames();
