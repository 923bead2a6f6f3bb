#include "ui/ServerDiagnostics.h"

#include "accesspoint/TDMI.h"
#include "config/WorkFolders.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"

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

TDMI& AccessPoint()
{
    if (!DMI)
        throw platform::Exception("Komunikácia s poštárom nie je k dispozícii.");
    return *DMI;
}
