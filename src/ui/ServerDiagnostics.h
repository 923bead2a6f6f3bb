#pragma once

#include <filesystem>

class TDMI;

// The tray's connection test: the server's availability (shown by TDMI::TestServer in its own
// dialog) and, when the server answered, a login with the stored API user and password, whose
// outcome gets a dialog of its own. The token is dropped at once.
void TestConnection(TDMI& dmi);

// The availability test alone: only TDMI::TestServer's dialog.
void TestAvailability(TDMI& dmi);

// The access point module the main window's commands use; throws platform::Exception when the
// program has none.
TDMI& AccessPoint();
