#include "ui/QtDialogs.h"

#include "platform/StopRequest.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QMessageBox::Icon IconOf(platform::DialogKind kind)
{
    switch (kind) {
    case platform::DialogKind::Information:
        return QMessageBox::Information;
    case platform::DialogKind::Warning:
        return QMessageBox::Warning;
    case platform::DialogKind::Error:
        return QMessageBox::Critical;
    case platform::DialogKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Windows line breaks in the texts would show as doubled lines.
QString PlainText(const std::string& text)
{
    QString result = QString::fromStdString(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

int Run(QMessageBox::Icon icon, const std::string& title, const std::string& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // Ending on a stop signal: nobody is there to answer, and the answer is No or Cancel.
    if (platform::StopRequested())
        return QMessageBox::NoButton;
    QMessageBox box(icon, title.empty() ? QApplication::applicationName() : QString::fromStdString(title),
                    PlainText(text), buttons);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec();
}

} // namespace

void TQtDialogs::ShowMessage(platform::DialogKind kind, const std::string& title, const std::string& text)
{
    Run(IconOf(kind), title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void TQtDialogs::ShowPlain(const std::string& text)
{
    Run(QMessageBox::NoIcon, "", text, QMessageBox::Ok, QMessageBox::Ok);
}

bool TQtDialogs::AskYesNo(platform::DialogKind kind, const std::string& title, const std::string& text)
{
    return Run(IconOf(kind), title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool TQtDialogs::AskOkCancel(platform::DialogKind kind, const std::string& title, const std::string& text)
{
    return Run(IconOf(kind), title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}
