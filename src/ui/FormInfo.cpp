#include "ui/FormInfo.h"

#include <QGuiApplication>
#include <QScreen>

TFormInfo* FormInfo = nullptr;

TFormInfo::TFormInfo(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormInfo"));
    setWindowTitle(QStringLiteral("Informácie o programe"));
    FormCreate();
}

void TFormInfo::FormCreate()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    setGeometry(area.right() - 420 + 1, area.top(), 420, area.height());
}
