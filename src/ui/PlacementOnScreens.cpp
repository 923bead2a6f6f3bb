/*
 * Keeps a window rectangle on the current screens. ClampToScreens picks the screen that shares the
 * most area with the rectangle, then clamps the size and the position into that screen.
 * ClampFrameToScreens widens the client size by the frame margins so the same clamping covers the
 * whole frame, then takes the margins off again.
 */
#include "ui/PlacementOnScreens.h"

#include <algorithm>
#include <cstdint>

namespace {

std::int64_t Overlap(const TWindowPlacement& w, const TScreenArea& s)
{
    const std::int64_t left = std::max<std::int64_t>(w.PosX, s.Left);
    const std::int64_t top = std::max<std::int64_t>(w.PosY, s.Top);
    // Edges are summed in 64 bits, so a position near the int limit plus a width cannot overflow.
    // The area product is 64 bits too.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{w.PosX} + w.Width, std::int64_t{s.Left} + s.Width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{w.PosY} + w.Height, std::int64_t{s.Top} + s.Height);
    if (right <= left || bottom <= top)
        return 0;
    return (right - left) * (bottom - top);
}

} // namespace

TWindowPlacement ClampToScreens(TWindowPlacement placement, const std::vector<TScreenArea>& screens)
{
    if (screens.empty())
        return placement;
    const TScreenArea* best = &screens.front();
    std::int64_t bestOverlap = 0;
    for (const TScreenArea& screen : screens) {
        std::int64_t overlap = Overlap(placement, screen);
        // The comparison is strictly greater, so a tie keeps the earlier screen, and the first
        // screen wins when nothing overlaps.
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = &screen;
        }
    }
    const TScreenArea& s = *best;
    placement.Width = std::clamp<std::int32_t>(placement.Width, 1, std::max(1, s.Width));
    placement.Height = std::clamp<std::int32_t>(placement.Height, 1, std::max(1, s.Height));
    // Size is clamped before position, so the upper bound uses the final width: a window 1200 wide
    // at x 300 on a screen at 0 that is 1000 wide becomes 1000 wide at x 0.
    placement.PosX = std::clamp<std::int32_t>(placement.PosX, s.Left, s.Left + std::max(0, s.Width - placement.Width));
    placement.PosY = std::clamp<std::int32_t>(placement.PosY, s.Top, s.Top + std::max(0, s.Height - placement.Height));
    return placement;
}

TWindowPlacement ClampFrameToScreens(TWindowPlacement placement, const TFrameMargins& margins,
                                     const std::vector<TScreenArea>& screens)
{
    const int across = margins.Left + margins.Right;
    const int down = margins.Top + margins.Bottom;
    placement.Width += across;
    placement.Height += down;
    placement = ClampToScreens(placement, screens);
    placement.Width = std::max(1, placement.Width - across);
    placement.Height = std::max(1, placement.Height - down);
    return placement;
}
