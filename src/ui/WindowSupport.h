#pragma once

#include "accesspoint/FailureAdvice.h"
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

// The core's text as a Qt plain text for the user to read: its Windows line breaks would show as
// doubled lines. Nothing is masked here: the program's own words stand as written, and whatever
// came from outside was masked where it was put in (Outside, ShownText).
inline QString PlainText(const std::string& text)
{
    QString result = Qs(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

// A text from outside as a window puts it among its own words: a name or content from a document,
// an answer, a message of the system or of a lower layer that may quote them (an exception's).
// Masked (MaskOutsideText) before the window's own words are put around it.
inline std::string Outside(const std::string& text)
{
    return MaskOutsideText(text);
}

// A failure's message, from outside (Outside), followed after an empty line by what to do about it.
inline std::string OutsideWithAdvice(const std::string& message)
{
    return WithAdvice(Outside(message));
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
        platform::Dialogs().ShowMessage(platform::DialogKind::Error, "", Outside(e.what()));
    } catch (...) {
        platform::Dialogs().ShowMessage(platform::DialogKind::Error, "", "Neočakávaná chyba.");
    }
}
