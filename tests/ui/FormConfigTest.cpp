#include "UiFixture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using platform::DialogKind;

class FormConfigTest : public UiFixture {
protected:
    void OpenWindow()
    {
        FormMain->configuration->trigger();
        ASSERT_TRUE(FormConfig->IsShown);
    }
    bool GateClosed() const { return FormConfig->PanelPassword->isVisible() && !FormConfig->pnlTop->isVisible(); }
    void TypePassword(const QString& text)
    {
        FormConfig->EditPassword->setText(text);
        FormConfig->BitBtnPswEnter->click();
    }
    // A key typed into a control, as the window system delivers it.
    static void PressKey(QWidget* target, int key)
    {
        target->setFocus();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
};

TEST_F(FormConfigTest, GateOpensOnlyForTheExactPassword)
{
    StartProgram("PSWCFG=Tajne1\n");
    OpenWindow();
    EXPECT_TRUE(GateClosed());
    for (const char* wrong : {"tajne1", "Tajne1 ", "", "Tajne"}) {
        SCOPED_TRACE(wrong);
        dialogs.shown.clear();
        TypePassword(QString::fromUtf8(wrong));
        EXPECT_TRUE(GateClosed());
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[0].title, "Nesprávne heslo");
        EXPECT_EQ(dialogs.shown[0].text, "Chyba pri zadaní hesla.");
        EXPECT_EQ(FormConfig->EditPassword->text().toStdString(), wrong); // the entry is kept
    }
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
    emit FormConfig->EditPassword->returnPressed();
    EXPECT_FALSE(GateClosed());
}

TEST_F(FormConfigTest, EnterKeyChecksTheEntryOnceAndClicksNothingElse)
{
    StartProgram("PSWCFG=x\n");
    OpenWindow();
    FormConfig->EditPassword->setText(QStringLiteral("wrong"));
    dialogs.shown.clear();
    PressKey(FormConfig->EditPassword, Qt::Key_Return);
    EXPECT_EQ(dialogs.shown.size(), 1u); // one warning, not one more from a default button

    TypePassword(QStringLiteral("x"));
    ASSERT_FALSE(GateClosed());
    dialogs.shown.clear();
    PressKey(FormConfig->lbledtApiId, Qt::Key_Return);
    EXPECT_TRUE(dialogs.shown.empty()); // neither saved nor tested the connection
    EXPECT_TRUE(FormConfig->isVisible());
}

TEST_F(FormConfigTest, EscapeClosesAsTheCloseButtonDoesAndTheTimersComeBack)
{
    StartProgram("PSWCFG=x\nFTIMEOUT=3\nSCTIMEOUT=1\n");
    OpenWindow();
    ASSERT_FALSE(FormMain->tmrScanFiles->isActive());
    TypePassword(QStringLiteral("x"));
    PressKey(FormConfig->lbledtApiId, Qt::Key_Escape);
    EXPECT_FALSE(FormConfig->isVisible());
    EXPECT_FALSE(FormConfig->IsShown);
    EXPECT_TRUE(FormMain->tmrScanFiles->isActive());
    EXPECT_TRUE(FormMain->tmrDownload->isActive());
    OpenWindow();
    EXPECT_TRUE(GateClosed());
}

TEST_F(FormConfigTest, ReopeningShowsTheClosedGateWithAnEmptyEntry)
{
    StartProgram("PSWCFG=Tajne1\n");
    OpenWindow();
    TypePassword(QStringLiteral("Tajne1"));
    ASSERT_FALSE(GateClosed());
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
    EXPECT_EQ(FormConfig->edtApiServer->text().toStdString(), "http://127.0.0.1:9/");
    EXPECT_EQ(FormConfig->pgcConfig->currentWidget(), FormConfig->tsConfig);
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

    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, "Konfiguracia uložená.");
    EXPECT_TRUE(GateClosed());
    EXPECT_EQ(CurrentSender.EndpointId, "222");
    EXPECT_EQ(CurrentSender.ApiUserId, "new");
    EXPECT_EQ(CurrentSender.Name, "Firma s.r.o.");
    EXPECT_EQ(CurrentSender.TaxNumber, "2020");
    EXPECT_EQ(CurrentSender.Address.StreetName, "Hlavná");
    EXPECT_EQ(CurrentSender.Account.Iban, "SK0011");
    EXPECT_EQ(ScanTimeout, 7);
    EXPECT_EQ(ScanServerTimeout, 0);
    const std::string ini = ReadFile(install.path / "peppol.ini");
    EXPECT_NE(ini.find("Firma s.r.o."), std::string::npos);
    EXPECT_NE(ini.find("SK0011"), std::string::npos);

    // Intervals apply when the window closes: 0 leaves the exchange timer off.
    FormConfig->close();
    EXPECT_TRUE(FormMain->tmrScanFiles->isActive());
    EXPECT_EQ(FormMain->tmrScanFiles->interval(), 7000);
    EXPECT_FALSE(FormMain->tmrDownload->isActive());
}

TEST_F(FormConfigTest, FailedSaveSaysSoAndNeverClaimsSuccess)
{
    StartProgram("PSWCFG=x\n");
    OpenWindow();
    TypePassword(QStringLiteral("x"));
    IniFilePath = install.path / "missing-folder" / "peppol.ini";
    dialogs.shown.clear();
    FormConfig->ButtonSave->click();
    bool claimedSuccess = false;
    bool reportedFailure = false;
    for (const auto& shown : dialogs.shown) {
        claimedSuccess |= shown.text == "Konfiguracia uložená.";
        reportedFailure |= shown.kind == DialogKind::Error && shown.text.find("nepodarilo") != std::string::npos;
    }
    EXPECT_FALSE(claimedSuccess);
    EXPECT_TRUE(reportedFailure);
}

} // namespace
