#include "UiFixture.h"

#include "ui/AppSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(VisualStyle, TheProgramsStyleIsInItsResourcesAndAMissingOneLeavesTheLookAlone)
{
    QApplication& app = TestApplication();
    app.setStyleSheet(QString());
    EXPECT_FALSE(ApplyVisualStyle(app, "Iceberg Moderno"));
    EXPECT_TRUE(app.styleSheet().isEmpty());
    EXPECT_TRUE(ApplyVisualStyle(app, "Iceberg Classico"));
    EXPECT_FALSE(app.styleSheet().isEmpty());
    app.setStyleSheet(QString());
}

} // namespace
