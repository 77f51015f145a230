#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/display_info.h"

// How startCapture selects one display: the index of startCapture(index),
// for outputs of adapter 0, and a desktop point for startCapture(x, y) that
// no output listed before it holds (set-up takes the first output holding
// the point). No point when earlier outputs cover every pixel of it.
struct DisplayChoice {
    DisplayInfo display;
    std::optional<int32_t> index;
    std::optional<POINT> point;
};

// `displays` in enumeration order, as DXGICapturer::ListDisplays gives them.
std::vector<DisplayChoice> ChooseDisplays(const std::vector<DisplayInfo>& displays);
