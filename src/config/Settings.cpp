#include "config/Settings.h"

TParty CurrentSender;
std::filesystem::path IniFilePath;
std::filesystem::path WorkingPath;
std::string ConfigPassword;
std::int32_t ScanTimeout = 0;
std::int32_t ScanServerTimeout = 0;
bool TestMode = false;
bool CreditNoteEnabled = false;
std::int32_t TestUser = 0;
std::int32_t XmlFormat = 0;
std::string ApiServerUrl;
const std::string ProgramVersion = "1.0.0.0";
