#pragma once

#include "ui/PlacementOnScreens.h"
#include "ui/SystemTools.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QCloseEvent;
class QKeyEvent;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

// The information window: the program's mode, version, Peppol ID, timer periods and work
// folders as read-only text, and four buttons that open system tools. Docked to the right edge
// of the screen, hidden until the tray menu shows it.
class TFormInfo : public QWidget {
    Q_OBJECT

public:
    // Builds the window and docks it: its frame 420 pixels wide and as high as the screen's
    // available area, at that area's right edge; docked again once the frame is known.
    explicit TFormInfo(QWidget* parent = nullptr);

    // Shows the window, or brings it forward restored when it is already shown.
    void Present();

    // The memo's lines for the settings as they stand, after the operating system's line.
    static QStringList InfoLines(const QString& osDescription);

    // The operating system's name, version and kernel.
    static QString OsDescription();

    // How the system tools are found and started (tests record instead of starting).
    void SetToolLauncher(TToolLauncher launcher);

    // True from showing to closing.
    bool IsShown = false;

    // Builds the controls on the first showing: most runs never open this window.
    void setVisible(bool visible) override;

public slots:
    void BitBtnStartupClick();
    void BitBtnNetworkClick();
    void BitBtnAdminClick();
    void BitBtnSystemClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window.
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Dock();
    void FormCreate();
    void FormShow();
    void BuildForm();
    // Starts the first installed candidate; false when none is installed or it did not start.
    bool StartFirstInstalled(const std::vector<TToolCommand>& candidates, bool& installed);

    TToolLauncher launcher;
    TFrameMargins dockedWith{-1, -1, -1, -1};

public:
    // Components, named as in the form (objectName too), so tests find them.
    QWidget* PanelBottom = nullptr;
    QPlainTextEdit* memoInfo = nullptr;
    QPushButton* BitBtnStartup = nullptr;
    QPushButton* BitBtnNetwork = nullptr;
    QPushButton* BitBtnAdmin = nullptr;
    QPushButton* BitBtnSystem = nullptr;
};

// The one information window, created sixth at start-up.
extern TFormInfo* FormInfo;
