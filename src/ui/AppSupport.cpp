#include "ui/AppSupport.h"

#include "platform/StopRequest.h"
#include "ui/TrayIcons.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QTranslator>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

// The resources live in a static library: nothing would pull them in without this.
static void InitResources()
{
    Q_INIT_RESOURCE(viverada);
}

namespace {

int signalPipe[2] = {-1, -1};
bool terminationRequested = false;

void OnSignal(int)
{
    // Only async-signal-safe work here: the event loop does the rest. A request to the access
    // point that is running now ends at once, and nothing may keep the program past the deadline.
    platform::RequestStop();
    platform::ArmStopDeadline(platform::StopDeadlineSeconds);
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// The menu bar asks for its overflow icon as it is built, even when it never overflows.
class TProgramStyle final : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
            return ExtensionIcon(icon == SP_ToolBarVerticalExtensionButton);
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

} // namespace

QStyle* CreateProgramStyle()
{
    return new TProgramStyle();
}

void UseProgramStyle(QApplication& app)
{
    app.setStyle(CreateProgramStyle());
}

void UseSimpleTextShaping(QApplication& app)
{
    QFont font = app.font();
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    app.setFont(font);
}

bool LoadQtTranslation(QApplication& app)
{
    // The program speaks Slovak whatever the desktop's language; so do Qt's own texts.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Slovak, QLocale::Slovakia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

bool ApplyVisualStyle(QApplication& app, const std::string& name)
{
    InitResources();
    QFile file(QStringLiteral(":/styles/") + QString::fromStdString(name) + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    app.setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

void QuitOnTerminationSignals()
{
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        [[maybe_unused]] ssize_t got = ::read(signalPipe[1], &byte, 1);
        terminationRequested = true;
        // exit, not quit: quit would first ask every window to close.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool TerminationRequested()
{
    return terminationRequested;
}
