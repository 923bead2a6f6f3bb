/*
 * Tests for the configuration window, each driving it through the fixture's FormMain and
 * FormConfig. Each test starts the program from settings text and optional ini text with
 * StartProgram. It opens the window through the main window's configuration action and gets past
 * the password gate with TypePassword. It then checks widgets, the dialogs recorded in
 * dialogs.shown, the globals the save writes (CurrentSender, ScanTimeout, ScanServerTimeout) and
 * FormMain's timers. Tests clear dialogs.shown just before the step they check, so messages from
 * earlier steps do not count. LabelOf finds the label a user sees beside a field, and
 * RecordingConnectionTest stands in for the connection check through SetConnectionTest.
 */
#include "UiFixture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using platform::DialogKind;

// The text of the label on a field's row of the window's forms, or of the label above it that
// names it as its buddy ("" when it has none).
QString LabelOf(QWidget* window, QWidget* field)
{
    // Buddy labels are searched first, so a field that has both a buddy label and a form row
    // reports the buddy's text.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() == field)
            return label->text();
    // For a form row, the field cell may hold the edit itself or a nested layout, such as an edit
    // with its show button beside it. indexOf only finds direct members of that inner layout, not
    // widgets nested deeper.
    for (QFormLayout* form : window->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* item = form->itemAt(row, QFormLayout::FieldRole);
            if (!item)
                continue;
            bool holds = item->widget() == field;
            if (QLayout* inner = item->layout())
                holds = holds || inner->indexOf(field) >= 0;
            if (!holds)
                continue;
            // The first row holding the field decides the result: a missing or non-QLabel label
            // cell returns an empty string instead of searching further forms.
            QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
            auto* text = label ? qobject_cast<QLabel*>(label->widget()) : nullptr;
            return text ? text->text() : QString();
        }
    }
    return {};
}

class FormConfigTest : public UiFixture {
protected:
    // ASSERT_TRUE inside this void helper only returns from the helper on failure; the calling
    // test carries on, with the failure already recorded.
    void OpenWindow()
    {
        FormMain->configuration->trigger();
        ASSERT_TRUE(FormConfig->IsShown);
    }
    // The gate counts as closed only when the password panel shows and the top panel is hidden;
    // any other combination counts as open.
    bool GateClosed() const { return FormConfig->PanelPassword->isVisible() && !FormConfig->pnlTop->isVisible(); }
    // setText replaces the whole entry before the confirm button is clicked, so each call checks
    // exactly the given text.
    void TypePassword(const QString& text)
    {
        FormConfig->EditPassword->setText(text);
        FormConfig->BitBtnPswEnter->click();
    }
    // A key typed into a control, as the window system delivers it.
    static void PressKey(QWidget* target, int key)
    {
        // sendEvent delivers the key synchronously to the target itself. A key the control does
        // not accept then travels on to its parents, as with real typing, which is how Escape can
        // reach the window.
        target->setFocus();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
};

// The wrong entries differ from the stored password only by case, a trailing space, being empty or
// being a prefix. So the check is an exact comparison with no trimming or case folding.
TEST_F(FormConfigTest, GateOpensOnlyForTheExactPassword)
{
    StartProgram("PSWCFG=Tajne1\n");
    OpenWindow();
    EXPECT_TRUE(GateClosed());
    for (const char* wrong : {"tajne1", "Tajne1 ", "", "Tajne"}) {
        SCOPED_TRACE(wrong);
        // Cleared on every pass so that the count of one below belongs to this attempt alone.
        dialogs.shown.clear();
        TypePassword(QString::fromUtf8(wrong));
        EXPECT_TRUE(GateClosed());
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[0].title, "Nesprávne heslo");
        EXPECT_EQ(dialogs.shown[0].text, "Chyba pri zadaní hesla.");
        EXPECT_EQ(FormConfig->EditPassword->text().toStdString(), wrong); // the entry is kept
    }
    // With the exact password the gate opens silently: no dialog at all, not even an information
    // message.
    dialogs.shown.clear();
    TypePassword(QStringLiteral("Tajne1"));
    EXPECT_FALSE(GateClosed());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FormConfigTest, EnterInThePasswordEntryConfirms)
{
    StartProgram("PSWCFG=Tajne1\n");
    OpenWindow();
    FormConfig->EditPassword->setText(QStringLiteral("Tajne1"));
    // The signal is emitted directly, which checks the connection from returnPressed to the
    // confirm step without any key handling.
    emit FormConfig->EditPassword->returnPressed();
    EXPECT_FALSE(GateClosed());
}

TEST_F(FormConfigTest, EnterKeyChecksTheEntryOnceAndClicksNothingElse)
{
    StartProgram("PSWCFG=x\n");
    OpenWindow();
    FormConfig->EditPassword->setText(QStringLiteral("wrong"));
    dialogs.shown.clear();
    // A real Return key can also activate a dialog's default push button, which would show a
    // second warning on top of the entry's own check.
    PressKey(FormConfig->EditPassword, Qt::Key_Return);
    EXPECT_EQ(dialogs.shown.size(), 1u); // one warning, not one more from a default button

    TypePassword(QStringLiteral("x"));
    ASSERT_FALSE(GateClosed());
    dialogs.shown.clear();
    // After the gate opens, Return in an ordinary field must not reach the save or connection-test
    // buttons. Each of those would show a dialog, and the window must stay open.
    PressKey(FormConfig->lbledtApiId, Qt::Key_Return);
    EXPECT_TRUE(dialogs.shown.empty()); // neither saved nor tested the connection
    EXPECT_TRUE(FormConfig->isVisible());
}

TEST_F(FormConfigTest, EscapeClosesAsTheCloseButtonDoesAndTheTimersComeBack)
{
    // Both intervals are nonzero, so both main-window timers are expected to run again once the
    // window closes.
    StartProgram("PSWCFG=x\nFTIMEOUT=3\nSCTIMEOUT=1\n");
    OpenWindow();
    // Opening the configuration window stops the file-scanning timer while it is shown.
    ASSERT_FALSE(FormMain->tmrScanFiles->isActive());
    TypePassword(QStringLiteral("x"));
    PressKey(FormConfig->lbledtApiId, Qt::Key_Escape);
    EXPECT_FALSE(FormConfig->isVisible());
    EXPECT_FALSE(FormConfig->IsShown);
    EXPECT_TRUE(FormMain->tmrScanFiles->isActive());
    EXPECT_TRUE(FormMain->tmrDownload->isActive());
    // Reopening after Escape starts again at the closed gate.
    OpenWindow();
    EXPECT_TRUE(GateClosed());
}

TEST_F(FormConfigTest, ReopeningShowsTheClosedGateWithAnEmptyEntry)
{
    StartProgram("PSWCFG=Tajne1\n");
    OpenWindow();
    TypePassword(QStringLiteral("Tajne1"));
    ASSERT_FALSE(GateClosed());
    // Closing directly, not through a key, still resets the gate and empties the entry for the
    // next opening.
    FormConfig->close();
    OpenWindow();
    EXPECT_TRUE(GateClosed());
    EXPECT_TRUE(FormConfig->EditPassword->text().isEmpty());
}

TEST_F(FormConfigTest, PasswordsAreMaskedAndShownOnlyWhileTheButtonIsHeld)
{
    StartProgram("PSWCFG=Tajne1\n");
    OpenWindow();
    struct Case {
        const char* name;
        QLineEdit* edit;
        QToolButton* button;
    };
    // Both password fields follow the same rule. Showing lasts only between pressed and released,
    // which are emitted here without any mouse input.
    for (const Case& c : {Case{"gate", FormConfig->EditPassword, FormConfig->BitBtnPswShow},
                          Case{"API password", FormConfig->lbledtPassword, FormConfig->btnApiPasswordShow}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.edit->echoMode(), QLineEdit::Password);
        emit c.button->pressed();
        EXPECT_EQ(c.edit->echoMode(), QLineEdit::Normal);
        emit c.button->released();
        EXPECT_EQ(c.edit->echoMode(), QLineEdit::Password);
    }
}

TEST_F(FormConfigTest, WindowShowsTheSettingsWithTheBoxesBounds)
{
    // FTIMEOUT=120 shows as 60 because the spin box range is 1 to 60, so the value is clamped.
    // SCTIMEOUT=15 shows unchanged, and XMLFORM=1 checks button id 1, the one captioned FLAT.
    StartProgram("PSWCFG=x\nFTIMEOUT=120\nSCTIMEOUT=15\nCN=1\nXMLFORM=1\n",
                 "[USER]\nPID=12345\nAPIID=firma\nNAME=Firma s.r.o.\n");
    OpenWindow();
    EXPECT_EQ(FormConfig->EditPeppolId->text().toStdString(), "12345");
    EXPECT_EQ(FormConfig->lbledtApiId->text().toStdString(), "firma");
    EXPECT_EQ(FormConfig->edtScanFile->value(), 60);
    EXPECT_EQ(FormConfig->edtScanTimeout->value(), 15);
    EXPECT_TRUE(FormConfig->CheckBoxCreditNote->isChecked());
    EXPECT_EQ(FormConfig->rgFormatXmlItems->checkedId(), 1);
    EXPECT_EQ(FormConfig->edtWorkingPath->text().toStdString(), work.string());
    // No server is given in these settings lines, so this text comes from what the fixture itself
    // sets up.
    EXPECT_EQ(FormConfig->edtApiServer->text().toStdString(), "http://127.0.0.1:9/");
    EXPECT_EQ(FormConfig->pgcConfig->currentWidget(), FormConfig->tsConfig);
    // The user tab is kept in the tab widget but hidden, and the window opens on the general
    // configuration page.
    EXPECT_FALSE(FormConfig->pgcConfig->isTabVisible(FormConfig->pgcConfig->indexOf(FormConfig->tsUser)));
}

TEST_F(FormConfigTest, SaveChangesOnlyWhatTheWindowEditsAndKeepsTheCompanyData)
{
    StartProgram("PSWCFG=x\nFTIMEOUT=10\n",
                 "[USER]\nPID=111\nAPIID=old\nNAME=Firma s.r.o.\nDIC=2020\nSTREET=Hlavná\n[BANK]\nIBAN=SK0011\n");
    OpenWindow();
    TypePassword(QStringLiteral("x"));
    FormConfig->EditPeppolId->setText(QStringLiteral("222"));
    FormConfig->lbledtApiId->setText(QStringLiteral("new"));
    FormConfig->edtScanFile->setValue(7);
    FormConfig->edtScanTimeout->setValue(0);
    dialogs.shown.clear();
    FormConfig->ButtonSave->click();

    // The last dialog must be the success message. The gate closes again after saving, so further
    // edits need the password again.
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, "Konfiguracia uložená.");
    EXPECT_TRUE(GateClosed());
    EXPECT_EQ(CurrentSender.EndpointId, "222");
    EXPECT_EQ(CurrentSender.ApiUserId, "new");
    // Name, tax number, street and IBAN are not edited by the window, yet they survive the save
    // unchanged in memory.
    EXPECT_EQ(CurrentSender.Name, "Firma s.r.o.");
    EXPECT_EQ(CurrentSender.TaxNumber, "2020");
    EXPECT_EQ(CurrentSender.Address.StreetName, "Hlavná");
    EXPECT_EQ(CurrentSender.Account.Iban, "SK0011");
    EXPECT_EQ(ScanTimeout, 7);
    EXPECT_EQ(ScanServerTimeout, 0);
    // The rewritten ini still holds the company and bank sections, so saving keeps sections the
    // window does not edit.
    const std::string ini = ReadBytes(install.Path() / "peppol.ini");
    EXPECT_NE(ini.find("Firma s.r.o."), std::string::npos);
    EXPECT_NE(ini.find("SK0011"), std::string::npos);

    // Intervals apply when the window closes: 0 leaves the exchange timer off.
    FormConfig->close();
    EXPECT_TRUE(FormMain->tmrScanFiles->isActive());
    // The scan interval is stored in seconds and applied in milliseconds: 7 becomes 7000.
    EXPECT_EQ(FormMain->tmrScanFiles->interval(), 7000);
    EXPECT_FALSE(FormMain->tmrDownload->isActive());
}

// Without a tray the main window stays open beside the configuration: what was saved shows in it
// as soon as the configuration closes, not only after a restart.
TEST_F(FormConfigTest, ClosingTheWindowAppliesTheSavedSettingsToTheOpenMainWindow)
{
    // CN=0 disables credit notes at first, so the button starts disabled and the change below is
    // observable.
    StartProgram("PSWCFG=x\nCN=0\n", "[USER]\nPID=111\n");
    FormMain->receivedInvoicesClick();
    ASSERT_TRUE(FormMain->isVisible());
    EXPECT_FALSE(FormMain->ButtonDobropis->isEnabled());
    // Button2 opens the configuration from the already visible main window instead of from the
    // configuration action.
    FormMain->Button2->click();
    ASSERT_TRUE(FormConfig->IsShown);
    TypePassword(QStringLiteral("x"));
    FormConfig->CheckBoxCreditNote->setChecked(true);
    FormConfig->EditPeppolId->setText(QStringLiteral("222"));
    FormConfig->ButtonSave->click();
    FormConfig->close();

    // The main window picks up the saved credit-note flag and Peppol ID when the configuration
    // closes, with no restart.
    EXPECT_TRUE(FormMain->ButtonDobropis->isEnabled());
    EXPECT_TRUE(FormMain->lbledtCreditNote->isEnabled());
    EXPECT_NE(FormMain->lblPeppolId->text().toStdString().find("222"), std::string::npos)
        << FormMain->lblPeppolId->text().toStdString();
}

TEST_F(FormConfigTest, FieldsShowTheirWholeValuesAndGrowWithTheWindow)
{
    const std::string url = "https://pristupovy-bod.viverada.sk/accesspoint";
    // The gate password and a long access-point URL come only from the defaults file here, since
    // StartProgram gets no settings text.
    WriteBytes(install.Path() / "viverada-defaults.ini", "[ACCESSPOINT]\nURL=" + url + "\n[SECRETS]\nPSWCFG=x\n");
    // A nested working path makes its text long enough to test the field width.
    work = install.Path() / "Dokumenty" / "Peppol";
    StartProgram();
    OpenWindow();
    TypePassword(QStringLiteral("x"));
    // Layout sizes settle only after pending events run, so widths are read after ProcessEvents.
    ProcessEvents();
    for (QLineEdit* field : {FormConfig->edtApiServer, FormConfig->edtWorkingPath}) {
        SCOPED_TRACE(field->objectName().toStdString());
        ASSERT_FALSE(field->text().isEmpty());
        // Room for the text and the edit's own margins and frame.
        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->text()) + 12);
    }
    const int before = FormConfig->edtWorkingPath->width();
    // Widening the window by 200 must widen each field by at least 150, so both sit in a
    // stretching column. Both are compared with the working path's earlier width.
    FormConfig->resize(FormConfig->width() + 200, FormConfig->height());
    ProcessEvents();
    EXPECT_GE(FormConfig->edtWorkingPath->width(), before + 150);
    EXPECT_GE(FormConfig->edtApiServer->width(), before + 150);
}

TEST_F(FormConfigTest, WindowCanBeResizedButNotMaximised)
{
    StartProgram();
    // The flags are set at construction: the window is checked without being opened.
    const Qt::WindowFlags flags = FormConfig->windowFlags();
    // Without the customise hint the window manager adds its own maximise button.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

TEST_F(FormConfigTest, SavedWorkPathGetsItsFoldersAtOnce)
{
    StartProgram("PSWCFG=x\n");
    // A plain file at this path makes any folder below it impossible to create, which gives the
    // failing case.
    WriteBytes(install.Path() / "a file", "x");
    const struct {
        const char* name;
        std::filesystem::path path;
        bool creatable;
    } cases[] = {{"new path", install.Path() / "new work", true},
                 {"path below a file", install.Path() / "a file" / "work", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        OpenWindow();
        TypePassword(QStringLiteral("x"));
        FormConfig->edtWorkingPath->setText(QString::fromStdString(row.path.string()));
        dialogs.shown.clear();
        FormConfig->ButtonSave->click();
        // All six folders, including the nested RECEIVE/PDF, must exist right after the save,
        // before the window closes. For the path below a file, none may exist.
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "RECEIVE/PDF", "IMPORT"})
            EXPECT_EQ(std::filesystem::is_directory(row.path / folder), row.creatable) << folder;
        bool reported = false;
        for (const auto& shown : dialogs.shown)
            reported |= shown.kind == DialogKind::Error && shown.text.find(row.path.string()) != std::string::npos;
        EXPECT_EQ(reported, !row.creatable);
        // Closing on each pass makes the next OpenWindow start at the closed gate, so TypePassword
        // works again.
        FormConfig->close();
    }
}

TEST_F(FormConfigTest, FailedSaveSaysSoAndNeverClaimsSuccess)
{
    StartProgram("PSWCFG=x\n");
    OpenWindow();
    TypePassword(QStringLiteral("x"));
    // The ini path points into a folder that does not exist, so writing the file fails.
    IniFilePath = install.Path() / "missing-folder" / "peppol.ini";
    dialogs.shown.clear();
    FormConfig->ButtonSave->click();
    bool claimedSuccess = false;
    bool reportedFailure = false;
    for (const auto& shown : dialogs.shown) {
        claimedSuccess |= shown.text == "Konfiguracia uložená.";
        // Matched on a substring, so any error wording containing it counts as a reported failure.
        reportedFailure |= shown.kind == DialogKind::Error && shown.text.find("nepodarilo") != std::string::npos;
    }
    EXPECT_FALSE(claimedSuccess);
    EXPECT_TRUE(reportedFailure);
}

TEST_F(FormConfigTest, ControlsCarryTheirNamesLabelsHintsAndLimits)
{
    StartProgram("PSWCFG=x\n");
    OpenWindow();
    EXPECT_EQ(FormConfig->windowTitle().toStdString(), "Konfigurácia programu");
    struct Edit {
        const char* name;
        const char* label;
        const char* hint;
        int maxLength; // 0: no limit of its own
        bool digitsOnly;
    };
    const Edit edits[] = {
        {"edtApiServer", "API Server", "", 0, false},
        {"lbledtApiId", "API ID", "Prihlasovacie mena na API server", 0, false},
        {"lbledtPassword", "API heslo", "Prihlasovacie heslo na API server", 0, false},
        {"EditPeppolId", "Peppol ID", "Identifikátor je zhodný s DIČ podnikateľa", 0, true},
        {"EditReceiver", "Príjemca", "", 0, false},
        {"edtWorkingPath", "Pracovný adresár", "", 0, false},
        {"lbledtName", "Firma", "", 0, false},
        {"lbledtSchemaId", "Schema ID", "", 0, false},
        {"lbledtDic", "DIČ", "", 0, true},
        {"lbledtIco", "IČO", "", 0, true},
        {"lbledtIcDph", "IČ DPH", "", 0, false},
        {"lbledtStreet", "Ulica", "", 0, false},
        {"lbledtBuildNumber", "Popisné číslo", "", 6, true},
        {"lbledtCity", "Mesto", "", 0, false},
        {"lbledtPsc", "PSČ", "", 6, true},
        {"lbledtCountry", "Kód krajiny", "", 6, false},
        {"lbledtTel", "Telefón", "", 15, true},
        {"lbledtEmail", "e-mail", "", 25, false},
        {"lbledtBankName", "Name", "", 0, false},
        {"lbledtIban", "IBAN", "", 24, false},
        {"lbledtSwift", "SWIFT", "", 0, false},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        // Controls are found by object name, so renaming one breaks this test even if the window
        // still looks the same.
        auto* edit = FormConfig->findChild<QLineEdit*>(QString::fromLatin1(e.name));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(LabelOf(FormConfig, edit).toStdString(), e.label);
        EXPECT_EQ(edit->toolTip().toStdString(), e.hint);
        // A limit of 0 in the table means the QLineEdit default maximum of 32767.
        EXPECT_EQ(edit->maxLength(), e.maxLength ? e.maxLength : 32767);
        // validate may change its text and position arguments, so they are non-const locals. A
        // field without a validator counts as accepting letters.
        int position = 0;
        QString letters = QStringLiteral("12a");
        const bool lettersAccepted = !edit->validator() ||
                                     edit->validator()->validate(letters, position) == QValidator::Acceptable;
        EXPECT_EQ(lettersAccepted, !e.digitsOnly);
    }
    EXPECT_FALSE(FormConfig->edtApiServer->isEnabled());
    EXPECT_FALSE(FormConfig->EditReceiver->isEnabled());
    EXPECT_EQ(FormConfig->EditPeppolId->placeholderText().toStdString(), "Peppol identifikátor");
    EXPECT_EQ(FormConfig->EditReceiver->placeholderText().toStdString(), "Príjemca faktúry");

    struct Labelled {
        QWidget* field;
        QLabel* label;
        const char* labelName;
        const char* text;
    };
    // Each label is checked by object name and by text. It is also checked through LabelOf, so it
    // must be tied to its field as a buddy or by its form row.
    for (const Labelled& l : {Labelled{FormConfig->cbbSender, FormConfig->lblSender, "lblSender", "Vystaviteľ Trelvony"},
                              Labelled{FormConfig->EditReceiver, FormConfig->lblReceiver, "lblReceiver", "Príjemca"},
                              Labelled{FormConfig->edtScanTimeout, FormConfig->lblScanTimeout, "lblScanTimeout",
                                       "Interval spracovania faktúr [minúty]"},
                              Labelled{FormConfig->edtScanFile, FormConfig->lblScanInboxTimeout, "lblScanInboxTimeout",
                                       "Interval zisťovania súboru download.now [sec]"}}) {
        SCOPED_TRACE(l.labelName);
        EXPECT_EQ(l.label->objectName().toStdString(), l.labelName);
        EXPECT_EQ(l.label->text().toStdString(), l.text);
        EXPECT_EQ(LabelOf(FormConfig, l.field).toStdString(), l.text);
    }
    EXPECT_EQ(FormConfig->edtScanTimeout->toolTip().toStdString(),
              "Čas prijímania - odosielania faktúr.\nZadajte 0 ak si aplikácia sama aktivuje spracovanie faktúr.");
    EXPECT_EQ(FormConfig->edtScanFile->toolTip().toStdString(), "Čas skenovania existencie súboru download.now");
    // This 1 to 60 range is what clamps FTIMEOUT=120 to 60 in the settings test.
    EXPECT_EQ(FormConfig->edtScanFile->minimum(), 1);
    EXPECT_EQ(FormConfig->edtScanFile->maximum(), 60);
    EXPECT_EQ(FormConfig->edtScanTimeout->minimum(), 0);

    struct Button {
        const char* name;
        const char* caption;
    };
    for (const Button& b : {Button{"ButtonSave", "Uloz konfiguraciu"}, Button{"Button1", "Test pripojenia"},
                            Button{"ButtonWPath", "Nalistuj"}, Button{"BitBtnPswEnter", "Potvrď"}}) {
        SCOPED_TRACE(b.name);
        auto* button = FormConfig->findChild<QPushButton*>(QString::fromLatin1(b.name));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), b.caption);
    }
    // The group box title is compared exactly, including its leading and trailing spaces.
    EXPECT_EQ(FormConfig->rgFormatXml->title().toStdString(), "  Formát XML súborov  ");
    EXPECT_FALSE(FormConfig->rgFormatXml->isEnabled());
    EXPECT_EQ(FormConfig->rgFormatXmlItems->button(0)->text().toStdString(), "BIS3");
    EXPECT_EQ(FormConfig->rgFormatXmlItems->button(1)->text().toStdString(), "FLAT");
    EXPECT_EQ(FormConfig->CheckBoxCreditNote->text().toStdString(), "Dobropis");
    EXPECT_EQ(FormConfig->CheckBoxCreditNote->toolTip().toStdString(), "Zatrhnutím voľby je povolené vytváranie dobropisov");
    EXPECT_EQ(FormConfig->CheckBoxTestMode->text().toStdString(), "Test mód");
    EXPECT_FALSE(FormConfig->CheckBoxTestMode->isVisible());
    // isVisibleTo is measured relative to the page, so these widgets count as hidden whether or
    // not the window itself is showing.
    for (QWidget* hidden : std::initializer_list<QWidget*>{FormConfig->cbbSender, FormConfig->lblSender,
                                                           FormConfig->EditReceiver, FormConfig->lblReceiver})
        EXPECT_FALSE(hidden->isVisibleTo(FormConfig->tsConfig)) << hidden->objectName().toStdString();
    // The sender combo stays hidden but still holds two items.
    ASSERT_EQ(FormConfig->cbbSender->count(), 2);

    // Tab order, captions and page object names are checked position by position for the three
    // pages.
    const char* tabs[] = {"Konfigurácia", "Užívateľ", "Banka"};
    QWidget* pages[] = {FormConfig->tsConfig, FormConfig->tsUser, FormConfig->tsBank};
    const char* pageNames[] = {"tsConfig", "tsUser", "tsBank"};
    ASSERT_EQ(FormConfig->pgcConfig->count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(pageNames[i]);
        EXPECT_EQ(FormConfig->pgcConfig->widget(i), pages[i]);
        EXPECT_EQ(pages[i]->objectName().toStdString(), pageNames[i]);
        EXPECT_EQ(FormConfig->pgcConfig->tabText(i).toStdString(), tabs[i]);
    }
}


// A connection test that records the credentials it was given and accepts only one password.
class RecordingConnectionTest : public IConnectionTest {
public:
    // The probe always reports the server as reachable, so the outcome depends only on the login
    // below.
    TServerProbe ProbeServer() override { return {true, "Server http://127.0.0.1:9/", "Dostupný\r\nOdpoveď: "}; }
    std::string RequestToken(const std::string& userId, const std::string& password) override
    {
        // Each attempt is recorded before the password check, so failed logins show up in the list
        // too.
        logins.push_back(userId + " / " + password);
        // Any other password throws with an error text, just as a refused login would.
        if (password != "nové heslo")
            throw platform::Exception("Chyba komunikácie s Peppol API. Kód: 401, Odpoveď: Unauthorized");
        return "token";
    }
    std::vector<std::string> logins;
};

TEST_F(FormConfigTest, ConnectionTestLogsInWithWhatTheWindowShowsWithoutSavingIt)
{
    StartProgram("", "[USER]\nAPIID=starý\n");
    RecordingConnectionTest connection;
    FormConfig->SetConnectionTest(&connection);
    OpenWindow();
    TypePassword(QStringLiteral("heslo"));
    // Snapshots of the ini and the stored credentials let the end of the test show that the
    // connection test wrote nothing.
    const std::string iniBefore = ReadBytes(install.Path() / "peppol.ini");
    const std::string storedUser = CurrentSender.ApiUserId;
    const std::string storedPassword = CurrentSender.ApiPassword;

    FormConfig->lbledtApiId->setText(QStringLiteral("nový"));
    FormConfig->lbledtPassword->setText(QStringLiteral("nové heslo"));
    dialogs.shown.clear();
    FormConfig->Button1->click();

    // Exactly one login, made with the edited field values rather than the stored user, so the
    // test reads the window's current fields.
    EXPECT_EQ(connection.logins, std::vector<std::string>{"nový / nové heslo"});
    ASSERT_FALSE(dialogs.shown.empty());
    // With the probe up and the password accepted, the result is an information dialog.
    EXPECT_EQ(dialogs.shown.back().kind, DialogKind::Information);
    // Nothing was saved by the test.
    EXPECT_EQ(CurrentSender.ApiUserId, storedUser);
    EXPECT_EQ(CurrentSender.ApiPassword, storedPassword);
    EXPECT_EQ(ReadBytes(install.Path() / "peppol.ini"), iniBefore);
    // The window's pointer is reset because the recording object lives on this test's stack and is
    // destroyed when the test returns.
    FormConfig->SetConnectionTest(nullptr);
}

} // namespace
