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
