/*
 * Tests that the window position and size are loaded from and saved to an INI file's WINDOW
 * section. Loading falls back to the defaults 10, 10, 720, 760 for any missing or unreadable value
 * and still reports success. Saving rewrites only that section's keys, and failures come back as
 * false with a message rather than as an exception.
 */
#include "config/WindowPlacement.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

TEST(WindowPlacement, MissingKeysGiveTheDefaults)
{
    ScratchFolder folder;
    struct Case {
        const char* name;
        const char* content;
        TWindowPlacement expected;
    };
    const Case cases[] = {
        {"no file", nullptr, {10, 10, 720, 760}},
        {"no section", "[USER]\nNAME=a\n", {10, 10, 720, 760}},
        {"some keys", "[window]\nwidth=1024\nPOS_Y=-20\n", {10, -20, 1024, 760}},
        {"not numbers", "[WINDOW]\nWIDTH=wide\nHEIGHT=\nPOS_X=0x10\n", {16, 10, 720, 760}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "peppol.ini");
        if (c.content)
            WriteBytes(folder / "peppol.ini", c.content);
        // Non-default starting values show that loading overwrites every field.
        TWindowPlacement placement{1, 2, 3, 4};
        EXPECT_TRUE(LoadWindowPlacement(folder / "peppol.ini", placement));
        EXPECT_EQ(placement.PosX, c.expected.PosX);
        EXPECT_EQ(placement.PosY, c.expected.PosY);
        EXPECT_EQ(placement.Width, c.expected.Width);
        EXPECT_EQ(placement.Height, c.expected.Height);
    }
}

TEST(WindowPlacement, SavingRoundTripsAndKeepsTheRestOfTheFile)
{
    ScratchFolder folder;
    WriteBytes(folder / "peppol.ini", "[USER]\nNAME=Firma\n[WINDOW]\nHEIGHT=1\n");
    ASSERT_TRUE(SaveWindowPlacement(folder / "peppol.ini", {-5, 40, 1280, 900}));
    EXPECT_EQ(ReadBytes(folder / "peppol.ini"),
              "[USER]\nNAME=Firma\n[WINDOW]\nHEIGHT=900\nWIDTH=1280\nPOS_X=-5\nPOS_Y=40\n");
    TWindowPlacement placement;
    ASSERT_TRUE(LoadWindowPlacement(folder / "peppol.ini", placement));
    EXPECT_EQ(placement.PosX, -5);
    EXPECT_EQ(placement.PosY, 40);
    EXPECT_EQ(placement.Width, 1280);
    EXPECT_EQ(placement.Height, 900);
}

TEST(WindowPlacement, FailuresAreReportedNotThrown)
{
    ScratchFolder folder;
    // A folder in the file's place makes both reading and writing fail.
    std::filesystem::create_directory(folder / "peppol.ini");
    std::string error;
    TWindowPlacement placement{1, 2, 3, 4};
    EXPECT_FALSE(LoadWindowPlacement(folder / "peppol.ini", placement, &error));
    EXPECT_NE(error, "");
    EXPECT_EQ(placement.Width, 720);
    error.clear();
    EXPECT_FALSE(SaveWindowPlacement(folder / "peppol.ini", placement, &error));
    EXPECT_NE(error, "");
}
