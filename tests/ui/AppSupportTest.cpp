#include "UiFixture.h"

#include "ui/AppSupport.h"
#include "ui/DocumentView.h"

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QStyle>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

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

TEST(ProgramStyle, DrawsTheBarExtensionIconsAndLeavesTheOtherIconsToThePlatformStyle)
{
    TestApplication();
    const std::unique_ptr<QStyle> style(CreateProgramStyle());
    const QImage horizontal = style->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16, 16).toImage();
    const QImage vertical = style->standardIcon(QStyle::SP_ToolBarVerticalExtensionButton).pixmap(16, 16).toImage();
    ASSERT_FALSE(horizontal.isNull());
    ASSERT_FALSE(vertical.isNull());
    EXPECT_NE(horizontal, vertical);
    // Something is drawn: not every pixel is transparent.
    bool drawn = false;
    for (int y = 0; y < horizontal.height() && !drawn; ++y)
        for (int x = 0; x < horizontal.width() && !drawn; ++x)
            drawn = qAlpha(horizontal.pixel(x, y)) != 0;
    EXPECT_TRUE(drawn);
    EXPECT_FALSE(style->standardIcon(QStyle::SP_MessageBoxWarning).isNull());
}

TEST(SimpleTextShaping, ReachesTheApplicationFontAndTheFontsControlsSetForThemselves)
{
    QApplication& app = TestApplication();
    const QFont saved = app.font();
    UseSimpleTextShaping(app);
    EXPECT_TRUE(app.font().styleStrategy() & QFont::PreferNoShaping);
    // The document view sets a face and a size of its own: it must keep drawing unshaped.
    QTextEdit view;
    PrepareDocumentView(&view);
    EXPECT_TRUE(view.font().styleStrategy() & QFont::PreferNoShaping);
    EXPECT_EQ(view.font().pixelSize(), 12);
    app.setFont(saved);
}

} // namespace
