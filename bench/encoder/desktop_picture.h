#pragma once

#include <cstdint>
#include <vector>

// A deterministic desktop-like picture of packed B, G, R, A pixels: a
// gradient wallpaper, windows with gradient title bars and flat bodies full
// of small dark glyphs, a smooth photo-like area and a flat task bar.
std::vector<uint8_t> DesktopPicture(int32_t width, int32_t height);
