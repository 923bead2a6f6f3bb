#pragma once

#include <functional>
#include <string>

namespace platform {

// What kind of message a dialog carries; the UI picks the icon from it.
enum class DialogKind { Information, Warning, Error, Confirmation };

// The modal dialogs the core may show. The UI installs its own implementation at start-up;
// tests install a fake that records and answers. A call blocks until the user answers, unless
// the implementation cannot wait for one (the answer is then No or Cancel).
class IDialogs {
public:
    virtual ~IDialogs() = default;

    // A message with a title (the main instruction), a text and one OK button.
    virtual void ShowMessage(DialogKind kind, const std::string& title, const std::string& text) = 0;

    // A plain message box without title, with one OK button.
    virtual void ShowPlain(const std::string& text) = 0;

    // A question with Yes and No buttons; true for Yes.
    virtual bool AskYesNo(DialogKind kind, const std::string& title, const std::string& text) = 0;

    // A question with Yes and No buttons whose answer goes to `answered` (true for Yes). Where the
    // dialogs can, the call returns at once and `answered` runs as the user clicks, whatever the
    // program waits for meanwhile; by default it asks as AskYesNo does and answers before it returns.
    virtual void AskYesNoThen(DialogKind kind, const std::string& title, const std::string& text,
                              std::function<void(bool)> answered)
    {
        answered(AskYesNo(kind, title, text));
    }

    // A question with OK and Cancel buttons; true for OK.
    virtual bool AskOkCancel(DialogKind kind, const std::string& title, const std::string& text) = 0;

    // Shorthands for the two kinds the core shows most.
    void ShowInfo(const std::string& title, const std::string& text)
    {
        ShowMessage(DialogKind::Information, title, text);
    }
    void ShowWarning(const std::string& title, const std::string& text)
    {
        ShowMessage(DialogKind::Warning, title, text);
    }
};

// The dialogs in effect: the installed ones, else a silent default that shows nothing and
// answers No and Cancel.
IDialogs& Dialogs();

// Installs the dialogs the program shows (not owned; must outlive their use). nullptr restores
// the silent default.
void SetDialogs(IDialogs* dialogs);

} // namespace platform
