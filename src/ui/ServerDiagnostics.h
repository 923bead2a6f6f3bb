#pragma once

#include "accesspoint/TDMI.h"
#include "ui/FormConfig.h"

#include <filesystem>
#include <functional>
#include <string>

// What a connection test found, for the dialogs shown after it.
struct TConnectionTestOutcome {
    TServerProbe Server;      // the availability request's dialog
    bool LoggedIn = false;    // the login gave a token (dropped at once)
    std::string LoginFailure; // the login's failure; "" when it was not tried or went well
};

// The connection test's calls: the availability request, and only when the server answered, the
// login. Shows nothing and touches no widget: it runs off the window thread.
TConnectionTestOutcome RunConnectionTestCalls(const std::function<TServerProbe()>& probe,
                                              const std::function<std::string()>& login);

// The test's dialogs, one after the other: the availability's, then the login's outcome, a
// failure with what to do about it.
void ShowConnectionTestOutcome(const TConnectionTestOutcome& outcome);

// The configuration window's connection test, on the program's access point module.
class TDmiConnectionTest final : public IConnectionTest {
public:
    TServerProbe ProbeServer() override;
    std::string RequestToken(const std::string& userId, const std::string& password) override;
};

// The access point's list of the company's documents (TDMI::GetDocumentList, which shows the
// count) saved as allData.json in `folder`, replacing the file; a file that cannot be written is
// skipped. Then a warning with the error text, or the last document's id. A failed login is
// shown as the list's error, over an empty file.
void SaveDocumentList(TDMI& dmi, const std::filesystem::path& folder);

// The access point module the main window's commands use; throws platform::Exception when the
// program has none.
TDMI& AccessPoint();
