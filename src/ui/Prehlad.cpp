/*
 * A test window that lists JSON records. Its controls are built on the first showing. The button
 * parses Memo1's JSON into FDMemTable1 through LoadJsonRecordList, and ShowTable rebuilds the
 * read-only grid from that vector.
 */
#include "ui/Prehlad.h"
#include "ui/WindowSupport.h"

#include "platform/Dialogs.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <exception>

TPrehlad* Prehlad = nullptr;

TPrehlad::TPrehlad(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Prehlad"));
    setWindowTitle(QStringLiteral("Prehlad"));
    resize(624, 441);
}

void TPrehlad::setVisible(bool visible)
{
    // Memo1 doubles as the built flag, so showing the window again does not build a second set of
    // controls.
    if (visible && !Memo1)
        BuildForm();
    QWidget::setVisible(visible);
}

void TPrehlad::BuildForm()
{
    Button1 = new QPushButton(QStringLiteral("Button1"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(160, 368, 249, 25);
    Memo1 = new QPlainTextEdit(QStringLiteral("Memo1"), this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(64, 64, 185, 89);
    DBGrid1 = new QTableWidget(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(40, 200, 553, 153);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(Button1, &QPushButton::clicked, this, &TPrehlad::Button1Click);
}

void TPrehlad::Button1Click()
{
    std::string notice;
    std::string failure;
    try {
        // The notice is non-empty only for blank text or text that is not a JSON array.
        notice = LoadJsonRecordList(Memo1->toPlainText().toStdString(), FDMemTable1);
    } catch (const std::exception& e) {
        // The rows before the failing record stay.
        failure = Outside(e.what());
    }
    // The grid is redrawn even after a failure, so the rows loaded before the failing record show.
    // The error box comes after the redraw.
    ShowTable();
    if (!failure.empty())
        platform::Dialogs().ShowMessage(platform::DialogKind::Error, "", failure);
    else if (!notice.empty())
        platform::Dialogs().ShowPlain(notice);
}

void TPrehlad::ShowTable()
{
    const auto& columns = JsonListColumns();
    // Painting is held off while every cell is replaced and turned back on at the end.
    DBGrid1->setUpdatesEnabled(false);
    // clear() removes the items and the header labels, so the labels are set again on each call.
    DBGrid1->clear();
    DBGrid1->setColumnCount(static_cast<int>(columns.size()));
    QStringList headers;
    for (const TJsonListColumn& column : columns)
        headers << QString::fromLatin1(column.Name);
    DBGrid1->setHorizontalHeaderLabels(headers);
    DBGrid1->setRowCount(static_cast<int>(FDMemTable1.size()));
    // An empty field gets no item, which leaves its cell blank.
    for (std::size_t row = 0; row < FDMemTable1.size(); ++row)
        for (std::size_t column = 0; column < columns.size(); ++column)
            if (!std::holds_alternative<std::monostate>(FDMemTable1[row][column]))
                DBGrid1->setItem(static_cast<int>(row), static_cast<int>(column),
                                 new QTableWidgetItem(QString::fromStdString(JsonFieldText(FDMemTable1[row][column]))));
    DBGrid1->setUpdatesEnabled(true);
}
