#pragma once

#include "platform/Dialogs.h"

// The program's dialogs as Qt message boxes: the given title as caption (the application's
// title when empty), the text always as plain text, never rich text from data.
class TQtDialogs final : public platform::IDialogs {
public:
    void ShowMessage(platform::DialogKind kind, const std::string& title, const std::string& text) override;
    void ShowPlain(const std::string& text) override;
    bool AskYesNo(platform::DialogKind kind, const std::string& title, const std::string& text) override;
    bool AskOkCancel(platform::DialogKind kind, const std::string& title, const std::string& text) override;
};
