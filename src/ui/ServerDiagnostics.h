#pragma once

#include <filesystem>

class TDMI;

// The tray's connection test: the server's availability (shown by TDMI::TestServer in its own
// dialog) and, when the server answered, a login with the stored API user and password, whose
// outcome gets a dialog of its own. The token is dropped at once.
void TestConnection(TDMI& dmi);

// The availability test alone: only TDMI::TestServer's dialog.
void TestAvailability(TDMI& dmi);

// The access point's list of the company's documents (TDMI::GetDocumentList, which shows the
// count) saved as allData.json in `folder`, replacing the file; a file that cannot be written is
// skipped. Then a warning with the error text, or the last document's id. A failed login is
// shown as the list's error, over an empty file.
void SaveDocumentList(TDMI& dmi, const std::filesystem::path& folder);

// The access point module the main window's commands use; throws platform::Exception when the
// program has none.
TDMI& AccessPoint();
