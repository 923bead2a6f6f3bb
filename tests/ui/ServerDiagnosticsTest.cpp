#include "UiAccessPointFixture.h"

#include "config/AccessPointSettings.h"
#include "accesspoint/TDMI.h"
#include "ui/ServerDiagnostics.h"

#include <gtest/gtest.h>

namespace {

using platform::DialogKind;

using ServerDiagnosticsTest = UiAccessPointFixture;

TEST_F(ServerDiagnosticsTest, ServerUpAndLoginRightGiveTwoInformationDialogs)
{
    FormMain->testConnection->trigger();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Information);
    EXPECT_EQ(dialogs.shown[0].title, "Server " + fake.BaseUrl());
    EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Information);
    EXPECT_EQ(dialogs.shown[1].title, "Prihlásenie k serveru.");
    EXPECT_EQ(dialogs.shown[1].text, fake.BaseUrl() + " prebehlo v poriadku");
    EXPECT_EQ(fake.RequestsTo("/api/auth").size(), 1u);
    EXPECT_TRUE(fake.Violations().empty());
}

TEST_F(ServerDiagnosticsTest, FailedLoginFollowsTheAvailabilityWithAWarning)
{
    const struct {
        const char* name;
        bool wrongPassword;
        FakeAnswer answer;
    } cases[] = {
        {"wrong password", true, {}},
        {"answer not JSON", false, {200, "<html>", "text/html"}},
        {"server error at login", false, {500, "{}", "application/json"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        fake.ClearAnswers();
        CurrentSender.ApiPassword = row.wrongPassword ? "nespravne" : kPassword;
        if (!row.wrongPassword)
            fake.SetAnswer("/api/auth", row.answer);
        FormMain->testConnectionClick();
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Information);
        EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[1].title, "Problém s pripojením k serveru.");
        const std::string& text = dialogs.shown[1].text;
        EXPECT_EQ(text.rfind(fake.BaseUrl() + "\r\n", 0), 0u) << text;
        EXPECT_GT(text.size(), fake.BaseUrl().size() + 2) << "the login's message follows";
        EXPECT_EQ(text.find(kPassword), std::string::npos);
        EXPECT_EQ(text.find("nespravne"), std::string::npos);
    }
}

TEST_F(ServerDiagnosticsTest, ServerDownShowsOnlyTheAvailabilityWarningAndNoLogin)
{
    const struct {
        const char* name;
        bool stopped;
    } cases[] = {{"refuses connections", true}, {"answers 503", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        fake.ClearRecords();
        if (row.stopped)
            ApiServerUrl = "http://127.0.0.1:" + std::to_string(FakeAccessPoint::RefusedPort()) + "/accesspoint";
        else
            fake.SetAnswer("/api/auth/whoami", {503, "busy", "text/plain"});
        FormMain->testConnectionClick();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[0].title, "Server " + ApiServerUrl);
        EXPECT_EQ(dialogs.shown[0].text.rfind("Nedostupný\r\n", 0), 0u) << dialogs.shown[0].text;
        EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
        ApiServerUrl = fake.BaseUrl();
    }
}

TEST_F(ServerDiagnosticsTest, AvailabilityAloneNeverLogsIn)
{
    FormMain->ButtonTestSrvClick();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Information);
    EXPECT_EQ(fake.RequestsTo("/api/auth/whoami").size(), 1u);
    EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
}

TEST_F(ServerDiagnosticsTest, DocumentListIsSavedBesideTheExecutableAndItsLastIdShown)
{
    fake.AddWaitingDocument({});
    const int last = fake.AddWaitingDocument({});
    const std::filesystem::path saved = install.Path() / "allData.json";
    WriteBytes(saved, "an earlier list that is much longer than the new one will ever be ...");
    FormMain->Button3Click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].title, "Doklady evidovane na servri.");
    EXPECT_EQ(dialogs.shown[0].text, "Pocet: 2");
    EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Confirmation);
    EXPECT_EQ(dialogs.shown[1].title, "Data prijate");
    EXPECT_EQ(dialogs.shown[1].text, "Posledne ID: " + std::to_string(last));
    const std::string text = ReadBytes(saved);
    EXPECT_EQ(text.front(), '{');
    EXPECT_NE(text.find("\"id\":" + std::to_string(last)), std::string::npos) << text;
    EXPECT_EQ(text.find("earlier"), std::string::npos);
}

TEST_F(ServerDiagnosticsTest, FailedDocumentListIsShownAfterItsCountOverAnEmptyFile)
{
    const struct {
        const char* name;
        bool wrongPassword;
        std::size_t dialogCount; // a failed login shows no count
    } cases[] = {{"list refused", false, 2}, {"login refused", true, 1}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        WriteBytes(install.Path() / "allData.json", "old");
        fake.SetAnswer("/api/peppol/documents", {403, "zakázané", "text/plain"});
        CurrentSender.ApiPassword = row.wrongPassword ? "nespravne" : kPassword;
        FormMain->Button3Click();
        ASSERT_EQ(dialogs.shown.size(), row.dialogCount);
        if (row.dialogCount == 2) {
            EXPECT_EQ(dialogs.shown[0].text, "Pocet: 0");
        }
        EXPECT_EQ(dialogs.shown.back().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown.back().title, "Chyba v navratovych udajoch.");
        EXPECT_FALSE(dialogs.shown.back().text.empty());
        if (!row.wrongPassword) {
            EXPECT_EQ(dialogs.shown.back().text, "zakázané");
        }
        EXPECT_EQ(dialogs.shown.back().text.find("nespravne"), std::string::npos);
        EXPECT_EQ(ReadBytes(install.Path() / "allData.json"), "");
    }
}

TEST_F(ServerDiagnosticsTest, DocumentListThatCannotBeSavedStillReportsItsOutcome)
{
    FormMain->SetExecutableFolder(install.Path() / "missing");
    FormMain->Button3Click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Data prijate");
    EXPECT_FALSE(std::filesystem::exists(install.Path() / "missing"));
}

TEST_F(ServerDiagnosticsTest, WithoutAnAccessPointModuleTheCommandSaysSo)
{
    DMI = nullptr;
    FormMain->testConnectionClick();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Error);
    EXPECT_EQ(dialogs.shown[0].text, "Komunikácia s poštárom nie je k dispozícii.");
}

} // namespace
