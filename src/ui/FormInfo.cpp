/*
 * Builds an information window that docks at the right edge of the primary screen. Its controls
 * are built only on the first showing. Each show the program causes refills a read-only memo with
 * the operating system line and the current settings. Four buttons start system tools through a
 * launcher that can be swapped. IsShown is set when the form is shown and cleared when it closes,
 * and dockedWith holds the frame margins of the last docking, which event() checks before docking
 * again.
 */
#include "ui/FormInfo.h"

#include "accesspoint/SecretMask.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Dialogs.h"
#include "platform/NumberText.h"
#include "ui/FrameOnScreen.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QSysInfo>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

// Starts null. FormMain's showInfoClick checks it for null before calling Present.
TFormInfo* FormInfo = nullptr;

namespace {

using platform::DialogKind;
using platform::Dialogs;

QString Qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// A folder as the window shows it: with a trailing separator, like the work-folder getters'.
QString FolderText(const std::filesystem::path& folder)
{
    QString text = Qs(folder.string());
    // An empty path stays empty instead of becoming a lone separator; "/a/b" becomes "/a/b/",
    // while "/a/b/" is unchanged.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return text;
}

} // namespace

TFormInfo::TFormInfo(QWidget* parent) : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
                                         launcher(SystemToolLauncher())
{
    setObjectName(QStringLiteral("FormInfo"));
    setWindowTitle(QStringLiteral("FormInfo"));
    FormCreate();
}

void TFormInfo::FormCreate()
{
    Dock();
}

void TFormInfo::Dock()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The desktop's panels are left free: the right edge of the available area. The frame, title
    // bar included, is what must fit, or the window could not be closed with the mouse.
    const QRect area = screen->availableGeometry();
    // Example: with an available area from 0 to 1919 across, left is 1919 - 420 + 1 = 1500, so the
    // frame spans 1500..1919. The margins FitFrameTo returns are kept for event() to compare.
    dockedWith = FitFrameTo(*this, QRect(area.right() - 420 + 1, area.top(), 420, area.height()));
}

bool TFormInfo::event(QEvent* event)
{
    // The base handler runs first, so the move or resize has taken effect before the margins are
    // compared.
    const bool handled = QWidget::event(event);
    // The window manager frames the window after it is shown: dock again with the real frame.
    const QEvent::Type type = event->type();
    // Docking again only when the margins differ from those last docked with stops the window's
    // own Move and Resize from looping. The initial {-1,-1,-1,-1} guarantees that the first real
    // frame differs.
    if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && isVisible() &&
        FrameMarginsOf(*this) != dockedWith)
        Dock();
    return handled;
}

void TFormInfo::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormInfo::setVisible(bool visible)
{
    // memoInfo stays null until BuildForm runs, so it doubles as the built flag. The build happens
    // before the base class shows the window, so FormShow always finds the memo.
    if (visible && !memoInfo)
        BuildForm();
    QWidget::setVisible(visible);
}

void TFormInfo::BuildForm()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    memoInfo = new QPlainTextEdit(this);
    memoInfo->setObjectName(QStringLiteral("memoInfo"));
    memoInfo->setReadOnly(true);
    memoInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    memoInfo->setFont(mono);
    QPalette palette = memoInfo->palette();
    // The memo's background takes the button colour, which sets it apart from editable text.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    memoInfo->setPalette(palette);
    layout->addWidget(memoInfo);

    PanelBottom = new QWidget(this);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    PanelBottom->setFixedHeight(56);
    // The buttons have fixed geometry inside PanelBottom with no layout: each is 90 wide, at left
    // 10, 112, 215 and 311.
    auto button = [this](const char* name, const QString& caption, int left, void (TFormInfo::*slot)()) {
        auto* created = new QPushButton(caption, PanelBottom);
        created->setObjectName(QString::fromLatin1(name));
        created->setGeometry(left, 6, 90, 35);
        connect(created, &QPushButton::clicked, this, slot);
        return created;
    };
    BitBtnStartup = button("BitBtnStartup", QStringLiteral("Startup"), 10, &TFormInfo::BitBtnStartupClick);
    BitBtnNetwork = button("BitBtnNetwork", QStringLiteral("Network"), 112, &TFormInfo::BitBtnNetworkClick);
    BitBtnAdmin = button("BitBtnAdmin", QStringLiteral("MS Info"), 215, &TFormInfo::BitBtnAdminClick);
    BitBtnSystem = button("BitBtnSystem", QStringLiteral("System"), 311, &TFormInfo::BitBtnSystemClick);
    layout->addWidget(PanelBottom);
}

void TFormInfo::SetToolLauncher(TToolLauncher toolLauncher)
{
    launcher = std::move(toolLauncher);
}

void TFormInfo::Present()
{
    // Showing a second time would not restore a minimized window, so a window already open is
    // un-minimized and brought forward instead.
    if (IsShown && isVisible()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
        return;
    }
    show();
}

void TFormInfo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shows from the window system, such as restoring from minimized, neither refill the memo nor
    // reset IsShown; only shows the program causes do.
    if (event->spontaneous())
        return;
    try {
        FormShow();
    } catch (const std::exception& e) {
        // The exception's text passes through MaskOutsideText before it reaches the error dialog.
        Dialogs().ShowMessage(DialogKind::Error, "", MaskOutsideText(e.what()));
    }
}

void TFormInfo::closeEvent(QCloseEvent* event)
{
    IsShown = false;
    QWidget::closeEvent(event);
}

void TFormInfo::FormShow()
{
    IsShown = true;
    setWindowTitle(QStringLiteral("Nastavenie programu ") +
                   QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    raise();
    // The lines are rebuilt on every show, so changes made in the configuration since the last
    // show appear.
    memoInfo->setPlainText(InfoLines(OsDescription()).join(QLatin1Char('\n')));
}

QString TFormInfo::OsDescription()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ') +
           QSysInfo::kernelVersion() + QStringLiteral(", ") + QSysInfo::currentCpuArchitecture() + QLatin1Char(')');
}

QStringList TFormInfo::InfoLines(const QString& osDescription)
{
    // The application folder shown is the folder that holds the ini file.
    const QString applicationFolder = Qs(IniFilePath.parent_path().string());
    const QString texts[] = {
        osDescription,
        TestMode ? QStringLiteral("[ Program - testovací ]") : QStringLiteral("[ Program - produkčný ]"),
        QCoreApplication::applicationName() + QStringLiteral("   ver: ") + Qs(ProgramVersion),
        QStringLiteral("\nPeppol ID: ") + Qs(CurrentSender.EndpointId),
        QStringLiteral("Schema ID: ") + Qs(CurrentSender.EndpointSchemeId),
        QStringLiteral("Scan server timeout = ") + Qs(platform::FormatInt(ScanServerTimeout)) + QStringLiteral(" min"),
        QStringLiteral("Scan timeout = ") + Qs(platform::FormatInt(ScanTimeout)) + QStringLiteral(" Sec"),
        QString(),
        QStringLiteral("[ Umiestnenie súborov ]\n"),
        QStringLiteral("Adresár aplikácie:\n") + applicationFolder,
        QStringLiteral("Vstupný adresár:\n") + FolderText(GetInboxPath()),
        QStringLiteral("Výstupný adresár:\n") + FolderText(GetImportPath()),
    };
    // A line break inside a text starts a line of its own in the memo.
    QStringList lines;
    // A text with a line break yields several memo lines: "\nPeppol ID: X" gives an empty line and
    // then the ID line, the heading ending in "\n" gives the heading and then an empty line, and
    // QString() gives one empty line.
    for (const QString& text : texts)
        lines << text.split(QLatin1Char('\n'));
    return lines;
}

bool TFormInfo::StartFirstInstalled(const std::vector<TToolCommand>& candidates, bool& installed)
{
    // installed tells "none found" apart from "found but failed to start", and the click handlers
    // report these two cases differently.
    const std::optional<TToolCommand> command = FirstInstalled(candidates, launcher);
    installed = command.has_value();
    // Short-circuiting means StartDetached runs only when a candidate was found, the only case in
    // which *command is valid.
    return installed && launcher.StartDetached(*command);
}

void TFormInfo::BitBtnStartupClick()
{
    // If the common autostart folder is not a directory, the user's own autostart folder under the
    // generic config location is opened instead, with xdg-open or, failing that, gio open.
    QString folder = CommonAutostartFolder();
    if (!QFileInfo(folder).isDir())
        folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                     .filePath(QStringLiteral("autostart"));
    // A failure to open the folder is not reported, as for the settings programs' start.
    bool installed = false;
    StartFirstInstalled({{QStringLiteral("xdg-open"), {folder}},
                         {QStringLiteral("gio"), {QStringLiteral("open"), folder}}},
                        installed);
}

void TFormInfo::BitBtnNetworkClick()
{
    bool installed = false;
    StartFirstInstalled(NetworkSettingsCandidates(), installed);
    // The warning lists the candidate names that were searched for, so the user knows what to
    // install.
    if (!installed)
        Dialogs().ShowMessage(DialogKind::Warning, "Viverada",
                              "Program na nastavenie sieťových pripojení nie je nainštalovaný.\r\nHľadané programy: " +
                                  CandidateNames(NetworkSettingsCandidates()).toStdString());
}

void TFormInfo::BitBtnAdminClick()
{
    bool installed = false;
    if (StartFirstInstalled(SystemInformationCandidates(), installed))
        return;
    // A candidate that is installed but did not start is reported as a missing permission.
    if (!installed)
        Dialogs().ShowMessage(DialogKind::Error, "Viverada", "Program msinfo32.exe nie je nainštalovaný");
    else
        Dialogs().ShowMessage(DialogKind::Error, "Viverada", "Nemáte oprávnenie na použitie daného programu");
}

void TFormInfo::BitBtnSystemClick()
{
    bool installed = false;
    // As with the network button, the outcome of a start is not reported; only a missing program
    // is.
    StartFirstInstalled(SystemSettingsCandidates(), installed);
    if (!installed)
        Dialogs().ShowMessage(DialogKind::Warning, "Viverada",
                              "Program na nastavenie systému nie je nainštalovaný.\r\nHľadané programy: " +
                                  CandidateNames(SystemSettingsCandidates()).toStdString());
}
