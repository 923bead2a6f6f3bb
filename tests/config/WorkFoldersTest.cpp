/*
 * Tests that the work-folder getters build each folder, lock-file and trigger-file path from
 * WorkingPath, return empty strings before it is set, and pass the sender endpoint and server URL
 * through from settings; the shared fixture is renamed so these tests group under WorkFolders.
 */
#include "config/Settings.h"
#include "config/WorkFolders.h"

#include "SettingsFixture.h"

#include <gtest/gtest.h>

using WorkFolders = SettingsFixture;

TEST_F(WorkFolders, PathsFollowTheWorkPathAtEveryCall)
{
    WorkingPath = "/srv/peppol";
    EXPECT_EQ(GetImportPath(), "/srv/peppol/IMPORT");
    EXPECT_EQ(GetInboxPath(), "/srv/peppol/INBOX");
    EXPECT_EQ(GetSentPath(), "/srv/peppol/SENT");
    EXPECT_EQ(GetErrorPath(), "/srv/peppol/ERROR");
    EXPECT_EQ(GetReceivePath(), "/srv/peppol/RECEIVE");
    EXPECT_EQ(GetLockFilePath(), "/srv/peppol/IMPORT/processing.lck");
    EXPECT_EQ(GetTriggerFilePath(), "/srv/peppol/INBOX/download.now");

    // A trailing slash must not double, and changing WorkingPath must change the next results, so
    // paths cannot be cached.
    WorkingPath = "/mnt/other/";
    EXPECT_EQ(GetInboxPath(), "/mnt/other/INBOX");
    EXPECT_EQ(GetLockFilePath(), "/mnt/other/IMPORT/processing.lck");
}

TEST_F(WorkFolders, NoPathsBeforeTheWorkPathIsKnown)
{
    // Nothing in this test sets WorkingPath, so every getter must give an empty string rather than
    // a bare folder name.
    for (const auto& path : {GetImportPath(), GetInboxPath(), GetSentPath(), GetErrorPath(), GetReceivePath(),
                             GetLockFilePath(), GetTriggerFilePath()})
        EXPECT_TRUE(path.empty()) << path;
}

TEST_F(WorkFolders, PeppolIdAndServerComeFromTheSettings)
{
    CurrentSender.EndpointId = "0245:2020123456";
    ApiServerUrl = "https://ap.example.sk/accesspoint";
    // Both values come back exactly as stored, unchanged.
    EXPECT_EQ(GetPeppolId(), "0245:2020123456");
    EXPECT_EQ(GetApiServerUrl(), "https://ap.example.sk/accesspoint");
}
