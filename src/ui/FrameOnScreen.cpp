/*
 * Connects Qt top-level windows to the plain placement arithmetic. It reads the frame margins and
 * each screen's available area from Qt, passes them to ClampFrameToScreens, and applies the result
 * with resize and move. FitFrameTo works the other way: it derives a fixed client size from a
 * wanted frame rectangle. Both read the margins first and return them.
 */
#include "ui/FrameOnScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

TFrameMargins FrameMarginsOf(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    // QRect's right() and bottom() are inclusive on both rectangles, so the differences still
    // count pixels: a frame right of 809 and a client right of 804 give a right margin of 5.
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

std::vector<TScreenArea> AvailableScreenAreas()
{
    std::vector<TScreenArea> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        areas.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    return areas;
}

TFrameMargins KeepFrameOnScreen(QWidget& window)
{
    const TFrameMargins margins = FrameMarginsOf(window);
    const TWindowPlacement now{window.x(), window.y(), window.width(), window.height()};
    const TWindowPlacement kept = ClampFrameToScreens(now, margins, AvailableScreenAreas());
    // Only a value that changed is applied, so a window already on screen gets no resize or move.
    if (kept.Width != now.Width || kept.Height != now.Height)
        window.resize(kept.Width, kept.Height);
    if (kept.PosX != now.PosX || kept.PosY != now.PosY)
        window.move(kept.PosX, kept.PosY); // a top-level window's position is its frame's
    return margins;
}

TFrameMargins FitFrameTo(QWidget& window, const QRect& frame)
{
    const TFrameMargins margins = FrameMarginsOf(window);
    // The client never drops below 1 pixel: a frame 6 wide with margins 4 and 4 gives a width of
    // 1.
    const QSize client(std::max(1, frame.width() - margins.Left - margins.Right),
                       std::max(1, frame.height() - margins.Top - margins.Bottom));
    window.setFixedSize(client);
    window.move(frame.topLeft());
    return margins;
}
