#include "ui/Prehlad.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TPrehlad* Prehlad = nullptr;

TPrehlad::TPrehlad(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Prehlad"));
}

void TPrehlad::setVisible(bool visible)
{
    if (visible && !Memo1)
        BuildForm();
    QWidget::setVisible(visible);
}

void TPrehlad::BuildForm()
{
    auto* layout = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Button1 = new QPushButton(QStringLiteral("Načítaj"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    DBGrid1 = new QTableWidget(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    layout->addWidget(Memo1);
    layout->addWidget(Button1);
    layout->addWidget(DBGrid1);
}
