/*
 * Tests the application-wide look set through the shared test QApplication. The tests cover a
 * style sheet loaded by name from the program's resources, a program style that draws its own
 * toolbar extension icons, text shaping turned off even for a control that sets its own font, and
 * Qt's Slovak translation reaching the folder chooser. Each test that changes the application puts
 * back the style sheet or font it changed, since later tests use the same QApplication.
 */
#include "UiFixture.h"

#include "ui/AppSupport.h"
#include "ui/DocumentView.h"
#include "ui/QtDialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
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
    // Starts with no style sheet, so the next check shows that an unknown name leaves it
    // untouched.
    app.setStyleSheet(QString());
    EXPECT_FALSE(ApplyVisualStyle(app, "Iceberg Moderno"));
    EXPECT_TRUE(app.styleSheet().isEmpty());
    EXPECT_TRUE(ApplyVisualStyle(app, "Iceberg Classico"));
    EXPECT_FALSE(app.styleSheet().isEmpty());
    // Cleared again so later tests on the same application draw without it.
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
    // Different images show that each direction gets its own drawing.
    EXPECT_NE(horizontal, vertical);
    // Something is drawn: not every pixel is transparent.
    bool drawn = false;
    for (int y = 0; y < horizontal.height() && !drawn; ++y)
        for (int x = 0; x < horizontal.width() && !drawn; ++x)
            drawn = qAlpha(horizontal.pixel(x, y)) != 0;
    EXPECT_TRUE(drawn);
    // Icons other than the two extension buttons still come from the platform style.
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
    // The view sets a face and size of its own, which would drop a strategy it only took from the
    // application font.
    PrepareDocumentView(&view);
    EXPECT_TRUE(view.font().styleStrategy() & QFont::PreferNoShaping);
    EXPECT_EQ(view.font().pixelSize(), 12);
    app.setFont(saved);
}

TEST(QtTranslation, FolderChooserSpeaksSlovak)
{
    QApplication& app = TestApplication();
    ASSERT_TRUE(LoadQtTranslation(app)) << "Qt's Slovak translation (qt6-translations-l10n) is not installed";
    const std::unique_ptr<QFileDialog> chooser = BuildFolderChooser(nullptr, QStringLiteral("Pracovný adresár"), QString());
    EXPECT_EQ(chooser->windowTitle().toStdString(), "Pracovný adresár");
    QStringList shown;
    for (const QLabel* label : chooser->findChildren<QLabel*>())
        shown << label->text();
    for (const QAbstractButton* button : chooser->findChildren<QAbstractButton*>())
        shown << button->text() << button->toolTip();
    for (const QTreeView* view : chooser->findChildren<QTreeView*>())
        for (int column = 0; column < view->model()->columnCount(); ++column)
            shown << view->model()->headerData(column, Qt::Horizontal).toString();
    // Any of these English texts among the labels, buttons, tooltips or headers means that text
    // stayed untranslated.
    const QStringList english = {"Look in:", "Directory:", "Folder:", "&Choose", "Choose", "Cancel", "&Cancel", "Back",
                                 "Forward", "Parent Directory", "Create New Folder", "List View", "Detail View", "Name",
                                 "Size", "Type", "Date Modified", "Files of type:"};
    for (const QString& text : shown) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(english.contains(text));
    }
    // The Slovak cancel text must be present, so a dialog that shows no texts at all cannot pass.
    EXPECT_TRUE(shown.contains(QStringLiteral("Zrušiť")));
    // Type and date columns speak the system's language: only the names are shown.
    EXPECT_EQ(chooser->viewMode(), QFileDialog::List);
}

} // namespace
