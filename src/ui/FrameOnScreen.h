#pragma once

#include "ui/PlacementOnScreens.h"

#include <QRect>

#include <vector>

class QWidget;

// The frame the window system drew around a top-level window; zero until it has been shown and
// framed (on X11 the window manager frames it shortly after it is mapped).
TFrameMargins FrameMarginsOf(const QWidget& window);

// The usable areas (panels left out) of the screens that exist now.
std::vector<TScreenArea> AvailableScreenAreas();

// Moves and resizes the window so that its whole frame, with the margins it has now, lies on the
// available area of a screen. Returns those margins.
TFrameMargins KeepFrameOnScreen(QWidget& window);

// Sets the window's client area so that its frame, with the margins it has now, covers `frame`
// exactly, and fixes that size. Returns those margins.
TFrameMargins FitFrameTo(QWidget& window, const QRect& frame);
