/*
 * Builds and runs the configuration window: a password gate stacked over three settings tabs,
 * whose controls are created only on the first showing. Showing stops the main window's timers,
 * reads the ini file into the controls and closes the gate. Hiding, by any route, restarts the
 * timers and applies the settings. Saving copies the API login, Peppol ID, timers, work path and
 * flags into the settings, writes and rereads the file, then hands work-folder preparation to a
 * look off the window thread. The connection test and the save button are greyed while the access
 * point is busy, and the test is refused while an exchange runs.
 */
#include "ui/FormConfig.h"

#include "accesspoint/FailureAdvice.h"
#include "accesspoint/WorkFolderCleanUp.h"
#include "config/ConfigStartup.h"
#include "config/Settings.h"
#include "config/WindowPlacement.h"
#include "model/BuiltInSenders.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "ui/FolderLooks.h"
#include "ui/FormMain.h"
#include "ui/QtDialogs.h"
#include "ui/ServerDiagnostics.h"
#include "ui/TrayIcons.h"
#include "ui/WindowSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <exception>

// The destructor resets this only while it still points at the window being destroyed.
TFormConfig* FormConfig = nullptr;

namespace {

using platform::DialogKind;
using platform::Dialogs;

// A labelled edit with its label on the left, as a row of a form.
QLineEdit* AddEdit(QWidget* page, QFormLayout* form, const char* name, const QString& label, int maxLength = 0,
                   bool digitsOnly = false)
{
    // Parented to `page`, so Qt deletes it with the page; the object name lets tests find the
    // field.
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    // A `maxLength` of 0 or less leaves Qt's own limit in place.
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    // The pattern accepts ASCII digits only, and also the empty text, since `*` allows zero of
    // them; the validator is parented to the edit and goes with it.
    if (digitsOnly)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    form->addRow(label, edit);
    return edit;
}

// A row with its label above it, both across the whole width: a URL or a path needs the room
// that a label on its left would take. The label names `field` as its buddy.
void AddRowBelowLabel(QFormLayout* form, QLabel* label, QLayout* row, QWidget* field)
{
    // The form no longer ties label and field together, because they lie on separate rows, so the
    // buddy does it.
    label->setBuddy(field);
    form->addRow(label);
    form->addRow(row);
}

// A field across the whole width.
QLayout* WideRow(QWidget* field)
{
    auto* row = new QHBoxLayout();
    // Stretch factor 1 gives the field all spare width of the row.
    row->addWidget(field, 1);
    return row;
}

// A number box at its own width, on a row of its own.
QLayout* NarrowRow(QWidget* field)
{
    auto* row = new QHBoxLayout();
    row->addWidget(field);
    // The trailing stretch takes the spare width, so the box keeps its size hint at the left.
    row->addStretch(1);
    return row;
}

// Shows what a settings operation had to tell the user.
void ShowNotice(const TSettingsReport& report)
{
    // Nothing to show when the text is empty; an empty title picks the plain box, otherwise a
    // warning with that title.
    if (report.Notice.Text.empty())
        return;
    // The settings layer's text quotes paths and the system's messages.
    if (report.Notice.Title.empty())
        Dialogs().ShowPlain(Outside(report.Notice.Text));
    else
        Dialogs().ShowMessage(DialogKind::Warning, report.Notice.Title, Outside(report.Notice.Text));
}

} // namespace

TFormConfig::TFormConfig(const std::filesystem::path& executableFolder, const platform::InstanceLock* instanceLock,
                         QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FormConfig"));
    setWindowTitle(QStringLiteral("Konfigurácia programu"));
    // Customised, so that the window manager offers no maximise: the form is laid out for its size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // A fixed starting size in pixels: no controls exist yet from which a size could be derived.
    resize(429, 566);
    // FormCreate dereferences FormMain, so the main window must exist before this one is
    // constructed.
    FormCreate(executableFolder, instanceLock);
}

TFormConfig::~TFormConfig()
{
    if (FormConfig == this)
        FormConfig = nullptr;
}

void TFormConfig::setVisible(bool visible)
{
    // `built` stays true afterwards, so later showings reuse the same controls.
    if (visible && !built) {
        built = true;
        BuildForm();
    }
    // Escape and done() hide a dialog without a close event: the timers must come back all the same.
    if (!visible && IsShown)
        Guarded([this] { FormClose(); });
    // The base call comes last: BuildForm has made the controls before the show event reaches
    // FormShow, and FormClose runs while the window is still visible. FormClose clears IsShown, so
    // a second hide does not run it again.
    QDialog::setVisible(visible);
}

void TFormConfig::BuildForm()
{
    // Holds the password panel and the settings panel; SetGateOpen switches between them.
    gateLayout = new QStackedLayout(this);

    PanelPassword = new QWidget(this);
    PanelPassword->setObjectName(QStringLiteral("PanelPassword"));
    auto* gate = new QVBoxLayout(PanelPassword);
    gate->addStretch();
    auto* prompt = new QLabel(QStringLiteral("Zadaj heslo"), PanelPassword);
    QFont gateFont = prompt->font();
    gateFont.setBold(true);
    gateFont.setPixelSize(16);
    prompt->setFont(gateFont);
    gate->addWidget(prompt);
    auto* entryRow = new QHBoxLayout();
    EditPassword = new QLineEdit(PanelPassword);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setFont(gateFont);
    EditPassword->setEchoMode(QLineEdit::Password);
    prompt->setBuddy(EditPassword);
    BitBtnPswShow = new QToolButton(PanelPassword);
    BitBtnPswShow->setObjectName(QStringLiteral("BitBtnPswShow"));
    BitBtnPswShow->setIcon(RevealIcon());
    BitBtnPswShow->setToolTip(QStringLiteral("Zobraziť heslo"));
    entryRow->addWidget(EditPassword);
    entryRow->addWidget(BitBtnPswShow);
    gate->addLayout(entryRow);
    BitBtnPswEnter = new QPushButton(QStringLiteral("Potvrď"), PanelPassword);
    BitBtnPswEnter->setObjectName(QStringLiteral("BitBtnPswEnter"));
    BitBtnPswEnter->setFont(gateFont);
    gate->addWidget(BitBtnPswEnter);
    gate->addStretch();
    statusBarConfig = new QStatusBar(PanelPassword);
    statusBarConfig->setObjectName(QStringLiteral("statusBarConfig"));
    statusBarConfig->setSizeGripEnabled(false);
    // Shows the version, set by FormShow on each showing.
    statusConfigPanel0 = new QLabel(statusBarConfig);
    statusConfigPanel0->setObjectName(QStringLiteral("statusConfigPanel0"));
    statusConfigPanel0->setMinimumWidth(70);
    statusConfigPanel0->setAlignment(Qt::AlignCenter);
    auto* panel1 = new QLabel(statusBarConfig);
    // An empty label that only keeps its width between the version and the title.
    panel1->setMinimumWidth(220);
    auto* panel2 = new QLabel(QStringLiteral("Správa programu"), statusBarConfig);
    panel2->setAlignment(Qt::AlignCenter);
    statusBarConfig->addWidget(statusConfigPanel0);
    statusBarConfig->addWidget(panel1);
    statusBarConfig->addWidget(panel2, 1);
    gate->addWidget(statusBarConfig);

    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    auto* top = new QVBoxLayout(pnlTop);
    pgcConfig = new QTabWidget(pnlTop);
    pgcConfig->setObjectName(QStringLiteral("pgcConfig"));
    // The pages are built before the connects below, which read Button1, ButtonWPath, cbbSender
    // and the API password widgets these calls create; a connect to a null sender would connect
    // nothing.
    tsConfig = BuildConfigPage();
    tsUser = BuildUserPage();
    tsBank = BuildBankPage();
    pgcConfig->addTab(tsConfig, QStringLiteral("Konfigurácia"));
    pgcConfig->addTab(tsUser, QStringLiteral("Užívateľ"));
    pgcConfig->addTab(tsBank, QStringLiteral("Banka"));
    top->addWidget(pgcConfig);
    ButtonSave = new QPushButton(QStringLiteral("Uloz konfiguraciu"), pnlTop);
    ButtonSave->setObjectName(QStringLiteral("ButtonSave"));
    ButtonSave->setMinimumSize(193, 41);
    top->addWidget(ButtonSave, 0, Qt::AlignHCenter);

    gateLayout->addWidget(PanelPassword);
    gateLayout->addWidget(pnlTop);
    // Starts closed: the tabs appear only after the password is accepted.
    SetGateOpen(false);

    // SetAccessPointBusy only records the state while nothing is built; a busy state set before
    // the first showing is applied to the buttons and cursor here.
    SetAccessPointBusy(accessPointBusy);

    connect(ButtonSave, &QPushButton::clicked, this, &TFormConfig::ButtonSaveClick);
    connect(Button1, &QPushButton::clicked, this, &TFormConfig::Button1Click);
    connect(ButtonWPath, &QPushButton::clicked, this, &TFormConfig::ButtonWPathClick);
    connect(cbbSender, &QComboBox::currentIndexChanged, this, &TFormConfig::cbbSenderChange);
    // Return in the entry confirms through the button's own path; keyPressEvent keeps Return from
    // clicking any default button.
    connect(EditPassword, &QLineEdit::returnPressed, this, &TFormConfig::EditPasswordKeyPress);
    // Pressed and released, not clicked: the password shows only while the button is held.
    connect(BitBtnPswShow, &QToolButton::pressed, this, &TFormConfig::BitBtnPswShowMouseDown);
    connect(BitBtnPswShow, &QToolButton::released, this, &TFormConfig::BitBtnPswShowMouseUp);
    connect(BitBtnPswEnter, &QPushButton::clicked, this, &TFormConfig::BitBtnPswEnterClick);
    connect(btnApiPasswordShow, &QToolButton::pressed, this, [this] { lbledtPassword->setEchoMode(QLineEdit::Normal); });
    connect(btnApiPasswordShow, &QToolButton::released, this, [this] { lbledtPassword->setEchoMode(QLineEdit::Password); });
}

QWidget* TFormConfig::BuildConfigPage()
{
    auto* page = new QWidget(pgcConfig);
    page->setObjectName(QStringLiteral("tsConfig"));
    auto* form = new QFormLayout(page);

    edtApiServer = new QLineEdit(page);
    edtApiServer->setObjectName(QStringLiteral("edtApiServer"));
    AddRowBelowLabel(form, new QLabel(QStringLiteral("API Server"), page), WideRow(edtApiServer), edtApiServer);
    // Disabled: FillFormFromSettings shows the URL here, and ButtonSaveClick does not read it
    // back.
    edtApiServer->setEnabled(false);
    lbledtApiId = AddEdit(page, form, "lbledtApiId", QStringLiteral("API ID"));
    lbledtApiId->setToolTip(QStringLiteral("Prihlasovacie mena na API server"));

    // The API password stays masked; its button shows it while held.
    lbledtPassword = new QLineEdit(page);
    lbledtPassword->setObjectName(QStringLiteral("lbledtPassword"));
    lbledtPassword->setToolTip(QStringLiteral("Prihlasovacie heslo na API server"));
    lbledtPassword->setEchoMode(QLineEdit::Password);
    btnApiPasswordShow = new QToolButton(page);
    btnApiPasswordShow->setObjectName(QStringLiteral("btnApiPasswordShow"));
    btnApiPasswordShow->setIcon(RevealIcon());
    btnApiPasswordShow->setToolTip(QStringLiteral("Zobraziť heslo"));
    auto* passwordRow = new QHBoxLayout();
    passwordRow->addWidget(lbledtPassword);
    passwordRow->addWidget(btnApiPasswordShow);
    form->addRow(QStringLiteral("API heslo"), passwordRow);

    // Digits only, as the validator of AddEdit allows.
    EditPeppolId = AddEdit(page, form, "EditPeppolId", QStringLiteral("Peppol ID"), 0, true);
    EditPeppolId->setToolTip(QStringLiteral("Identifikátor je zhodný s DIČ podnikateľa"));
    EditPeppolId->setPlaceholderText(QStringLiteral("Peppol identifikátor"));

    rgFormatXml = new QGroupBox(QStringLiteral("  Formát XML súborov  "), page);
    rgFormatXml->setObjectName(QStringLiteral("rgFormatXml"));
    // Disabled, so the format cannot be changed here; ButtonSaveClick still writes the checked id
    // back.
    rgFormatXml->setEnabled(false);
    auto* formats = new QHBoxLayout(rgFormatXml);
    rgFormatXmlItems = new QButtonGroup(rgFormatXml);
    auto* bis3 = new QRadioButton(QStringLiteral("BIS3"), rgFormatXml);
    auto* flat = new QRadioButton(QStringLiteral("FLAT"), rgFormatXml);
    // Ids 0 and 1 are the XmlFormat values FillFormFromSettings checks and ButtonSaveClick reads
    // with checkedId.
    rgFormatXmlItems->addButton(bis3, 0);
    rgFormatXmlItems->addButton(flat, 1);
    formats->addWidget(bis3);
    formats->addWidget(flat);
    form->addRow(rgFormatXml);

    Button1 = new QPushButton(QStringLiteral("Test pripojenia"), page);
    Button1->setObjectName(QStringLiteral("Button1"));
    form->addRow(Button1);

    CheckBoxCreditNote = new QCheckBox(QStringLiteral("Dobropis"), page);
    CheckBoxCreditNote->setObjectName(QStringLiteral("CheckBoxCreditNote"));
    // Right to left puts the box on the right of its text.
    CheckBoxCreditNote->setLayoutDirection(Qt::RightToLeft);
    CheckBoxCreditNote->setToolTip(QStringLiteral("Zatrhnutím voľby je povolené vytváranie dobropisov"));
    form->addRow(CheckBoxCreditNote);

    CheckBoxTestMode = new QCheckBox(QStringLiteral("Test mód"), page);
    CheckBoxTestMode->setObjectName(QStringLiteral("CheckBoxTestMode"));
    // Kept hidden; it carries TestMode from FillFormFromSettings to ButtonSaveClick unchanged.
    CheckBoxTestMode->setVisible(false);

    lblSender = new QLabel(QStringLiteral("Vystaviteľ Trelvony"), page);
    lblSender->setObjectName(QStringLiteral("lblSender"));
    cbbSender = new QComboBox(page);
    cbbSender->setObjectName(QStringLiteral("cbbSender"));
    for (const TParty& sender : BuiltInSenders)
        cbbSender->addItem(Qs(sender.Name));
    form->addRow(lblSender, cbbSender);
    lblReceiver = new QLabel(QStringLiteral("Príjemca"), page);
    lblReceiver->setObjectName(QStringLiteral("lblReceiver"));
    EditReceiver = new QLineEdit(page);
    EditReceiver->setObjectName(QStringLiteral("EditReceiver"));
    // Disabled: cbbSenderChange fills it from the sender chosen.
    EditReceiver->setEnabled(false);
    EditReceiver->setPlaceholderText(QStringLiteral("Príjemca faktúry"));
    form->addRow(lblReceiver, EditReceiver);

    lblScanTimeout = new QLabel(QStringLiteral("Interval spracovania faktúr [minúty]"), page);
    lblScanTimeout->setObjectName(QStringLiteral("lblScanTimeout"));
    edtScanTimeout = new QSpinBox(page);
    edtScanTimeout->setObjectName(QStringLiteral("edtScanTimeout"));
    // Longer than this would not fit the timer's milliseconds.
    edtScanTimeout->setRange(0, 35791);
    edtScanTimeout->setToolTip(QStringLiteral("Čas prijímania - odosielania faktúr.\nZadajte 0 ak si aplikácia sama "
                                              "aktivuje spracovanie faktúr."));
    AddRowBelowLabel(form, lblScanTimeout, NarrowRow(edtScanTimeout), edtScanTimeout);

    lblScanInboxTimeout = new QLabel(QStringLiteral("Interval zisťovania súboru download.now [sec]"), page);
    lblScanInboxTimeout->setObjectName(QStringLiteral("lblScanInboxTimeout"));
    edtScanFile = new QSpinBox(page);
    edtScanFile->setObjectName(QStringLiteral("edtScanFile"));
    // Seconds, from 1 to 60; a stored value outside is shown at the nearer bound.
    edtScanFile->setRange(1, 60);
    edtScanFile->setToolTip(QStringLiteral("Čas skenovania existencie súboru download.now"));
    AddRowBelowLabel(form, lblScanInboxTimeout, NarrowRow(edtScanFile), edtScanFile);

    edtWorkingPath = new QLineEdit(page);
    edtWorkingPath->setObjectName(QStringLiteral("edtWorkingPath"));
    // Reached by a click only, not by Tab.
    edtWorkingPath->setFocusPolicy(Qt::ClickFocus);
    ButtonWPath = new QPushButton(QStringLiteral("Nalistuj"), page);
    ButtonWPath->setObjectName(QStringLiteral("ButtonWPath"));
    auto* pathRow = new QHBoxLayout();
    pathRow->addWidget(edtWorkingPath, 1);
    pathRow->addWidget(ButtonWPath);
    AddRowBelowLabel(form, new QLabel(QStringLiteral("Pracovný adresár"), page), pathRow, edtWorkingPath);
    return page;
}

QWidget* TFormConfig::BuildUserPage()
{
    auto* page = new QWidget(pgcConfig);
    page->setObjectName(QStringLiteral("tsUser"));
    auto* form = new QFormLayout(page);
    lbledtName = AddEdit(page, form, "lbledtName", QStringLiteral("Firma"));
    lbledtSchemaId = AddEdit(page, form, "lbledtSchemaId", QStringLiteral("Schema ID"));
    // DIČ, IČO, building number, PSČ and telephone take digits only. The fields of this page and
    // the bank page are filled from CurrentSender, but ButtonSaveClick reads none of them back.
    lbledtDic = AddEdit(page, form, "lbledtDic", QStringLiteral("DIČ"), 0, true);
    lbledtIco = AddEdit(page, form, "lbledtIco", QStringLiteral("IČO"), 0, true);
    lbledtIcDph = AddEdit(page, form, "lbledtIcDph", QStringLiteral("IČ DPH"));
    lbledtStreet = AddEdit(page, form, "lbledtStreet", QStringLiteral("Ulica"));
    lbledtBuildNumber = AddEdit(page, form, "lbledtBuildNumber", QStringLiteral("Popisné číslo"), 6, true);
    lbledtCity = AddEdit(page, form, "lbledtCity", QStringLiteral("Mesto"));
    lbledtPsc = AddEdit(page, form, "lbledtPsc", QStringLiteral("PSČ"), 6, true);
    lbledtCountry = AddEdit(page, form, "lbledtCountry", QStringLiteral("Kód krajiny"), 6);
    lbledtTel = AddEdit(page, form, "lbledtTel", QStringLiteral("Telefón"), 15, true);
    lbledtEmail = AddEdit(page, form, "lbledtEmail", QStringLiteral("e-mail"), 25);
    return page;
}

QWidget* TFormConfig::BuildBankPage()
{
    auto* page = new QWidget(pgcConfig);
    page->setObjectName(QStringLiteral("tsBank"));
    auto* form = new QFormLayout(page);
    lbledtBankName = AddEdit(page, form, "lbledtBankName", QStringLiteral("Name"));
    lbledtIban = AddEdit(page, form, "lbledtIban", QStringLiteral("IBAN"), 24);
    lbledtSwift = AddEdit(page, form, "lbledtSwift", QStringLiteral("SWIFT"));
    return page;
}

void TFormConfig::FormCreate(const std::filesystem::path& executableFolder, const platform::InstanceLock* instanceLock)
{
    this->executableFolder = executableFolder;
    // The start-up steps get the main window and CleanUpWorkFolders; their failures come back as
    // one text, shown in one error box when not empty.
    std::string failures = RunConfigurationStartup(*FormMain, executableFolder, instanceLock, CleanUpWorkFolders);
    if (!failures.empty())
        Dialogs().ShowMessage(DialogKind::Error, "", Outside(failures));
}

void TFormConfig::SetConnectionTest(IConnectionTest* test)
{
    // Not owned: the caller keeps `test` alive while this window can run the connection test.
    connectionTest = test;
}

void TFormConfig::showEvent(QShowEvent* event)
{
    // Only a show the program asks for reloads the form; a spontaneous one, from the window system
    // restoring the window, leaves unsaved edits as they are.
    if (!event->spontaneous())
        Guarded([this] { FormShow(); });
    QDialog::showEvent(event);
}

void TFormConfig::FormShow()
{
    // Before anything can open a dialog with its own event loop: no exchange while editing.
    FormMain->StopTimers();
    // Set after the timers stop, so FormClose restarts only timers this showing stopped.
    IsShown = true;
    statusConfigPanel0->setText(QStringLiteral("Ver: ") + Qs(ProgramVersion));
    // Each showing rereads the file, closes the gate and empties the password entry, so the
    // password is asked for again.
    FillFormFromSettings();
    EditPassword->setFocus();
}

void TFormConfig::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Other keys, Escape among them, reach QDialog; Escape rejects and hides through
    // setVisible(false), which runs FormClose.
    QDialog::keyPressEvent(event);
}

void TFormConfig::FormClose()
{
    FormMain->RestartTimers();
    // The main window may be open beside it (no tray): it shows what was saved at once.
    FormMain->ApplySettings();
    // gateLayout and the panels are null until BuildForm has run.
    if (built)
        SetGateOpen(false);
    IsShown = false;
}

void TFormConfig::SetGateOpen(bool open)
{
    // The settings are hidden, not merely covered, while the gate is closed.
    gateLayout->setCurrentWidget(open ? pnlTop : PanelPassword);
    pnlTop->setVisible(open);
    PanelPassword->setVisible(!open);
}

void TFormConfig::FillFormFromSettings()
{
    // Back to the closed gate, an empty password and the first tab, whatever state the last
    // showing left.
    SetGateOpen(false);
    EditPassword->clear();
    pgcConfig->setCurrentWidget(tsConfig);
    TSettingsReport report;
    // The settings copied into the controls below are read after this load of the ini file.
    LoadSettings(IniFilePath, &report);
    ShowNotice(report);

    const TParty& s = CurrentSender;
    EditPeppolId->setText(Qs(s.EndpointId));
    lbledtName->setText(Qs(s.Name));
    lbledtDic->setText(Qs(s.TaxNumber));
    lbledtIco->setText(Qs(s.CompanyNumber));
    lbledtIcDph->setText(Qs(s.VatNumber));
    lbledtStreet->setText(Qs(s.Address.StreetName));
    lbledtBuildNumber->setText(Qs(s.Address.BuildingNumber));
    lbledtCity->setText(Qs(s.Address.CityName));
    lbledtPsc->setText(Qs(s.Address.PostalZone));
    lbledtCountry->setText(Qs(s.Address.CountryCode));
    lbledtTel->setText(Qs(s.Telephone));
    lbledtEmail->setText(Qs(s.Email));
    lbledtBankName->setText(Qs(s.Account.AccountName));
    lbledtIban->setText(Qs(s.Account.Iban));
    lbledtSwift->setText(Qs(s.Account.Bic));
    lbledtSchemaId->setText(Qs(s.EndpointSchemeId));
    lbledtPassword->setText(Qs(s.ApiPassword));
    lbledtApiId->setText(Qs(s.ApiUserId));

    // The boxes bring a value outside their range to the nearer bound.
    edtScanFile->setValue(ScanTimeout);
    // With the ranges above, a stored ScanTimeout of 0 shows as 1, and a save right after writes
    // 1.
    edtScanTimeout->setValue(ScanServerTimeout);
    edtWorkingPath->setText(Qs(WorkingPath.string()));
    // The path shown now is the stored one, not a chosen one.
    workFolderChosen = false;
    CheckBoxTestMode->setChecked(TestMode);
    CheckBoxCreditNote->setChecked(CreditNoteEnabled);

    // Any negative XmlFormat means no choice, and anything above 1 means FLAT: 5 becomes 1. For no
    // choice, exclusivity is lifted a moment because an exclusive group will not uncheck its
    // checked button.
    const int format = std::clamp(XmlFormat, -1, 1);
    if (format < 0) {
        rgFormatXmlItems->setExclusive(false);
        for (QAbstractButton* button : rgFormatXmlItems->buttons())
            button->setChecked(false);
        rgFormatXmlItems->setExclusive(true);
    } else {
        rgFormatXmlItems->button(format)->setChecked(true);
    }

    edtApiServer->setText(Qs(ApiServerUrl));
    // A TestUser other than 0 or 1 selects nothing (-1). cbbSenderChange is called directly
    // because setCurrentIndex emits no signal when the index is unchanged.
    cbbSender->setCurrentIndex(TestUser == 0 || TestUser == 1 ? TestUser : -1);
    cbbSenderChange();

    // The sender and receiver rows and the user and bank tabs appear only in test mode.
    cbbSender->setVisible(TestMode);
    EditReceiver->setVisible(TestMode);
    lblSender->setVisible(TestMode);
    lblReceiver->setVisible(TestMode);
    pgcConfig->setTabVisible(pgcConfig->indexOf(tsUser), TestMode);
    pgcConfig->setTabVisible(pgcConfig->indexOf(tsBank), TestMode);
}

void TFormConfig::BitBtnPswEnterClick()
{
    // A wrong password leaves the gate closed; focus returns to the entry only when it can take
    // it.
    if (CheckConfigPassword(Std(EditPassword->text()))) {
        SetGateOpen(true);
        return;
    }
    Dialogs().ShowMessage(DialogKind::Warning, "Nesprávne heslo", "Chyba pri zadaní hesla.");
    if (EditPassword->isVisible() && EditPassword->isEnabled())
        EditPassword->setFocus();
}

void TFormConfig::EditPasswordKeyPress()
{
    // Return and the button take one path, so both show the same warning.
    BitBtnPswEnter->click();
}

void TFormConfig::BitBtnPswShowMouseDown()
{
    EditPassword->setEchoMode(QLineEdit::Normal);
}

void TFormConfig::BitBtnPswShowMouseUp()
{
    EditPassword->setEchoMode(QLineEdit::Password);
}

void TFormConfig::ButtonSaveClick()
{
    Guarded([this] {
        // Taken before WorkingPath is overwritten below, so a changed path can be told apart from
        // a retyped one.
        const std::filesystem::path workBefore = WorkingPath;
        // Only what this window edits changes: the company data in peppol.ini stays.
        TParty profile = CurrentSender;
        profile.ApiPassword = Std(lbledtPassword->text());
        profile.ApiUserId = Std(lbledtApiId->text());
        profile.EndpointId = Std(EditPeppolId->text());
        // The other settings are set before SaveSettings, which is given only the file path.
        ScanTimeout = edtScanFile->value();
        ScanServerTimeout = edtScanTimeout->value();
        WorkingPath = std::filesystem::path(Std(edtWorkingPath->text()));
        TestMode = CheckBoxTestMode->isChecked();
        CreditNoteEnabled = CheckBoxCreditNote->isChecked();
        // -1 when no button is checked, which FillFormFromSettings shows as no choice.
        XmlFormat = rgFormatXmlItems->checkedId();
        CurrentSender = profile;

        TSettingsReport saveReport;
        // Saved or not, the file is read back, and each report's notice is shown in turn before
        // the outcome box.
        const bool saved = SaveSettings(IniFilePath, &saveReport);
        ShowNotice(saveReport);
        TSettingsReport loadReport;
        LoadSettings(IniFilePath, &loadReport);
        ShowNotice(loadReport);
        if (saved)
            Dialogs().ShowMessage(DialogKind::Information, "", "Konfiguracia uložená.");
        else
            Dialogs().ShowMessage(DialogKind::Error, "",
                                  "Konfiguráciu sa nepodarilo uložiť.\r\n" + IniFilePath.string() + "\r\n" +
                                      Outside(saveReport.Error));
        // An exchange right after the save needs the folders of a new work path, as after start-up.
        // Only a folder the user chose is made anew: saved as it was, a work folder whose share is
        // not mounted stays as start-up found it. The look runs off the window thread: the work
        // folder may be on a share that hangs.
        if (!WorkingPath.empty()) {
            // Copied, so the look off the window thread holds its own path and not the setting a
            // later save can change.
            const std::filesystem::path work = WorkingPath;
            // Retyped with a trailing or doubled separator it is the same folder, not one chosen anew.
            const bool chosen = workFolderChosen || OnePath(WorkingPath) != OnePath(workBefore);
            // Everything is captured by value, since the look and its findings run after this
            // handler has returned. The findings choose one box: Unread shows the failures and
            // then the step that mends them; other failures are shown alone; no failures with a
            // verdict other than Make give a warning; Make with no failures shows nothing.
            const TFolderLooks::TLook prepare = [work, folder = executableFolder, chosen]() -> TFolderLooks::TApply {
                const TWorkFolderPreparation prepared = PrepareWorkFolders(work, folder, chosen);
                return [work, prepared] {
                    // A file that could not be read is told with the step that mends it.
                    if (prepared.Verdict == TWorkFolderVerdict::Unread)
                        Dialogs().ShowMessage(DialogKind::Error, "", Outside(prepared.Failures) + "\r\n\r\n" +
                                                                         WorkFolderHeldBackText(work, prepared.Verdict));
                    else if (!prepared.Failures.empty())
                        Dialogs().ShowMessage(DialogKind::Error, "", Outside(prepared.Failures));
                    else if (prepared.Verdict != TWorkFolderVerdict::Make)
                        Dialogs().ShowMessage(DialogKind::Warning, "", WorkFolderHeldBackText(work, prepared.Verdict));
                };
            };
            // Without a main window the look runs here on the window thread, and its findings are
            // applied at once.
            if (FormMain)
                FormMain->RunCommandLook("Konfigurácia", "Pracovné priečinky sa vytvoria, keď priečinok odpovie.", prepare);
            else
                prepare()();
        }
        // Refills from the file just read back; this also closes the gate, so editing again needs
        // the password.
        FillFormFromSettings();
    });
}

void TFormConfig::Button1Click()
{
    RunConnectionTest();
}

void TFormConfig::RunConnectionTest()
{
    Guarded([this] {
        if (!connectionTest)
            throw platform::Exception("Komunikácia s poštárom nie je k dispozícii.");
        IConnectionTest& test = *connectionTest;
        // Read from the controls now, saved or not, and copied, so the calls made off the window
        // thread touch no widget.
        const std::string user = Std(lbledtApiId->text());
        const std::string password = Std(lbledtPassword->text());
        TConnectionTestOutcome outcome;
        // False means the access point was refused while an exchange runs; `outcome` is then left
        // as constructed and is shown only when this returns true.
        const bool ran = FormMain->RunAccessPointCalls([&] {
            outcome = RunConnectionTestCalls([&] { return test.ProbeServer(); },
                                             [&] { return test.RequestToken(user, password); });
        });
        if (!ran) {
            Dialogs().ShowMessage(DialogKind::Information, "", RefusedWhileExchangingText);
            return;
        }
        ShowConnectionTestOutcome(outcome);
    });
}

void TFormConfig::SetAccessPointBusy(bool busy)
{
    // Recorded even before the controls exist, so BuildForm can apply it later.
    accessPointBusy = busy;
    if (!built)
        return;
    // A save would change the settings the test reads meanwhile.
    Button1->setEnabled(!busy);
    ButtonSave->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TFormConfig::ButtonWPathClick()
{
    const std::unique_ptr<QFileDialog> chooser =
        BuildFolderChooser(this, QStringLiteral("Pracovný adresár"), Qs(WorkingPath.string()));
    // A cancelled dialog or an empty selection leaves the field and workFolderChosen as they were.
    if (chooser->exec() != QDialog::Accepted || chooser->selectedFiles().isEmpty())
        return;
    QString folder = chooser->selectedFiles().constFirst();
    if (folder.isEmpty())
        return;
    // Trailing slashes are dropped, but a lone "/" is kept: "/mnt/share//" becomes "/mnt/share".
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    edtWorkingPath->setText(folder);
    // Marks the folder as chosen, so the next save prepares it anew even when the text shown has
    // not changed.
    workFolderChosen = true;
}

void TFormConfig::cbbSenderChange()
{
    // Shows the other of the first two senders as receiver: index 0 shows item 1, and any other
    // index, 1 or -1, shows item 0.
    EditReceiver->setText(cbbSender->itemText(cbbSender->currentIndex() == 0 ? 1 : 0));
}

bool TFormConfig::LoadWindowPlacement(const std::filesystem::path& iniPath, std::int32_t& posX, std::int32_t& posY,
                                      std::int32_t& width, std::int32_t& height)
{
    TWindowPlacement placement;
    const bool read = ::LoadWindowPlacement(iniPath, placement);
    // The outputs are copied even when the read failed, so the caller then gets what the placement
    // held before it.
    posX = placement.PosX;
    posY = placement.PosY;
    width = placement.Width;
    height = placement.Height;
    return read;
}

bool TFormConfig::SaveWindowPlacement(const std::filesystem::path& iniPath)
{
    // Without a main window there is nothing to measure, so nothing is written.
    if (!FormMain)
        return false;
    TWindowPlacement placement;
    placement.Width = FormMain->width();
    placement.Height = FormMain->height();
    placement.PosX = FormMain->x();
    placement.PosY = FormMain->y();
    return ::SaveWindowPlacement(iniPath, placement);
}
