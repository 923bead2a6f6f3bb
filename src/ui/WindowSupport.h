#pragma once

#include "accesspoint/SecretMask.h"
#include "platform/Dialogs.h"

#include <QString>

#include <exception>
#include <string>

// The core's UTF-8 text as a Qt text.
inline QString Qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The core's text as a Qt plain text for the user to read: every message box, balloon and notice
// shows its text through here, so no secret quoted from outside is shown (MaskOutsideText). Its
// Windows line breaks would show as doubled lines.
inline QString PlainText(const std::string& text)
{
    QString result = Qs(MaskOutsideText(text));
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

// A Qt text as the core's UTF-8 text.
inline std::string Std(const QString& text)
{
    return text.toStdString();
}

// Runs a window handler and shows what it throws in an error box: Qt has no application-wide
// exception dialog, and an exception must never leave an event handler.
template <class F>
void Guarded(F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        platform::Dialogs().ShowMessage(platform::DialogKind::Error, "", e.what());
    } catch (...) {
        platform::Dialogs().ShowMessage(platform::DialogKind::Error, "", "Neočakávaná chyba.");
    }
}
