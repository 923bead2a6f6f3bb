#include "accesspoint/TDMI.h"
#include "config/ConfigStartup.h"
#include "platform/Dialogs.h"
#include "platform/ExecutablePath.h"
#include "platform/InstanceLock.h"
#include "ui/AppSupport.h"
#include "ui/DmiExchange.h"
#include "ui/ExchangeRoutine.h"
#include "ui/FormConfig.h"
#include "ui/FormInfo.h"
#include "ui/FormMain.h"
#include "ui/WindowSupport.h"
#include "ui/Prehlad.h"
#include "ui/QtDialogs.h"
#include "ui/ServerDiagnostics.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include <unistd.h>

using platform::DialogKind;
using platform::Dialogs;

namespace {

void ShowStartupFailure(const std::string& message)
{
    Dialogs().ShowMessage(DialogKind::Error, "", message);
}

// Start-up in its fixed order: the main window exists (hidden) before the configuration
// window's creation handler loads the settings and starts its timers.
void Run(QApplication& app)
{
    UseProgramStyle(app);
    UseSimpleTextShaping(app);
    LoadQtTranslation(app);
    if (!ApplyVisualStyle(app, "Iceberg Classico"))
        ShowStartupFailure("Vizuálny štýl \"Iceberg Classico\" sa nepodarilo použiť.");
    QApplication::setApplicationName(QStringLiteral("Viverada"));

    const std::filesystem::path executableFolder = platform::ExecutableDir();
    // One running copy per installation: the copies would share peppol.ini and the work folders.
    platform::InstanceLock instanceLock(InstanceLockPath(executableFolder));
    if (instanceLock.State() == platform::InstanceLock::TState::HeldElsewhere) {
        Dialogs().ShowMessage(DialogKind::Warning, "Viverada", "Program Viverada už je spustený.");
        return;
    }
    if (instanceLock.State() == platform::InstanceLock::TState::Failed)
        ShowStartupFailure(Outside(instanceLock.Error()));

    FormMain = new TFormMain();
    FormConfig = new TFormConfig(executableFolder, &instanceLock);
    DMI = new TDMI();
    // DM_XML is a stateless module object that exists from program start.
    Prehlad = new TPrehlad();
    FormInfo = new TFormInfo();

    TDmiConnectionTest connectionTest;
    FormConfig->SetConnectionTest(&connectionTest);
    TDmiExchange exchange;
    FormMain->SetExchange(&exchange);

    if (!FormMain->HasTray())
        FormMain->ShowAsTrayStandIn();
    FormMain->ShowAwaitingDecision();
    // A stop asked for during start-up (a dialog was open) is honoured here.
    if (!TerminationRequested())
        QApplication::exec();
    FormMain->SetExchange(nullptr);
}

// A look at a share that hangs may hold its thread for minutes, and it uses the access point
// module's holds: the program ends at once rather than wait for it or pull the module from under
// it. The system keeps such a thread until the share answers, so the icon and the windows go first;
// the instance lock went with Run.
void EndWhileALookHangs()
{
    if (!FormMain || !FormMain->LookingAtFolders())
        return;
    HideForTheEnd();
    std::fflush(nullptr);
    _exit(0);
}

void DestroyWindows()
{
    delete FormInfo;
    delete Prehlad;
    delete DMI;
    DMI = nullptr;
    delete FormConfig;
    delete FormMain;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QuitOnTerminationSignals();
    TQtDialogs dialogs;
    platform::SetDialogs(&dialogs);
    try {
        Run(app);
    } catch (const std::exception& e) {
        ShowStartupFailure(Outside(e.what()));
    } catch (...) {
        ShowStartupFailure("");
    }
    EndWhileALookHangs();
    DestroyWindows();
    platform::SetDialogs(nullptr);
    return 0;
}
