/*
 * Checks that SafeFileNameComponent turns any text into one file name that stays inside its
 * folder, and that IsSafeFileNameComponent accepts only such names; the rows give exact results,
 * and a second test joins results to a folder.
 */
#include "platform/SafeFileName.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::IsSafeFileNameComponent;
using platform::SafeFileNameComponent;

TEST(SafeFileName, ReplacesWhatCouldLeaveTheFolder)
{
    // Slashes, backslashes and control characters become underscores, a lone "." becomes "_", and
    // letters past ASCII such as "č" pass unchanged.
    const struct {
        const char* text;
        const char* safe;
    } rows[] = {
        {"FA2026005", "FA2026005"},
        {"", ""},
        {".", "_"},
        {"..", "._"},
        {"...", "._."},
        {"../../etc/passwd", ".__.__etc_passwd"},
        {"a\\b", "a_b"},
        {"/abs", "_abs"},
        {"F-1.2026", "F-1.2026"},
        {"tab\there", "tab_here"},
        {"line\r\nbreak", "line__break"},
        {"del\x7f", "del_"},
        {"c1\xc2\x85x", "c1_x"},
        {"Faktúra č. 7", "Faktúra č. 7"},
        {"trailing.", "trailing."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(SafeFileNameComponent(row.text), row.safe);
    }
}

TEST(SafeFileName, ResultIsOneComponentInsideItsFolder)
{
    const std::filesystem::path folder = "/work/INBOX";
    for (const char* text : {"..", "../x", "a/../../b", "\\..\\..", "./.", "x/"}) {
        SCOPED_TRACE(text);
        const std::string safe = SafeFileNameComponent(text);
        // Normalizing removes any ".." step, so a name that climbed out or split into folders
        // would change the parent; ".." becomes "._", giving "/work/INBOX/._.xml".
        const std::filesystem::path joined = (folder / (safe + ".xml")).lexically_normal();
        EXPECT_EQ(joined.parent_path(), folder);
        EXPECT_TRUE(IsSafeFileNameComponent(safe));
    }
}

TEST(SafeFileName, TellsWhetherATextIsAlreadySafe)
{
    EXPECT_TRUE(IsSafeFileNameComponent("FA-2026-05"));
    EXPECT_FALSE(IsSafeFileNameComponent(""));
    EXPECT_FALSE(IsSafeFileNameComponent(".."));
    EXPECT_FALSE(IsSafeFileNameComponent("a/b"));
    EXPECT_FALSE(IsSafeFileNameComponent("a\nb"));
}
