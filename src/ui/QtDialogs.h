#pragma once

#include "platform/Dialogs.h"

#include <QMessageBox>

#include <memory>
#include <string>

class QFileDialog;
class QWidget;

// The program's dialogs as Qt message boxes: the given title as caption (the application's
// title when empty), the text always as plain text, never rich text from data. While a batch runs
// off the window thread nothing waits for the user: a message is shown in a box beside the
// window and the call returns at once; a question is not asked, a box says why, and the answer
// is No or Cancel.
class TQtDialogs final : public platform::IDialogs {
public:
    void ShowMessage(platform::DialogKind kind, const std::string& title, const std::string& text) override;
    void ShowPlain(const std::string& text) override;
    bool AskYesNo(platform::DialogKind kind, const std::string& title, const std::string& text) override;
    bool AskOkCancel(platform::DialogKind kind, const std::string& title, const std::string& text) override;
    // Modal, but no event loop of its own: the answer is acted on as it is clicked, never held
    // under an exchange that started beneath the open question (its wait would return first).
    void AskYesNoThen(platform::DialogKind kind, const std::string& title, const std::string& text,
                      std::function<void(bool)> answered) override;
};

// The box TQtDialogs runs: Slovak texts on its standard buttons (also where Qt's translation is
// missing), always on top, and wide enough that the title bar shows the whole title.
std::unique_ptr<QMessageBox> BuildMessageBox(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton);

// A chooser of one existing folder, starting in `folder`; Qt's own dialog, so that its texts
// come from Qt's Slovak translation whatever the desktop's language.
std::unique_ptr<QFileDialog> BuildFolderChooser(QWidget* parent, const QString& title, const QString& folder);
