#include "platform/Dialogs.h"

namespace platform {
namespace {

// Without a window system nobody can answer: show nothing, decline every question.
class SilentDialogs : public IDialogs {
public:
    void ShowMessage(DialogKind, const std::string&, const std::string&) override {}
    void ShowPlain(const std::string&) override {}
    bool AskYesNo(DialogKind, const std::string&, const std::string&) override { return false; }
    bool AskOkCancel(DialogKind, const std::string&, const std::string&) override { return false; }
};

SilentDialogs silentDialogs;
IDialogs* installedDialogs = nullptr;

} // namespace

IDialogs& Dialogs()
{
    return installedDialogs ? *installedDialogs : silentDialogs;
}

void SetDialogs(IDialogs* dialogs)
{
    installedDialogs = dialogs;
}

} // namespace platform
