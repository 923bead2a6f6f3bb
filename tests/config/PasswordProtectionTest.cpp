/*
 * Checks that EncryptPassword turns a password into Base64 text protected under a key file in the
 * fixture folder, and that DecryptPassword turns it back. A failed decryption returns an empty
 * string and a notice rather than throwing.
 */
#include "config/PasswordProtection.h"
#include "platform/Base64.h"

#include "SettingsFixture.h"

#include <gtest/gtest.h>

using PasswordProtection = SettingsFixture;

TEST_F(PasswordProtection, RoundTripsByteForByte)
{
    // Covers non-ASCII text, an embedded NUL byte, 300 bytes and surrounding blanks, all of which
    // must come back byte for byte.
    const std::string cases[] = {"heslo", "Ľadová kôra 2024!", std::string("a\0b", 3), std::string(300, 'z'), " x "};
    for (const auto& password : cases) {
        SCOPED_TRACE(password);
        platform::TUserNotice notice;
        const std::string stored = EncryptPassword(password, &notice);
        EXPECT_EQ(notice.Text, "");
        EXPECT_TRUE(platform::Base64Decode(stored).has_value()) << stored;
        EXPECT_EQ(DecryptPassword(stored, &notice), password);
        EXPECT_EQ(notice.Text, "");
    }
}

TEST_F(PasswordProtection, EmptyInEmptyOutWithoutANotice)
{
    platform::TUserNotice notice;
    EXPECT_EQ(EncryptPassword("", &notice), "");
    EXPECT_EQ(DecryptPassword("", &notice), "");
    // Stored text made only of blanks and line breaks counts as empty.
    EXPECT_EQ(DecryptPassword(" \r\n", &notice), "");
    EXPECT_EQ(notice.Text, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "keys" / "protection.key")); // no key made for nothing
}

TEST_F(PasswordProtection, TwoProtectionsDifferAndBothRead)
{
    const std::string first = EncryptPassword("heslo");
    const std::string second = EncryptPassword("heslo");
    // Protecting the same text twice gives different outputs, and each one still decrypts.
    EXPECT_NE(first, second);
    EXPECT_EQ(DecryptPassword(first), "heslo");
    EXPECT_EQ(DecryptPassword(second), "heslo");
}

TEST_F(PasswordProtection, ValueFromAnotherKeyGivesEmptyAndANotice)
{
    // The foreign value is protected under another key file. The next encryption creates our own
    // key, so decryption then fails on a mismatch rather than on a missing key.
    platform::SetDataProtectionKeyFile(folder / "elsewhere.key");
    const std::string foreign = EncryptPassword("heslo");
    platform::SetDataProtectionKeyFile(folder / "keys" / "protection.key");
    EncryptPassword("our own key exists");

    platform::TUserNotice notice;
    EXPECT_EQ(DecryptPassword(foreign, &notice), "");
    EXPECT_EQ(notice.Title, "");
    EXPECT_EQ(notice.Text.rfind("Chyba ochrany hesla: ", 0), 0u) << notice.Text;
}

TEST_F(PasswordProtection, MissingKeyGivesEmptyAndANotice)
{
    const std::string stored = EncryptPassword("heslo");
    std::filesystem::remove(folder / "keys" / "protection.key");
    platform::TUserNotice notice;
    EXPECT_EQ(DecryptPassword(stored, &notice), "");
    // The notice names the key file that could not be read.
    EXPECT_NE(notice.Text.find("protection.key"), std::string::npos) << notice.Text;
}
