#pragma once

#include "model/Party.h"

#include <array>

// Two complete sender profiles of our own companies, compiled in and never changed. Their
// access point passwords are not in the code: they come from the installation defaults
// (InstallDefaults().SenderApiPasswords), so ApiPassword is empty here.
extern const std::array<TParty, 2> BuiltInSenders;

// Our own sender profile: loaded with the settings, and the supplier of every new document.
extern TParty CurrentSender;
