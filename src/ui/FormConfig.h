#pragma once

#include "accesspoint/TDMI.h"

#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {
class InstanceLock;
}

class QButtonGroup;
class QCheckBox;
class QKeyEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSpinBox;
class QStackedLayout;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QWidget;

// The access point calls behind the connection test. They run off the window thread and show
// nothing.
class IConnectionTest {
public:
    virtual ~IConnectionTest() = default;
    // Asks whether the server answers; the dialog that tells the outcome.
    virtual TServerProbe ProbeServer() = 0;
    // Logs in with these API user and password; throws on failure.
    virtual std::string RequestToken(const std::string& userId, const std::string& password) = 0;
};

// The configuration window, behind the configuration password. Created hidden at start-up,
// where its creation handler loads the settings and prepares the work folders.
class TFormConfig : public QDialog {
    Q_OBJECT

public:
    // Builds the window and runs its creation handler with peppol.ini in `executableFolder`;
    // needs FormMain. `instanceLock` is this copy's (a stale lock file is removed only when it is
    // held). Failures of the start-up steps are shown in one error box.
    TFormConfig(const std::filesystem::path& executableFolder, const platform::InstanceLock* instanceLock,
                QWidget* parent = nullptr);
    ~TFormConfig() override;

    // Reads WINDOW from the ini file (defaults 10, 10, 720, 760); false when it could not be read.
    static bool LoadWindowPlacement(const std::filesystem::path& iniPath, std::int32_t& posX, std::int32_t& posY,
                                    std::int32_t& width, std::int32_t& height);
    // Writes FormMain's size and position to WINDOW; false when the file could not be written.
    static bool SaveWindowPlacement(const std::filesystem::path& iniPath);

    // The access point calls of the connection test (not owned).
    void SetConnectionTest(IConnectionTest* test);
    // The connection test of Button1: server, then a login with the API user and password the
    // window shows, saved or not: a clerk tests what was just typed before saving it. Runs off
    // the window thread like an exchange; refused while one runs.
    void RunConnectionTest();
    // Greys what would change the settings or start a second test while the access point module
    // is at work (true), or gives it back.
    void SetAccessPointBusy(bool busy);

    // True from showing to closing.
    bool IsShown = false;

public slots:
    void ButtonSaveClick();
    void Button1Click();
    void ButtonWPathClick();
    void cbbSenderChange();
    void EditPasswordKeyPress();
    void BitBtnPswShowMouseDown();
    void BitBtnPswShowMouseUp();
    void BitBtnPswEnterClick();

    // Builds the controls on the first showing: most runs never open this window. Hiding it in
    // any way (close button, Escape, code) runs the closing handler once.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    // Enter never clicks a button of its own accord: the password entry confirms by itself.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate(const std::filesystem::path& executableFolder, const platform::InstanceLock* instanceLock);
    void FormShow();
    void FormClose();
    void FillFormFromSettings();
    void SetGateOpen(bool open);
    void BuildForm();
    QWidget* BuildConfigPage();
    QWidget* BuildUserPage();
    QWidget* BuildBankPage();

    IConnectionTest* connectionTest = nullptr;

public:
    // Components, named as in the form (objectName too), so tests find them.
    QWidget* pnlTop = nullptr;
    QTabWidget* pgcConfig = nullptr;
    QWidget* tsUser = nullptr;
    QWidget* tsBank = nullptr;
    QLineEdit* lbledtName = nullptr;
    QLineEdit* lbledtStreet = nullptr;
    QLineEdit* lbledtCity = nullptr;
    QLineEdit* lbledtPsc = nullptr;
    QLineEdit* lbledtCountry = nullptr;
    QLineEdit* lbledtDic = nullptr;
    QLineEdit* lbledtIco = nullptr;
    QWidget* tsConfig = nullptr;
    QLineEdit* lbledtSwift = nullptr;
    QLineEdit* lbledtIban = nullptr;
    QLineEdit* lbledtBankName = nullptr;
    QLineEdit* lbledtIcDph = nullptr;
    QLineEdit* lbledtBuildNumber = nullptr;
    QLineEdit* lbledtTel = nullptr;
    QLineEdit* lbledtEmail = nullptr;
    QPushButton* ButtonSave = nullptr;
    QLineEdit* lbledtSchemaId = nullptr;
    QCheckBox* CheckBoxTestMode = nullptr;
    QLineEdit* edtApiServer = nullptr;
    QLineEdit* lbledtApiId = nullptr;
    QLineEdit* lbledtPassword = nullptr;
    QToolButton* btnApiPasswordShow = nullptr;
    QGroupBox* rgFormatXml = nullptr;
    QButtonGroup* rgFormatXmlItems = nullptr;
    QLineEdit* edtWorkingPath = nullptr;
    QPushButton* ButtonWPath = nullptr;
    QSpinBox* edtScanTimeout = nullptr;
    QSpinBox* edtScanFile = nullptr;
    QLabel* lblScanTimeout = nullptr;
    QPushButton* Button1 = nullptr;
    QComboBox* cbbSender = nullptr;
    QLabel* lblSender = nullptr;
    QLabel* lblReceiver = nullptr;
    QLineEdit* EditReceiver = nullptr;
    QLabel* lblScanInboxTimeout = nullptr;
    QLineEdit* EditPeppolId = nullptr;
    QWidget* PanelPassword = nullptr;
    QLineEdit* EditPassword = nullptr;
    QPushButton* BitBtnPswEnter = nullptr;
    QToolButton* BitBtnPswShow = nullptr;
    QCheckBox* CheckBoxCreditNote = nullptr;
    QStatusBar* statusBarConfig = nullptr;
    QLabel* statusConfigPanel0 = nullptr;

private:
    QStackedLayout* gateLayout = nullptr;
    bool built = false;
    bool accessPointBusy = false;
    std::filesystem::path executableFolder;
    // The work folder was chosen with "Nalistuj" since the window showed the settings.
    bool workFolderChosen = false;
};

// The one configuration window, created second at start-up.
extern TFormConfig* FormConfig;
