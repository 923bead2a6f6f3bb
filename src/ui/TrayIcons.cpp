/*
 * Draws the program's icons with QPainter at run time rather than loading image files. Three
 * helpers paint an envelope, a page and a folder on a transparent 24 x 24 pixmap, and MakeIcons
 * combines them into the icon list. Each public getter caches its icon in a function-local static,
 * built on the first call, so that drawing runs only once. ExtensionIcon alone is redrawn on every
 * call, at 16 x 16.
 */
#include "ui/TrayIcons.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace {

constexpr int Size = 24;

QPixmap Envelope(QColor body, QColor flap, bool arrows)
{
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The body and the flap are both outlined in the flap colour, darkened.
    p.setPen(QPen(flap.darker(140), 1.2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5, 5.5, 19, 13), 2, 2);
    QPainterPath flapPath;
    flapPath.moveTo(3, 6.5);
    flapPath.lineTo(12, 13);
    flapPath.lineTo(21, 6.5);
    p.setBrush(Qt::NoBrush);
    // The flap is a V, stroked only, running from the top corners down to the middle at (12, 13).
    p.drawPath(flapPath);
    if (arrows) {
        p.setPen(QPen(QColor("#ffffff"), 2.2));
        // The arc spans 270 degrees, because Qt counts angles in sixteenths of a degree. That
        // leaves a quarter of the circle open.
        p.drawArc(QRectF(13, 12, 9, 9), 0, 270 * 16);
    }
    return pixmap;
}

QPixmap Document(QColor paper, QColor fold)
{
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath page;
    page.moveTo(5.5, 2.5);
    page.lineTo(14.5, 2.5);
    page.lineTo(19.5, 7.5);
    page.lineTo(19.5, 21.5);
    page.lineTo(5.5, 21.5);
    page.closeSubpath();
    p.setPen(QPen(fold.darker(150), 1));
    p.setBrush(paper);
    p.drawPath(page);
    p.setBrush(fold);
    QPainterPath corner;
    corner.moveTo(14.5, 2.5);
    corner.lineTo(14.5, 7.5);
    corner.lineTo(19.5, 7.5);
    corner.closeSubpath();
    // The clipped top-right corner is filled as a triangle in the fold colour.
    p.drawPath(corner);
    p.setPen(QPen(fold.darker(130), 1));
    // This draws three text lines, at y = 11, 14 and 17. The next step, 20, would pass the limit
    // of 18.
    for (int y = 11; y <= 18; y += 3)
        p.drawLine(QPointF(8, y), QPointF(17, y));
    return pixmap;
}

QPixmap Folder(QColor color)
{
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.darker(150), 1));
    p.setBrush(color.darker(115));
    p.drawRoundedRect(QRectF(2.5, 4.5, 8, 5), 1.5, 1.5);
    p.setBrush(color);
    // The body starts at y = 7.5, over the tab that runs from 4.5 to 9.5. Only the tab's top 3
    // units show above it.
    p.drawRoundedRect(QRectF(2.5, 7.5, 19, 13), 1.5, 1.5);
    return pixmap;
}

std::array<QIcon, PeppolIconCount> MakeIcons()
{
    std::array<QIcon, PeppolIconCount> icons;
    icons[0] = QIcon(Envelope(QColor("#5b8fb9"), QColor("#dce9f3"), false));
    QIcon document(Document(QColor("#ffffff"), QColor("#c9d6e0")));
    // Icon 1 shows the second colouring in selected mode. Icon 2 is the same picture as a plain
    // icon.
    document.addPixmap(Document(QColor("#fff4c2"), QColor("#e0c868")), QIcon::Selected);
    icons[1] = document;
    icons[2] = QIcon(Document(QColor("#fff4c2"), QColor("#e0c868")));
    icons[3] = QIcon(Folder(QColor("#7fbf7f")));  // received
    icons[4] = QIcon(Folder(QColor("#6fa8dc")));  // sent
    icons[5] = QIcon(Folder(QColor("#f2c46d")));  // waiting to be sent
    icons[6] = QIcon(Folder(QColor("#b4a7d6")));  // not yet imported
    // The faulty root and the busy tray share this one.
    icons[7] = QIcon(Envelope(QColor("#d9704f"), QColor("#f6d5c9"), true));
    // Indices 8 to PeppolIconCount - 1, four of them with a count of 12, share one plain folder.
    for (int i = 8; i < PeppolIconCount; ++i)
        icons[i] = QIcon(Folder(QColor("#b7c3cc")));
    return icons;
}

} // namespace

const QIcon& PeppolIcon(int index)
{
    static const std::array<QIcon, PeppolIconCount> icons = MakeIcons();
    // An index outside the list falls back to icon 0, so -1 and 12 both give the idle tray.
    if (index < 0 || index >= PeppolIconCount)
        index = 0;
    return icons[static_cast<std::size_t>(index)];
}

const QIcon& FailedTrayIcon()
{
    static const QIcon icon = [] {
        QPixmap pixmap = Envelope(QColor("#5b8fb9"), QColor("#dce9f3"), false);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor("#ffffff"), 1));
        p.setBrush(QColor("#c62828"));
        // The badge spans x 11.5 to 23.5 and y 10.5 to 22.5, centred at (17.5, 16.5). The
        // exclamation's stroke and dot sit on its centre line, x = 17.5.
        p.drawEllipse(QRectF(11.5, 10.5, 12, 12));
        p.setPen(QPen(QColor("#ffffff"), 2));
        p.drawLine(QPointF(17.5, 13), QPointF(17.5, 17.5));
        p.drawPoint(QPointF(17.5, 20));
        return QIcon(pixmap);
    }();
    return icon;
}

const QIcon& RevealIcon()
{
    static const QIcon icon = [] {
        QPixmap pixmap(Size, Size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath eye;
        eye.moveTo(2, 12);
        // Two quadratic curves from (2, 12) to (22, 12), one bulging up and one down, form the
        // eye's outline.
        eye.quadTo(12, 2, 22, 12);
        eye.quadTo(12, 22, 2, 12);
        p.setPen(QPen(QColor("#1d2b36"), 1.6));
        p.setBrush(QColor("#ffffff"));
        p.drawPath(eye);
        p.setBrush(QColor("#3f77a5"));
        p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
        return QIcon(pixmap);
    }();
    return icon;
}

QIcon ExtensionIcon(bool vertical)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(QColor("#1d2b36"), 1.5));
    if (vertical)
        p.setTransform(QTransform(0, 1, 1, 0, 0, 0)); // mirrored over the diagonal: points down
    // Two chevrons, 5 units apart, each run from (x, 4) to (x + 3.5, 8) and back to (x, 12).
    for (int x : {4, 9}) {
        p.drawLine(QPointF(x, 4), QPointF(x + 3.5, 8));
        p.drawLine(QPointF(x + 3.5, 8), QPointF(x, 12));
    }
    // Painting is finished before the pixmap is handed to QIcon.
    p.end();
    return QIcon(pixmap);
}
