#pragma once

#include "config/WindowPlacement.h"

#include <vector>

// The usable area of one screen.
struct TScreenArea {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

// Moves a saved placement onto the screens that exist now: onto the screen it overlaps most (the
// first screen when it overlaps none), no larger than that screen and wholly inside it. Returned
// unchanged when there is no screen.
TWindowPlacement ClampToScreens(TWindowPlacement placement, const std::vector<TScreenArea>& screens);

// What the window system's frame adds around a window's client area (title bar on top).
struct TFrameMargins {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TFrameMargins&) const = default;
};

// ClampToScreens for the whole frame of a window: `placement` holds the frame's position and the
// client area's size (as a window is moved and resized); the result keeps title bar and borders on
// the screen, shrinking the client area where the frame would not fit.
TWindowPlacement ClampFrameToScreens(TWindowPlacement placement, const TFrameMargins& margins,
                                     const std::vector<TScreenArea>& screens);
