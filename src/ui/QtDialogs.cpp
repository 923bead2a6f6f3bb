#include "ui/QtDialogs.h"

#include "platform/StopRequest.h"
#include "ui/ExchangeRoutine.h"
#include "ui/WindowSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>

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

// Room the title bar needs beside the title: the window's icon and its buttons.
constexpr int TitleBarRoom = 160;

// A box beside the window that returns at once and goes away when its user closes it.
void ShowBesideExchange(QMessageBox::Icon icon, const std::string& title, const std::string& text)
{
    QMessageBox* box = BuildMessageBox(icon, title, text, QMessageBox::Ok, QMessageBox::Ok).release();
    box->setObjectName(QStringLiteral("boxBesideExchange"));
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    box->show();
}

// Why a question was not asked: one box however many were refused, which goes away with the
// exchange that refused them.
QPointer<QMessageBox> refusal;

void ShowRefusal(const std::string& title)
{
    if (!refusal) {
        refusal = BuildMessageBox(QMessageBox::Information, title, RefusedWhileExchangingText, QMessageBox::Ok,
                                  QMessageBox::Ok)
                      .release();
        refusal->setObjectName(QStringLiteral("refusalBesideExchange"));
        refusal->setWindowModality(Qt::NonModal);
        QObject::connect(refusal, &QDialog::finished, refusal, [box = refusal.data()] {
            if (refusal == box)
                refusal = nullptr;
            box->deleteLater();
        });
        CloseWhenOffWindowThreadEnds(refusal);
    }
    refusal->setWindowTitle(title.empty() ? QApplication::applicationName() : QString::fromStdString(title));
    refusal->show();
    refusal->raise();
}

int Run(QMessageBox::Icon icon, const std::string& title, const std::string& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // Ending on a stop signal: nobody is there to answer, and the answer is No or Cancel.
    if (platform::StopRequested())
        return QMessageBox::NoButton;
    // A modal box's event loop would run on top of the exchange's and hold it open until closed:
    // a message is shown beside the window, a question is not asked and answered No or Cancel.
    if (IsRunningOffWindowThread()) {
        if (buttons == QMessageBox::Ok)
            ShowBesideExchange(icon, title, text);
        else
            ShowRefusal(title);
        return QMessageBox::NoButton;
    }
    return BuildMessageBox(icon, title, text, buttons, defaultButton)->exec();
}

} // namespace

std::unique_ptr<QMessageBox> BuildMessageBox(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    const QString caption = title.empty() ? QApplication::applicationName() : QString::fromStdString(title);
    auto box = std::make_unique<QMessageBox>(icon, caption, PlainText(text), buttons);
    box->setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } slovak[] = {{QMessageBox::Ok, "OK"}, {QMessageBox::Cancel, "Zrušiť"}, {QMessageBox::Yes, "Áno"},
                  {QMessageBox::No, "Nie"}};
    for (const auto& row : slovak)
        if (QAbstractButton* button = box->button(row.button))
            button->setText(QString::fromUtf8(row.text));
    // A box sizes itself by its text: a short text would cut the title.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int width = QFontMetrics(box->font()).horizontalAdvance(caption) + TitleBarRoom;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    return box;
}

std::unique_ptr<QFileDialog> BuildFolderChooser(QWidget* parent, const QString& title, const QString& folder)
{
    auto chooser = std::make_unique<QFileDialog>(parent, title, folder);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Qt's Slovak translation leaves this standard button in English.
    chooser->setLabelText(QFileDialog::Reject, QStringLiteral("Zrušiť"));
    // The detail columns would show type names ("Folder") and month names in the system's
    // language, which need not be Slovak; the folder names are all a choice needs.
    chooser->setViewMode(QFileDialog::List);
    return chooser;
}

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

void TQtDialogs::AskYesNoThen(platform::DialogKind kind, const std::string& title, const std::string& text,
                              std::function<void(bool)> answered)
{
    if (platform::StopRequested()) {
        answered(false);
        return;
    }
    if (IsRunningOffWindowThread()) {
        ShowRefusal(title);
        answered(false);
        return;
    }
    QMessageBox* box = BuildMessageBox(IconOf(kind), title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                           .release();
    box->setObjectName(QStringLiteral("questionAnsweredAsClicked"));
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, box,
                     [answered = std::move(answered)](int answer) { answered(answer == QMessageBox::Yes); });
    box->show();
}

bool TQtDialogs::AskOkCancel(platform::DialogKind kind, const std::string& title, const std::string& text)
{
    return Run(IconOf(kind), title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}
