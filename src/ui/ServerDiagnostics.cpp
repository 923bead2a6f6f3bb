#include "ui/ServerDiagnostics.h"

#include "accesspoint/SecretMask.h"
#include "accesspoint/TDMI.h"
#include "config/WorkFolders.h"
#include "platform/Dialogs.h"
#include "platform/AtomicFile.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"

#include <string>

using platform::DialogKind;
using platform::Dialogs;

void TestConnection(TDMI& dmi)
{
    std::string log;
    if (!dmi.TestServer(log))
        return;
    std::string token;
    try {
        token = dmi.GetToken();
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(DialogKind::Warning, "Problém s pripojením k serveru.",
                              GetApiServerUrl() + "\r\n" + e.what());
    }
    if (!token.empty())
        Dialogs().ShowMessage(DialogKind::Information, "Prihlásenie k serveru.",
                              GetApiServerUrl() + " prebehlo v poriadku");
}

void TestAvailability(TDMI& dmi)
{
    std::string log;
    dmi.TestServer(log);
}

void SaveDocumentList(TDMI& dmi, const std::filesystem::path& folder)
{
    std::string errorText;
    std::string answer;
    try {
        answer = dmi.GetDocumentList(platform::Now(), platform::Now(), errorText);
    } catch (const std::exception& e) {
        errorText = e.what(); // the login's failure
    }
    try {
        platform::WriteFileAtomically(folder / "allData.json", MaskOutsideText(answer));
    } catch (const std::exception&) {
        // A diagnostic copy only: the outcome below is what the user waits for.
    }
    if (!errorText.empty())
        Dialogs().ShowMessage(DialogKind::Warning, "Chyba v navratovych udajoch.", errorText);
    else
        Dialogs().ShowMessage(DialogKind::Confirmation, "Data prijate",
                              "Posledne ID: " + platform::FormatInt(dmi.GetLastDocumentId()));
}

TDMI& AccessPoint()
{
    if (!DMI)
        throw platform::Exception("Komunikácia s poštárom nie je k dispozícii.");
    return *DMI;
}
