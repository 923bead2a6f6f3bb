/*
 * Runs and reports the server diagnostics of the access point. RunConnectionTestCalls calls the
 * probe and calls the login only when the server answered as available, turning a login exception
 * into text. ShowConnectionTestOutcome then shows the probe's message followed by the login's
 * outcome. SaveDocumentList fetches the document list for Now() to Now(), keeps a masked copy in
 * allData.json, and reports either an error or the last document id. The TDmiConnectionTest calls
 * reach DMI through AccessPoint, which throws when DMI is not set.
 */
#include "ui/ServerDiagnostics.h"

#include "accesspoint/SecretMask.h"
#include "accesspoint/TDMI.h"
#include "config/WorkFolders.h"
#include "platform/Dialogs.h"
#include "platform/AtomicFile.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "ui/WindowSupport.h"

#include <string>

using platform::DialogKind;
using platform::Dialogs;

TConnectionTestOutcome RunConnectionTestCalls(const std::function<TServerProbe()>& probe,
                                              const std::function<std::string()>& login)
{
    TConnectionTestOutcome outcome;
    outcome.Server = probe();
    if (!outcome.Server.Available)
        return outcome;
    try {
        // An empty token counts as not logged in but leaves no failure text, so no login message
        // is shown afterwards.
        outcome.LoggedIn = !login().empty();
    } catch (const std::exception& e) {
        outcome.LoginFailure = e.what();
    }
    return outcome;
}

void ShowConnectionTestOutcome(const TConnectionTestOutcome& outcome)
{
    Dialogs().ShowMessage(outcome.Server.Available ? DialogKind::Information : DialogKind::Warning,
                          outcome.Server.Title, outcome.Server.Text);
    // A login failure is shown instead of a success. Neither is shown when the login was never
    // tried.
    if (!outcome.LoginFailure.empty())
        Dialogs().ShowMessage(DialogKind::Warning, "Problém s pripojením k serveru.",
                              GetApiServerUrl() + "\r\n" + OutsideWithAdvice(outcome.LoginFailure));
    else if (outcome.LoggedIn)
        Dialogs().ShowMessage(DialogKind::Information, "Prihlásenie k serveru.",
                              GetApiServerUrl() + " prebehlo v poriadku");
}

void SaveDocumentList(TDMI& dmi, const std::filesystem::path& folder)
{
    std::string errorText;
    std::string answer;
    try {
        answer = dmi.GetDocumentList(platform::Now(), platform::Now(), errorText);
    } catch (const std::exception& e) {
        // An exception and the error text the call fills both end in errorText, so the dialog
        // below covers both.
        errorText = e.what(); // the login's failure
    }
    try {
        // The answer is masked before it reaches disk. When the call threw, the answer is empty
        // and an empty file is written.
        platform::WriteFileAtomically(folder / "allData.json", MaskOutsideText(answer));
    } catch (const std::exception&) {
        // A diagnostic copy only: the outcome below is what the user waits for.
    }
    // The last document id is shown only when errorText stayed empty.
    if (!errorText.empty())
        Dialogs().ShowMessage(DialogKind::Warning, "Chyba v navratovych udajoch.", Outside(errorText));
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

TServerProbe TDmiConnectionTest::ProbeServer()
{
    std::string log;
    return AccessPoint().ProbeServer(log);
}

std::string TDmiConnectionTest::RequestToken(const std::string& userId, const std::string& password)
{
    return AccessPoint().RequestToken(userId, password);
}
