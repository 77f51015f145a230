/*
 * Pairs each listed display with ways to select it: an index when its adapter is 0, and the first
 * candidate point that no display before it in the list holds. ChooseDisplays walks the list once
 * and grows `earlier` as it goes, so the input order decides which display a shared pixel counts
 * for.
 */
#include "session/display_choice.h"

namespace {

// Right and bottom are exclusive: with displays spanning 0 to 1920 and 1920 to 3840, x = 1920 is
// held by the second alone.
bool Holds(const RECT& rect, LONG x, LONG y) {
    return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
}

// Points of `rect` worth trying: its corners and centre, and the pixels just
// past each earlier rectangle's right and bottom edges (where a partly
// covered output shows itself).
std::vector<POINT> Candidates(const RECT& rect, const std::vector<DisplayInfo>& earlier) {
    const LONG right = rect.right - 1;
    const LONG bottom = rect.bottom - 1;
    std::vector<POINT> points = {{rect.left, rect.top},
                                 {rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2},
                                 {right, rect.top},
                                 {rect.left, bottom},
                                 {right, bottom}};
    for (const DisplayInfo& other : earlier) {
        points.push_back({other.desktop.right, rect.top});
        points.push_back({rect.left, other.desktop.bottom});
        points.push_back({other.desktop.right, other.desktop.bottom});
    }
    return points;
}

std::optional<POINT> FreePoint(const RECT& rect, const std::vector<DisplayInfo>& earlier) {
    for (const POINT& p : Candidates(rect, earlier)) {
        // An earlier display's edge can lie outside `rect`, so a candidate must first be inside
        // it.
        bool taken = !Holds(rect, p.x, p.y);
        for (size_t i = 0; !taken && i < earlier.size(); ++i) {
            taken = Holds(earlier[i].desktop, p.x, p.y);
        }
        if (!taken) {
            return p;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<DisplayChoice> ChooseDisplays(const std::vector<DisplayInfo>& displays) {
    std::vector<DisplayChoice> choices;
    std::vector<DisplayInfo> earlier;
    for (const DisplayInfo& display : displays) {
        DisplayChoice choice;
        choice.display = display;
        if (display.adapter == 0) {
            choice.index = static_cast<int32_t>(display.output);
        }
        choice.point = FreePoint(display.desktop, earlier);
        choices.push_back(choice);
        // Added only after its own search; otherwise the display would cover all its own points.
        earlier.push_back(display);
    }
    return choices;
}
