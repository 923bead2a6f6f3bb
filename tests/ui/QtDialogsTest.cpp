/*
 * Checks BuildMessageBox, which builds a QMessageBox from an icon kind, title, text and button
 * set. One test compares each button set's captions, with mnemonic ampersands removed, against
 * Slovak words. The other checks that after adjustSize the box is wide enough for its whole title
 * plus a 160-pixel margin, keeps the title as given, and turns the CRLF in its text into a single
 * LF.
 */
#include "UiFixture.h"

#include "ui/QtDialogs.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(QtDialogs, StandardButtonsSpeakSlovakWithOrWithoutQtsTranslation)
{
    TestApplication();
    const struct {
        QMessageBox::StandardButtons buttons;
        QStringList texts;
    } rows[] = {
        {QMessageBox::Ok, {"OK"}},
        {QMessageBox::Ok | QMessageBox::Cancel, {"OK", "Zrušiť"}},
        {QMessageBox::Yes | QMessageBox::No, {"Áno", "Nie"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.texts.join(QLatin1Char(' ')).toStdString());
        const std::unique_ptr<QMessageBox> box =
            BuildMessageBox(QMessageBox::Question, "Spracovanie Trelvon", "Text", row.buttons, QMessageBox::NoButton);
        QStringList texts;
        for (QAbstractButton* button : box->buttons())
            texts << button->text().remove(QLatin1Char('&'));
        // Both lists are sorted, so the check ignores the order in which the box lays out its
        // buttons.
        texts.sort();
        QStringList expected = row.texts;
        expected.sort();
        EXPECT_EQ(texts, expected);
    }
}

TEST(QtDialogs, BoxIsWideEnoughForItsWholeTitle)
{
    TestApplication();
    const std::string titles[] = {"Program servisna_podpora", "Chyba vo vstupnej štruktúre Trelvony.", "Viverada"};
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        const std::unique_ptr<QMessageBox> box =
            BuildMessageBox(QMessageBox::Warning, title, "neexistuje v adresári\r\n/opt/", QMessageBox::Ok, QMessageBox::Ok);
        box->adjustSize();
        // The title bar also holds the window's icon and its buttons.
        const int needed = QFontMetrics(box->font()).horizontalAdvance(QString::fromStdString(title)) + 160;
        EXPECT_GE(box->width(), needed);
        EXPECT_EQ(box->windowTitle().toStdString(), title);
        // The "\r\n" passed in comes back as one "\n", so the box shows no stray carriage return.
        EXPECT_EQ(box->text().toStdString(), "neexistuje v adresári\n/opt/");
    }
}

} // namespace
